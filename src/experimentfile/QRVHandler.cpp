#include "experimentfile/QRVHandler.h"

#include "core/engine/IDataEngineController.h"

namespace {

void ResetSubsystems(RequestContext& c)
{
    IDataEngineController* controller = GetDataEngineController();
    if (controller != nullptr) {
        controller->PostReset();
    }
    c.response.result = controller != nullptr;
}

const RequestMethodEntry kMethods[] = {
    {"resetSubsystems", &ResetSubsystems},
};

} // namespace

const RequestMethodTable& QRVHandler::Methods()
{
    static const RequestMethodTable table{"QRVHandler", kMethods, std::size(kMethods)};
    return table;
}

void QRVHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
