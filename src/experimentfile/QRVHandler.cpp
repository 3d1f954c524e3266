#include "experimentfile/QRVHandler.h"

#include "core/engine/IDataEngineController.h"
#include "core/requests/RequestParams.h"
#include "experimentfile/GMCounterBeeps.h"

namespace {

void ResetSubsystems(RequestContext& c)
{
    IDataEngineController* controller = GetDataEngineController();
    if (controller != nullptr) {
        controller->PostReset();
    }
    c.response.result = controller != nullptr;
}

// Takes the preferences this engine keeps; a missing or non-boolean one is left as it is.
void NotifyPreferencesChanged(RequestContext& c)
{
    const JsonValue& preferences = RequestParams::Object(c.params, "Preferences");
    const auto beeps = preferences.find("GMCounterBeepsEnabled");
    if (beeps != preferences.end() && beeps->is_boolean()) {
        SetGMCounterBeepsEnabled(beeps->get<bool>());
    }
    c.response.result = nullptr;
}

const RequestMethodEntry kMethods[] = {
    {"resetSubsystems", &ResetSubsystems},
    {"NotifyPreferencesChanged", &NotifyPreferencesChanged},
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
