/*
 * Checks the operations of the hardware root on sensors, interfaces, channels, outputs and
 * accessories. A test builds a root with MakeRoot, fills its lists through mAccess or the
 * Interface_ helper, calls a group of operations and compares results and journal lines. The fakes
 * and the event listener write to the same mJournal, so one list shows how calls, events and
 * deletions follow each other. Sensors and interfaces placed in the root are left for it to
 * delete, and TearDown destroys the root while the journal still exists.
 */
#include "hardware/KorvoHardware.h"

#include "core/events/ZEventHandlerHost.h"
#include "hardware/BookkeepingFakes.h"
#include "hardware/interfaces/SensorNameRegistry.h"
#include "hardware/matching/IHardwareConstructor.h"
#include "hardware/matching/MatchingTestTools.h"
#include "hardware/matching/ZHardwareMapper.h"
#include "hardware/matching/ZHardwareMatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>

namespace {

class RootSensorOperationsTest : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so fakes deleted with the root can still write to
    // mJournal. The empty services keep a factory of this test from reaching the next root.
    void TearDown() override
    {
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    // Services are set before the instance is created so that the new root has the factory.
    // mAccess is replaced with each root because it refers to one instance. Without a factory
    // mFactory stays null.
    KorvoHardware& MakeRoot(bool withFactory = false)
    {
        if (withFactory) {
            KorvoHardwareServices services;
            auto factory = std::make_unique<BookSensorFactory>(mJournal);
            mFactory = factory.get();
            services.sensorFactory = std::move(factory);
            KorvoHardware::SetServices(std::move(services));
        }
        KorvoHardware::CreateInstance(true);
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*KorvoHardware::GetInstance());
        return *KorvoHardware::GetInstance();
    }

    // The sensor belongs to nobody until it is listed, parked or plugged in; a test that leaves it
    // free has to delete it.
    BookSensor* Sensor(const QString& name, int32_t id = 100) { return new BookSensor(mJournal, name, id); }
    // Interface stands for a fake whose constructor takes journal, name, type and channel count.
    // The object goes straight into the root's interface list, so the order of these calls fixes
    // the order of later results.
    template <class Interface = BookInterface>
    Interface* Interface_(const QString& name, int32_t type, int channels = 0)
    {
        auto* interface = new Interface(mJournal, name, type, channels);
        mAccess->AddInterface(interface);
        return interface;
    }

    QStringList mJournal;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
    BookSensorFactory* mFactory = nullptr;
};

