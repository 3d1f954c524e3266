#include "DispatchFixture.h"

#include "shell/TestManager.h"

#include <chrono>

namespace {

class TestHandler : public DispatchTest
{
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        TestManager::GetInstance().SetCounterStep(std::chrono::milliseconds(10));
    }

    // Sends one request to the test handler and returns its reply's result.
    JsonValue Ask(const std::string& method)
    {
        const std::size_t before = mOutput.texts.size();
        const std::string id = "q" + std::to_string(before);
        EXPECT_EQ(
            Dispatch(R"({"requestId":")" + id + R"(","object":"TestHandler","method":")" + method + "\"}"),
            0);
        if (!WaitForReplies(before + 1)) {
            ADD_FAILURE() << "no reply to " << method;
            return JsonValue();
        }
        const JsonValue reply = mOutput.Parsed(before);
        EXPECT_EQ(reply["responseId"], id);
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        return reply["result"];
    }
};

TEST_F(TestHandler, AnswersItsFixedMethods)
{
    const struct
    {
        const char* method;
        JsonValue result;
    } cases[] = {
        {"ping", "complete"}, {"GeneralTesting", "OK"}, {"noSuchMethod", nullptr}, {"Ping", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.method), c.result) << c.method;
    }
}

// The only test that starts counters: the count is process-wide.
TEST_F(TestHandler, BackgroundCounterIsWatchedAndStoppedFromOtherRequests)
{
    static bool ranBefore = false; // by a repeated run in this process
    const JsonValue before = Ask("getBackgroundCounterProgress");
    if (!ranBefore) {
        EXPECT_EQ(before, 0);
    }
    ranBefore = true;
    EXPECT_EQ(Ask("startBackgroundCounter"), true);
    // The counting worker is busy; progress and stop are served at once on other workers.
    EXPECT_TRUE(WaitFor([&] { return Ask("getBackgroundCounterProgress").get<int>() >= 2; }));
    EXPECT_EQ(Ask("stopBackgroundCounter"), true);
    // The counter's worker rejoins the pool when its loop has ended.
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->BusyWorkerCount() == 0; }));
    const int stoppedAt = TestManager::GetInstance().Count();
    EXPECT_EQ(Ask("getBackgroundCounterProgress"), stoppedAt);

    // A stop with no counter running is answered, and does not end the next counter.
    EXPECT_EQ(Ask("stopBackgroundCounter"), true);
    EXPECT_EQ(Ask("startBackgroundCounter"), true);
    EXPECT_FALSE(WaitFor([&] { return mDispatcher->BusyWorkerCount() == 0; }, 100));
    EXPECT_EQ(Ask("stopBackgroundCounter"), true);
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->BusyWorkerCount() == 0; }));
}

} // namespace
