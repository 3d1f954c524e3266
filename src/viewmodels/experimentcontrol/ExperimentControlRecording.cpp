/*
 * Starts and stops recordings on the experiment control and reports their progress to the page. A
 * start applies the sampling options, keeps the run's ID and runs a timer that raises the
 * experiment time; the control's mode changes come back through OnRecordingStateChanged, which
 * raises the started and stopped events. The stored run ID must outlive the stop, because the
 * stopped event compares it with the control's current run.
 */
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "core/page/JavascriptText.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include <cmath>

using ExperimentControls::kModeIdle;
using ExperimentControls::kModeMonitoring;
using ExperimentControls::kModeRecording;
using ExperimentControls::kModeWaiting;

namespace {

bool EcIsRecordingMode(int32_t mode)
{
    // Waiting counts as recording, so the step from waiting to recording is not reported as a
    // second start.
    return mode == kModeWaiting || mode == kModeRecording;
}

// The experiment time as printf's "%g" writes it, whatever the C locale; NaN when imaginary.
QString EcExperimentTimeText(const ZExperimentControl& control)
{
    const ZPhysicalQuantity time = control.GetExperimentTime();
    const double value = time.GetValue().GetRealOrNaN();
    // Six significant digits: 12.3456789 becomes 12.3457 and 1234567 becomes 1.23457e+06. NaN and
    // infinity are left to JsNumber.
    return std::isfinite(value) ? QString::number(value, 'g', 6) : JsNumber(value);
}

QString EcFlagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

bool ExperimentControlViewModel::StartRecording(bool runningCode, bool remoteRecording,
                                                const SamplingOptions& options, int32_t& runNumber)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();
    // Recording starts only from idle: a remote start skips the start check, and its options would
    // change the settings of the recording that runs.
    if (settings == nullptr || !control->IsIdle()) {
        return false;
    }
    // Must be set before CanStartRecording is asked. From here on each way out has to clear it
    // again, or the override would carry over to later checks.
    control->SetSensorCheckOverride(runningCode);
    if (!remoteRecording && !control->CanStartRecording()) {
        control->SetSensorCheckOverride(false);
        return false;
    }
    // Written on each start, so a local recording clears the flag left by an earlier remote one.
    settings->SetRecordingWithoutHardware(remoteRecording);
    ApplySamplingOptions(options);
    const bool started = control->StartRecording(mCurrentRunID);
    if (started) {
        // The number is read only after a successful start; on failure the caller's runNumber
        // stays untouched.
        runNumber = mCurrentRunID.GetNumber();
        mUpdateTimer.SetInterval(mUpdateIntervalMs);
        mUpdateTimer.Start();
        if (mScopeCount > 0) {
            ++mScopeRecordingCount;
        }
    }
    control->SetSensorCheckOverride(false);
    return started;
}

bool ExperimentControlViewModel::StopRecording()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    const int32_t mode = control->GetMode();
    // Monitoring can be stopped here too, though it raises no RecordingStopped event.
    if (!EcIsRecordingMode(mode) && mode != kModeMonitoring) {
        return false;
    }
    control->Stop();
    mUpdateTimer.Stop();
    // Cleared only after Stop: if the mode change arrives during that call, an ID emptied earlier
    // would differ from the control's current run and report it as deleted.
    mCurrentRunID = ZNumberedObjectID();
    return true;
}

void ExperimentControlViewModel::StopExperiment()
{
    StopRecording();
}

void ExperimentControlViewModel::OnRecordingStateChanged(
    ExperimentControls::IExperimentControl&, const ExperimentControls::ZExperimentControlEventArgs& args)
{
    // Idle to waiting raises the start, waiting to recording falls through to the next test and
    // returns, and recording to idle raises the stop. Idle to monitoring and back raises nothing.
    if (EcIsRecordingMode(args.mNewMode) && args.mPreviousMode == kModeIdle) {
        RaiseViewModelEvent(QStringLiteral("RecordingStarted"),
                            QStringLiteral("runID: %1").arg(static_cast<uint32_t>(args.mRunId.GetNumber())));
        return;
    }
    if (args.mNewMode != kModeIdle || !EcIsRecordingMode(args.mPreviousMode)) {
        return;
    }
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    const bool runDeleted = control->GetCurrentRunId() != mCurrentRunID;
    RaiseViewModelEvent(QStringLiteral("RecordingStopped"),
                        QStringLiteral("CanStartRecording:%1, RunDeleted:%2, Time:%3, RecordingError:%4")
                            .arg(EcFlagText(control->CanStartRecording()), EcFlagText(runDeleted),
                                 EcExperimentTimeText(*control))
                            .arg(static_cast<uint32_t>(control->GetLastHardwareResult())));
    // A recording can also end without StopRecording, so the timer is stopped here as well.
    mUpdateTimer.Stop();
    if (mScopeCount > 0) {
        // Sensors are enabled again first, so the sampling options are announced with them back in
        // place.
        ReenableSensors(true);
        RaiseSamplingOptionsUpdated();
    }
}

void ExperimentControlViewModel::RaiseExperimentTimeChanged()
{
    RaiseViewModelEvent(QStringLiteral("ExperimentTimeChanged"),
                        QStringLiteral("Time: ") + EcExperimentTimeText(*ZExperimentControl::GetInstance()));
}

void ExperimentControlViewModel::OnUpdateTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    RaiseExperimentTimeChanged();
}

void ExperimentControlViewModel::SubscribeRecordingEvents()
{
    ZExperimentControl::GetInstance()->ModeChanged.AddHandler(
        MakeDelegate(this, &ExperimentControlViewModel::OnRecordingStateChanged));
}

void ExperimentControlViewModel::UnsubscribeRecordingEvents()
{
    // Looked up, never made: the control may be gone at engine shutdown.
    if (ZExperimentControl* control = ZExperimentControl::FindInstance()) {
        control->ModeChanged.RemoveHandler(
            MakeDelegate(this, &ExperimentControlViewModel::OnRecordingStateChanged));
    }
}
