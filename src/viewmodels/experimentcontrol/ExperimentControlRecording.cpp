#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

bool ExperimentControlViewModel::StartRecording(bool, bool, const SamplingOptions&, int32_t&)
{
    return false;
}

bool ExperimentControlViewModel::StopRecording()
{
    return false;
}

void ExperimentControlViewModel::StopExperiment()
{
    StopRecording();
}

void ExperimentControlViewModel::RaiseExperimentTimeChanged() {}

void ExperimentControlViewModel::OnUpdateTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    RaiseExperimentTimeChanged();
}

void ExperimentControlViewModel::SubscribeRecordingEvents() {}

void ExperimentControlViewModel::UnsubscribeRecordingEvents() {}
