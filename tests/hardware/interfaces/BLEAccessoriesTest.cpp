/*
 * Drives a wireless interface step by step against a simulated sensor and checks both sides of it:
 * the packets written to the device and the events raised for the application. A test plugs an
 * accessory kind into the simulated cart, opens or closes the port, and runs RunAccessoryStep,
 * which does the asking, adding and removing. Results are then read from Sent and from the
 * journal, each of which returns what came since its last call. A call to either whose result is
 * dropped clears earlier traffic before the part that matters.
 */
#include "hardware/interfaces/BLEAccessoriesFixture.h"

#include "hardware/sensors/KorvoOutput.h"

#include <QDomDocument>

namespace {

TEST_F(BleAccTest, APlainAccessoryIsAskedForAnnouncedAndGoesWhenThePortCloses)
{
    BleAccInterface& cart = MakeInterface(1029, 3);
    cart.SetPortActive(true);
    PlugAccessory(7);
    cart.RunAccessoryStep();
    // The text before the colon is the service number, the rest the packet in hex. The first byte
    // 2a is 42, the command for which PlugAccessory sets the reply.
    EXPECT_EQ(Sent(), QStringList{"0: 2a a5 00 00 00"});
    EXPECT_EQ(cart.GetAccessoryType(), 0) << "a kind above 5 is no accessory";
    EXPECT_TRUE(mJournal->Take().isEmpty());

    PlugAccessory(2);
    cart.RunAccessoryStep();
    cart.RunAccessoryStep();
    // Two steps but one request: the first step learns kind 2, and the second has nothing left to
    // ask.
    EXPECT_EQ(Sent(), QStringList{"0: 2a a5 00 00 00"}) << "asked again until a kind is known, then no more";
    EXPECT_EQ(mJournal->Take(), (QStringList{"AccessoryAdded 2", "AccessoryConnected 2"}));
    // Type 0 asks for the accessories of all types, another number for those of that type.
    ASSERT_EQ(cart.GetAccessories(0).size(), 1);
    Halyx::IHardwareAccessory* plain = cart.GetAccessories(2).value(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->IsPresent());
    EXPECT_TRUE(cart.IsAccessoryConnected());
    EXPECT_EQ(cart.ChannelCount(), 3) << "a plain accessory brings no output";

    // Closed port: kept by a handler the first time, removed the second.
    mJournal->mKeepTypes.insert(2);
    cart.SetPortActive(false);
    cart.RunAccessoryStep();
    EXPECT_EQ(mJournal->Take(), (QStringList{"AccessoryDisconnected 2", "AccessoryQuery 2"}));
    // The handler kept the accessory, so the pointer is still valid; it is just no longer present.
    EXPECT_FALSE(plain->IsPresent());
    EXPECT_EQ(cart.GetAccessoryType(), 2);

    mJournal->mKeepTypes.clear();
    cart.SetPortActive(true);
    cart.RunAccessoryStep();
    EXPECT_EQ(mJournal->Take(), QStringList{"AccessoryConnected 2"})
        << "the kept accessory is not added again";
    // The kept accessory does not save the request: a reopened port is asked again, and the reply
    // leads back to the same object.
    EXPECT_EQ(Sent(), QStringList{"0: 2a a5 00 00 00"});
    EXPECT_EQ(cart.GetAccessories(2).value(0), plain);
    cart.SetPortActive(false);
    cart.RunAccessoryStep();
    EXPECT_EQ(mJournal->Take(),
              (QStringList{"AccessoryDisconnected 2", "AccessoryQuery 2", "AccessoryRemoved 2"}));
    EXPECT_EQ(cart.GetAccessoryType(), 0);
    EXPECT_TRUE(Sent().isEmpty()) << "a closed port is not asked";
}

TEST_F(BleAccTest, AFanGetsAnOutputChannelAndAMotorReplacesItOnceTheFanMayGo)
{
    BleAccInterface& cart = MakeInterface(1029, 3);
    cart.SetPortActive(true);
    PlugAccessory(1);
    cart.RunAccessoryStep();
    // Three channels from the setup plus the one made for the fan's output.
    ASSERT_EQ(cart.ChannelCount(), 4);
    KorvoOutput* fan = cart.LastOutput();
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->GetOutputType(), 7u);
    EXPECT_FALSE(fan->GetName().isEmpty());
    EXPECT_TRUE(fan->IsPresent());
    // The channel's output and the map's entry for type 1 are one object, so it must have a single
    // owner.
    EXPECT_EQ(cart.GetAccessories(1).value(0), fan);
    EXPECT_EQ(cart.GetOutputs(), QVector<Halyx::IOutput*>{fan});
    EXPECT_EQ(mJournal->Take(), (QStringList{"OutputAdded 7", "OutputConnected 7", "AccessoryAdded 1",
                                             "AccessoryConnected 1"}));

