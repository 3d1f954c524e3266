#include "FakeCart.h"
#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "handlers/outputs/VentiqHandler.h"
#include "hardware/api/ChannelEventArgs.h"

#include "support/XmlCanonical.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int32_t, double>>;

class RovanAccessoryTest : public ::testing::Test
{
protected:
    void SetUp() override { Registry().ResetStates(); }
    void TearDown() override { Registry().ResetStates(); }

    static RovanAccessoryHandler& Registry() { return RovanAccessoryHandler::Instance(); }
    JsonValue Call(const std::string& method, const JsonValue& params = JsonValue::object())
    {
        return mCall.Result(method, params);
    }
    // The registry's element as a fresh document saves it; null when nothing is to be saved.
    QDomElement Saved(QDomDocument& document)
    {
        QDomElement element = document.createElement(QStringLiteral("RovanAccessoryState"));
        document.appendChild(element);
        if (!Registry().HasStateToSave()) {
            return QDomElement();
        }
        Registry().Save(element);
        return element;
    }
    static QDomElement Parse(QDomDocument& document, const QString& text)
    {
        EXPECT_TRUE(document.setContent(text)) << text.toStdString();
        return document.documentElement();
    }

    FakeCartRoot mRoot;
    HandlerCall mCall{&RovanAccessoryHandler::HandleRequest, "RovanAccessoryHandler"};
};

TEST_F(RovanAccessoryTest, ListingVectorDisplaysGivesTheFirstTheDefaultsAndMakesItCurrent)
{
    EXPECT_EQ(Call("getVectorDisplayInfo"), JsonValue::parse(R"({"result": false})"));

    FakeCart& cart = mRoot.Add(3);
    const JsonValue listed = Call("getVectorDisplayStrings");
    EXPECT_EQ(listed["DeviceIDs"], JsonValue::array({cart.mEUID.toString().toStdString()}));
    EXPECT_EQ(listed["DeviceNames"].size(), 1u);
    EXPECT_EQ(listed["result"], true);
    // The default quantity (Ax, full scale 5) goes to the cart, which is not claimed by being listed.
    EXPECT_EQ(cart.mDisplays, (Pairs{{2, 5.0}}));
    EXPECT_EQ(cart.Accessory().mAsset.mUses, 0u);
    EXPECT_EQ(Registry().CurrentVectorDisplay(), cart.mEUID);

    FakeCart& second = mRoot.Add(3);
    Call("getVectorDisplayStrings");
    EXPECT_EQ(Registry().CurrentVectorDisplay(), cart.mEUID);
    EXPECT_EQ(second.mDisplays, (Pairs{{2, 5.0}}));
    EXPECT_EQ(cart.mDisplays.size(), 1u) << "a display listed before is not sent again";

    const std::string id = cart.mEUID.toString().toStdString();
    EXPECT_EQ(Call("getVectorDisplayInfo"), JsonValue::parse(R"({"VectorDisplayInfo": {"deviceID": ")" + id +
                                                             R"(", "visualVectorMode": 2, "rangeValue": 5.0,
                 "changeSign": false, "isAvailable": false, "rangeValues": [5.0, 5.0, 5.0, 5.0]},
                 "result": true})"));
    // Attached, or held by the experiment, makes it available.
    cart.Accessory().mPresent = true;
    EXPECT_EQ(Call("getVectorDisplayInfo")["VectorDisplayInfo"]["isAvailable"], true);

    EXPECT_EQ(Call("setCurrentVectorDisplay", {{"deviceID", QUuid::createUuid().toString().toStdString()}}),
              false);
    EXPECT_EQ(Call("setCurrentVectorDisplay", {{"deviceID", 7}}), false);
    const JsonValue chosen =
        Call("setCurrentVectorDisplay", {{"deviceID", second.mEUID.toString().toStdString()}});
    EXPECT_EQ(chosen["VectorDisplayInfo"]["deviceID"], second.mEUID.toString().toStdString());
    EXPECT_EQ(Registry().CurrentVectorDisplay(), second.mEUID);
}

