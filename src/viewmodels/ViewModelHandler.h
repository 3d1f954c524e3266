#pragma once

#include "core/requests/RequestFrame.h"

#include <QDomElement>
#include <QList>
#include <QMap>
#include <QUuid>

#include <cstdint>

class ViewModelBase;

// Makes the view model of one type number under the given id; null when it cannot.
using ViewModelMaker = ViewModelBase* (*)(const QUuid& viewModelId, int32_t viewModelType);

// A pair of ids that view models associate (the sensor tool's hardware and video measurements).
struct ViewModelIdLink
{
    int32_t mKind = 0;
    QUuid mFirst;
    QUuid mSecond;
};

// The request object "ViewModelHandler" and the registry that owns every view model by its id: made by
// the first view-model request or the first load, destroyed at engine shutdown. Everything but the
// maker table runs on the data-engine worker and takes no lock.
class ViewModelHandler
{
public:
    // The registry, or null before the first view-model request or load and after Destroy.
    static ViewModelHandler* GetInstance();
    // The registry, made when there is none (the request and load entry points).
    static ViewModelHandler* GetOrCreateInstance();
    // Clears the view models, then deletes those that clears keep (the update and experiment-control
    // panels, the latter last) and the registry itself.
    static void Destroy();
    // True while LoadViewModels runs.
    static bool IsLoadInProgress();

    // The class of a known type number registers its maker here; numbers outside the factory's table
    // are refused (false). A null maker withdraws it. Any thread.
    static bool SetViewModelMaker(int32_t viewModelType, ViewModelMaker maker);
    static ViewModelMaker GetViewModelMaker(int32_t viewModelType);

    // The request function of "ViewModelHandler"; makes the registry when there is none.
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The factory. The single-instance types (7, 9, 16) answer the existing model and write its id
    // into viewModelId. Null for a type that makes nothing.
    ViewModelBase* CreateViewModel(int32_t viewModelType, QUuid& viewModelId);
    ViewModelBase* FindViewModel(const QUuid& viewModelId) const;
    QList<ViewModelBase*> GetViewModels() const { return mRegistry.values(); }

    // Deletes every view model but the experiment-control and update panels; empties the id links.
    void ClearViewModels();
    // Tells every view model that the engine's subsystems were reset.
    void ResetViewModels();
    // The "ViewModels" section: one "ViewModel" element per model, the single-instance panels left out.
    void SaveViewModels(QDomElement& element) const;
    void LoadViewModels(const QDomElement& element);

    // The first view model of type 7 (15), or the null id.
    QUuid GetExperimentControlViewModelID() const;
    QUuid GetSenseAndControlViewModelID() const;
    void StopExperiment();

    void AddIdLink(int32_t kind, const QUuid& first, const QUuid& second);
    // The id linked to the given one in a link of that kind, first match in insertion order.
    bool FindLinkedId(int32_t kind, const QUuid& id, QUuid& linked) const;

    // Runs the request on the model: the response's result starts as true.
    void RouteRequest(RequestContext& context);
    // Creates a model for the page and announces it; the id answered even when nothing was made.
    QUuid CreateForPage(int32_t viewModelType);
    // Deletes a model unless it is permanent, telling the others first.
    void DeleteViewModel(const QUuid& viewModelId);

private:
    ViewModelHandler() = default;
    ~ViewModelHandler();

    ViewModelBase* FirstOfType(int32_t viewModelType) const;
    // Calls OnViewModelCreated(model) on every model registered now, skipping any deleted meanwhile.
    void AnnounceCreated(ViewModelBase* model);

    QMap<QUuid, ViewModelBase*> mRegistry; // owned
    QList<ViewModelIdLink> mIdLinks;
};
