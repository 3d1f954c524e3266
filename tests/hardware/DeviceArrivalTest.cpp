#include "hardware/DeviceRootFixture.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/sensors/ISensorFactory.h"
#include "platform/keyboard/SimulatedKeyboardState.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using DeviceArrivalTest = DeviceRootTest;

TEST_F(DeviceArrivalTest, AUsbIdentityNamesTheInterfaceBuiltForIt)
{
    const struct Case
    {
        uint16_t vendor;
        uint16_t product;
        int32_t type; // 0: nothing is built
    } cases[] = {
        {0x0945, 2, 3},       {0x0945, 3, 5},       {0x0945, 5, 4},   {0x0945, 12, 13},
        {0x0945, 14, 22},     {0x0945, 17, 28},     {0x0945, 33, 21}, {0x0945, 257, 9},
        {0x0945, 1040, 1040}, {0x0945, 1279, 1279}, {0x0945, 7, 0},   {0x0945, 1280, 0},
        {0x0945, 128, 0},     {0x2457, 77, 12},     {0x8866, 1, 27},  {0x1234, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vendor << ":" << c.product);
        FakeUsbDriver device(c.vendor, c.product);
        mFactory->mAsked.clear();
        EXPECT_TRUE(mRoot->OnUsbDriverArrived(&device));
        // Product 128 names type 19, which nobody builds.
        EXPECT_EQ(mFactory->mAsked, c.type == 0 ? QVector<int32_t>{} : QVector<int32_t>{c.type});
        EXPECT_EQ(mRoot->GetInterfaces().size(), c.type == 0 ? 0 : 1);
        mRoot->OnUsbDriverRemoved(&device);
        EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
        mAccess->SetCurrentHardwareType(0);
    }
}

TEST_F(DeviceArrivalTest, AWiredArrivalIsAnnouncedAndRegisteredForUpgrades)
{
    Record();
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* interface = Interface(0);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->mUsb, &device);
    EXPECT_EQ(interface->mStops, 1);
    EXPECT_EQ(mAccess->CurrentHardwareType(), 7);
    EXPECT_EQ(mFirmware.mAdded, QVector<UsbDriver*>{&device});
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 7", "InterfaceConnected type 7"}));

    // A device the firmware manager holds is still served, and told of on removal.
    mRoot->OnUsbDriverRemoved(&device);
    EXPECT_EQ(mFirmware.mRemoved, QVector<UsbDriver*>{&device});
}

TEST_F(DeviceArrivalTest, TheUsbSerialBridgeStartsSerialProbing)
{
    FakeUsbDriver bridge(0x0945, 0x0100);
    // The bridge port is made on arrival: make it answer as a KX300 once it exists.
    struct KX300Drivers : FakeDrivers
    {
        using FakeDrivers::FakeDrivers;
        bool ConnectKX300(ISerialPort& port) override
        {
            return port.GetHardwareId() == QLatin1String("bridge");
        }
    };
    mAccess.reset();
    KorvoHardware::DestroyInstance();
    KorvoHardwareServices services;
    auto factory = std::make_unique<DeviceFactory>(mJournal);
    mFactory = factory.get();
    services.interfaceFactory = std::move(factory);
    services.drivers = std::make_unique<KX300Drivers>(mJournal);
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    mRoot = KorvoHardware::GetInstance();
    mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);

    LogCapture log;
    mRoot->OnUsbDriverArrived(&bridge);
    EXPECT_EQ(mFactory->mAsked, QVector<int32_t>{9});
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(Interface(0)->mSerial->GetUsbDriver(), &bridge);
    EXPECT_TRUE(log.Contains(QStringLiteral("Detected KX300 on serial port")));
    EXPECT_EQ(mAccess->UsbSerialPortCount(), 1u);

    // Pulling the bridge deletes its port and the KX300 interface with it.
    Take();
    mRoot->OnUsbDriverRemoved(&bridge);
    EXPECT_EQ(mAccess->UsbSerialPortCount(), 0u);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    const QStringList lines = Take();
    EXPECT_TRUE(lines.contains(QStringLiteral("delete port bridge")));
    EXPECT_TRUE(lines.contains(QStringLiteral("delete type 9")));
}