TEST_F(RootSensorOperationsTest, SensorListsKeepTheRootsOrderAndFilterOnTheSensorsFlags)
{
    KorvoHardware& root = MakeRoot();
    FakeHardwareMeasurement hidden, shownFree, shownWired;
    // hidden is left out of GetAllMeasurements but is still found by its id.
    hidden.mVisible = false;
    hidden.mInternal = true;
    BookSensor* adapter = Sensor(QStringLiteral("adapter"));
    adapter->mAdapterPart = true;
    adapter->mMeasurements = {&hidden, &shownFree};
    // With the 1 and 3 of the other sensor the union is 1, 3, 5: sorted, and the shared 1 appears
    // once.
    adapter->mValues = {5.0, 1.0};
    mAccess->AddUnconnectedSensor(adapter);
    auto* wired = Interface_(QStringLiteral("wired"), 7, 3);
    BookSensor* off = Sensor(QStringLiteral("off"));
    off->mTurnedOn = false;
    BookSensor* unlisted = Sensor(QStringLiteral("unlisted"));
    unlisted->mListedForData = false;
    unlisted->mMeasurements = {&shownWired};
    unlisted->mValues = {1.0, 3.0};
    wired->Plug(0, off);
    wired->Plug(1, unlisted);
    auto* placeholder = Interface_(QStringLiteral("placeholder"), 1030, 1);
    // waiting therefore shows up in the connected lists but not in GetMatchedSensors.
    placeholder->mMatched = false;
    BookSensor* waiting = Sensor(QStringLiteral("waiting"));
    placeholder->Plug(0, waiting);

    // Unconnected sensors come first, then the interfaces in list order and, within one, the
    // channels in order.
    EXPECT_EQ(root.GetSensors(), (Halyx::SensorList{adapter, off, unlisted, waiting}));
    EXPECT_EQ(root.GetConnectedSensors(), (Halyx::SensorList{off, unlisted, waiting}));
    EXPECT_EQ(root.GetConnectedEnabledSensors(), (Halyx::SensorList{unlisted, waiting}));
    EXPECT_EQ(root.GetConnectedVisibleSensors(), (Halyx::SensorList{off, unlisted, waiting}));
    EXPECT_EQ(root.GetVisibleSensors(), (Halyx::SensorList{off, unlisted, waiting}));
    EXPECT_EQ(root.GetVisibleSensorsWithData(), (Halyx::SensorList{off, waiting}));
    EXPECT_EQ(root.GetMatchedSensors(), (Halyx::SensorList{adapter, off, unlisted}));
    EXPECT_EQ(root.GetAllMeasurements(), (QVector<Halyx::IMeasurement*>{&shownFree, &shownWired}));
    EXPECT_EQ(root.FindMeasurementByUuid(hidden.mEUID), &hidden);
    EXPECT_EQ(root.FindMeasurementByUuid(QUuid::createUuid()), nullptr);
    EXPECT_EQ(root.GetSensorValueUnion(), (QVector<double>{1.0, 3.0, 5.0}));
    EXPECT_EQ(root.GetMatchedInterfaces(0, false), (QVector<Halyx::IInterface*>{wired}));
    // Type 0 sets no type filter, and true asks for interfaces that are not connected. wired
    // therefore appears only after mConnected is cleared, and then for its own type 7.
    EXPECT_TRUE(root.GetMatchedInterfaces(0, true).isEmpty());
    wired->mConnected = false;
    EXPECT_EQ(root.GetMatchedInterfaces(7, true), (QVector<Halyx::IInterface*>{wired}));
    EXPECT_TRUE(root.GetMatchedInterfaces(8, false).isEmpty());

    // The old content is replaced: waiting does not keep its first place but ends up third, in the
    // root's order.
    Halyx::SensorList collected{waiting};
    root.CollectConnectedSensors(collected);
    EXPECT_EQ(collected, (Halyx::SensorList{off, unlisted, waiting}));
}

// A placeholder waits for a wireless device whose interface is not decided yet: neither it nor its
// sensors may be paired with saved hardware or a cabled device.
TEST_F(RootSensorOperationsTest, TheMatchersPairNothingWithAPlaceholderOrItsSensors)
{
    KorvoHardware& root = MakeRoot();
    auto* placeholder = Interface_(QStringLiteral("placeholder"), 1030, 1);
    placeholder->mMatched = false;
    placeholder->Plug(0, Sensor(QStringLiteral("waiting")));

    // Saved hardware: a wireless unit like it and a wired interface whose sensor may come from the pool.
    struct : IHardwareConstructor
    {
        // Creation gives null throughout, so a pairing can come only from hardware the root
        // already has.
        Halyx::IInterface* CreateInterface(int32_t, int32_t) override { return nullptr; }
        Halyx::IInterface* ApplyAccessoryType(Halyx::IInterface*, int32_t) override { return nullptr; }
        Halyx::IOutput* CreateOutput(Halyx::IInterface*, int32_t) override { return nullptr; }
        Halyx::ISensor* CreateSensor(Halyx::IInterface*, int32_t, int32_t) override { return nullptr; }
    } makesNothing;
    ZHardwareMatcher matcher;
    matcher.SetHardwareConstructor(&makesNothing);
    ZHardwareMapper mapper;
    QDomDocument document;
    // Both saved sensors carry id 100, the default id of the waiting sensor, and the first saved
    // interface has the placeholder's type 1030, so type and id alone would allow a pairing.
    matcher.LoadRequiredHardware(HardwareElement(document, InterfaceXml(1, 1030) + SensorXml(2, 1, 100, -1) +
                                                               InterfaceXml(3, 7) +
                                                               SensorXml(4, 3, 100, -1)));
    matcher.Match(mapper);
    EXPECT_TRUE(mapper.GetInterfaceMap().isEmpty());
    EXPECT_TRUE(mapper.GetSensorMap().isEmpty());

    // A cable of its type finds no interface waiting for it.
    bool error = false;
    // error starts false, so the check after it shows that the call set it along with returning
    // null.
    EXPECT_EQ(root.MatchUsbWirelessDevice(1030, 0, QStringLiteral("GDX-ACC 1"), 0, nullptr, error), nullptr);
    EXPECT_TRUE(error);
}

