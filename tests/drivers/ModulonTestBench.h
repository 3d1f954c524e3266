#pragma once

#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/modulon/ModulonDriver.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <gtest/gtest.h>

#include <memory>

// A simulated sensor-bus interface found by the real USB scan, with a ModulonDriver bound to it as its
// interface binds one: tunnel query, one FIFO per port.
class ModulonTestBench : public testing::Test
{
protected:
    void TearDown() override
    {
        mModulon.reset();
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }

    // Plugs a device of that product with that many ports and binds a driver to it.
    void Connect(uint16_t productId, int ports, bool startThread = false,
                 const QByteArray& tunnel = QByteArray())
    {
        mModulon.reset();
        UsbDriverMgrList::DeleteManagers();
        mBus = std::make_shared<FakeUsbBus>();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
        mDevice = std::make_shared<SimulatedModulonDevice>(productId, ports);
        mDevice->SetTunnelAnswer(tunnel);
        mBus->Plug(QStringLiteral("1-1"), mDevice);
        UsbArrivalRecorder arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        ASSERT_FALSE(arrivals.arrived.empty());
        mUsb = arrivals.arrived.back();
        mModulon = std::make_unique<ModulonDriver>(startThread);
        mModulon->SetUsbDriver(mUsb);
        mModulon->QueryTunnelEndpoints();
        mModulon->SetChannelCount(ports);
    }

    // Runs receive rounds while the device has stream bytes waiting, as the thread would.
    void Pump()
    {
        while (mModulon->IsStreaming() && mDevice->QueuedIn(SimulatedModulonDevice::kStreamPipe) > 0) {
            mModulon->RunStreamRound();
        }
    }

    // Everything the channel's FIFO holds, in whole samples.
    QByteArray Drain(int channel, int sampleSize = 1)
    {
        QByteArray got;
        uint8_t buffer[4096];
        int count = 0;
        while (mModulon->ReadChannelData(channel, buffer, sizeof buffer, sampleSize, &count) && count > 0) {
            got.append(reinterpret_cast<const char*>(buffer), count);
        }
        return got;
    }

    static QByteArray Expected(int port, qint64 from, qint64 count)
    {
        QByteArray bytes;
        for (qint64 k = from; k < from + count; ++k) {
            bytes.append(char(SimulatedModulonDevice::StreamByte(port, k)));
        }
        return bytes;
    }

    std::shared_ptr<FakeUsbBus> mBus;
    std::shared_ptr<SimulatedModulonDevice> mDevice;
    UsbDriver* mUsb = nullptr;
    std::unique_ptr<ModulonDriver> mModulon;
};
