#pragma once

#include "core/requests/RequestFrame.h"

#include <QUuid>

// The view-model request object and its registry of view models, as far as the engine's reset and
// teardown and its page events need them: the registry is made by the first view-model request and
// goes with Destroy. View models themselves come with the display subsystems. Data-engine worker only.
class ViewModelHandler
{
public:
    // The registry, or null before the first view-model request and after Destroy.
    static ViewModelHandler* GetInstance();
    // Deletes the registry and forgets it.
    static void Destroy();

    // The request function of "ViewModelHandler"; makes the registry when there is none.
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    // No view model can be made yet: the table is empty and every method answers null.
    static const RequestMethodTable& Methods();

    // Removes every view model but those of the experiment control and the update manager.
    void ClearViewModels();
    // Asks every remaining view model to reset.
    void ResetViewModels();
    // The id of the experiment-control view model; null while there is none.
    QUuid GetExperimentControlViewModelID() const { return mExperimentControlId; }

private:
    ViewModelHandler() = default;

    QUuid mExperimentControlId;
};
