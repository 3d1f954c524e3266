/*
 * Keeps the page's signal-generator settings in a model that works with or without hardware. A
 * setter checks the value, stores it under the lock and passes it to the attached output; Refresh
 * goes the other way and copies the output's state into the model. Attaching stores the output,
 * subscribes to its overcurrent event and refreshes, while detaching unsubscribes before the
 * pointer is cleared. Calls to the host are made with the lock released, and the free functions at
 * the end do the sensor and script work that needs no model state.
 */
#include "bridge/KLSSigGenOutput.h"

#include "core/events/ZEvent.h"
#include "core/page/IJavascriptSink.h"
#include "core/page/JavascriptText.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/sensors/KorvoOutput.h"

#include <QDebug>
#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace {

// RestoreMaximumFrequency, Reset and Refresh all go back to this value.
constexpr double kDefaultMaximumFrequency = 20000.0;
// Without hardware the page is offered these ranges: frequency, and the level it asks for as setting 3.
constexpr double kFrequencyRange[] = {0.1, 100000.0};
constexpr double kDCVoltageRange[] = {0.1, 8.0};
// The wireless generators' kinds: they have no recording channels.
constexpr uint32_t kWirelessGeneratorKinds[] = {9, 19};

// Returns the opposite of accepted, so callers read "if refused, stop". Integers passed as value
// convert to double exactly, since they are 32 bits wide.
bool Refused(const char* setting, double value, bool accepted)
{
    if (!accepted) {
        qDebug() << "KLSSigGenOutput:" << setting << "refused:" << value;
    }
    return !accepted;
}

} // namespace

bool KLSBaseOutput::HasOutput() const
{
    QMutexLocker locker(&mLock);
    return mOutput != nullptr;
}

bool KLSBaseOutput::IsOutputOf(const Halyx::IInterface* interface) const
{
    QMutexLocker locker(&mLock);
    // Looks for the pointer in the interface's own list, so it gives false both for a foreign
    // interface and when nothing is attached.
    return mOutput != nullptr && interface != nullptr && interface->GetOutputs().contains(mOutput);
}

Halyx::IOutput* KLSBaseOutput::GetAttachedOutput() const
{
    QMutexLocker locker(&mLock);
    return mOutput;
}

void KLSBaseOutput::Detach()
{
    QMutexLocker locker(&mLock);
    // Must precede clearing mOutput, because the unsubscription finds the event through that
    // pointer. Without an output it does nothing, so detaching twice is harmless.
    UnsubscribeOvercurrent();
    mOutput = nullptr;
    mConnected = false;
}

bool KLSBaseOutput::IsConnected() const
{
    QMutexLocker locker(&mLock);
    return mConnected;
}

void KLSBaseOutput::SetConnected(bool connected)
{
    QMutexLocker locker(&mLock);
    mConnected = connected;
}

KLSSigGenOutput::KLSSigGenOutput(IKLSOutputHost* host) : mHost(host) {}

// The output's event drops this subscriber through the host base, if the output still exists.
KLSSigGenOutput::~KLSSigGenOutput() = default;

// Restores the starting settings in the model alone: the attached output stays attached and is
// sent nothing.
void KLSSigGenOutput::Reset()
{
    QMutexLocker locker(&mLock);
    mEnableMode = 0;
    mFrequency = 1000.0;
    mDutyCycle = 50.0;
    mAmplitude = 1.0;
    mMaximumFrequency = kDefaultMaximumFrequency;
    mWaveform = 1;
    mRecordVoltage = false;
    mRecordCurrent = false;
    mConnected = false;
}

