#include "core/events/ZEvent.h"

#include <algorithm>
#include <iterator>

ZEventBase::RaiseFrame::RaiseFrame(ZEventBase* e) : event(e), outer(e->mInnermostRaise)
{
    count = e->mHandlers.size();
    if (count <= std::size(inlineSnapshot)) {
        std::copy(e->mHandlers.begin(), e->mHandlers.end(), inlineSnapshot);
        snapshot = inlineSnapshot;
    } else {
        heapSnapshot = e->mHandlers;
        snapshot = heapSnapshot.data();
    }
    e->mInnermostRaise = this;
}

ZEventBase::RaiseFrame::~RaiseFrame()
{
    if (destroyed) {
        return; // the event died inside a handler; it already freed everything
    }
    event->mInnermostRaise = outer;
    if (outer == nullptr) {
        for (ZDelegateBase* d : event->mRemovedDuringRaise) {
            delete d;
        }
        event->mRemovedDuringRaise.clear();
    }
}

ZEventBase::~ZEventBase()
{
    for (RaiseFrame* f = mInnermostRaise; f != nullptr; f = f->outer) {
        f->destroyed = true;
    }
    ReleaseAll();
    for (ZDelegateBase* d : mRemovedDuringRaise) {
        delete d;
    }
}

void ZEventBase::ReleaseAll()
{
    std::vector<ZDelegateBase*> handlers;
    handlers.swap(mHandlers);
    for (ZDelegateBase* d : handlers) {
        if (d->Host() != nullptr) {
            d->Host()->ForgetEvent(this);
        }
        Discard(d);
    }
}

void ZEventBase::RemoveAllHandlers()
{
    ReleaseAll();
}

void ZEventBase::Discard(ZDelegateBase* delegate)
{
    // A raise in progress may still hold the pointer in its snapshot: keep it alive until it ends.
    if (mInnermostRaise != nullptr) {
        delegate->mRemoved = true;
        mRemovedDuringRaise.push_back(delegate);
    } else {
        delete delegate;
    }
}

void ZEventBase::AddHandlerBase(const ZDelegateBase& delegate)
{
    for (const ZDelegateBase* d : mHandlers) {
        if (d->SameSubscription(delegate)) {
            return;
        }
    }
    if (delegate.Host() != nullptr) {
        delegate.Host()->AddEvent(this);
    }
    mHandlers.push_back(delegate.CloneBase());
}

void ZEventBase::RemoveHandlerBase(const ZDelegateBase& delegate)
{
    auto it = std::find_if(mHandlers.begin(), mHandlers.end(),
                           [&](const ZDelegateBase* d) { return d->SameSubscription(delegate); });
    if (it == mHandlers.end()) {
        return;
    }
    ZDelegateBase* stored = *it;
    mHandlers.erase(it);
    if (stored->Host() != nullptr) {
        stored->Host()->RemoveEvent(this);
    }
    Discard(stored);
}

void ZEventBase::RemoveHandlersOf(const void* host)
{
    // The host forgets this event, or it would reach back into it once the event is gone; a dying
    // host walks a copy of its own map, so forgetting is safe then too.
    auto it = mHandlers.begin();
    while (it != mHandlers.end()) {
        if ((*it)->Host() == host) {
            ZDelegateBase* d = *it;
            it = mHandlers.erase(it);
            if (d->Host() != nullptr) {
                d->Host()->ForgetEvent(this);
            }
            Discard(d);
        } else {
            ++it;
        }
    }
}
