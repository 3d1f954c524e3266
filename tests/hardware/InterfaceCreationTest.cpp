/*
 * Exercises how the root creates, registers, names and connects interfaces. Type codes pass a
 * check against the hardware already in use, the factory builds the object, and registering it
 * raises events, may change the type in use, and recomputes the qualifiers that tell like
 * interfaces apart. Tests steer this through the access helper and the fakes, then read the
 * journal, where Take returns just the lines added since its last call. Ownership matters
 * throughout: an interface from NewInterface belongs to the test, except for the shared digital
 * adapter, while one that was registered belongs to the root.
 */
#include "hardware/DeviceRootFixture.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using InterfaceCreationTest = DeviceRootTest;

TEST_F(InterfaceCreationTest, TheHardwareInUseRefusesInterfacesThatCannotWorkBesideIt)
{
    // The pairs are directional. With 7 in use, 13 is accepted but 9 and 10 are not; with 23 or 11
    // in use, 9 is accepted. A second interface of the type in use is fine for 9 and 10, and 0
    // stands for nothing in use yet.
    const struct Case
    {
        int32_t current;
        int32_t type;
        bool accepted;
    } cases[] = {
        {0, 10, true},     {0, 7, true},      {10, 7, false}, {10, 9, false}, {10, 10, true}, {10, 13, false},
        {10, 1030, false}, {9, 10, false},    {9, 9, true},   {9, 22, false}, {7, 9, false},  {7, 10, false},
        {7, 13, true},     {1030, 10, false}, {23, 10, true}, {23, 9, true},  {11, 9, true},  {18, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "current " << c.current << ", type " << c.type);
        // The type in use is forced directly, so no real interface has to be registered and the
        // list of interfaces stays empty for the checks below.
        mAccess->SetCurrentHardwareType(c.current);
        LogCapture log;
        Halyx::IInterface* interface = mRoot->NewInterface(c.type, 0, false);
        EXPECT_EQ(interface != nullptr, c.accepted);
        // A refused interface is deleted after one line; an accepted one is in no list yet.
        EXPECT_EQ(mJournal.contains(QStringLiteral("delete type %1").arg(c.type)), !c.accepted);
        EXPECT_EQ(log.Contains(QStringLiteral("Reject interface - current hardware type: %1").arg(c.current)),
                  !c.accepted);
        EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
        // NewInterface builds without registering, so neither acceptance nor refusal may change
        // the type in use.
        EXPECT_EQ(mAccess->CurrentHardwareType(), c.current);
        // The interface is in no list, so the test has to delete it. After a refusal the pointer
        // is null and the delete does nothing. The journal is cleared next, so this delete line is
        // not taken for a refusal later.
        delete interface;
        mJournal.clear();
        // Skipping the check builds whatever the factory makes.
        interface = mRoot->NewInterface(c.type, 0, true);
        EXPECT_NE(interface, nullptr);
        delete interface;
        mJournal.clear();
    }
}

TEST_F(InterfaceCreationTest, UnknownTypeCodesBuildNothingAndAskNoFactory)
{
    // The check for interfaces in use is skipped in the first call, so the null result comes from
    // the type code itself. Negative codes and gaps between known codes are treated alike.
    for (int32_t type : {0, 2, 14, 15, 19, 31, 1023, 1280, -5}) {
        EXPECT_EQ(mRoot->NewInterface(type, 0, true), nullptr) << type;
        EXPECT_EQ(mRoot->CreateInterface(type, 0), nullptr) << type;
    }
    // The root must turn an unknown code away before the factory is involved; checking for null
    // alone would not show that.
    EXPECT_TRUE(mFactory->mAsked.isEmpty());
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
}

TEST_F(InterfaceCreationTest, TheSharedDigitalAdapterIsMadeOnceAndNeverRefused)
{
    Record();
    // The adapter serves every sensor-bus interface: even the KX300 in use does not refuse it.
    mAccess->SetCurrentHardwareType(9);
    Halyx::IInterface* first = mRoot->NewInterface(1, 0, false);
    ASSERT_NE(first, nullptr);
    // Type 1 hands out the shared object, so repeated requests by different routes return the same
    // pointer. Callers must not delete it, unlike other results of NewInterface.
    EXPECT_EQ(mRoot->NewInterface(1, 0, false), first);
    EXPECT_EQ(mRoot->CreateAndRegisterInterface(1, 0, false, false), first);
    EXPECT_EQ(mRoot->GetModulonDigitalInterface(true), first);
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{first});
    EXPECT_EQ(mAccess->CurrentHardwareType(), 9);
    // The adapter is made by the root itself, registered once, and leaves both the type in use and
    // the journal untouched.
    EXPECT_TRUE(mFactory->mAsked.isEmpty());
    EXPECT_FALSE(Take().contains(QStringLiteral("InterfaceAdded Modulon Digital")));
}

