/*
 * Runs scans, connections, data transfers and failures over loopback sockets between the main
 * program's scanner and the relay's server, and checks the outcome at both ends. A request goes
 * from a device through the scanner's client to the server and on to the simulated radio;
 * notifications and faults come back the other way and end as lines in mSink. The two directions
 * use separate ports. Both sides work concurrently, so effects that arrive as events are awaited
 * with WaitFor before they are compared.
 */
#include "blerelay/WinBLEScanner.h"
#include "blerelay/WinBLEServer.h"
#include "drivers/ble/relay/BLESocketScanner.h"

#include "blerelay/BLERelaySupport.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/BLERelayTestPeer.h"
#include "support/devices/SimulatedBleRadio.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The last two bytes of an id reappear in the radio's characteristic: 0x4A000001 is checked as
// SimulatedBleSensorUuid(0, 1) and 0x4A000103 as (1, 3).
constexpr uint32_t kLoopbackCommand = 0x4A000001u;
constexpr uint32_t kLoopbackChannel = 0x4A000103u;

// The main program's relay scanner and the relay program's server, both in this process on free
// loopback ports, over a simulated radio with one wireless sensor in range.
class BLERelayLoopbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRadio.AddPeripheral(mSensor);
        // The server must be up before the scanner is made, because the link is expected to be Up
        // as soon as the scanner's constructor returns. The server takes the event port first and
        // the request port second, the reverse of the pair's order.
        mServer = std::make_unique<WinBLEServer>(std::make_unique<WinBLEScanner>(mRadio), mPorts.second,
                                                 mPorts.first, 20);
        BLESocketScannerSettings settings;
        settings.programPath = QStringLiteral(LUMORA_IDLE_CHILD);
        settings.pidFilePath = mDir.filePath("relay.pid");
        settings.client.requestPort = mPorts.first;
        settings.client.eventPort = mPorts.second;
        mScanner = std::make_unique<BLESocketScanner>(settings);
        ASSERT_EQ(mScanner->Client()->GetLinkState(), WinBLEClient::LinkState::Up);
    }
    void TearDown() override
    {
        // The scanner goes first, so that its teardown still finds a relay to talk to.
        mScanner.reset();
        mServer.reset();
    }
    // Scans until the relay has reported the sensor; the device, claimed.
    IBLEDevice* ScanForSensor()
    {
        EXPECT_TRUE(mScanner->StartScan());
        // The result of the wait is not looked at: after a timeout FindDevice returns null, which
        // the tests assert on.
        WaitFor([&] {
            QVector<BLEScanRecord> records;
            mScanner->GetDevices(records);
            return !records.isEmpty();
        });
        return mScanner->FindDevice(QStringLiteral("Temperature 480-271"));
    }

    QTemporaryDir mDir;
    const std::pair<uint16_t, uint16_t> mPorts = BLERelayFreePorts();
    SimulatedBlePeripheral mSensor = BLERelaySensor();
    SimulatedBleRadio mRadio;
    // Outlives the scanner, whose teardown may still report to it.
    BLEDeviceEventLog mSink;
    std::unique_ptr<WinBLEServer> mServer;
    std::unique_ptr<BLESocketScanner> mScanner;
};

} // namespace

TEST_F(BLERelayLoopbackTest, AReportedSensorConnectsSubscribesAndExchangesData)
{
    IBLEDevice* device = ScanForSensor();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->mInterfaceType, 1030);
    device->SetEventSink(&mSink);

    ASSERT_TRUE(device->Connect(0));
    EXPECT_TRUE(mRadio.IsConnected(mSensor.address));
    ASSERT_TRUE(device->EnableNotifications(kLoopbackChannel, 1));
    EXPECT_TRUE(mRadio.IsSubscribed(mSensor.address, SimulatedBleSensorUuid(1, 3)));

    EXPECT_EQ(mRadio.Notify(mSensor.address, SimulatedBleSensorUuid(1, 3), QByteArray("\x10\x20", 2)), 1);
    ASSERT_TRUE(WaitFor([&] { return !mSink.Events().isEmpty(); }));
    EXPECT_EQ(mSink.Events().first(), QStringLiteral("data 4a000103 1020"));

    const uint8_t command[] = {0x05, 0x06, 0x07};
    EXPECT_TRUE(device->SendData(kLoopbackCommand, command, 3));
    ASSERT_TRUE(
        WaitFor([&] { return !mRadio.Writes(mSensor.address, SimulatedBleSensorUuid(0, 1)).isEmpty(); }));
    EXPECT_EQ(mRadio.Writes(mSensor.address, SimulatedBleSensorUuid(0, 1)).first(),
              QByteArray("\x05\x06\x07", 3));

    EXPECT_TRUE(device->Disconnect());
    EXPECT_TRUE(WaitFor([&] { return !mRadio.IsConnected(mSensor.address); }));
}

TEST_F(BLERelayLoopbackTest, RadioFaultsReachTheDriverAsEvents)
{
    IBLEDevice* device = ScanForSensor();
    ASSERT_NE(device, nullptr);
    device->SetEventSink(&mSink);
    ASSERT_TRUE(device->Connect(0));

    // A write that finds the sensor unreachable is a link error; going out of range a disconnection.
    mRadio.SetReachable(mSensor.address, false);
    const uint8_t command[] = {0x01};
    // True means that the request was handed on, not that the sensor got it; the failed write
    // comes back later as the link error event.
    EXPECT_TRUE(device->SendData(kLoopbackCommand, command, 1));
    ASSERT_TRUE(WaitFor([&] { return mSink.Events().contains(QStringLiteral("link error 1")); }));
    mRadio.DropLinks(mSensor.address);
    ASSERT_TRUE(WaitFor([&] { return mSink.Events().contains(QStringLiteral("disconnected -1")); }));
    EXPECT_FALSE(device->IsConnected());
    EXPECT_FALSE(device->SendData(kLoopbackCommand, command, 1));
}

TEST_F(BLERelayLoopbackTest, UnknownNamesAreRefusedAndALostRelayFailsRequestsAtOnce)
{
    IBLEDevice* sensor = ScanForSensor();
    ASSERT_NE(sensor, nullptr);
    // A name the relay does not know: its Connect is answered false.
    BLEScanRecord ghost;
    ghost.name = QStringLiteral("Ghost 000-000");
    // The record is put straight into the scanner, so the server has never seen this name when
    // Connect asks for it.
    mScanner->AddReportedDevice(ghost);
    IBLEDevice* unknown = mScanner->FindDevice(ghost.name);
    ASSERT_NE(unknown, nullptr);
    EXPECT_FALSE(unknown->Connect(0));

    mServer.reset();
    ASSERT_TRUE(WaitFor([&] { return mScanner->Client()->GetLinkState() == WinBLEClient::LinkState::Down; }));
    LogCapture log;
    EXPECT_FALSE(sensor->Connect(0));
    EXPECT_FALSE(sensor->EnableNotifications(kLoopbackChannel, 1));
    // StopScan still succeeds with the relay gone, unlike the two requests before it.
    EXPECT_TRUE(mScanner->StopScan());
    // The message would show that a request had waited for an answer. Its text must match the
    // logged one letter for letter, or this check would pass whatever happened.
    EXPECT_FALSE(log.Contains(QStringLiteral("Failed to recevie Ack from BLE process")));
}
