#include "core/events/ZDelegate.h"
#include "core/events/ZEventHandlerHost.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/bled/BLEDScanner.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/ble/BLEInterfaceMatcher.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <functional>
#include <memory>

namespace {

constexpr int32_t kMatcherCart = 1029;
constexpr int32_t kMatcherActuator = 1057;

// A saved cart of an experiment whose accessory type the test sets: its sensors come from the file, and
// it connects its own protocol driver to a device by name, as the wireless interface does. Saved
// actuators are the program's own wireless interfaces.
class MatcherSavedUnit : public KorvoInterface
{
public:
    explicit MatcherSavedUnit(int32_t type)
    {
        SetType(type);
        LoadInterfaceDefinition(type);
    }
    bool ConnectTo(const QString& name) override
    {
        mDriver.reset();
        mDevice.clear();
        if (name.isEmpty()) {
            return true;
        }
        auto driver = std::make_unique<KorvoBLEDriver>();
        if (!driver->Connect(name)) {
            return false;
        }
        mDriver = std::move(driver);
        mDevice = name;
        return true;
    }
    QString GetConnectionName() const override { return mDevice; }
    KorvoBLEDriver* GetBLEDriver() const override { return mDriver.get(); }
    int32_t GetAccessoryType() const override { return mAccessoryType; }

    int32_t mAccessoryType = 0;

private:
    std::unique_ptr<KorvoBLEDriver> mDriver;
    QString mDevice;
};

// What the root announced about placeholders; a match result is connected the way the
// hardware-to-engine bridge connects it.
class MatcherEventLog : public ZEventHandlerHost
{
public:
    explicit MatcherEventLog(Halyx::IHalyx& root)
    {
        root.InterfaceMatchComplete.AddHandler(MakeDelegate(this, &MatcherEventLog::OnComplete));
        root.InterfaceMatchQuery.AddHandler(MakeDelegate(this, &MatcherEventLog::OnQuery));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &MatcherEventLog::OnRemoved));
    }
    void OnComplete(Halyx::IHalyx&, Halyx::InterfaceMatchCompleteEventArgs& args)
    {
        mCompleted.append(args);
        if (args.mInterface != nullptr) {
            args.mInterface->ConnectTo(args.mDeviceName);
        }
    }
    void OnQuery(Halyx::IHalyx&, Halyx::InterfaceMatchQueryEventArgs& args)
    {
        mQueryFlags.append(args.mQueryFlag);
        mQueryCandidates = args.mCandidates.size();
        args.mSelection = mSelection;
    }
    void OnRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        if (dynamic_cast<BLEInterfaceMatcher*>(args.mInterface) != nullptr) {
            ++mPlaceholdersRemoved;
        }
    }

    QVector<Halyx::InterfaceMatchCompleteEventArgs> mCompleted;
    QVector<bool> mQueryFlags;
    int mQueryCandidates = 0;
    int32_t mSelection = -1;
    int mPlaceholdersRemoved = 0;
};

