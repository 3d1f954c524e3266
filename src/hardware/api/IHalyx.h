#pragma once

#include <QUuid>

#include <atomic>

namespace Halyx {

class ISensor;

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
    // The sensor with that id, connected or not; null when there is none.
    virtual ISensor* FindSensorByUuid(const QUuid& id) const = 0;
};

// The hardware root for areas that cannot link the hardware library; the root registers itself.
inline std::atomic<IHalyx*>& HalyxInstance()
{
    static std::atomic<IHalyx*> instance{nullptr};
    return instance;
}
inline IHalyx* GetHalyx()
{
    return HalyxInstance().load();
}

} // namespace Halyx
