#include "core/power/IIdleTimeSource.h"
#include "core/power/ZInactivityListener.h"

#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Input and clock times set by the test; counts how often the input time was asked for.
class FakeIdleSource : public IIdleTimeSource
{
public:
    bool GetLastInputTick(uint32_t& tick) override
    {
        ++calls;
        if (fail) {
            return false;
        }
        tick = lastInput;
        return true;
    }
    uint32_t GetTickCount() override { return now; }

    std::atomic<uint32_t> lastInput{0};
    std::atomic<uint32_t> now{0};
    std::atomic<bool> fail{false};
    std::atomic<int> calls{0};
};

TEST(InactivityListener, FlagFollowsTheInputTime)
{
    FakeIdleSource source;
    source.now = 31000;
    ZInactivityListener listener(&source);
    listener.SetPeriod(1);
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }));
    source.lastInput = 30999; // one mouse movement
    ASSERT_TRUE(WaitFor([&] { return !listener.IsInactive(); }));
}

TEST(InactivityListener, ComparisonSurvivesTheTickCountWrapping)
{
    struct Case
    {
        uint32_t lastInput;
        uint32_t now;
        bool inactive;
    };
    const Case cases[] = {
        {0xFFFFFF00u, 0xFFFFFF10u, false},
        {0xFFFFFF00u, 0x00000010u, false}, // wrapped 272 ms after the input
        {0xFFFFFF00u, 0xFFFFFF00u + 30000u, false},
        {0xFFFFFF00u, 0xFFFFFF00u + 30001u, true},
        {1000u, 40000u, true},
    };
    FakeIdleSource source;
    ZInactivityListener listener(&source);
    listener.SetPeriod(60000);                              // the test drives the checks
    ASSERT_TRUE(WaitFor([&] { return source.calls > 0; })); // the thread's first check is done
    for (const Case& c : cases) {
        source.lastInput = c.lastInput;
        source.now = c.now;
        listener.CheckInactivity();
        EXPECT_EQ(listener.IsInactive(), c.inactive) << c.lastInput << " " << c.now;
    }
}

TEST(InactivityListener, DisabledOrFailingChecksKeepTheFlag)
{
    FakeIdleSource source;
    source.now = 100000;
    ZInactivityListener listener(&source);
    listener.SetPeriod(60000);
    // Once the thread's first check is done it pauses for the new period, so no check of its
    // own falls between the steps below.
    ASSERT_TRUE(WaitFor([&] { return source.calls > 0; }));
    listener.CheckInactivity();
    ASSERT_TRUE(listener.IsInactive());

    source.fail = true;
    source.lastInput = 100000;
    listener.CheckInactivity();
    EXPECT_TRUE(listener.IsInactive());

    source.fail = false;
    listener.SetThresholdSeconds(0);
    listener.CheckInactivity();
    EXPECT_TRUE(listener.IsInactive());
    listener.SetThresholdSeconds(30);
    listener.CheckInactivity();
    EXPECT_FALSE(listener.IsInactive());

    ZInactivityListener withoutSource(nullptr);
    withoutSource.CheckInactivity();
    EXPECT_FALSE(withoutSource.IsInactive());
}

TEST(InactivityListener, HugeThresholdsDoNotOverflow)
{
    FakeIdleSource source;
    ZInactivityListener listener(&source);
    listener.SetPeriod(60000);
    ASSERT_TRUE(WaitFor([&] { return source.calls > 0; }));
    listener.SetThresholdSeconds(std::numeric_limits<int>::max());
    source.lastInput = 0;
    source.now = 3000000000u; // about 35 days without input: beyond the largest threshold
    listener.CheckInactivity();
    EXPECT_TRUE(listener.IsInactive());
}

TEST(InactivityListener, ResetHoldsOffForOneThresholdTime)
{
    FakeIdleSource source;
    source.now = 500000;
    ZInactivityListener listener(&source);
    listener.SetThresholdSeconds(1);
    listener.SetPeriod(10);
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }));
    listener.ResetActivity();
    QElapsedTimer sinceReset;
    sinceReset.start();
    EXPECT_FALSE(listener.IsInactive());
    // A generous bound: a busy machine may stretch each of the hundred pauses.
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }, 60000));
    // A hundred checks ten milliseconds apart passed over the input time first.
    EXPECT_GE(sinceReset.elapsed(), 900);
}

// Destroys the listener on a thread of its own and waits, with a deadline, for the destructor to
// return. A destructor that never returns is left to its thread rather than deleted while it runs.
bool DestroyReturns(std::unique_ptr<ZInactivityListener> listener, std::shared_ptr<FakeIdleSource> source)
{
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QThread> destroyer(QThread::create([source, returned, doomed = listener.release()] {
        delete doomed;
        *returned = true;
    }));
    destroyer->start();
    if (!WaitFor([&] { return returned->load(); }, 30000)) {
        destroyer.release();
        return false;
    }
    destroyer->wait();
    return true;
}

TEST(InactivityListener, DestructionNeverWaitsOnTheThread)
{
    for (int i = 0; i < 20; ++i) {
        // An hour-long period: once the first check is done the thread is in its pause, which
        // destruction must interrupt rather than sit out.
        auto slowSource = std::make_shared<FakeIdleSource>();
        auto slow = std::make_unique<ZInactivityListener>(slowSource.get());
        slow->SetPeriod(3600 * 1000);
        ASSERT_TRUE(WaitFor([&] { return slowSource->calls > 0; }));
        ASSERT_TRUE(DestroyReturns(std::move(slow), slowSource));

        // A tight period: destruction meets the thread in the middle of its checks.
        auto busySource = std::make_shared<FakeIdleSource>();
        auto busy = std::make_unique<ZInactivityListener>(busySource.get());
        busy->SetPeriod(1);
        ASSERT_TRUE(WaitFor([&] { return busySource->calls > 2; }));
        ASSERT_TRUE(DestroyReturns(std::move(busy), busySource));
    }
}

} // namespace