class BLEInterfaceMatcherTest : public BuiltServicesRootTest
{
protected:
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        ASSERT_TRUE(WirelessInterfaceDatasheets::AddMatcherUnits());
    }
    static void TearDownTestSuite() { WirelessInterfaceDatasheets::Remove(); }

    void AddServices(KorvoHardwareServices& services) override
    {
        BuiltServicesRootTest::AddServices(services);
        auto scanner = std::make_unique<BLEDScanner>();
        mScanner = scanner.get();
        services.dongleScanner = std::move(scanner);
    }
    void RegisterFamilies(KorvoInterfaceFactory& factory) override
    {
        const auto savedUnit = [](int32_t type, int32_t, ISensorChannelIDAcquirer*) -> KorvoInterface* {
            return new MatcherSavedUnit(type);
        };
        factory.RegisterFamily(kMatcherCart, kMatcherCart, savedUnit);
        if (mSavedActuatorsKeepSensors) {
            factory.RegisterFamily(kMatcherActuator, kMatcherActuator, savedUnit);
        }
    }
    void TearDown() override
    {
        mLog.reset();
        BuiltServicesRootTest::TearDown();
    }

    // A device in radio range; the scanner owns it.
    SimulatedWirelessSensor* Device(const QString& name, int32_t kind, const QVector<uint16_t>& ids)
    {
        auto* device = new SimulatedWirelessSensor(name, kind);
        device->SetSensorIds(ids);
        mScanner->AddDevice(device);
        return device;
    }
    // The experiment's hardware section: one saved unit per entry, with the sensors on its ports.
    QVector<KorvoInterface*> OpenExperiment(int32_t type, const QVector<QVector<int32_t>>& units,
                                            int32_t subType = 0)
    {
        QString text = QStringLiteral("<Hardware>");
        for (const QVector<int32_t>& ports : units) {
            text += QStringLiteral("<Interface Type=\"%1\" SubType=\"%2\">").arg(type).arg(subType);
            for (int i = 0; i < ports.size(); ++i) {
                if (ports[i] != 0) {
                    text += QStringLiteral("<Channel Index=\"%1\"><Sensor ID=\"%2\"/></Channel>")
                                .arg(i)
                                .arg(ports[i]);
                }
            }
            text += QStringLiteral("</Interface>");
        }
        text += QStringLiteral("</Hardware>");
        QDomDocument document;
        EXPECT_TRUE(document.setContent(text));
        EXPECT_EQ(mRoot->LoadSettings(document.documentElement()), 0);
        QVector<KorvoInterface*> saved;
        for (Halyx::IInterface* interface : mRoot->GetInterfacesOfType(type, false)) {
            saved.append(dynamic_cast<KorvoInterface*>(interface));
        }
        EXPECT_EQ(saved.size(), units.size());
        mLog = std::make_unique<MatcherEventLog>(*mRoot);
        return saved;
    }
    BLEInterfaceMatcher* Placeholder() const
    {
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (auto* placeholder = dynamic_cast<BLEInterfaceMatcher*>(interface)) {
                return placeholder;
            }
        }
        return nullptr;
    }
    // Connection polls until done holds, each after the device has delivered what it sent; false when
    // a bounded number of polls did not get there.
    bool PollUntil(SimulatedWirelessSensor* device, const std::function<bool()>& done)
    {
        for (int poll = 0; poll < 10; ++poll) {
            if (!device->WaitIdle()) {
                return false;
            }
            if (done()) {
                return true;
            }
            mRoot->PollConnections();
            // The root deletes what left its list once the call that removed it has returned.
            QCoreApplication::sendPostedEvents();
        }
        return done();
    }

    BLEDScanner* mScanner = nullptr; // owned by the root
    std::unique_ptr<MatcherEventLog> mLog;
    // The program's wireless interface empties the channels of a saved actuator at its first poll while
    // it has no device, so pairing by port sensors is shown with saved actuators that keep them.
    bool mSavedActuatorsKeepSensors = false;
};

class BLEInterfaceMatcherPortsTest : public BLEInterfaceMatcherTest
{
protected:
    BLEInterfaceMatcherPortsTest() { mSavedActuatorsKeepSensors = true; }
};

