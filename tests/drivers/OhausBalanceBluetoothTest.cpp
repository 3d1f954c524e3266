#include "drivers/balance/OhausBalanceDriver.h"
#include "drivers/ble/BLEDeviceLookup.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedBleBalance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <memory>

namespace {

class BleBalanceLinkEvents : public IKorvoBLEDriverEvents
{
public:
    void OnInterfaceDisconnected(int code) override
    {
        mDisconnected = code;
        mGate.Pass();
    }
    void OnInterfaceError(int code) override { mError = code; }
    void OnDeviceError(uint32_t charId, int) override { mDeviceError = charId; }
    std::atomic<int> mDisconnected{0};
    std::atomic<int> mError{0};
    std::atomic<uint32_t> mDeviceError{0};
    // Holds the owner's next link-down report, which the driver makes after letting the device go.
    DeliveryGate mGate;
};

// A relay and a dongle scanner as the lookup sees them; each balance is owned by the scanner it is in.
class BleBalanceDriverTest : public testing::Test
{
protected:
    void SetUp() override { BLEDeviceLookup::SetScanners(&mRelay, &mDongle); }
    void TearDown() override
    {
        mDriver.reset();
        BLEDeviceLookup::SetScanners(nullptr, nullptr);
    }
    SimulatedBleBalance* AddToDongle(const QString& name)
    {
        auto* balance = new SimulatedBleBalance(name);
        mDongle.AddDevice(balance);
        return balance;
    }
    bool Open(const QString& name)
    {
        mDriver = std::make_unique<OhausBalanceDriver>([] { return 900u; });
        mDriver->SetEventSink(&mEvents);
        return mDriver->Open(name);
    }

