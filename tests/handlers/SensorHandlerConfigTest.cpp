// The sensor requests that change a sensor's settings, zero it and configure it, over the bridge's live
// lists; the page events they raise; and one request through the dispatcher on the engine's worker.
#include "SensorHandlerConfigFixture.h"

#include "shell/DispatchFixture.h"

#include "core/page/RaiseEngineEvent.h"
#include "handlers/sensors/SensorHandlerMethods.h"
#include "shell/RequestObjects.h"

#include <QUuid>

namespace SensorHandlerConfigTest {

using namespace sensorhandlertest;

// Requests go in through Call, and the tests then look at three places: the JSON answer, the fake
// sensor's members and the scripts in mSink. The sensor is named by its EUID as text, so it must
// have been added with Add before the request names it.
class SensorHandlerConfigTest : public SensorHandlerFixture
{
protected:
    // The script of a sensor page event as the page receives it (no view model: the null source).
    static QString EventScript(const Halyx::ISensor& sensor, const char* event, const char* flag, int state)
    {
        // The two-text arg fills %1 and %2 in one pass and the second arg fills %3 with an
        // integer, so a flag reads 1 or 0 and not true or false: "SensorEUID: '{...}', changeSign:
        // 1".
        return EngineEventScript(QUuid().toString(), QLatin1String(event),
                                 QStringLiteral("SensorEUID: '%1', %2: %3")
                                     .arg(sensor.GetEUID().toString(), QLatin1String(flag))
                                     .arg(state));
    }
};

TEST_F(SensorHandlerConfigTest, EveryMethodAnswersItsFailureForMissingUnknownAndMalformedSensors)
{
    // Even a sensor without an id is not named by a text that is no UUID.
    Add(2000).mEUID = QUuid();
    // Answers are kept as JSON text and parsed for the comparison, so "null" means a null result
    // and not a missing reply. In four rows the two failures differ: getTimerProperties, for
    // example, answers result true without a sensor key but false for an EUID that matches
    // nothing.
    const struct
    {
        const char* method;
        const char* extra; // the method's other keys
        // Expected when sensorEUID is absent or is not a string.
        const char* missing;
        // Expected when sensorEUID is a string that names no listed sensor.
        const char* unknown;
    } kCases[] = {
        {"zeroSensor", "{}", "false", "false"},
        {"setZeroEnabledStatus", R"({"enabledStatus":true})", "false", "false"},
        {"toggleChangeSign", "{}", "false", "false"},
        {"setChangeSign", R"({"changeSign":true})", "false", "false"},
        {"setSensorConfigInfo", R"({"sensorConfigInfo":{"changeSign":true}})", "null", R"({"result":false})"},
        {"getSensorConfigInfo", "{}", "null", "{}"},
        {"configureAdapterAsSensor", R"({"sensorId":2001})", "null", "null"},
        {"setAnalogSensorGain", R"({"gainValue":10})", "null", "null"},
        {"enumerateISEMeasurements", "{}", "null", "null"},
        {"configureISEMeasurement", R"({"disableMeasIndex":1,"enableMeasIndex":2})", "null", "null"},
        {"getTimerProperties", "{}", R"({"result":true})", R"({"result":false})"},
        {"setTimerProperties", R"({"timerVariables":[1],"timerType":2000})", "true", "false"},
        {"dismissAdapterSensor", R"({"inHomeScreen":true})", "null", "null"},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.method);
        // Parsed afresh for each row, so the first call of a row really has no sensorEUID, and its
        // extra keys are valid: only the sensor can cause the failure.
        JsonValue params = JsonValue::parse(row.extra);
        EXPECT_EQ(Call(row.method, params), JsonValue::parse(row.missing));
        params["sensorEUID"] = 17;
        EXPECT_EQ(Call(row.method, params), JsonValue::parse(row.missing)) << "a number names no sensor";
        // A well-formed but unlisted id, a text that is no UUID, and the null UUID. QUuid turns
        // unparsable text into the null id, which would equal the id of the sensor added above if
        // the lookup compared ids alone.
        for (const char* euid : {kUnknownEuid, kNoUuid, "{00000000-0000-0000-0000-000000000000}"}) {
            params["sensorEUID"] = euid;
            EXPECT_EQ(Call(row.method, params), JsonValue::parse(row.unknown)) << euid;
        }
    }
    // None of the failed requests may tell the page of a change.
    EXPECT_TRUE(mSink.Scripts().isEmpty());
}

