// The page's requests to the running engine on a simulated sensor-bus link: the device and its sensors
// through the sensor requests on the data-engine worker, the pooled objects answering while the engine
// polls, and the signal generator's and accessories' settings carried through a saved workbook.
#include "SensorBusEngineRequests.h"

#include "hardware/api/IInterface.h"

#include <algorithm>
#include <map>
#include <vector>

namespace EngineRequestsTest {

// Fixture for requests that must be followed one by one. It adds a batch call that matches replies
// to requests by id, and a call made within a named session, to the single-request helpers it
// inherits.
class EngineRequestsTest : public SensorBusRequestsTest
{
protected:
    // Dispatches every request at once; the parsed reply of each, by its request id. Fails when a
    // request gets no reply or more than one.
    std::map<std::string, JsonValue> AskAll(const std::vector<JsonValue>& envelopes)
    {
        // The output list keeps growing through a test, so this batch's replies are those from
        // this index on.
        const std::size_t before = mOutput.texts.size();
        for (const JsonValue& envelope : envelopes) {
            EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted) << envelope.dump();
        }
        EXPECT_TRUE(WaitForReplies(before + envelopes.size()));
        // The reply count alone can be reached while a request is still running. Waiting until
        // none is in flight gives a surplus reply the chance to land in the list before the loop
        // below reads it.
        EXPECT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));
        std::map<std::string, JsonValue> replies;
        for (std::size_t i = before; i < mOutput.texts.size(); ++i) {
            const JsonValue reply = mOutput.Parsed(i);
            // The map refuses an id it already holds, so a repeated reply shows up here as a
            // failed insertion, with the first reply kept.
            EXPECT_TRUE(replies.emplace(reply["responseId"].get<std::string>(), reply["result"]).second)
                << "a second reply: " << mOutput.texts[i];
        }
        EXPECT_EQ(replies.size(), envelopes.size());
        return replies;
    }

    // Sends one request under the session id "engine" and returns its result. The fixed request id
    // "s" is enough because each call waits for its reply before returning. Without a reply the
    // map lookup makes an empty value, which the callers' comparison with true then rejects.
    JsonValue AskInSession(const char* object, const char* method, const JsonValue& params)
    {
        // The result is copied out of the map, since the map is a temporary that dies at the end
        // of this statement.
        const JsonValue replies = AskAll({{{"requestId", "s"},
                                           {"object", object},
                                           {"method", method},
                                           {"sessionId", "engine"},
                                           {"params", params}}})["s"];
        return replies;
    }
};

TEST_F(EngineRequestsTest, ThePluggedLinkIsListedWithItsSensorWhichIsZeroed)
{
    // The sensor's id is what the rest of the test compares against; an empty one means the
    // plugging did not succeed, and the test stops.
    const std::string euid = PlugForceSensor();
    ASSERT_FALSE(euid.empty());

    // The root makes the on-board interface once polling starts, in its own time.
    ASSERT_TRUE(WaitFor(
        [] {
            bool made = false;
            // The interface list is read on the data-engine worker, not on the test's thread,
            // because the engine changes it there. The flag is captured by reference and returned
            // right after, so the lambda has to be finished when RunOn returns.
            RunOn(DataEngineController::GetWorker(), [&] {
                for (const Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
                    made = made || interface->GetType() == 23;
                }
            });
            return made;
        },
        20000));
    const JsonValue devices = Ask("SensorHandler", "getConnectedDeviceInfo");
    // Beside the link the list holds the interface of the computer's own sensors, always connected.
    ASSERT_TRUE(devices.is_array() && devices.size() == 2) << devices.dump();
    JsonValue link;
    std::vector<int> types;
    for (const JsonValue& device : devices) {
        types.push_back(device["InterfaceType"].get<int>());
        // Type 3 picks out the simulated link; its entry is kept because its id is needed for the
        // sensor request below.
        if (types.back() == 3) {
            link = device;
        }
    }
    // The order of the device list is not part of the check, so the types are sorted before they
    // are compared.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<int>{3, 23}));
    // Had no entry been of type 3, link would still be empty and the test would end here instead
    // of asking with a missing id.
    ASSERT_TRUE(link["InterfaceEUID"].is_string()) << devices.dump();

    const JsonValue sensors =
        Ask("SensorHandler", "getSensorEUIDs", {{"interfaceEUID", link["InterfaceEUID"]}});
    // Comparing with a one-element array checks two things at once: the plugged sensor is listed,
    // and nothing else is.
    EXPECT_EQ(sensors["sensorList"], JsonValue::array({euid})) << sensors.dump();
    EXPECT_EQ(sensors["InterfaceEUID"], link["InterfaceEUID"]);

    EXPECT_EQ(Ask("SensorHandler", "zeroSensor", {{"sensorEUID", euid}}), JsonValue(true));
    // Ids that name nothing, in braces here and as plain words in the next request, are answered
    // false and still get a reply.
    EXPECT_EQ(Ask("SensorHandler", "zeroSensor", {{"sensorEUID", "{not-a-sensor}"}}), JsonValue(false));
    EXPECT_EQ(Ask("SensorHandler", "disconnect", {{"interfaceEUID", "no uuid"}}), JsonValue(false));
}

