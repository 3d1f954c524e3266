/*
 * Runs a WinBLEDevice against a simulated radio and checks its link, its writes, its notifications
 * and the events it hands to its sink. A typical test registers a peripheral through Make,
 * connects, attaches the sink and then provokes the radio, because writes are refused until a sink
 * is attached. The radio shows what reached the peripheral, and the sink shows what the device
 * reported. Characteristic ids come in two forms: 0x4A000103 stands for sensor UUID (1, 3), while
 * a 16-bit UUID has its bytes swapped, so 0x2A37 is addressed as 0x372A.
 */
#include "blerelay/BLERelaySupport.h"
#include "blerelay/WinBLEDevice.h"
#include "support/LogCapture.h"
#include "support/devices/DeliveryGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

// Devices use the fixture's radio, ticks and sink, so they must not outlive it; the tests hold
// them in locals, which go before the members do.
class BLERelayDevice : public ::testing::Test
{
protected:
    std::unique_ptr<WinBLEDevice> Make(const SimulatedBlePeripheral& peripheral)
    {
        // The device is given only the address and reaches the peripheral through the radio, so
        // the peripheral has to be registered before Connect.
        radio.AddPeripheral(peripheral);
        auto device = std::make_unique<WinBLEDevice>(radio, peripheral.address, &ticks);
        device->mName = peripheral.systemName;
        return device;
    }
    bool Send(WinBLEDevice& device, uint32_t charId, const QByteArray& bytes)
    {
        return device.SendData(charId, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
    }

    SimulatedBleRadio radio;
    ManualBLETickSource ticks;
    BLEDeviceEventLog sink;
};

TEST_F(BLERelayDevice, ConnectTakesTheCharacteristicsOutsideTheGenericServices)
{
    const SimulatedBlePeripheral sensor = BLERelaySensor();
    auto device = Make(sensor);
    ASSERT_TRUE(device->Connect(5000));
    EXPECT_TRUE(device->IsConnected());
    // Attached only after Connect, so the empty event list at the end covers the write and the
    // second Connect.
    device->SetEventSink(&sink);
    EXPECT_TRUE(Send(*device, 0x4A000103, "xy"));
    EXPECT_EQ(radio.Writes(sensor.address, SimulatedBleSensorUuid(1, 3)), QVector<QByteArray>{"xy"});
    // The device name characteristic of the generic access service is not in the table.
    EXPECT_FALSE(Send(*device, 0x002A, "n"));
    // Connected already: no second link.
    EXPECT_TRUE(device->Connect(5000));
    EXPECT_EQ(radio.LinkCount(sensor.address), 1);
    EXPECT_TRUE(sink.Events().isEmpty()) << "Connect raises nothing";
}

TEST_F(BLERelayDevice, ConnectFailsAndSaysWhy)
{
    struct Case
    {
        const char* label;
        std::function<void(SimulatedBlePeripheral&)> change;
        // Null when the case checks no log text.
        const char* logged;
    };
    const Case connectCases[] = {
        {"only generic services",
         [](SimulatedBlePeripheral& p) {
             // Discovery itself succeeds here, but nothing is left once the generic services are
             // passed over, and Connect then fails.
             p.services = {{SimulatedBleUuid16(0x1800), {SimulatedBleUuid16(0x2A00)}},
                           {SimulatedBleUuid16(0x1801), {SimulatedBleUuid16(0x2A05)}},
                           {SimulatedBleUuid16(0x180A), {SimulatedBleUuid16(0x2A29)}}};
         },
         nullptr},
        {"no services", [](SimulatedBlePeripheral& p) { p.services.clear(); },
         "We don't have any GATT services"},
        {"service discovery fails", [](SimulatedBlePeripheral& p) { p.failServices = true; },
         "Failed to get Gatt Services"},
        {"characteristic discovery fails",
         [](SimulatedBlePeripheral& p) { p.failCharacteristicsOf = SimulatedBleSensorUuid(1, 0); },
         "Failed to get Characteristics for Gatt service id ="},
    };
    // Incremented before each use, so the cases get 0x101 to 0x104 and never share a peripheral in
    // the one radio.
    uint64_t address = 0x100;
    for (const Case& c : connectCases) {
        SCOPED_TRACE(c.label);
        SimulatedBlePeripheral peripheral = BLERelaySensor(++address);
        // The change has to come before Make, which hands the peripheral to the radio.
        c.change(peripheral);
        auto device = Make(peripheral);
        LogCapture log;
        EXPECT_FALSE(device->Connect(5000));
        EXPECT_FALSE(device->IsConnected());
        if (c.logged) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged))) << log.Lines().join('\n').toStdString();
        }
    }
}