TEST_F(RootSensorOperationsTest, PairedSensorsCountConnectedSensorsOfEitherIdOfThePair)
{
    KorvoHardware& root = MakeRoot();
    // Unconnected, so it does not make a pair with sensor a below, although both have id 2041.
    mAccess->AddUnconnectedSensor(Sensor(QStringLiteral("free"), 2041));
    auto* first = Interface_(QStringLiteral("first"), 7, 2);
    first->Plug(0, Sensor(QStringLiteral("a"), 2041));
    EXPECT_FALSE(root.HasTwoPairedSensors(2041));
    EXPECT_FALSE(root.ArePairedSensorsSplit(2041));

    // 2041 and 2097 are partners: one of each counts as two, whichever id is asked for. Both sit
    // on one interface, so they are not split; sensor c on a second interface changes that.
    first->Plug(1, Sensor(QStringLiteral("b"), 2097));
    EXPECT_TRUE(root.HasTwoPairedSensors(2041));
    EXPECT_TRUE(root.HasTwoPairedSensors(2097));
    EXPECT_FALSE(root.ArePairedSensorsSplit(2097));

    auto* second = Interface_(QStringLiteral("second"), 7, 1);
    second->Plug(0, Sensor(QStringLiteral("c"), 2097));
    EXPECT_TRUE(root.ArePairedSensorsSplit(2041));
    // Without a pair partner only the id itself counts.
    EXPECT_FALSE(root.HasTwoPairedSensors(4101));
}

TEST_F(RootSensorOperationsTest, MultipleWirelessConnectionsCountOverTheAirUnitsBesideCabledOnes)
{
    // driver gives the unit a wireless driver, cabled a USB driver; a cabled unit in the table has
    // both.
    struct Unit
    {
        int32_t type;
        bool driver;
        bool cabled;
    };
    struct Case
    {
        const char* name;
        std::vector<Unit> units;
        bool multiple;
    };
    // The result is true when at least two counted units have a driver and at least one of them is
    // not cabled. "cabled first" has two units, one over the air, so true; "two cabled" has none
    // over the air, so false; a unit beside one of type 1279 or 7 counts as one, so false.
    const Case cases[] = {
        {"two over the air", {{1030, true, false}, {1031, true, false}}, true},
        {"cabled first", {{1030, true, true}, {1031, true, false}}, true},
        {"cabled later", {{1030, true, false}, {1031, true, true}}, true},
        {"one over the air", {{1030, true, false}}, false},
        {"two cabled", {{1030, true, true}, {1031, true, true}}, false},
        {"one without driver", {{1030, true, false}, {1031, false, false}}, false},
        {"type 1279 is not counted", {{1030, true, false}, {1279, true, false}}, false},
        {"wired interfaces are not counted", {{1030, true, false}, {7, true, false}}, false},
    };
    ReceiverDriver driver;
    // Only its address is used, as a non-null UsbDriver pointer; nothing may dereference it.
    char usbToken = 0;
    for (const Case& c : cases) {
        // A fresh root for each case, since the interfaces of the last case would otherwise be
        // counted too.
        KorvoHardware& root = MakeRoot();
        int n = 0;
        for (const Unit& unit : c.units) {
            auto* interface = Interface_(QStringLiteral("unit %1").arg(++n), unit.type);
            interface->mWirelessDriver = unit.driver ? &driver : nullptr;
            interface->mUsbDriver = unit.cabled ? reinterpret_cast<UsbDriver*>(&usbToken) : nullptr;
        }
        EXPECT_EQ(root.HasMultipleWirelessConnections(), c.multiple) << c.name;
        KorvoHardware::DestroyInstance();
    }
}

