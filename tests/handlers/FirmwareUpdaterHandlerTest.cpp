#include "handlers/HandlerCall.h"
#include "handlers/firmware/FirmwareUpdaterHandler.h"
#include "shell/DispatchFixture.h"
#include "shell/RequestObjects.h"

#include "support/LogCapture.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

FirmwareComponentInfo Component(const std::string& name, FirmwareVersion current, FirmwareVersion latest,
                                int typeCode = 1)
{
    FirmwareComponentInfo c;
    c.name = name;
    c.typeCode = typeCode;
    c.current = current;
    c.latest = latest;
    return c;
}

// Devices put into the manager for one test and taken out after it.
class FirmwareDevices
{
public:
    std::shared_ptr<KorvoFirmwareDevice> Add(const std::string& identifier,
                                             std::vector<FirmwareComponentInfo> components,
                                             bool forced = false, int interfaceType = 1,
                                             bool connected = true)
    {
        auto device = std::make_shared<KorvoFirmwareDevice>(identifier, interfaceType, connected,
                                                            std::move(components), forced);
        ZFirmwareUpgradeManager::GetInstance()->AddDevice(device);
        mDevices.push_back(device);
        return device;
    }
    ~FirmwareDevices()
    {
        for (const auto& device : mDevices) {
            device->SetState(KorvoFirmwareDevice::UpdateOffered);
            ZFirmwareUpgradeManager::GetInstance()->RemoveDevice(device->Identifier());
        }
    }

private:
    FirmwareDeviceList mDevices;
};

JsonValue Progress(const std::string& info, const char* status, int current, bool error = false)
{
    JsonValue entry = {{"method", "FirmwareUpdaterManager::updateFirmware"},
                       {"id", 1},
                       {"maxProgress", 100},
                       {"message", ""},
                       {"status", status},
                       {"currentProgress", current}};
    if (error) {
        entry["error"] = 1;
    }
    return {{"firmwareInfo", info}, {"result", JsonValue::array({entry})}};
}

class FirmwareUpdaterHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No current device and no message left over from another test.
        mCall.Result("ignoreUpdates");
        mCall.Result("updateFirmware");
        ZFirmwareUpgradeManager::GetInstance()->RaiseStatus(0, "");
    }
    FirmwareDevices mDevices;
    HandlerCall mCall{&FirmwareUpdaterHandler::HandleRequest, "FirmwareUpdaterHandler"};
};

TEST(FirmwareInterfaceIdTest, DerivesTheIdFromTheIdentifierText)
{
    const struct
    {
        const char* identifier;
        int32_t id;
    } cases[] = {
        {"", 0},
        {"ABCDEF", 0},            // shorter than 7
        {"A-B-C-D", 266 * 65536}, // dashes count toward the length, not the sum
        {"X123456", 397 * 65536 + 123456},
        {"XY12ab34", (88 + 89 + 49 + 50 + 97 + 98 + 51 + 52) * 65536}, // last six not a number
        {"Ger\xc3\xa4t-001234", 928 * 65536 + 1234},                   // UTF-16 code of the umlaut
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirmwareUpdaterHandler::InterfaceId(c.identifier), c.id) << c.identifier;
    }
    // The sum wraps around 32 bits instead of overflowing.
    EXPECT_EQ(FirmwareUpdaterHandler::InterfaceId(std::string(300, 'z')), -1896349696);
}

TEST_F(FirmwareUpdaterHandlerTest, ListsOutdatedComponentsLastFirstAndSkipsFinishedOrIgnoredDevices)
{
    mDevices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4}), Component("radio", {2, 0}, {2, 0})});
    mDevices.Add("Probe-000002", {Component("main", {3, 0}, {3, 0})});
    mDevices.Add("Forced-000003", {Component("main", {3, 0}, {3, 0}), Component("radio", {5, 1}, {5, 0})},
                 true, 1, false);
    mDevices.Add("Done-000004", {Component("main", {1, 0}, {2, 0})})->SetState(KorvoFirmwareDevice::Finished);
    mDevices.Add("Ignored-000005", {Component("main", {1, 0}, {2, 0})})
        ->SetState(KorvoFirmwareDevice::Ignored);

    EXPECT_EQ(mCall.Result("getInterfaces", {{"interfaceId", -1}}), JsonValue::parse(R"([
        {"id": 0, "connectionType": 1, "firmwareInfoList": [
            {"name": "main", "currentVersion": "1.2", "latestVersion": "1.4", "wirelessConnection": 0,
             "isOptionalUpdate": false}]},
        {"id": 2, "connectionType": 2, "firmwareInfoList": [
            {"name": "radio", "currentVersion": "5.1", "latestVersion": "5.0", "wirelessConnection": 0,
             "isOptionalUpdate": false},
            {"name": "main", "currentVersion": "3.0", "latestVersion": "3.0", "wirelessConnection": 0,
             "isOptionalUpdate": false}]}])"));

    // One device by its interface id; 0 matches none of these long identifiers.
    const JsonValue forced = mCall.Result(
        "getInterfaces", {{"interfaceId", FirmwareUpdaterHandler::InterfaceId("Forced-000003")}});
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0]["id"], 2);
    EXPECT_EQ(mCall.Result("getInterfaces", {{"interfaceId", 0}}), JsonValue::array());
}