TEST_F(DeviceArrivalTest, ACabledWirelessSensorGetsItsOwnInterfaceUnlessOneWaitsForIt)
{
    Record();
    FakeUsbDriver first(0x0945, 1040);
    FakeUsbDriver second(0x0945, 1040);
    FakeUsbDriver third(0x0945, 1040);
    mRoot->OnUsbDriverArrived(&first);
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(mDrivers->mCabledDrivers, 1);
    // The wireless interface tells of its connection itself.
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 1040"}));

    // The first still holds its cable: the second gets an interface of its own.
    mRoot->OnUsbDriverArrived(&second);
    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_EQ(Interface(1)->mUsb, &second);

    // Once the first lets go of its cable, a third cable attaches to it.
    Interface(0)->mKeep = true;
    mRoot->OnUsbDriverRemoved(&first);
    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    mRoot->OnUsbDriverArrived(&third);
    EXPECT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_EQ(Interface(0)->mUsb, &third);
    mRoot->OnUsbDriverRemoved(&second);
    Interface(0)->mKeep = false;
    mRoot->OnUsbDriverRemoved(&third);
}

TEST_F(DeviceArrivalTest, ASensorAlsoConnectedOverTheAirIsRefusedByCable)
{
    mDrivers->mOverAir = true;
    FakeUsbDriver device(0x0945, 1040);
    LogCapture log;
    mRoot->OnUsbDriverArrived(&device);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_TRUE(mFactory->mAsked.isEmpty());
    EXPECT_TRUE(log.Contains(
        QStringLiteral("USB connection rejected due to possibly already being connected via BLE")));

    // A device the firmware manager owns is not questioned over its cable.
    mFirmware.mOwns = true;
    mRoot->OnUsbDriverArrived(&device);
    EXPECT_EQ(mDrivers->mCabledDrivers, 1);
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);
    mRoot->OnUsbDriverRemoved(&device);
}

TEST_F(DeviceArrivalTest, ADirectDeviceAlreadyServedThroughTheDongleIsIgnored)
{
    FakeUsbDriver throughDongle(0x0945, 9, 2);
    FakeUsbDriver direct(0x0945, 9, 1);
    mRoot->OnUsbDriverArrived(&throughDongle);
    mRoot->OnUsbDriverArrived(&direct);
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(mFactory->mAsked.size(), 1);
    mRoot->OnUsbDriverRemoved(&throughDongle);
}

TEST_F(DeviceArrivalTest, UnsupportedOrRefusedDevicesAreIgnoredSilently)
{
    Record();
    struct Refuser : ZEventHandlerHost
    {
        void OnQuery(Halyx::IHalyx&, Halyx::InterfaceSupportQueryEventArgs& args) { args.mSupported = false; }
    } refuser;
    mRoot->InterfaceSupportQuery.AddHandler(MakeDelegate(&refuser, &Refuser::OnQuery));
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    mRoot->InterfaceSupportQuery.RemoveHandler(MakeDelegate(&refuser, &Refuser::OnQuery));

    mAccess->SetCurrentHardwareType(10);
    mRoot->OnUsbDriverArrived(&device);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(Take(), QStringList{"delete type 7"});
}

TEST_F(DeviceArrivalTest, ADeviceComesBackToTheInterfaceThatReopensIt)
{
    FakeUsbDriver device(0x0945, 9);
    auto* reopening = new DeviceInterface(mJournal, 7, 0);
    reopening->mUsb = &device;
    mRoot->AddInterface(reopening, {});
    mRoot->SetReconnectingInterface(reopening);
    FakeUsbDriver again(0x0945, 9);
    mRoot->OnUsbDriverArrived(&again);
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(reopening->mUsb, &again);
    mRoot->ClearReconnectingInterface();
    mRoot->OnUsbDriverRemoved(&again);
}

TEST_F(DeviceArrivalTest, PullingAKeptInterfaceLeavesItWithItsSensors)
{
    Record();
    FakeUsbDriver device(0x0945, 12);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* kx900 = Interface(0);
    ASSERT_NE(kx900, nullptr);
    kx900->AddSensor(QStringLiteral("force"));
    kx900->mKeep = true;
    Take();
    mRoot->OnUsbDriverRemoved(&device);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{kx900});
    EXPECT_EQ(kx900->mUsb, nullptr);
    EXPECT_EQ(Take(), (QStringList{"InterfaceDisconnected type 13", "SensorDisconnected force",
                                   "ChannelUnplugged 1"}));

    // It comes back on the next cable of its type.
    FakeUsbDriver again(0x0945, 12);
    mRoot->OnUsbDriverArrived(&again);
    EXPECT_EQ(kx900->mUsb, &again);
    EXPECT_EQ(Take(),
              (QStringList{"InterfaceConnected type 13", "SensorConnected force", "ChannelPlugged 1"}));
}

