// The engine shut down as the program closes, with the page's work still about: a pooled request that
// holds the bridge, and a table whose typed-in and sensor columns' bundle is deleted late. Run under
// AddressSanitizer, anything read after the teardown freed it is reported.
#include "viewmodels/ViewModelRequestsTest.h"

#include "core/requests/JSONRPCResponse.h"

#include <atomic>

namespace EngineShutdownRequestsTest {

std::atomic<bool> gBridgeTaken{false};

// Stands in for a pooled request that has taken the bridge and is still at work with it when the
// engine shuts down: once the teardown has begun, it asks the bridge for the force sensor's name.
void BridgeNameRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    gBridgeTaken.store(true);
    WaitFor(
        [] { return KorvoLibShim::GetInstance() == nullptr || ThreadDispatcher::IsHoldingPooledRequests(); },
        20000);
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.jsonrpc = "2.0";
    response.result = {
        {"bridgeLived", bridge != nullptr && KorvoLibShim::GetInstance() == bridge},
        {"name", bridge != nullptr ? bridge->GetSensorName(4103).toStdString() : std::string()}};
    JSONRPCResponse::SendResponse(response, completion);
}

class EngineShutdownRequestsTest : public ViewModelRequestsTest
{
protected:
    void TearDown() override
    {
        ViewModelRequestsTest::TearDown();
        gBridgeTaken.store(false);
    }
    void ShutDownEngine()
    {
        StopEngine(mOtherStaging);
        ZLocalizedStrings::DestroyInstance();
    }
};

TEST_F(EngineShutdownRequestsTest, APooledRequestAtWorkWithTheBridgeFinishesBeforeTheBridgeGoes)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction(QStringLiteral("SensorSummaryHandler"), &BridgeNameRequest));
    const std::size_t before = mOutput.texts.size();
    ASSERT_EQ(Dispatch(R"({"requestId":"held","object":"SensorSummaryHandler","method":"name","params":{}})"),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitFor([] { return gBridgeTaken.load(); }));

    ShutDownEngine();
    ASSERT_EQ(mOutput.texts.size(), before + 1);
    const JsonValue reply = mOutput.Parsed(before);
    EXPECT_EQ(reply["responseId"], "held");
    EXPECT_EQ(reply["result"]["bridgeLived"], true) << mOutput.texts[before];
    EXPECT_FALSE(ThreadDispatcher::IsHoldingPooledRequests());

    // A pooled request after the teardown runs and finds no bridge.
    ASSERT_EQ(Dispatch(R"({"requestId":"late","object":"SensorSummaryHandler","method":"name","params":{}})"),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(before + 2));
    EXPECT_EQ(mOutput.Parsed(before + 1)["result"], JsonValue({{"bridgeLived", false}, {"name", ""}}));
}

TEST_F(EngineShutdownRequestsTest, ATableWithATypedInAndASensorColumnClosesWithTheEngine)
{
    std::string force;
    int forceUnit = -1;
    PlugForceMeasurement(force, forceUnit);
    ASSERT_FALSE(force.empty());
    const std::string typed = TypedIn("Height");
    ASSERT_FALSE(typed.empty());
    const std::string table = Create(4);
    ASSERT_FALSE(table.empty());
    const JsonValue added = RequestTo(
        table,
        {{"Function", 12},
         {"ConnectionInfoList",
          {{{"ColumnIndex", 0}, {"MeasurementEUID", typed}, {"UnitType", UnitOf(typed)}, {"RunNumber", 1}},
           {{"ColumnIndex", 1}, {"MeasurementEUID", force}, {"UnitType", forceUnit}, {"RunNumber", 0}}}}});
    ASSERT_EQ(added["success"], true) << added.dump();

    ShutDownEngine();
    EXPECT_FALSE(DataEngineController::IsEngineStarted());
    EXPECT_EQ(KorvoLibShim::GetInstance(), nullptr);
}

} // namespace EngineShutdownRequestsTest