TEST_F(FirmwareUpdaterHandlerTest, MarksOptionalUpdatesAndReadsBootModeDataloggerFirmwareAsZero)
{
    auto optional = [](FirmwareVersion from, FirmwareVersion until) {
        FirmwareComponentInfo c = Component("c", {1, 4}, {2, 0});
        c.optionalFrom = from;
        c.optionalUntil = until;
        return c;
    };
    FirmwareComponentInfo boot = Component("logger", {3, 1}, {3, 1}, 35);
    boot.bootMode = true;
    boot.wireless = true;
    FirmwareComponentInfo otherBoot = Component("other", {3, 1}, {3, 1}, 7);
    otherBoot.bootMode = true;
    mDevices.Add("Optional-1",
                 {otherBoot, boot, optional({1, 2}, {}), optional({1, 5}, {}), optional({}, {}),
                  optional({1, 2}, {1, 3}), optional({1, 2}, {1, 4})},
                 false, 16);

    const JsonValue list = mCall.Result("getInterfaces")[0]["firmwareInfoList"];
    std::vector<bool> flags;
    for (const JsonValue& c : list) {
        flags.push_back(c["isOptionalUpdate"].get<bool>());
    }
    // Last component first; the other boot-mode component is up to date and not listed.
    EXPECT_EQ(flags, (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(list[5], JsonValue::parse(R"({"name": "logger", "currentVersion": "0.0", "latestVersion": "3.1",
                                            "wirelessConnection": 1, "isOptionalUpdate": false})"));
    EXPECT_EQ(mCall.Result("getYvqInterface"),
              JsonValue::parse(R"([{"name": "other", "currentVersion": "3.1"}])"));
}

TEST_F(FirmwareUpdaterHandlerTest, AnswersNoDataloggerWhenNoneIsConnected)
{
    mDevices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4})}, false, 14);
    EXPECT_EQ(mCall.Result("getYvqInterface"), JsonValue::array());
}

TEST_F(FirmwareUpdaterHandlerTest, ARequestedUpdateThatCannotBeProgrammedEndsFailedWithItsMessage)
{
    EXPECT_EQ(mCall.Result("getUpdateFirmwareProgress"), Progress("", "FINISHED", 100));
    // Without a current device the request changes nothing.
    EXPECT_EQ(mCall.Result("updateFirmware", {{"updateRequestedByUser", true}}),
              Progress("", "FINISHED", 100));

    auto device = mDevices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4})});
    ASSERT_EQ(mCall.Result("getInterfaces").size(), 1u);
    LogCapture log;
    EXPECT_EQ(mCall.Result("updateFirmware", {{"updateRequestedByUser", true}}),
              Progress("Firmware update is not available", "FINISHED", 100, true));
    EXPECT_TRUE(log.Contains("not available"));
    EXPECT_EQ(device->State(), KorvoFirmwareDevice::Failed);
    EXPECT_TRUE(device->Forced());
    // The failure was reported once; the device is no longer current.
    EXPECT_EQ(mCall.Result("getUpdateFirmwareProgress"),
              Progress("Firmware update is not available", "FINISHED", 100));
}

TEST_F(FirmwareUpdaterHandlerTest, FollowsTheHighestProgressOfARunningUpdateUntilItFinishes)
{
    auto device = mDevices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4})});
    mCall.Result("getInterfaces");
    device->SetState(KorvoFirmwareDevice::UpdateRequested); // as while the manager programs it
    ZFirmwareUpgradeManager::GetInstance()->RaiseStatus(40, "Writing");
    ZFirmwareUpgradeManager::GetInstance()->RaiseStatus(30, "Verifying");
    EXPECT_EQ(mCall.Result("getUpdateFirmwareProgress"), Progress("Verifying", "RUNNING", 40));
    device->SetState(KorvoFirmwareDevice::Finished);
    EXPECT_EQ(mCall.Result("getUpdateFirmwareProgress"), Progress("Verifying", "FINISHED", 40));
    EXPECT_EQ(mCall.Result("getUpdateFirmwareProgress"), Progress("Verifying", "FINISHED", 100));
}

TEST_F(FirmwareUpdaterHandlerTest, AnIgnoredDeviceIsHiddenUntilItsUpdateIsOfferedAgain)
{
    const std::string identifier = "Sensor-000001";
    auto device = mDevices.Add(identifier, {Component("main", {1, 2}, {1, 4})});
    mCall.Result("getInterfaces");
    EXPECT_EQ(mCall.Result("ignoreUpdates"), true);
    EXPECT_EQ(device->State(), KorvoFirmwareDevice::Ignored);
    EXPECT_EQ(mCall.Result("getInterfaces"), JsonValue::array());

    EXPECT_EQ(mCall.Result("updateCurrentStateForDevice", {{"interfaceId", 12}}), true);
    EXPECT_EQ(device->State(), KorvoFirmwareDevice::Ignored);
    EXPECT_EQ(mCall.Result("updateCurrentStateForDevice",
                           {{"interfaceId", FirmwareUpdaterHandler::InterfaceId(identifier)}}),
              true);
    EXPECT_EQ(device->State(), KorvoFirmwareDevice::UpdateOffered);
    EXPECT_EQ(mCall.Result("getInterfaces").size(), 1u);
}