TEST_F(BLERelayDevice, NotificationsReachTheSinkOnlyWhileSubscribed)
{
    const SimulatedBlePeripheral belt = BLERelayBelt();
    const QByteArray heartRate = SimulatedBleUuid16(0x2A37);
    auto device = Make(belt);
    ASSERT_TRUE(device->Connect(5000));
    device->SetEventSink(&sink);

    EXPECT_TRUE(device->EnableNotifications(0x372A, 1));
    EXPECT_TRUE(radio.IsSubscribed(belt.address, heartRate));
    // The result counts the deliveries: one subscriber, so 1.
    EXPECT_EQ(radio.Notify(belt.address, heartRate, QByteArray::fromHex("0148")), 1);
    // An event's text holds the id and the payload in hex: id 0x372A with bytes 01 48 gives "data
    // 372a 0148".
    EXPECT_EQ(sink.Events(), QStringList{"data 372a 0148"});

    EXPECT_TRUE(device->EnableNotifications(0x372A, 0));
    EXPECT_FALSE(radio.IsSubscribed(belt.address, heartRate));
    radio.Notify(belt.address, heartRate, QByteArray::fromHex("0150"));
    // Still the one event from before, so the second value did not get through.
    EXPECT_EQ(sink.Events().size(), 1);

    // An unknown characteristic: answered true, nothing subscribed.
    EXPECT_TRUE(device->EnableNotifications(0x1234, 1));
    // Id 0x1234 with its bytes swapped is UUID 0x3412, the one a subscription would have used.
    EXPECT_FALSE(radio.IsSubscribed(belt.address, SimulatedBleUuid16(0x3412)));
}

TEST_F(BLERelayDevice, WritesNeedASinkAndACharacteristicAndReportAnUnreachableDevice)
{
    const SimulatedBlePeripheral sensor = BLERelaySensor();
    auto device = Make(sensor);
    ASSERT_TRUE(device->Connect(5000));
    // The link is up and the characteristic exists, so the missing sink alone makes this fail.
    EXPECT_FALSE(Send(*device, 0x4A000001, "a")) << "no sink";
    device->SetEventSink(&sink);
    EXPECT_FALSE(Send(*device, 0x4A000999, "a")) << "unknown characteristic";
    // Id 0x4A000001 is sensor UUID (0, 1); the write without a sink was stopped before it reached
    // the radio.
    EXPECT_TRUE(radio.Writes(sensor.address, SimulatedBleSensorUuid(0, 1)).isEmpty());
    EXPECT_TRUE(sink.Events().isEmpty());

    // The device still has its link, so the write is tried and its failure is reported to the sink
    // as well as in the result.
    radio.SetReachable(sensor.address, false);
    EXPECT_FALSE(Send(*device, 0x4A000001, "a"));
    EXPECT_EQ(sink.Events(), QStringList{"link error 1"});
}

TEST_F(BLERelayDevice, AWriteThePeripheralRefusesFailsWithoutALinkError)
{
    SimulatedBlePeripheral sensor = BLERelaySensor();
    // Set before Make registers the peripheral. A refusal is an answer from a device that can be
    // reached, so the write fails but no link error is raised.
    sensor.refuseWrites = true;
    auto device = Make(sensor);
    ASSERT_TRUE(device->Connect(5000));
    device->SetEventSink(&sink);
    EXPECT_FALSE(Send(*device, 0x4A000001, "a"));
    EXPECT_TRUE(sink.Events().isEmpty());
}

TEST_F(BLERelayDevice, AWriteTheRadioDoesNotFinishFailsAtItsLimitAndRaisesNothing)
{
    auto device = Make(BLERelaySensor());
    ASSERT_TRUE(device->Connect(5000));
    device->SetEventSink(&sink);
    // While writes are held, Send can only return by running into its own time limit.
    radio.HoldWrites(true);
    EXPECT_FALSE(Send(*device, 0x4A000001, "late"));
    radio.HoldWrites(false);
    EXPECT_TRUE(sink.Events().isEmpty());
    EXPECT_TRUE(Send(*device, 0x4A000001, "next")) << "the device still writes";
}

