/*
 * Turns the page's view-model requests into calls on a registry that owns the live models, and
 * builds, announces, saves, loads and deletes them. A request enters through HandleRequest, which
 * makes sure the registry exists and runs the method table; the functions there read the
 * parameters and call the registry. Models are built by the makers in a table keyed by type
 * number, which has its own lock because it may be used from other threads than the registry.
 * Loops that announce, clear or reset walk a copy of the keys and look each model up again, since
 * a model's reaction may change the registry.
 */
#include "viewmodels/ViewModelHandler.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/requests/RequestParams.h"
#include "viewmodels/DigitsMeterViewModel.h"
#include "viewmodels/MapViewModel.h"
#include "viewmodels/MultiMeterViewModel.h"
#include "viewmodels/SensorToolViewModel.h"
#include "viewmodels/TableViewModel.h"
#include "viewmodels/VideoSnapshotViewModel.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"
#include "viewmodels/graph/BarGraphViewModel.h"
#include "viewmodels/graph/FFTViewModel.h"
#include "viewmodels/graph/GraphViewModel.h"
#include "viewmodels/graph/ScopeViewModel.h"
#include "viewmodels/update/UpdateManagerViewModel.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <map>

namespace {

// These numbers arrive in requests and are written to saved documents as ViewModelType, so they
// must stay equal to the keys of the maker table.
constexpr int32_t kExperimentControlType = 7;
constexpr int32_t kUpdateManagerType = 9;
constexpr int32_t kSenseAndControlType = 15;
constexpr int32_t kSensorToolType = 16;

// Reading the pointer is atomic, but GetOrCreateInstance tests and stores it in two steps, so
// creation has to stay on one thread.
std::atomic<ViewModelHandler*> gHandler{nullptr};
std::atomic<bool> gLoadInProgress{false};

// Type number -> maker of every type the factory knows; a type whose class is not built yet has none.
struct MakerTable
{
    QMutex lock;
    // Types 5, 6 and 14 share one maker, which is why a maker is also given the type number. A
    // null entry such as 15 is still a known number that SetViewModelMaker can fill; a number
    // without an entry, such as 3, is refused there.
    std::map<int32_t, ViewModelMaker> makers{{2, &ScopeViewModel::Make},
                                             {4, &TableViewModel::Make},
                                             {5, &DigitsMeterViewModel::Make},
                                             {6, &DigitsMeterViewModel::Make},
                                             {7, &ExperimentControlViewModel::Make},
                                             {8, &FFTViewModel::Make},
                                             {9, &UpdateManagerViewModel::Make},
                                             {10, &GraphViewModel::Make},
                                             {11, &BarGraphViewModel::Make},
                                             {12, &MultiMeterViewModel::Make},
                                             {13, &GISMapViewModel::Make},
                                             {14, &DigitsMeterViewModel::Make},
                                             {15, nullptr},
                                             {16, &SensorToolViewModel::Make},
                                             {17, &VideoSnapshotViewModel::Make}};
};

// The table is built on first use, which the language makes thread-safe, so a maker can be
// registered before anything else here has run.
MakerTable& Makers()
{
    static MakerTable table;
    return table;
}

bool IsSingleInstance(int32_t type)
{
    return type == kExperimentControlType || type == kUpdateManagerType || type == kSensorToolType;
}

// Narrower than IsSingleInstance: type 16 exists once too, but it is cleared and saved like an
// ordinary model.
bool IsKeptByClear(int32_t type)
{
    return type == kExperimentControlType || type == kUpdateManagerType;
}

// The model's completion is the request's only while HandleRequest runs, also when it throws.
class CompletionLoan
{
public:
    // The pointer leads into the request's own context, so it must not outlive the request; the
    // destructor takes it back. The model has to stay alive as long as the loan.
    CompletionLoan(ViewModelBase* model, ZCallbackOut1<HandlerArgs>* completion) : mModel(model)
    {
        mModel->SetRequestCompletion(completion);
    }
    ~CompletionLoan() { mModel->SetRequestCompletion(nullptr); }
    CompletionLoan(const CompletionLoan&) = delete;
    CompletionLoan& operator=(const CompletionLoan&) = delete;

private:
    ViewModelBase* mModel;
};

// Because the result is set before the method runs, a function that returns early, for a missing
// key or an unknown id, answers true.
bool StartWithTrue(RequestContext& c)
{
    c.response.result = true;
    return true;
}

void RequestCreateViewModel(RequestContext& c)
{
    // A missing Type is no error here and leaves the reply at true, while a Type of the wrong kind
    // is refused by ViewModelInt.
    if (!c.params.contains("Type")) {
        return;
    }
    const int32_t type = ViewModelInt(c.params, "Type");
    const QUuid id = ViewModelHandler::GetOrCreateInstance()->CreateForPage(type);
    c.response.result = JsonValue::object({{"ViewModelID", id.toString().toStdString()}});
}

void RequestCreateViewModels(RequestContext& c)
{
    if (!c.params.contains("Type")) {
        return;
    }
    // The ids are answered in the order of the types, one for each element. Once a type 7 model
    // exists, [10, 7, 7] gives three ids of which the last two are equal.
    const JsonValue& types = RequestParams::Array(c.params, "Type");
    JsonValue ids = JsonValue::array();
    for (const JsonValue& element : types) {
        const int32_t type = ViewModelIntValue(element, "Type");
        ids.push_back(ViewModelHandler::GetOrCreateInstance()->CreateForPage(type).toString().toStdString());
    }
    c.response.result = std::move(ids);
}

void RequestDeleteViewModel(RequestContext& c)
{
    if (!c.params.contains("ViewModelID")) {
        return;
    }
    // The reply does not tell whether a model was deleted: an unknown id and a permanent model
    // also leave it at true.
    const QUuid id = RequestParams::Uuid(c.params, "ViewModelID");
    ViewModelHandler::GetOrCreateInstance()->DeleteViewModel(id);
}

void RequestViewModelRequest(RequestContext& c)
{
    ViewModelHandler::GetOrCreateInstance()->RouteRequest(c);
}

const RequestMethodEntry kMethods[] = {
    {"ViewModelRequest", &RequestViewModelRequest},
    {"CreateViewModel", &RequestCreateViewModel},
    {"CreateViewModels", &RequestCreateViewModels},
    {"DeleteViewModel", &RequestDeleteViewModel},
};

} // namespace

