#include "handlers/DataEngineHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/engine/IDataEngineController.h"
#include "core/requests/JSONRPCResponse.h"

#include <QDebug>

void DataEngineHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.jsonrpc = "2.0";
    IDataEngineController* controller = GetDataEngineController();
    if (request.method == "IsDataEngineStarted") {
        response.result = controller != nullptr && controller->EngineStarted();
    } else if (request.method == "StartDataEngine") {
        const bool started = controller != nullptr && controller->StartEngineNow();
        if (!started) {
            qDebug() << "DataEngineHandler: Failed to do deferred data engine start";
        }
        response.result = started;
    } else if (request.method == "StartPolling") {
        // Before the engine has made the bridge there is nothing to poll: say so rather than true.
        KorvoLibShim* bridge = KorvoLibShim::GetInstance();
        if (bridge != nullptr) {
            bridge->StartPolling();
        }
        response.result = bridge != nullptr;
    }
    JSONRPCResponse::SendResponse(response, completion);
}