TEST_F(SensorHandlerConfigTest, ChangeSignAndZeroOnStartRaiseTheirEventsWithTheStateReadBack)
{
    Sensor& sensor = Add(2000);
    // Both references stay valid as sensors are added, because the fixture's vector holds pointers
    // to the sensors and not the sensors themselves.
    Sensor& fixed = Add(2001);
    // The fake stores "on && mCanChangeSign", so asking this sensor for true leaves false behind.
    fixed.mCanChangeSign = false;

    EXPECT_EQ(Call("setChangeSign", {{"sensorEUID", Euid(sensor)}, {"changeSign", true}}), JsonValue(true));
    EXPECT_TRUE(sensor.mChangeSign);
    // Toggling starts from the true set just before, which is why false is expected here and 0 in
    // the second event.
    EXPECT_EQ(Call("toggleChangeSign", {{"sensorEUID", Euid(sensor)}}), JsonValue(true));
    EXPECT_FALSE(sensor.mChangeSign);
    // The sensor keeps its sign: the event tells the page so.
    EXPECT_EQ(Call("setChangeSign", {{"sensorEUID", Euid(fixed)}, {"changeSign", true}}), JsonValue(true));
    // The comparison covers order as well as content. The third event carries 0 although true was
    // requested and the answer was true, so the state must come from the sensor and not from the
    // request. Take also empties the record, so later checks see only newer scripts.
    EXPECT_EQ(mSink.Take(), QStringList({EventScript(sensor, "ChangeSignChanged", "changeSign", 1),
                                         EventScript(sensor, "ChangeSignChanged", "changeSign", 0),
                                         EventScript(fixed, "ChangeSignChanged", "changeSign", 0)}));

    // Toggling a sensor without change sign answers false and tells nothing.
    EXPECT_EQ(Call("toggleChangeSign", {{"sensorEUID", Euid(fixed)}}), JsonValue(false));
    EXPECT_TRUE(mSink.Take().isEmpty());

    // Zero on start changes and is told, yet the answer stays false.
    EXPECT_EQ(Call("setZeroEnabledStatus", {{"sensorEUID", Euid(sensor)}, {"enabledStatus", true}}),
              JsonValue(false));
    EXPECT_TRUE(sensor.mZeroOnStart);
    // Both settings travel in one request. A changeSign of true sticks because this sensor
    // supports it, and shouldZero false undoes the zero on start set by the previous request.
    EXPECT_EQ(
        Call("setSensorConfigInfo", {{"sensorEUID", Euid(sensor)},
                                     {"sensorConfigInfo", {{"shouldZero", false}, {"changeSign", true}}}}),
        JsonValue::parse(R"({"result":true})"));
    // The first event belongs to setZeroEnabledStatus, the other two to setSensorConfigInfo. There
    // the change of sign is told before the zero on start, although the request above writes
    // shouldZero first.
    EXPECT_EQ(mSink.Take(), QStringList({EventScript(sensor, "ZeroOnStartChanged", "ZeroOnStart", 1),
                                         EventScript(sensor, "ChangeSignChanged", "changeSign", 1),
                                         EventScript(sensor, "ZeroOnStartChanged", "ZeroOnStart", 0)}));
}

