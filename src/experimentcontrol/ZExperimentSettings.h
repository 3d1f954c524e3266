#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"

class ZExperimentSettings;

class ZExperimentSettingsEventArgs : public ZEventArgs
{
public:
    explicit ZExperimentSettingsEventArgs(ZExperimentSettings* settings) : mSettings(settings) {}
    ZExperimentSettings* mSettings;
};

// The sampling settings of one experiment page, as far as the engine start and reset set them.
class ZExperimentSettings
{
public:
    explicit ZExperimentSettings(int id) : mId(id) {}

    int GetId() const { return mId; }
    // No sensor restricts the rate yet, so a common rate is always allowed.
    bool CanUseCommonRate() const { return true; }
    bool GetUseCommonRate() const { return mUseCommonRate; }
    // Turning it on takes effect only when a common rate is allowed; raises CommonRateChanged on a change.
    void SetUseCommonRate(bool on);

    ZEvent<ZExperimentSettings&, ZExperimentSettingsEventArgs&> CommonRateChanged;

private:
    int mId;
    bool mUseCommonRate = false;
};