ViewModelHandler* ViewModelHandler::GetInstance()
{
    return gHandler.load();
}

ViewModelHandler* ViewModelHandler::GetOrCreateInstance()
{
    ViewModelHandler* handler = gHandler.load();
    if (handler == nullptr) {
        handler = new ViewModelHandler;
        gHandler.store(handler);
        qDebug() << "ViewModelHandler registry created";
    }
    return handler;
}

void ViewModelHandler::Destroy()
{
    ViewModelHandler* handler = gHandler.load();
    if (handler == nullptr) {
        return;
    }
    // gHandler stays set during the deletions, so code reached from a dying model still finds the
    // registry through GetInstance.
    handler->ClearViewModels();
    // The experiment-control panel goes last: it watches the others go.
    QList<ViewModelBase*> remaining;
    // After the clear, types 7 and 9 can remain. Appending 7 and prepending the rest gives the
    // order 9, 7 whatever their ids are.
    for (ViewModelBase* model : handler->mRegistry) {
        if (model->GetViewModelType() == kExperimentControlType) {
            remaining.append(model);
        } else {
            remaining.prepend(model);
        }
    }
    for (ViewModelBase* model : remaining) {
        // The entry goes before the object, so no lookup can return a deleted model and the
        // destructor's qDeleteAll does not delete it twice.
        handler->mRegistry.remove(handler->mRegistry.key(model));
        model->PrepareForDelete();
        delete model;
    }
    // Emptied before the delete, so that GetInstance never hands out a registry that is being
    // destroyed.
    gHandler.store(nullptr);
    delete handler;
}

ViewModelHandler::~ViewModelHandler()
{
    qDeleteAll(mRegistry);
}

bool ViewModelHandler::IsLoadInProgress()
{
    return gLoadInProgress.load();
}

bool ViewModelHandler::SetViewModelMaker(int32_t viewModelType, ViewModelMaker maker)
{
    MakerTable& table = Makers();
    QMutexLocker locker(&table.lock);
    // A lookup with find, not the index operator, keeps an unknown number from being added. A new
    // maker affects later creations only; existing models stay.
    const auto found = table.makers.find(viewModelType);
    if (found == table.makers.end()) {
        return false;
    }
    found->second = maker;
    return true;
}

ViewModelMaker ViewModelHandler::GetViewModelMaker(int32_t viewModelType)
{
    MakerTable& table = Makers();
    // The lock covers just the copy of the function pointer. CreateViewModel calls the maker after
    // it is released, so a maker may use the table itself without a deadlock.
    QMutexLocker locker(&table.lock);
    const auto found = table.makers.find(viewModelType);
    return found != table.makers.end() ? found->second : nullptr;
}

void ViewModelHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    // This comes before the method is looked up, so even a request with an unknown method name
    // makes the registry.
    GetOrCreateInstance();
    RunRequestFrame(Methods(), request, std::move(completion));
}

const RequestMethodTable& ViewModelHandler::Methods()
{
    // Every reply starts as true; an unknown method keeps it, without a trace.
    static const RequestMethodTable table{"ViewModelHandler", kMethods, std::size(kMethods),
                                          &StartWithTrue,     true,     false};
    return table;
}

ViewModelBase* ViewModelHandler::CreateViewModel(int32_t viewModelType, QUuid& viewModelId)
{
    // The id is replaced as well as the model returned. When a document holds a type 16 model
    // under id B and one already lives under A, the caller gets A, and LoadViewModels reads the
    // saved state into the existing model.
    if (IsSingleInstance(viewModelType)) {
        if (ViewModelBase* existing = FirstOfType(viewModelType)) {
            viewModelId = existing->GetViewModelID();
            return existing;
        }
    }
    // A second model under one id would be lost from the registry and still receive events.
    if (mRegistry.contains(viewModelId)) {
        qWarning() << "ViewModelHandler: a view model already has the id" << viewModelId.toString();
        return nullptr;
    }
    const ViewModelMaker maker = GetViewModelMaker(viewModelType);
    ViewModelBase* model = maker != nullptr ? maker(viewModelId, viewModelType) : nullptr;
    if (model == nullptr) {
        return nullptr;
    }
    // The model is registered only after its maker returns, so it cannot find itself by id while
    // it is being constructed.
    mRegistry.insert(viewModelId, model);
    return model;
}

ViewModelBase* ViewModelHandler::FindViewModel(const QUuid& viewModelId) const
{
    return mRegistry.value(viewModelId);
}

ViewModelBase* ViewModelHandler::FirstOfType(int32_t viewModelType) const
{
    // QMap iterates in key order, so among several models of one type the first is the one with
    // the smallest id, not the oldest.
    for (ViewModelBase* model : mRegistry) {
        if (model->GetViewModelType() == viewModelType) {
            return model;
        }
    }
    return nullptr;
}

void ViewModelHandler::AnnounceCreated(ViewModelBase* model)
{
    // The new model is already registered and hears its own announcement too. Models registered
    // while the loop runs are not in the copied keys and miss it.
    for (const QUuid& key : mRegistry.keys()) {
        if (ViewModelBase* listener = mRegistry.value(key)) {
            listener->OnViewModelCreated(model);
        }
    }
}

QUuid ViewModelHandler::CreateForPage(int32_t viewModelType)
{
    QUuid id = ZExperimentUIDManager::GetInstance()->CreateUID();
    // For an existing single-instance model the fresh id is overwritten and the announcement is
    // repeated, so listeners must accept hearing of the same model twice.
    if (ViewModelBase* model = CreateViewModel(viewModelType, id)) {
        AnnounceCreated(model);
    }
    return id;
}

void ViewModelHandler::DeleteViewModel(const QUuid& viewModelId)
{
    ViewModelBase* model = mRegistry.value(viewModelId);
    if (model == nullptr || model->IsPermanent()) {
        return;
    }
    // Taken out first, so the model is not told of its own deletion and listeners no longer find
    // it by id; the object itself stays readable until every listener has returned.
    mRegistry.remove(viewModelId);
    for (const QUuid& key : mRegistry.keys()) {
        if (ViewModelBase* listener = mRegistry.value(key)) {
            listener->OnViewModelDeleted(model);
        }
    }
    delete model;
}

void ViewModelHandler::RouteRequest(RequestContext& c)
{
    const JsonValue* id = RequestParams::Optional(c.params, "ViewModelID", &JsonValue::is_string);
    if (id == nullptr) {
        // The result is still the plain true at this point, so SetConnectError replaces it with an
        // object holding function -1 and code 14.
        SetConnectError(c.response, -1, 14);
        return;
    }
    // Text that is no valid id parses to the null id. Like any id without a model, it leaves the
    // reply at true.
    ViewModelBase* model = mRegistry.value(QUuid::fromString(QString::fromStdString(id->get<std::string>())));
    if (model == nullptr) {
        return;
    }
    CompletionLoan loan(model, &c.completion);
    model->HandleRequest(c.params, c.response);
}

void ViewModelHandler::ClearViewModels()
{
    // The pointer stays good through the loop because type 7 is among the kept types. Only this
    // panel hears of each deletion, and IsPermanent is not asked: a clear removes permanent models
    // of other types too.
    ViewModelBase* control = FirstOfType(kExperimentControlType);
    for (const QUuid& key : mRegistry.keys()) {
        ViewModelBase* model = mRegistry.value(key);
        if (model == nullptr || IsKeptByClear(model->GetViewModelType())) {
            continue;
        }
        mRegistry.remove(key);
        if (control != nullptr) {
            control->OnViewModelDeleted(model);
        }
        model->PrepareForDelete();
        delete model;
    }
    mIdLinks.clear();
}