TEST_F(RovanAccessoryTest, SetVectorDisplayInfoChangesTheCurrentDisplayAndSendsItsSignedScale)
{
    FakeCart& cart = mRoot.Add(3);
    FakeCart& other = mRoot.Add(3);
    Call("getVectorDisplayStrings");
    cart.mDisplays.clear();
    const std::string otherId = other.mEUID.toString().toStdString();

    struct Case
    {
        JsonValue params;
        Pairs sent;
    };
    const Case cases[] = {
        // The voltage's scale goes in tenths of its whole units; the sign follows changeSign.
        {{{"deviceID", otherId}, {"visualVectorMode", 4}, {"rangeValue", 2.7}, {"changeSign", false}},
         {{4, 0.2}}},
        {{{"deviceID", otherId}, {"visualVectorMode", 4.9}, {"rangeValue", 2.0}, {"changeSign", true}},
         {{4, -0.2}}},
        {{{"deviceID", otherId}, {"visualVectorMode", 1}, {"rangeValue", 12.9}, {"changeSign", false}},
         {{1, 12.0}}},
        // Out of range quantities and missing or mistyped keys change nothing.
        {{{"deviceID", otherId}, {"visualVectorMode", 5}, {"rangeValue", 1}, {"changeSign", false}}, {}},
        {{{"deviceID", otherId}, {"visualVectorMode", -1}, {"rangeValue", 1}, {"changeSign", false}}, {}},
        {{{"visualVectorMode", 3}, {"rangeValue", 1}, {"changeSign", false}}, {}},
        {{{"deviceID", otherId}, {"visualVectorMode", 3}, {"rangeValue", "1"}, {"changeSign", false}}, {}},
    };
    for (const Case& c : cases) {
        cart.mDisplays.clear();
        EXPECT_EQ(Call("setVectorDisplayInfo", c.params), true) << c.params;
        EXPECT_EQ(cart.mDisplays, c.sent) << c.params;
    }
    EXPECT_EQ(other.mDisplays.size(), 1u) << "only listing reached the display that \"deviceID\" named";
    // Claimed once, by the first change.
    EXPECT_EQ(cart.Accessory().mAsset.mUses, 1u);
    EXPECT_TRUE(Registry().IsVectorDisplayInUse());
    VectorDisplaySettings settings;
    ASSERT_TRUE(Registry().VectorDisplay(cart.mEUID, settings));
    EXPECT_EQ(settings.measType, 1);
    EXPECT_EQ(settings.ranges, (std::array<double, 5>{0.0, 12.0, 5.0, 5.0, 2.0}));
    // The page gets the ranges as V, A, F, Ax.
    EXPECT_EQ(Call("getVectorDisplayInfo")["VectorDisplayInfo"]["rangeValues"],
              JsonValue::parse("[2, 5, 12, 5]"));
    VectorDisplaySettings untouched;
    ASSERT_TRUE(Registry().VectorDisplay(other.mEUID, untouched));
    EXPECT_FALSE(untouched.inUse);
}

TEST_F(RovanAccessoryTest, LauncherAndDropperKeepTheirTriggersAndHandThemToTheirCart)
{
    struct Cart
    {
        int32_t kind;
        const char* set;
        const char* get;
        const char* fire;
        bool (IAccessorySettings::*configured)() const;
    };
    const Cart carts[] = {
        {2, "setBallisticCartInfo", "getBallisticCartInfo", "fireBallisticCart",
         &IAccessorySettings::HasLauncherSettings},
        {5, "setTriggerDropCartInfo", "getTriggerDropCartInfo", "fireTriggerDropCart",
         &IAccessorySettings::HasDropperSettings},
    };
    for (const Cart& c : carts) {
        SCOPED_TRACE(c.set);
        Registry().ResetStates();
        EXPECT_EQ(Call(c.fire), false) << "nothing to fire";
        // Without all three numbers nothing is kept.
        EXPECT_EQ(Call(c.set, {{"triggerType", 2}, {"triggerDistanceValue", 0.5}}), true);
        EXPECT_FALSE((Registry().*c.configured)());

        FakeCart& cart = mRoot.Add(c.kind);
        EXPECT_EQ(Call(c.set, {{"triggerType", 2}, {"triggerDistanceValue", 0.5}, {"triggerTimeValue", 3}}),
                  true);
        EXPECT_EQ(cart.mTriggers, (Pairs{{2, 3.0}}));
        EXPECT_EQ(cart.Accessory().mAsset.mUses, 1u);
        EXPECT_TRUE((Registry().*c.configured)());
        // Both answer under the launcher's key.
        EXPECT_EQ(Call(c.get), JsonValue::parse(R"({"BallisticCartInfo": {"triggerType": 2,
                     "triggerDistanceValue": 0.5, "triggerTimeValue": 3.0, "isAvailable": true}, "result": true})"));

        // An unknown trigger type keeps the values but sends nothing; later requests claim no more.
        EXPECT_EQ(Call(c.set, {{"triggerType", 3}, {"triggerDistanceValue", 0.25}, {"triggerTimeValue", 4}}),
                  true);
        EXPECT_EQ(cart.mTriggers.size(), 1u);
        EXPECT_EQ(Call(c.set, {{"triggerType", 1}, {"triggerDistanceValue", 0.75}, {"triggerTimeValue", 4}}),
                  true);
        EXPECT_EQ(cart.mTriggers.back(), std::make_pair(1, 0.75));
        EXPECT_EQ(cart.Accessory().mAsset.mUses, 1u);

        EXPECT_EQ(Call(c.fire), false) << "fired, and still answered false";
        EXPECT_EQ(cart.mFired, 1);
        mRoot.mInterfaces.clear();
    }
    const JsonValue strings = Call("getBallisticCartStrings");
    EXPECT_TRUE(strings["DistanceUnit"].is_string() && strings["TimeUnit"].is_string());
    EXPECT_EQ(strings["result"], true);
    EXPECT_EQ(Call("getTriggerDropCartStrings"), strings);
}

