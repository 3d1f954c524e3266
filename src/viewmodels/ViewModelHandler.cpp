#include "viewmodels/ViewModelHandler.h"

#include "core/requests/JSONRPCResponse.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<ViewModelHandler*> gHandler{nullptr};
} // namespace

ViewModelHandler* ViewModelHandler::GetInstance()
{
    return gHandler.load();
}

void ViewModelHandler::Destroy()
{
    delete gHandler.exchange(nullptr);
}

void ViewModelHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    if (gHandler.load() == nullptr) {
        gHandler.store(new ViewModelHandler);
        qDebug() << "ViewModelHandler registry created";
    }
    // No view model can be made yet: every method answers null.
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.jsonrpc = "2.0";
    JSONRPCResponse::SendResponse(response, completion);
}

void ViewModelHandler::ClearViewModels()
{
    qDebug() << "ViewModelHandler::ClearViewModels";
}

void ViewModelHandler::ResetViewModels()
{
    qDebug() << "ViewModelHandler::ResetViewModels";
}
