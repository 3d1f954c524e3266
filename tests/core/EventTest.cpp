#include "core/events/ZEvent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct LogArgs : ZEventArgs
{
    std::vector<std::string>* log;
};

using LogEvent = ZEvent<LogArgs&>;

// A subscriber that records its calls and can be told to act on the event during a raise.
class Recorder : public ZEventHandlerHost
{
public:
    explicit Recorder(std::string name) : mName(std::move(name)) {}

    void OnRaise(LogArgs& args)
    {
        args.log->push_back(mName);
        if (mAction) {
            auto action = mAction;
            action(args);
        }
    }
    void OnOther(LogArgs& args) { args.log->push_back(mName + ".other"); }

    void Subscribe(LogEvent& e) { e.AddHandler(MakeDelegate(this, &Recorder::OnRaise)); }
    void Unsubscribe(LogEvent& e) { e.RemoveHandler(MakeDelegate(this, &Recorder::OnRaise)); }

    std::string mName;
    std::function<void(LogArgs&)> mAction;
};

std::vector<std::string> RaiseAndLog(LogEvent& e)
{
    std::vector<std::string> log;
    LogArgs args;
    args.log = &log;
    e.Raise(args);
    return log;
}

using Log = std::vector<std::string>;

TEST(Event, NoHandlersDoesNothing)
{
    LogEvent e;
    EXPECT_TRUE(RaiseAndLog(e).empty());
    EXPECT_FALSE(e.HasHandlers());
}

TEST(Event, CallsInSubscriptionOrderAndIgnoresDuplicates)
{
    LogEvent e;
    Recorder a("a"), b("b");
    b.Subscribe(e);
    a.Subscribe(e);
    a.Subscribe(e); // same host and method: ignored
    EXPECT_EQ(e.HandlerCount(), 2);
    EXPECT_EQ(RaiseAndLog(e), (Log{"b", "a"}));
}

TEST(Event, RemovalDuringRaise)
{
    LogEvent e;
    Recorder a("a"), b("b"), c("c");
    a.Subscribe(e);
    b.Subscribe(e);
    c.Subscribe(e);

    // a removes c (not yet run): c is skipped in this raise.
    a.mAction = [&](LogArgs&) { c.Unsubscribe(e); };
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "b"}));

    // b removes a (already run) and itself: both gone from later raises.
    a.mAction = nullptr;
    b.mAction = [&](LogArgs&) {
        a.Unsubscribe(e);
        b.Unsubscribe(e);
    };
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "b"}));
    EXPECT_TRUE(RaiseAndLog(e).empty());
    EXPECT_FALSE(a.HasJoined(&e));
    EXPECT_FALSE(b.HasJoined(&e));
}

// More handlers than the snapshot keeps inline.
TEST(Event, ManyHandlersWithRemovalDuringRaise)
{
    LogEvent e;
    std::vector<std::unique_ptr<Recorder>> recorders;
    Log expected;
    for (int i = 0; i < 12; ++i) {
        recorders.push_back(std::make_unique<Recorder>(std::to_string(i)));
        recorders.back()->Subscribe(e);
        if (i != 11) {
            expected.push_back(std::to_string(i));
        }
    }
    recorders[0]->mAction = [&](LogArgs&) { recorders[11].reset(); };
    EXPECT_EQ(RaiseAndLog(e), expected);
    EXPECT_EQ(e.HandlerCount(), 11);
}

TEST(Event, AddedDuringRaiseRunsFromNextRaise)
{
    LogEvent e;
    Recorder a("a"), b("b");
    a.Subscribe(e);
    a.mAction = [&](LogArgs&) { b.Subscribe(e); };
    EXPECT_EQ(RaiseAndLog(e), (Log{"a"}));
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "b"}));
}

TEST(Event, ReentrantRaise)
{
    LogEvent e;
    Recorder a("a"), b("b");
    a.Subscribe(e);
    b.Subscribe(e);
    int depth = 0;
    a.mAction = [&](LogArgs& args) {
        if (depth++ == 0) {
            e.Raise(args);
        }
    };
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "a", "b", "b"}));
}

