/*
 * Records what an export or program upload sends to the application as plain strings and numbers,
 * and sets up the logger interface that the log tests run against. The journal listens on the
 * root's events and on the data streams of the sensors it is told to watch. Each test starts with
 * a connected simulated device, an interface with both sensors identified and bound to it, and
 * then a journal on the root. Small byte helpers at the end build little-endian log content.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/BoundBLEInterface.h"
#include "support/WirelessLoggerDatasheets.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// What reaches the application: harvest progress, program status and the samples of the sensors.
class BLELogJournal : public ZEventHandlerHost
{
public:
    explicit BLELogJournal(Halyx::IHalyx& root)
    {
        root.HarvestDataProgress.AddHandler(MakeDelegate(this, &BLELogJournal::OnProgress));
        root.KorvocodeStatusChanged.AddHandler(MakeDelegate(this, &BLELogJournal::OnStatus));
    }
    // Call this before the export, since only samples that arrive later are recorded. Hidden
    // measurements are skipped, and the visible ones of a sensor share its name as prefix.
    void Watch(Halyx::ISensor* sensor, const QString& name)
    {
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
            if (measurement->IsVisible()) {
                mNames[measurement] = name;
                measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
                    MakeDelegate(this, &BLELogJournal::OnData));
            }
        }
    }
    void OnProgress(Halyx::IHalyx&, Halyx::HarvestDataProgressEventArgs& args)
    {
        // A report becomes its percent plus optional suffixes, such as "50", "100 done" or "0 done
        // failed".
        mProgress << QStringLiteral("%1%2%3")
                         .arg(args.mPercent)
                         .arg(args.mDone ? " done" : "")
                         .arg(args.mFailed ? " failed" : "");
        // A negative mCancelAt never cancels. With 0, the opening report of -1 passes and the
        // first one at 0 or more asks to stop.
        args.mCancel = mCancelAt >= 0 && args.mPercent >= mCancelAt;
    }
    void OnStatus(Halyx::IHalyx&, Halyx::KorvocodeStatusChangedEventArgs& args) { mStatus << args.mStatus; }
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        // mPairs interleaves time and value, so sample i sits at 2 * i and 2 * i + 1. A watched
        // pair of 0.2 and 20 becomes "P 0.2 20".
        for (int32_t i = 0; i < args.mCount; ++i) {
            mSamples << QStringLiteral("%1 %2 %3")
                            .arg(mNames.value(args.mMeasurement))
                            .arg(args.mPairs[2 * i])
                            .arg(args.mPairs[2 * i + 1]);
        }
    }

    QStringList mProgress;
    QVector<int32_t> mStatus;
    QStringList mSamples;
    int32_t mCancelAt = -1;
    QHash<const Halyx::IMeasurement*, QString> mNames;
};

// The root on the engine's services with the logger's datasheets; the interface carries both sensors
// and talks to the simulated sensor.
class BLELogTest : public BuiltServicesRootTest
{
protected:
    using Bytes = std::vector<uint8_t>;

    static void SetUpTestSuite()
    {
        BuiltServicesRootTest::SetUpTestSuite();
        ASSERT_TRUE(WirelessLoggerDatasheets::Add());
    }
    static void TearDownTestSuite() { WirelessLoggerDatasheets::Remove(); }

    void SetUp() override
    {
        BuiltServicesRootTest::SetUp();
        mDevice.SetConnectionInfo(QByteArray());
        ASSERT_TRUE(mDevice.Connect(1000));
        mInterface = std::make_unique<BoundBLEInterface>(WirelessLoggerDatasheets::kType, 0);
        ASSERT_EQ(mInterface->GetChannels().size(), 2);
        mInterface->IdentifySensor(0, WirelessLoggerDatasheets::kTemperature, false, false);
        mInterface->IdentifySensor(1, WirelessLoggerDatasheets::kPressure, false, false);
        // Checked here because Measurement() and the tests dereference Sensor() without a test of
        // their own.
        ASSERT_NE(Sensor(0), nullptr);
        ASSERT_NE(Sensor(1), nullptr);
        mInterface->Bind(mDevice);
        mJournal = std::make_unique<BLELogJournal>(*mRoot);
        // Cleared last, so that Sent() shows a test only the writes it caused itself and none from
        // binding.
        Extras().ClearWrites();
    }
    void TearDown() override
    {
        // The journal and the interface go before the base tears down, while mDevice is still
        // alive.
        mJournal.reset();
        mInterface.reset();
        BuiltServicesRootTest::TearDown();
    }

    KorvoSensor* Sensor(int channel) const
    {
        // Gives null for a channel without a sensor or with one of another class. The index is not
        // checked.
        return dynamic_cast<KorvoSensor*>(mInterface->GetChannels()[channel]->GetSensor());
    }
    KorvoMeasurement* Measurement(int channel, int32_t id) const
    {
        return Sensor(channel)->FindMeasurement(id);
    }
    SimulatedWirelessSensorExtras& Extras() { return mDevice.Extras(); }
    // The parameter bytes of each write of the command, in order.
    std::vector<Bytes> Sent(uint8_t command)
    {
        std::vector<Bytes> sent;
        for (const auto& write : Extras().WritesOf(command)) {
            // The first byte of a write is dropped, so index 0 of each result is the first
            // parameter.
            sent.emplace_back(write.bytes.begin() + 1, write.bytes.end());
        }
        return sent;
    }

    // The device outlives the interface, whose driver borrows it.
    SimulatedWirelessSensor mDevice;
    std::unique_ptr<BoundBLEInterface> mInterface;
    std::unique_ptr<BLELogJournal> mJournal;
};

inline std::vector<uint8_t> BLELogBytesOf(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Puts the lowest byte first and drops what does not fit: 250 in 4 bytes gives FA 00 00 00. At
// most 8 bytes may be asked for, as a shift by 64 is undefined.
inline std::vector<uint8_t> BLELogLe(uint64_t value, int bytes)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}

inline std::vector<uint8_t> BLELogFloats(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float v : values) {
        uint32_t bits;
        // Copying the bits avoids an aliasing cast, and BLELogLe then fixes the byte order
        // whatever the host uses: 1.0f gives 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        const auto le = BLELogLe(bits, 4);
        out.insert(out.end(), le.begin(), le.end());
    }
    return out;
}
