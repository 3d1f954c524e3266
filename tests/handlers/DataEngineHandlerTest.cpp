// The data-engine request object's entry: what works before the engine starts, what waits for it,
// and the answers of the engine-wide questions once it runs.
#include "HandlerCall.h"
#include "SensorBusEngineRequests.h"

#include "core/format/DateTimeFormat.h"
#include "handlers/engine/DataEngineHandler.h"

#include "support/LogCapture.h"

namespace DataEngineHandlerTest {

const char* const kNotStarted = "DataEngine not started";

TEST(DataEngineHandlerEntry, BeforeTheEngineOnlyTheEntryMethodsWork)
{
    LogCapture log;
    HandlerCall call(&DataEngineHandlerRequest, "DataEngineHandler");

    EXPECT_EQ(call.Result("IsDataEngineStarted"), JsonValue(false));
    EXPECT_EQ(log.Count(kNotStarted), 1);
    EXPECT_EQ(call.Result("StartDataEngine"), JsonValue(false));
    EXPECT_TRUE(log.Contains("Failed to do deferred data engine start"));

    for (const char* method : {"GetSensorSummary", "HasGPSData", "EditCalculations", "NoSuchMethod"}) {
        EXPECT_TRUE(call.Result(method).is_null()) << method;
    }
    EXPECT_EQ(log.Count(kNotStarted), 5);
}

TEST(DataEngineHandlerEntry, TheTimeZoneOffsetTakesWholeSecondsOfANumberOnly)
{
    HandlerCall call(&DataEngineHandlerRequest, "DataEngineHandler");
    SetProgramTimeZoneOffset(0);

    EXPECT_EQ(call.Result("SetTimeZoneOffset", {{"TZOffsetSeconds", "3600"}}), JsonValue(false));
    EXPECT_EQ(GetHour(FromSecsSinceEpoch(0)), 0);
    EXPECT_EQ(call.Result("SetTimeZoneOffset"), JsonValue(false));

    EXPECT_EQ(call.Result("SetTimeZoneOffset", {{"TZOffsetSeconds", 3600.7}}), JsonValue(true));
    EXPECT_EQ(GetHour(FromSecsSinceEpoch(0)), 1);
    EXPECT_EQ(GetMinute(FromSecsSinceEpoch(0)), 0);
    SetProgramTimeZoneOffset(0);
}

using DataEngineHandlerRunning = SensorBusRequestsTest;

TEST_F(DataEngineHandlerRunning, TheStartedEngineAnswersItsQuestions)
{
    EXPECT_EQ(Ask("DataEngineHandler", "IsDataEngineStarted"), JsonValue(true));
    // A second start finds the engine running and still answers true.
    EXPECT_EQ(Ask("DataEngineHandler", "StartDataEngine"), JsonValue(true));
    EXPECT_EQ(Ask("DataEngineHandler", "StartDataEngine"), JsonValue(true));
    EXPECT_EQ(Ask("DataEngineHandler", "IsScienceJournalRunning"), JsonValue(false));
    // A connected sensor without recorded data is no location data.
    ASSERT_FALSE(PlugForceSensor().empty());
    EXPECT_EQ(Ask("DataEngineHandler", "HasGPSData"), JsonValue(false));
}

TEST_F(DataEngineHandlerRunning, UnknownMethodsAndArrayParamsAnswerNull)
{
    LogCapture log;
    EXPECT_TRUE(Ask("DataEngineHandler", "NoSuchMethod").is_null());
    EXPECT_FALSE(log.Contains("DataEngineHandler"));

    // Params that are not an object still get their one reply.
    EXPECT_TRUE(Ask("DataEngineHandler", "GetSensorSummary", JsonValue::array({1, 2})).is_null());
    EXPECT_TRUE(Ask("DataEngineHandler", "IsDataEngineStarted", JsonValue::array()).is_null());
}

} // namespace DataEngineHandlerTest