    // The fan leaves while someone still uses its output: the channel stays, the output is absent.
    mJournal->mKeepOutputKinds.insert(7);
    cart.SetPortActive(false);
    cart.RunAccessoryStep();
    EXPECT_EQ(mJournal->Take(), (QStringList{"AccessoryDisconnected 1", "AccessoryQuery 1",
                                             "AccessoryRemoved 1", "OutputDisconnected 7", "OutputQuery 7"}));
    EXPECT_EQ(cart.ChannelCount(), 4);
    EXPECT_FALSE(fan->IsPresent());

    // A motor arrives on a cart whose last channel still carries the fan's output.
    mJournal->mKeepOutputKinds.clear();
    PlugAccessory(4);
    cart.SetPortActive(true);
    cart.RunAccessoryStep();
    // The old output is asked about again before the new one comes. Nobody keeps it now, so its
    // channel goes first and the count runs 4, 3, 4.
    EXPECT_EQ(mJournal->Take(),
              (QStringList{"OutputQuery 7", "OutputRemoved 7", "OutputAdded 12", "OutputConnected 12",
                           "AccessoryAdded 4", "AccessoryConnected 4"}));
    ASSERT_EQ(cart.ChannelCount(), 4) << "the fan's channel went, the motor's came";
    KorvoOutput* motor = cart.LastOutput();
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->GetOutputType(), 12u);
    EXPECT_TRUE(cart.GetAccessories(1).isEmpty());
    EXPECT_EQ(cart.GetAccessories(0), QVector<Halyx::IHardwareAccessory*>{motor});
}

TEST_F(BleAccTest, FanAndMotorOutputsSendTheirLevelsAsAccessoryCommands)
{
    BleAccInterface& cart = MakeInterface(1029, 3);
    cart.SetPortActive(true);
    PlugAccessory(1);
    cart.RunAccessoryStep();
    KorvoOutput* fan = cart.LastOutput();
    ASSERT_NE(fan, nullptr);
    Sent();
    // Nothing is sent yet, but the level is stored within its limits. Switching on then sends 9c,
    // which is -100 as a signed byte.
    fan->SetAmplitude(-150.0);
    EXPECT_TRUE(Sent().isEmpty()) << "an output that is off sends nothing";
    EXPECT_TRUE(fan->SetEnabled(true));
    // The fraction is cut off, so 42.9 is sent as 42, or 2a. Switching off sends 00 but keeps the
    // level.
    fan->SetAmplitude(42.9);
    EXPECT_TRUE(fan->SetEnabled(false));
    EXPECT_EQ(Sent(), (QStringList{"0: 2a a6 9c", "0: 2a a6 2a", "0: 2a a6 00"}));

    // A fan plugged in again gets the settings of its output that is on: off, then on.
    EXPECT_TRUE(fan->SetEnabled(true));
    cart.SetPortActive(false);
    // The output has to survive the closed port, or its level and its on state would be lost
    // before the fan returns.
    mJournal->mKeepOutputKinds.insert(7);
    cart.RunAccessoryStep();
    cart.SetPortActive(true);
    // Drops the packets from switching on and from the closed port, so that just the replugging is
    // compared.
    Sent();
    cart.RunAccessoryStep();
    EXPECT_EQ(Sent(), (QStringList{"0: 2a a5 00 00 00", "0: 2a a6 00", "0: 2a a6 2a"}));

    // The motor: ten times the level, limited to 1000 each way.
    DropInterface();
    BleAccInterface& other = MakeInterface(1029, 3);
    other.SetPortActive(true);
    PlugAccessory(4);
    other.RunAccessoryStep();
    KorvoOutput* motor = other.LastOutput();
    ASSERT_NE(motor, nullptr);
    Sent();
    motor->SetAmplitude(120.5);
    motor->SetEnabled(true);
    motor->SetAmplitude(-7.25);
    // The level is sent as a signed 16-bit number, low byte first. 120.5 ends at the limit 1000,
    // which is 03e8 and goes out as e8 03. -7.25 gives -72.5, cut to -72, which is ffb8 and goes
    // out as b8 ff. The first level was set while the motor was off, so switching on sends it.
    EXPECT_EQ(Sent(), (QStringList{"0: 2a b1 e8 03", "0: 2a b1 b8 ff"}));
}