    ZBLEScanner mRelay;
    ZBLEScanner mDongle;
    std::unique_ptr<OhausBalanceDriver> mDriver;
    BleBalanceLinkEvents mEvents;
};

TEST_F(BleBalanceDriverTest, ABalanceFoundByNameTakesCommandsAndNotifiesReplies)
{
    SimulatedBleBalance* balance = AddToDongle(QStringLiteral("OHBT_4711"));
    balance->Balance().SetDisplay(QStringLiteral("  -0.250 KG"));
    ASSERT_TRUE(Open(QStringLiteral("OHBT_4711")));
    EXPECT_EQ(balance->LastConnectTimeout(), 20000);
    EXPECT_EQ(balance->EventSink(), mDriver.get());
    EXPECT_EQ(mDriver->GetBLEDevice(), balance);
    EXPECT_FALSE(balance->mClaimed.load());
    EXPECT_EQ(mDriver->GetBalanceType(), 2);
    EXPECT_EQ(mDriver->GetLastDataTick(), 900u);
    EXPECT_EQ(mDriver->GetDisplayName(), QStringLiteral("OHBT_4711"));
    EXPECT_EQ(balance->Subscriptions(), QSet<uint32_t>{OhausBalanceDriver::kCommandCharacteristic});

    // The reply comes on another characteristic and in pieces; lower case still reads kilograms.
    double grams = 0.0;
    ASSERT_TRUE(mDriver->ReadWeightNow(grams));
    EXPECT_DOUBLE_EQ(grams, -250.0);
    ASSERT_TRUE(mDriver->StartPolling(1));
    QVector<double> readings;
    ASSERT_TRUE(WaitFor([&] {
        QVector<double> some;
        mDriver->TakeReadings(some);
        readings += some;
        return !readings.isEmpty();
    }));
    EXPECT_DOUBLE_EQ(readings.first(), -250.0);
    EXPECT_EQ(balance->Balance().Commands().mid(0, 3),
              (QStringList{QStringLiteral("0P"), QStringLiteral("P"), QStringLiteral("P")}));
    EXPECT_TRUE(balance->Balance().Terminators().startsWith("\r\n\r\n\r\n"));
    for (uint32_t id : balance->WriteIds()) {
        EXPECT_EQ(id, OhausBalanceDriver::kCommandCharacteristic);
    }

    // Closing disconnects the device and lets it go.
    ASSERT_TRUE(mDriver->Close());
    EXPECT_FALSE(balance->IsConnected());
    EXPECT_EQ(balance->EventSink(), nullptr);
    EXPECT_EQ(mDriver->GetBLEDevice(), nullptr);
}

TEST_F(BleBalanceDriverTest, TheRelayIsAskedBeforeTheDongle)
{
    SimulatedBleBalance* onDongle = AddToDongle(QStringLiteral("OHBT_1"));
    auto* onRelay = new SimulatedBleBalance(QStringLiteral("OHBT_1"));
    mRelay.AddDevice(onRelay);
    ASSERT_TRUE(Open(QStringLiteral("OHBT_1")));
    EXPECT_EQ(mDriver->GetBLEDevice(), onRelay);
    EXPECT_FALSE(onDongle->IsConnected());
}

TEST_F(BleBalanceDriverTest, AnUnknownOrUnreachableBalanceFailsToOpen)
{
    SimulatedBleBalance* balance = AddToDongle(QStringLiteral("OHBT_2"));
    balance->SetRefuseConnect(true);
    LogCapture log;
    EXPECT_FALSE(Open(QStringLiteral("OHBT_3")));
    EXPECT_TRUE(log.Contains(QStringLiteral("OhausBalanceDriver failed to find BLE device for OHBT_3")));
    EXPECT_FALSE(Open(QStringLiteral("OHBT_2")));
    EXPECT_TRUE(log.Contains(QStringLiteral("OhausBalanceDriver failed to connect to OHBT_2")));
    EXPECT_EQ(balance->EventSink(), nullptr);
    EXPECT_FALSE(balance->mClaimed.load());
    EXPECT_EQ(mDriver->GetBLEDevice(), nullptr);
    double grams = 1.0;
    EXPECT_FALSE(mDriver->ReadWeightNow(grams));
    EXPECT_EQ(grams, 1.0);
}

// A lost link reaches the owner, and a command waiting for its reply ends at once, not at its limit.
TEST_F(BleBalanceDriverTest, ALostLinkReachesTheOwnerAndEndsAWaitingCommand)
{
    SimulatedBleBalance* balance = AddToDongle(QStringLiteral("OHBT_5"));
    balance->Balance().SetSilent(true);
    ASSERT_TRUE(Open(QStringLiteral("OHBT_5")));
    LogCapture log;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        double grams = 1.0;
        mDriver->ReadWeightNow(grams);
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return balance->Balance().Commands().size() >= 2; }));
    balance->DropLink(8);
    ASSERT_TRUE(balance->WaitIdle());
    EXPECT_EQ(mEvents.mDisconnected.load(), 8);
    EXPECT_EQ(mDriver->GetBLEDevice(), nullptr);
    EXPECT_EQ(balance->EventSink(), nullptr);
    EXPECT_TRUE(mDriver->IsBluetooth());
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    reader.join();
    EXPECT_EQ(log.Count(QStringLiteral("Timed out waiting for Ohaus response")), 1);

    mDriver->OnLinkError(3);
    mDriver->OnError(0x1234, 5);
    EXPECT_EQ(mEvents.mError.load(), 3);
    EXPECT_EQ(mEvents.mDeviceError.load(), 0x1234u);
}

// The driver deleted on another thread while the balance is in the middle of handing it its link-down
// waits for that event, also when the driver let the device go from inside it: the event reaches a
// live driver and its owner.
TEST_F(BleBalanceDriverTest, DeletionWaitsForAnEventBeingDelivered)
{
    const struct
    {
        const char* name;
        bool heldByOwner;
    } cases[] = {{"held in the device", false}, {"held in the owner after the driver let go", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mEvents.mDisconnected = 0;
        SimulatedBleBalance* balance = AddToDongle(QStringLiteral("OHBT_9"));
        ASSERT_TRUE(Open(QStringLiteral("OHBT_9")));
        ASSERT_TRUE(balance->WaitIdle());
        DeliveryGate& gate = c.heldByOwner ? mEvents.mGate : balance->Gate();
        gate.HoldNext();
        balance->DropLink(7);
        ASSERT_TRUE(gate.WaitHeld());
        // The driver lets go of the device, now or already from inside the event, but not of the event.
        EXPECT_TRUE(EraseWaitsForHeldDelivery(
            gate, [&] { return balance->EventSink() == nullptr; }, [&] { mDriver.reset(); }));
        ASSERT_TRUE(balance->WaitIdle());
        EXPECT_EQ(mEvents.mDisconnected.load(), 7);
        mDongle.RemoveDevice(balance);
    }
}

} // namespace
