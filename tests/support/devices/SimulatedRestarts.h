#pragma once

#include "support/devices/FakeUsbBus.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A fake bus on which wired interfaces restart as real ones do: a device that took a restart command
// leaves the bus at the next listing and comes back, at a new address, at the first listing once its
// reboot time has passed on the test's clock, in its boot loader or its application. A power cut takes a
// device off at once; it comes back in its boot loader the same way.
class RestartingUsbBus : public FakeUsbBus
{
public:
    // clock: the test's milliseconds.
    RestartingUsbBus(std::function<qint64()> clock, qint64 rebootMs)
        : mClock(std::move(clock)), mRebootMs(rebootMs)
    {
    }

    // Plugs the device into the port and follows its restarts.
    void PlugRestarting(const QString& portPath, std::shared_ptr<SimulatedModulonDevice> device,
                        const SimulatedModulonDevice::RestartPlan& plan);
    void CutPower(const QString& portPath);
    // Whether the followed device of the port is off the bus.
    bool Away(const QString& portPath) const;

    std::vector<UsbDeviceInfo> ListDevices(const std::vector<uint16_t>& vendorIds) override;

private:
    struct Followed
    {
        QString portPath;
        std::shared_ptr<SimulatedModulonDevice> device;
        bool away = false;
        qint64 leftAt = 0;
    };

    void LeaveLocked(Followed& followed);

    const std::function<qint64()> mClock;
    const qint64 mRebootMs;
    mutable QMutex mFollowLock;
    std::vector<Followed> mFollowed;
};
