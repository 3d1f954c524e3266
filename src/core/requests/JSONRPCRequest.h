#pragma once

#include "core/json/Json.h"

#include <string>

// The request envelope the page sends: which handler object, which of its methods, with what
// parameters, under which request id. Members missing from the text stay empty (params null).
struct JSONRPCRequest
{
    std::string jsonrpc;
    std::string requestId;
    std::string object;
    std::string method;
    std::string sessionId;
    JsonValue params;

    // Reads the envelope text. Only the six keys above are allowed; all but "params" must hold
    // strings; text after the object is not looked at. On failure the request is untouched and the
    // error says what and where (FormatJsonError makes the log text of it).
    static JsonReadError Read(const std::string& text, JSONRPCRequest& request);
};
