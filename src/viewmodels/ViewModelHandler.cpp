#include "viewmodels/ViewModelHandler.h"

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
    RunRequestFrame(Methods(), request, std::move(completion));
}

const RequestMethodTable& ViewModelHandler::Methods()
{
    static const RequestMethodTable table{"ViewModelHandler", nullptr, 0};
    return table;
}

void ViewModelHandler::ClearViewModels()
{
    qDebug() << "ViewModelHandler::ClearViewModels";
}

void ViewModelHandler::ResetViewModels()
{
    qDebug() << "ViewModelHandler::ResetViewModels";
}