TEST_F(SensorHandlerConfigTest, ZeroingAndGainsReachTheSensors)
{
    Sensor& zeroable = Add(2000);
    Sensor& other = Add(2001);
    // With mZeroable off the fake's Zero answers false, and zeroSensor passes that on.
    // zeroAllSensors still answers true with this sensor in the list.
    other.mZeroable = false;
    other.mHasGain = true;

    EXPECT_EQ(Call("zeroSensor", {{"sensorEUID", Euid(zeroable)}}), JsonValue(true));
    EXPECT_EQ(Call("zeroSensor", {{"sensorEUID", Euid(other)}}), JsonValue(false));
    EXPECT_EQ(Call("zeroAllSensors"), JsonValue(true));
    // One zeroing came from zeroSensor and one from zeroAllSensors.
    EXPECT_EQ(zeroable.mZeroed, 2);

    // The request carries a gain value, while the sensor stores an index: 100 becomes 2 and 5
    // becomes 0. Rows run in order on shared sensors, so the second row shows a real write, from
    // the 2 left by the first row back to 0.
    const struct
    {
        Sensor* sensor;
        double gain;
        const char* answer;
        // The index the sensor must hold after the call, also when the gain was refused.
        int32_t index;
    } kGains[] = {
        {&other, 100.7, "true", 2}, // truncated to 100
        {&other, 5, "true", 0},
        {&other, -1, "false", 0},
        {&zeroable, 10, "false", 0}, // no gain setting
    };
    for (const auto& row : kGains) {
        EXPECT_EQ(Call("setAnalogSensorGain", {{"sensorEUID", Euid(*row.sensor)}, {"gainValue", row.gain}}),
                  JsonValue::parse(row.answer))
            << row.gain;
        EXPECT_EQ(row.sensor->mGain, row.index) << row.gain;
    }
}

TEST_F(SensorHandlerConfigTest, SensorConfigInfoAppliesEachSettingItCarries)
{
    Sensor& sensor = Add(2000);
    sensor.mHasGain = true;
    // Wraps the given JSON text as sensorConfigInfo for the one sensor. Settings therefore
    // accumulate from call to call, and later checks build on earlier ones.
    const auto configure = [&](const char* info) {
        return Call("setSensorConfigInfo",
                    {{"sensorEUID", Euid(sensor)}, {"sensorConfigInfo", JsonValue::parse(info)}});
    };
    // Resolution and distance leave the outcome alone; the distance needs both rtn keys.
    EXPECT_EQ(configure(R"({"resolution":12.9,"rtnDistance":3.5})"), JsonValue::parse(R"({"result":false})"));
    // The fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(sensor.mResolution, 12);
    // rtnDistance came without rtnLinScale, so the distance keeps its initial 0.
    EXPECT_EQ(sensor.mDistance, 0.0);
    EXPECT_EQ(configure(R"({"rtnDistance":3.5,"rtnLinScale":1})"), JsonValue::parse(R"({"result":false})"));
    // The distance was stored although the request answered false, so a false result does not mean
    // that nothing changed.
    EXPECT_EQ(sensor.mDistance, 3.5);
    // The later setting decides the outcome; a key of another kind is skipped.
    EXPECT_EQ(configure(R"({"gainValue":1000,"changeSign":"yes"})"), JsonValue::parse(R"({"result":true})"));
    // Gain 1000 maps to index 3. The text given for changeSign neither spoils the outcome nor
    // stops the gain.
    EXPECT_EQ(sensor.mGain, 3);
    // The sign change alone would succeed; the refused gain of -4 is applied after it and turns
    // the result to false.
    EXPECT_EQ(configure(R"({"changeSign":true,"gainValue":-4})"), JsonValue::parse(R"({"result":false})"));

    // Ozone data: the sensor's own code, or -100 while it is not attached.
    sensor.mCommandError = -3;
    // The fake reports mCommandError and succeeds only when it is 0, so -3 must come back as the
    // errorCode together with result false.
    EXPECT_EQ(configure(R"({"ozoneSensitivity":"1,2,3"})"),
              JsonValue::parse(R"({"errorCode":-3,"result":false})"));
    // The fake records the text even when it reports an error, which proves that the command
    // reached the sensor.
    EXPECT_EQ(sensor.mCommandText, QStringLiteral("1,2,3"));
    sensor.mCommandError = 0;
    EXPECT_EQ(configure(R"({"ozoneSensitivity":"4,5,6"})"),
              JsonValue::parse(R"({"errorCode":0,"result":true})"));
    // From here the sensor is still listed and found by its EUID, but no longer connected.
    sensor.mConnected = false;
    EXPECT_EQ(configure(R"({"ozoneSensitivity":"7,8,9"})"),
              JsonValue::parse(R"({"errorCode":-100,"result":false})"));
    // Still the text of the previous request: the -100 is answered without handing "7,8,9" to the
    // sensor.
    EXPECT_EQ(sensor.mCommandText, QStringLiteral("4,5,6"));
}

