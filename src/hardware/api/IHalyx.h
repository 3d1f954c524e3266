#pragma once

#include <QList>
#include <QUuid>

#include <cstdint>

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
    // The connected sensors: those of every interface, then the root's own. A root that discovers
    // nothing lists none and finds none.
    virtual QList<ISensor*> GetSensors() const { return {}; }
    // The sensor with that sensor id (33002 is the built-in special sensor); null when there is none.
    virtual ISensor* FindSensorById(int32_t) const { return nullptr; }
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