void KLSSigGenOutput::Refresh()
{
    QMutexLocker locker(&mLock);
    // Without an output the stored settings stay as the page left them.
    if (mOutput == nullptr) {
        return;
    }
    // What the device reports is checked as the page's values are: nothing unusable is kept.
    const int32_t mode = mOutput->GetOutputMode();
    if (!Refused("enable mode from the output", mode, mode >= kOutputOff && mode <= kOutputFollowsSampling)) {
        mEnableMode = mode;
    }
    double value = 0.0;
    // The value is read only if the output has the parameter, and the int32_t limits are tested
    // before the cast, since casting a double outside them is undefined. A fraction is cut off:
    // 3.9 becomes 3.
    if (mOutput->HasParameter(kOutputWaveform) && mOutput->GetParameterValue(kOutputWaveform, value) &&
        !Refused("waveform from the output", value,
                 std::isfinite(value) && value >= std::numeric_limits<int32_t>::min() &&
                     value <= std::numeric_limits<int32_t>::max())) {
        mWaveform = static_cast<int32_t>(value);
    }
    if (mOutput->HasParameter(kOutputFrequency) && mOutput->GetParameterValue(kOutputFrequency, value) &&
        !Refused("frequency from the output", value, std::isfinite(value))) {
        mFrequency = value;
    }
    value = mOutput->GetAmplitude();
    if (!Refused("amplitude from the output", value, std::isfinite(value))) {
        mAmplitude = value;
    }
    mMaximumFrequency = kDefaultMaximumFrequency;
    mConnected = mOutput->IsEnabled();
}

void KLSSigGenOutput::SubscribeOvercurrent()
{
    QMutexLocker locker(&mLock);
    if (mOutput != nullptr) {
        mOutput->OvercurrentChanged.AddHandler(MakeDelegate(this, &KLSSigGenOutput::OnOvercurrentChanged));
    }
}

void KLSSigGenOutput::UnsubscribeOvercurrent()
{
    QMutexLocker locker(&mLock);
    // The delegate is built afresh from the same object and method as in SubscribeOvercurrent;
    // change one and the other has to follow.
    if (mOutput != nullptr && mOutput->OvercurrentChanged.HasHandlers()) {
        mOutput->OvercurrentChanged.RemoveHandler(MakeDelegate(this, &KLSSigGenOutput::OnOvercurrentChanged));
    }
}

// True means that the interface has an output of the kind, not that it was attached: the answer is
// the same when this output was attached before, is attached now, or is ignored because another
// one holds the place. The search stops at the first output of the kind.
bool KLSSigGenOutput::AttachFromInterface(Halyx::IInterface* interface, uint32_t outputKind)
{
    if (interface == nullptr) {
        return false;
    }
    for (Halyx::IOutput* output : interface->GetOutputs()) {
        if (output == nullptr || output->GetOutputType() != outputKind) {
            continue;
        }
        {
            QMutexLocker locker(&mLock);
            if (mOutput == output) {
                return true;
            }
            if (mOutput == nullptr) {
                // Stored first, because the next two calls work through mOutput. They take the
                // lock again, which the recursive mutex allows.
                mOutput = output;
                SubscribeOvercurrent();
                Refresh();
                return true;
            }
        }
        // The engine drives one signal generator: the first attached stays.
        if (mHost != nullptr) {
            mHost->ReportIgnoredOutput(*output);
        }
        return true;
    }
    return false;
}

bool KLSSigGenOutput::IsSignalOn() const
{
    QMutexLocker locker(&mLock);
    // Asked of the hardware each time; unlike the settings, the on state has no stored copy.
    return mOutput != nullptr && mOutput->IsEnabled();
}

bool KLSSigGenOutput::SetSignalOn(bool on)
{
    QMutexLocker locker(&mLock);
    // Without an output this fails, since there is no stored state to keep for later.
    return mOutput != nullptr && mOutput->SetEnabled(on);
}

int32_t KLSSigGenOutput::GetEnableMode() const
{
    QMutexLocker locker(&mLock);
    return mEnableMode;
}

bool KLSSigGenOutput::SetEnableMode(int32_t mode)
{
    // Checked before the lock is taken, so a refused value changes nothing. The setters below
    // follow the same pattern.
    if (Refused("enable mode", mode, mode >= kOutputOff && mode <= kOutputFollowsSampling)) {
        return false;
    }
    QMutexLocker locker(&mLock);
    mEnableMode = mode;
    // The mode stays stored even if the output answers false. Without hardware, storing it counts
    // as success.
    return mOutput == nullptr || mOutput->SetOutputMode(mode);
}