// A connect request leaves the choice to a placeholder: it holds the device, is never saved or offered
// sensors, and asks the device which sensors sit on its ports.
TEST_F(BLEInterfaceMatcherTest, APlaceholderHoldsTheDeviceAndLearnsItsPorts)
{
    OpenExperiment(kMatcherActuator, {{0, 4101}, {0, 0, 4103}});
    SimulatedWirelessSensor* device = Device(QStringLiteral("Actuator 555-666"), kMatcherActuator, {0, 4102});

    ASSERT_EQ(mRoot->ConnectWirelessDevice(kMatcherActuator, 0, QStringLiteral("Actuator 555-666"), true, 0),
              nullptr);
    BLEInterfaceMatcher* placeholder = Placeholder();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(device->EventSink(), placeholder->GetBLEDriver());
    EXPECT_TRUE(placeholder->IsConnected());
    // A device that is not logging may be checked for a firmware update while it is held.
    EXPECT_EQ(mFirmware.mAddedWireless, QVector<KorvoBLEDriver*>{placeholder->GetBLEDriver()});
    KorvoBLEDriver* driver = placeholder->GetBLEDriver();
    EXPECT_FALSE(placeholder->IsListedInterface());
    EXPECT_FALSE(placeholder->IsConcreteInterface());
    EXPECT_EQ(placeholder->GetConnectionName(), QStringLiteral("Actuator 555-666"));
    EXPECT_EQ(placeholder->AddSensor({placeholder->GetChannels().first()}, 4101, 0, 0), nullptr);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Interface"));
    EXPECT_TRUE(placeholder->SaveSettings(element));
    EXPECT_FALSE(element.hasChildNodes());
    // Three plug-detect ports; the third's datasheet id is not a number and reads as 0.
    EXPECT_EQ(placeholder->GetPlugDetectChannels(), 0b111u);

    ASSERT_TRUE(device->WaitIdle());
    // The device has only two ids to report: the third port never reports, so no match is tried.
    EXPECT_EQ(placeholder->GetReportedSensorIds(), (QVector<int32_t>{0, 4102, 0}));
    EXPECT_EQ(placeholder->GetReportedChannels(), 0b011u);
    mRoot->PollConnections();
    ASSERT_TRUE(device->WaitIdle());
    EXPECT_EQ(Placeholder(), placeholder);
    EXPECT_TRUE(mLog->mCompleted.isEmpty());
    EXPECT_FALSE(placeholder->GetChannels()[0]->IsSensorDetected());
    EXPECT_TRUE(placeholder->GetChannels()[1]->IsSensorDetected());

    // Reports outside its ports are ignored.
    placeholder->OnSensorID(3, 4101);
    placeholder->OnSensorID(-1, 4101);
    EXPECT_EQ(placeholder->GetReportedChannels(), 0b011u);
    // The request to let go is carried out by the next poll, which leaves an actuator's ports empty.
    EXPECT_TRUE(placeholder->RequestDisconnect());
    mRoot->PollConnections();
    EXPECT_EQ(placeholder->GetReportedSensorIds(), (QVector<int32_t>{0, 0, 0}));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Placeholder(), nullptr);
    EXPECT_EQ(device->EventSink(), nullptr);
    EXPECT_EQ(mLog->mPlaceholdersRemoved, 1);
    EXPECT_EQ(mFirmware.mRemovedWireless, QVector<KorvoBLEDriver*>{driver});
}

// A device that advertises itself connected is matched by the sensors on its ports to the saved unit
// that held the same ones, which then takes the device over.
TEST_F(BLEInterfaceMatcherPortsTest, AnAdvertisedActuatorIsMatchedToTheSavedUnitWithTheSameSensors)
{
    const QVector<KorvoInterface*> saved = OpenExperiment(kMatcherActuator, {{0, 0, 4101}, {0, 0, 4103}});
    SimulatedWirelessSensor* device =
        Device(QStringLiteral("Actuator 111-222"), kMatcherActuator, {0, 0, 4103});
    ASSERT_TRUE(device->Connect(5000));

    ASSERT_TRUE(PollUntil(device, [this] { return !mLog->mCompleted.isEmpty(); }));
    ASSERT_EQ(mLog->mCompleted.size(), 1);
    const Halyx::InterfaceMatchCompleteEventArgs& result = mLog->mCompleted.first();
    EXPECT_EQ(result.mType, kMatcherActuator);
    EXPECT_EQ(result.mDeviceName, QStringLiteral("Actuator 111-222"));
    EXPECT_EQ(result.mInterface, saved[1]);
    EXPECT_TRUE(mLog->mQueryFlags.isEmpty());
    // The placeholder left the list once and let go of the device, which the saved unit now holds.
    EXPECT_EQ(Placeholder(), nullptr);
    EXPECT_EQ(mLog->mPlaceholdersRemoved, 1);
    EXPECT_EQ(saved[1]->GetConnectionName(), QStringLiteral("Actuator 111-222"));
    EXPECT_EQ(device->EventSink(), saved[1]->GetBLEDriver());
    EXPECT_TRUE(saved[0]->GetConnectionName().isEmpty());

    // The device is owned now: later polls make no second placeholder.
    mRoot->PollConnections();
    mRoot->PollConnections();
    EXPECT_EQ(Placeholder(), nullptr);
    EXPECT_EQ(mLog->mCompleted.size(), 1);
    EXPECT_EQ(mLog->mPlaceholdersRemoved, 1);
}

