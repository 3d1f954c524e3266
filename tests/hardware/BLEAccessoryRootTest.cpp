#include "hardware/BLEInterfaceRootFixture.h"

#include "hardware/accessories/AccessoryEventJournal.h"
#include "hardware/api/IHardwareAccessory.h"

namespace {

using BLEAccessoryRootTest = BLEInterfaceRootTest;

// The accessory port of a device the root's scan connected: the device reports its port open, the
// connection poll asks for the accessory and announces it, and hears the port close the same way.
TEST_F(BLEAccessoryRootTest, AnAccessoryOnAScannedDeviceIsAnnouncedUsedAndRemoved)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Cart 111-222"), 1040, {4101});
    device->Extras().SetResult(42, {0xA5, 5, 0, 0});
    AccessoryEventJournal journal(*mRoot);
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Cart 111-222"));
    ASSERT_NE(interface, nullptr);
    device->SendEvent(0, QByteArray::fromHex("8801"));
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        return interface->IsAccessoryConnected();
    }));
    EXPECT_EQ(journal.Take(), (QStringList{"AccessoryAdded 5", "AccessoryConnected 5"}));
    EXPECT_EQ(interface->GetAccessoryType(), 5);
    const QVector<Halyx::IHardwareAccessory*> accessories = interface->GetAccessories(5);
    ASSERT_EQ(accessories.size(), 1);
    EXPECT_TRUE(accessories.first()->IsPresent());

    // Firing the accessory reaches the device byte for byte.
    EXPECT_TRUE(interface->SendAccessoryResetCommand());
    const auto writes = device->Extras().WritesOf(42);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().bytes, (std::vector<uint8_t>{42, 0xB1, 0x00}));

    // The device reports its port closed.
    device->SendEvent(0, QByteArray::fromHex("8800"));
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        return !interface->IsAccessoryConnected();
    }));
    EXPECT_EQ(journal.Take(),
              (QStringList{"AccessoryDisconnected 5", "AccessoryQuery 5", "AccessoryRemoved 5"}));
    EXPECT_EQ(interface->GetAccessoryType(), 0);
}

// A device whose port reports open but whose accessory query comes back without data: the reply reads
// as no accessory (nothing announced), the same as a reply of zeros, and the query is asked again.
TEST_F(BLEAccessoryRootTest, AnAccessoryAnswerWithoutDataIsNoAccessory)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Cart 333-444"), 1040, {4101});
    AccessoryEventJournal journal(*mRoot);
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Cart 333-444"));
    ASSERT_NE(interface, nullptr);
    device->SendEvent(0, QByteArray::fromHex("8801"));
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        return device->Extras().WritesOf(42).size() >= 2;
    }));
    EXPECT_EQ(device->Extras().WritesOf(42).front().bytes, (std::vector<uint8_t>{42, 0xA5, 0, 0, 0}));
    EXPECT_FALSE(interface->IsAccessoryConnected());
    EXPECT_EQ(interface->GetAccessoryType(), 0);
    EXPECT_EQ(journal.Take(), QStringList());
}

} // namespace
