#include "core/events/ZEventHandlerHost.h"

#include "core/events/ZEvent.h"

ZEventHandlerHost::~ZEventHandlerHost()
{
    // Iterate a copy: the events must not disturb the map while we walk it.
    const QMap<ZEventBase*, int> joined = mJoinedEvents;
    for (auto it = joined.constBegin(); it != joined.constEnd(); ++it) {
        it.key()->RemoveHandlersOf(this);
    }
}

void ZEventHandlerHost::AddEvent(ZEventBase* event)
{
    ++mJoinedEvents[event];
}

void ZEventHandlerHost::RemoveEvent(ZEventBase* event)
{
    auto it = mJoinedEvents.find(event);
    if (it == mJoinedEvents.end()) {
        return;
    }
    if (--it.value() <= 0) {
        mJoinedEvents.erase(it);
    }
}

void ZEventHandlerHost::ForgetEvent(ZEventBase* event)
{
    mJoinedEvents.remove(event);
}

bool ZEventHandlerHost::HasJoined(const ZEventBase* event) const
{
    return mJoinedEvents.contains(const_cast<ZEventBase*>(event));
}
