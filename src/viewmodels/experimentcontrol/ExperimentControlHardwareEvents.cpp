#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

void ExperimentControlViewModel::SubscribeHardwareEvents() {}

void ExperimentControlViewModel::UnsubscribeHardwareEvents() {}
