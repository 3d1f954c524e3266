#pragma once

#include "core/requests/JSONRPCResponse.h"
#include "core/requests/RequestFunction.h"

#include <cstddef>
#include <iterator>

// What a method of a request object works with: the request, its params, the reply it fills and the
// completion. A method that answers later takes the completion (and resets this one), so the frame's
// own send becomes a no-op.
struct RequestContext
{
    const JSONRPCRequest& request;
    const JsonValue& params;
    JSONRPCResponse& response;
    ZCallbackOut1<HandlerArgs>& completion;
};

using RequestMethod = void (*)(RequestContext& context);

struct RequestMethodEntry
{
    const char* name;
    RequestMethod method;
};

// A share of an object's methods, for objects whose methods live in several source files.
struct RequestMethodList
{
    const RequestMethodEntry* entries;
    std::size_t count;
};

// One request object's methods in their fixed order, with its object name, an optional preamble
// (false: answer with the result it set, null unless it set one, and run no method) and whether params
// must be an object.
struct RequestMethodTable
{
    const char* object;
    const RequestMethodEntry* methods;
    std::size_t count;
    bool (*preamble)(RequestContext& context) = nullptr;
    bool paramsMustBeObject = true;
    // Whether an unknown method writes the unsupported trace; some objects answer it silently.
    bool traceUnsupported = true;
    // The word the unsupported trace names the kind of object by; some objects give their own name.
    const char* unsupportedLabel = "Handler";
};

// The frame every request object runs in: builds the reply (null result, jsonrpc "2.0"), checks
// params, runs the preamble, picks the method by exact comparison in table order and answers once.
// Params that are not an object, or a required key missing or of another kind, give one log line
// naming object, method and key, and the null result. An unknown method writes the unsupported trace
// to standard output and answers null.
void RunRequestFrame(const RequestMethodTable& table, const JSONRPCRequest& request,
                     ZCallbackOut1<HandlerArgs> completion);
