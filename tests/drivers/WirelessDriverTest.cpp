/*
 * Tests the wireless driver against a simulated sensor. Commands go out as packets, and what the
 * sensor sends back ends up as command results, sample bytes, acknowledgements or text lines in
 * WirelessEventLog. Most tests use WirelessDriverTest, which binds sensor, driver and log
 * together; WirelessStreamTest adds a running stream on channel 0. The sensor delivers
 * asynchronously, so a test has to call WaitIdle before it reads what a packet caused. The release
 * and connect tests build their own objects, since lifetimes and bindings are what they check.
 */
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/bled/BLEDScanner.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedWirelessSensor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {
// Every report of the driver, as text.
class WirelessEventLog : public IKorvoBLEDriverEvents
{
public:
    void OnBatteryInfo(uint16_t mv, uint16_t percent, bool low, bool charging, bool full) override
    {
        // The flags low, charging and full are written as three digits without spaces, so "010"
        // means charging alone.
        Add(QStringLiteral("battery %1 %2 %3%4%5").arg(mv).arg(percent).arg(low).arg(charging).arg(full));
    }
    void OnSensorID(int channel, uint16_t id) override
    {
        Add(QStringLiteral("id %1 %2").arg(channel).arg(id));
    }
    void OnSyncComplete() override { Add(QStringLiteral("sync")); }
    void OnInterfaceConnected() override { Add(QStringLiteral("connected")); }
    void OnInterfaceDisconnected(int code) override { Add(QStringLiteral("disconnected %1").arg(code)); }
    void OnInterfaceRemoved() override { Add(QStringLiteral("removed")); }
    void OnAccessoryDetect(bool present) override { Add(QStringLiteral("accessory %1").arg(present)); }
    void OnInterfaceError(int code) override { Add(QStringLiteral("link error %1").arg(code)); }
    void OnDeviceError(uint32_t id, int code) override
    {
        Add(QStringLiteral("device error %1 %2").arg(id, 0, 16).arg(code));
    }
    void OnBurstBegin(int c, uint32_t ts) override
    {
        Add(QStringLiteral("burst begin %1 %2").arg(c).arg(ts));
    }
    void OnBurstEnd(int c) override { Add(QStringLiteral("burst end %1").arg(c)); }
    void OnKorvocodeEvent(uint8_t e, uint8_t code) override
    {
        Add(QStringLiteral("code %1 %2").arg(e).arg(code));
    }
    void OnMeltTempEvent(uint8_t e) override { Add(QStringLiteral("melt %1").arg(e)); }
    void OnGMEvent(uint8_t e) override { Add(QStringLiteral("gm %1").arg(e)); }
    void OnOverload() override { Add(QStringLiteral("overload")); }

    QStringList Events() const
    {
        // Returns a copy made under the lock, because the driver may report from another thread
        // while the test reads.
        QMutexLocker lock(&mMutex);
        return mEvents;
    }
    void Clear()
    {
        QMutexLocker lock(&mMutex);
        mEvents.clear();
    }

private:
    void Add(const QString& text)
    {
        QMutexLocker lock(&mMutex);
        mEvents << text;
    }
    mutable QMutex mMutex;
    QStringList mEvents;
};

QByteArray WirelessHex(const char* hex)
{
    // fromHex skips characters that are not hex digits, so the tables may put spaces into their
    // packets. An empty string gives an empty array.
    return QByteArray::fromHex(hex);
}

// A driver attached to a simulated sensor with 20-byte packets; the log is the driver's receiver.
class WirelessDriverTest : public ::testing::Test
{
protected:
    void SetUp() override { sensor.SetSensorIds({2041, 2097}); }
    void TearDown() override
    {
        // The log is declared last and therefore destroyed first, so the driver has to forget it
        // here. WaitIdle then makes sure that no delivery is still under way when the members go.
        driver.SetEventHandler(nullptr);
        ASSERT_TRUE(sensor.WaitIdle());
    }
    void Attach()
    {
        sensor.Connect(5000);
        driver.AttachDevice(&sensor);
        driver.SetEventHandler(&log);
    }
    QByteArray TakeSamples(int channel)
    {
        EXPECT_TRUE(sensor.WaitIdle());
        // Reads with a sample size of 1, so no incomplete sample is held back and the result is
        // everything that has arrived, up to 4096 bytes.
        QByteArray out(4096, '\0');
        int length = 0;
        driver.ReadSamples(channel, reinterpret_cast<uint8_t*>(out.data()), out.size(), 1, length);
        return out.left(length);
    }

    // Declared before the driver so that it outlives it: the driver lets go of its device when it
    // is destroyed.
    SimulatedWirelessSensor sensor;
    KorvoBLEDriver driver;
    WirelessEventLog log;
};

// The probe decides the packet size, else the connection information, else the 20-byte default.
TEST_F(WirelessDriverTest, NegotiatesThePacketSizeTheLinkCarries)
{
    struct Case
    {
        int deviceMax;
        const char* info; // hex of GET_USB_BLE_INFO's result; empty: the device rejects it
        // Seen from the driver, the reverse of the device's own view. In the second case the bytes
        // 3c 28 say that the device sends 60 and receives 40, so the driver receives 60 and sends
        // 40. The 2800 after them is 40 in little-endian order, in units of 1.25 ms, which gives
        // the interval 50.
        int send, receive;
        bool extended;
        const char* logLine;
    } cases[] = {
        {140, "", 140, 140, true, "BLE Packet Size: 140"},
        // 136 result bytes are not a full probe answer.
        {139,
         "01030201"
         "3c28"
         "2800"
         "0010",
         40, 60, true, "BLE Packet Size: send=40, recv=60, interval=50"},
        {20, "01030201", 20, 20, false, "BLE Packet Size: send=20, recv=20, interval=0"},
        {20, "", 20, 20, false, "BLE Packet Size: Default(20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceMax);
        SimulatedWirelessSensor device;
        device.SetMaxPacketSize(c.deviceMax);
        device.SetConnectionInfo(WirelessHex(c.info));
        KorvoBLEDriver subject;
        LogCapture capture;
        subject.AttachDevice(&device);
        EXPECT_EQ(subject.GetSendPacketSize(), c.send);
        EXPECT_EQ(subject.GetReceivePacketSize(), c.receive);
        EXPECT_EQ(subject.IsLinkExtended(), c.extended);
        EXPECT_TRUE(capture.Contains(QString::fromLatin1(c.logLine)))
            << capture.Lines().join('\n').toStdString();
        // The size is set on the device only after the probe came back whole. In the other cases
        // the driver adapts to the link and sends no such command.
        const bool setSent = !device.Commands(KorvoBLEDriver::SET_MAX_PACKET_SIZE).isEmpty();
        EXPECT_EQ(setSent, c.deviceMax == 140);
        ASSERT_TRUE(device.WaitIdle());
    }
}

// Connection information fills only what the result carries.
TEST_F(WirelessDriverTest, ConnectionInfoTakesWhatTheResultHolds)
{
    Attach();
    sensor.SetConnectionInfo(WirelessHex("01aabbcc"));
    ConnectionInfo info;
    ASSERT_TRUE(driver.GetConnectionInfo(info));
    EXPECT_TRUE(info.connected);
    // The id is three bytes, lowest first: aa bb cc reads as 0xccbbaa.
    EXPECT_EQ(info.uid, 0xccbbaau);
    // The result ended after the id, so the packet size is the 20-byte default and the link does
    // not count as extended.
    EXPECT_EQ(info.tx, 20);
    EXPECT_FALSE(info.extended);

    sensor.SetConnectionInfo(WirelessHex("00010000"
                                         "1412"
                                         "0800"
                                         "3412"));
    ASSERT_TRUE(driver.GetConnectionInfo(info));
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(info.tx, 0x14);
    EXPECT_EQ(info.rx, 0x12);
    // The interval bytes 0800 are 8 units of 1.25 ms, so 10 ms.
    EXPECT_EQ(info.intervalMs, 10);
    EXPECT_EQ(info.heap, 0x1234);
    EXPECT_TRUE(info.extended);

    sensor.SetConnectionInfo(QByteArray());
    EXPECT_FALSE(driver.GetConnectionInfo(info));
}

// Result data are kept only up to 140 bytes; the error code of a longer response still counts.
TEST_F(WirelessDriverTest, ResponsesKeepAtMost140ResultBytes)
{
    Attach();
    struct Case
    {
        // A response has three header bytes before its result. A packet of 143 therefore brings
        // 140 result bytes, which are kept, and one of 144 brings 141, which are not, so the probe
        // fails.
        int packetSize;
        bool keeps;
    } cases[] = {{143, true}, {144, false}};
    for (const Case& c : cases) {
        sensor.SetMaxPacketSize(c.packetSize);
        EXPECT_EQ(driver.ProbePacketSize(static_cast<uint8_t>(c.packetSize)), c.keeps) << c.packetSize;
    }
    sensor.SetUnanswered(KorvoBLEDriver::READ_SYS_TSTAMP, true);
    // Sent without waiting for the answer, so the exchange stays open until AwaitResponse.
    ASSERT_TRUE(driver.SendCommand(0, KorvoBLEDriver::READ_SYS_TSTAMP, nullptr, 0, true, 0));
    // The header is c0, then the error code 07, then the command answered, 32. The 141 bytes after
    // it are one too many to be kept, yet the error 7 has to get through.
    QByteArray longError = WirelessHex("c00732") + QByteArray(141, 'x');
    sensor.SendEvent(0, longError);
    driver.AwaitResponse(5000);
    EXPECT_EQ(driver.GetResponseError(), 7);
}

// A response to another command is dropped: the exchange fails with -1, and a late answer to the
// pending command is still taken.
TEST_F(WirelessDriverTest, ResponsesToOtherCommandsAreIgnored)
{
    Attach();
    sensor.SetUnanswered(KorvoBLEDriver::READ_SYS_TSTAMP, true);
    LogCapture capture;
    ASSERT_TRUE(driver.SendCommand(0, KorvoBLEDriver::READ_SYS_TSTAMP, nullptr, 0, true, 0));
    sensor.Respond(KorvoBLEDriver::READ_SYNC_TSTAMPS0, 0);
    // The answer named another command, so the wait runs its full 100 ms and the error stays at
    // -1.
    driver.AwaitResponse(100);
    EXPECT_EQ(driver.GetResponseError(), -1);

    EXPECT_FALSE(driver.SendCommand(0, KorvoBLEDriver::READ_SYS_TSTAMP, nullptr, 0, false, 50));
    EXPECT_TRUE(
        capture.Contains(QStringLiteral("Error -1 response to generic BLE cmd 0x32 (READ_SYS_TSTAMP")));
    // Comes after SendCommand has given up. The command still counts as pending, so the late
    // answer replaces the -1 with 0.
    sensor.Respond(KorvoBLEDriver::READ_SYS_TSTAMP, 0);
    ASSERT_TRUE(sensor.WaitIdle());
    EXPECT_EQ(driver.GetResponseError(), 0);
}

// Parameters are cut to the packet size; a refused write fails at once with its message.
TEST_F(WirelessDriverTest, CommandsFitThePacketAndRefusedWritesFail)
{
    Attach();
    // Of the 30 characters 19 go out: the command code takes the first byte of the 20-byte packet.
    ASSERT_TRUE(driver.StartSyncScan(QString(30, QLatin1Char('n'))));
    ASSERT_EQ(sensor.Commands(KorvoBLEDriver::START_SYNC_SCAN).size(), 1);
    EXPECT_EQ(sensor.Commands(KorvoBLEDriver::START_SYNC_SCAN).at(0).size(), 19);

    LogCapture capture;
    sensor.SetRefuseWrites(true);
    EXPECT_FALSE(driver.StopSampling());
    EXPECT_TRUE(
        capture.Contains(QStringLiteral("Failed to send generic data: ch=0, gcmd=7, size=0, needResp=0")));
    // Channel 0 is logged as ch=1, as service 0 carries the general commands and channel n uses
    // service n + 1. The five bytes are a four-byte mask of missing packets and a one-byte
    // sequence number.
    EXPECT_FALSE(driver.SendSampleAck(0, 3, 0));
    EXPECT_TRUE(capture.Contains(QStringLiteral("Failed to send data: ch=1, cmd=5, size=5, needResp=0")));

    // Without a device the calls return false or 0 at once instead of failing on a null pointer.
    KorvoBLEDriver unbound;
    EXPECT_FALSE(unbound.StopSampling());
    EXPECT_FALSE(unbound.Disconnect());
    EXPECT_EQ(unbound.GetDeviceKind(), 0);
}

// Each operation's command code, service and little-endian parameter layout as the device receives them.
TEST_F(WirelessDriverTest, OperationsSendTheirParameterLayouts)
{
    Attach();
    // One value more than StartSampling sends: the expected packet ends after the eighth, 0800.
    const uint16_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case
    {
        uint8_t code;
        std::function<bool(KorvoBLEDriver&)> call;
        // Values of several bytes go lowest byte first: the period 0x01020304 is written as
        // 04030201, and the threshold 0x0304 of the trigger case as 0403.
        const char* written; // the whole packet: code, then parameters
        // 0 for commands to the whole device, otherwise the channel plus one: SetTriggerMode on
        // channel 3 goes to service 4.
        uint8_t service;
    } cases[] = {
        {KorvoBLEDriver::SET_SAMPLE_PERIOD,
         [](KorvoBLEDriver& d) { return d.SetSamplePeriod(1, 0x01020304, 2, true); },
         "010403020102"
         "01",
         2},
        {KorvoBLEDriver::SET_SAMPLE_SIZE, [](KorvoBLEDriver& d) { return d.SetSampleSize(0, 0x0102); },
         "020201", 1},
        {KorvoBLEDriver::START_SAMPLING, [&](KorvoBLEDriver& d) { return d.StartSampling(nine, 9); },
         "06"
         "0100020003000400050006000700"
         "0800",
         0},
        {KorvoBLEDriver::SET_TRIGGER_MODE,
         [](KorvoBLEDriver& d) { return d.SetTriggerMode(3, 2, 0x0304, 5, 6, 7); },
         "29"
         "0200040305000600"
         "07",
         4},
        {KorvoBLEDriver::SET_COMPRESSION, [](KorvoBLEDriver& d) { return d.SetCompression(2, true, 3); },
         "3a0103", 3},
        {KorvoBLEDriver::STOP_SYNC_SCAN, [](KorvoBLEDriver& d) { return d.StopSyncScan(); }, "2f", 0},
        {KorvoBLEDriver::READ_ONE_SAMPLE,
         [](KorvoBLEDriver& d) {
             // The answer is checked here as well, because the table itself compares only what was
             // sent.
             uint8_t out[16] = {};
             return d.ReadOneSample(0, out, 2) && out[0] == 0x11 && out[1] == 0x22;
         },
         "0502", 1},
    };
    sensor.SetOneSample(0, WirelessHex("1122"));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // The position before the call picks out the operation's own first packet, since the list
        // also holds the packets of Attach and of the earlier cases.
        const int before = sensor.Writes().size();
        EXPECT_TRUE(c.call(driver));
        const QVector<QByteArray> writes = sensor.Writes();
        ASSERT_GT(writes.size(), before);
        EXPECT_EQ(writes.at(before).toHex(), WirelessHex(c.written).toHex());
        EXPECT_EQ(sensor.WriteIds().at(before), KorvoBLEDriver::CharacteristicId(c.service, 2));
        EXPECT_EQ(sensor.Commands(c.code).size(), 1);
    }
    // Results must have exactly the size the operation reads.
    uint32_t first = 0, second = 0;
    EXPECT_TRUE(driver.ReadSysTimestamp(first, second));
    QVector<int32_t> stamps;
    EXPECT_TRUE(driver.ReadSyncTimestamps(true, stamps));
    EXPECT_EQ(stamps, (QVector<int32_t>{2000, 2001, 2002, 2003}));
    // A sample read answered with fewer bytes than asked hands on nothing stale.
    uint8_t sample[4] = {};
    // The sensor holds two bytes for this channel and four are asked for, so the read fails and
    // does not pass off a partial answer as a sample.
    EXPECT_FALSE(driver.ReadOneSample(0, sample, 4));
}

TEST_F(WirelessDriverTest, CommandNamesComeFromTheTable)
{
    struct Case
    {
        uint8_t code;
        const char* name;
    } cases[] = {{0, "NOP                   "},
                 {34, "LOG_STATUS            "},
                 {66, "UNLOCK_UPGRADE        "},
                 {72, "PROBE_MAX_PACKET_SIZE"},
                 {88, "SEND_JTAG_BITS"},
                 {26, "???"},
                 {70, "???"},
                 {89, "???"},
                 {255, "???"}};
    for (const Case& c : cases) {
        EXPECT_EQ(KorvoBLEDriver::GetCommandName(c.code), QString::fromLatin1(c.name)) << int(c.code);
    }
}

// Sensor ids answer the request; without a receiver nothing is taken and the request runs out.
TEST_F(WirelessDriverTest, SensorIdsAnswerTheRequest)
{
    // Attach is not used, because it would set the receiver that the first request has to do
    // without.
    sensor.Connect(5000);
    driver.AttachDevice(&sensor);
    EXPECT_FALSE(driver.RequestSensorIdsQuick(0, 50));
    ASSERT_TRUE(sensor.WaitIdle());
    driver.SetEventHandler(&log);
    EXPECT_TRUE(driver.RequestSensorIdsQuick(0, 5000));
    ASSERT_TRUE(sensor.WaitIdle());
    // Two events and no more: the ids that came in without a receiver are not delivered
    // afterwards.
    EXPECT_EQ(log.Events(), (QStringList{"id 0 2041", "id 1 2097"}));
}

// What the device sends on role 3, by packet and service, and the reports it raises.
TEST_F(WirelessDriverTest, DevicePacketsRaiseTheirReports)
{
    Attach();
    struct Case
    {
        // Decides whether a packet is taken and for which channel. Battery packets count on
        // service 0 alone and ids on a channel's service alone, while the accessory packet is
        // taken from service 0 and from 3. A burst on service 2 belongs to channel 1.
        uint8_t service;
        // The first byte is the kind and the rest is little-endian. In 85 740e 5000 01 the voltage
        // is 0x0e74 = 3700, the percentage 0x0050 = 80, and flag 01 means charging; 06 sets low
        // and full. The id f907 is 0x07f9 = 2041, and an odd byte after it is ignored. Packets too
        // short for their kind, such as 86785634 with three of four timestamp bytes, raise
        // nothing.
        const char* hex;
        const char* event; // empty: nothing raised
    } cases[] = {
        {0, "85740e5000 01", "battery 3700 80 010"},
        {0, "85740e5000 06", "battery 3700 80 101"},
        {1, "85740e500001", ""},
        {0, "82f907", ""},
        {2, "82f907", "id 0 2041"},
        {2, "82f90731", "id 0 2041"},
        {2, "82", ""},
        {0, "8801", "accessory 1"},
        {3, "8800", "accessory 0"},
        {0, "8305", "device error 0 5"},
        {0, "8a0102", "code 1 2"},
        {0, "8a01", ""},
        {0, "8b03", "melt 3"},
        {0, "8c04", "gm 4"},
        {0, "8900", "overload"},
        {0, "89", ""},
        {2, "8678563412", "burst begin 1 305419896"},
        {2, "86785634", ""},
        {0, "8678563412", ""},
        {4, "87", "burst end 3"},
        {0, "99ff", ""},
    };
    for (const Case& c : cases) {
        // The log is shared by the cases, and the comparison below is for the whole list.
        log.Clear();
        sensor.SendEvent(c.service, WirelessHex(c.hex));
        ASSERT_TRUE(sensor.WaitIdle());
        const QStringList expected = *c.event ? QStringList{QString::fromLatin1(c.event)} : QStringList{};
        EXPECT_EQ(log.Events(), expected) << c.hex << " on " << int(c.service);
    }
    // Data on another characteristic family or without bytes is ignored.
    driver.OnData(0x4B000103, reinterpret_cast<const uint8_t*>("\x89\x00"), 2);
    // A null pointer must be ignored even though the length given with it is 2.
    driver.OnData(0x4A000003, nullptr, 2);
    EXPECT_TRUE(log.Events().isEmpty());
}

// Link events reach the receiver; a lost link ends a waiting exchange at once.
TEST_F(WirelessDriverTest, LinkLossEndsAWaitingExchange)
{
    Attach();
    sensor.SetUnanswered(KorvoBLEDriver::READ_SYS_TSTAMP, true);
    // Far longer than the test waits: only the link loss can end it in time.
    auto exchange = std::async(std::launch::async, [this] {
        return driver.SendCommand(0, KorvoBLEDriver::READ_SYS_TSTAMP, nullptr, 0, false, 600000);
    });
    // The link may drop only once the command is out; earlier, SendCommand would fail for want of
    // a device and the waiting would go untested.
    ASSERT_TRUE(WaitFor([&] { return !sensor.Commands(KorvoBLEDriver::READ_SYS_TSTAMP).isEmpty(); }));
    sensor.DropLink(3);
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(exchange.get());
    ASSERT_TRUE(sensor.WaitIdle());
    EXPECT_EQ(log.Events(), QStringList{"disconnected 3"});
    // The driver and the sensor have both forgotten the connection, so a later command fails as on
    // an unbound driver.
    EXPECT_EQ(driver.GetDevice(), nullptr);
    EXPECT_EQ(sensor.EventSink(), nullptr);
    EXPECT_FALSE(driver.StopSampling());
}

TEST_F(WirelessDriverTest, LinkErrorsDetachAndReport)
{
    Attach();
    // Detaches the device like a lost link, but the receiver gets the error report and no
    // disconnect.
    sensor.RaiseLinkError(9);
    ASSERT_TRUE(sensor.WaitIdle());
    EXPECT_EQ(log.Events(), QStringList{"link error 9"});
    EXPECT_EQ(sensor.EventSink(), nullptr);
}

// The driver's end releases the device and tells the receiver.
TEST_F(WirelessDriverTest, DestructionReleasesTheDevice)
{
    sensor.Connect(5000);
    // Lives outside the inner block, because the driver's destructor still calls it.
    WirelessEventLog own;
    {
        KorvoBLEDriver subject;
        subject.AttachDevice(&sensor);
        subject.SetEventHandler(&own);
        EXPECT_EQ(sensor.EventSink(), &subject);
    }
    EXPECT_EQ(sensor.EventSink(), nullptr);
    // The claim has to be given up too, or the device would still count as taken.
    EXPECT_FALSE(sensor.mClaimed.load());
    EXPECT_EQ(own.Events(), QStringList{"removed"});
}

// The receiver's link-down report can be held: the driver makes it after letting the device go.
class HoldingEventLog : public WirelessEventLog
{
public:
    void OnInterfaceDisconnected(int code) override
    {
        // The event is logged before the gate holds the thread, so "disconnected" is already in
        // the list when the deletion starts.
        WirelessEventLog::OnInterfaceDisconnected(code);
        gate.Pass();
    }
    DeliveryGate gate;
};

// The driver deleted on another thread while the sensor is in the middle of handing it an event waits
// for that event, also when the driver let the device go from inside it: the event reaches a live
// driver and the receiver hears of the removal last.
TEST(WirelessDriverRelease, DeletionWaitsForAnEventBeingDelivered)
{
    const struct
    {
        const char* name;
        // Chooses the gate that stops the delivery: in the sensor, before the driver has seen the
        // event, or in the receiver, after the driver has already let go of the device.
        bool heldByReceiver;
        std::function<void(SimulatedWirelessSensor&)> send;
        QStringList expected;
    } cases[] = {
        {"sensor ids held in the device",
         false,
         [](SimulatedWirelessSensor& s) { s.SendEvent(1, WirelessHex("8205100610")); },
         {"id 0 4101", "id 1 4102", "removed"}},
        {"link-down held in the device",
         false,
         [](SimulatedWirelessSensor& s) { s.DropLink(5); },
         {"disconnected 5", "removed"}},
        {"link-down held in the receiver after the driver let go",
         true,
         [](SimulatedWirelessSensor& s) { s.DropLink(5); },
         {"disconnected 5", "removed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedWirelessSensor sensor;
        sensor.Connect(5000);
        HoldingEventLog log;
        auto driver = std::make_unique<KorvoBLEDriver>();
        driver->AttachDevice(&sensor);
        driver->SetEventHandler(&log);
        // Lets the traffic from attaching run out, so that the gate catches the event sent below
        // and not an earlier one.
        ASSERT_TRUE(sensor.WaitIdle());
        DeliveryGate& gate = c.heldByReceiver ? log.gate : sensor.Gate();
        // Armed before the event is sent; the other way round the event could slip through unheld.
        gate.HoldNext();
        c.send(sensor);
        ASSERT_TRUE(gate.WaitHeld());
        // The driver lets go of the device, now or already from inside the event, but not of the event.
        EXPECT_TRUE(EraseWaitsForHeldDelivery(
            gate, [&] { return sensor.EventSink() == nullptr; }, [&] { driver.reset(); }));
        ASSERT_TRUE(sensor.WaitIdle());
        // "removed" comes last, after the complete event: the ids 0510 and 0610 are 0x1005 = 4101
        // and 0x1006 = 4102.
        EXPECT_EQ(log.Events(), c.expected);
    }
}

// Connect finds the device through the scanners, subscribes to its characteristics and negotiates.
TEST(WirelessDriverConnect, FindsSubscribesAndNegotiates)
{
    BLEDScanner relay;
    BLEDScanner dongle;
    auto* sensor = new SimulatedWirelessSensor(QStringLiteral("Temp 111-222"), 1040);
    sensor->SetMaxPacketSize(140);
    dongle.AddDevice(sensor);
    KorvoBLEDriver::SetScanners(&relay, &dongle);
    // The scanner pointers are static and would outlive the two local scanners. Being declared
    // after them, this object is destroyed first and clears the pointers, also when an ASSERT
    // leaves the test early.
    struct ScannersReset
    {
        ~ScannersReset() { KorvoBLEDriver::SetScanners(nullptr, nullptr); }
    } reset;
    {
        KorvoBLEDriver driver;
        LogCapture capture;
        // An empty name fails before any search and leaves the address empty.
        EXPECT_FALSE(driver.Connect(QString()));
        EXPECT_TRUE(driver.GetAddress().isEmpty());
        EXPECT_FALSE(driver.Connect(QStringLiteral("Other")));
        EXPECT_TRUE(capture.Contains(QStringLiteral("KorvoBLEDriver failed to find BLE device for Other")));

        ASSERT_TRUE(driver.Connect(QStringLiteral("Temp 111-222")));
        EXPECT_EQ(driver.GetAddress(), QStringLiteral("Temp 111-222"));
        EXPECT_EQ(driver.GetDeviceKind(), 1040);
        EXPECT_EQ(driver.GetSendPacketSize(), 140);
        QSet<uint32_t> expected{0x4A000003};
        for (uint32_t s = 1; s <= 4; ++s) {
            // The shift binds tighter than the or, so s = 1 gives 0x4A000104 and 0x4A000103.
            // Service 0 has just the one subscription above, which makes nine in all.
            expected << (0x4A000004 | s << 8) << (0x4A000003 | s << 8);
        }
        EXPECT_EQ(sensor->Subscriptions(), expected);
        EXPECT_TRUE(sensor->mClaimed.load());
        ASSERT_TRUE(sensor->WaitIdle());

        // Binding another device lets go of this one.
        SimulatedWirelessSensor other;
        driver.AttachDevice(&other);
        EXPECT_EQ(sensor->EventSink(), nullptr);
        EXPECT_FALSE(sensor->mClaimed.load());
        EXPECT_EQ(other.EventSink(), &driver);
        ASSERT_TRUE(other.WaitIdle());
        // other is declared after the driver and is destroyed before it, so the driver must let go
        // of it here.
        driver.AttachDevice(nullptr);
        EXPECT_EQ(other.EventSink(), nullptr);
    }
    EXPECT_FALSE(sensor->mClaimed.load());
}

// ---- sample streams ----------------------------------------------------------------------------

// Each packet of a stream carries one byte, its index, so the output shows order and gaps.
class WirelessStreamTest : public WirelessDriverTest
{
protected:
    void SetUp() override
    {
        WirelessDriverTest::SetUp();
        Attach();
        const uint16_t start = 0xFFFE;
        ASSERT_TRUE(driver.StartSampling(&start, 1));
    }
    void Send(int index, bool dropped = false)
    {
        // A dropped packet uses up its sequence number but does not reach the driver, which sees
        // the gap at the next packet.
        sensor.SendSamplePacket(0, QByteArray(1, static_cast<char>(index)), dropped);
    }
    static QByteArray Indexes(int from, int to)
    {
        QByteArray out;
        for (int i = from; i <= to; ++i) {
            out.append(static_cast<char>(i));
        }
        return out;
    }
    QVector<QPair<uint32_t, uint8_t>> Acks()
    {
        EXPECT_TRUE(sensor.WaitIdle());
        // An entry is the mask of missing packets, one bit per sequence number, and the last
        // sequence number received.
        return sensor.ChannelState(0).acks;
    }
};

TEST_F(WirelessStreamTest, InOrderPacketsAreAcknowledgedEveryEighth)
{
    // Forty packets make five acknowledgements. The last is for packet 39, whose sequence number
    // is 39 - 32 = 7.
    for (int i = 0; i < 40; ++i) {
        Send(i);
    }
    EXPECT_EQ(TakeSamples(0), Indexes(0, 39));
    // Sequence numbers wrap from 31 to 0 without a gap.
    const QVector<QPair<uint32_t, uint8_t>> expected{{0, 7}, {0, 15}, {0, 23}, {0, 31}, {0, 7}};
    EXPECT_EQ(Acks(), expected);
}

// A lost packet is asked for again; its resend releases the packets queued behind it.
TEST_F(WirelessStreamTest, ALostPacketIsResentAndFillsTheGap)
{
    Send(0);
    Send(1);
    Send(2, true);
    Send(3);
    EXPECT_EQ(TakeSamples(0), Indexes(0, 3));
    // Packet 3 uncovers the gap, so the mask has bit 2 set and 3 as the last number. Once the
    // resend is in, the mask is 0.
    const QVector<QPair<uint32_t, uint8_t>> expected{{1u << 2, 3}, {0, 3}};
    EXPECT_EQ(Acks(), expected);
}

TEST_F(WirelessStreamTest, DuplicatesAreDroppedAndLeaveTheWindow)
{
    for (int i = 0; i <= 10; ++i) {
        Send(i);
    }
    LogCapture capture;
    // Packets 0 to 10 have been handed on, so these four are repeats, out of order and on both
    // sides of the acknowledgement at 7.
    for (int seq : {10, 7, 8, 9}) {
        sensor.SendRawSamplePacket(0, QByteArray(1, static_cast<char>(seq)) + "d");
    }
    // A retry outside the window is dropped as well.
    sensor.SendRawSamplePacket(0, QByteArray(1, static_cast<char>(0x80 | 20)) + "r");
    EXPECT_EQ(TakeSamples(0), Indexes(0, 10));
    EXPECT_TRUE(sensor.WaitIdle());
    for (const char* line : {"Ignoring duplicate packet 0a", "Ignoring duplicate packet 07",
                             "Ignoring duplicate packet 09", "Ignoring unexpected retry packet 14"}) {
        EXPECT_TRUE(capture.Contains(QLatin1String(line))) << line;
    }
    // The next packet is still the next in order.
    Send(11);
    EXPECT_EQ(TakeSamples(0), Indexes(11, 11));
    // The one acknowledgement is that of packet 7. Had the five refused packets been counted, the
    // eighth after it would have been reached and a second one sent.
    EXPECT_EQ(Acks().size(), 1);
}

TEST_F(WirelessStreamTest, HeaderOnlyPacketsAskForWhatIsMissing)
{
    Send(0);
    Send(1, true);
    Send(2, true);
    Send(3);
    EXPECT_EQ(TakeSamples(0), Indexes(0, 3));
    sensor.SendEmptySamplePacket(0);
    const auto acks = Acks();
    ASSERT_FALSE(acks.isEmpty());
    // Packets 1 and 2 are missing when 3 arrives, so the mask is binary 110.
    EXPECT_EQ(acks.first(), (QPair<uint32_t, uint8_t>{(1u << 1) | (1u << 2), 3}));
    EXPECT_EQ(acks.last(), (QPair<uint32_t, uint8_t>{0, 3}));
}

// A lossy stream arrives whole and in order once the resends are in.
TEST_F(WirelessStreamTest, ALossyStreamArrivesWholeAndInOrder)
{
    // A fixed seed loses the same packets in each run, so a failure can be repeated.
    QRandomGenerator random(57);
    QByteArray expected;
    for (int i = 0; i < 600; ++i) {
        // Never lose more than fits the window before the next acknowledgement.
        const bool drop = i % 8 != 7 && random.bounded(100) < 5;
        // The payload is the index modulo 128, and the 600 packets run through the 32 sequence
        // numbers more than 18 times.
        Send(i & 0x7F, drop);
        expected.append(static_cast<char>(i & 0x7F));
        if (i % 8 == 7) {
            // Lets the resends arrive before the next eight packets go out, so that losses do not
            // pile up beyond the window.
            ASSERT_TRUE(sensor.WaitIdle());
        }
    }
    sensor.SendEmptySamplePacket(0);
    EXPECT_EQ(TakeSamples(0), expected);
}

// Whole samples only; a triggered channel holds its burst until the burst ends.
TEST_F(WirelessStreamTest, ReadSamplesHandsOutWholeSamples)
{
    sensor.SendSamplePacket(0, "abcdefg");
    ASSERT_TRUE(sensor.WaitIdle());
    EXPECT_EQ(driver.GetAvailableBytes(0), 7);
    uint8_t out[16] = {};
    int length = -1;
    driver.ReadSamples(0, out, sizeof out, 2, length);
    // Seven bytes hold three samples of two bytes. The seventh byte stays queued, and a repeated
    // read returns nothing until its partner arrives.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), length), QByteArray("abcdef"));
    EXPECT_EQ(driver.GetAvailableBytes(0), 1);
    driver.ReadSamples(0, out, sizeof out, 2, length);
    EXPECT_EQ(length, 0);
    // Channels that do not exist, 7 and -1, answer with 0.
    driver.ReadSamples(7, out, sizeof out, 2, length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(driver.GetAvailableBytes(-1), 0);

    ASSERT_TRUE(driver.SetTriggerMode(0, 2, 100, 10, 10, 0));
    sensor.SendBurstBegin(0, 1234);
    sensor.SendSamplePacket(0, "hi");
    ASSERT_TRUE(sensor.WaitIdle());
    driver.ReadSamples(0, out, sizeof out, 1, length);
    // The hold covers the channel's whole queue: even the "g" left over from before is kept back,
    // although single bytes are asked for.
    EXPECT_EQ(length, 0);
    sensor.SendBurstEnd(0);
    ASSERT_TRUE(sensor.WaitIdle());
    driver.ReadSamples(0, out, sizeof out, 1, length);
    // The left-over byte comes out first, followed by the burst.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), length), QByteArray("ghi"));
}

// The compressed kinds, each from previous 0.
TEST_F(WirelessStreamTest, CompressedPacketsDecodeToSamples)
{
    struct Case
    {
        // Scales the differences, not the finished samples: with 2, a1 adds 1 * 4, and the two -1
        // in ff each take off 4, giving 4, 0, -4.
        uint8_t shift;
        // The top bits of the first byte choose the kind. 05 repeats the last sample five times.
        // 101 has a signed five-bit difference: a1 is 1 and b0 is -16. 11 has two of three bits:
        // c8 is 1 and 0. In the longer kinds the first byte's five lower bits are the lowest: 9f7f
        // is 31 + 127 * 32 = 4095. The five-byte kind may be split over two packets, so the
        // decoder has to keep its unfinished bytes.
        QVector<const char*> packets;
        // Running sums of the differences: a1 a1 b0 adds 1, 1 and -16, which gives 1, 2, -14.
        QVector<int16_t> samples;
    } cases[] = {
        {0, {"05"}, {0, 0, 0, 0, 0}},
        {0, {"a1"}, {1}},
        {0, {"b0"}, {-16}},
        {0, {"c8"}, {1, 1}},
        {0, {"ff"}, {-1, -2}},
        {0, {"9f7f"}, {4095}},
        {0, {"90ff"}, {-16}},
        {0, {"a1a1b0"}, {1, 2, -14}},
        {2, {"a1ff"}, {4, 0, -4}},
        {0, {"600100"}, {32}},
        {0, {"7fffff"}, {-1}},
        {0, {"5fffffff"}, {-1}},
        {0, {"200100", "0000"}, {32}},
        {0, {"20ffffff", "ff"}, {-32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packets.first());
        const uint16_t start = 0xFFFE;
        ASSERT_TRUE(driver.SetCompression(0, true, c.shift));
        // Starting anew for each case takes the previous sample back to 0, so that no case builds
        // on the one before.
        ASSERT_TRUE(driver.StartSampling(&start, 1));
        for (const char* packet : c.packets) {
            sensor.SendSamplePacket(0, WirelessHex(packet));
        }
        const QByteArray bytes = TakeSamples(0);
        QVector<int16_t> samples;
        for (int i = 0; i + 1 < bytes.size(); i += 2) {
            // The bytes are made unsigned before they are joined; a negative low byte would
            // otherwise be sign-extended over the high byte.
            samples << static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                            (static_cast<uint8_t>(bytes[i + 1]) << 8));
        }
        EXPECT_EQ(samples, c.samples);
    }
}

// ---- time synchronisation ----------------------------------------------------------------------

TEST_F(WirelessDriverTest, SyncStampsSetTheFastestOffset)
{
    Attach();
    KorvoBLEDriver::SetHostClock([] { return 4096.4; }); // 4096 ms: 0 modulo 2048
    // -1 until a first synchronisation has finished.
    EXPECT_EQ(driver.GetSyncOffset(), -1);
    // Atomic, because the sensor asks for its clock outside the test's thread.
    std::atomic<int> stamp{0};
    const uint32_t deviceMs[] = {1990, 2000, 1995, 1980};
    // The device counts in hundredths of a millisecond. The added 99 is just short of the next
    // millisecond and must be cut off: 200099 is 2000 ms.
    sensor.SetDeviceClock([&] { return deviceMs[stamp++ % 4] * 100u + 99u; });
    ASSERT_TRUE(driver.SendSyncEvents(4, 31000, 0));
    ASSERT_TRUE(WaitFor([&] { return log.Events().contains(QStringLiteral("sync")); }));
    // With the host at 0 the offsets equal the device times 1990, 2000, 1995 and 1980. The largest
    // is kept, as it belongs to the stamp with the least delay.
    EXPECT_EQ(driver.GetSyncOffset(), 2000);
    // The count 4, then 31000 = 0x7918 as four bytes lowest first, then four bytes of 0.
    EXPECT_EQ(sensor.Commands(KorvoBLEDriver::SEND_SYNC_EVTS).at(0), WirelessHex("041879000000000000"));

    // Host time past the device time wraps modulo 2048.
    log.Clear();
    KorvoBLEDriver::SetHostClock([] { return 10.0; });
    sensor.SetDeviceClock([] { return 0u; });
    ASSERT_TRUE(driver.SendSyncEvents(1, 31000, 0));
    ASSERT_TRUE(WaitFor([&] { return log.Events().contains(QStringLiteral("sync")); }));
    // 0 - 10 is -10, and modulo 2048 that is 2038.
    EXPECT_EQ(driver.GetSyncOffset(), 2038);
    // The host clock is static, so the fake one has to be removed before other tests run.
    KorvoBLEDriver::SetHostClock(nullptr);
}
} // namespace