TEST_F(SensorHandlerConfigTest, PropertyListSetsConstantsDistancesAndGainsBySensorKind)
{
    // Each row sends one property list to a new sensor with measurements 1, 102 and 7, in that
    // order. The sensor id selects the rule: for 2000 a measID of -1 reaches measurement 1, for
    // 2033 it reaches 102. An unmatched number 55 sets the gain on 20050 but fails on 2000,
    // although both sensors have a gain setting.
    const struct
    {
        const char* name;
        int32_t sensorId;
        const char* list;
        const char* answer;
        // Positions follow the order 1, 102, 7, so "|constant 4|" means that only measurement 102
        // was written, and "||" that none was.
        const char* constants; // the journal of each measurement, joined by "|"
        double distance;
        int32_t gain;
    } kCases[] = {
        {"negative id takes the first", 2000, R"([{"measID":-1,"value":4}])", "true", "constant 4||", 0, 0},
        {"by number", 2000, R"([{"measID":102,"value":4}])", "true", "|constant 4|", 0, 0},
        {"custom value wins", 2000, R"([{"measID":7,"value":4,"customValue":9}])", "true", "||constant 9", 0,
         0},
        {"only 102", 2033, R"([{"measID":-1,"value":4}])", "true", "|constant 4|", 0, 0},
        {"only 102, none else", 2090, R"([{"measID":7,"value":4}])", "false", "||", 0, 0},
        {"distance too", 2047, R"([{"measID":7,"value":2.5}])", "true", "||constant 2.5", 2.5, 0},
        {"no number: gain", 20050, R"([{"measID":55,"value":100}])", "true", "||", 0, 2},
        {"elements without numbers", 2000, R"([{"measID":"7","value":4},{}])", "false", "||", 0, 0},
        {"last element decides", 2000, R"([{"measID":7,"value":4},{"measID":55,"value":1}])", "false",
         "||constant 4", 0, 0},
        {"empty list", 2000, "[]", "false", "||", 0, 0},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        // A new sensor per row starts with empty journals, no distance and gain index 0. Sensors
        // of earlier rows stay listed, even with the same id, and the EUID keeps them apart.
        Sensor& sensor = Add(row.sensorId, {1, 102, 7});
        sensor.mHasGain = true;
        EXPECT_EQ(Call("setSensorConfigInfo",
                       {{"sensorEUID", Euid(sensor)},
                        {"sensorConfigInfo", {{"propertyInfoList", JsonValue::parse(row.list)}}}}),
                  JsonValue::parse(std::string(R"({"result":)") + row.answer + "}"));
        // Joining the three journals into one text also catches a write to the wrong measurement
        // or a second write to the right one.
        EXPECT_EQ(QStringList({sensor.M(0).mJournal.join(','), sensor.M(1).mJournal.join(','),
                               sensor.M(2).mJournal.join(',')})
                      .join('|'),
                  QLatin1String(row.constants));
        EXPECT_EQ(sensor.mDistance, row.distance);
        EXPECT_EQ(sensor.mGain, row.gain);
    }

    // With no measurement of the number, a sensor with rotation presets takes the value as its distance.
    Sensor& rotary = Add(1131, {1});
    // Set after the sensor was announced, so the request must ask the sensor itself when it
    // arrives. The number 9 below matches nothing, as the sensor has only measurement 1.
    rotary.mRotationPresets = true;
    EXPECT_EQ(
        Call("setSensorConfigInfo",
             {{"sensorEUID", Euid(rotary)},
              {"sensorConfigInfo", {{"propertyInfoList", JsonValue::parse(R"([{"measID":9,"value":6}])")}}}}),
        JsonValue::parse(R"({"result":true})"));
    EXPECT_EQ(rotary.mDistance, 6.0);

    // An element that is no object refuses the request: the reply is null and nothing changes.
    EXPECT_EQ(Call("setSensorConfigInfo",
                   {{"sensorEUID", Euid(rotary)},
                    {"sensorConfigInfo",
                     {{"propertyInfoList", JsonValue::parse(R"([3,{"measID":1,"value":6}])")}}}}),
              JsonValue());
    // The second element is valid and names measurement 1, so an empty journal shows that the
    // whole list is checked before any of it is applied.
    EXPECT_TRUE(rotary.M(0).mJournal.isEmpty());
}

