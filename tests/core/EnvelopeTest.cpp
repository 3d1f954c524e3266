/*
 * Checks the JSON-RPC envelope in both directions and the callback types that carry a reply back.
 * Request texts run through JSONRPCRequest::Read in a table of accepted and refused inputs, with
 * the error position checked apart. Replies built by Response are written to a string directly or
 * sent through SendResponse, which hands them to a completion bound to a ReplySink. The last test
 * joins both ends: a stored handler call turns a request into a reply in the sink.
 */
#include "core/requests/JSONRPCRequest.h"
#include "core/requests/JSONRPCResponse.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/ZStaticCallbacks.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected members come last and have defaults, so a row that must be refused can stop after
// its error code.
struct EnvelopeCase
{
    const char* what;
    std::string text;
    JsonError error;
    // Expected members when the envelope is read.
    const char* requestId = "";
    const char* object = "";
    const char* method = "";
    // Null is also what a request holds when its text has no params key, so rows without params
    // can leave this out.
    JsonValue params = nullptr;
};

TEST(Envelope, ReadsOrRefusesAsAgreed)
{
    // Reading ends at the brace that closes the envelope, so the row with trailing text succeeds.
    // Unknown keys are refused at the top level only; inside params they are plain data. The last
    // row opens 100000 arrays, which must end in a depth error instead of exhausting the stack.
    const EnvelopeCase cases[] = {
        {"complete envelope",
         R"({"jsonrpc":"2.0","requestId":"r17","object":"TestHandler","method":"ping","sessionId":"s1","params":{}})",
         JsonError::None, "r17", "TestHandler", "ping", JsonValue::object()},
        {"missing keys stay empty", R"({"requestId":"1","object":"TestHandler"})", JsonError::None, "1",
         "TestHandler", "", nullptr},
        {"no keys at all", " \n {}", JsonError::None, "", "", "", nullptr},
        {"params array", R"({"params":[1,"a"],"method":"m"})", JsonError::None, "", "", "m",
         JsonValue{1, "a"}},
        {"params number", R"({"params":2.5})", JsonError::None, "", "", "", 2.5},
        {"params string", R"({"params":"text"})", JsonError::None, "", "", "", "text"},
        {"params keeps its last duplicate", R"({"params":{"a":1,"a":2}})", JsonError::None, "", "", "",
         JsonValue{{"a", 2}}},
        {"last duplicate wins", R"({"requestId":"a","requestId":"b","object":"TestHandler","method":"ping"})",
         JsonError::None, "b", "TestHandler", "ping", nullptr},
        {"params given twice", R"({"params":[1,2],"params":{"k":true}})", JsonError::None, "", "", "",
         JsonValue{{"k", true}}},
        {"escapes", R"({"method":"\u00e9\n\"x\""})", JsonError::None, "", "", "\xC3\xA9\n\"x\"", nullptr},
        {"text after the object", R"({"requestId":"x"} trailing {not json)", JsonError::None, "x", "", "",
         nullptr},
        {"unknown key", R"({"version":"7","object":"TestHandler","method":"ping"})", JsonError::UnknownKey},
        {"unknown key inside is fine", R"({"params":{"version":"7"}})", JsonError::None, "", "", "",
         JsonValue{{"version", "7"}}},
        {"key case matters", R"({"RequestId":"1"})", JsonError::UnknownKey},
        {"numeric id", R"({"requestId":1,"object":"TestHandler","method":"ping"})", JsonError::ExpectedQuote},
        {"null object", R"({"object":null})", JsonError::ExpectedQuote},
        {"boolean version", R"({"jsonrpc":true})", JsonError::ExpectedQuote},
        {"object as method", R"({"method":{"a":1}})", JsonError::ExpectedQuote},
        {"array as session", R"({"sessionId":["s"]})", JsonError::ExpectedQuote},
        {"array", "[]", JsonError::ExpectedBrace},
        {"string", "\"TestHandler\"", JsonError::ExpectedBrace},
        {"number", "17", JsonError::ExpectedBrace},
        {"empty", "", JsonError::NoReadInput},
        {"not JSON", "ping", JsonError::SyntaxError},
        {"cut short", R"({"requestId":"a")", JsonError::UnexpectedEnd},
        {"huge number", R"({"params":1e400})", JsonError::SyntaxError},
        {"ill-formed UTF-8", "{\"object\":\"Test\xC0\xAFHandler\"}", JsonError::SyntaxError},
        {"deep params", "{\"params\":" + std::string(100000, '['), JsonError::ExceededMaxDepth},
    };
    for (const EnvelopeCase& c : cases) {
        JSONRPCRequest request;
        // A marker that serves both outcomes: a refused text must leave it in place, while an
        // accepted text without a method must replace it with the empty string.
        request.method = "before";
        const JsonReadError error = JSONRPCRequest::Read(c.text, request);
        // The std::string on one side makes the names compare by content. A mismatch ends the
        // whole test, so later rows do not run.
        ASSERT_EQ(std::string(JsonErrorName(error.code)), JsonErrorName(c.error)) << c.what;
        if (error.Failed()) {
            EXPECT_EQ(request.method, "before") << c.what;
            continue;
        }
        EXPECT_EQ(request.requestId, c.requestId) << c.what;
        EXPECT_EQ(request.object, c.object) << c.what;
        EXPECT_EQ(request.method, c.method) << c.what;
        EXPECT_EQ(request.params, c.params) << c.what;
    }
}