TEST_F(FirmwareUpdaterHandlerTest, ParamsOfAnotherKindOrOutOfRangeTakeTheDefault)
{
    const std::string identifier = "Sensor-000001";
    const int32_t id = FirmwareUpdaterHandler::InterfaceId(identifier);
    ASSERT_GT(id, 0);
    mDevices.Add(identifier, {Component("main", {1, 2}, {1, 4})});
    mDevices.Add("Other-000002", {Component("main", {1, 2}, {1, 4})});
    const struct
    {
        JsonValue params;
        std::size_t listed;
    } cases[] = {
        {JsonValue::object(), 2},       {{{"interfaceId", "1"}}, 2},       {{{"interfaceId", 1e10}}, 2},
        {{{"interfaceId", -1e300}}, 2}, {{{"interfaceId", nullptr}}, 2},   {JsonValue::array({id}), 2},
        {JsonValue("text"), 2},         {{{"interfaceId", id + 0.75}}, 1}, // truncated
        {{{"interfaceId", 7}}, 0},
    };
    for (const auto& c : cases) {
        const JsonValue reply = mCall.Result("getInterfaces", c.params);
        EXPECT_EQ(reply.size(), c.listed) << c.params.dump();
    }
    // A bad flag is not a user request: the device's forced flag stays clear.
    auto device = ZFirmwareUpgradeManager::GetInstance()->GetDevices().back();
    mCall.Result("updateFirmware", {{"updateRequestedByUser", 1}});
    EXPECT_FALSE(device->Forced());
}

TEST_F(FirmwareUpdaterHandlerTest, AnUnknownMethodAnswersAnErrorAndPrintsTheTrace)
{
    for (const char* method : {"getinterfaces", "noSuchMethod", ""}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(mCall.Result(method),
                  JsonValue::parse(R"({"error": {"code": -1, "message": "Unrecognized Command"}})"))
            << method;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("!!!!!!!!!!!!! Unsupported Handler Function: FirmwareUpdaterHandler:") +
                      method + "\n");
    }
}

TEST_F(FirmwareUpdaterHandlerTest, ProgressFromAnotherThreadMeetsConcurrentRequests)
{
    mDevices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4})});
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        for (int i = 0; !stop.load(); i = (i + 1) % 100) {
            ZFirmwareUpgradeManager::GetInstance()->RaiseStatus(i, i % 2 == 0 ? "even step" : "odd step");
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> malformed{0};
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            HandlerCall call{&FirmwareUpdaterHandler::HandleRequest, "FirmwareUpdaterHandler"};
            for (int i = 0; i < 200; ++i) {
                call.Result("getInterfaces");
                const JsonValue progress = call.Result("getUpdateFirmwareProgress");
                const JsonValue info = progress.value("firmwareInfo", JsonValue());
                if (!info.is_string() || (info != "even step" && info != "odd step" && info != "")) {
                    ++malformed;
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    stop = true;
    reporter.join();
    EXPECT_EQ(malformed.load(), 0);
}

class FirmwareUpdaterHandlerDispatchTest : public DispatchTest
{
};

TEST_F(FirmwareUpdaterHandlerDispatchTest, TheRegisteredObjectAnswersThroughTheDispatcher)
{
    FirmwareDevices devices;
    devices.Add("Sensor-000001", {Component("main", {1, 2}, {1, 4})});
    for (const RequestObject& object : CollectedRequestObjects()) {
        if (std::strcmp(object.object, "FirmwareUpdaterHandler") == 0) {
            ASSERT_TRUE(mDispatcher->SetRequestFunction(object.object, object.function));
        }
    }
    Dispatch(R"({"requestId":"i","object":"FirmwareUpdaterHandler","method":"getInterfaces","params":{}})");
    ASSERT_TRUE(WaitForReplies(1));
    Dispatch(
        R"({"requestId":"x","object":"FirmwareUpdaterHandler","method":"ignoreUpdates","params":"bad"})");
    ASSERT_TRUE(WaitForReplies(2));
    const JsonValue listed = mOutput.Parsed(0);
    EXPECT_EQ(listed["responseId"], "i");
    EXPECT_EQ(listed["jsonrpc"], "2.0");
    EXPECT_EQ(listed["result"].size(), 1u);
    EXPECT_EQ(mOutput.Parsed(1), JsonValue::parse(R"({"responseId":"x","result":true,"jsonrpc":"2.0"})"));
}

} // namespace