TEST_F(SensorHandlerConfigTest, TimerPropertiesAreReadAndWrittenThroughTheBridge)
{
    // Timer variables map to the measurements numbered 100 and 101, in that order.
    Sensor& timer = Add(2000, {100, 101});
    timer.M(0).mConstant = 0.25;
    timer.M(1).mConstant = 3;
    EXPECT_EQ(Call("getTimerProperties", {{"sensorEUID", Euid(timer)}}),
              JsonValue::parse(R"({"result":true,"timerVariables":[0.25,3.0]})"));

    // Index 0 of the list goes to measurement 100 and index 1 to 101. The integer 2 is accepted
    // beside the fraction 1.5.
    EXPECT_EQ(Call("setTimerProperties",
                   {{"sensorEUID", Euid(timer)}, {"timerType", 2000}, {"timerVariables", {1.5, 2}}}),
              JsonValue(true));
    EXPECT_EQ(timer.M(0).mConstant, 1.5);
    EXPECT_EQ(timer.M(1).mConstant, 2.0);
    // The timing configuration answers for the whole request; this sensor takes none.
    EXPECT_EQ(Call("setTimerProperties", {{"sensorEUID", Euid(timer)},
                                          {"timerType", 2000},
                                          {"timerVariables", {1}},
                                          {"UKTimingConfiguration", {0, 1, 2}}}),
              JsonValue(false));

    // Malformed lists refuse the request before anything changes.
    for (const char* bad :
         {R"({"timerVariables":[1,"2"]})", R"({"timerVariables":[7],"UKTimingConfiguration":[0,1]})",
          R"({"timerVariables":[7],"UKTimingConfiguration":[0,null,1]})"}) {
        // The three lists fail for a text among the variables, a timing configuration of two
        // entries instead of three, and a null inside one of three. A live sensor and a timer type
        // are added below, so the list is the only reason for refusal.
        JsonValue params = JsonValue::parse(bad);
        params["sensorEUID"] = Euid(timer);
        params["timerType"] = 2000;
        EXPECT_EQ(Call("setTimerProperties", params), JsonValue()) << bad;
    }
    // The 1.0 was written by the request with the timing configuration, which stored its variable
    // although it answered false. A refused request that had written first would have left 7.
    EXPECT_EQ(timer.M(0).mConstant, 1.0);
}

TEST_F(SensorHandlerConfigTest, ListsAndStringsHaveTheirShapes)
{
    // A sensor is connected, and yet the associated list must be an empty array, not null.
    Add(2000);
    EXPECT_EQ(Call("getAssociatedSensorList"), JsonValue::array());
    const JsonValue strings = Call("getSensorPropertyStrings");
    // The entries are indexed below, so a wrong size has to end the test here.
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[0]["stringID"], 2369);
    EXPECT_EQ(strings[1]["stringID"], 2370);
    EXPECT_EQ(strings[2]["stringID"], 2371);
    EXPECT_TRUE(strings[2]["stringValue"].is_string());
    // The flag-driven lists need every flag.
    EXPECT_EQ(Call("getOneSample", {{"qualifyName", true}}), JsonValue());
    EXPECT_EQ(Call("checkHardwareChannels", {{"checkDigital", true}}), JsonValue());
    // Three of the four flags are given; without getConfigInfo the answer is null, not a list
    // built on a default.
    EXPECT_EQ(Call("getSensorAndChannelList",
                   {{"enumAllMeas", true}, {"enumCalMeas", false}, {"enumCameras", false}}),
              JsonValue());
    // An optional key of another kind refuses the request.
    EXPECT_EQ(Call("getSensorAndChannelList", {{"enumAllMeas", true},
                                               {"enumCalMeas", false},
                                               {"enumCameras", false},
                                               {"getConfigInfo", false},
                                               {"interfaceEUID", 3}}),
              JsonValue());
    // With all four flags present and interfaceEUID left out, the request is served. The optional
    // key may be absent, but not of the wrong kind.
    EXPECT_TRUE(
        Call(
            "getSensorAndChannelList",
            {{"enumAllMeas", true}, {"enumCalMeas", false}, {"enumCameras", false}, {"getConfigInfo", false}})
            .is_object());
}

