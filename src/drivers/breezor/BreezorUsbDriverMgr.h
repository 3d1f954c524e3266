#pragma once

#include "drivers/api/UsbDriverMgr.h"
#include "drivers/breezor/BreezorUsbDriver.h"

#include <QMutex>
#include <QVector>

// The wireless interfaces' manager, third in the list: one driver per Bluetooth device name, opened
// on demand; released drivers keep their link in the stash until they are asked for again.
class BreezorUsbDriverMgr : public UsbDriverMgr
{
public:
    explicit BreezorUsbDriverMgr(BreezorUsbDriver::PortFactory portFactory = {});
    ~BreezorUsbDriverMgr() override;

    // The manager of the process; null when none exists.
    static BreezorUsbDriverMgr* GetInstance();

    bool Scan(UsbDriverEventHandler* handler) override;
    bool ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver) override;
    bool DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver) override;
    bool GetDrivers(QVector<UsbDriver*>& drivers, int productId) override;
    UsbDriver* OpenDevice(UsbDriverEventHandler* handler, const QString& name) override;
    bool IsDriverOpen(const QString& name);

private:
    bool Release(UsbDriverEventHandler* handler, UsbDriver* driver, bool destroy);

    BreezorUsbDriver::PortFactory mPortFactory;
    // Scan runs on the root's polling thread, OpenDevice on the interface's.
    QMutex mLock;
    QVector<BreezorUsbDriver*> mActiveDrivers;  // owned
    QVector<BreezorUsbDriver*> mStashedDrivers; // owned
};