// Several saved units could be the device: the application chooses, told the caller's option, or
// refuses them all, after which the placeholder goes without announcing a match.
TEST_F(BLEInterfaceMatcherTest, TheApplicationChoosesAmongCandidatesOrDeclinesThemAll)
{
    struct Case
    {
        int32_t selection;
        int32_t option;
        int chosen; // index of the saved unit announced; -1 for no announcement
    };
    const Case cases[] = {{1, 1, 1}, {0, 0, 0}, {-1, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        TearDown();
        SetUp();
        // Neither saved unit conflicts with the device's sensor, and neither matches it exactly.
        const QVector<KorvoInterface*> saved = OpenExperiment(kMatcherActuator, {{0, 4101}, {0, 0, 4103}});
        mLog->mSelection = c.selection;
        SimulatedWirelessSensor* device =
            Device(QStringLiteral("Actuator 333-444"), kMatcherActuator, {4102, 0, 0});

        EXPECT_EQ(mRoot->ConnectWirelessDevice(kMatcherActuator, 0, QStringLiteral("Actuator 333-444"), true,
                                               c.option),
                  nullptr);
        ASSERT_NE(Placeholder(), nullptr);
        ASSERT_TRUE(PollUntil(device, [this] { return Placeholder() == nullptr; }));

        EXPECT_EQ(mLog->mQueryFlags, QVector<bool>{c.option != 0});
        EXPECT_EQ(mLog->mQueryCandidates, 2);
        EXPECT_EQ(mLog->mPlaceholdersRemoved, 1);
        if (c.chosen < 0) {
            EXPECT_TRUE(mLog->mCompleted.isEmpty());
            EXPECT_EQ(device->EventSink(), nullptr);
        } else {
            ASSERT_EQ(mLog->mCompleted.size(), 1);
            EXPECT_EQ(mLog->mCompleted.first().mInterface, saved[c.chosen]);
            EXPECT_EQ(saved[c.chosen]->GetConnectionName(), QStringLiteral("Actuator 333-444"));
        }
    }
}

// Whether a connect request waits for a placeholder depends on what the experiment left unconnected.
TEST_F(BLEInterfaceMatcherTest, APlaceholderStandsInOnlyWhenSavedUnitsWaitAndItReachesTheDevice)
{
    enum Answer
    {
        kPlaceholder, // null, with a placeholder listed
        kSavedUnit,   // the first saved unit
        kNewUnit,     // a new unit
        kNothing,     // null, and the list as it was
    };
    struct Case
    {
        const char* what;
        int32_t type;
        QVector<int32_t> savedAccessories; // one saved unit per entry, with its accessory type
        const char* device;
        Answer answer;
    };
    const Case cases[] = {
        {"two carts wait", kMatcherCart, {0, 0}, "Cart 100-001", kPlaceholder},
        {"one cart with an accessory waits", kMatcherCart, {3}, "Cart 100-001", kPlaceholder},
        {"one plain cart is simply taken", kMatcherCart, {0}, "Cart 100-001", kSavedUnit},
        {"nothing waits", kMatcherActuator, {}, "Actuator 100-002", kNewUnit},
        {"the device is not in range", kMatcherActuator, {0}, "Actuator 999-999", kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // A saved actuator without sensors is not kept when the experiment opens.
        const QVector<QVector<int32_t>> units(c.savedAccessories.size(), c.type == kMatcherActuator
                                                                             ? QVector<int32_t>{0, 4101}
                                                                             : QVector<int32_t>{});
        const QVector<KorvoInterface*> saved = OpenExperiment(c.type, units);
        for (int i = 0; i < saved.size(); ++i) {
            if (auto* cart = dynamic_cast<MatcherSavedUnit*>(saved[i])) {
                cart->mAccessoryType = c.savedAccessories[i];
            }
        }
        Device(QStringLiteral("Cart 100-001"), kMatcherCart, {});
        Device(QStringLiteral("Actuator 100-002"), kMatcherActuator, {0, 0, 0});
        const QVector<Halyx::IInterface*> before = mRoot->GetInterfaces();

        Halyx::IInterface* answer = mRoot->ConnectWirelessDevice(c.type, 0, QLatin1String(c.device), true, 0);
        EXPECT_EQ(Placeholder() != nullptr, c.answer == kPlaceholder);
        switch (c.answer) {
        case kPlaceholder:
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(mRoot->GetInterfaces().size(), before.size() + 1);
            break;
        case kSavedUnit:
            EXPECT_EQ(answer, saved.first());
            break;
        case kNewUnit:
            EXPECT_NE(answer, nullptr);
            EXPECT_FALSE(before.contains(answer));
            break;
        case kNothing:
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(mRoot->GetInterfaces(), before);
            break;
        }
    }
}

// A cart tells its sub-type and the accessory plugged into it; the saved cart with that accessory is
// the match, found at the first poll.
TEST_F(BLEInterfaceMatcherTest, ACartIsMatchedByTheAccessoryItReports)
{
    const QVector<KorvoInterface*> saved = OpenExperiment(kMatcherCart, {{}, {}, {}}, 1);
    const int32_t accessories[] = {2, 3, 5};
    for (int i = 0; i < saved.size(); ++i) {
        static_cast<MatcherSavedUnit*>(saved[i])->mAccessoryType = accessories[i];
    }
    SimulatedWirelessSensor* device = Device(QStringLiteral("Cart 200-001"), kMatcherCart, {});
    device->Extras().SetRecord(10, {1});
    device->Extras().SetResult(42, {0xA5, 3, 0, 0});

    ASSERT_EQ(mRoot->ConnectWirelessDevice(kMatcherCart, 0, QStringLiteral("Cart 200-001"), true, 0),
              nullptr);
    BLEInterfaceMatcher* placeholder = Placeholder();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetSubType(), 1);
    mRoot->PollConnections();
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(mLog->mCompleted.size(), 1);
    EXPECT_EQ(mLog->mCompleted.first().mSubType, 1);
    EXPECT_EQ(mLog->mCompleted.first().mInterface, saved[1]);
    EXPECT_EQ(saved[1]->GetConnectionName(), QStringLiteral("Cart 200-001"));
    EXPECT_EQ(Placeholder(), nullptr);
    // The accessory query went out as the device expects it.
    const auto queries = device->Extras().WritesOf(42);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(queries.front().bytes.end() - 4, queries.front().bytes.end()),
              (std::vector<uint8_t>{0xA5, 0, 0, 0}));
}

