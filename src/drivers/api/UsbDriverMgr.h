#pragma once

#include <QString>
#include <QVector>

class UsbDriver;
class UsbDriverEventHandler;

// Finds the devices of one USB transport, makes and deletes their drivers and reports arrivals and
// removals. A null handler sends no reports; drivers are still made and deleted.
class UsbDriverMgr
{
public:
    UsbDriverMgr() = default;
    UsbDriverMgr(const UsbDriverMgr&) = delete;
    UsbDriverMgr& operator=(const UsbDriverMgr&) = delete;
    // Deletes every driver the manager still holds, without reports.
    virtual ~UsbDriverMgr() = default;

    // Reports and deletes the drivers whose device went, then makes and reports the new ones.
    virtual bool Scan(UsbDriverEventHandler* handler) = 0;
    // Reports the removal of that driver (every driver when null) and lets it go, so that the next
    // scan finds the device again.
    virtual bool ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver) = 0;
    // Like ReleaseDriver, but the driver object is always deleted.
    virtual bool DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
    {
        return ReleaseDriver(handler, driver);
    }
    // Appends the open drivers of that product id (-1 for all).
    virtual bool GetDrivers(QVector<UsbDriver*>& drivers, int productId) = 0;
    // The open driver whose GetDeviceId is that text, reported as arrived once more; null when none.
    virtual UsbDriver* OpenDevice(UsbDriverEventHandler* /*handler*/, const QString& /*deviceId*/)
    {
        return nullptr;
    }
};