TEST_F(DeviceArrivalTest, PullingAnInterfaceAnnouncesEverythingBeforeItIsDeleted)
{
    Record();
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    Interface(0)->AddSensor(QStringLiteral("temperature"));
    Interface(0)->AddSensor(QStringLiteral("pressure"));
    Take();
    mRoot->OnUsbDriverRemoved(&device);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(Take(), (QStringList{"InterfaceDisconnected type 7", "SensorDisconnected temperature",
                                   "ChannelUnplugged 1", "SensorDisconnected pressure", "ChannelUnplugged 2",
                                   "SensorRemoved temperature", "SensorRemoved pressure",
                                   "InterfaceRemoved while running type 7", "delete type 7",
                                   "delete temperature", "delete pressure"}));

    // A cabled wireless interface raises no disconnection but is never deleted unannounced.
    FakeUsbDriver cable(0x0945, 1040);
    mRoot->OnUsbDriverArrived(&cable);
    CabledDriver wireless;
    Interface(0)->mWireless = &wireless;
    Take();
    mRoot->OnUsbDriverRemoved(&cable);
    EXPECT_EQ(Take(), (QStringList{"InterfaceRemoved while running type 1040", "delete type 1040"}));
}

// The shared digital adapter interface, journalling the sensors taken off it.
class AdapterJournal : public ModulonDigitalInterface
{
public:
    explicit AdapterJournal(QStringList& journal) : mJournal(journal) {}
    void ForgetAdapterSensor(Halyx::ISensor* sensor) override
    {
        mJournal.append(QStringLiteral("adapter remove ") + sensor->GetName());
    }

private:
    QStringList& mJournal;
};

TEST_F(DeviceArrivalTest, PullingAnInterfaceTakesItsAdapterPartsOffTheSharedAdapterBeforeTheDelete)
{
    mAccess->SetModulonDigitalInterface(new AdapterJournal(mJournal));
    Record();
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* pulled = Interface(mRoot->GetInterfaces().size() - 1);
    ASSERT_NE(pulled, nullptr);
    for (const auto& [name, id] : {std::pair<const char*, int32_t>{"gate 266", 266},
                                   {"gate 1128", 1128},
                                   {"gate 1129", 1129},
                                   {"gate 2055", 2055},
                                   {"temperature", 100}}) {
        pulled->AddSensor(QLatin1String(name), id);
    }
    Take();
    mRoot->OnUsbDriverRemoved(&device);
    const QStringList lines = Take();
    EXPECT_EQ(lines.filter(QStringLiteral("adapter remove")),
              (QStringList{"adapter remove gate 266", "adapter remove gate 1128", "adapter remove gate 1129",
                           "adapter remove gate 2055"}));
    // Each is off the adapter before anything is deleted.
    EXPECT_LT(lines.indexOf(QStringLiteral("adapter remove gate 2055")),
              lines.indexOf(QStringLiteral("delete gate 266")));
}

// The sensor families' datasheet sensors, journalled.
class UnplugSensorFactory : public ISensorFactory
{
public:
    explicit UnplugSensorFactory(QStringList& journal) : mJournal(journal) {}
    KorvoSensor* NewSensor(int32_t id) override
    {
        return new JournalSensor(mJournal, QStringLiteral("built %1").arg(id), id);
    }

private:
    QStringList& mJournal;
};

// The shared digital adapter interface, on which every adapter part sits at input 2.
class InputTwoAdapter : public ModulonDigitalInterface
{
public:
    int32_t IndexOfAdapter(const Halyx::ISensor*) const override { return 2; }
};

// A fan on a cart, recorded by the root once taken off.
class UnplugAccessory : public Halyx::IHardwareAccessory
{
public:
    explicit UnplugAccessory(Halyx::IInterface* interface) : mInterface(interface) {}
    int32_t GetKind() const override { return 7; }
    Halyx::IInterface* GetInterface() const override { return mInterface; }

private:
    Halyx::IInterface* mInterface; // not owned
};