// The accessory query is repeated on every poll until its answer is a known type; the accessory it
// names is made once and only marked active again on later polls.
TEST_F(BLEInterfaceMatcherTest, TheAccessoryAnswerMakesItsAccessoryOnce)
{
    struct Case
    {
        const char* what;
        int reply;          // accessory type in the answer; -1: the command fails
        int32_t type;       // the type the placeholder keeps
        bool outputChannel; // a channel carrying the accessory's output was added
    };
    const Case cases[] = {
        {"out of range counts as none", 6, 0, false},
        {"a failed query counts as none", -1, 0, false},
        {"a plain accessory", 3, 3, false},
        {"the fan output", 1, 1, true},
        {"the motor output", 4, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        OpenExperiment(kMatcherActuator, {{0, 4101}, {0, 0, 4103}});
        // Two of three ports report, so no match is tried while the accessory is asked for.
        SimulatedWirelessSensor* device =
            Device(QStringLiteral("Actuator 777-888"), kMatcherActuator, {0, 0});
        if (c.reply < 0) {
            device->Extras().SetError(42, 3);
        } else {
            device->Extras().SetResult(42, {0xA5, static_cast<uint8_t>(c.reply), 0, 0});
        }
        mRoot->ConnectWirelessDevice(kMatcherActuator, 0, QStringLiteral("Actuator 777-888"), true, 0);
        BLEInterfaceMatcher* placeholder = Placeholder();
        ASSERT_NE(placeholder, nullptr);
        const int channels = placeholder->GetChannels().size();
        placeholder->OnAccessoryDetect(true);

        for (int poll = 0; poll < 3; ++poll) {
            mRoot->PollConnections();
        }
        EXPECT_EQ(placeholder->GetAccessoryType(), c.type);
        // Asked again while the type stays unknown, once when it is known.
        const size_t queries = device->Extras().WritesOf(42).size();
        EXPECT_EQ(queries, c.type == 0 ? 3u : 1u);
        EXPECT_EQ(placeholder->GetChannels().size(), channels + (c.outputChannel ? 1 : 0));
        const QVector<Halyx::IHardwareAccessory*> entries = placeholder->GetAccessories(c.type);
        ASSERT_EQ(entries.size(), c.type == 0 ? 0 : 1);
        if (c.type == 0) {
            continue;
        }
        EXPECT_TRUE(entries.first()->IsPresent());
        if (c.outputChannel) {
            Halyx::IOutput* output = placeholder->GetChannels().last()->GetOutput();
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(entries.first()->GetOutput(), output);
            EXPECT_EQ(placeholder->GetOutputs(), QVector<Halyx::IOutput*>{output});
            EXPECT_EQ(output->GetName(), ZHWResourceInfo::GetInstance()->GetInterfaceString(
                                             c.type == 1 ? QStringLiteral("VentiqAccessory")
                                                         : QStringLiteral("RoteloAccessory")));
        }
        EXPECT_TRUE(mLog->mCompleted.isEmpty());
    }
}

// Unplugging the fan and plugging the motor swaps the output on the same channel; the fan's output comes
// back when the fan does. The root later releases the channels before deleting the placeholder.
TEST_F(BLEInterfaceMatcherTest, OutputAccessoriesShareTheLastChannelWhenTheyAreSwapped)
{
    OpenExperiment(kMatcherActuator, {{0, 4101}});
    SimulatedWirelessSensor* device = Device(QStringLiteral("Actuator 121-212"), kMatcherActuator, {0, 0});
    mRoot->ConnectWirelessDevice(kMatcherActuator, 0, QStringLiteral("Actuator 121-212"), true, 0);
    BLEInterfaceMatcher* placeholder = Placeholder();
    ASSERT_NE(placeholder, nullptr);
    const int channels = placeholder->GetChannels().size();
    auto plug = [&](uint8_t accessory) {
        placeholder->OnAccessoryDetect(false);
        mRoot->PollConnections();
        device->Extras().SetResult(42, {0xA5, accessory, 0, 0});
        placeholder->OnAccessoryDetect(true);
        mRoot->PollConnections();
        EXPECT_EQ(placeholder->GetAccessoryType(), accessory);
        EXPECT_EQ(placeholder->GetChannels().size(), channels + 1);
        return placeholder->GetChannels().last()->GetOutput();
    };

    Halyx::IOutput* fan = plug(1);
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->GetOutputType(), 7u);
    Halyx::IOutput* motor = plug(4);
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->GetOutputType(), 12u);
    EXPECT_EQ(placeholder->GetAccessories(4),
              QVector<Halyx::IHardwareAccessory*>{dynamic_cast<Halyx::IHardwareAccessory*>(motor)});
    EXPECT_EQ(plug(1), fan);
    EXPECT_TRUE(mLog->mCompleted.isEmpty());
}

