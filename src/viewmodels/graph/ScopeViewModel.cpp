/*
 * Keeps a scope graph's trigger options and turns them into hardware state. Options arrive from a
 * page request or from saved XML and are stored in mTriggerOptions; both paths then run
 * ChooseFrameMode and ApplyTriggerOptions, which program the data bundle, the trigger state and
 * the sensor of the first dependent axis while sampling is paused. Separately, once function 44
 * has subscribed it, the recording-about-to-start event leads to UpdateActiveSensors, which turns
 * sensors on or off by what the axes and the trigger use. The axes and data interfaces are shared
 * state of GraphViewModel, so an axis must be assigned before applying options can reach a sensor.
 */
#include "viewmodels/graph/ScopeViewModel.h"

#include "core/requests/RequestParams.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDomDocument>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kSensorMeasurementType = 1000;
constexpr int32_t kSoundInputSensorId = 2014;
// The two modes ChooseFrameMode can return; ApplyTriggerOptions hands them to the bundle as its
// burst mode.
constexpr int32_t kFrameComplete = 1;
constexpr int32_t kFrameAsAvailable = 2;
// In seconds, compared with the post-trigger length.
constexpr double kCompleteFrameLimit = 0.5;

// Reads the stored number without converting it, so the quantity must already be in seconds. The
// durations passed here are built with UnitCode::Seconds or are still the initial 0.
double SecondsOf(const ZPhysicalQuantity& quantity)
{
    return quantity.GetValue().GetRealOrNaN();
}

ZData::ISensorMeasurement* SensorMeasurementOf(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? repository->GetSensorMeasurement(id) : nullptr;
}

// Checks the source type before an axis is treated as sensor data; a missing repository or an
// unknown id counts as not a sensor.
bool IsSensorMeasurement(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(id) : nullptr;
    return measurement != nullptr && measurement->GetDataSourceType() == kSensorMeasurementType;
}

// Builds a complete options value without touching any member, so the caller can assign it in one
// step. Threshold and sample rate carry their own unit.
ScopeTriggerOptions ReadTriggerOptions(const JsonValue& object)
{
    ScopeTriggerOptions options;
    options.triggerMeasurementEUID = RequestParams::Uuid(object, "SwitchingDataSource");
    const JsonValue& threshold = RequestParams::Object(object, "Threshold");
    const int32_t thresholdUnit = ViewModelInt(threshold, "UnitType");
    options.threshold = ZPhysicalQuantity(RequestParams::Number(threshold, "Value"), thresholdUnit);
    options.triggerMode = ViewModelInt(object, "TriggerMode");
    options.frameMode = ViewModelInt(object, "FrameMode");
    const JsonValue& lengths = RequestParams::Object(object, "DataLength");
    const double pre = RequestParams::Number(lengths, "PreTrigger");
    const double post = RequestParams::Number(lengths, "PostTrigger");
    // No unit is read for the two lengths: the page's numbers are taken as seconds.
    options.preTriggerLength = ZDuration(pre, UnitCode::Seconds);
    options.postTriggerLength = ZDuration(post, UnitCode::Seconds);
    options.oneShot = RequestParams::Bool(object, "OneShot");
    const JsonValue& rate = RequestParams::Object(object, "SampleRate");
    const double rateValue = RequestParams::Number(rate, "Value");
    options.sampleRate = SamplingRate(rateValue, ViewModelInt(rate, "UnitType"));
    return options;
}

// The period the page asked for in seconds; NaN when it does not name a usable period.
double RequestedPeriod(const SamplingRate& rate)
{
    // The conversion comes first so that a rate given in another unit is judged as a period. If
    // the result is still not in seconds it is refused, as are 0, negative and infinite values;
    // 0.05 s passes unchanged.
    const SamplingRate seconds = rate.ToSeconds();
    const double period = seconds.GetValue().GetRealOrNaN();
    if (seconds.GetUnitType() != UnitCode::Seconds || !std::isfinite(period) || period <= 0.0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return period;
}

} // namespace

ScopeViewModel::ScopeViewModel(const QUuid& viewModelId) : GraphViewModel(viewModelId, 2)
{
    // Only the plain scope locks its time axis; Make picks this constructor for type 2 alone.
    mIndependentAxis.secondLock = true;
    mDisableInitialScaleToFit = true;
}

ScopeViewModel::ScopeViewModel(const QUuid& viewModelId, int32_t viewModelType)
    : GraphViewModel(viewModelId, viewModelType)
{
    mDisableInitialScaleToFit = true;
}

