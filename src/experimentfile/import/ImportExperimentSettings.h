#pragma once

#include <QDomElement>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace Conditions {
class ZCondition;
}

// The experiment-control settings of a converted experiment: recording mode, common sampling rate,
// start and stop conditions and one sensor setting per imported sensor, written as the
// ExperimentSettingsCollection element of the ExperimentControl section.
namespace ImportHelper {

class RunParameters;

class ExperimentSettings
{
public:
    // With reserve set, the numbers of the counted runs (1 to 1000000) become the numbers in use of the
    // "Run" namespace, which the caller has emptied; numbers below the largest that no counted run
    // uses are left free.
    // A settings count below 1 is taken as 1, so the sampling and stop settings are kept.
    ExperimentSettings(RunParameters* runs, int32_t settingsCount, bool reserveRunNumbers);
    ~ExperimentSettings();
    ExperimentSettings(const ExperimentSettings&) = delete;
    ExperimentSettings& operator=(const ExperimentSettings&) = delete;

    void SetCommonSamplingRate(bool use, double value, int32_t units);
    // Stop when the import's master time is above the seconds given (its EUID made first when null).
    // Seconds that are not finite set no stop condition (logged).
    void SetTimeStopCondition(double seconds);
    // The same with the time measurement named.
    void SetTimeStopCondition(double seconds, const QUuid& timeSource);

    bool mUseCommonSamplingRate = false;
    double mCommonSamplingRate = 0.0;
    int32_t mCommonRateUnits = -1;
    int32_t mSettingsCount = 1;
    // Not owned.
    RunParameters* mRuns = nullptr;
    int32_t mRecordingMode = 1;
    std::unique_ptr<Conditions::ZCondition> mStartCondition;
    std::unique_ptr<Conditions::ZCondition> mStopCondition;
};

// Appends ExperimentSettingsCollection with mSettingsCount equal settings to the ExperimentControl
// element. A missing start or stop condition is created (default, null source) and kept by the record.
// Sensors whose period is 0 or not finite get no SensorSettings (logged).
void WriteExperimentSettings(ExperimentSettings& settings, QDomElement& experimentControl);

} // namespace ImportHelper
