#include "experimentcontrol/ExperimentControlState.h"

namespace ExperimentControlState {

// The control has no modes yet: always idle, nothing recording.
int Mode()
{
    return 0;
}

ZExperimentSettings* RunningSettings()
{
    return nullptr;
}

} // namespace ExperimentControlState
