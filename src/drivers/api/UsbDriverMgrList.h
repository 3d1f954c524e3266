#pragma once

#include <QString>
#include <QVector>

#include <memory>

class IUsbHost;
class UsbDriver;
class UsbDriverEventHandler;

// The process-wide ordered list of USB driver managers: WinUSB, kernel driver, the wireless dongle
// and the Bluetooth LE tunnel. Every operation asks them in that order; callers serialise calls.
class UsbDriverMgrList
{
public:
    // The buses the two direct-USB managers open devices on, taken by the next CreateManagers;
    // without one they find nothing.
    static void SetUsbHost(std::shared_ptr<IUsbHost> host);
    // Fills the list once; later calls do nothing.
    static bool CreateManagers();
    // Deletes the managers and their drivers without reports (program exit).
    static void DeleteManagers();

    static bool Scan(UsbDriverEventHandler* handler);
    // The first manager's open driver with that id, reported as arrived again; null when none.
    static UsbDriver* OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId);
    // Empties the list, then appends the open drivers of that product id (-1 for all).
    static bool GetDrivers(QVector<UsbDriver*>& drivers, int productId);
    // Lets that driver go (every driver when null); the next scan reports its device again.
    static bool ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver);
    static bool DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver);
};
