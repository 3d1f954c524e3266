#pragma once

#include "core/json/Json.h"
#include "core/requests/HandlerArgs.h"
#include "core/threads/ZCallback.h"

#include <string>

// A reply under construction. Every request function answers by filling one and passing it to
// SendResponse with its completion.
struct JSONRPCResponse
{
    std::string responseId;
    JsonValue result;
    std::string jsonrpc;

    // An unanswered reply to the request with that id: result null, jsonrpc "2.0".
    static JSONRPCResponse ReplyTo(const std::string& requestId);

    // Appends {"responseId":…,"result":…,"jsonrpc":…} in this member order, compact. False when the
    // result cannot be written (nested too deep); nothing is appended then.
    bool Write(std::string& out) const;

    // Writes the reply and hands it to the completion. With an empty completion nothing happens;
    // a reply that cannot be written is logged and dropped. With the dispatcher's completion this
    // returns only after the GUI thread has taken the reply.
    static void SendResponse(const JSONRPCResponse& response, ZCallbackOut1<HandlerArgs> completion);
};
