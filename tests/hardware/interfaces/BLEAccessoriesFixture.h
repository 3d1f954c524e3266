#pragma once

#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/KorvoHardware.h"
#include "hardware/accessories/AccessoryEventJournal.h"
#include "hardware/interfaces/accessories/HardwareAccessory.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoOutput.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <memory>

// A wireless interface linked to a simulated sensor through a real driver, with the state the
// connection and sample polls would otherwise set opened up for the tests.
class BleAccInterface : public BLEInterface
{
public:
    BleAccInterface(int32_t type, SimulatedWirelessSensor& sensor) : BLEInterface(type, 0)
    {
        mDriver = new KorvoBLEDriver();
        mDriver->AttachDevice(&sensor);
        mConnectionConfirmed = true;
    }
    ~BleAccInterface() override { DeleteAccessories(mAccessories, this); }

    // Channels as a datasheet would give them; the last may carry an output of that kind.
    void AddChannels(int count, int32_t lastOutputKind = 0)
    {
        for (int i = 0; i < count; ++i) {
            InterfaceChannelDefinition def;
            def.mChannelID = mChannels.size();
            def.mOrdinal = i + 1;
            def.mOutputType = i == count - 1 ? lastOutputKind : 0;
            AppendChannel(IInterfaceRoot::GetInstance()->NewChannel(this, def));
        }
    }
    void SetPortActive(bool active) { mAccessoryPortActive = active; }
    void SetDetectedKind(int32_t kind) { mDetectedAccessoryKind = kind; }
    int32_t AnnouncedKind() const { return mAccessoryKind; }
    // The device reports a melt-temperature event, as its notification would.
    void MeltTempDeviceEvent(int32_t event) { mMeltTemp->mPendingDeviceEvent = event; }
    void DropDriver()
    {
        delete mDriver;
        mDriver = nullptr;
    }
    int32_t ChannelCount() const { return mChannels.size(); }
    KorvoOutput* LastOutput() const;
};

class BleAccTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardwareServices services;
        services.tickCount = [this] { return mTick; };
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(false);
        mJournal = std::make_unique<AccessoryEventJournal>(*KorvoHardware::GetInstance());
        mSensor.SetConnectionInfo(QByteArray());
        ASSERT_TRUE(mSensor.Connect(1000));
    }
    void TearDown() override
    {
        mInterface.reset();
        mJournal.reset();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    BleAccInterface& MakeInterface(int32_t type, int channels = 0, int32_t lastOutputKind = 0)
    {
        // The old driver lets go of the sensor before the new one takes it.
        mInterface.reset();
        mInterface = std::make_unique<BleAccInterface>(type, mSensor);
        mInterface->AddChannels(channels, lastOutputKind);
        mMark = mSensor.Writes().size();
        return *mInterface;
    }
    // The interface goes, with whatever it announces on its way out.
    void DropInterface()
    {
        mInterface.reset();
        mJournal->Take();
    }
    // What the host wrote since the last call, one "service: bytes" line per packet.
    QStringList Sent()
    {
        const QVector<QByteArray> writes = mSensor.Writes();
        const QVector<uint32_t> ids = mSensor.WriteIds();
        QStringList lines;
        for (int i = mMark; i < writes.size(); ++i) {
            lines.append(QStringLiteral("%1: %2")
                             .arg((ids.value(i) >> 8) & 0xFF)
                             .arg(QString::fromLatin1(writes[i].toHex(' '))));
        }
        mMark = writes.size();
        return lines;
    }
    // The simulated cart reports this accessory kind when asked.
    void PlugAccessory(uint8_t kind) { mSensor.Extras().SetResult(42, {0xA5, kind, 0, 0}); }

    uint32_t mTick = 1000;
    SimulatedWirelessSensor mSensor;
    std::unique_ptr<AccessoryEventJournal> mJournal;
    std::unique_ptr<BleAccInterface> mInterface;
    int mMark = 0;
};

inline KorvoOutput* BleAccInterface::LastOutput() const
{
    return mChannels.isEmpty() || mChannels.last() == nullptr
               ? nullptr
               : dynamic_cast<KorvoOutput*>(mChannels.last()->GetOutput());
}
