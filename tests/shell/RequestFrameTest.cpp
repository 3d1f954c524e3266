#include "DispatchFixture.h"

#include "core/requests/RequestFrame.h"
#include "core/requests/RequestParams.h"
#include "handlers/session/ServerHandler.h"
#include "shell/RequestObjects.h"

#include "support/LogCapture.h"

#include <atomic>

namespace {

// A request object of the test's own, routed under a table name that has no function yet: one method
// reads a required key of every kind, one reads optional keys; its preamble can refuse everything.
std::atomic<bool> sRefuseInPreamble{false};

void ReadAll(RequestContext& c)
{
    using namespace RequestParams;
    JsonValue result = JsonValue::object();
    // Added against key order: the reply lists them sorted all the same.
    result["z"] = Object(c.params, "obj");
    result["y"] = Array(c.params, "list");
    result["x"] = Bool(c.params, "flag");
    result["w"] = Int(c.params, "count");
    result["v"] = Text(c.params, "name");
    c.response.result = result;
}

void ReadOptional(RequestContext& c)
{
    using namespace RequestParams;
    c.response.result = {{"name", TextOr(c.params, "name", "none")}, {"count", IntOr(c.params, "count", -1)}};
}

const RequestMethodEntry kMethods[] = {{"readAll", &ReadAll}, {"readOptional", &ReadOptional}};

bool Preamble(RequestContext&)
{
    return !sRefuseInPreamble.load();
}

const RequestMethodTable kTable{"UserHandler", kMethods, std::size(kMethods), &Preamble};

void FrameHandler(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(kTable, request, std::move(completion));
}

class RequestFrameTest : public DispatchTest
{
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        sRefuseInPreamble.store(false);
        ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &FrameHandler));
    }

    // One request through the dispatcher; the single reply's text. The params member is left out
    // when params is discarded.
    std::string Ask(const std::string& object, const std::string& method, const JsonValue& params)
    {
        JsonValue envelope = {
            {"requestId", "f" + std::to_string(++mNext)}, {"object", object}, {"method", method}};
        if (!params.is_discarded()) {
            envelope["params"] = params;
        }
        const std::size_t before = mOutput.texts.size();
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
        if (!WaitForReplies(before + 1) || !WaitFor([&] { return mDispatcher->InFlightCount() == 0; })) {
            ADD_FAILURE() << "no reply to " << method;
            return {};
        }
        EXPECT_EQ(mOutput.texts.size(), before + 1) << "one reply only";
        const JsonValue reply = mOutput.Parsed(before);
        EXPECT_EQ(reply["responseId"], envelope["requestId"]);
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        return mOutput.texts[before];
    }
    JsonValue Result(const std::string& text)
    {
        JsonValue reply;
        return ReadJson(text, reply).Failed() ? JsonValue() : reply["result"];
    }

    int mNext = 0;
};

const JsonValue kGood = {{"name", "a"}, {"count", -2.9}, {"flag", true}, {"list", {1}}, {"obj", {{"k", 1}}}};

JsonValue Without(const char* key)
{
    JsonValue params = kGood;
    params.erase(key);
    return params;
}

JsonValue With(const char* key, JsonValue value)
{
    JsonValue params = kGood;
    params[key] = std::move(value);
    return params;
}

TEST_F(RequestFrameTest, BadParamsGetOneNullReplyAndOneLogLineNamingObjectMethodAndKey)
{
    const struct
    {
        const char* what;
        JsonValue params;
        const char* key;
    } cases[] = {
        {"params an array", JsonValue::array({1}), "params"},
        {"params a number", 7, "params"},
        {"params null", nullptr, "params"},
        {"params absent", JsonValue(JsonValue::value_t::discarded), "params"},
        {"name missing", Without("name"), "name"},
        {"name a number", With("name", 1), "name"},
        {"count a string", With("count", "1"), "count"},
        {"flag a number", With("flag", 1), "flag"},
        {"list an object", With("list", JsonValue::object()), "list"},
        {"obj an array", With("obj", JsonValue::array()), "obj"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string reply = Ask("UserHandler", "readAll", c.params);
        EXPECT_EQ(Result(reply), nullptr) << c.what;
        const QString line = QStringLiteral("UserHandler:readAll: parameter \"%1\"").arg(c.key);
        EXPECT_EQ(log.Count(line), 1) << c.what << "\n" << log.Lines().join('\n').toStdString();
    }
}

TEST_F(RequestFrameTest, GoodParamsGetTheMethodsReplyWithSortedKeys)
{
    const std::string reply = Ask("UserHandler", "readAll", kGood);
    EXPECT_EQ(Result(reply), JsonValue::parse(R"({"v":"a","w":-2,"x":true,"y":[1],"z":{"k":1}})"));
    EXPECT_NE(reply.find(R"("v":"a","w":-2,"x":true,"y":[1],"z":{"k":1})"), std::string::npos) << reply;

    const struct
    {
        JsonValue params;
        JsonValue result;
    } optional[] = {
        {JsonValue::object(), {{"name", "none"}, {"count", -1}}},
        {{{"name", "b"}, {"count", 3.99}}, {{"name", "b"}, {"count", 3}}},
        {{{"name", 5}}, nullptr},
    };
    for (const auto& c : optional) {
        EXPECT_EQ(Result(Ask("UserHandler", "readOptional", c.params)), c.result) << c.params.dump();
    }
}

TEST_F(RequestFrameTest, MethodsAreChosenExactlyAndUnknownOnesAreTracedAndAnsweredNull)
{
    const struct
    {
        const char* object;
        const char* method;
        JsonValue result;
        bool traced;
    } cases[] = {
        {"ServerHandler", "startWebServerIfEnabled", true, false},
        // The server object answers unknown methods without the trace.
        {"ServerHandler", "StartWebServerIfEnabled", nullptr, false},
        {"ServerHandler", "startWebServerIfEnabled ", nullptr, false},
        {"UserHandler", "readall", nullptr, true},
        {"UserHandler", "", nullptr, true},
    };
    ASSERT_TRUE(mDispatcher->SetRequestFunction("ServerHandler", &ServerHandler::HandleRequest));
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const JsonValue result = Result(Ask(c.object, c.method, JsonValue::object()));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.method;
        const std::string trace =
            std::string("!!!!!!!!!!!!! Unsupported Handler Function: ") + c.object + ":" + c.method + "\n";
        EXPECT_EQ(out.find(trace) != std::string::npos, c.traced) << c.method << ": " << out;
    }
}

TEST_F(RequestFrameTest, APreambleThatRefusesAnswersNullWithoutRunningTheMethod)
{
    sRefuseInPreamble.store(true);
    EXPECT_EQ(Result(Ask("UserHandler", "readAll", kGood)), nullptr);
    sRefuseInPreamble.store(false);
    EXPECT_NE(Result(Ask("UserHandler", "readAll", kGood)), nullptr);
}

TEST_F(RequestFrameTest, EveryCollectedObjectListsItsMethodsUnderItsRoutedName)
{
    for (const RequestObject& object : CollectedRequestObjects()) {
        EXPECT_TRUE(mDispatcher->SetRequestFunction(object.object, object.function)) << object.object;
        EXPECT_STREQ(object.methods().object, object.object);
        for (std::size_t i = 0; i < object.methods().count; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_STRNE(object.methods().methods[i].name, object.methods().methods[j].name);
            }
        }
    }
}

} // namespace