TEST_F(BLERelayDevice, LosingTheLinkRaisesOneDisconnection)
{
    const SimulatedBlePeripheral belt = BLERelayBelt();
    auto device = Make(belt);
    ASSERT_TRUE(device->Connect(5000));
    device->SetEventSink(&sink);
    radio.DropLinks(belt.address);
    EXPECT_FALSE(device->IsConnected());
    // Code -1 marks a link that was lost; a requested Disconnect reports 0.
    EXPECT_EQ(sink.Events(), QStringList{"disconnected -1"});
    // Disconnecting after the loss succeeds and adds no second event.
    EXPECT_TRUE(device->Disconnect());
    EXPECT_EQ(sink.Events().size(), 1);

    radio.SetReachable(belt.address, true);
    EXPECT_TRUE(device->Connect(5000)) << "connects again once back in range";
    EXPECT_EQ(radio.LinkCount(belt.address), 1) << "the lost link was released";
}

// A receiver held inside an event of the device's callback thread.
class HoldingSink : public BLEDeviceEventLog
{
public:
    // The event is recorded before the gate can hold the thread, so it is already in the log while
    // delivery is still in progress.
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override
    {
        BLEDeviceEventLog::OnData(charId, bytes, size);
        gate.Pass();
    }
    void OnDisconnected(int code) override
    {
        BLEDeviceEventLog::OnDisconnected(code);
        gate.Pass();
    }
    // HoldNext arms the gate, the next Pass then blocks its caller, and WaitHeld tells the test
    // that a callback is inside.
    DeliveryGate gate;
};

// Detaching the receiver while the radio's thread is handing it a notification or a lost link waits
// for that event, so the receiver may be deleted once the detach returns.
TEST_F(BLERelayDevice, DetachingTheReceiverWaitsForAnEventBeingDelivered)
{
    const SimulatedBlePeripheral belt = BLERelayBelt();
    const QByteArray heartRate = SimulatedBleUuid16(0x2A37);
    const struct
    {
        const char* name;
        std::function<void()> raise;
        QString expected;
    } cases[] = {
        {"notification", [&] { radio.Notify(belt.address, heartRate, QByteArray::fromHex("0148")); },
         QStringLiteral("data 372a 0148")},
        {"lost link", [&] { radio.DropLinks(belt.address); }, QStringLiteral("disconnected -1")},
    };
    // One device serves both cases, so each round has to leave it disconnected and without a sink.
    auto device = Make(belt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio.SetReachable(belt.address, true);
        ASSERT_TRUE(device->Connect(5000));
        // This sink dies at the end of the round while the device lives on, which is why it must
        // be detached before then.
        HoldingSink held;
        device->SetEventSink(&held);
        ASSERT_TRUE(device->EnableNotifications(0x372A, 1));
        // Armed only after the subscription is in place, so the event raised below is the one that
        // is held.
        held.gate.HoldNext();
        // The raise needs its own thread because it blocks inside the sink until the gate opens.
        std::thread callback(c.raise);
        ASSERT_TRUE(held.gate.WaitHeld());
        // The first lambda turns true once the sink pointer is cleared, which shows that the
        // detach has begun; the second is the detach that has to wait.
        EXPECT_TRUE(EraseWaitsForHeldDelivery(
            held.gate, [&] { return device->EventSink() == nullptr; },
            [&] { device->SetEventSink(nullptr); }));
        // Joined before the events are read, so the callback thread has finished with the sink.
        callback.join();
        EXPECT_EQ(held.Events(), QStringList{c.expected});
        // After the notification case the link is still up; after the lost link it is already
        // down. Both end disconnected for the next round.
        device->Disconnect();
    }
}

TEST_F(BLERelayDevice, DisconnectAndDestructionReleaseTheLink)
{
    const SimulatedBlePeripheral sensor = BLERelaySensor();
    auto device = Make(sensor);
    ASSERT_TRUE(device->Connect(5000));
    device->SetEventSink(&sink);
    EXPECT_TRUE(device->Disconnect());
    EXPECT_EQ(sink.Events(), QStringList{"disconnected 0"});
    EXPECT_EQ(radio.LinkCount(sensor.address), 0);

    ASSERT_TRUE(device->Connect(5000));
    LogCapture log;
    // Destroyed while connected: the link is released, but unlike Disconnect this sends no event,
    // so the count stays at the one from above.
    device.reset();
    EXPECT_EQ(radio.LinkCount(sensor.address), 0);
    EXPECT_EQ(sink.Events().size(), 1) << "destruction raises nothing";
    EXPECT_TRUE(log.Contains(QStringLiteral("WinBLEDevice::~WinBLEDevice Device has been deleted.")));
}

} // namespace
