#pragma once

class ZExperimentSettings;

// What the settings read of the experiment control's state: its mode and the settings recording or
// monitoring runs with (idle and none while there is no control).
namespace ExperimentControlState {
int Mode();
ZExperimentSettings* RunningSettings();
} // namespace ExperimentControlState
