/*
 * Runs the interface through the fixture's root against a simulated device: attach and detach of
 * both models, the byte source that feeds the decoder, and sensors on the ports. A test sets ids
 * and the plug word on the simulator, then calls PollConnections, which is when the root acts on
 * them. Stream data and its loss arrive without such a poll, so those checks wait for them. The
 * last test adds two small event hosts, one that answers the root's sensor question and one that
 * notes its expansion-port events.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/interfaces/kx900/KX900DriverByteSource.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "hardware/interfaces/KX900RootFixture.h"
#include "support/WaitFor.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Needs nothing beyond KX900RootTest; the class exists because gtest takes the suite's name from
// it.
class KX900InterfaceTest : public KX900RootTest
{
};

TEST_F(KX900InterfaceTest, TheScanBuildsEitherModelAndLeavesTheDeviceIdle)
{
    const struct
    {
        uint16_t product;
        int32_t type;
        bool large;
    } cases[] = {{SimulatedKX900::kKX900ProductId, 13, true}, {SimulatedKX900::kKX700ProductId, 22, false}};
    for (const auto& c : cases) {
        auto device = std::make_shared<SimulatedKX900>(c.product);
        // Set before the plug so that the register read below has a known value other than zero to
        // return.
        device->SetPlugWord(0x0001);
        KX900Interface* universal = PlugUniversal(device);
        ASSERT_NE(universal, nullptr) << c.type;
        EXPECT_EQ(universal->GetType(), c.type);
        EXPECT_EQ(universal->IsLargeModel(), c.large);
        ASSERT_NE(universal->GetUsbDriver(), nullptr);
        EXPECT_EQ(universal->GetUsbDriver()->GetProductId(), c.product);
        EXPECT_EQ(device->RequestCount(0xF2), 1);
        // The attach stops the stream, and so does the root when the interface arrives.
        EXPECT_EQ(device->RequestCount(0x83), 2);
        EXPECT_EQ(device->RequestCount(0x60), 1);
        EXPECT_EQ(universal->Driver().ReadRegister(2, 0), 0x0001u);

        mBus->Unplug(QStringLiteral("1-4"));
        mRoot->PollConnections();
        // The root may keep the interface or drop it; what is checked is that any interface left
        // no longer holds a driver.
        for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
            EXPECT_EQ(left->GetUsbDriver(), nullptr) << c.type;
        }
        Restart();
    }
}

TEST_F(KX900InterfaceTest, TheDecoderSourceTakesTheStreamOfTheScannedDevice)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    KX900DriverByteSource source(universal->Driver());

    const QByteArray stream("\x10\x20\x30\x40\x50", 5);
    device->QueueStream(stream);
    universal->Driver().StartSampling(0);
    // The queued bytes arrive some time after StartSampling, so the test waits for all five before
    // taking any.
    ASSERT_TRUE(WaitFor([&] { return source.BytesAvailable() == stream.size(); }));
    uint8_t taken[8] = {};
    // Take returns what it delivered, not what was asked: 3 of the 5 bytes first, then the
    // remaining 2 for a request of 8.
    EXPECT_EQ(source.Take(taken, 3), 3);
    EXPECT_EQ(source.Take(taken + 3, 8), 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(taken), 5), stream);
    EXPECT_FALSE(source.Overflowed());
    EXPECT_FALSE(source.ReadFailed());

    mBus->Unplug(QStringLiteral("1-4"));
    // No poll of the root is made here: the source has to notice the loss through the failing read
    // itself.
    EXPECT_TRUE(WaitFor([&] { return source.ReadFailed(); }));
}

TEST_F(KX900InterfaceTest, APortSensorIsFoundByItsIdAndRemovedWhenItsBitClears)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    ASSERT_GT(universal->GetChannels().size(), 1);

    device->SetSensorRecord(1, QByteArray("\x0b\x10", 2)); // 4107
    // Bit 1 stands for port 1, so channel 0 must stay empty. The record is in place first because
    // the poll reads the id as soon as it sees the bit.
    device->SetPlugWord(0x0002);
    mRoot->PollConnections();
    Halyx::ISensor* sensor = universal->GetChannels().value(1)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4107);
    EXPECT_EQ(universal->GetChannels().value(0)->GetSensor(), nullptr);

    device->SetPlugWord(0x0000);
    mRoot->PollConnections();
    EXPECT_EQ(universal->GetChannels().value(1)->GetSensor(), nullptr);
}

// The application's answer to whether a sensor may be used: no for the ids it refuses.
class SupportAnswer : public ZEventHandlerHost
{
public:
    void OnQuery(Halyx::IHalyx&, Halyx::SensorSupportQueryEventArgs& args)
    {
        args.mSupported = mRefused.count(args.mSensorId) == 0;
    }
    // Open to the test, which changes it between polls; an empty set accepts every id.
    std::set<int32_t> mRefused;
};

// The root's expansion-port events, as "active present".
class ExpansionPortNotes : public ZEventHandlerHost
{
public:
    explicit ExpansionPortNotes(Halyx::IHalyx& root)
    {
        root.ExpansionPortActivated.AddHandler(MakeDelegate(this, &ExpansionPortNotes::On));
    }
    void On(Halyx::IHalyx&, Halyx::ExpansionPortActivatedEventArgs& args)
    {
        mNotes.append(QStringLiteral("%1 %2").arg(int(args.mActive)).arg(int(args.mAccessoryPresent)));
    }
    // One entry per event, so the length also tells how often the event was raised.
    QStringList mNotes;
};

TEST_F(KX900InterfaceTest, AnAnsweredSensorQueryHasThePortsStillToComeLookedAtAgain)
{
    auto device = std::make_shared<SimulatedKX900>();
    // The rear-panel accessory stays plugged in throughout.
    device->SetRearPanelId(100);
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    // An empty channel reads as 0, which lets a refused sensor and an absent one be checked the
    // same way.
    const auto idOn = [universal](int channel) {
        const Halyx::ISensor* sensor = universal->GetChannels().value(channel)->GetSensor();
        return sensor != nullptr ? sensor->GetSensorID() : 0;
    };
    SupportAnswer answer;
    answer.mRefused = {4107};
    mRoot->SensorSupportQuery.AddHandler(MakeDelegate(&answer, &SupportAnswer::OnQuery));
    device->SetSensorRecord(0, QByteArray("\x06\x10", 2)); // 4102
    device->SetSensorRecord(1, QByteArray("\x0b\x10", 2)); // 4107
    device->SetSensorRecord(2, QByteArray("\x06\x10", 2));
    // 0x1006 is bit 12 for the rear panel plus bits 2 and 1. Port 0 has its record already but is
    // not plugged in yet.
    device->SetPlugWord(0x1006);
    mRoot->PollConnections();
    ASSERT_EQ(idOn(1), 0) << "refused";
    ASSERT_EQ(idOn(2), 4102);
    ASSERT_TRUE(universal->IsExpansionPortActive());

    // The application takes the sensor now. Port 1 reports nothing new, but the question asked for
    // port 0 has it looked at again, and the rear-panel bit too; port 2's sensor leaves in the same
    // poll all the same.
    answer.mRefused.clear();
    Record();
    // Created after the first activation, so its list starts empty and shows only whether the port
    // is announced again.
    ExpansionPortNotes expansion(*mRoot);
    // From 0x1006 to 0x1003, bit 0 rises and bit 2 falls, while bits 1 and 12 stay as they were.
    // Whatever happens on port 1 and the rear panel therefore comes from the answered question and
    // not from a change of their bits.
    device->SetPlugWord(0x1003);
    mRoot->PollConnections();
    EXPECT_EQ(idOn(0), 4102);
    EXPECT_EQ(idOn(1), 4107);
    EXPECT_EQ(idOn(2), 0);
    EXPECT_TRUE(Take().contains(QStringLiteral("ChannelUnplugged 2")));
    EXPECT_EQ(expansion.mNotes, QStringList{QStringLiteral("1 1")});
    mRoot->ExpansionPortActivated.RemoveHandlersOf(&expansion);

    // A question nobody answers changes nothing: the other ports are not looked at again.
    mRoot->SensorSupportQuery.RemoveHandlersOf(&answer);
    // Bit 0 goes down and up again, so port 0's sensor arrives anew and the question is asked once
    // more, now with no handler attached.
    device->SetPlugWord(0x1002);
    mRoot->PollConnections();
    device->SetPlugWord(0x1003);
    mRoot->PollConnections();
    // An unanswered question does not count as a refusal: the sensor is still accepted.
    EXPECT_EQ(idOn(0), 4102);
    // Covers both polls since the last Take; port 1 kept its bit throughout, so a plug event for
    // it would mean that it had been looked at again.
    EXPECT_FALSE(Take().contains(QStringLiteral("ChannelPlugged 1")));
}

} // namespace
