#pragma once

// Base of every event-arguments class; the raiser builds one on its stack and passes it by reference.
class ZEventArgs
{
public:
    virtual ~ZEventArgs() = default;
};

// Tag that marks the one-argument form of ZEvent.
struct ZNullTypelist
{
};
