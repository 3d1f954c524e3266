/*
 * Runs requests against a one-entry table whose handler reads no params and has no effect beyond
 * setting its result.
 */
#include "handlers/ServerHandler.h"

namespace {

const RequestMethodEntry kMethods[] = {
    {"startWebServerIfEnabled", [](RequestContext& c) { c.response.result = true; }},
};

} // namespace

const RequestMethodTable& ServerHandler::Methods()
{
    static const RequestMethodTable table{"ServerHandler", kMethods, std::size(kMethods)};
    return table;
}

void ServerHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
