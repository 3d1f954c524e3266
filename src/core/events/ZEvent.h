#pragma once

#include "core/events/ZDelegate.h"
#include "core/events/ZEventArgs.h"
#include "core/events/ZEventHandlerHost.h"

#include <cstddef>
#include <vector>

// The list of subscribed delegates of one event. Handlers run synchronously on the raising thread,
// oldest subscription first. An event and its subscribers are used from one thread at a time;
// work for another thread goes through the callbacks of core/threads.
class ZEventBase
{
public:
    ZEventBase() = default;
    // A copied publisher starts without subscribers: delegates are owned by exactly one event.
    ZEventBase(const ZEventBase&) {}
    ZEventBase& operator=(const ZEventBase&) { return *this; }
    virtual ~ZEventBase();

    // Removes every delegate bound to the host; called by a dying ZEventHandlerHost.
    virtual void RemoveHandlersOf(const void* host);

    int HandlerCount() const { return static_cast<int>(mHandlers.size()); }
    bool HasHandlers() const { return !mHandlers.empty(); }
    // Unsubscribes everyone; the event stays usable.
    void RemoveAllHandlers();

protected:
    void AddHandlerBase(const ZDelegateBase& delegate);
    void RemoveHandlerBase(const ZDelegateBase& delegate);

    // Calls invoke(delegate) for a snapshot of the list, skipping delegates removed meanwhile.
    // Survives handlers that add or remove delegates, raise again, or destroy the event itself.
    template <typename Invoke> void RaiseWith(Invoke&& invoke)
    {
        if (mHandlers.empty()) {
            return;
        }
        RaiseFrame frame(this);
        for (std::size_t i = 0; i < frame.count; ++i) {
            if (frame.destroyed) {
                return;
            }
            ZDelegateBase* delegate = frame.snapshot[i];
            if (!delegate->mRemoved) {
                invoke(delegate);
            }
        }
    }

private:
    struct RaiseFrame
    {
        explicit RaiseFrame(ZEventBase* event);
        ~RaiseFrame();
        ZEventBase* event;
        RaiseFrame* outer;
        bool destroyed = false;
        // Few events have more than a handful of handlers: those raise without allocating.
        ZDelegateBase* inlineSnapshot[8];
        std::vector<ZDelegateBase*> heapSnapshot;
        ZDelegateBase** snapshot;
        std::size_t count;
    };

    void Discard(ZDelegateBase* delegate);
    void ReleaseAll();

    std::vector<ZDelegateBase*> mHandlers;           // owned, oldest first
    std::vector<ZDelegateBase*> mRemovedDuringRaise; // owned; freed when the outermost raise ends
    RaiseFrame* mInnermostRaise = nullptr;
};

template <typename A> class ZOneArgEventBase : public ZEventBase
{
public:
    using Delegate = ZOneArgDelegateBase<A>;
    void AddHandler(const Delegate& delegate) { AddHandlerBase(delegate); }
    void RemoveHandler(const Delegate& delegate) { RemoveHandlerBase(delegate); }
    void Raise(A a)
    {
        RaiseWith([&](ZDelegateBase* d) { static_cast<Delegate*>(d)->Invoke(static_cast<A>(a)); });
    }
};

template <typename S, typename A> class ZTwoArgEventBase : public ZEventBase
{
public:
    using Delegate = ZTwoArgDelegateBase<S, A>;
    void AddHandler(const Delegate& delegate) { AddHandlerBase(delegate); }
    void RemoveHandler(const Delegate& delegate) { RemoveHandlerBase(delegate); }
    void Raise(S s, A a)
    {
        RaiseWith([&](ZDelegateBase* d) {
            static_cast<Delegate*>(d)->Invoke(static_cast<S>(s), static_cast<A>(a));
        });
    }
};

// ZEvent<S, A>: handlers take (sender, arguments). ZEvent<A>: handlers take one value.
template <typename S, typename A = ZNullTypelist> class ZEvent : public ZTwoArgEventBase<S, A>
{
};

template <typename A> class ZEvent<A, ZNullTypelist> : public ZOneArgEventBase<A>
{
};