class DeviceUnplugTest : public DeviceRootTest
{
protected:
    void AddServices(KorvoHardwareServices& services) override
    {
        services.sensorFactory = std::make_unique<UnplugSensorFactory>(mJournal);
    }
};

// Each thing the root keeps of an interface besides its lists is let go with it, so that a reset, a new
// arrival or shutdown never reaches the deleted interface or its sensors.
TEST_F(DeviceUnplugTest, PullingADeviceLeavesTheRootHoldingNothingOfItsInterface)
{
    mAccess->SetModulonDigitalInterface(new InputTwoAdapter);
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* pulled = mFactory->mLast;
    ASSERT_TRUE(mRoot->GetInterfaces().contains(pulled));
    // The special sensor, built for the interface as its family builds sensors.
    KorvoSensor* special = mRoot->NewSensorFromDatasheet(33002);
    pulled->Hold(special);
    ASSERT_EQ(mRoot->FindSensorById(33002), special);
    // An adapter part unplugged from the shared adapter, which remembers its input.
    JournalSensor* gate = pulled->AddSensor(QStringLiteral("gate"), 266);
    EXPECT_TRUE(mRoot->DetachSensorFromInterface(gate, false));
    ASSERT_TRUE(mAccess->HasDigitalChannelRecord(gate));
    // An adapter part announced while an experiment's hardware is read waits for the settings.
    JournalSensor* deferred = pulled->AddSensor(QStringLiteral("deferred"), 1129);
    mAccess->SetLoadingSettings(true);
    mRoot->AnnounceSensor(deferred);
    mAccess->SetLoadingSettings(false);
    ASSERT_TRUE(mAccess->DeferredAdapterSensors().contains(deferred));
    // An accessory taken off it, recorded against it.
    pulled->AddOutput();
    pulled->mCarriesAccessory = true;
    auto* fan = new UnplugAccessory(pulled);
    ASSERT_TRUE(mRoot->AttachAccessory(fan, true));
    ASSERT_EQ(mAccess->AccessoryEntry(fan), pulled);
    // The interface re-opens its own device.
    mRoot->SetReconnectingInterface(pulled);

    mRoot->OnUsbDriverRemoved(&device);
    ASSERT_TRUE(mJournal.contains(QStringLiteral("delete type 7")));

    ASSERT_EQ(mRoot->FindSensorById(33002), nullptr);
    ASSERT_EQ(mRoot->GetReconnectingInterface(), nullptr);
    EXPECT_FALSE(mAccess->HasDigitalChannelRecord(gate));
    EXPECT_TRUE(mAccess->DeferredAdapterSensors().isEmpty());
    // The accessory stays the root's, waiting for a cart.
    EXPECT_EQ(mAccess->AccessoryCount(), 1);
    EXPECT_EQ(mAccess->AccessoryEntry(fan), nullptr);

    // The next device of the type gets an interface of its own; a reset deletes everything once.
    FakeUsbDriver again(0x0945, 9);
    mRoot->OnUsbDriverArrived(&again);
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(Interface(0)->mUsb, &again);
    mRoot->Reset();
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_EQ(mAccess->AccessoryCount(), 0);
    EXPECT_EQ(mJournal.count(QStringLiteral("delete built 33002")), 1);
}

// A sensor parked with the channel it sat on outlives the device: its record goes with the interface,
// so reconnecting it lists it as unconnected instead of placing it on freed channels.
TEST_F(DeviceUnplugTest, ASensorParkedOnAPulledDeviceComesBackUnconnected)
{
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* pulled = mFactory->mLast;
    pulled->mParkWith = mRoot;
    JournalSensor* probe = pulled->AddSensor(QStringLiteral("probe"));
    probe->SetInterface(pulled);
    ASSERT_TRUE(mRoot->RemoveSensor(probe, true, false));
    ASSERT_EQ(mAccess->ParkedChannels(probe).size(), 1);

    mRoot->OnUsbDriverRemoved(&device);
    ASSERT_TRUE(mJournal.contains(QStringLiteral("delete type 7")));
    EXPECT_TRUE(mAccess->IsParked(probe));
    EXPECT_TRUE(mAccess->ParkedChannels(probe).isEmpty());
    EXPECT_EQ(probe->GetInterface(), nullptr);

    EXPECT_TRUE(mRoot->ReconnectSensor(probe));
    EXPECT_EQ(mRoot->GetUnconnectedSensors(), Halyx::SensorList{probe});
    mRoot->Reset();
    EXPECT_EQ(mJournal.count(QStringLiteral("delete probe")), 1);
}

