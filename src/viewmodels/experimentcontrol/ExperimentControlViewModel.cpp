/*
 * Applies the page's sampling options to the active experiment settings and changes the recording
 * mode as scopes, FFT views and bar graphs come and go. Two counters drive the changes: a step
 * from zero to one enters a mode, and the step back to zero leaves it. The first bar graph saves a
 * snapshot in mCachedState before it switches to manual recording, and the last one reads the old
 * mode back from there. While a scope or FFT view is counted, the page's options give way to the
 * scope's rates. The active settings are looked up afresh each time and may be null.
 */
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "core/requests/RequestParams.h"

#include <QDebug>

namespace {

constexpr int32_t kExperimentControlViewModelType = 7;
constexpr int32_t kScopeType = 2;
constexpr int32_t kFftType = 8;
// Must equal the type number that BarGraphViewModel passes to its base constructor, or bar graphs
// would fall into the last branch of OnViewModelCreated and leave the recording mode unchanged.
constexpr int32_t kBarGraphType = 11;
constexpr int32_t kContinuousRecording = 1;
constexpr int32_t kManualRecording = 2;
constexpr int32_t kStartCondition = 0;
constexpr int32_t kStopCondition = 1;
constexpr int32_t kTimeCondition = 0;
constexpr int32_t kMeasurementCondition = 1;
const char kCachedStateName[] = "CachedState";

} // namespace

ExperimentControlViewModel::ExperimentControlViewModel(const QUuid& viewModelId)
    : ViewModelBase(viewModelId, kExperimentControlViewModelType),
      mScopeMaxSampleRate(20.0, UnitCode::KiloHertz),
      mReservedPageID(ZNumberedObjectID::Create(QStringLiteral("WorkbookPage"))), mUpdateTimer(0)
{
    SubscribeControlEvents();
    SubscribeRecordingEvents();
    SubscribeHardwareEvents();
    if (ZExperimentSettings* settings = ActiveSettings()) {
        settings->SetCommonRate(SamplingRate(20.0, UnitCode::Hertz));
        settings->SetUseCommonRate(true);
        settings->SetRecordingMode(kContinuousRecording);
    }
    mUpdateTimer.AddHandler(MakeDelegate(this, &ExperimentControlViewModel::OnUpdateTimerElapsed));
}

ExperimentControlViewModel::~ExperimentControlViewModel()
{
    UnsubscribeControlEvents();
    UnsubscribeRecordingEvents();
    UnsubscribeHardwareEvents();
    // The handler is removed before the timer stops, so that a late tick cannot call into an
    // object that is being destroyed.
    mUpdateTimer.RemoveHandler(MakeDelegate(this, &ExperimentControlViewModel::OnUpdateTimerElapsed));
    mUpdateTimer.Stop();
    if (ZExperimentControl* control = ZExperimentControl::GetInstance()) {
        control->DeleteAllSettings(false);
    }
}

ViewModelBase* ExperimentControlViewModel::Make(const QUuid& viewModelId, int32_t)
{
    // The type argument is ignored because the constructor passes its own constant to the base.
    // The caller receives a raw pointer to a new object.
    return new ExperimentControlViewModel(viewModelId);
}

ZExperimentSettings* ExperimentControlViewModel::ActiveSettings()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    return control != nullptr ? control->GetActiveSettings() : nullptr;
}

void ExperimentControlViewModel::OnSubsystemReset()
{
    ResubscribeControlEvents();
    SubscribeRecordingEvents();
    // Run numbers start over after a reset, so the last number seen must not carry over from
    // before it.
    mLastRunNumber = 0;
}

void ExperimentControlViewModel::SaveToXml(QDomElement& element)
{
    if (ZExperimentControl* control = ZExperimentControl::GetInstance()) {
        control->Save(element);
    }
}

void ExperimentControlViewModel::CacheExperimentState()
{
    // A fresh document replaces the earlier snapshot. The element has to be appended to it as
    // well, because CachedState looks for a child of the document.
    mCachedState = QDomDocument();
    QDomElement cached = mCachedState.createElement(QString::fromLatin1(kCachedStateName));
    mCachedState.appendChild(cached);
    if (ZExperimentControl* control = ZExperimentControl::GetInstance()) {
        control->Save(cached);
    }
}

QDomElement ExperimentControlViewModel::CachedState() const
{
    // Yields a null element when no snapshot has been taken yet.
    return mCachedState.firstChildElement(QString::fromLatin1(kCachedStateName));
}

void ExperimentControlViewModel::OnViewModelCreated(ViewModelBase* viewModel)
{
    const int32_t type = viewModel->GetViewModelType();
    if (type == kScopeType || type == kFftType) {
        // The test uses the count before the increment, so only the first view enters scope mode,
        // and mScopeCount is already 1 while EnterScopeMode runs.
        if (mScopeCount++ == 0) {
            EnterScopeMode();
        }
    } else if (type == kBarGraphType) {
        if (mBarGraphCount++ == 0) {
            // The snapshot must come before the switch to manual recording, otherwise it would
            // hold the manual mode and there would be nothing to go back to.
            CacheExperimentState();
            qDebug().noquote() << "ExperimentControlViewModel::OnViewModelCreated First bar graph created, "
                                  "switched to manual sampling.";
            if (ZExperimentSettings* settings = ActiveSettings()) {
                settings->SetRecordingMode(kManualRecording);
            }
            RaiseSamplingOptionsUpdated();
        }
    } else {
        RaiseSamplingOptionsUpdated();
    }
}

