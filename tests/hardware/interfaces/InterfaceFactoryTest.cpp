#include "hardware/KorvoInterfaceFactory.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/InterfaceBaseFakes.h"
#include "support/devices/FakeUsbBus.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

KorvoInterfaceFactory::Maker BaseFamilyMaker()
{
    return [](int32_t type, int32_t, ISensorChannelIDAcquirer*) { return new BaseFamily(type); };
}

TEST(KorvoInterfaceFactory, BuildsRegisteredTypesWithTheFlagsOnlyItSets)
{
    KorvoInterfaceFactory factory;
    factory.RegisterFamily(3, 30, BaseFamilyMaker());
    factory.RegisterFamily(1024, 1279, BaseFamilyMaker());
    const struct Case
    {
        int32_t type;
        bool handheld;
        bool outputs;
        bool link;
    } cases[] = {
        {3, false, false, true},    {4, false, false, true},     {5, false, false, false},
        {6, true, false, false},    {9, false, true, false},     {13, false, true, false},
        {22, false, true, false},   {18, false, false, false},   {1051, false, true, false},
        {1073, false, true, false}, {1040, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<Halyx::IInterface> made(factory.NewInterface(c.type, 0));
        auto* interface = dynamic_cast<KorvoInterface*>(made.get());
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->GetType(), c.type);
        EXPECT_EQ(interface->IsHandheldLogger(), c.handheld);
        EXPECT_EQ(interface->HasBuiltInOutputs(), c.outputs);
        EXPECT_EQ(interface->IsLinkAdapter(), c.link);
    }
    // Types no family registered build nothing.
    for (int32_t type : {0, 2, 31, 1023, 1280}) {
        EXPECT_EQ(factory.NewInterface(type, 0), nullptr) << type;
    }
}

TEST(KorvoInterfaceFactory, ALaterFamilyOfATypeWinsAndAnEmptyFactoryBuildsNothing)
{
    KorvoInterfaceFactory factory;
    EXPECT_EQ(factory.NewInterface(3, 0), nullptr);
    factory.RegisterFamily(3, 8, BaseFamilyMaker());
    BaseFamily* latest = nullptr;
    factory.RegisterFamily(5, 5, [&latest](int32_t type, int32_t, ISensorChannelIDAcquirer*) {
        latest = new BaseFamily(type);
        return latest;
    });
    std::unique_ptr<Halyx::IInterface> five(factory.NewInterface(5, 0));
    EXPECT_EQ(five.get(), latest);
    std::unique_ptr<Halyx::IInterface> four(factory.NewInterface(4, 0));
    ASSERT_NE(four, nullptr);
    EXPECT_NE(four.get(), latest);
}

// The builder's services with one family registered on its factory.
class FactoryThroughThePollTest : public BuiltServicesRootTest
{
protected:
    void RegisterFamilies(KorvoInterfaceFactory& factory) override
    {
        factory.RegisterFamily(3, 4, BaseFamilyMaker());
    }

    // Plugs a sensor-bus link adapter into the bus and polls; the one interface it makes, or null.
    BaseFamily* PlugLinkAdapter()
    {
        mBus->Plug(QStringLiteral("1-4"), std::make_shared<FakeUsbDevice>(0x0945, 2));
        mRoot->PollConnections();
        const QVector<Halyx::IInterface*> interfaces = mRoot->GetInterfaces();
        return interfaces.size() == 1 ? dynamic_cast<BaseFamily*>(interfaces.first()) : nullptr;
    }
};