// A sensor the interface let go to the unconnected list forgets the interface when the device goes,
// so exporting its logged data does not read the deleted interface.
TEST_F(DeviceUnplugTest, AnUnconnectedSensorForgetsItsPulledInterface)
{
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* pulled = mFactory->mLast;
    auto* loose = new JournalSensor(mJournal, QStringLiteral("loose"));
    loose->SetInterface(pulled);
    mRoot->AddUnconnectedSensor(loose);

    mRoot->OnUsbDriverRemoved(&device);
    ASSERT_TRUE(mJournal.contains(QStringLiteral("delete type 7")));
    EXPECT_EQ(loose->GetInterface(), nullptr);
    mRoot->ExportLoggedData(Halyx::SensorList{loose}, false);
    mRoot->Reset();
    EXPECT_EQ(mJournal.count(QStringLiteral("delete loose")), 1);
}

// An interface deletes a sensor it takes off without keeping it, whether the root removes that one
// sensor or all of them at a reset: the root keeps neither the special sensor nor an adapter input.
TEST_F(DeviceUnplugTest, SensorsAnInterfaceDeletesAreForgottenByTheRoot)
{
    mAccess->SetModulonDigitalInterface(new InputTwoAdapter);
    FakeUsbDriver device(0x0945, 9);
    mRoot->OnUsbDriverArrived(&device);
    DeviceInterface* wired = mFactory->mLast;
    wired->mParkWith = mRoot;
    JournalSensor* gate = wired->AddSensor(QStringLiteral("gate"), 266);
    ASSERT_TRUE(mRoot->RemoveSensor(gate, false, false));
    ASSERT_TRUE(mJournal.contains(QStringLiteral("delete gate")));
    EXPECT_FALSE(mAccess->HasDigitalChannelRecord(gate));

    wired->Hold(mRoot->NewSensorFromDatasheet(33002));
    ASSERT_TRUE(mRoot->RemoveSensor(mRoot->FindSensorById(33002), false, false));
    ASSERT_EQ(mJournal.count(QStringLiteral("delete built 33002")), 1);
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);

    // A new special sensor replaces no old one. The reset takes it and an unplugged adapter part off
    // the interface, which deletes them.
    wired->Hold(mRoot->NewSensorFromDatasheet(33002));
    JournalSensor* unplugged = wired->AddSensor(QStringLiteral("unplugged"), 266);
    ASSERT_TRUE(mRoot->DetachSensorFromInterface(unplugged, false));
    ASSERT_TRUE(mAccess->HasDigitalChannelRecord(unplugged));
    mRoot->Reset();
    EXPECT_EQ(mJournal.count(QStringLiteral("delete built 33002")), 2);
    EXPECT_EQ(mJournal.count(QStringLiteral("delete unplugged")), 1);
    EXPECT_EQ(mRoot->FindSensorById(33002), nullptr);
    EXPECT_FALSE(mAccess->HasDigitalChannelRecord(unplugged));
}