// A device plugged in by its cable is asked the same through the cable, and let go when it is unplugged.
TEST_F(BLEInterfaceMatcherTest, ACabledActuatorIsAskedForItsPortsThroughItsCable)
{
    SimulatedWirelessSensor* cabled = nullptr;
    KorvoBLEDriver::SetCableDeviceFactory([&cabled](UsbDriver&) {
        auto device =
            std::make_unique<SimulatedWirelessSensor>(QStringLiteral("Actuator 900-900"), kMatcherActuator);
        device->SetSensorIds({0, 4102});
        cabled = device.get();
        return std::unique_ptr<IBLEDevice>(std::move(device));
    });
    struct FactoryReset
    {
        ~FactoryReset() { KorvoBLEDriver::SetCableDeviceFactory(nullptr); }
    } reset;
    FakeUsbDriver cable(0x08F7, 0x0010);
    BLEInterfaceMatcher placeholder(kMatcherActuator, 0, QStringLiteral("Actuator 900-900"), false);
    // The firmware registry knows the cable's device: its entry is served by the new wireless driver.
    mFirmware.mEntryDriver = &cable;

    ASSERT_TRUE(placeholder.SetUsbDriver(&cable));
    EXPECT_EQ(placeholder.GetUsbDriver(), &cable);
    EXPECT_NE(mFirmware.mEntry.mBleDriver, nullptr);
    EXPECT_EQ(mFirmware.mEntry.mBleDriver, placeholder.GetBLEDriver());
    EXPECT_TRUE(placeholder.IsConnected());
    ASSERT_NE(cabled, nullptr);
    ASSERT_TRUE(cabled->WaitIdle());
    EXPECT_EQ(placeholder.GetReportedSensorIds(), (QVector<int32_t>{0, 4102, 0}));

    EXPECT_TRUE(placeholder.SetUsbDriver(nullptr));
    EXPECT_EQ(placeholder.GetUsbDriver(), nullptr);
    EXPECT_FALSE(placeholder.IsConnected());
}