void ExperimentControlViewModel::OnViewModelDeleted(ViewModelBase* viewModel)
{
    const int32_t type = viewModel->GetViewModelType();
    // The check for a positive count keeps an unmatched deletion from driving the counter below
    // zero. With two views open, the first deletion takes it from 2 to 1 and does nothing more;
    // the second sees 1 and leaves scope mode.
    if ((type == kScopeType || type == kFftType) && mScopeCount > 0) {
        if (mScopeCount-- == 1) {
            LeaveScopeMode();
        }
    } else if (type == kBarGraphType && mBarGraphCount > 0) {
        if (mBarGraphCount-- == 1) {
            qDebug().noquote() << "ExperimentControlViewModel::OnViewModelDeleted Last bar graph destroyed, "
                                  "restoring cached state";
            // Only the recording mode comes back; the rest of the state stays as the user left it.
            const int32_t stored = ZExperimentControl::ReadActiveRecordingMode(CachedState());
            ZExperimentSettings* settings = ActiveSettings();
            if (settings != nullptr && settings->GetRecordingMode() != stored) {
                settings->SetRecordingMode(stored);
                RaiseSamplingOptionsUpdated();
            }
        }
    }
}

bool ExperimentControlViewModel::ApplySamplingOptions(const SamplingOptions& options)
{
    ZExperimentSettings* settings = ActiveSettings();
    if (settings == nullptr) {
        // Without active settings nothing is applied, yet the result is still true.
        return true;
    }
    // In scope mode the scope dictates the rates: the recording mode, target sensor, conditions
    // and sensor rates in the options are all skipped.
    if (mScopeCount > 0) {
        settings->SetUseCommonRate(false);
        AdjustSampleRatesForScope();
        return true;
    }
    settings->SetRecordingMode(options.RecordingMode);
    // A rate no sensor can take leaves the settings' own.
    if (IsUsableSamplingRate(options.CommonRate)) {
        settings->SetCommonRate(options.CommonRate);
    }
    settings->SetUseCommonRate(options.UseCommonSampleRate);
    // A common rate applies to no single sensor, so the target is cleared; the active sensor below
    // still follows the options.
    settings->SetTargetSensor(options.UseCommonSampleRate ? QUuid() : options.TargetSensor);
    settings->SetActiveSensorByUid(options.TargetSensor, false);
    ApplyCondition(kStartCondition, options.StartCondition);
    ApplyCondition(kStopCondition, options.StopCondition);

    const ExperimentControls::SensorSettingsCollection sensors = settings->GetSensorSettings();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    for (auto entry = options.SensorRates.cbegin(); entry != options.SensorRates.cend(); ++entry) {
        const auto found = sensors.find(entry.key());
        // Sensors named in the options but unknown to the settings are skipped, and the remaining
        // ones are still processed.
        if (found == sensors.end() || found.value() == nullptr) {
            continue;
        }
        const SamplingRate& rate = entry.value().CurrentRate;
        if (!IsUsableSamplingRate(rate)) {
            qWarning().noquote() << "ExperimentControlViewModel::ApplySamplingOptions: unusable rate"
                                 << rate.ToDebugString() << "for" << entry.key().toString() << "ignored";
            continue;
        }
        found.value()->SetSamplingRate(rate);
        if (Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(entry.key()) : nullptr) {
            // The hardware takes a period in seconds rather than a rate: 20 Hz becomes 0.05.
            // Without a hardware root, or for a sensor it does not know, only the settings receive
            // the rate.
            sensor->SetSamplePeriod(rate.ToSeconds().GetValue().GetRealOrNaN());
        }
    }
    return true;
}

void ExperimentControlViewModel::ApplyCondition(int32_t which, const ConditionOptions& condition)
{
    // A disabled condition is cleared whatever its type. An enabled one of an unknown type leaves
    // the present condition as it is.
    if (!condition.Enabled) {
        ClearCondition(which);
    } else if (condition.Type == kMeasurementCondition) {
        // Only the start condition keeps data from before it fired.
        const double preRecord = which == kStartCondition ? condition.PreRecordTime : 0.0;
        // The flag comes from the untruncated time and the seconds from the truncated one: 2.5
        // gives true and 2. A stop condition gives false and 0.
        SetMeasurementCondition(which, condition.MeasurementEUID, condition.Threshold, condition.TriggerMode,
                                preRecord > 0.0, RequestParams::TruncateToInt(preRecord));
    } else if (condition.Type == kTimeCondition) {
        SetTimeCondition(which, condition.Threshold);
    }
}
