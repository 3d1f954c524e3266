#pragma once

#include "drivers/bled/BLEDScanner.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "hardware/DeviceFakes.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"
#include "support/WirelessInterfaceDatasheets.h"

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The root on the services the engine start builds, whose dongle scanner (on simulated serial ports)
// lists simulated wireless sensors as linked devices: the root's connection poll makes a BLEInterface
// for each and connects it through a real KorvoBLEDriver.
class BLEInterfaceRootTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        ASSERT_TRUE(WirelessInterfaceDatasheets::Add());
    }
    static void TearDownTestSuite() { WirelessInterfaceDatasheets::Remove(); }

    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        HardwareBackends backends;
        backends.serialPorts = std::make_unique<SimulatedSerialPorts>(mFolder.path());
        KorvoHardwareServices services = BuildHardwareServices(std::move(backends));
        if (mCurrentDateTime) {
            services.currentDateTime = mCurrentDateTime;
        }
        if (mFirmwareDevices != nullptr) {
            services.firmwareDevices = mFirmwareDevices;
        }
        mDongle = services.dongleScanner.get();
        ASSERT_NE(mDongle, nullptr);
        // No companion program: the relay is an empty scanner of our own.
        services.relayScanner = RelayScannerService(
            [this]() -> IBLEScanner* {
                mRelay = std::make_unique<ZBLEScanner>();
                return mRelay.get();
            },
            [this] { mRelay.reset(); });
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
    }
    void TearDown() override
    {
        mRecorder.reset();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    // From now on the root's interface, sensor and channel events go into mJournal.
    void Record() { mRecorder = std::make_unique<DeviceEventRecorder>(*mRoot, mJournal); }
    // The journal's lines since the last call.
    QStringList Take()
    {
        QStringList lines = mJournal.mid(mTaken);
        mTaken = mJournal.size();
        return lines;
    }

    // A sensor the dongle reports as linked; the scanner owns it from now on.
    SimulatedWirelessSensor* AddLinkedSensor(const QString& name, int32_t type, const QVector<uint16_t>& ids)
    {
        auto* sensor = new SimulatedWirelessSensor(name, type);
        sensor->SetSensorIds(ids);
        sensor->mConnected = true;
        mDongle->AddDevice(sensor);
        return sensor;
    }
    // The device reports its channels' sensor ids, as it does when a sensor is plugged or unplugged.
    static void ReportSensorIds(SimulatedWirelessSensor& device, const QVector<uint16_t>& ids)
    {
        QByteArray packet(1, char(0x82));
        for (const uint16_t id : ids) {
            packet.append(char(id & 0xFF));
            packet.append(char(id >> 8));
        }
        device.SendEvent(1, packet);
        EXPECT_TRUE(device.WaitIdle());
    }
    // The root's wireless interface of that device, or null.
    BLEInterface* FindInterface(const QString& name) const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            auto* wireless = dynamic_cast<BLEInterface*>(interface);
            if (wireless != nullptr && wireless->GetConnectionName() == name) {
                return wireless;
            }
        }
        return nullptr;
    }
    // Runs the root's connection polls until the device's interface is connected with its link
    // confirmed (its channel sensors placed); null at the deadline.
    BLEInterface* ConnectThroughRoot(const QString& name)
    {
        BLEInterface* found = nullptr;
        WaitFor([&] {
            mRoot->PollConnections();
            found = FindInterface(name);
            return found != nullptr && found->IsLinkConfirmed();
        });
        return found != nullptr && found->IsLinkConfirmed() ? found : nullptr;
    }
    // Polls the root until the interface's channel sensor ids equal the expected ones.
    bool WaitForSensorIds(BLEInterface& interface, const QVector<int32_t>& expected)
    {
        return WaitFor([&] {
            mRoot->PollConnections();
            return interface.GetChannelSensorIDs() == expected;
        });
    }
    // Polls the root until the channel carries a sensor of that id (0: none).
    bool WaitForChannelSensor(BLEInterface& interface, int channel, int32_t id)
    {
        return WaitFor([&] {
            mRoot->PollConnections();
            const Halyx::IInterfaceChannel* c = interface.GetChannels().value(channel);
            const Halyx::ISensor* sensor = c != nullptr ? c->GetSensor() : nullptr;
            return (sensor != nullptr && !sensor->IsRemoved() ? sensor->GetSensorID() : 0) == id;
        });
    }

    // The root's wall clock when a test sets one before SetUp; else the system's.
    std::function<QDateTime()> mCurrentDateTime;
    // Set before SetUp: the root's firmware registry (none otherwise).
    IFirmwareUpgradeDevices* mFirmwareDevices = nullptr;
    QStringList mJournal;
    int mTaken = 0;
    std::unique_ptr<DeviceEventRecorder> mRecorder;
    QTemporaryDir mFolder;
    BLEDScanner* mDongle = nullptr; // owned by the root
    std::unique_ptr<ZBLEScanner> mRelay;
    KorvoHardware* mRoot = nullptr;
};