void ViewModelHandler::ResetViewModels()
{
    for (const QUuid& key : mRegistry.keys()) {
        if (ViewModelBase* model = mRegistry.value(key)) {
            // The reset emptied the repository's and the control's subscriber lists.
            model->JoinEngineEvents();
            model->OnSubsystemReset();
        }
    }
}

void ViewModelHandler::SaveViewModels(QDomElement& element) const
{
    // A QDomElement has to be created by the document it will be appended to. Elements are written
    // in id order, which is therefore also the order of loading.
    QDomDocument document = element.ownerDocument();
    for (ViewModelBase* model : mRegistry) {
        const int32_t type = model->GetViewModelType();
        if (IsKeptByClear(type)) {
            continue;
        }
        QDomElement child = document.createElement(QStringLiteral("ViewModel"));
        child.setAttribute(QStringLiteral("ViewModelType"), QString::number(type));
        child.setAttribute(QStringLiteral("ViewModelID"), model->GetViewModelID().toString());
        model->SaveToXml(child);
        element.appendChild(child);
    }
}

void ViewModelHandler::LoadViewModels(const QDomElement& element)
{
    // The destructor lowers the flag on every way out, also when a model's LoadFromXml throws.
    struct LoadFlag
    {
        LoadFlag() { gLoadInProgress.store(true); }
        ~LoadFlag() { gLoadInProgress.store(false); }
    } flag;
    for (QDomElement child = element.firstChildElement(QStringLiteral("ViewModel")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("ViewModel"))) {
        bool parsed = false;
        // A missing attribute gives -1 and unreadable text becomes 0 below. Neither number is in
        // the maker table, so such an element makes no model and is skipped.
        const int32_t type =
            child.attribute(QStringLiteral("ViewModelType"), QStringLiteral("-1")).toInt(&parsed);
        const QString idText = child.attribute(QStringLiteral("ViewModelID"));
        if (idText.isEmpty()) {
            continue;
        }
        QUuid id = QUuid::fromString(idText);
        // Models under the null id would all share one registry entry.
        if (id.isNull()) {
            qWarning() << "ViewModelHandler: a saved view model has no usable id:" << idText.left(64);
            continue;
        }
        // An id that is already registered gives null here, so of two ordinary elements with the
        // same id the first one wins.
        ViewModelBase* model = CreateViewModel(parsed ? type : 0, id);
        if (model != nullptr) {
            // The state is read before the announcement, so listeners see a filled model. Models
            // from later elements do not exist yet and are not told.
            model->LoadFromXml(child);
            AnnounceCreated(model);
        }
    }
}

QUuid ViewModelHandler::GetExperimentControlViewModelID() const
{
    const ViewModelBase* model = FirstOfType(kExperimentControlType);
    return model != nullptr ? model->GetViewModelID() : QUuid();
}

QUuid ViewModelHandler::GetSenseAndControlViewModelID() const
{
    const ViewModelBase* model = FirstOfType(kSenseAndControlType);
    return model != nullptr ? model->GetViewModelID() : QUuid();
}

void ViewModelHandler::StopExperiment()
{
    if (ViewModelBase* control = FirstOfType(kExperimentControlType)) {
        control->StopExperiment();
    }
}

void ViewModelHandler::AddIdLink(int32_t kind, const QUuid& first, const QUuid& second)
{
    QUuid linked;
    // The lookup works in both directions, so after (1, A, B) the call (1, B, A) is a repeat and
    // adds nothing. A link from A to a third id is stored, but looking up A goes on giving B.
    if (FindLinkedId(kind, first, linked) && linked == second) {
        return;
    }
    mIdLinks.append(ViewModelIdLink{kind, first, second});
}

bool ViewModelHandler::FindLinkedId(int32_t kind, const QUuid& id, QUuid& linked) const
{
    // Either side finds the other: with (1, A, B) stored, kind 1 and B give A, while kind 2 finds
    // nothing. Without a match linked keeps its value.
    for (const ViewModelIdLink& link : mIdLinks) {
        if (link.mKind != kind) {
            continue;
        }
        if (link.mFirst == id) {
            linked = link.mSecond;
            return true;
        }
        if (link.mSecond == id) {
            linked = link.mFirst;
            return true;
        }
    }
    return false;
}
