#include "FakeCart.h"
#include "HandlerCall.h"

#include "core/requests/JSONRPCResponse.h"
#include "experimentfile/WorkbookElementSections.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "handlers/outputs/VentiqHandler.h"
#include "shell/RequestObjects.h"

#include "shell/DispatchFixture.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

class VentiqTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RovanAccessoryHandler::Instance().ResetStates();
        VentiqHandler::ClearPendingState();
    }
    void TearDown() override
    {
        RovanAccessoryHandler::Instance().ResetStates();
        VentiqHandler::ClearPendingState();
    }
    JsonValue Call(const std::string& method, const JsonValue& params = JsonValue::object())
    {
        return mCall.Result(method, params);
    }
    static std::string Id(const FakeCartOutput& output) { return output.mEUID.toString().toStdString(); }
    // An index newer than every one the process has seen.
    static double Next(uint32_t step = 1)
    {
        return static_cast<double>(VentiqHandler::LastMessageIndex()) + step;
    }

    FakeCartRoot mRoot;
    HandlerCall mCall{&VentiqHandler::HandleRequest, "VentiqHandler"};
};

TEST(VentiqMessageIndex, OnlyNewerIndexesAreAcceptedAndTheCounterMayWrap)
{
    struct Case
    {
        uint32_t last;
        uint32_t index;
        bool accepted;
    };
    const Case cases[] = {
        {0, 1, true},
        {5, 5, false},
        {5, 4, false},
        {100, 3, false},
        {4294967290u, 3, true},
        {4294967245u, 49, true},
        {4294967245u, 50, false},
        {4294967244u, 3, false},
        {4294967290u, 4294967295u, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VentiqHandler::AcceptsMessageIndex(c.last, c.index), c.accepted)
            << c.last << " " << c.index;
    }
}

TEST_F(VentiqTest, AmplitudeAndSettingsRequestsFollowTheMessageIndex)
{
    FakeCart& cart = mRoot.Add(1);
    FakeCartOutput& fan = cart.Output();
    const double first = Next(5);
    EXPECT_EQ(Call("setVNAmplitude", {{"amplitude", 40}, {"messageIndex", first}}), true);
    EXPECT_EQ(Call("setVNAmplitude", {{"amplitude", 10}, {"messageIndex", first}}), false) << "stale";
    EXPECT_EQ(fan.mAmplitude, 40.0);

    // Without an index: carried out, the counter stays.
    EXPECT_EQ(Call("setVNAmplitude", {{"amplitude", 25}}), true);
    EXPECT_EQ(fan.mAmplitude, 25.0);
    EXPECT_EQ(VentiqHandler::LastMessageIndex(), static_cast<uint32_t>(first));
    EXPECT_EQ(Call("setVNAmplitude", {{"messageIndex", Next()}}), false)
        << "no amplitude, index not looked at";
    EXPECT_EQ(VentiqHandler::LastMessageIndex(), static_cast<uint32_t>(first));

    // An accepted settings request without its values still moves the counter.
    const double second = Next();
    EXPECT_EQ(Call("setVNSettings", {{"messageIndex", second}, {"fanEnabled", true}}), false);
    EXPECT_EQ(VentiqHandler::LastMessageIndex(), static_cast<uint32_t>(second));
    EXPECT_EQ(
        Call("setVNSettings",
             {{"messageIndex", Next()}, {"amplitude", 55}, {"fanEnabled", true}, {"autoEnabled", false}}),
        true);
    EXPECT_EQ(fan.mAmplitude, 55.0);
    EXPECT_EQ(fan.mMode, 1);
    EXPECT_TRUE(fan.mEnabled);
    EXPECT_EQ(fan.mAsset.mUses, 1u) << "claimed once for all the settings";

    // The page's counter wraps.
    EXPECT_EQ(Call("setVNAmplitude", {{"amplitude", 1}, {"messageIndex", 4294967290.0}}), true);
    EXPECT_EQ(Call("setVNAmplitude", {{"amplitude", 2}, {"messageIndex", 3}}), true);
    EXPECT_EQ(fan.mAmplitude, 2.0);
    EXPECT_EQ(VentiqHandler::LastMessageIndex(), 3u);
}