TEST_F(BleAccTest, TheCartSavesLooseAccessoriesAndRestoresThemWithoutLeavingOldEntries)
{
    BleAccInterface& cart = MakeInterface(1029, 3);
    cart.SetPortActive(true);
    PlugAccessory(1);
    cart.RunAccessoryStep();
    // Adds a plain accessory beside the fan, so the map holds one entry of each sort for the
    // saving below.
    EXPECT_TRUE(cart.SetAccessoryType(2));
    EXPECT_EQ(cart.GetAccessories(0).size(), 2);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Interface"));
    document.appendChild(element);
    cart.SaveAccessorySettings(element);
    QDomElement saved = element.firstChildElement(QStringLiteral("HWAccessory"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.attribute(QStringLiteral("AccessoryDeviceType")), QStringLiteral("2"));
    EXPECT_TRUE(saved.nextSiblingElement(QStringLiteral("HWAccessory")).isNull())
        << "the fan is saved with its channel";

    // A saved motor, a type no cart knows and a second plain accessory of the same type.
    QDomElement motor = document.createElement(QStringLiteral("HWAccessory"));
    motor.setAttribute(QStringLiteral("AccessoryDeviceType"), QStringLiteral("4"));
    motor.setAttribute(QStringLiteral("Amplitude"), QStringLiteral("12"));
    element.appendChild(motor);
    // A number out of range, a text that is no number, and a repeat of the type already saved.
    for (const char* type : {"9", "x", "2"}) {
        QDomElement other = document.createElement(QStringLiteral("HWAccessory"));
        other.setAttribute(QStringLiteral("AccessoryDeviceType"), QLatin1String(type));
        element.appendChild(other);
    }
    DropInterface();
    BleAccInterface& restored = MakeInterface(1029, 3);
    restored.OpenAccessorySettings(element);
    // Both elements of type 2 are announced, yet the second replaces the first, so one entry of
    // that type remains. The restored motor raises no event here.
    EXPECT_EQ(mJournal->Take(), (QStringList{"AccessoryAdded 2", "AccessoryAdded 2"}));
    EXPECT_EQ(restored.AnnouncedKind(), 2);
    const QVector<Halyx::IHardwareAccessory*> entries = restored.GetAccessories(0);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->GetAccessoryType(), 2);
    // The motor is restored as a loose output in the map, with its link to the new interface
    // already set.
    auto* restoredMotor = dynamic_cast<KorvoOutput*>(entries[1]);
    ASSERT_NE(restoredMotor, nullptr);
    EXPECT_EQ(restoredMotor->GetOutputType(), 12u);
    EXPECT_EQ(restoredMotor->GetKorvoInterface(), &restored);

    // Only the cart keeps accessories in its settings.
    BleAccInterface& sensorOnly = MakeInterface(1040, 3);
    sensorOnly.OpenAccessorySettings(element);
    EXPECT_TRUE(sensorOnly.GetAccessories(0).isEmpty());
}

TEST_F(BleAccTest, AccessoryKindSetByHandAnnouncesPlainKindsOnly)
{
    BleAccInterface& cart = MakeInterface(1029, 3);
    // Each step starts from the kind the one before it left. Setting kind 1 returns false and
    // raises no event, but it is remembered, as the next step reports its removal. Repeating a
    // kind changes nothing, and 7 is refused.
    struct Step
    {
        int32_t kind;
        bool result;
        QStringList events;
    } steps[] = {
        {1, false, {}}, {3, true, {"AccessoryRemoved 1", "AccessoryAdded 3"}},
        {3, false, {}}, {0, true, {"AccessoryRemoved 3"}},
        {0, false, {}}, {7, false, {}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(cart.SetAccessoryKind(step.kind), step.result) << step.kind;
        EXPECT_EQ(mJournal->Take(), step.events) << step.kind;
    }
    EXPECT_EQ(cart.GetAccessories(3).size(), 1) << "the plain accessory stays in the map";
    // The return value is false even though the entry goes and its removal is announced.
    EXPECT_FALSE(cart.RemoveAccessory(3));
    EXPECT_EQ(mJournal->Take(), QStringList{"AccessoryRemoved 3"});
    EXPECT_TRUE(cart.GetAccessories(0).isEmpty());
    EXPECT_FALSE(cart.SendAccessoryResetCommand()) << "only kinds 2 and 5 take the reset";
    // The reset depends on the detected kind, not on an entry in the map, which is empty by now.
    cart.SetDetectedKind(5);
    Sent();
    EXPECT_TRUE(cart.SendAccessoryResetCommand());
    EXPECT_EQ(Sent(), QStringList{"0: 2a b1 00"});
}

} // namespace