TEST_F(RovanAccessoryTest, TheBridgesResetForgetsBothCartsAndTheOutputsButKeepsTriggerValues)
{
    FakeCart& fan = mRoot.Add(1);
    Call("setBallisticCartInfo",
         {{"triggerType", 2}, {"triggerDistanceValue", 0.5}, {"triggerTimeValue", 3}});
    Call("setTriggerDropCartInfo",
         {{"triggerType", 1}, {"triggerDistanceValue", 0.4}, {"triggerTimeValue", 2}});
    ASSERT_TRUE(Registry().RecordOutputState(fan.Output().mEUID, 7, 50.0, 1));
    ASSERT_TRUE(Registry().HasStateToSave());

    IAccessorySettings& bridgeView = Registry();
    bridgeView.ClearSettings();
    EXPECT_FALSE(Registry().HasLauncherSettings());
    EXPECT_FALSE(Registry().HasDropperSettings()) << "the previous experiment's dropper is not saved again";
    EXPECT_FALSE(Registry().IsFanInUse());
    EXPECT_FALSE(Registry().HasStateToSave());
    EXPECT_EQ(Registry().CartTrigger(2).triggerTime, 3.0);
    EXPECT_EQ(Registry().CartTrigger(5).triggerDistance, 0.4);
}

// The bridge as the engine start registers the registry with it: a returning launcher gets the held
// trigger without a second claim, a cart's new fan starts at 100 and off, a new experiment forgets.
TEST_F(RovanAccessoryTest, TheBridgesHardwareEventsReachTheRegistry)
{
    KorvoLibShim::CreateInstanceOver(mRoot);
    KorvoLibShim::SetAccessorySettings(&Registry());
    FakeCart& launcher = mRoot.Add(2);
    Call("setBallisticCartInfo",
         {{"triggerType", 2}, {"triggerDistanceValue", 0.5}, {"triggerTimeValue", 3}});
    launcher.mTriggers.clear();
    Halyx::AccessoryChangedEventArgs returned(&launcher, 2);
    mRoot.AccessoryConnected.Raise(mRoot, returned);
    EXPECT_EQ(launcher.mTriggers, (Pairs{{2, 3.0}}));
    EXPECT_EQ(launcher.Accessory().mAsset.mUses, 1u);

    FakeCart& fan = mRoot.Add(1);
    fan.Output().mAmplitude = 20.0;
    fan.Output().mMode = 1;
    Halyx::OutputChangedEventArgs added(&fan, true);
    mRoot.OutputAdded.Raise(fan.Output(), added);
    EXPECT_EQ(fan.Output().mAmplitude, 100.0);
    EXPECT_EQ(fan.Output().mMode, 0);

    KorvoLibShim::GetInstance()->ResetSubsystem();
    EXPECT_FALSE(Registry().HasLauncherSettings());
    KorvoLibShim::SetAccessorySettings(nullptr);
    KorvoLibShim::DestroyInstance();
}