int32_t KLSSigGenOutput::GetWaveform() const
{
    QMutexLocker locker(&mLock);
    return mWaveform;
}

bool KLSSigGenOutput::SetWaveform(int32_t waveform)
{
    if (Refused("waveform", waveform, waveform >= kWaveNone && waveform <= kWaveModRampDown)) {
        return false;
    }
    QMutexLocker locker(&mLock);
    mWaveform = waveform;
    return mOutput == nullptr || mOutput->SetWaveType(waveform);
}

double KLSSigGenOutput::GetFrequency() const
{
    QMutexLocker locker(&mLock);
    return mFrequency;
}

bool KLSSigGenOutput::SetFrequency(double frequency)
{
    // Zero is refused along with negative, infinite and NaN values. The maximum frequency is not
    // consulted here.
    if (Refused("frequency", frequency, std::isfinite(frequency) && frequency > 0.0)) {
        return false;
    }
    QMutexLocker locker(&mLock);
    mFrequency = frequency;
    return mOutput == nullptr || mOutput->SetFrequency(frequency);
}

double KLSSigGenOutput::GetDutyCycle() const
{
    QMutexLocker locker(&mLock);
    return mDutyCycle;
}

bool KLSSigGenOutput::SetDutyCycle(double percent)
{
    if (Refused("duty cycle", percent, std::isfinite(percent) && percent >= 0.0 && percent <= 100.0)) {
        return false;
    }
    QMutexLocker locker(&mLock);
    mDutyCycle = percent;
    return mOutput == nullptr || mOutput->SetDutyCycle(percent);
}

double KLSSigGenOutput::GetAmplitude() const
{
    QMutexLocker locker(&mLock);
    return mAmplitude;
}

bool KLSSigGenOutput::SetAmplitude(double amplitude)
{
    // Any finite level is accepted, negative ones included; the range from GetSettingRange is not
    // applied here.
    if (Refused("amplitude", amplitude, std::isfinite(amplitude))) {
        return false;
    }
    QMutexLocker locker(&mLock);
    mAmplitude = amplitude;
    return mOutput == nullptr || mOutput->SetAmplitude(amplitude);
}

double KLSSigGenOutput::GetMaximumFrequency() const
{
    QMutexLocker locker(&mLock);
    return mMaximumFrequency;
}

bool KLSSigGenOutput::SetMaximumFrequency(double frequency)
{
    if (Refused("maximum frequency", frequency, std::isfinite(frequency) && frequency > 0.0)) {
        return false;
    }
    QMutexLocker locker(&mLock);
    // Stored for GetMaximumFrequency and not forwarded to the output.
    mMaximumFrequency = frequency;
    return true;
}

void KLSSigGenOutput::RestoreMaximumFrequency()
{
    QMutexLocker locker(&mLock);
    mMaximumFrequency = kDefaultMaximumFrequency;
}

bool KLSSigGenOutput::GetRecordVoltage() const
{
    QMutexLocker locker(&mLock);
    return mRecordVoltage;
}

void KLSSigGenOutput::SetRecordVoltage(bool record)
{
    {
        // This inner scope releases the lock before the host is called below. The wish is stored
        // even when no output is attached to act on it.
        QMutexLocker locker(&mLock);
        mRecordVoltage = record;
    }
    UpdateRecording(kOutputVoltageSensorId, kOutputVoltageChannel, record);
}

bool KLSSigGenOutput::GetRecordCurrent() const
{
    QMutexLocker locker(&mLock);
    return mRecordCurrent;
}

void KLSSigGenOutput::SetRecordCurrent(bool record)
{
    {
        QMutexLocker locker(&mLock);
        mRecordCurrent = record;
    }
    UpdateRecording(kOutputCurrentSensorId, kOutputCurrentChannel, record);
}

void KLSSigGenOutput::UpdateRecording(int32_t sensorId, int32_t channelNumber, bool record)
{
    // The host creates and switches sensors on the data-engine worker, so this lock is not held.
    if (mHost != nullptr && HasOutput()) {
        mHost->UpdateRecordingSensor(sensorId, channelNumber, record);
    }
}

