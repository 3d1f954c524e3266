#include "experimentfile/QRVHandler.h"

#include "core/engine/IDataEngineController.h"
#include "core/requests/JSONRPCResponse.h"

void QRVHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.jsonrpc = "2.0";
    if (request.method == "resetSubsystems") {
        IDataEngineController* controller = GetDataEngineController();
        if (controller != nullptr) {
            controller->PostReset();
        }
        response.result = controller != nullptr;
    }
    JSONRPCResponse::SendResponse(response, completion);
}
