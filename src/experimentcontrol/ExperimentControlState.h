#pragma once

class ZExperimentSettings;

// What the settings read of the experiment control's state: its mode and the settings recording or
// monitoring runs with. The control answers idle with no running settings until it has modes.
namespace ExperimentControlState {
int Mode();
ZExperimentSettings* RunningSettings();
} // namespace ExperimentControlState
