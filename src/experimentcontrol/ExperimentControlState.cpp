/*
 * Looks up the experiment control on each call and copes with there being none: the mode is then 0
 * and the settings are null.
 */
#include "experimentcontrol/ExperimentControlState.h"

#include "experimentcontrol/ZExperimentControl.h"

namespace ExperimentControlState {

int Mode()
{
    const ZExperimentControl* control = ZExperimentControl::FindInstance();
    return control != nullptr ? control->GetMode() : 0;
}

ZExperimentSettings* RunningSettings()
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    return control != nullptr && !control->IsIdle() ? control->GetRunningSettings() : nullptr;
}

} // namespace ExperimentControlState