TEST_F(RovanAccessoryTest, OutputsAreFoundByIdOrAsTheFirstOfTheirKindAndClaimedOnce)
{
    FakeCart& plain = mRoot.Add(0, QStringLiteral("Plain"));
    FakeCartOutput& loose = plain.AddOutput(7);
    plain.AddAccessory(1).mOutput = &loose;
    FakeCart& first = mRoot.Add(1, QStringLiteral("First"));
    FakeCart& motor = mRoot.Add(4, QStringLiteral("Motor"));
    FakeCartOutput& odd = motor.AddOutput(5);

    // Without an id: the fan of the first cart fitted with one, before a cart that merely lists a fan.
    EXPECT_EQ(RovanAccessoryHandler::FindOutput(QUuid(), 7), &first.Output());
    EXPECT_EQ(RovanAccessoryHandler::FindOutput(QUuid(), 12), nullptr) << "the motor cart has two outputs";
    EXPECT_EQ(RovanAccessoryHandler::FindOutput(odd.mEUID, 7), &odd);

    // Set twice, claimed once.
    EXPECT_TRUE(Registry().ApplyOutputSettings(QUuid(), 7, 40.0, 2, true));
    EXPECT_TRUE(Registry().ApplyOutputAmplitude(first.Output().mEUID, 7, 60.0));
    EXPECT_EQ(first.Output().mAsset.mUses, 1u);
    EXPECT_EQ(first.Output().mAmplitude, 60.0);
    EXPECT_EQ(first.Output().mMode, 2);
    EXPECT_TRUE(first.Output().mEnabled);
    OutputState state;
    ASSERT_TRUE(Registry().GetOutputState(7, first.Output().mEUID, state));
    EXPECT_EQ(state.thrust, 60.0);
    EXPECT_EQ(state.mode, 2);

    // An output of another type is still set but nothing is recorded or claimed.
    EXPECT_FALSE(Registry().ApplyOutputSettings(odd.mEUID, 5, 30.0, 1, true));
    EXPECT_EQ(odd.mAmplitude, 30.0);
    EXPECT_EQ(odd.mAsset.mUses, 0u);
    EXPECT_FALSE(Registry().IsMotorInUse());
    EXPECT_FALSE(Registry().ApplyOutputMode(QUuid::createUuid(), 12, 1, true)) << "no motor to find";
}

TEST_F(RovanAccessoryTest, OutputPresenceAvailabilityAndNames)
{
    FakeCart& cart = mRoot.Add(1, QStringLiteral("Cart A"));
    FakeCartOutput& fan = cart.Output();
    fan.mAmplitude = 20.0;
    fan.mMode = 1;
    // First seen: amplitude 100, off; seen again: left as it is; gone: nothing changes.
    EXPECT_TRUE(Registry().SetOutputPresent(fan.mEUID, 7, true));
    EXPECT_EQ(fan.mAmplitude, 100.0);
    EXPECT_EQ(fan.mMode, 0);
    fan.mAmplitude = 20.0;
    EXPECT_TRUE(Registry().SetOutputPresent(fan.mEUID, 7, true));
    EXPECT_TRUE(Registry().SetOutputPresent(fan.mEUID, 7, false));
    EXPECT_EQ(fan.mAmplitude, 20.0);
    EXPECT_FALSE(Registry().SetOutputPresent(fan.mEUID, 5, true));
    EXPECT_FALSE(Registry().SetOutputPresent(fan.mEUID, -7, true));
    EXPECT_FALSE(Registry().IsFanInUse()) << "present is not in use";

    fan.mPresent = false;
    EXPECT_FALSE(RovanAccessoryHandler::IsOutputAvailable(&fan));
    fan.mAsset.mUses = 1;
    EXPECT_TRUE(RovanAccessoryHandler::IsOutputAvailable(&fan));
    EXPECT_FALSE(RovanAccessoryHandler::IsOutputAvailable(nullptr));

    FakeCart& launcher = mRoot.Add(2);
    EXPECT_FALSE(RovanAccessoryHandler::IsAccessoryAvailable(2));
    launcher.Accessory().mPresent = true;
    EXPECT_TRUE(RovanAccessoryHandler::IsAccessoryAvailable(2));
    EXPECT_FALSE(RovanAccessoryHandler::IsAccessoryAvailable(5));

    const QString plain = RovanAccessoryHandler::GetOutputDisplayName(&fan);
    mRoot.mSeveralCarts = true;
    EXPECT_EQ(RovanAccessoryHandler::GetOutputDisplayName(&fan), plain + QStringLiteral(", Cart A"));
    EXPECT_EQ(RovanAccessoryHandler::GetOutputDisplayName(nullptr), QString());
}

TEST_F(RovanAccessoryTest, ConcurrentRequestsAndBridgeCallsClaimEachOutputOnce)
{
    FakeCart& fan = mRoot.Add(1);
    FakeCart& display = mRoot.Add(3);
    Call("getVectorDisplayStrings");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Registry().ApplyOutputSettings(fan.Output().mEUID, 7, i, t % 3, true);
                Registry().SetOutputPresent(fan.Output().mEUID, 7, true);
                Registry().ApplyVectorDisplay(&display, false);
                QDomDocument document;
                Saved(document);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(fan.Output().mAsset.mUses, 1u);
    EXPECT_TRUE(Registry().IsFanInUse());
}

