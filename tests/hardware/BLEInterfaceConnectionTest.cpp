#include "hardware/BLEInterfaceRootFixture.h"

namespace {

class BLEConnectionTest : public BLEInterfaceRootTest
{
};

// The root's connection poll finds the linked device, makes its interface from the datasheet and
// connects it; the next poll confirms the link and puts the datasheet's sensor on the channel.
TEST_F(BLEConnectionTest, TheRootsScanConnectsTheDeviceAndPlacesItsSensor)
{
    Record();
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Temp 111-222"), 1040, {4101});
    device->Extras().SetName(0, {'T', 'e', 'm', 'p', ' ', '1', '1', '1', '-', '2', '2', '2'});

    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Temp 111-222"));
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->GetType(), 1040);
    EXPECT_EQ(interface->GetDeviceLabel(), QStringLiteral("Temp 11"));
    EXPECT_TRUE(interface->SupportsLogging());
    EXPECT_TRUE(WaitForChannelSensor(*interface, 0, 4101));
    const QStringList events = Take();
    EXPECT_TRUE(events.contains(QStringLiteral("InterfaceConnected ") + interface->GetName()))
        << events.join('\n').toStdString();
}

} // namespace