ScopeViewModel::~ScopeViewModel()
{
    // The subscribed delegate points at this object, so it has to be removed before the object
    // goes away.
    EnableActiveSensorUpdates(false);
}

ViewModelBase* ScopeViewModel::Make(const QUuid& viewModelId, int32_t viewModelType)
{
    return viewModelType == 2 ? new ScopeViewModel(viewModelId)
                              : new ScopeViewModel(viewModelId, viewModelType);
}

// Dispatches on the "Function" number. A missing or unreadable number, like function 0, leaves the
// response untouched; numbers not handled here go to the base class.
void ScopeViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    const auto given = params.find("Function");
    int32_t function = 0;
    if (!ViewModelTryInt(given != params.end() ? &*given : nullptr, function)) {
        return;
    }
    switch (function) {
    case 0:
        return;
    case 19:
        SetTriggerOptions(params, response);
        return;
    case 44:
    case 45:
        // 44 subscribes to the start of a recording and 45 unsubscribes. The empty object is the
        // whole answer, also when there is no experiment control.
        EnableActiveSensorUpdates(function == 44);
        response.result = JsonValue::object();
        return;
    default:
        GraphViewModel::HandleRequest(params, response);
        return;
    }
}

// Stores the page's options, applies them and answers with the period really in use and the
// sensor's limits. If "TriggerOptions" is missing or not an object, neither the options nor the
// response change.
void ScopeViewModel::SetTriggerOptions(const JsonValue& params, JSONRPCResponse& response)
{
    const auto given = params.find("TriggerOptions");
    if (given == params.end() || !given->is_object()) {
        return;
    }
    // Read whole before anything changes: a bad key refuses the request and keeps the old options.
    mTriggerOptions = ReadTriggerOptions(*given);
    const int32_t frameMode = ChooseFrameMode(mTriggerOptions);
    // ApplyTriggerOptions writes the limits only when it finds a sensor, so these zeros are what
    // the page gets otherwise.
    SamplingRate rate(0.0, UnitType(0));
    ZDuration slowest(0.0, UnitType(0));
    ZDuration fastest(0.0, UnitType(0));
    const bool applied = ApplyTriggerOptions(mTriggerOptions, rate, slowest, fastest, frameMode);
    // The rate comes back in seconds when a period is known, while the page expects the unit it
    // sent, so convert before reading the number.
    rate.ConvertTo(mTriggerOptions.sampleRate.GetUnitType());
    response.result = {{"SampleRate", MakeJsonSafeDouble(rate.GetValue().GetRealOrNaN())},
                       {"FastestSampleRate", MakeJsonSafeDouble(SecondsOf(fastest))},
                       {"SlowestSampleRate", MakeJsonSafeDouble(SecondsOf(slowest))},
                       {"ReturnValue", applied}};
}

void ScopeViewModel::EnableActiveSensorUpdates(bool enable)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    if (control == nullptr) {
        return;
    }
    const auto handler = MakeDelegate(this, &ScopeViewModel::OnRecordingStarting);
    // The event keeps one subscription per handler, so a second enable changes nothing.
    if (enable) {
        control->RecordingAboutToStart.AddHandler(handler);
    } else {
        control->RecordingAboutToStart.RemoveHandler(handler);
    }
}

void ScopeViewModel::OnRecordingStarting(ExperimentControls::IExperimentControl&, const ZEventArgs&)
{
    // The trigger id is read when the event fires, so options changed after subscribing still
    // count.
    UpdateActiveSensors(mTriggerOptions.triggerMeasurementEUID);
}

// Lets the base class assign the axis, then adds the sensor's current sample period to its answer.
// The period is 0 when the measurement has no sensor behind it.
void ScopeViewModel::SetDependentAxisWithPeriod(const QUuid& axisId, const QUuid& measurementId,
                                                int32_t unitType, const QUuid& plotAreaId,
                                                JSONRPCResponse& response)
{
    SetDependentAxisLocked(axisId, measurementId, unitType, plotAreaId, -1, response);
    // Without an object from the base class there is no answer to extend.
    if (!response.result.is_object()) {
        return;
    }
    double period = 0.0;
    if (ZData::ISensorMeasurement* measurement = SensorMeasurementOf(measurementId)) {
        if (Halyx::ISensor* sensor = measurement->GetSensor()) {
            period = sensor->GetSamplePeriod(true);
        }
    }
    response.result["SamplePeriod"] = MakeJsonSafeDouble(period);
}

