#include "core/requests/JSONRPCRequest.h"

JsonReadError JSONRPCRequest::Read(const std::string& text, JSONRPCRequest& request)
{
    JSONRPCRequest read;
    const JsonReadError error = ReadJsonRecord(text, {{"jsonrpc", &read.jsonrpc},
                                                      {"requestId", &read.requestId},
                                                      {"object", &read.object},
                                                      {"method", &read.method},
                                                      {"sessionId", &read.sessionId},
                                                      {"params", nullptr, &read.params}});
    if (!error.Failed()) {
        request = std::move(read);
    }
    return error;
}
