/*
 * Serves the engine-level requests and routes the rest of the data-engine methods. A request
 * enters through DataEngineHandlerRequest, which makes the single handler object and passes the
 * request to HandleRequest; that runs it against one static method table. The table joins the two
 * lists defined here with those of the other data-engine sources, and carries RequireStartedEngine
 * as its check on whether a method may run yet. Handlers read their parameters from the
 * RequestContext and leave the answer in its response. The DataEngineRequests functions at the end
 * turn ids and optional parameters into values with a defined fallback.
 */
#include "handlers/engine/DataEngineHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/engine/IDataEngineController.h"
#include "core/format/DateTimeFormat.h"
#include "core/requests/RequestParams.h"
#include "data/api/IRepository.h"
#include "handlers/engine/DataEngineHandlerMethods.h"

#include <QDebug>

#include <cstring>
#include <vector>

namespace {

// A missing controller counts as not started, so callers need no null test of their own.
bool EngineStarted()
{
    IDataEngineController* controller = GetDataEngineController();
    return controller != nullptr && controller->EngineStarted();
}

void NoteNotStarted()
{
    qDebug() << "DataEngineHandler:: DataEngine not started (Remember USE_DEBUG_APP_PATHS?)";
}

void IsDataEngineStarted(RequestContext& c)
{
    const bool started = EngineStarted();
    if (!started) {
        NoteNotStarted();
    }
    c.response.result = started;
}

// False covers both a missing controller and a start that the controller reports as failed; the
// page cannot tell them apart.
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
    // Before the engine has made the bridge the controller keeps the request for the engine start.
    if (IDataEngineController* controller = GetDataEngineController()) {
        controller->RequestPolling();
    } else if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
        bridge->StartPolling();
    }
    // True only acknowledges the request: it is written whichever branch ran, and also when
    // neither a controller nor a bridge exists.
    c.response.result = true;
}

void SetTimeZoneOffset(RequestContext& c)
{
    const JsonValue* seconds = RequestParams::Optional(c.params, "TZOffsetSeconds", &JsonValue::is_number);
    if (seconds != nullptr) {
        SetProgramTimeZoneOffset(RequestParams::TruncateToInt(seconds->get<double>()));
    }
    // Without a usable number the offset stays as it was and the answer is false.
    c.response.result = seconds != nullptr;
}

void HasGPSData(RequestContext& c)
{
    ZData::IRepository* repository = ZData::GetRepository();
    c.response.result = repository != nullptr && repository->HasSensorOfListedGroup();
}

void IsScienceJournalRunning(RequestContext& c)
{
    c.response.result = false;
}

// This array has two roles: it is part of the joined table, and IsEntryMethod scans it. A row
// added here therefore also runs without a started engine.
const RequestMethodEntry kEntryMethods[] = {
    {"IsDataEngineStarted", &IsDataEngineStarted},
    {"StartDataEngine", &StartDataEngine},
    {"StartPolling", &StartPolling},
    {"SetTimeZoneOffset", &SetTimeZoneOffset},
};

const RequestMethodEntry kEngineMethods[] = {
    {"HasGPSData", &HasGPSData},
    {"IsScienceJournalRunning", &IsScienceJournalRunning},
};

bool IsEntryMethod(const std::string& method)
{
    for (const RequestMethodEntry& entry : kEntryMethods) {
        if (method == entry.name) {
            return true;
        }
    }
    return false;
}

// The entry methods work before the engine has started; every other one answers null until then.
bool RequireStartedEngine(RequestContext& c)
{
    // The name is tested first: StartDataEngine itself has to pass while the engine is stopped, or
    // no request could start it.
    if (IsEntryMethod(c.request.method) || EngineStarted()) {
        return true;
    }
    NoteNotStarted();
    return false;
}

const std::vector<RequestMethodEntry>& JoinedMethods()
{
    // Built once and not changed afterwards. Methods() keeps a raw pointer to the elements, so
    // growing this vector later could leave the table pointing at freed storage.
    static const std::vector<RequestMethodEntry> joined = [] {
        std::vector<RequestMethodEntry> all(std::begin(kEntryMethods), std::end(kEntryMethods));
        for (const RequestMethodList& list :
             {RequestMethodList{kEngineMethods, std::size(kEngineMethods)}, DataEngineSummaryMethods(),
              DataEnginePropertyMethods(), DataEngineUnitMethods(), DataEngineRunMethods(),
              DataEngineUserDataMethods(), DataEngineCalcEditMethods(), DataEngineCalcLineMethods()}) {
            all.insert(all.end(), list.entries, list.entries + list.count);
        }
        return all;
    }();
    return joined;
}

} // namespace

DataEngineHandler& DataEngineHandler::GetInstance()
{
    // Made by the first request on the data-engine worker and kept for the life of the process.
    static DataEngineHandler* instance = new DataEngineHandler();
    return *instance;
}

const RequestMethodTable& DataEngineHandler::Methods()
{
    // Both calls return the same static vector, so pointer and count belong together.
    static const RequestMethodTable table{"DataEngineHandler",
                                          JoinedMethods().data(),
                                          JoinedMethods().size(),
                                          &RequireStartedEngine,
                                          true,
                                          false};
    return table;
}

void DataEngineHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}

void DataEngineHandlerRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    // Called for its effect only: the first request constructs the handler here, before a method
    // can use its state.
    DataEngineHandler::GetInstance();
    DataEngineHandler::HandleRequest(request, std::move(completion));
}

namespace DataEngineRequests {

// QUuid yields the null id for text that is no UUID, so malformed input shows up as isNull() and
// not as an exception.
QUuid ParseId(const std::string& text)
{
    return QUuid(QString::fromStdString(text));
}

QUuid ParseId(const JsonValue& value)
{
    return value.is_string() ? ParseId(value.get<std::string>()) : QUuid();
}

namespace {

// An optional member of another type is not used: the request goes on with the default.
const JsonValue* TypedOptional(const RequestContext& c, const char* key, bool (JsonValue::*isType)() const,
                               const char* typeName)
{
    const auto member = c.params.find(key);
    if (member == c.params.end()) {
        return nullptr;
    }
    // A member that is present but JSON null also ends here, since it is neither a boolean nor a
    // number; only an absent key stays without a warning.
    if (!((*member).*isType)()) {
        qWarning().noquote() << QString::fromStdString("DataEngineHandler:" + c.request.method +
                                                       ": parameter \"" + key + "\" ignored (not a " +
                                                       typeName + ")");
        return nullptr;
    }
    return &*member;
}

} // namespace

bool OptionalBool(const RequestContext& c, const char* key, bool fallback)
{
    const JsonValue* value = TypedOptional(c, key, &JsonValue::is_boolean, "bool");
    return value != nullptr ? value->get<bool>() : fallback;
}

// The number is read as a double and then truncated, so a value with a fraction is accepted rather
// than replaced by the fallback.
int32_t OptionalInt(const RequestContext& c, const char* key, int32_t fallback)
{
    const JsonValue* value = TypedOptional(c, key, &JsonValue::is_number, "number");
    return value != nullptr ? RequestParams::TruncateToInt(value->get<double>()) : fallback;
}

} // namespace DataEngineRequests