// Enables what the graph shows plus the trigger, and disables the rest of the hardware. A null
// trigger id or a missing hardware root leaves every sensor as it was.
void ScopeViewModel::UpdateActiveSensors(const QUuid& triggerMeasurementId)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (triggerMeasurementId.isNull() || root == nullptr) {
        return;
    }
    QList<QUuid> shownIds;
    if (IsSensorMeasurement(mIndependentAxis.token.GetDataSourceID())) {
        shownIds.append(mIndependentAxis.token.GetDataSourceID());
    }
    for (const GraphAxis& axis : mDependentAxes) {
        if (IsSensorMeasurement(axis.token.GetDataSourceID())) {
            shownIds.append(axis.token.GetDataSourceID());
        }
    }
    // The trigger has to deliver data even when no axis shows it. If an axis does, the set below
    // absorbs the duplicate.
    shownIds.append(triggerMeasurementId);

    // Collects hardware measurements rather than ids, because the loop over the root compares
    // those pointers.
    QSet<Halyx::IMeasurement*> shown;
    for (const QUuid& id : shownIds) {
        ZData::ISensorMeasurement* measurement = SensorMeasurementOf(id);
        Halyx::IMeasurement* hardware =
            measurement != nullptr ? measurement->GetHardwareMeasurement() : nullptr;
        if (hardware != nullptr) {
            shown.insert(hardware);
        }
    }
    for (Halyx::IMeasurement* measurement : root->GetAllMeasurements()) {
        if (measurement == nullptr) {
            continue;
        }
        Halyx::ISensor* sensor = measurement->GetSensor();
        // The computer's own sensors run apart from the scope, except the sound input it captures.
        if (sensor != nullptr && sensor->IsInGroup22() && sensor->GetSensorID() != kSoundInputSensorId) {
            continue;
        }
        // Works per measurement, then per sensor: if a sensor has measurements A and B and only A
        // is shown, B is disabled but the sensor stays enabled for A. A sensor met again through B
        // gets the same result, so the repeat does no harm.
        measurement->SetDisabled(!shown.contains(measurement));
        if (sensor != nullptr) {
            bool anyShown = false;
            for (Halyx::IMeasurement* own : sensor->GetMeasurements(false)) {
                anyShown = anyShown || shown.contains(own);
            }
            sensor->SetEnabled(anyShown);
        }
    }
}

// Programs bundle, trigger state and sensor, in that order, and reports the resulting period in
// rate. The caller must initialise slowest and fastest, as they stay unchanged when no sensor is
// found.
bool ScopeViewModel::ApplyTriggerOptions(const ScopeTriggerOptions& options, SamplingRate& rate,
                                         ZDuration& slowest, ZDuration& fastest, int32_t frameMode)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IFrameMode* state = root != nullptr ? root->GetTriggerState() : nullptr;
    SetBundleFrameMode(frameMode);
    const bool wasSampling = root != nullptr && root->IsSampling();
    // Sampling is stopped while settings change and restarted at the end only if it was running. A
    // return added in between would leave it stopped.
    if (wasSampling) {
        root->StopSampling(false, false);
    }

    Halyx::ISensor* sensor = nullptr;
    // The sensor is taken from the first dependent axis, not from options.triggerMeasurementEUID.
    // With no such axis, or one that shows no sensor measurement, the sensor stays null and the
    // sensor steps below are skipped.
    if (!mDependentAxes.isEmpty()) {
        const QUuid measurementId = mDependentAxes.first().token.GetDataSourceID();
        ZData::ISensorMeasurement* measurement =
            IsSensorMeasurement(measurementId) ? SensorMeasurementOf(measurementId) : nullptr;
        if (measurement != nullptr) {
            if (state != nullptr) {
                state->SetTriggerMeasurement(measurement->GetHardwareMeasurement());
            }
            sensor = measurement->GetSensor();
            if (sensor != nullptr) {
                // The limits are periods, so the longest one is the slowest rate: a maximum period
                // of 2 s gives slowest = 2 s.
                slowest = ZDuration(sensor->GetMaximumPeriod(), UnitCode::Seconds);
                fastest = ZDuration(sensor->GetMinimumPeriod(true, false), UnitCode::Seconds);
            }
        }
    }

    SetHardwareTriggerMode(options.triggerMode);
    if (state != nullptr) {
        state->SetFastMonitor(true);
        state->SetPreTriggerTime(0.0);
        state->SetPostTriggerTime(SecondsOf(options.postTriggerLength));
        state->SetTriggerLevel(options.threshold.GetValue().GetRealOrNaN());
        state->SetTriggerOption(0);
    }

    // A period that is not positive and finite would stall or flood the sensor: it keeps its own.
    const double period = RequestedPeriod(options.sampleRate);
    // Without a period to report the answer is 0 in the page's own unit.
    rate = std::isfinite(period) ? SamplingRate(period, UnitCode::Seconds)
                                 : SamplingRate(0.0, options.sampleRate.GetUnitType());
    if (sensor != nullptr) {
        // Nothing is written to the sensor in this case; the answer is the period it already has.
        if (!std::isfinite(period)) {
            rate = SamplingRate(sensor->GetSamplePeriod(true), UnitCode::Seconds);
        } else {
            // The period goes both to the active settings' entry for this sensor and to the
            // trigger state. Either may be absent, and the other is still updated.
            ZExperimentControl* control = ZExperimentControl::FindInstance();
            ZExperimentSettings* settings = control != nullptr ? control->GetActiveSettings() : nullptr;
            if (settings != nullptr) {
                if (ZSensorSettings* entry =
                        settings->GetSensorSettings().value(sensor->GetEUID(), nullptr)) {
                    entry->SetSamplingRate(SamplingRate(period, UnitCode::Seconds));
                }
            }
            if (state != nullptr) {
                state->SetSensorPeriods({sensor}, period);
            }
        }
        if (sensor->GetSensorID() == kSoundInputSensorId && sensor->GetInterface() != nullptr) {
            // The sound input takes only some periods: answer the one in use.
            const double inUse = sensor->GetSamplePeriod(true);
            // Read after SetSensorPeriods, so it reflects the new request. If 0.05 s was asked and
            // the sensor reports 0.04 s, rate becomes 0.04 s. A NaN period fails the comparison
            // and leaves rate alone.
            if (std::fabs(inUse - SecondsOf(rate)) >= std::numeric_limits<double>::epsilon()) {
                rate = SamplingRate(inUse, UnitCode::Seconds);
            }
            // Uses the corrected rate, so the interface gets the same period the page is told.
            sensor->GetInterface()->SetSoundSamplingParameters(
                SecondsOf(rate), SecondsOf(options.postTriggerLength), options.triggerMode,
                options.threshold.GetValue().GetRealOrNaN());
        }
    }

    // wasSampling implies that root is not null.
    if (wasSampling) {
        root->StartSampling(false);
    }
    return true;
}

