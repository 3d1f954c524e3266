#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"

#include <cstdint>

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
    // 0 None, 1 Continuous, 2 Manual, 3 FastMonitor, 4 PreStart, 5 CreateEmptyRun.
    int32_t GetRecordingMode() const { return mRecordingMode; }
    void SetRecordingMode(int32_t mode) { mRecordingMode = mode; }

    ZEvent<ZExperimentSettings&, ZExperimentSettingsEventArgs&> CommonRateChanged;

private:
    int mId;
    bool mUseCommonRate = false;
    int32_t mRecordingMode = 1;
};
