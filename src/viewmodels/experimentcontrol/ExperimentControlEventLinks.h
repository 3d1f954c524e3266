#pragma once

// Adds the panel's handler to an engine event, or removes it, so that one list serves both ways.
template <class Event, class Handler>
void LinkEngineEvent(bool subscribe, Event& event, const Handler& handler)
{
    subscribe ? event.AddHandler(handler) : event.RemoveHandler(handler);
}
