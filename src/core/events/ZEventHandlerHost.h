#pragma once

#include <QMap>

class ZEventBase;

// Mix-in base of every subscriber: remembers the events that hold one of its delegates, so that
// its destruction takes it out of all of them.
class ZEventHandlerHost
{
public:
    ZEventHandlerHost() = default;
    // A copy subscribes to nothing; its subscriptions are its own.
    ZEventHandlerHost(const ZEventHandlerHost&) {}
    ZEventHandlerHost& operator=(const ZEventHandlerHost&) { return *this; }
    virtual ~ZEventHandlerHost();

    // Counted per event: a host with two delegates on one event keeps it until both are gone.
    void AddEvent(ZEventBase* event);
    void RemoveEvent(ZEventBase* event);
    // Forgets the event whatever the count; used when the event dies.
    void ForgetEvent(ZEventBase* event);

    bool HasJoined(const ZEventBase* event) const;
    int JoinedEventCount() const { return mJoinedEvents.size(); }

private:
    QMap<ZEventBase*, int> mJoinedEvents; // event -> number of this host's delegates on it
};