TEST_F(RootSensorOperationsTest, LoggedDataIsExportedOncePerInterfaceUntilOneFails)
{
    KorvoHardware& root = MakeRoot();
    auto* first = Interface_(QStringLiteral("first"), 1030, 3);
    auto* second = Interface_(QStringLiteral("second"), 1031, 1);
    auto* third = Interface_(QStringLiteral("third"), 1032, 1);
    for (int i = 0; i < 3; ++i) {
        first->Plug(i, Sensor(QStringLiteral("s%1").arg(i)));
    }
    second->Plug(0, Sensor(QStringLiteral("t")));
    third->Plug(0, Sensor(QStringLiteral("u")));
    // On no interface, so it has nothing to export and must not turn the result false. It lives on
    // the stack and is never given to the root to own.
    BookSensor loose(mJournal, QStringLiteral("loose"));

    EXPECT_TRUE(root.ExportLoggedData({}, false));
    EXPECT_TRUE(root.ExportLoggedData(first->GetSensors() + Halyx::SensorList{&loose}, true));
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("export first")});

    mJournal.clear();
    // The failure on second ends the export: third is not asked, and the result is false.
    second->mExports = false;
    const Halyx::SensorList all = root.GetConnectedSensors();
    EXPECT_FALSE(root.ExportLoggedData(all, false));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("export first"), QStringLiteral("export second")}));
    mJournal.clear();
}

TEST_F(RootSensorOperationsTest, AFreeChannelForASensorKindPassesEveryFilter)
{
    KorvoHardware& root = MakeRoot();
    auto* skipped = Interface_(QStringLiteral("receiver"), 1057);
    // A free channel of the right kind on the first interface; the type 1057 interface has to be
    // passed over.
    skipped->AddChannel(2);
    auto* interface = Interface_(QStringLiteral("wired"), 7);
    interface->AddChannel(5);
    // The kind 2 channels up to free fail one condition each: a sensor on it, a non-zero ordinal,
    // disabled, occupied, on the expansion ports. free comes last, so returning it proves that the
    // others were rejected.
    BookChannel* taken = interface->AddChannel(2);
    taken->mSensor = Sensor(QStringLiteral("on it"));
    interface->AddChannel(2)->mOrdinal = 1;
    interface->AddChannel(2)->mEnabled = false;
    interface->AddChannel(2)->mOccupied = true;
    interface->AddChannel(2)->mExpansion = true;
    BookChannel* free = interface->AddChannel(2);
    BookChannel* digital = interface->AddChannel(1);
    digital->mExpansion = true;

    EXPECT_EQ(root.FindChannelForSensorType(5), nullptr);
    EXPECT_EQ(root.FindChannelForSensorType(2), free);
    // Only analog channels on the expansion ports are left out.
    EXPECT_EQ(root.FindChannelForSensorType(1), digital);
    EXPECT_EQ(root.FindChannelForSensorType(3), nullptr);
}

TEST_F(RootSensorOperationsTest, OutputsAreFoundOnInterfacesThenOnTheirAccessories)
{
    KorvoHardware& root = MakeRoot();
    // generator is the only enabled output of kind 5; spare has the same kind but is off, so the
    // answer of IsKind5OutputEnabled hangs on generator alone.
    BookOutput power(4, false), generator(5, true), onAccessory(7, false), spare(5, false);
    auto* wired = Interface_(QStringLiteral("wired"), 7);
    wired->mOutputs = {&power, &generator};
    BookChannel* outputChannel = wired->AddChannel(4);
    outputChannel->mOutput = &generator;
    auto* cart = Interface_(QStringLiteral("cart"), 1029);
    cart->mOutputs = {&spare};
    BookAccessory accessory(mJournal, QStringLiteral("fan"));
    accessory.mOutput = &onAccessory;
    cart->mAccessories = {&accessory};

    EXPECT_EQ(root.FindOutputByUuid(generator.mEUID), &generator);
    EXPECT_EQ(root.FindOutputByUuid(onAccessory.mEUID), &onAccessory);
    EXPECT_EQ(root.FindOutputByUuid(QUuid::createUuid()), nullptr);
    EXPECT_EQ(root.FindChannelOfOutput(&generator), outputChannel);
    EXPECT_EQ(root.FindChannelOfOutput(&power), nullptr);

    QVector<Halyx::IInterface*> owners;
    // Outputs and owners run in parallel: generator belongs to wired at index 0, spare to cart at
    // index 1. The accessory's output has kind 7 and is not in the result.
    EXPECT_EQ(root.GetOutputsOfType(5, owners), (QVector<Halyx::IOutput*>{&generator, &spare}));
    EXPECT_EQ(owners, (QVector<Halyx::IInterface*>{wired, cart}));

    EXPECT_TRUE(root.IsKind5OutputEnabled());
    generator.mEnabled = false;
    EXPECT_FALSE(root.IsKind5OutputEnabled());
}