TEST_F(VentiqTest, StateAndSupportFollowTheOutput)
{
    EXPECT_EQ(Call("getVNSupported"), false);
    EXPECT_EQ(Call("getVNSettings"), JsonValue::parse(R"({"result": false})"));
    EXPECT_EQ(Call("setVNState", {{"fanEnabled", true}, {"autoEnabled", false}}), false) << "no fan";

    FakeCart& cart = mRoot.Add(1);
    FakeCartOutput& fan = cart.Output();
    EXPECT_EQ(Call("getVNSupported"), false) << "switched off";
    EXPECT_EQ(Call("setVNState", {{"fanEnabled", true}}), false);
    EXPECT_EQ(Call("setVNState", {{"fanEnabled", true}, {"autoEnabled", "yes"}}), false);
    EXPECT_EQ(Call("setVNState", {{"fanEnabled", true}, {"autoEnabled", true}}), true);
    EXPECT_EQ(fan.mMode, 2);
    EXPECT_TRUE(fan.mEnabled);
    EXPECT_EQ(Call("getVNSupported"), true);
    EXPECT_EQ(Call("getVNActive", {{"deviceID", Id(fan)}, {"deviceType", 7}}), true);

    fan.mAmplitude = 35.5;
    EXPECT_EQ(Call("getVNSettings", {{"deviceID", Id(fan)}}),
              JsonValue::parse(R"({"VNSettings": {"amplitude": 35.5, "autoState": true, "active": true},
                  "deviceID": ")" +
                               Id(fan) + R"(", "deviceName": ")" +
                               RovanAccessoryHandler::GetOutputDisplayName(&fan).toStdString() +
                               R"(", "isAvailable": true, "result": true})"));
}

TEST_F(VentiqTest, TheIdNamesTheOutputAndTheTypeNamesWhereItIsRecorded)
{
    FakeCart& motorCart = mRoot.Add(4);
    FakeCartOutput& motor = motorCart.Output();
    EXPECT_EQ(Call("setVNSettings", {{"deviceID", Id(motor)},
                                     {"deviceType", 7},
                                     {"amplitude", 80},
                                     {"fanEnabled", false},
                                     {"autoEnabled", true}}),
              true);
    EXPECT_EQ(motor.mAmplitude, 80.0);
    EXPECT_TRUE(RovanAccessoryHandler::Instance().IsFanInUse());
    EXPECT_FALSE(RovanAccessoryHandler::Instance().IsMotorInUse());
    // A motor request without an id finds the motor; a text that is no id names nothing.
    EXPECT_EQ(Call("setVNAmplitude", {{"deviceID", "nonsense"}, {"deviceType", 12}, {"amplitude", 15}}),
              true);
    EXPECT_EQ(motor.mAmplitude, 15.0);
    EXPECT_EQ(Call("getVNSupported", {{"deviceType", 7}}), false) << "no fan on any cart";
}

TEST_F(VentiqTest, EnumOutputDevicesListsTheCartsOutputsOfTheType)
{
    EXPECT_EQ(Call("enumOutputDevices", {{"deviceType", 7}}),
              JsonValue::parse(R"({"result": false, "DeviceNames": [], "DeviceIDs": []})"));
    EXPECT_EQ(Call("enumOutputDevices", {{"deviceType", "7"}}), JsonValue());
    EXPECT_EQ(Call("enumOutputDevices"), JsonValue());

    FakeCart& a = mRoot.Add(1, QStringLiteral("Cart A"));
    mRoot.Add(4, QStringLiteral("Cart B"));
    FakeCart& c = mRoot.Add(1, QStringLiteral("Cart C"));
    FakeHardwareInterface other; // not a cart
    mRoot.mInterfaces.append(&other);
    mRoot.mSeveralCarts = true;
    const JsonValue fans = Call("enumOutputDevices", {{"deviceType", 7.6}});
    EXPECT_EQ(fans["result"], true);
    EXPECT_EQ(fans["DeviceIDs"], JsonValue::array({Id(a.Output()), Id(c.Output())}));
    ASSERT_EQ(fans["DeviceNames"].size(), 2u);
    EXPECT_NE(fans["DeviceNames"][1].get<std::string>().find(", Cart C"), std::string::npos);
    EXPECT_EQ(Call("enumOutputDevices", {{"deviceType", 12}})["DeviceIDs"].size(), 1u);
}

