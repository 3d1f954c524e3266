#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct FirmwareVersion
{
    int major = 0;
    int minor = 0;
    int revision = 0;
    int build = 0;
};

struct FirmwareComponentInfo
{
    std::string name;
    std::string file;
    std::string date;
    int typeCode = 0;
    FirmwareVersion current;
    FirmwareVersion optionalFrom;
    FirmwareVersion optionalUntil;
    FirmwareVersion latest;
    bool bootMode = false; // the device identified itself in boot mode
    bool wireless = false;
};

// A connected device whose firmware can be updated. Its description is fixed when it is made; its
// update state and forced flag change from request workers and the manager's update work.
class KorvoFirmwareDevice
{
public:
    enum State
    {
        UpdateOffered = 1,
        UpdateRequested = 3,
        Finished = 4,
        Failed = 5,
        Ignored = 6,
    };

    KorvoFirmwareDevice(std::string identifier, int interfaceType, bool connected,
                        std::vector<FirmwareComponentInfo> components, bool forced = false)
        : mIdentifier(std::move(identifier)), mInterfaceType(interfaceType), mConnected(connected),
          mComponents(std::move(components)), mForced(forced)
    {
    }

    const std::string& Identifier() const { return mIdentifier; }
    int InterfaceType() const { return mInterfaceType; }
    bool Connected() const { return mConnected; }
    const std::vector<FirmwareComponentInfo>& Components() const { return mComponents; }

    int State() const { return mState.load(); }
    void SetState(int state) { mState.store(state); }
    bool Forced() const { return mForced.load(); }
    void SetForced(bool forced) { mForced.store(forced); }

private:
    const std::string mIdentifier;
    const int mInterfaceType;
    const bool mConnected;
    const std::vector<FirmwareComponentInfo> mComponents;
    std::atomic<int> mState{UpdateOffered};
    std::atomic<bool> mForced;
};

class KorvoFirmwareUpgradeStatusEventArgs : public ZEventArgs
{
public:
    KorvoFirmwareUpgradeStatusEventArgs(int progress, std::string message)
        : progress(progress), message(std::move(message))
    {
    }
    int progress; // percent, 100 at the end
    std::string message;
};

using FirmwareDeviceList = std::vector<std::shared_ptr<KorvoFirmwareDevice>>;

// The connected firmware devices and their update work. Devices are shared, so a list copy taken by a
// request worker stays valid when a device disconnects meanwhile. Programming needs the device
// drivers' boot loaders, which this build does not have: a requested update fails with a log line.
class ZFirmwareUpgradeManager
{
public:
    static ZFirmwareUpgradeManager* GetInstance();

    FirmwareDeviceList GetDevices() const;
    void AddDevice(std::shared_ptr<KorvoFirmwareDevice> device);
    // A disconnected device leaves the list unless its update is running or finished.
    void RemoveDevice(const std::string& identifier);

    // Moves the device to the requested state (forced when the user asked) and runs the update.
    void RequestUpdate(const std::shared_ptr<KorvoFirmwareDevice>& device, bool forced);

    // The upgrade-status event; subscribe and raise only through these, from any thread.
    using StatusEvent = ZEvent<const KorvoFirmwareUpgradeStatusEventArgs&>;
    void AddStatusHandler(const StatusEvent::Delegate& delegate);
    void RemoveStatusHandler(const StatusEvent::Delegate& delegate);
    void RaiseStatus(int progress, const std::string& message);

private:
    ZFirmwareUpgradeManager() = default;
    void Program(KorvoFirmwareDevice& device);

    mutable std::mutex mDevicesLock;
    FirmwareDeviceList mDevices;
    std::mutex mStatusLock;
    StatusEvent mStatus;
};