// A dropped radio link is passed to the firmware registry at the next poll for the driver that
// dropped it: a cable plugged in before that poll keeps its registry entry.
TEST_F(BLEInterfaceMatcherTest, ALinkDropReachesTheRegistryOnlyForTheDriverThatDropped)
{
    KorvoBLEDriver::SetCableDeviceFactory([](UsbDriver&) {
        auto device =
            std::make_unique<SimulatedWirelessSensor>(QStringLiteral("Actuator 100-002"), kMatcherActuator);
        device->SetSensorIds({0, 0, 0});
        return std::unique_ptr<IBLEDevice>(std::move(device));
    });
    struct FactoryReset
    {
        ~FactoryReset() { KorvoBLEDriver::SetCableDeviceFactory(nullptr); }
    } reset;
    Device(QStringLiteral("Actuator 100-002"), kMatcherActuator, {0, 0, 0});
    BLEInterfaceMatcher placeholder(kMatcherActuator, 0, QStringLiteral("Actuator 100-002"), false);
    ASSERT_TRUE(placeholder.ConnectTo(QStringLiteral("Actuator 100-002")));
    placeholder.OnInterfaceDisconnected(0);

    FakeUsbDriver cable(0x08F7, 0x0010);
    mFirmware.mEntryDriver = &cable;
    ASSERT_TRUE(placeholder.SetUsbDriver(&cable));
    KorvoBLEDriver* wired = placeholder.GetBLEDriver();
    ASSERT_NE(wired, nullptr);
    placeholder.PollForConnections();
    EXPECT_FALSE(mFirmware.mRemovedWireless.contains(wired));
    EXPECT_EQ(mFirmware.mEntry.mBleDriver, wired);
}

} // namespace
