#include "handlers/ServerHandler.h"

#include "core/requests/JSONRPCResponse.h"

void ServerHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.jsonrpc = "2.0";
    if (request.method == "startWebServerIfEnabled") {
        response.result = true;
    }
    JSONRPCResponse::SendResponse(response, completion);
}
