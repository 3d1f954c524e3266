#include "experimentcontrol/ZExperimentControl.h"

using namespace ExperimentControls;

// Replay cannot start yet: the transition fails, and SetMode returns to idle.
int32_t ZExperimentControl::EnterPlayback(int32_t&)
{
    return kEcNotImplemented;
}