TEST_F(DeviceArrivalTest, AWirelessSensorHoldingLoggedDataConnectsOnlyWhenTheSubscribersAgree)
{
    Record();
    CabledDriver logging;
    logging.mLogging = true;
    auto* waiting = new DeviceInterface(mJournal, 1040, 0);
    waiting->mWireless = &logging;
    mRoot->AddInterface(waiting, {});
    waiting->AddSensor(QStringLiteral("ph"));
    // It holds a wireless driver, so a cable attaches to it only when reopening it.
    mRoot->SetReconnectingInterface(waiting);
    FakeUsbDriver cable(0x0945, 1040);
    Take();
    mRoot->OnUsbDriverArrived(&cable);
    // A logging sensor is not offered for an upgrade; a wireless interface announces its own sensors.
    EXPECT_TRUE(mFirmware.mAdded.isEmpty());
    EXPECT_EQ(Take(), (QStringList{"ConnectAndHarvestDataQuery type 1040", "InterfaceConnected type 1040"}));

    mRecorder->mConnectAnswer = false;
    mRoot->OnUsbDriverArrived(&cable);
    EXPECT_EQ(Take(), (QStringList{"ConnectAndHarvestDataQuery type 1040"}));
    mRoot->ClearReconnectingInterface();

    // Points kept with the stored flag count like logging; points without it do not.
    bool asked = true;
    logging.mLogging = false;
    logging.mPoints = 12;
    EXPECT_TRUE(mRoot->QueryConnectAndHarvest(waiting, false, asked));
    EXPECT_FALSE(asked);
    {
        // Holding Shift asks about points the sensor does not flag as new.
        SimulatedKeyboardState keyboard;
        keyboard.HoldShift(true);
        EXPECT_FALSE(mRoot->QueryConnectAndHarvest(waiting, false, asked));
        EXPECT_TRUE(asked);
    }
    logging.mStored = true;
    EXPECT_FALSE(mRoot->QueryConnectAndHarvest(waiting, false, asked));
    EXPECT_TRUE(asked);
    mRoot->OnUsbDriverRemoved(&cable);
}

TEST_F(DeviceArrivalTest, BalancePortsAreRecognisedByTheirHardwareIds)
{
    Record();
    FakeSerialPort ftdi(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6015"));
    FakeSerialPort ftdi2(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    FakeSerialPort ch340(QStringLiteral("USB\\VID_1A86&PID_7523\\5&1"));
    FakeSerialPort lowerCase(QStringLiteral("usb\\vid_1a86&pid_7523"));
    FakeSerialPort other(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6010"));

    EXPECT_FALSE(mRoot->OnSerialPortArrived(nullptr));
    EXPECT_TRUE(mRoot->OnSerialPortArrived(&other));
    EXPECT_TRUE(mRoot->OnSerialPortArrived(&lowerCase));
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());

    EXPECT_TRUE(mRoot->OnSerialPortArrived(&ftdi));
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(Interface(0)->GetType(), 18);
    EXPECT_EQ(Interface(0)->mSerial, &ftdi);
    // A balance never becomes the hardware in use.
    EXPECT_EQ(mAccess->CurrentHardwareType(), 0);
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 18", "InterfaceConnected type 18"}));

    EXPECT_TRUE(mRoot->OnSerialPortArrived(&ch340));
    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_EQ(Interface(1)->GetType(), 29);

    // Removal detaches the port and keeps the interface, which takes the next balance port.
    EXPECT_FALSE(mRoot->OnSerialPortRemoved(&ftdi));
    EXPECT_EQ(Interface(0)->mSerial, nullptr);
    EXPECT_FALSE(mRoot->OnSerialPortRemoved(&other));
    EXPECT_TRUE(mRoot->OnSerialPortArrived(&ftdi2));
    EXPECT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_EQ(Interface(0)->mSerial, &ftdi2);
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 29", "InterfaceConnected type 29",
                                   "InterfaceDisconnected type 18", "InterfaceConnected type 18"}));

    // Beside a KX100 no balance can be built.
    EXPECT_FALSE(mRoot->OnSerialPortRemoved(&ch340));
    mRoot->OnSerialPortRemoved(&ftdi2);
    mAccess->SetCurrentHardwareType(10);
    auto* third = new DeviceInterface(mJournal, 18, 0);
    third->mSerial = &ch340;
    Interface(0)->mSerial = &ftdi;
    Interface(1)->mSerial = &ftdi2;
    mRoot->AddInterface(third, {});
    FakeSerialPort another(QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    EXPECT_FALSE(mRoot->OnSerialPortArrived(&another));
}

TEST_F(DeviceArrivalTest, DeviceNamesGiveTheirInterfaceTypes)
{
    const struct Case
    {
        const char* name;
        int32_t type;
    } cases[] = {
        {"breezor 2", 17},    {"My TAVIKLINK", 16},  {"TavikLink KX700", 16},
        {"spectrometer", 20}, {"Polarimeter-1", 21}, {"kx700 go", 22},
        {"KorTemp 12", 1025}, {"Headphones", 0},     {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KorvoHardware::InterfaceTypeFromDeviceName(QString::fromUtf8(c.name)), c.type) << c.name;
    }
}

} // namespace