TEST_F(RootSensorOperationsTest, ACartGetsAnAccessoryOutputOnlyWhileItHasNone)
{
    KorvoHardware& root = MakeRoot();
    // Destroyed at the end of the test body, before TearDown destroys the root it listens to.
    EventJournal events(root, mJournal);
    BookOutput made;
    auto* cart = Interface_(QStringLiteral("cart"), 1029);
    cart->mMadeOutput = &made;
    auto* other = Interface_(QStringLiteral("other"), 1030);
    other->mMadeOutput = &made;

    // Three refusals: kind 8 on a cart, kind 7 on a type 1030 interface, and no interface. The
    // empty journal shows the interfaces were not even asked.
    EXPECT_EQ(root.AttachAccessoryOutput(8, cart), nullptr);
    EXPECT_EQ(root.AttachAccessoryOutput(7, other), nullptr);
    EXPECT_EQ(root.AttachAccessoryOutput(7, nullptr), nullptr);
    EXPECT_TRUE(mJournal.isEmpty());

    EXPECT_EQ(root.AttachAccessoryOutput(7, cart), &made);
    // The two lines are read by index, so the size is checked first. The output is made before it
    // is announced.
    ASSERT_EQ(mJournal.size(), 2);
    EXPECT_EQ(mJournal.at(0), QStringLiteral("create accessory output 7"));
    EXPECT_TRUE(mJournal.at(1).startsWith(QStringLiteral("OutputAdded ")));
    EXPECT_FALSE(made.mName.isEmpty());

    mJournal.clear();
    EXPECT_EQ(root.AttachAccessoryOutput(7, cart), nullptr);
    EXPECT_TRUE(mJournal.isEmpty());

    // A cart that makes no output gives none.
    auto* refusing = Interface_(QStringLiteral("refusing"), 1029);
    // Kind 12 is accepted and the cart is asked, but its null answer sends no OutputAdded event.
    EXPECT_EQ(root.AttachAccessoryOutput(12, refusing), nullptr);
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("create accessory output 12")});
}

TEST_F(RootSensorOperationsTest, CartAccessoriesAreChangedOrSetAndDeletedById)
{
    KorvoHardware& root = MakeRoot();
    auto* cart = Interface_(QStringLiteral("cart"), 1029);
    // With nothing attached the accessory is set; once mAccessoryAttached is true the same call
    // changes it instead. Accessory 4 and a type 1030 interface are refused without a journal
    // line.
    EXPECT_TRUE(root.SelectCartAccessory(2, cart));
    cart->mAccessoryAttached = true;
    EXPECT_TRUE(root.SelectCartAccessory(5, cart));
    EXPECT_FALSE(root.SelectCartAccessory(4, cart));
    EXPECT_FALSE(root.SelectCartAccessory(3, Interface_(QStringLiteral("sensor"), 1030)));
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("set accessory 2"), QStringLiteral("change accessory 5")}));

    mJournal.clear();
    auto* fan = new BookAccessory(mJournal, QStringLiteral("fan"));
    mAccess->AddAccessory(fan);
    EXPECT_FALSE(root.DeleteAccessoryByUuid(QUuid::createUuid()));
    EXPECT_TRUE(root.DeleteAccessoryByUuid(fan->mEUID));
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete fan")});
    EXPECT_EQ(mAccess->AccessoryCount(), 0);
}

TEST_F(RootSensorOperationsTest, SensorsCreatedByIdAreListedAndAnnouncedOnlyWhenTheDatasheetKnowsThem)
{
    KorvoHardware& root = MakeRoot(true);
    EventJournal events(root, mJournal);

    EXPECT_EQ(root.CreateSensorById(9999), nullptr);
    EXPECT_TRUE(mJournal.isEmpty());

    Halyx::ISensor* sensor = root.AddSensorById(4101);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4101);
    EXPECT_EQ(root.GetUnconnectedSensors(), Halyx::SensorList{sensor});
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("SensorChanged made 1"), QStringLiteral("SensorAdded made 1")}));

    // An adapter part joins the digital adapter interface, which joins the interface list.
    mJournal.clear();
    mFactory->mAdapterParts = true;
    auto* digital = new BookDigitalInterface(mJournal);
    // Set but not listed, so the interface check below shows that the call itself lists it.
    mAccess->SetModulonDigitalInterface(digital);
    Halyx::ISensor* adapter = root.CreateSensorById(4103);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(mJournal.first(), QStringLiteral("adapter add made 2 at -1"));
    EXPECT_EQ(root.GetInterfaces(), QVector<Halyx::IInterface*>{digital});
    mJournal.clear();
}

