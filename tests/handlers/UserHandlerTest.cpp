#include "HandlerCall.h"

#include "handlers/session/UserHandler.h"
#include "handlers/session/UserStore.h"

#include "shell/DispatchFixture.h"

namespace userhandlertest {

TEST(UserStore, RoleNamesAndAnEmptyStore)
{
    const struct
    {
        int32_t role;
        const char* name;
    } cases[] = {{0, "student"}, {1, "teacher"}, {2, "admin"},
                 {3, "student"}, {5, "student"}, {-1, "student"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(UserStore::GetRoleName(c.role), c.name) << c.role;
    }
    std::vector<UserInfo> users;
    EXPECT_EQ(UserStore::GetInstance()->GetUsers("any session", users), 0);
    EXPECT_TRUE(users.empty());
}

TEST(UserHandler, ListsNoUsersAndRefusesMissingPaging)
{
    HandlerCall call(&UserHandler::HandleRequest, "UserHandler");
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {"getUserList", {{"index", 0}, {"count", 10}}, JsonValue::parse(R"({"result": []})")},
        {"getUserList", {{"index", -3.5}, {"count", 1e12}}, JsonValue::parse(R"({"result": []})")},
        {"getUserList", {{"index", 0}}, nullptr},
        {"getUserList", {{"index", "0"}, {"count", 10}}, nullptr},
        {"getUserList", JsonValue::array({0, 10}), nullptr},
        {"getuserlist", {{"index", 0}, {"count", 10}}, nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const JsonValue reply = call.Reply(c.method, c.params, "session-7");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.method;
        EXPECT_EQ(reply["result"], c.result) << c.method << " " << c.params.dump();
        EXPECT_EQ(reply["jsonrpc"], "2.0");
    }
    EXPECT_EQ(call.Count(), std::size(cases));
}

TEST_F(DispatchTest, UserListThroughTheDispatcher)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &UserHandler::HandleRequest));
    ASSERT_EQ(Dispatch(R"({"requestId":"u1","object":"UserHandler","method":"getUserList","sessionId":"s",
        "params":{"index":0,"count":10}})"),
              ThreadDispatcher::kPosted);
    ASSERT_EQ(
        Dispatch(R"({"requestId":"u2","object":"UserHandler","method":"getUserList","params":{"count":10}})"),
        ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(2));
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));
    ASSERT_EQ(mOutput.texts.size(), 2u);
    std::map<std::string, JsonValue> results;
    for (std::size_t i = 0; i < 2; ++i) {
        const JsonValue reply = mOutput.Parsed(i);
        results[reply["responseId"].get<std::string>()] = reply["result"];
    }
    EXPECT_EQ(results["u1"], JsonValue::parse(R"({"result": []})"));
    EXPECT_EQ(results["u2"], nullptr);
}

} // namespace userhandlertest