TEST_F(VentiqTest, AnOlderFilesFanStateWaitsForTheFirstFan)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral(R"(<VentiqState Thrust="65" EnableOnRecord="TRUE"/>)")));
    const WorkbookElementSections& sections = WorkbookElementSections::Installed();
    // The workbook reader reaches it through the hooks the engine start installs; without an engine
    // the handler's own entry is called.
    if (sections.openVentiqState) {
        sections.openVentiqState(document.documentElement());
    } else {
        VentiqHandler::OpenPendingState(document.documentElement());
    }
    EXPECT_TRUE(VentiqHandler::HasPendingState());

    FakeCart& motorCart = mRoot.Add(4);
    FakeCart& fanCart = mRoot.Add(1);
    EXPECT_EQ(Call("getVNSettings", {{"deviceType", 12}})["result"], true);
    EXPECT_TRUE(VentiqHandler::HasPendingState()) << "a motor never takes the fan's state";
    EXPECT_EQ(motorCart.Output().mAmplitude, 0.0);

    const JsonValue settings = Call("getVNSettings");
    EXPECT_FALSE(VentiqHandler::HasPendingState());
    EXPECT_EQ(settings["VNSettings"],
              JsonValue::parse(R"({"amplitude": 65.0, "autoState": true, "active": false})"));
    EXPECT_TRUE(RovanAccessoryHandler::Instance().IsFanInUse());

    // With a fan there already, opening gives it the state at once.
    fanCart.Output().mAmplitude = 0.0;
    VentiqHandler::OpenPendingState(document.documentElement());
    EXPECT_FALSE(VentiqHandler::HasPendingState());
    EXPECT_EQ(fanCart.Output().mAmplitude, 65.0);
}

class AccessoryDispatchTest : public DispatchTest
{
protected:
    JsonValue Ask(const std::string& object, const std::string& method, const JsonValue& params)
    {
        const JsonValue envelope = {{"requestId", "a" + std::to_string(++mNext)},
                                    {"object", object},
                                    {"method", method},
                                    {"params", params}};
        const std::size_t before = mOutput.texts.size();
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
        if (!WaitForReplies(before + 1) || !WaitFor([&] { return mDispatcher->InFlightCount() == 0; })) {
            ADD_FAILURE() << "no reply to " << method;
            return {};
        }
        EXPECT_EQ(mOutput.texts.size(), before + 1) << "one reply only";
        return mOutput.Parsed(before);
    }
    int mNext = 0;
    // Both objects drive hardware and run on the data-engine worker.
    StandInEngineWorker mEngine;
};

TEST_F(AccessoryDispatchTest, BothObjectsAnswerThroughTheDispatcherOncePerRequest)
{
    for (const RequestObject& object : CollectedRequestObjects()) {
        mDispatcher->SetRequestFunction(QString::fromLatin1(object.object), object.function);
    }
    FakeCartRoot root;
    FakeCart& cart = root.Add(1);
    RovanAccessoryHandler::Instance().ResetStates();

    EXPECT_EQ(Ask("VentiqHandler", "setVNState", {{"fanEnabled", true}, {"autoEnabled", false}})["result"],
              true);
    EXPECT_TRUE(cart.Output().mEnabled);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ask("VentiqHandler", "setvnstate", JsonValue::object())["result"], JsonValue())
        << "case matters";
    EXPECT_EQ(Ask("RovanAccessoryHandler", "getvectordisplayinfo", JsonValue::object())["result"],
              JsonValue());
    const std::string trace = testing::internal::GetCapturedStdout();
    for (const char* line : {"!!!!!!!!!!!!! Unsupported Handler Function: VentiqHandler:setvnstate\n",
                             "!!!!!!!!!!!!! Unsupported RovanAccessoryHandler Function: "
                             "RovanAccessoryHandler:getvectordisplayinfo\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << trace;
    }
    EXPECT_EQ(Ask("RovanAccessoryHandler", "fireBallisticCart", JsonValue::object())["result"], false);
    EXPECT_EQ(Ask("RovanAccessoryHandler", "getVectorDisplayInfo", JsonValue::array())["result"], JsonValue())
        << "params that are no object";
    EXPECT_EQ(Ask("RovanAccessoryHandler", "setVectorDisplayInfo", {{"changeSign", 3}})["result"], true);
    RovanAccessoryHandler::Instance().ResetStates();
}

} // namespace
