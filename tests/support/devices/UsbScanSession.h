#pragma once

#include "drivers/api/UsbDriverMgrList.h"
#include "support/devices/FakeUsbBus.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <memory>

// Fresh process-wide USB managers over a simulated bus for as long as it lives, and the root's scan that
// finds what is plugged into it.
class UsbScanSession
{
public:
    UsbScanSession()
    {
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
    }
    ~UsbScanSession()
    {
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }
    UsbScanSession(const UsbScanSession&) = delete;
    UsbScanSession& operator=(const UsbScanSession&) = delete;

    FakeUsbBus& Bus() { return *mBus; }
    // Plugs the device into a port of its own and scans; the one driver that arrived, else null.
    UsbDriver* PlugAndScan(std::shared_ptr<FakeUsbDevice> device)
    {
        mBus->Plug(QStringLiteral("1-%1").arg(++mPorts), std::move(device));
        UsbArrivalRecorder arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        return arrivals.arrived.size() == 1 ? arrivals.arrived.front() : nullptr;
    }

private:
    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    int mPorts = 0;
};