// Null when the list is empty, and the callers check for it.
ZData::IDataBundle* ScopeViewModel::FirstDataInterface() const
{
    return mDataInterfaces.isEmpty() ? nullptr : mDataInterfaces.first();
}

void ScopeViewModel::SetBundleFrameMode(int32_t frameMode)
{
    if (ZData::IDataBundle* bundle = FirstDataInterface()) {
        bundle->SetBurstMode(frameMode);
    }
}

// Returns 0 without a bundle, which is neither of the modes ChooseFrameMode returns.
int32_t ScopeViewModel::GetBundleFrameMode() const
{
    const ZData::IDataBundle* bundle = FirstDataInterface();
    return bundle != nullptr ? bundle->GetBurstMode() : 0;
}

void ScopeViewModel::SetHardwareTriggerMode(int32_t triggerMode)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (Halyx::IFrameMode* state = root != nullptr ? root->GetTriggerState() : nullptr) {
        state->SetTriggerMode(triggerMode);
    }
}

// Decides by the post-trigger length alone. The default 0.0035 s gives kFrameComplete, while
// exactly 0.5 s already gives kFrameAsAvailable, as does an invalid or NaN length.
int32_t ScopeViewModel::ChooseFrameMode(const ScopeTriggerOptions& options) const
{
    const double post = SecondsOf(options.postTriggerLength);
    if (!options.postTriggerLength.IsValid() || std::isnan(post)) {
        return kFrameAsAvailable;
    }
    return post < kCompleteFrameLimit ? kFrameComplete : kFrameAsAvailable;
}

void ScopeViewModel::ConfigureDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    bundle->SetAllInputsFixed(true);
    bundle->SetSelectionScope(mOwnerUID);
    // This is the frame mode stored with the options, not the one ChooseFrameMode derives from the
    // length.
    bundle->SetBurstMode(mTriggerOptions.frameMode);
    bundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &GraphViewModel::OnDataInterfaceDataChanged));
}