TEST(Event, SubscriberDestroyedFirst)
{
    LogEvent e1, e2;
    auto a = std::make_unique<Recorder>("a");
    Recorder b("b");
    a->Subscribe(e1);
    a->Subscribe(e2);
    b.Subscribe(e1);
    a.reset();
    EXPECT_EQ(e1.HandlerCount(), 1);
    EXPECT_EQ(e2.HandlerCount(), 0);
    EXPECT_EQ(RaiseAndLog(e1), (Log{"b"}));
}

TEST(Event, EventDestroyedFirst)
{
    Recorder a("a");
    {
        LogEvent e;
        a.Subscribe(e);
        EXPECT_TRUE(a.HasJoined(&e));
    }
    EXPECT_EQ(a.JoinedEventCount(), 0);
    // a's destructor must not touch the dead event (checked under the sanitizers and valgrind).
}

TEST(Event, SubscriberDestroyedByHandlerDuringRaise)
{
    LogEvent e;
    Recorder a("a");
    auto b = std::make_unique<Recorder>("b");
    a.Subscribe(e);
    b->Subscribe(e);
    a.mAction = [&](LogArgs&) { b.reset(); };
    EXPECT_EQ(RaiseAndLog(e), (Log{"a"}));
}

TEST(Event, EventDestroyedByItsOwnHandler)
{
    auto e = std::make_unique<LogEvent>();
    Recorder a("a"), b("b");
    a.Subscribe(*e);
    b.Subscribe(*e);
    a.mAction = [&](LogArgs&) { e.reset(); };
    EXPECT_EQ(RaiseAndLog(*e), (Log{"a"}));
    EXPECT_EQ(a.JoinedEventCount(), 0);
    EXPECT_EQ(b.JoinedEventCount(), 0);
}

// Two member functions of one host on one event: removing one keeps the host registered for the
// other, so destroying the host still removes the remaining delegate.
TEST(Event, TwoDelegatesOfOneHost)
{
    LogEvent e;
    auto a = std::make_unique<Recorder>("a");
    a->Subscribe(e);
    e.AddHandler(MakeDelegate(a.get(), &Recorder::OnOther));
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "a.other"}));
    a->Unsubscribe(e);
    EXPECT_TRUE(a->HasJoined(&e));
    a.reset();
    EXPECT_EQ(e.HandlerCount(), 0);
    EXPECT_TRUE(RaiseAndLog(e).empty());
}

TEST(Event, SameMethodOnTwoSubscribers)
{
    LogEvent e;
    Recorder a("a"), b("b");
    a.Subscribe(e);
    b.Subscribe(e);
    b.Unsubscribe(e);
    EXPECT_EQ(RaiseAndLog(e), (Log{"a"}));
}

TEST(Event, ExceptionStopsRaiseAndEventStaysUsable)
{
    LogEvent e;
    Recorder a("a"), b("b"), c("c");
    a.Subscribe(e);
    b.Subscribe(e);
    c.Subscribe(e);
    b.mAction = [](LogArgs&) { throw std::runtime_error("boom"); };
    Log log;
    LogArgs args;
    args.log = &log;
    EXPECT_THROW(e.Raise(args), std::runtime_error);
    EXPECT_EQ(log, (Log{"a", "b"}));
    b.mAction = nullptr;
    b.Unsubscribe(e);
    EXPECT_EQ(RaiseAndLog(e), (Log{"a", "c"}));
}

TEST(Event, RemoveAllHandlersKeepsEventUsable)
{
    LogEvent e;
    Recorder a("a");
    a.Subscribe(e);
    e.RemoveAllHandlers();
    EXPECT_FALSE(a.HasJoined(&e));
    a.Subscribe(e);
    EXPECT_EQ(RaiseAndLog(e), (Log{"a"}));
}

// A host whose handlers were taken off by the event forgets it, so it never reaches back into an
// event that went before it.
TEST(Event, RemovingAHostsHandlersLetsTheEventGoFirst)
{
    Recorder a("a");
    {
        LogEvent e;
        a.Subscribe(e);
        e.RemoveHandlersOf(&a);
        EXPECT_FALSE(a.HasJoined(&e));
        EXPECT_TRUE(RaiseAndLog(e).empty());
    }
}