TEST(Envelope, ErrorPointsAtTheOffendingKey)
{
    // The unknown key's opening quote is at offset 24 and its closing quote at 32. The error
    // points at the closing quote, where the key is complete: column 33 counted from one, with 32
    // spaces before the caret after the indent of three.
    const std::string text = R"({"object":"TestHandler","version":"7"})";
    JSONRPCRequest request;
    const JsonReadError error = JSONRPCRequest::Read(text, request);
    ASSERT_EQ(error.code, JsonError::UnknownKey);
    EXPECT_EQ(FormatJsonError(error, text),
              "1:33: unknown_key\n   " + text + "\n   " + std::string(32, ' ') + "^");
}

// Collects the replies handed to a completion.
class ReplySink
{
public:
    void Take(HandlerArgs reply) { replies.push_back(reply); }
    // The callback keeps a plain pointer to this sink, so the sink must outlive each completion
    // made from it and stay at the same address.
    ZCallbackOut1<HandlerArgs> Completion()
    {
        return ZCallbackOut1<HandlerArgs>(
            new ZCallbackWithOutput1<ReplySink, ReplySink, HandlerArgs>(this, &ReplySink::Take));
    }
    std::vector<HandlerArgs> replies;
};

JSONRPCResponse Response(const char* id, JsonValue result)
{
    JSONRPCResponse response;
    response.responseId = id;
    response.result = std::move(result);
    response.jsonrpc = "2.0";
    return response;
}

TEST(Reply, IsWrittenInMemberOrderWithSortedResultMembers)
{
    std::string text;
    ASSERT_TRUE(Response("r17", "complete").Write(text));
    EXPECT_EQ(text, R"({"responseId":"r17","result":"complete","jsonrpc":"2.0"})");

    // Cleared so that the comparison sees this reply alone. The result's members go in as b, a, t
    // and come out sorted, while the envelope keeps its own order.
    text.clear();
    ASSERT_TRUE(Response("q\"1", JsonValue{{"b", 1}, {"a", 2}, {"t", 7200.0}}).Write(text));
    EXPECT_EQ(text, R"({"responseId":"q\"1","result":{"a":2,"b":1,"t":7200},"jsonrpc":"2.0"})");

    text.clear();
    ASSERT_TRUE(JSONRPCResponse().Write(text));
    EXPECT_EQ(text, R"({"responseId":"","result":null,"jsonrpc":""})");
}

TEST(Reply, SendResponseHandsTextAndIdToTheCompletion)
{
    ReplySink sink;
    JSONRPCResponse::SendResponse(Response("p1", true), sink.Completion());
    // Checked straight after the call: SendResponse runs the completion before it returns.
    ASSERT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(sink.replies[0].replyText, R"({"responseId":"p1","result":true,"jsonrpc":"2.0"})");
    EXPECT_EQ(sink.replies[0].responseId, "p1");
}

TEST(Reply, UnwritableReplyIsLoggedAndDropped)
{
    // The empty array is already one level, so wrapping it kJsonMaxDepth times gives one level
    // more than the writer accepts, even before the envelope around it is counted.
    JsonValue deep = JsonValue::array();
    for (int i = 0; i < kJsonMaxDepth; ++i) {
        deep = JsonValue::array({deep});
    }
    LogCapture log;
    ReplySink sink;
    JSONRPCResponse::SendResponse(Response("d", deep), sink.Completion());
    EXPECT_TRUE(sink.replies.empty());
    EXPECT_EQ(log.Count("JSONRPCResponse::SendResponse: Failed to write json reponse"), 1);

    // With nobody to answer, nothing is even written: no failure is logged.
    JSONRPCResponse::SendResponse(Response("d", deep), ZCallbackOut1<HandlerArgs>());
    // The total is still the one line from the first call, so the second call logged nothing of
    // any kind.
    EXPECT_EQ(log.Lines().size(), 1);
}

// Echoes the request's id and method into the reply, so the text in the sink proves which request
// reached the function.
void Answer(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    JSONRPCResponse::SendResponse(Response(request.requestId.c_str(), request.method), completion);
}

// Has the same signature as Answer but another address, which is all the comparison below needs.
void Other(const JSONRPCRequest&, ZCallbackOut1<HandlerArgs>) {}

TEST(HandlerWork, CallsTheFunctionWithTheRequestAndACopyOfTheCompletion)
{
    using Work = ZConstP1RefStaticCallback<JSONRPCRequest, ZCallbackOut1<HandlerArgs>>;
    ReplySink sink;
    JSONRPCRequest request;
    request.requestId = "w1";
    request.method = "m";
    Work work(&Answer, request, sink.Completion());
    work.Invoke();
    // A second call must reply again: invoking does not use up the stored completion, whose
    // original was a temporary that is gone by now.
    work.Invoke();
    ASSERT_EQ(sink.replies.size(), 2u);
    EXPECT_EQ(sink.replies[1].replyText, R"({"responseId":"w1","result":"m","jsonrpc":"2.0"})");

    // Equality goes by the function alone. This one has a blank request and an empty completion
    // and still equals work, while other shares the request and differs only by function and
    // completion.
    Work same(&Answer, JSONRPCRequest(), ZCallbackOut1<HandlerArgs>());
    Work other(&Other, request, sink.Completion());
    EXPECT_TRUE(work.Equals(same));
    EXPECT_FALSE(work.Equals(other));
}

} // namespace