TEST_F(RootSensorOperationsTest, SensorsFromSavedElementsReadTheirIdAndSettings)
{
    KorvoHardware& root = MakeRoot(true);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    element.setAttribute(QStringLiteral("Label"), QStringLiteral("left"));

    for (const QString& id :
         {QStringLiteral("abc"), QString(), QStringLiteral("9999"), QStringLiteral("4101x")}) {
        // setAttribute replaces the previous value. 4101x is refused although 4101 is known, so
        // the entire text must be a number.
        element.setAttribute(QStringLiteral("ID"), id);
        EXPECT_EQ(root.CreateSensorFromElement(element), nullptr) << id.toStdString();
    }
    element.setAttribute(QStringLiteral("ID"), QStringLiteral("4105"));
    Halyx::ISensor* sensor = root.CreateSensorFromElement(element);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4105);
    // made 1 is the factory's first sensor, so the four refused elements never got as far as
    // building one.
    EXPECT_TRUE(mJournal.contains(QStringLiteral("load made 1 left")));
    EXPECT_EQ(root.GetUnconnectedSensors(), Halyx::SensorList{sensor});

    // A datasheet-form element the sensor cannot read builds nothing and leaks nothing.
    mJournal.clear();
    // The sensor is built before it reads the element, so the failure has to delete it again; made
    // 2 is that sensor.
    mFactory->mParses = false;
    EXPECT_EQ(root.NewSensorFromElement(element), nullptr);
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete made 2")});
}

TEST_F(RootSensorOperationsTest, TheSpecialSensorIsTheLastBuiltOfItsId)
{
    KorvoHardware& root = MakeRoot(true);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    element.setAttribute(QStringLiteral("ID"), 33002);
    EXPECT_EQ(root.FindSensorById(33002), nullptr);

    KorvoSensor* older = root.NewSensorFromElement(element);
    // Listing older is what keeps it: made 1 survives when a later special sensor takes its place,
    // while the unlisted made 2 is deleted once newest is built.
    root.AddUnconnectedSensor(older);
    KorvoSensor* newer = root.NewSensorFromElement(element);
    EXPECT_EQ(root.FindSensorById(33002), newer);
    // An unlisted special sensor that is replaced is deleted, a listed one is kept.
    KorvoSensor* newest = root.NewSensorFromElement(element);
    EXPECT_EQ(root.FindSensorById(33002), newest);
    EXPECT_TRUE(mJournal.contains(QStringLiteral("delete made 2")));
    EXPECT_FALSE(mJournal.contains(QStringLiteral("delete made 1")));
    EXPECT_EQ(root.GetUnconnectedSensors(), Halyx::SensorList{older});
}

TEST_F(RootSensorOperationsTest, UnconnectedSensorsAreListedOnceAndClaimedById)
{
    KorvoHardware& root = MakeRoot();
    EventJournal events(root, mJournal);
    BookSensor* combined = Sensor(QStringLiteral("combined"), 22128);
    BookSensor* part = Sensor(QStringLiteral("part"), 21005);
    root.AddUnconnectedSensor(combined);
    root.AddUnconnectedSensor(part);
    root.AddUnconnectedSensor(part);
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("SensorChanged combined"), QStringLiteral("SensorChanged part")}));

    EXPECT_EQ(root.ClaimUnconnectedSensor(21005), part);
    EXPECT_EQ(root.ClaimUnconnectedSensor(21005), nullptr);
    root.AddUnconnectedSensor(part);
    // combined has the id itself; with it gone, part with id 21005 is accepted in its stead.
    EXPECT_EQ(root.ClaimUnconnectedSensor(22128), combined);
    EXPECT_EQ(root.ClaimUnconnectedSensor(22128), part);
    EXPECT_TRUE(root.GetUnconnectedSensors().isEmpty());
    // Ids that 22128 does not accept. The sensors stay listed, so by the last pass four of them
    // are on offer and still none is taken.
    for (int32_t id : {21000, 21011, 21029, 21036}) {
        root.AddUnconnectedSensor(Sensor(QStringLiteral("near"), id));
        EXPECT_EQ(root.ClaimUnconnectedSensor(22128), nullptr) << id;
    }
    // Claimed sensors have left the root's list, so the test has to delete them.
    delete combined;
    delete part;
    mJournal.clear();
}

