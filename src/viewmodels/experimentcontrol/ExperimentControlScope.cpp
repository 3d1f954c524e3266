#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

void ExperimentControlViewModel::AdjustSampleRatesForScope() {}

void ExperimentControlViewModel::AdjustSampleRateForScope(const QUuid&) {}

void ExperimentControlViewModel::ReenableSensors(bool) {}
