#include "experimentfile/QRVHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/engine/IDataEngineController.h"
#include "core/requests/RequestParams.h"
#include "experimentfile/GMCounterBeeps.h"
#include "experimentfile/WorkbookManager.h"

#include <QDebug>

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

// The export runs on the data-engine worker; only its cancel flag is set from here. A session
// without a manager has no export to cancel, and none is made here: managers are made on the
// data-engine worker, where their pass timer fires.
void CancelExportData(RequestContext& c)
{
    WorkbookManager* manager = FindWorkbookManagerForSession(QString::fromStdString(c.request.sessionId));
    if (manager != nullptr) {
        manager->cancelExportData();
    } else {
        qDebug() << "QRVHandler: cancelExportData: no workbook for the session"
                 << QString::fromStdString(c.request.sessionId);
    }
    c.response.result = nullptr;
}

// Runs beside the harvest, which goes on on the data-engine worker; the bridge hands the request on
// with the harvest's next progress report.
void CancelLoggedDataImport(RequestContext& c)
{
    if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
        bridge->CancelLoggedDataImport(true);
    }
    c.response.result = nullptr;
}

const RequestMethodEntry kMethods[] = {
    {"resetSubsystems", &ResetSubsystems},
    {"cancelLoggedDataImport", &CancelLoggedDataImport},
    {"cancelExportData", &CancelExportData},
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