// The engine's own worker, as the data-engine controller would give it.
_ThreadWithMessageQueueQT* sEngine = nullptr;
// Handed to the dispatcher by address, a free function has no fixture to refer to, so it reads the
// pointer that SetUp and TearDown keep. Outside a test it returns null.
_ThreadWithMessageQueueQT* EngineWorker()
{
    return sEngine;
}

// Joins the fake hardware of the sensor fixture to a real dispatcher and a started worker, so that
// a request travels as text: Dispatch posts it, the handler runs, and the reply is collected in
// mOutput.
class SensorHandlerDispatchTest : public SensorHandlerFixture, protected DispatchHarness
{
protected:
    // Order matters: the bridge and the root exist before any request can run, and the worker is
    // started and published in sEngine before the dispatcher learns where to ask for it.
    void SetUp() override
    {
        SensorHandlerFixture::SetUp();
        mEngine.Start();
        sEngine = &mEngine;
        StartDispatcher();
        // Registers each collected object under its own name, which is what the "object" key of a
        // request is matched against.
        for (const RequestObject& object : CollectedRequestObjects()) {
            mDispatcher->SetRequestFunction(QString::fromLatin1(object.object), object.function);
        }
        ThreadDispatcher::SetEngineWorkerSource(&EngineWorker);
    }
    // Undone in reverse: the dispatcher ends first, while the bridge and the sensors that a
    // request could touch still exist.
    void TearDown() override
    {
        EndDispatcher();
        // mEngine dies with the fixture object after this call, so the global pointer must not
        // outlast it.
        sEngine = nullptr;
        SensorHandlerFixture::TearDown();
    }
    _ThreadWithMessageQueueQT mEngine;
};

TEST_F(SensorHandlerDispatchTest, ChangeSignRequestIsAnsweredOnceAndTheEventReachesThePage)
{
    Sensor& sensor = Add(2000);
    // kPosted says only that the request was queued; its answer comes later. An ASSERT is used
    // because the wait below counts on both requests.
    ASSERT_EQ(
        Dispatch(
            R"({"requestId":"s1","object":"SensorHandler","method":"setChangeSign","params":{"sensorEUID":")" +
            Euid(sensor) + R"(","changeSign":true}})"),
        ThreadDispatcher::kPosted);
    // The params are an array instead of an object, so the method can name no sensor. The request
    // is still posted and must still be answered, with null.
    ASSERT_EQ(Dispatch(R"({"requestId":"s2","object":"SensorHandler","method":"zeroSensor","params":[1]})"),
              ThreadDispatcher::kPosted);
    // The handler works on another thread, so the replies, the sensor and the recorded scripts are
    // read only after both answers have arrived.
    ASSERT_TRUE(WaitForReplies(2));
    // Replies are expected in the order of posting, s1 before s2.
    EXPECT_EQ(mOutput.Parsed(0), JsonValue::parse(R"({"responseId":"s1","result":true,"jsonrpc":"2.0"})"));
    EXPECT_EQ(mOutput.Parsed(1), JsonValue::parse(R"({"responseId":"s2","result":null,"jsonrpc":"2.0"})"));
    EXPECT_TRUE(sensor.mChangeSign);
    // Exactly one script: the sign change raised its event once and the malformed request raised
    // none.
    EXPECT_EQ(mSink.Scripts(),
              QStringList({EngineEventScript(
                  QUuid().toString(), QStringLiteral("ChangeSignChanged"),
                  QStringLiteral("SensorEUID: '%1', changeSign: 1").arg(sensor.GetEUID().toString()))}));
    EXPECT_EQ(sensor.mZeroed, 0);
}

} // namespace SensorHandlerConfigTest