TEST_F(FactoryThroughThePollTest, ADevicePluggedIntoTheBusReachesItsFamilyAndLeavesNothingBehind)
{
    Record();
    BaseFamily* interface = PlugLinkAdapter();
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->GetType(), 3);
    EXPECT_TRUE(interface->IsLinkAdapter());
    ASSERT_NE(interface->mUsb, nullptr);
    EXPECT_EQ(interface->mUsb->GetProductId(), 2);
    // Named from its definition in the shipped database.
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded Cordix Link", "InterfaceConnected Cordix Link"}));

    // A device no family builds is left alone.
    mBus->Plug(QStringLiteral("1-5"), std::make_shared<FakeUsbDevice>(0x0945, 128));
    mRoot->PollConnections();
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);

    // Unplugged, it is announced gone and lets go of the driver the managers delete.
    interface->mConnected = false;
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    EXPECT_EQ(Take(), (QStringList{"InterfaceDisconnected Cordix Link",
                                   "InterfaceRemoved while running Cordix Link"}));
    for (Halyx::IInterface* left : mRoot->GetInterfaces()) {
        EXPECT_EQ(left->GetUsbDriver(), nullptr);
    }
}

// The whole road: plugged into the bus, found by the poll, sensors placed by the family's poll, then
// unplugged; nothing of the device or its sensors stays with the root, through Reset and destruction.
TEST_F(FactoryThroughThePollTest, AnUnpluggedDeviceTakesItsSensorsWithItThroughTheRoot)
{
    Record();
    BaseFamily* interface = PlugLinkAdapter();
    ASSERT_NE(interface, nullptr);
    interface->mPlugged = {{0, 4101}, {1, 33002}};
    mRoot->PollConnections();
    Halyx::ISensor* marks = mRoot->FindSensorById(33002);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->GetInterface(), interface);
    ASSERT_EQ(mRoot->GetSensors().size(), 2);
    Take();

    interface->mConnected = false;
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    const QStringList events = Take();
    EXPECT_EQ(events.filter(QStringLiteral("SensorRemoved")).size(), 2);
    EXPECT_EQ(events.filter(QStringLiteral("InterfaceRemoved")).size(), 1);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_TRUE(mRoot->GetSensors().isEmpty());
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);
    EXPECT_EQ(mAccess->SensorBookkeepingLeft(), QStringList{});

    mRoot->Reset();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(mAccess->SensorBookkeepingLeft(), QStringList{});
    // The fixture destroys the root next.
}

// An interface gives up its device by name and takes it back through the manager list.
TEST_F(FactoryThroughThePollTest, AnInterfaceLetsItsDeviceGoAndConnectsToItAgain)
{
    mRoot->SetLibraryTextC(QStringLiteral("USB"));
    mRoot->SetLibraryTextD(QStringLiteral("Not connected"));
    BaseFamily* interface = PlugLinkAdapter();
    ASSERT_NE(interface, nullptr);
    UsbDriver* device = interface->mUsb;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(interface->GetUsbDriverKind(), 1);
    EXPECT_FALSE(interface->IsBluetoothConnection());
    EXPECT_EQ(interface->GetConnectionName(), QStringLiteral("USB"));
    // The root finds a wired interface by the name it shows.
    EXPECT_EQ(mRoot->FindInterfaceByName(QStringLiteral("USB")), interface);

    EXPECT_TRUE(interface->ConnectTo(QString()));
    EXPECT_EQ(interface->mUsb, nullptr);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{interface});
    EXPECT_EQ(interface->GetConnectionName(), QStringLiteral("Not connected"));
    EXPECT_EQ(mRoot->FindInterfaceByName(QStringLiteral("Not connected")), interface);
    EXPECT_EQ(interface->GetUsbDriverKind(), 0);

    // A name no device has connects nothing; the direct-connection label takes the free device of
    // the interface's product id.
    EXPECT_FALSE(interface->ConnectTo(QStringLiteral("USB:ffff")));
    EXPECT_TRUE(interface->ConnectTo(QStringLiteral("USB")));
    EXPECT_EQ(interface->mUsb, device);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{interface});
    // The texts are the process's.
    mRoot->SetLibraryTextC(QString());
    mRoot->SetLibraryTextD(QString());
}

} // namespace