bool KLSSigGenOutput::GetWaveforms(QVector<int32_t>& waveforms, int32_t& defaultIndex) const
{
    QMutexLocker locker(&mLock);
    // Without an output both results are left untouched, so the caller must test the answer first.
    return mOutput != nullptr && mOutput->GetWaveforms(waveforms, defaultIndex);
}

bool KLSSigGenOutput::GetSettingRange(int32_t setting, double& minimum, double& maximum) const
{
    QMutexLocker locker(&mLock);
    if (mOutput != nullptr) {
        double step = 0.0;
        int32_t precision = 0;
        int32_t kind = 0;
        // The output's own range is used whenever one is attached; step, precision and kind are
        // required by the call and dropped.
        return mOutput->GetParameterRange(setting, minimum, maximum, step, precision, kind);
    }
    const double* range = setting == kOutputFrequency   ? kFrequencyRange
                          : setting == kOutputAmplitude ? kDCVoltageRange
                                                        : nullptr;
    // Settings other than frequency and amplitude have no range without hardware, and minimum and
    // maximum stay untouched.
    if (range == nullptr) {
        return false;
    }
    minimum = range[0];
    maximum = range[1];
    return true;
}

bool KLSSigGenOutput::SupportsDutyCycle() const
{
    QMutexLocker locker(&mLock);
    return mOutput != nullptr && mOutput->HasParameter(kOutputDutyCycle);
}

bool KLSSigGenOutput::SupportsRecordOutputOptions() const
{
    QMutexLocker locker(&mLock);
    // Without hardware the options are offered, so the page can set them up in advance.
    if (mOutput == nullptr) {
        return true;
    }
    for (uint32_t kind : kWirelessGeneratorKinds) {
        if (mOutput->GetOutputType() == kind) {
            return false;
        }
    }
    return true;
}

void KLSSigGenOutput::OnOvercurrentChanged(Halyx::IOutput&, Halyx::OvercurrentChangedEventArgs& args)
{
    // The lock is not taken here; the script depends on the event's arguments alone.
    EvaluateInPage(OvercurrentChangedScript(args.mOvercurrent));
}

Halyx::IInterfaceChannel* FindOutputChannel(const Halyx::IOutput* output, int32_t channelNumber)
{
    const Halyx::IInterface* interface = output != nullptr ? output->GetInterface() : nullptr;
    return interface != nullptr ? Halyx::FindChannelByNumber(*interface, channelNumber) : nullptr;
}

void UpdateRecordingSensor(const Halyx::IOutput* output, int32_t sensorId, int32_t channelNumber, bool enable)
{
    Halyx::IInterfaceChannel* channel = FindOutputChannel(output, channelNumber);
    if (channel == nullptr) {
        return;
    }
    // A sensor already on the channel is switched whatever its id is; sensorId matters only when
    // the channel is empty.
    if (Halyx::ISensor* sensor = channel->GetSensor()) {
        // Switched off rather than removed: its data and its place in the experiment stay.
        sensor->SetEnabled(enable);
        const QList<Halyx::IMeasurement*> measurements = sensor->GetMeasurements(false);
        if (!measurements.isEmpty() && measurements.first() != nullptr) {
            // The measurement's flag has the opposite sense, hence the negation: enabling the
            // sensor sets disabled to false.
            measurements.first()->SetDisabled(!enable);
        }
    } else if (enable) {
        channel->SetSensorID(sensorId);
    }
}

QString OutputIgnoredParameters(const QUuid& outputEuid)
{
    // QUuid's text carries its braces, so the page receives deviceID:'{…}'.
    return QStringLiteral("deviceID:'%1'").arg(JsEscape(outputEuid.toString()));
}

QString OvercurrentChangedScript(bool overcurrent)
{
    // For true the result ends in "{detail: {overcurrent: 1}}))"; the flag goes out as 1 or 0.
    return QStringLiteral("window.dispatchEvent(new CustomEvent('%1', {detail: %2}))")
        .arg(JsEscape(QStringLiteral("OvercurrentChanged")),
             QStringLiteral("{overcurrent: %1}").arg(overcurrent ? 1 : 0));
}