TEST_F(InterfaceCreationTest, CreatedInterfacesBecomeTheHardwareInUseExceptTheSharedKinds)
{
    Record();
    ASSERT_NE(mRoot->CreateInterface(11, 0), nullptr);
    // Type 11 can stand beside other hardware, so creating it leaves the type in use at 0. Type 23
    // below does replace the 9 that was set.
    EXPECT_EQ(mAccess->CurrentHardwareType(), 0);
    mAccess->SetCurrentHardwareType(9);
    // CreateInterface skips the check: the on-board interface joins the KX300 and takes over.
    ASSERT_NE(mRoot->CreateInterface(23, 0), nullptr);
    EXPECT_EQ(mAccess->CurrentHardwareType(), 23);
    // So a KX100 is accepted afterwards.
    Halyx::IInterface* kx100 = mRoot->NewInterface(10, 0, false);
    EXPECT_NE(kx100, nullptr);
    // Built by NewInterface and never registered, so it is the test's to delete and does not show
    // up among the added interfaces below.
    delete kx100;
    EXPECT_EQ(
        Take().filter(QStringLiteral("InterfaceAdded")),
        (QStringList{QStringLiteral("InterfaceAdded type 11"), QStringLiteral("InterfaceAdded type 23")}));
}

TEST_F(InterfaceCreationTest, RegisteringAnnouncesTheInterfaceAndItsOutputsUnlessSettingsAreRead)
{
    Record();
    mAccess->SetLoadingSettings(true);
    ASSERT_NE(mRoot->CreateAndRegisterInterface(7, 0, true, false), nullptr);
    // The interface is created all the same; just the announcement is held back. Take also moves
    // the mark on, so the second half starts with a clean journal.
    EXPECT_TRUE(Take().filter(QStringLiteral("Added")).isEmpty());
    mAccess->SetLoadingSettings(false);

    // Set after the first interface was made, so the second one alone carries an output. Its
    // announcement must follow that of its interface, since listeners look the output up on an
    // interface they already know.
    mFactory->mWithOutput = true;
    mRoot->CreateAndRegisterInterface(1073, 0, true, false);
    EXPECT_EQ(Take(), (QStringList{QStringLiteral("InterfaceAdded type 1073"),
                                   QStringLiteral("OutputAdded output type 1073")}));
}

TEST_F(InterfaceCreationTest, VirtualWirelessInterfacesAreTaggedInTurnFromOneToNineHundredNinetyNine)
{
    QStringList tags;
    for (int i = 0; i < 3; ++i) {
        tags.append(mRoot->CreateAndRegisterInterface(1040, 0, true, true)->GetDeviceLabel());
    }
    // The counter can be set, and the next tag uses exactly that number: 42 gives "xxx-042",
    // padded to three digits.
    mAccess->SetNextDemoNumber(42);
    tags.append(mRoot->CreateAndRegisterInterface(1040, 0, true, true)->GetDeviceLabel());
    // Number 999 is still handed out; the one after it starts again at 001 and not at 000 or 1000.
    mAccess->SetNextDemoNumber(999);
    tags.append(mRoot->CreateAndRegisterInterface(1040, 0, true, true)->GetDeviceLabel());
    tags.append(mRoot->CreateAndRegisterInterface(1040, 0, true, true)->GetDeviceLabel());
    EXPECT_EQ(tags, (QStringList{"xxx-001", "xxx-002", "xxx-003", "xxx-042", "xxx-999", "xxx-001"}));
    // Outside the wireless sensors, or without the flag, no tag.
    EXPECT_TRUE(mRoot->CreateAndRegisterInterface(24, 0, true, true)->GetDeviceLabel().isEmpty());
    EXPECT_TRUE(mRoot->CreateAndRegisterInterface(1040, 0, true, false)->GetDeviceLabel().isEmpty());
}