namespace SensorHandlerConfigTest {

// Every configuration and calibration method, given each key it may read with values of every kind
// (or the live sensor's EUID with such values beside it), answers once and leaves the sensor listed.
TEST_F(SensorHandlerConfigTest, EveryMethodAnswersOnceWhateverItsParamsHold)
{
    // The kind 2047 with a gain setting is chosen because its property list also writes the
    // distance, so more of the setting code runs for the live sensor.
    Sensor& sensor = Add(2047, {1, 7, 100});
    sensor.mHasGain = true;
    const char* kKeys[] = {"sensorEUID",       "measurementEUID",
                           "interfaceEUID",    "measId",
                           "measID",           "value",
                           "changeSign",       "enabledStatus",
                           "gainValue",        "sensorConfigInfo",
                           "propertyInfoList", "timerVariables",
                           "timerType",        "UKTimingConfiguration",
                           "channelID",        "sensorId",
                           "whichPoint",       "salinity",
                           "coefficient",      "offsetPoint",
                           "scalePoint",       "disableMeasIndex",
                           "enableMeasIndex",  "inHomeScreen",
                           "checkDigital",     "checkAnalog",
                           "enumAllMeas",      "enumCalMeas",
                           "enumCameras",      "getConfigInfo",
                           "qualifyName",      "getCalInfo",
                           "useLaserSwitch",   "MeasurementIDList",
                           "UnitTypeList",     "enabled"};
    // The kinds cover null, a flag, numbers far outside the 32-bit range, a fraction, a non-ASCII
    // text with an open brace, an empty and a mixed array, and an object. The object doubles as a
    // sensorConfigInfo, with extreme numbers and a property list inside.
    const JsonValue kValues[] = {
        JsonValue(),
        true,
        -1e300,
        1e300,
        7.9,
        "\xC3\xA9{",
        JsonValue::array(),
        JsonValue::parse(R"([1,"a",{},null,[2]])"),
        JsonValue::parse(R"({"x":"1","y":null,"changeSign":1,"resolution":-1e300,"rtnDistance":1e300,
            "rtnLinScale":0,"ozoneSensitivity":"","propertyInfoList":[{"measID":1e300,"value":-1e300},
            {"measID":-1,"value":1e300,"customValue":"c"}]})"),
    };
    std::vector<const char*> methods;
    // Names come from the method tables themselves, so a method added to either table is tested
    // without a change here. Only the name pointers are kept, so the names must outlive the list
    // copies of this loop.
    for (const RequestMethodList& list : {SensorConfigMethods(), SensorCalibrationMethods()}) {
        for (std::size_t i = 0; i < list.count; ++i) {
            methods.push_back(list.entries[i].name);
        }
    }
    for (const char* method : methods) {
        for (const JsonValue& value : kValues) {
            JsonValue params = JsonValue::object();
            for (const char* key : kKeys) {
                // All keys receive the same value, so whichever of them a method reads, it meets
                // the kind under test.
                params[key] = value;
            }
            const std::size_t before = mCall.Count();
            // The result is ignored: what counts is that one answer is given, whatever it says.
            mCall.Result(method, params);
            // The second call names the live sensor, so the method gets past the lookup and meets
            // the odd values in its other keys.
            params["sensorEUID"] = Euid(sensor);
            mCall.Result(method, params);
            // Two calls must add two answers; fewer would leave the page waiting and more would
            // answer a request twice.
            EXPECT_EQ(mCall.Count(), before + 2) << method << " " << value.dump();
        }
    }
    // True needs the sensor to be found by its EUID and zeroed, so it is still listed after all
    // those calls.
    EXPECT_EQ(Call("zeroSensor", {{"sensorEUID", Euid(sensor)}}), JsonValue(true));
}

} // namespace SensorHandlerConfigTest
