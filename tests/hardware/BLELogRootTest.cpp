#include "hardware/BLEInterfaceRootFixture.h"

#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/InterfaceEventArgs.h"

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BLELogRootBlock(uint8_t tag, const Bytes& payload)
{
    Bytes out{tag, static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// What the application sees of a harvest: the connection query, the progress and the samples.
struct BLELogRootEvents : ZEventHandlerHost
{
    void OnQuery(Halyx::IHalyx&, Halyx::ConnectAndHarvestDataQueryEventArgs&) { ++queries; }
    void OnProgress(Halyx::IHalyx&, Halyx::HarvestDataProgressEventArgs& args) { progress << args.mPercent; }
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        for (int32_t i = 0; i < args.mCount; ++i) {
            times << args.mPairs[2 * i];
        }
    }
    int queries = 0;
    QVector<int32_t> progress;
    QVector<double> times;
};

class BLELogRootTest : public BLEInterfaceRootTest
{
protected:
    void SetUp() override
    {
        BLEInterfaceRootTest::SetUp();
        mRoot->ConnectAndHarvestDataQuery.AddHandler(MakeDelegate(&mEvents, &BLELogRootEvents::OnQuery));
        mRoot->HarvestDataProgress.AddHandler(MakeDelegate(&mEvents, &BLELogRootEvents::OnProgress));
    }
    BLELogRootEvents mEvents;
};

// A thermometer that logged 40 samples at 2 Hz on its own: the root's scan connects it, asks the
// application about the waiting data, and the harvest reads the run into the thermometer's sensor.
TEST_F(BLELogRootTest, ALoggedRunFoundByTheScanIsHarvestedIntoItsSensor)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    Bytes samples;
    for (int i = 0; i < 40; ++i) {
        samples.push_back(static_cast<uint8_t>(i * 100));
        samples.push_back(static_cast<uint8_t>((i * 100) >> 8));
    }
    const Bytes run = [&] {
        Bytes image = BLELogRootBlock(2, {0x00, 0x68, 0xE5, 0xCF, 0x8B, 0x01, 0, 0}); // 1700000000000 ms
        for (const Bytes& part : {BLELogRootBlock(4, {0, 0x20, 0xA1, 0x07, 0x00}),
                                  BLELogRootBlock(64, samples), BLELogRootBlock(3, {0})}) {
            image.insert(image.end(), part.begin(), part.end());
        }
        return image;
    }();
    device->Extras().SetLoggedRun(run);
    device->Extras().SetRecord(31, {1});

    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    ASSERT_TRUE(WaitForChannelSensor(*interface, 0, 4101));
    EXPECT_EQ(mEvents.queries, 1);
    EXPECT_TRUE(interface->HasLogData());

    Halyx::ISensor* sensor = interface->GetSensors().value(0);
    ASSERT_NE(sensor, nullptr);
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
        measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
            MakeDelegate(&mEvents, &BLELogRootEvents::OnData));
    }

    // The page first asks for the run's start, then harvests it.
    ASSERT_TRUE(mRoot->ExportLoggedData({sensor}, true));
    EXPECT_EQ(interface->GetLogStartTime(), 1700000000000);
    EXPECT_TRUE(mEvents.times.isEmpty());
    ASSERT_TRUE(mRoot->ExportLoggedData({sensor}, false));

    EXPECT_FALSE(device->Extras().Logging());
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.5);
    ASSERT_EQ(mEvents.times.size() % 40, 0);
    ASSERT_FALSE(mEvents.times.isEmpty());
    EXPECT_DOUBLE_EQ(mEvents.times.first(), 0.0);
    EXPECT_DOUBLE_EQ(mEvents.times.last(), 19.5);
    ASSERT_FALSE(mEvents.progress.isEmpty());
    EXPECT_EQ(mEvents.progress.first(), -1);
    EXPECT_EQ(mEvents.progress.last(), 100);

    // Afterwards the page may have the log erased: the marker and the log go.
    ASSERT_TRUE(interface->EraseLoggedData(true));
    EXPECT_FALSE(interface->HasLogData());
    EXPECT_FALSE(device->Extras().HasRecord(31));
}

// Logging started through the interface found by the scan leaves the device logging with the marker set.
TEST_F(BLELogRootTest, LoggingStartsOnTheScannedDevice)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    ASSERT_TRUE(WaitForChannelSensor(*interface, 0, 4101));

    ASSERT_TRUE(interface->StartDataLogging({250000.0}, false));
    EXPECT_TRUE(device->Extras().Logging());
    EXPECT_EQ(device->Extras().Record(31), Bytes{1});
    EXPECT_EQ(device->Commands(1).last(), QByteArray::fromHex("90d0030002"
                                                              "00"));
    EXPECT_EQ(interface->EstimateLoggingTime({0.25}), 131072 / 16);
}

} // namespace