// Renamed by a new letter, each output is announced with its enabled flag (not its auxiliary flag).
class OutputRenameRecorder : public ZEventHandlerHost
{
public:
    // Subscribes on construction and keeps the output together with the flag from the event, so a
    // test can check both the order of the announcements and the value sent with each.
    explicit OutputRenameRecorder(Halyx::IHalyx& root)
    {
        root.OutputRenamed.AddHandler(MakeDelegate(this, &OutputRenameRecorder::OnRenamed));
    }
    void OnRenamed(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        mFlags.append({&output, args.mFromInterface});
    }
    QVector<QPair<Halyx::IOutput*, bool>> mFlags;
};

// The two outputs are set up as opposites: one enabled without the auxiliary flag, one with that
// flag but not enabled. Sending the wrong flag would swap true and false in the result, and using
// one output's flag for both would make them equal.
TEST_F(InterfaceCreationTest, ALetteredInterfaceRenamesItsOutputsWithEachOutputsOwnFlag)
{
    mFactory->mWithOutput = true;
    FakeUsbDriver firstDevice(0x0945, 9);
    FakeUsbDriver secondDevice(0x0945, 2);
    mRoot->OnUsbDriverArrived(&firstDevice);
    ASSERT_NE(Interface(0), nullptr);
    auto* flagged = dynamic_cast<DeviceOutput*>(Interface(0)->GetOutputs().value(0));
    ASSERT_NE(flagged, nullptr);
    flagged->mEnabled = true;
    OutputRenameRecorder renamed(*mRoot);
    mRoot->OnUsbDriverArrived(&secondDevice);
    ASSERT_NE(Interface(1), nullptr);
    auto* plain = dynamic_cast<DeviceOutput*>(Interface(1)->GetOutputs().value(0));
    ASSERT_NE(plain, nullptr);
    plain->SetAuxFlag(true);
    // The arrival of the second device already gives out letters and may raise renames before the
    // flags are ready, so those entries are dropped.
    renamed.mFlags.clear();
    // The letters do not change in this call, so it has to be forced; otherwise no rename would be
    // raised and the list would stay empty.
    mRoot->UpdateInterfaceQualifiers(2, true);
    EXPECT_EQ(renamed.mFlags, (QVector<QPair<Halyx::IOutput*, bool>>{{flagged, true}, {plain, false}}));
    // The drivers live on the stack, so the root has to let go of them before they go out of
    // scope.
    mRoot->OnUsbDriverRemoved(&secondDevice);
    mRoot->OnUsbDriverRemoved(&firstDevice);
}

TEST_F(InterfaceCreationTest, LikeInterfacesAreToldApartByLettersOrTheirOwnTags)
{
    // Products 9 and 2 differ, yet their interfaces are lettered together: letters are shared
    // among wired interfaces and not counted per product.
    FakeUsbDriver firstDevice(0x0945, 9);
    FakeUsbDriver secondDevice(0x0945, 2);
    mRoot->OnUsbDriverArrived(&firstDevice);
    DeviceInterface* first = Interface(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->mQualifier.isEmpty());
    mRoot->OnUsbDriverArrived(&secondDevice);
    ASSERT_NE(Interface(1), nullptr);
    EXPECT_EQ(first->mQualifier, "A");
    EXPECT_EQ(Interface(1)->mQualifier, "B");
    // The second goes: the first is alone again and loses its letter.
    mRoot->OnUsbDriverRemoved(&secondDevice);
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_TRUE(first->mQualifier.isEmpty());
    mRoot->OnUsbDriverRemoved(&firstDevice);

    // Tagged wireless sensors keep their tags; one wired interface beside them needs no letter.
    auto* tagged1 = new DeviceInterface(mJournal, 1040, 0);
    tagged1->mTag = QStringLiteral("123-456");
    auto* tagged2 = new DeviceInterface(mJournal, 1041, 0);
    tagged2->mTag = QStringLiteral("654-321");
    mRoot->AddInterface(tagged1, {});
    mRoot->AddInterface(tagged2, {});
    EXPECT_EQ(tagged1->mQualifier, "123-456");
    EXPECT_EQ(tagged2->mQualifier, "654-321");
    auto* wired = new DeviceInterface(mJournal, 7, 0);
    mRoot->AddInterface(wired, {});
    // Three interfaces are present, but two have tags, which leaves one untagged and nothing to
    // confuse it with.
    EXPECT_TRUE(wired->mQualifier.isEmpty());

    // A second wired interface: both get letters, counted among the untagged only.
    auto* wired2 = new DeviceInterface(mJournal, 8, 0);
    mRoot->AddInterface(wired2, {});
    EXPECT_EQ(wired->mQualifier, "A");
    EXPECT_EQ(wired2->mQualifier, "B");
    // A qualifier is only set again when it changes, unless forced.
    const int sets = wired->mQualifierSets;
    mRoot->UpdateInterfaceQualifiers(0, false);
    EXPECT_EQ(wired->mQualifierSets, sets);
    mRoot->UpdateInterfaceQualifiers(2, true);
    EXPECT_EQ(wired->mQualifierSets, sets + 1);
}