TEST_F(RootSensorOperationsTest, SensorsWaitingOnChannelsAreFoundByIdOrByGroupForAStandInId)
{
    KorvoHardware& root = MakeRoot();
    auto* wired = Interface_(QStringLiteral("wired"), 2, 2);
    BookSensor* present = Sensor(QStringLiteral("present"), 4101);
    // Already plugged in, so the search for 4101 passes over it and goes on to waiting on the
    // second interface.
    present->mPluggedIn = true;
    BookSensor* grouped = Sensor(QStringLiteral("grouped"), 4102);
    // In group 6 as well, but on an interface that is not a bus one, so 221 must not stop here.
    grouped->mGroups = {6};
    wired->Plug(0, present);
    wired->Plug(1, grouped);
    auto* bus = Interface_<BookBusInterface>(QStringLiteral("bus"), 7, 2);
    BookSensor* waiting = Sensor(QStringLiteral("waiting"), 4101);
    BookSensor* busGrouped = Sensor(QStringLiteral("bus grouped"), 4103);
    busGrouped->mGroups = {6};
    bus->Plug(0, waiting);
    bus->Plug(1, busGrouped);

    // Both start at -1, so the interface index 1 and channel 0 found must have been written by the
    // call.
    int interfaceIndex = -1;
    int channelIndex = -1;
    EXPECT_EQ(root.FindSensorOnChannels(4101, interfaceIndex, channelIndex), waiting);
    EXPECT_EQ(interfaceIndex, 1);
    EXPECT_EQ(channelIndex, 0);
    // 221 takes a group-6 sensor only on an interface of the sensor bus.
    EXPECT_EQ(root.FindSensorOnChannels(221, interfaceIndex, channelIndex), busGrouped);
    EXPECT_EQ(channelIndex, 1);
    EXPECT_EQ(root.FindSensorOnChannels(4106, interfaceIndex, channelIndex), nullptr);
}

TEST_F(RootSensorOperationsTest, DetachedInterfacesLeaveTogetherAndAreDeletedAfterTheCall)
{
    KorvoHardware& root = MakeRoot();
    EventJournal events(root, mJournal);
    auto* digital = new BookDigitalInterface(mJournal);
    mAccess->SetModulonDigitalInterface(digital);
    mAccess->AddInterface(digital);
    auto* present = Interface_(QStringLiteral("present"), 7);
    auto* goneA = Interface_(QStringLiteral("gone a"), 7, 1);
    auto* goneB = Interface_(QStringLiteral("gone b"), 8);
    auto* staying = Interface_(QStringLiteral("staying"), 7);
    goneA->mConnected = false;
    goneA->Plug(0, Sensor(QStringLiteral("on a")));
    goneB->mConnected = false;
    staying->mConnected = false;
    // Disconnected like the two gone ones, but being in use keeps it in the list.
    staying->mInUse = true;

    // The removed objects are still alive after this call: they wait in the detached list, and
    // their delete lines come with the posted events.
    root.RemoveDetachedInterfaces();
    EXPECT_EQ(root.GetInterfaces(), (QVector<Halyx::IInterface*>{digital, present, staying}));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("InterfaceRemoved gone a singly"),
                                     QStringLiteral("InterfaceRemoved gone b singly")}));
    EXPECT_EQ(mAccess->DetachedCount(), 2);

    mJournal.clear();
    // The test runs no event loop, so the posted deletion is delivered by hand. The sensor "on a"
    // is announced as removed while it still exists, before its interface deletes it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("SensorRemoved on a"), QStringLiteral("delete gone a"),
                                     QStringLiteral("delete on a"), QStringLiteral("delete gone b")}));
    EXPECT_EQ(mAccess->DetachedCount(), 0);
    mJournal.clear();
}

