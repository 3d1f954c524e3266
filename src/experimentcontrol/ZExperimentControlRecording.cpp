#include "experimentcontrol/ZExperimentControl.h"

using namespace ExperimentControls;

// Recording and monitoring cannot start yet: their transitions fail, and SetMode returns to idle.

int32_t ZExperimentControl::EnterRecording(int32_t&)
{
    return kEcNotImplemented;
}

int32_t ZExperimentControl::StartRecordingAfterCondition(int32_t&)
{
    return kEcNotImplemented;
}

int32_t ZExperimentControl::EnterMonitoring(int32_t&)
{
    return kEcNotImplemented;
}
