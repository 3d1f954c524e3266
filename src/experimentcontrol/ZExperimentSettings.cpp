#include "experimentcontrol/ZExperimentSettings.h"

void ZExperimentSettings::SetUseCommonRate(bool on)
{
    const bool value = on && CanUseCommonRate();
    if (value == mUseCommonRate) {
        return;
    }
    mUseCommonRate = value;
    ZExperimentSettingsEventArgs args(this);
    CommonRateChanged.Raise(*this, args);
}