TEST_F(RootSensorOperationsTest, WirelessClocksDigitalAdapterAndMicrophoneRates)
{
    KorvoHardware& root = MakeRoot();
    Interface_(QStringLiteral("wired"), 7);
    Interface_<BookWirelessInterface>(QStringLiteral("wireless"), 1030);
    EXPECT_TRUE(root.UpdateWirelessInterfaces());
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("sync wireless")});
    EXPECT_TRUE(mAccess->TimeSyncPending());

    // A leftover value that must be cleared when there are no rates to give.
    QVector<int32_t> rates{1};
    root.GetMicrophoneSampleRates(rates);
    EXPECT_TRUE(rates.isEmpty());
    // The rates come from the on-board interface's microphone; another interface of its type has none.
    Interface_(QStringLiteral("on-board"), 23);
    rates = {1};
    root.GetMicrophoneSampleRates(rates);
    EXPECT_TRUE(rates.isEmpty());

    // The adapter channel is given only when the digital interface is both set and in the
    // interface list: this call has neither, the next only the pointer, the third both.
    EXPECT_EQ(root.GetModulonDigitalAdapter(), nullptr);
    auto* digital = new BookDigitalInterface(mJournal);
    BookChannel free(digital, 1, 1);
    digital->mFreeChannel = &free;
    mAccess->SetModulonDigitalInterface(digital);
    EXPECT_EQ(root.GetModulonDigitalAdapter(), nullptr);
    mAccess->AddInterface(digital);
    EXPECT_EQ(root.GetModulonDigitalAdapter(), &free);

    mJournal.clear();
    // The adapters are released before the interface is deleted. Four interfaces were listed, so
    // three remain.
    root.DeleteModulonDigitalInterface();
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("release adapters"), QStringLiteral("delete digital")}));
    EXPECT_EQ(mAccess->GetModulonDigitalInterface(), nullptr);
    EXPECT_EQ(root.GetInterfaces().size(), 3);
    mJournal.clear();

    // The registry does not belong to the root, so the name has to be one that no other test
    // registers.
    EXPECT_FALSE(SensorNameRegistry::GetInstance().IsNameUsed(QStringLiteral("root operations 4101-1")));
    SensorNameRegistry::GetInstance().RegisterName(QStringLiteral("root operations 4101-1"));
    EXPECT_TRUE(SensorNameRegistry::GetInstance().IsNameUsed(QStringLiteral("root operations 4101-1")));
}

TEST_F(RootSensorOperationsTest, DisconnectingAPluggedInSensorMarksItBeforeItIsRemoved)
{
    KorvoHardware& root = MakeRoot();
    EventJournal events(root, mJournal);
    BookSensor* sensor = Sensor(QStringLiteral("probe"));
    sensor->mPluggedIn = true;
    mAccess->AddUnconnectedSensor(sensor);

    // The sensor ends up parked, not deleted: its disconnection is announced, its measurements are
    // withdrawn but kept, and its removal is announced last.
    EXPECT_TRUE(root.DisconnectSensor(sensor, true, false));
    EXPECT_TRUE(sensor->mRemoved);
    EXPECT_EQ(mJournal,
              (QStringList{QStringLiteral("SensorDisconnected probe"), QStringLiteral("withdraw probe kept"),
                           QStringLiteral("SensorRemoved probe")}));
    EXPECT_TRUE(mAccess->IsParked(sensor));

    // Removed by id only from the parked sensors; a 1129 sensor is announced as it goes.
    mJournal.clear();
    // Unconnected but not parked, so removal by id refuses it.
    BookSensor* free = Sensor(QStringLiteral("free"));
    mAccess->AddUnconnectedSensor(free);
    EXPECT_FALSE(root.RemoveSensorByUuid(free->mEUID));
    EXPECT_TRUE(root.RemoveSensorByUuid(sensor->mEUID));
    // No second SensorRemoved, as that event went out when the sensor was disconnected.
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete probe")});
    EXPECT_FALSE(root.RemoveSensorByUuid(sensor->mEUID));

    mJournal.clear();
    BookSensor* gate = Sensor(QStringLiteral("gate"), 1129);
    mAccess->ParkSensor(gate);
    EXPECT_TRUE(root.RemoveSensorByUuid(gate->mEUID));
    EXPECT_EQ(mJournal, (QStringList{QStringLiteral("SensorRemoved gate"), QStringLiteral("delete gate")}));
    mJournal.clear();
}

} // namespace