TEST_F(EngineRequestsTest, PooledObjectsAnswerEachRequestOnceWhileTheEnginePollsTheLink)
{
    const std::string euid = PlugForceSensor();
    ASSERT_FALSE(euid.empty());
    // Ten requests to six handlers, mixing readers with two setters, so that reads and writes of
    // the same settings can overlap.
    const JsonValue requests[] = {
        {{"object", "CameraHandler"}, {"method", "getCameraList"}, {"params", JsonValue::object()}},
        {{"object", "CameraHandler"}, {"method", "getPreviewImage"}, {"params", JsonValue::object()}},
        {{"object", "ServerHandler"}, {"method", "getServerJsonString"}, {"params", JsonValue::object()}},
        {{"object", "SignalGeneratorHandler"}, {"method", "getSGInfo"}, {"params", JsonValue::object()}},
        {{"object", "SignalGeneratorHandler"},
         {"method", "setSGConfig"},
         {"params", {{"recordVoltage", true}, {"recordCurrent", false}, {"autoEnabled", true}}}},
        {{"object", "RovanAccessoryHandler"},
         {"method", "getVectorDisplayInfo"},
         {"params", JsonValue::object()}},
        {{"object", "RovanAccessoryHandler"},
         {"method", "setTriggerDropCartInfo"},
         {"params", {{"triggerType", 1}, {"triggerDistanceValue", 0.2}, {"triggerTimeValue", 1}}}},
        {{"object", "VentiqHandler"}, {"method", "getVNSettings"}, {"params", JsonValue::object()}},
        {{"object", "SensorHandler"}, {"method", "getSensorConfigInfo"}, {"params", {{"sensorEUID", euid}}}},
        {{"object", "SensorHandler"}, {"method", "getConnectedDeviceInfo"}, {"params", JsonValue::object()}},
    };
    std::vector<JsonValue> envelopes;
    for (int round = 0; round < 4; ++round) {
        for (const JsonValue& request : requests) {
            JsonValue envelope = request;
            // The id is the envelope's position in the list, taken before it is appended. Round 0
            // gets "0" to "9" and the last round "30" to "39", so all 40 ids differ and a reply
            // cannot be credited to the wrong request.
            envelope["requestId"] = std::to_string(envelopes.size());
            envelopes.push_back(std::move(envelope));
        }
    }
    // The device's time goes on meanwhile, so the worker reads the link while the pooled requests run.
    mDevice->Advance(200);
    const auto replies = AskAll(envelopes);
    for (const JsonValue& envelope : envelopes) {
        const auto found = replies.find(envelope["requestId"].get<std::string>());
        // This has to stop the test, since the checks below read through the iterator.
        ASSERT_NE(found, replies.end()) << envelope.dump();
        if (envelope["method"] == "getServerJsonString") {
            EXPECT_TRUE(found->second.is_string() || found->second.is_object()) << found->second.dump();
        }
        if (envelope["method"] == "getSensorConfigInfo") {
            EXPECT_TRUE(found->second.is_object()) << found->second.dump();
        }
    }
}

TEST_F(EngineRequestsTest, SignalGeneratorAndAccessorySettingsComeBackWithTheWorkbook)
{
    const std::string archive = QDir(mFolder.path()).filePath(QStringLiteral("carts.lmx")).toStdString();
    const JsonValue config = {{"recordVoltage", true}, {"recordCurrent", true}, {"autoEnabled", false}};
    ASSERT_EQ(Ask("SignalGeneratorHandler", "setSGConfig", config), JsonValue(true));
    ASSERT_EQ(Ask("SignalGeneratorHandler", "setSGMaxFrequency", {{"maxFrequency", 2500.5}}),
              JsonValue(true));
    ASSERT_EQ(Ask("RovanAccessoryHandler", "setBallisticCartInfo",
                  {{"triggerType", 2}, {"triggerDistanceValue", 0.5}, {"triggerTimeValue", 3}}),
              JsonValue(true));
    // The whole reply is kept, to be compared as one value after the workbook is opened. Checking
    // the trigger type first makes sure that it really holds the settings just sent.
    const JsonValue launcher = Ask("RovanAccessoryHandler", "getBallisticCartInfo");
    ASSERT_EQ(launcher["BallisticCartInfo"]["triggerType"], JsonValue(2)) << launcher.dump();

    // The working folder is cleared in the same session that saves and later opens the workbook.
    ASSERT_EQ(AskInSession("WorkbookHandler", "clearWorkingFolder", JsonValue::object()), JsonValue(true));
    ASSERT_EQ(
        AskInSession("WorkbookHandler", "saveExperiment",
                     {{"filePath", archive}, {"shouldClearAssessmentData", false}, {"appVersion", "5"}}),
        JsonValue(true));

    // Other settings meanwhile; opening the workbook brings the saved ones back.
    ASSERT_EQ(Ask("SignalGeneratorHandler", "setSGConfig",
                  {{"recordVoltage", false}, {"recordCurrent", false}, {"autoEnabled", true}}),
              JsonValue(true));
    // Every value sent in this block that is checked later differs from the saved one, such as 100
    // against 2500.5. The final checks can therefore pass only if opening the workbook put the
    // saved values back.
    ASSERT_EQ(Ask("SignalGeneratorHandler", "setSGMaxFrequency", {{"maxFrequency", 100}}), JsonValue(true));
    ASSERT_EQ(Ask("RovanAccessoryHandler", "setBallisticCartInfo",
                  {{"triggerType", 1}, {"triggerDistanceValue", 0.25}, {"triggerTimeValue", 1}}),
              JsonValue(true));
    ASSERT_EQ(AskInSession("WorkbookHandler", "open", {{"filePath", archive}, {"appVersion", "5"}}),
              JsonValue(true));

    EXPECT_EQ(Ask("SignalGeneratorHandler", "getSGConfig")["SGConfig"], config);
    EXPECT_EQ(Ask("SignalGeneratorHandler", "getSGInfo")["SGInfo"]["maxFrequency"], JsonValue(2500.5));
    EXPECT_EQ(Ask("RovanAccessoryHandler", "getBallisticCartInfo"), launcher);
}

} // namespace EngineRequestsTest
