#pragma once

#include "core/json/Json.h"
#include "core/requests/RequestFunction.h"
#include "core/threads/ZCallbacks.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Calls one request object's request function directly, on the calling thread, and collects what it
// answers (now or later, from any thread). The dispatcher's own road is tested in each object's
// dispatcher test; this is for the tables of method cases.
class HandlerCall
{
public:
    explicit HandlerCall(RequestFunction function, std::string object)
        : mFunction(function), mObject(std::move(object))
    {
    }

    // Sends the request and waits (bounded) for the one reply; its parsed "result" member. A missing
    // reply or a second one fails the test.
    JsonValue Result(const std::string& method, const JsonValue& params = JsonValue::object())
    {
        const JsonValue reply = Reply(method, params);
        return reply.is_object() && reply.contains("result") ? reply["result"] : JsonValue();
    }

    // The whole parsed reply (responseId, result, jsonrpc); discarded when none came.
    JsonValue Reply(const std::string& method, const JsonValue& params = JsonValue::object(),
                    const std::string& sessionId = std::string())
    {
        const std::size_t before = Count();
        Send(method, params, sessionId);
        if (!WaitFor([&] { return Count() > before; })) {
            ADD_FAILURE() << mObject << "." << method << ": no reply";
            return JsonValue::value_t::discarded;
        }
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mSink.mutex);
            text = mSink.texts[before];
        }
        JsonValue parsed;
        EXPECT_FALSE(ReadJson(text, parsed).Failed()) << text;
        return parsed;
    }

    // Sends without waiting.
    void Send(const std::string& method, const JsonValue& params,
              const std::string& sessionId = std::string())
    {
        JSONRPCRequest request;
        request.jsonrpc = "2.0";
        request.requestId = "t" + std::to_string(++mNext);
        request.object = mObject;
        request.method = method;
        request.sessionId = sessionId;
        request.params = params;
        mFunction(request, ZCallbackOut1<HandlerArgs>(
                               new ZCallbackWithOutput1<Sink, Sink, HandlerArgs>(&mSink, &Sink::Take)));
    }

    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mSink.mutex);
        return mSink.texts.size();
    }

private:
    struct Sink
    {
        void Take(HandlerArgs args)
        {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(std::move(args.replyText));
        }
        std::mutex mutex;
        std::vector<std::string> texts;
    };

    RequestFunction mFunction;
    std::string mObject;
    Sink mSink;
    int mNext = 0;
};