TEST_F(InterfaceCreationTest, LettersRunPastZToDoubleLetters)
{
    QVector<DeviceInterface*> interfaces;
    // 54 interfaces reach past both turning points: indexes 0 to 25 take A to Z, 26 to 51 take AA
    // to AZ, and 52 starts BA.
    for (int i = 0; i < 54; ++i) {
        interfaces.append(new DeviceInterface(mJournal, 7, 0));
        mRoot->AddInterface(interfaces.last(), {});
    }
    EXPECT_EQ(interfaces[0]->mQualifier, "A");
    EXPECT_EQ(interfaces[25]->mQualifier, "Z");
    EXPECT_EQ(interfaces[26]->mQualifier, "AA");
    EXPECT_EQ(interfaces[27]->mQualifier, "AB");
    EXPECT_EQ(interfaces[52]->mQualifier, "BA");
}

TEST_F(InterfaceCreationTest, AnInterfaceFromOutsideTheLibraryIsRefusedAndLeftToItsCaller)
{
    Record();
    FakeHardwareInterface foreign;
    LogCapture log;
    // The foreign interface is on the stack, so the root must neither list nor delete it. Null
    // comes back, a line is logged, and ownership stays with the caller.
    EXPECT_EQ(mRoot->AddInterface(&foreign, {}), nullptr);
    EXPECT_TRUE(mRoot->GetInterfaces().isEmpty());
    EXPECT_TRUE(Take().isEmpty());
    EXPECT_TRUE(log.Contains(QStringLiteral("not an interface of the hardware library")));
    EXPECT_EQ(mRoot->AddInterface(nullptr, {}), nullptr);
}

TEST_F(InterfaceCreationTest, SkippedTypesAndEmptyOnBoardInterfacesTakeNoLetter)
{
    auto* onBoard = new DeviceInterface(mJournal, 23, 0);
    auto* generator = new DeviceInterface(mJournal, 11, 0);
    auto* wired = new DeviceInterface(mJournal, 7, 0);
    auto* wired2 = new DeviceInterface(mJournal, 7, 0);
    for (DeviceInterface* interface : {onBoard, generator, wired, wired2}) {
        mRoot->AddInterface(interface, {});
    }
    // Four interfaces are added but two take part: type 23 has no sensor yet, and type 11 is
    // skipped. The wired pair therefore starts at A and not at C.
    EXPECT_TRUE(onBoard->mQualifier.isEmpty());
    EXPECT_TRUE(generator->mQualifier.isEmpty());
    EXPECT_EQ(wired->mQualifier, "A");
    EXPECT_EQ(wired2->mQualifier, "B");
    // Once it reports a sensor the on-board interface is lettered first.
    onBoard->AddSensor(QStringLiteral("microphone"));
    // Adding a sensor to the interface does not recompute the letters by itself in this test, so
    // the update is called. It needs no force, since the letters really change: the on-board
    // interface was added first and pushes the others along by one.
    mRoot->UpdateInterfaceQualifiers(0, false);
    EXPECT_EQ(onBoard->mQualifier, "A");
    EXPECT_EQ(wired->mQualifier, "B");
    EXPECT_EQ(wired2->mQualifier, "C");
}

