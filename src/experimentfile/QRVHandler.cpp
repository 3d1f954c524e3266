#include "experimentfile/QRVHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/engine/IDataEngineController.h"
#include "core/requests/RequestParams.h"
#include "core/strings/LabelFormats.h"
#include "experimentfile/GMCounterBeeps.h"
#include "files/FileManager.h"
#include "experimentfile/WorkbookManager.h"
#include "experimentfile/qrvhandler/IQRVHandlerServices.h"
#include "experimentfile/qrvhandler/QRVExchangeStrings.h"
#include "experimentfile/qrvhandler/QRVSystemShutdown.h"

#include <QDebug>

#include <cstdio>

namespace {

constexpr int kPortLabelFormatStringId = 42201;

// The session id names the folder the package is written to and swapped into: one that could leave
// the session's own folder is refused with the method's error text, logged once.
bool RefusedSession(const RequestContext& c, const char* method, std::string& error)
{
    if (WorkbookManager::IsSafeSessionId(c.request.sessionId)) {
        return false;
    }
    error = std::string("QRVHandler::") + method + ": the session id names no folder of its own";
    qWarning().noquote() << QString::fromStdString(error);
    return true;
}

// Reads an older experiment file into the session's workbook folder; the page gets its pages, or the
// error when the file could not be read.
void Open(RequestContext& c)
{
    const std::string filePath = RequestParams::Text(c.params, "filePath");
    const std::string appVersion = RequestParams::Text(c.params, "appVersion");
    std::string refusal;
    if (RefusedSession(c, "open", refusal)) {
        c.response.result = {{"error", refusal}};
        return;
    }
    JsonValue outcome = JsonValue::object();
    QRVHandler(c.request.sessionId).open(filePath, appVersion, outcome);
    if (outcome.contains("workbookPages") && outcome.contains("workbookJsonPages")) {
        // Moved, not copied: the pages can be several times the file's size.
        JsonValue result = JsonValue::object();
        result["workbookPages"] = std::move(outcome["workbookPages"]);
        result["workbookJsonPages"] = std::move(outcome["workbookJsonPages"]);
        c.response.result = std::move(result);
    } else if (outcome.contains("error")) {
        c.response.result = {{"error", outcome["error"]}};
    } else {
        c.response.result = nullptr;
    }
}

// The picture of the first page's first image display, for a preview: its file URL, the error text,
// or null when the page has none.
void GetFirstPageImage(RequestContext& c)
{
    const std::string filePath = RequestParams::Text(c.params, "filePath");
    std::string refusal;
    if (RefusedSession(c, "getFirstPageImage", refusal)) {
        c.response.result = refusal;
        return;
    }
    JsonValue outcome = JsonValue::object();
    QRVHandler(c.request.sessionId).getFirstPageImage(filePath, outcome);
    if (outcome.contains("imagePath")) {
        c.response.result = outcome["imagePath"];
    } else if (outcome.contains("error")) {
        c.response.result = outcome["error"];
    } else {
        c.response.result = nullptr;
    }
}

// The page hands over its port label format and asks for the label texts it shows before the engine
// runs.
void ExchangeStrings(RequestContext& c)
{
    if (RequestParams::Int(c.params, "stringID") == kPortLabelFormatStringId) {
        SetPortLabelFormat(QString::fromStdString(RequestParams::Text(c.params, "stringValue")));
    }
    c.response.result = {{"measStrings", ComposeMeasurementStrings()}, {"unitStrings", ComposeUnitStrings()}};
}

// The reply does not wait for the reset; the page hears of it by its event.
void ResetSubsystems(RequestContext& c)
{
    IDataEngineController* controller = GetDataEngineController();
    if (controller != nullptr) {
        controller->PostReset();
    }
    c.response.result = nullptr;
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

// Answered at once; the sequence waits for this reply like for every other request in flight.
void InitiateSystemShutdown(RequestContext& c)
{
    if (!QRVSystemShutdown::Initiate()) {
        qDebug() << "QRVHandler: the system shutdown has been started already";
    }
    c.response.result = nullptr;
}

void GetWinArchType(RequestContext& c)
{
    c.response.result = {{"is64bit", true}};
}

void HasPendingCrashReport(RequestContext& c)
{
    IQRVHandlerServices* services = GetQRVHandlerServices();
    c.response.result = services != nullptr && services->HasPendingCrashReport();
}

void SendPendingCrashReport(RequestContext& c)
{
    if (IQRVHandlerServices* services = GetQRVHandlerServices()) {
        services->SendPendingCrashReports();
    }
    c.response.result = true;
}

void DeletePendingCrashReport(RequestContext& c)
{
    if (IQRVHandlerServices* services = GetQRVHandlerServices()) {
        services->DeletePendingCrashReports();
    }
    c.response.result = true;
}

const RequestMethodEntry kMethods[] = {
    {"open", &Open},
    {"getFirstPageImage", &GetFirstPageImage},
    {"exchangeStrings", &ExchangeStrings},
    {"resetSubsystems", &ResetSubsystems},
    {"initiateSystemShutdown", &InitiateSystemShutdown},
    {"cancelLoggedDataImport", &CancelLoggedDataImport},
    {"cancelExportData", &CancelExportData},
    {"getWinArchType", &GetWinArchType},
    {"HasPendingCrashReport", &HasPendingCrashReport},
    // The page's own spelling.
    {"SendPendingCrashPeport", &SendPendingCrashReport},
    {"DeletePendingCrashReport", &DeletePendingCrashReport},
    {"NotifyPreferencesChanged", &NotifyPreferencesChanged},
};

} // namespace

QRVHandler::QRVHandler(const std::string& sessionId)
    : workingFolderPath(FileManager::getSupportPath(sessionId) + "/korvo/workbook"), mSessionId(sessionId)
{
    mBuildFolder = workingFolderPath;
}

QRVHandler::~QRVHandler() = default;

const RequestMethodTable& QRVHandler::Methods()
{
    static const RequestMethodTable table{"QRVHandler", kMethods, std::size(kMethods)};
    return table;
}

void QRVHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    std::printf(" qrvHandler->workingFolderPath = %s\n",
                QRVHandler(request.sessionId).workingFolderPath.c_str());
    std::fflush(stdout);
    RunRequestFrame(Methods(), request, std::move(completion));
}
