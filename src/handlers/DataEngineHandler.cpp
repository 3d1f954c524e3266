/*
 * Answers three data engine requests by looking up the engine controller or the bridge at each
 * call. A missing object gives false rather than an error, so a request may arrive before either
 * exists.
 */
#include "handlers/DataEngineHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/engine/IDataEngineController.h"

#include <QDebug>

namespace {

void IsDataEngineStarted(RequestContext& c)
{
    IDataEngineController* controller = GetDataEngineController();
    c.response.result = controller != nullptr && controller->EngineStarted();
}

// The result is false both without a controller and when StartEngineNow reports failure; the log
// line does not tell the two apart.
void StartDataEngine(RequestContext& c)
{
    IDataEngineController* controller = GetDataEngineController();
    const bool started = controller != nullptr && controller->StartEngineNow();
    if (!started) {
        qDebug() << "DataEngineHandler: Failed to do deferred data engine start";
    }
    c.response.result = started;
}

void StartPolling(RequestContext& c)
{
    // Before the engine has made the bridge there is nothing to poll: say so rather than true.
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    if (bridge != nullptr) {
        bridge->StartPolling();
    }
    // True means only that a bridge existed and was asked to poll, not that polling succeeded.
    c.response.result = bridge != nullptr;
}

const RequestMethodEntry kMethods[] = {
    {"IsDataEngineStarted", &IsDataEngineStarted},
    {"StartDataEngine", &StartDataEngine},
    {"StartPolling", &StartPolling},
};

} // namespace

const RequestMethodTable& DataEngineHandler::Methods()
{
    // Built on the first call and then shared by later requests, so kMethods must outlive it.
    static const RequestMethodTable table{"DataEngineHandler", kMethods, std::size(kMethods)};
    return table;
}

void DataEngineHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