TEST_F(InterfaceCreationTest, CartsAreNamedByColourOrNumberedWhenSeveralShareOne)
{
    LogCapture log;
    auto* red = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 1));
    ASSERT_NE(red, nullptr);
    // Subtype 1 is red and 2 is blue. The qualifier text comes from localisation and may differ
    // between setups, so the test looks for the tag in the log and counts the setter calls instead
    // of comparing the text.
    EXPECT_TRUE(log.Contains(QStringLiteral("Trying to localize tag RovanRedQualifier yielded")));
    EXPECT_GT(red->mQualifierSets, 0);
    auto* blue = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 2));
    EXPECT_TRUE(log.Contains(QStringLiteral("Trying to localize tag RovanBlueQualifier yielded")));
    EXPECT_GT(blue->mQualifierSets, 0);

    // A second red cart: every cart is numbered within its colour, a tag standing for the number.
    auto* red2 = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 1));
    // Two red carts make colour names ambiguous, so all carts change to numbers. Numbering
    // restarts per colour, which is why the single blue cart is 1 as well.
    EXPECT_EQ(red->mQualifier, "1");
    EXPECT_EQ(red2->mQualifier, "2");
    EXPECT_EQ(blue->mQualifier, "1");
    // A tag set after registration takes effect at the next refresh. The tagged cart no longer
    // uses up a number, so the other red cart moves from 2 to 1.
    red->mTag = QStringLiteral("cart-7");
    mRoot->RefreshRovanQualifiers();
    EXPECT_EQ(red->mQualifier, "cart-7");
    EXPECT_EQ(red2->mQualifier, "1");

    // A placeholder waiting for its cart joins no colour when qualifiers are recomputed.
    auto* waiting = new DeviceInterface(mJournal, 1029, 2);
    // Has to be set before the interface is added, because that is when the qualifiers are
    // recomputed. A matched cart of subtype 2 would be counted with the blue ones.
    waiting->mMatched = false;
    mRoot->AddInterface(waiting, {});
    EXPECT_TRUE(waiting->mQualifier.isEmpty());
}

// The colour the interface keeps, as opaque ARGB; 0 for none.
uint32_t ColourOf(const KorvoInterface* interface)
{
    ZColor colour;
    interface->GetColor(colour);
    return colour.GetValue();
}

TEST_F(InterfaceCreationTest, CartLightsShowTheirColoursOnceBothColoursArePresent)
{
    auto* red = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 1));
    // A lone red cart stays dark. When the first blue one arrives, both are lit, the red cart
    // included, although it was created earlier.
    EXPECT_EQ(ColourOf(red), 0u);
    auto* blue = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 2));
    EXPECT_EQ(ColourOf(red), 0xFFFF0000u);
    EXPECT_EQ(ColourOf(blue), 0xFF0000FFu);
    // Both lights are put out to see which ones the next cart touches. The colours were both
    // present already, so just the newcomer is lit and the others keep what was set.
    red->SetColor(ZColor(0u));
    blue->SetColor(ZColor(0u));
    auto* blue2 = dynamic_cast<DeviceInterface*>(mRoot->CreateInterface(1029, 2));
    EXPECT_EQ(ColourOf(blue2), 0xFF0000FFu);
    EXPECT_EQ(ColourOf(red), 0u);
    EXPECT_EQ(ColourOf(blue), 0u);
}

TEST_F(InterfaceCreationTest, OneProbingPassAttachesOrCreatesForOneSerialDevice)
{
    Record();
    auto* port1 = new FakeSerialPort(QStringLiteral("port1"));
    auto* port2 = new FakeSerialPort(QStringLiteral("port2"));
    // A null entry in the port list has to be skipped, not probed.
    mAccess->AddUsbSerialPort(nullptr);
    mAccess->AddUsbSerialPort(port1);
    mAccess->AddUsbSerialPort(port2);
    mDrivers->mKX100Ports = {port1, port2};

    LogCapture log;
    // Two ports answer as a KX100, yet one interface appears: a pass handles one device and then
    // stops, so port2 waits for a later pass.
    mRoot->ProbeSerialPorts();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    DeviceInterface* kx100 = Interface(0);
    EXPECT_EQ(kx100->GetType(), 10);
    EXPECT_EQ(kx100->mSerial, port1);
    EXPECT_EQ(mAccess->CurrentHardwareType(), 10);
    EXPECT_TRUE(log.Contains(QStringLiteral("Detected KX100 on serial port")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Created new interface for serial device")));
    EXPECT_EQ(Take(), (QStringList{"InterfaceAdded type 10", "InterfaceConnected type 10"}));

    // The KX100 stops answering: it loses its port and the same pass gives the port back to it.
    kx100->mAnswers = false;
    mRoot->ProbeSerialPorts();
    EXPECT_EQ(kx100->mConnectedTo, QStringLiteral("port1"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Interface not responding to connection request")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Attached serial device to interface")));
    EXPECT_EQ(kx100->mSerial, port1);
    EXPECT_EQ(Take(), (QStringList{"InterfaceDisconnected type 10", "InterfaceConnected type 10"}));
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);

    // A second KX100 beside the first is accepted; a KX300 is then refused.
    kx100->mAnswers = true;
    mRoot->ProbeSerialPorts();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_EQ(Interface(1)->mSerial, port2);
    auto* port3 = new FakeSerialPort(QStringLiteral("port3"));
    mAccess->AddUsbSerialPort(port3);
    // The type in use is 10, so the KX300 found on port3 is built and refused, and the list stays
    // at two.
    mDrivers->mKX300Ports = {port3};
    mRoot->ProbeSerialPorts();
    EXPECT_EQ(mRoot->GetInterfaces().size(), 2);
    EXPECT_TRUE(log.Contains(
        QStringLiteral("Reject interface - current hardware type: 10 interface being deleted: 2")));
}

