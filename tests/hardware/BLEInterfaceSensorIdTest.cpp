#include "hardware/BLEInterfaceRootFixture.h"

#include <QDomDocument>

namespace {

class BLESensorIdTest : public BLEInterfaceRootTest
{
protected:
    // Connects a two-channel device whose second channel starts empty.
    BLEInterface* ConnectDual()
    {
        mDevice = AddLinkedSensor(QStringLiteral("Dual 333-444"), 1046, {4101, 0});
        BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Dual 333-444"));
        if (interface != nullptr) {
            EXPECT_TRUE(WaitForChannelSensor(*interface, 0, 4101));
        }
        return interface;
    }
    // The device reports the ids, as it does when a sensor is plugged or unplugged.
    void Report(const QVector<uint16_t>& ids) { ReportSensorIds(*mDevice, ids); }

    SimulatedWirelessSensor* mDevice = nullptr;
};

// Plugging and unplugging a sensor on the device's second channel puts a sensor of the reported id on
// that channel and takes it away again at the next connection poll; the first channel keeps its sensor.
TEST_F(BLESensorIdTest, PluggedAndUnpluggedSensorsFollowTheReportedIds)
{
    BLEInterface* interface = ConnectDual();
    ASSERT_NE(interface, nullptr);
    Halyx::ISensor* first = interface->GetChannels().value(0)->GetSensor();
    ASSERT_NE(first, nullptr);

    Report({4101, 4102});
    EXPECT_TRUE(WaitForChannelSensor(*interface, 1, 4102));
    EXPECT_EQ(interface->GetChannelSensorIDs(), (QVector<int32_t>{4101, 4102}));
    EXPECT_TRUE(interface->GetChannels().value(1)->IsSensorDetected());

    Report({4101, 0});
    EXPECT_TRUE(WaitForChannelSensor(*interface, 1, 0));
    EXPECT_FALSE(interface->GetChannels().value(1)->IsSensorDetected());
    EXPECT_EQ(interface->GetChannels().value(0)->GetSensor(), first);
}

// A sensor the user chose waits for the device: a report of no sensor keeps the choice, the same id
// confirms it (and announces the sensor once), and another id replaces it.
TEST_F(BLESensorIdTest, AChosenSensorWaitsForTheDevice)
{
    struct Case
    {
        const char* what;
        uint16_t reported;
        int32_t entry;
        bool announced;
    };
    const Case cases[] = {
        {"no sensor reported", 0, 4102, false},
        {"the chosen id reported", 4102, 4102, true},
        {"another id reported", 4106, 4106, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        BLEInterface* interface = ConnectDual();
        ASSERT_NE(interface, nullptr);
        Halyx::IInterfaceChannel* second = interface->GetChannels().value(1);
        ASSERT_NE(interface->AddSensor({second}, 4102, 1, 0), nullptr);
        EXPECT_EQ(interface->GetChannelSensorIDs().value(1), 4102);
        Record();

        Report({4101, c.reported});
        mRoot->PollConnections();
        EXPECT_EQ(interface->GetChannelSensorIDs().value(1), c.entry);
        const Halyx::ISensor* sensor = second->GetSensor();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->GetSensorID(), c.entry);
        const QString connected = QStringLiteral("SensorConnected ") + sensor->GetName();
        EXPECT_EQ(Take().count(connected), c.announced ? 1 : 0);
        mRoot->PollConnections();
        EXPECT_EQ(Take().count(connected), 0);
    }
}

// Reports for channels the datasheet does not have change nothing, also on an interface without channels.
TEST_F(BLESensorIdTest, ReportsOutsideTheChannelsAreIgnored)
{
    BLEInterface bare(1047, 0);
    EXPECT_TRUE(bare.GetChannelSensorIDs().isEmpty());
    bare.OnSensorID(0, 4101);
    bare.OnSensorID(-1, 4101);
    bare.ReconcileChannelSensors(false);
    EXPECT_TRUE(bare.GetChannelSensorIDs().isEmpty());

    BLEInterface dual(1046, 0);
    dual.OnSensorID(2, 4102);
    dual.OnSensorID(-1, 4102);
    dual.OnSensorID(1, 4106);
    EXPECT_EQ(dual.GetChannelSensorIDs(), (QVector<int32_t>{4101, 4106}));
}

// The requested sensors and a demonstration device's name go into the experiment file and come back
// through the root's settings.
TEST_F(BLESensorIdTest, RequestedSensorsAndTheVirtualNameSurviveTheSettings)
{
    BLEInterface* interface = ConnectDual();
    ASSERT_NE(interface, nullptr);
    ASSERT_NE(interface->AddSensor({interface->GetChannels().value(1)}, 4102, 1, 0), nullptr);
    interface->SetDeviceLabel(QStringLiteral("xDemo01"));

    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    document.appendChild(section);
    mRoot->SaveSettings(section);
    QDomElement saved = section.firstChildElement(QStringLiteral("Interface"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.attribute(QStringLiteral("VirtualDeviceName")), QStringLiteral("xDemo01"));
    QStringList requested;
    for (QDomElement c = saved.firstChildElement(QStringLiteral("Channel")); !c.isNull();
         c = c.nextSiblingElement(QStringLiteral("Channel"))) {
        requested << c.attribute(QStringLiteral("RequestedID"));
    }
    EXPECT_EQ(requested, (QStringList{QStringLiteral("4101"), QStringLiteral("4102")}));

    ASSERT_EQ(mRoot->LoadSettings(section), 0);
    BLEInterface* restored = nullptr;
    for (Halyx::IInterface* candidate : mRoot->GetInterfaces()) {
        restored = restored != nullptr ? restored : dynamic_cast<BLEInterface*>(candidate);
    }
    ASSERT_NE(restored, nullptr);
    EXPECT_NE(restored, interface);
    EXPECT_EQ(restored->GetDeviceLabel(), QStringLiteral("xDemo01"));
    EXPECT_TRUE(restored->IsVirtualDevice());
    EXPECT_EQ(restored->GetChannelSensorIDs(), (QVector<int32_t>{4101, 4102}));
}

// Saved channel ids the file spells badly, or for channels far beyond the device, are refused.
TEST_F(BLESensorIdTest, UnreadableRequestedIdsAreRefused)
{
    BLEInterface interface(1046, 0);
    QDomDocument document;
    const std::pair<int, const char*> cases[] = {{1, "abc"}, {1, ""}, {40, "4102"}, {-1, "4102"}};
    for (const auto& [index, text] : cases) {
        QDomElement channel = document.createElement(QStringLiteral("Channel"));
        channel.setAttribute(QStringLiteral("RequestedID"), QString::fromLatin1(text));
        interface.OpenChannelSettings(index, channel);
    }
    EXPECT_EQ(interface.GetChannelSensorIDs(), (QVector<int32_t>{4101, 0}));
    QDomElement grows = document.createElement(QStringLiteral("Channel"));
    grows.setAttribute(QStringLiteral("RequestedID"), QStringLiteral("4106"));
    interface.OpenChannelSettings(3, grows);
    EXPECT_EQ(interface.GetChannelSensorIDs(), (QVector<int32_t>{4101, 0, 0, 4106}));
}

} // namespace