TEST_F(RovanAccessoryTest, StatesSurviveSavingAndOpening)
{
    QDomDocument none;
    EXPECT_TRUE(Saved(none).isNull()) << "nothing touched, nothing written";

    FakeCart& fan = mRoot.Add(1);
    FakeCart& motor = mRoot.Add(4);
    FakeCart& display = mRoot.Add(3);
    mRoot.Add(2);
    Call("getVectorDisplayStrings");
    Call("setVectorDisplayInfo",
         {{"deviceID", ""}, {"visualVectorMode", 3}, {"rangeValue", 8}, {"changeSign", true}});
    Call("setBallisticCartInfo",
         {{"triggerType", 2}, {"triggerDistanceValue", 0.5}, {"triggerTimeValue", 12.3456789}});
    Call("setTriggerDropCartInfo",
         {{"triggerType", 1}, {"triggerDistanceValue", 0.4}, {"triggerTimeValue", 2}});
    Registry().ApplyOutputSettings(QUuid(), 7, 12.3456789, 1, true);
    Registry().ApplyOutputSettings(QUuid(), 12, 70.0, 2, false);

    QDomDocument first;
    const QString saved = Canonical(Saved(first));
    const QDomElement launcher =
        first.documentElement().firstChildElement(QStringLiteral("RovanLauncherState"));
    EXPECT_EQ(launcher.attribute(QStringLiteral("BallisticCartTriggerTIme")).toDouble(), 12.3456789);
    // A fan left on is saved as not following recording, and opens switched off.
    const QDomElement fanState = first.documentElement().firstChildElement(QStringLiteral("RovanFanState"));
    EXPECT_EQ(fanState.attribute(QStringLiteral("EnableOnRecord")), QStringLiteral("FALSE"));

    Registry().ResetStates();
    display.mDisplays.clear();
    fan.Output().mAsset.mUses = 0;
    Registry().Open(first.documentElement());
    QDomDocument second;
    EXPECT_EQ(Canonical(Saved(second)), saved);
    EXPECT_EQ(display.mDisplays, (Pairs{{3, -8.0}}));
    EXPECT_EQ(fan.Output().mMode, 0);
    EXPECT_EQ(fan.Output().mAmplitude, 12.3456789);
    EXPECT_EQ(fan.Output().mAsset.mUses, 1u) << "an opened state claims its output";
    EXPECT_EQ(motor.Output().mMode, 2);
}

TEST_F(RovanAccessoryTest, OpeningKeepsDefaultsForWhatAFileLacksOrGetsWrong)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    Registry().ConfigureCartTrigger(2, 2, 0.5, 3.0);
    Registry().ResetStates();
    QDomDocument document;
    Parse(document, QStringLiteral(R"(<RovanAccessoryState>
        <RovanArrowsState EUID="%1" VectorDisplayMeasType="7" VectorDisplayRangeV="x" VectorDisplayChangeSign="1"/>
        <RovanArrowsState EUID="%2" VectorDisplayMeasType="4" VectorDisplayChangeSign="true"/>
        <RovanLauncherState BallisticCartTriggerType="3"/>
        <RovanFanState EUID="not a uuid" Thrust="30"/>
        <RovanMotorState EUID="%2" EnableOnRecord="TRUE"/>
      </RovanAccessoryState>)")
                        .arg(a.toString(), b.toString()));
    Registry().Open(document.documentElement());

    VectorDisplaySettings first;
    ASSERT_TRUE(Registry().VectorDisplay(a, first));
    EXPECT_EQ(first.measType, 2);
    EXPECT_EQ(first.ranges[4], 0.0) << "an unreadable double reads as 0";
    EXPECT_TRUE(first.changeSign);
    EXPECT_TRUE(first.inUse);
    VectorDisplaySettings second;
    ASSERT_TRUE(Registry().VectorDisplay(b, second));
    EXPECT_EQ(second.measType, 4);
    EXPECT_FALSE(second.changeSign);

    // A launcher element without readable values still marks it configured, with the values it had.
    EXPECT_TRUE(Registry().HasLauncherSettings());
    EXPECT_EQ(Registry().CartTrigger(2).triggerType, 2u);
    EXPECT_EQ(Registry().CartTrigger(2).triggerTime, 3.0);
    EXPECT_FALSE(Registry().HasDropperSettings());

    OutputState fan;
    ASSERT_TRUE(Registry().GetOutputState(7, QUuid(), fan));
    EXPECT_EQ(fan.thrust, 30.0);
    EXPECT_EQ(fan.mode, 0);
    OutputState motor;
    ASSERT_TRUE(Registry().GetOutputState(12, b, motor));
    EXPECT_EQ(motor.mode, 2);
    EXPECT_EQ(motor.thrust, 100.0);
}

} // namespace
