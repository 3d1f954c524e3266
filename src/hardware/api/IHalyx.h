#pragma once

namespace Halyx {

// The hardware root as the engine sees it.
class IHalyx
{
public:
    virtual ~IHalyx() = default;
    // Stops sampling and parks every interface for a sleep of the computer; nothing when suspended.
    virtual void Suspend() = 0;
    // Undoes Suspend; nothing unless suspended.
    virtual void Resume() = 0;
    // Back to the start state: wired interfaces removed, scanners reset.
    virtual void Reset() = 0;
};

} // namespace Halyx