// Each base declares its handler as its first virtual function, so both sit at the same vtable slot
// and their member-function pointers share the first word.
class FirstHandlerBase
{
public:
    virtual void OnFirst(LogArgs& args) { args.log->push_back("first"); }
    virtual ~FirstHandlerBase() = default;
};
class SecondHandlerBase
{
public:
    virtual void OnSecond(LogArgs& args) { args.log->push_back("second"); }
    virtual ~SecondHandlerBase() = default;
};
class TwoBaseSubscriber : public ZEventHandlerHost, public FirstHandlerBase, public SecondHandlerBase
{
};

class VirtualHandlersOfTwoBases : public ::testing::Test
{
protected:
    template <class Base> using Handler = ZOneArgDelegate<TwoBaseSubscriber, Base, LogArgs&>;
    TwoBaseSubscriber s;
    const Handler<FirstHandlerBase> first{&s, &FirstHandlerBase::OnFirst};
    const Handler<SecondHandlerBase> second{&s, &SecondHandlerBase::OnSecond};
};

TEST_F(VirtualHandlersOfTwoBases, AreDistinctOnOneEvent)
{
    LogEvent e;
    e.AddHandler(first);
    e.AddHandler(second);
    e.AddHandler(first); // the same handler again stays a duplicate
    e.AddHandler(second);
    EXPECT_EQ(e.HandlerCount(), 2);
    EXPECT_EQ(RaiseAndLog(e), (Log{"first", "second"}));

    e.RemoveHandler(first);
    EXPECT_EQ(RaiseAndLog(e), (Log{"second"}));
    EXPECT_TRUE(s.HasJoined(&e));
    e.AddHandler(first);
    e.RemoveHandler(second);
    EXPECT_EQ(RaiseAndLog(e), (Log{"first"}));
    e.RemoveHandler(first);
    EXPECT_FALSE(s.HasJoined(&e));
}

TEST_F(VirtualHandlersOfTwoBases, AreDistinctOnTwoEvents)
{
    LogEvent one;
    LogEvent two;
    one.AddHandler(first);
    two.AddHandler(second);
    // Removing a handler an event does not hold leaves the one it does hold.
    one.RemoveHandler(second);
    two.RemoveHandler(first);
    EXPECT_EQ(RaiseAndLog(one), (Log{"first"}));
    EXPECT_EQ(RaiseAndLog(two), (Log{"second"}));

    one.AddHandler(second);
    two.AddHandler(first);
    EXPECT_EQ(RaiseAndLog(one), (Log{"first", "second"}));
    EXPECT_EQ(RaiseAndLog(two), (Log{"second", "first"}));
    one.RemoveHandler(first);
    EXPECT_EQ(RaiseAndLog(one), (Log{"second"}));
    EXPECT_EQ(RaiseAndLog(two), (Log{"second", "first"}));
}

// Handlers declared in a base class, subscribed for the derived subscriber.
class Base : public ZEventHandlerHost
{
public:
    void OnValue(int v) { mSum += v; }
    int mSum = 0;
};
struct Padding
{
    virtual ~Padding() = default;
    long pad[3] = {};
};
class Derived : public Padding, public Base
{
};

class Sender
{
public:
    ZEvent<Sender*, int> mChanged;
};

// The host part of the subscriber is not at offset 0, and the method is declared in a base.
TEST(Event, TwoArgumentEventWithBaseClassHandler)
{
    Sender s;
    Derived d;
    Sender* seen = nullptr;
    struct Watcher : ZEventHandlerHost
    {
        Sender** seen;
        void OnChanged(Sender* sender, int) { *seen = sender; }
    } w;
    w.seen = &seen;
    s.mChanged.AddHandler(ZTwoArgDelegate<Watcher, Watcher, Sender*, int>(&w, &Watcher::OnChanged));

    ZEvent<int> values;
    values.AddHandler(ZOneArgDelegate<Derived, Base, int>(&d, &Base::OnValue));
    values.Raise(5);
    values.Raise(7);
    s.mChanged.Raise(&s, 1);
    EXPECT_EQ(d.mSum, 12);
    EXPECT_EQ(seen, &s);
}

} // namespace