void ScopeViewModel::ConnectToDataInterface(const QUuid& axisId, int32_t runNumber, JSONRPCResponse& response)
{
    // The base class connects first, so the X sources chosen below replace whatever it set on
    // input 0.
    GraphViewModel::ConnectToDataInterface(axisId, runNumber, response);
    ZData::IRepository* repository = ZData::GetRepository();
    for (ZData::IDataBundle* bundle : mDataInterfaces) {
        if (bundle == nullptr) {
            continue;
        }
        // Input 0 is X and input 1 is Y. User-entered Y values on a time axis are plotted against
        // the repository's index; any other pairing, or a missing repository, uses the axis's own
        // token.
        const bool userEnteredY = bundle->GetInputDataTokenAt(1).GetDataSourceType() == 1001;
        const bool timeX = mIndependentAxis.token.GetDataSourceType() == 1002;
        if (userEnteredY && timeX && repository != nullptr) {
            bundle->SetInputSource(0, repository->GetIndexToken());
        } else {
            bundle->SetInputSource(0, mIndependentAxis.token);
        }
    }
}

// The attribute names must match those in LoadFromXml. The two lengths are saved as bare seconds
// because loading assumes that unit; threshold and sample rate are saved with theirs.
void ScopeViewModel::SaveToXml(QDomElement& element)
{
    GraphViewModel::SaveToXml(element);
    QDomElement trigger = CreateChildElement(element, QStringLiteral("Trigger"));
    const ScopeTriggerOptions& o = mTriggerOptions;
    trigger.setAttribute(QStringLiteral("TriggerEUID"), o.triggerMeasurementEUID.toString());
    WriteDoubleAttribute(trigger, QStringLiteral("TriggerThreshold"), o.threshold.GetValue().GetRealOrNaN());
    WriteIntAttribute(trigger, QStringLiteral("TriggerThresholdUnitType"), o.threshold.GetUnitType());
    WriteIntAttribute(trigger, QStringLiteral("TriggerMode"), o.triggerMode);
    WriteIntAttribute(trigger, QStringLiteral("TriggerFrameMode"), o.frameMode);
    WriteDoubleAttribute(trigger, QStringLiteral("TriggerPreTriggerLength"), SecondsOf(o.preTriggerLength));
    WriteDoubleAttribute(trigger, QStringLiteral("TriggerPostTriggerLength"), SecondsOf(o.postTriggerLength));
    WriteDoubleAttribute(trigger, QStringLiteral("TriggerSampleRate"),
                         o.sampleRate.GetValue().GetRealOrNaN());
    WriteIntAttribute(trigger, QStringLiteral("TriggerSampleRateUnitType"), o.sampleRate.GetUnitType());
}

void ScopeViewModel::LoadFromXml(const QDomElement& element)
{
    // Comes first because ApplyTriggerOptions below looks at the dependent axes.
    GraphViewModel::LoadFromXml(element);
    const QDomElement trigger = element.firstChildElement(QStringLiteral("Trigger"));
    // Without a "Trigger" element the present options stay and the hardware is not touched, but
    // the event at the end is still raised.
    if (!trigger.isNull()) {
        // A missing or unreadable number counts as 0, as the readers leave it.
        const auto number = [&trigger](const char* name) {
            double value = 0.0;
            ReadDoubleAttribute(trigger, QString::fromLatin1(name), value);
            return value;
        };
        const auto integer = [&trigger](const char* name) {
            int value = 0;
            ReadIntAttribute(trigger, QString::fromLatin1(name), value);
            return static_cast<int32_t>(value);
        };
        // Each value read replaces the struct's default, so a missing length becomes 0 s, not
        // 0.0035 s. A missing sample rate becomes 0, which RequestedPeriod turns into NaN, and the
        // sensor keeps its own period.
        ScopeTriggerOptions options;
        options.triggerMeasurementEUID = QUuid::fromString(trigger.attribute(QStringLiteral("TriggerEUID")));
        options.threshold =
            ZPhysicalQuantity(number("TriggerThreshold"), integer("TriggerThresholdUnitType"));
        options.triggerMode = integer("TriggerMode");
        options.frameMode = integer("TriggerFrameMode");
        options.preTriggerLength = ZDuration(number("TriggerPreTriggerLength"), UnitCode::Seconds);
        options.postTriggerLength = ZDuration(number("TriggerPostTriggerLength"), UnitCode::Seconds);
        options.sampleRate = SamplingRate(number("TriggerSampleRate"), integer("TriggerSampleRateUnitType"));
        mTriggerOptions = options;
        // Needed only as outputs for the call; there is no request to answer here, so they are
        // dropped.
        SamplingRate rate(0.0, UnitType(0));
        ZDuration slowest(0.0, UnitType(0));
        ZDuration fastest(0.0, UnitType(0));
        ApplyTriggerOptions(mTriggerOptions, rate, slowest, fastest, ChooseFrameMode(mTriggerOptions));
    }
    RaiseViewModelEvent(QStringLiteral("TriggerOptionsUpdated"), QString());
}
