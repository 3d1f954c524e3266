#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/namespaces/IMajorSubsystem.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include <map>
#include <memory>

// The experiment control as far as the engine's start, reset and teardown need it: its life cycle
// and the settings of the experiment pages. Runs, modes and sampling come with experiment control.
// Used on the data-engine worker only.
class ZExperimentControl : public IMajorSubsystem
{
public:
    // The process-wide control, made on first use; never deleted.
    static ZExperimentControl* GetInstance();

    void Start() override;
    void Reset() override;
    void Shutdown() override;
    bool IsStarted() const { return mStarted; }

    // New settings for a page id; null (and error 16 logged) when the id has settings already.
    ZExperimentSettings* CreateSettings(int id, bool flag);
    // Makes the id's settings active and raises the change; error 17 logged for an unknown id.
    void SetActiveSettings(int id);
    ZExperimentSettings* GetActiveSettings() const { return mActive; }
    int GetSettingsCount() const { return static_cast<int>(mSettings.size()); }
    // With exactly one sensor on, the settings follow it.
    void SetAutoSelectSensor(bool on) { mAutoSelectSensor = on; }
    bool IsAutoSelectSensor() const { return mAutoSelectSensor; }

    ZEvent<ZExperimentControl&, ZEventArgs&> ActiveSettingsChanging;
    ZEvent<ZExperimentControl&, ZEventArgs&> ActiveSettingsChanged;
    ZEvent<ZExperimentControl&, ZEventArgs&> ExperimentReset;

private:
    ZExperimentControl() = default;
    void ReportError(int code, int line) const;

    bool mStarted = false;
    bool mAutoSelectSensor = false;
    std::map<int, std::unique_ptr<ZExperimentSettings>> mSettings;
    ZExperimentSettings* mActive = nullptr; // one of mSettings
};