TEST_F(InterfaceCreationTest, AddingAnInterfacePlacesItsSavedSensorsAndReoffersItsDevice)
{
    Record();
    // Reading settings normally silences InterfaceAdded, as the registering test shows.
    // AddInterface raises it regardless, which the expected journal below confirms.
    mAccess->SetLoadingSettings(true);
    auto* sensor = new JournalSensor(mJournal, QStringLiteral("saved"));
    mAccess->AddUnconnectedSensor(sensor);
    auto* interface = new DeviceInterface(mJournal, 7, 0);
    // The interface is listed as removed beforehand, so the test can see that adding it takes it
    // off that list. Likewise the sensor starts among the unconnected ones and must leave them.
    mAccess->AddRemovedInterface(interface);
    Halyx::SensorChannelMap saved;
    // The sensor is saved with no channels, so it has to be placed on the interface itself.
    saved.insert(sensor, {});

    EXPECT_EQ(mRoot->AddInterface(interface, saved), interface);
    EXPECT_TRUE(interface->mRestored);
    EXPECT_TRUE(mAccess->RemovedInterfaces().isEmpty());
    EXPECT_EQ(mRoot->GetInterfaces(), QVector<Halyx::IInterface*>{interface});
    EXPECT_FALSE(mRoot->GetUnconnectedSensors().contains(sensor));
    // Raised although settings are being read; product 9 is the type-7 device's.
    EXPECT_EQ(Take(),
              (QStringList{"InterfaceAdded type 7", "SensorReattached saved", "open drivers 2373 9"}));
    EXPECT_EQ(mRoot->AddInterface(nullptr, {}), nullptr);
    // The interface does not own the sensor: it stays the test's.
    delete sensor;
}

TEST_F(InterfaceCreationTest, ANewInterfaceIsOfferedAnOpenDeviceNoInterfaceHolds)
{
    FakeUsbDriver held(0x0945, 9);
    FakeUsbDriver free(0x0945, 9);
    mRoot->OnUsbDriverArrived(&held);
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    mDrivers->mOpen = {&held, &free};
    // Both devices match the new type 7 interface, but the first is held by the interface made on
    // arrival. Only the free one is released, so that it can be offered again.
    ASSERT_NE(mRoot->CreateInterface(7, 0), nullptr);
    EXPECT_EQ(mDrivers->mReleased, QVector<UsbDriver*>{&free});

    mDrivers->mReleased.clear();
    mDrivers->mOpen = {&held};
    // With the held device as the sole open one there is nothing to offer, so the result is false
    // and nothing is released.
    EXPECT_FALSE(mRoot->ReofferUnclaimedUsbDevice(Interface(1)));
    // The KX100 is a serial device: it has no product to re-offer.
    Take();
    mDrivers->mOpen = {&free};
    // For a type without a USB product the open drivers are not even queried, although a free
    // device is there; the journal check below depends on the Take just before.
    EXPECT_FALSE(mRoot->ReofferUnclaimedUsbDevice(mRoot->CreateInterface(10, 0)));
    EXPECT_TRUE(mDrivers->mReleased.isEmpty());
    EXPECT_TRUE(Take().filter(QStringLiteral("open drivers")).isEmpty());
    // The root still holds this driver through the first interface, and it is a local variable, so
    // it has to be withdrawn before the test returns.
    mRoot->OnUsbDriverRemoved(&held);
}

} // namespace
