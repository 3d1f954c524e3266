/*
 * Turns the settings held by output objects into register writes on the device, and watches one
 * channel for over-current. A setter looks up the output's index in mChannels, converts the value
 * to a 32-bit register word and passes both to SendOutputParameter, so that index doubles as the
 * device's channel number. ApplyOutputSettings runs the setters for one output and writes the
 * on/off switch last; ReapplyOutputs repeats this over the output and digital ranges. The
 * over-current poll keeps its last state and time in members and raises an event when the flag
 * changes.
 */
#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/kx900/KX900Parts.h"
#include "hardware/sensors/KorvoOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Output 1 of the large model: the only one with a current limit and an over-current flag.
constexpr int32_t kOutput1Channel = 35;
// Both ends are inclusive, so this covers the eight channels 27 to 34. GetOutputs lists them on
// the large model, and IsOutputUsable ties them to the expansion port.
constexpr int32_t kAuxDigitalFirst = 27;
constexpr int32_t kAuxDigitalLast = 34;
constexpr uint32_t kPowerOutputType = 1;
constexpr int32_t kOvercurrentReading = 1;
constexpr uint32_t kOvercurrentPollMs = 1000;
constexpr double kDigitalOutputVoltageLimit = 5.0;
// Sweep types run from 0 to this value; SetOutputSweepType refuses others and sends 0 for a DC
// output.
constexpr int32_t kLastSweepType = 3;

// Settings are truncated to whole register units; values beyond what the register carries are held at
// its ends instead of wrapping (the conversion would be undefined).
uint32_t KX900UnsignedRegister(double value)
{
    // Written as a negated test so that NaN, which fails every comparison, gives 0 along with zero
    // and negative values.
    if (!(value > 0.0)) {
        return 0;
    }
    // The upper bound is tested before the cast, because converting a double beyond the uint32_t
    // range is undefined. 1234.9 becomes 1234.
    return value >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : uint32_t(std::trunc(value));
}

// Voltages may be negative: sent as a two's-complement 32-bit word.
uint32_t KX900SignedRegister(double value)
{
    // NaN has to be caught here: clamp would pass it through, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    const double held = std::clamp(value, double(std::numeric_limits<int32_t>::min()),
                                   double(std::numeric_limits<int32_t>::max()));
    // Going through int32_t first keeps the sign, and the step to uint32_t then wraps modulo 2^32:
    // -1500000.0 is sent as 4293467296.
    return uint32_t(int32_t(std::trunc(held)));
}

// Thousandths of the given unit, cut to whole steps: 2.5 becomes 2500. Negative values become 0.
uint32_t KX900Millis(double value)
{
    return KX900UnsignedRegister(value * 1000.0);
}

// Millionths as a signed word: 2.5 becomes 2500000. Values beyond about 2147.48 in either
// direction are held at the limit.
uint32_t KX900Micros(double value)
{
    return KX900SignedRegister(value * 1000000.0);
}

// The device's waveform code for a wave type; -1 for a type it cannot make.
int32_t KX900WaveformCode(int32_t waveType)
{
    // The codes are not contiguous: 6 and 8 are not produced here, and DC takes 5 between the
    // plain and the positive-only shapes.
    switch (waveType) {
    case kWaveSine:
        return 0;
    case kWaveSquare:
        return 1;
    case kWaveTriangle:
        return 2;
    case kWaveRampUp:
        return 3;
    case kWaveRampDown:
        return 4;
    case kWavePosSquare:
        return 7;
    case kWavePosRampUp:
        return 9;
    case kWavePosRampDown:
        return 10;
    case kWaveDC:
        return 5;
    default:
        return -1;
    }
}

// Current limits in mA by the output's limit type; -1 for an unknown type.
int32_t KX900CurrentLimit(int32_t type)
{
    switch (type) {
    case 0:
        return 550;
    case 1:
        return 1100;
    case 2:
        return 1500;
    default:
        return -1;
    }
}

// Having no trigger state counts as not being in fast monitoring, so callers may pass null.
bool KX900FastMonitor(const KorvoTriggerState* trigger)
{
    return trigger != nullptr && trigger->IsFastMonitor();
}

} // namespace

// ---- Finding the output's channel ----

int32_t KX900Interface::OutputOrdinal(const KorvoOutput* output) const
{
    // Searches from the top down, so an output found on several channels is reported at its
    // highest index. A null output matches nothing and gives -1.
    for (int32_t i = mChannels.size() - 1; i >= 0; --i) {
        if (output != nullptr && mChannels[i] != nullptr && mChannels[i]->GetOutput() == output) {
            return i;
        }
    }
    return -1;
}

// Narrows OutputOrdinal to the output range of the channel map and also gives -1 when there is no
// driver. Setters test this result before they touch the output, which covers a null output too.
int32_t KX900Interface::OutputChannelFor(const KorvoOutput* output) const
{
    if (GetUsbDriver() == nullptr) {
        return -1;
    }
    const int32_t ordinal = OutputOrdinal(output);
    return KX900ChannelMap::In(ordinal, mChannelMap.outputFirst, mChannelMap.outputLast) ? ordinal : -1;
}

// The setters' writes all pass through here. A negative ordinal must be stopped before the cast,
// since -1 would turn into channel 65535.
bool KX900Interface::SendOutputParameter(int32_t ordinal, uint16_t code, uint32_t value)
{
    if (ordinal < 0 || GetUsbDriver() == nullptr) {
        return false;
    }
    return mDriver->SetRegister(code, uint16_t(ordinal), value);
}

// ---- The outputs the interface offers ----

QVector<Halyx::IOutput*> KX900Interface::GetOutputs() const
{
    QVector<Halyx::IOutput*> outputs;
    // QVector::value gives null for an index outside the list, so a range that reaches past the
    // channels present adds nothing.
    const auto collect = [&](int32_t first, int32_t last) {
        for (int32_t i = first; i <= last; ++i) {
            Halyx::IInterfaceChannel* channel = mChannels.value(i);
            if (channel != nullptr && channel->GetOutput() != nullptr) {
                outputs.append(channel->GetOutput());
            }
        }
    };
    collect(mChannelMap.outputFirst, mChannelMap.outputLast);
    if (mLargeModel) {
        collect(kAuxDigitalFirst, kAuxDigitalLast);
    }
    return outputs;
}

// Answers a single reading, number 1, for outputs of type 1, by reading the device on each call.
// On false, value is left as the caller set it.
bool KX900Interface::GetOutputStatus(const KorvoOutput* output, int32_t reading, double& value) const
{
    if (reading != kOvercurrentReading || output == nullptr || output->GetOutputType() != kPowerOutputType ||
        GetUsbDriver() == nullptr) {
        return false;
    }
    value = mDriver->ReadRegister(KX900Parts::kOutOvercurrent, kOutput1Channel) != 0 ? 1.0 : 0.0;
    return true;
}

// ---- Settings ----

bool KX900Interface::ApplyOutputSettings(KorvoOutput* output)
{
    const int32_t ordinal = OutputOrdinal(output);
    if (ordinal < 0) {
        return false;
    }
    // A gain input has no output registers to set, so it counts as done without a write.
    if (mChannelMap.IsGainInput(ordinal)) {
        return true;
    }
    // The power mode goes out for a disabled output as well; the settings below are skipped for
    // it.
    SetOutputPowerMode(output);
    if (output->IsEnabled()) {
        // A digital channel is switched on ahead of its settings and gets the same switch value
        // once more at the end.
        if (mChannelMap.IsDigital(ordinal)) {
            SendOutputParameter(ordinal, KX900Parts::kOutSwitch, 1);
        }
        // Each setting is sent whatever became of the others.
        SetOutputWaveform(output);
        SetOutputFrequency(output);
        SetOutputDutyCycle(output);
        SetOutputPhase(output);
        SetOutputVoltage(output);
        SetOutputOffset(output);
        SetOutputCurrentLimit(output);
        SetOutputSweepType(output);
        SetOutputSweepStart(output);
        SetOutputSweepEnd(output);
        SetOutputSweepStep(output);
        SetOutputSweepDuration(output);
    }
    // Written after the settings, and with 0 for a disabled output. The result that follows says
    // that the output was found, not that the device accepted each write.
    SendOutputParameter(ordinal, KX900Parts::kOutSwitch, output->IsEnabled() ? 1 : 0);
    return true;
}

bool KX900Interface::SetOutputPowerMode(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    if (ordinal < 0) {
        return false;
    }
    // The register gets 1 when the output is to run during sampling only, but fast monitoring
    // overrides that and sends 0.
    const bool whileSampling =
        output->GetOutputMode() == kOutputFollowsSampling && !KX900FastMonitor(KX900Parts::TriggerState());
    return SendOutputParameter(ordinal, KX900Parts::kOutPowerMode, whileSampling ? 1 : 0);
}

bool KX900Interface::SetOutputWaveform(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    // The output is used here before the ordinal is tested, hence the separate null check. A wave
    // type without a code leaves the register as it was.
    const int32_t code = output != nullptr ? KX900WaveformCode(output->GetWaveType()) : -1;
    if (ordinal < 0 || code < 0) {
        return false;
    }
    return SendOutputParameter(ordinal, KX900Parts::kOutWaveform, uint32_t(code));
}

bool KX900Interface::SetOutputFrequency(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    // The order of the && matters: a null output gives ordinal -1, so the output is not
    // dereferenced. The same pattern guards the other one-line setters.
    return ordinal >= 0 &&
           SendOutputParameter(ordinal, KX900Parts::kOutFrequency, KX900Millis(output->GetFrequency()));
}

bool KX900Interface::SetOutputDutyCycle(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    return ordinal >= 0 && SendOutputParameter(ordinal, KX900Parts::kOutDutyCycle,
                                               KX900Driver::DutyCycleRegisterValue(output->GetDutyCycle()));
}

bool KX900Interface::SetOutputPhase(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    // An infinite phase would make fmod return NaN, whose conversion to an integer is undefined,
    // so it is refused first.
    if (ordinal < 0 || !std::isfinite(output->GetPhase())) {
        return false;
    }
    // Whole turns are taken off first, so any phase fits the millidegree count.
    const double millidegrees = std::fmod(output->GetPhase() * 1000.0, 360000.0);
    // fmod keeps the sign: 450.5 degrees gives 90500 and -90 degrees gives -90000, which
    // PhaseRegisterValue receives as a signed count.
    return SendOutputParameter(ordinal, KX900Parts::kOutPhase,
                               KX900Driver::PhaseRegisterValue(int64_t(std::trunc(millidegrees))));
}

bool KX900Interface::SetOutputVoltage(KorvoOutput* output)
{
    // Uses OutputOrdinal directly, so the amplitude can also be set on channels outside the output
    // range, unlike the other settings.
    const int32_t ordinal = GetUsbDriver() != nullptr ? OutputOrdinal(output) : -1;
    return ordinal >= 0 &&
           SendOutputParameter(ordinal, KX900Parts::kOutAmplitude, KX900Micros(output->GetAmplitude()));
}

bool KX900Interface::SetOutputOffset(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    return ordinal >= 0 &&
           SendOutputParameter(ordinal, KX900Parts::kOutOffset, KX900Micros(output->GetOffset()));
}

bool KX900Interface::SetOutputCurrentLimit(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    const int32_t limit = output != nullptr ? KX900CurrentLimit(output->GetCurrentLimitType()) : -1;
    // The limit register is written for channel 35 alone; with limit type 1 it receives 1100.
    if (ordinal != kOutput1Channel || limit < 0) {
        return false;
    }
    return SendOutputParameter(ordinal, KX900Parts::kOutCurrentLimit, uint32_t(limit));
}

bool KX900Interface::SetOutputSweepType(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    if (ordinal < 0) {
        return false;
    }
    // A DC output never sweeps, whatever its sweep setting says.
    int32_t sweep = 0;
    if (output->GetWaveType() != kWaveDC) {
        sweep = output->GetSweepType();
        // Checked only for outputs that can sweep: an out-of-range type on a DC output is ignored,
        // not refused.
        if (sweep < 0 || sweep > kLastSweepType) {
            return false;
        }
    }
    if (!SendOutputParameter(ordinal, KX900Parts::kOutSweepType, uint32_t(sweep))) {
        return false;
    }
    // For an enabled output the switch is written again after the sweep type. The result of that
    // write does not affect the return value.
    if (output->IsEnabled()) {
        SendOutputParameter(ordinal, KX900Parts::kOutSwitch, 1);
    }
    return true;
}

bool KX900Interface::SetOutputSweepStart(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    return ordinal >= 0 && SendOutputParameter(ordinal, KX900Parts::kOutSweepStart,
                                               KX900Millis(output->GetSweepInitFrequency()));
}

bool KX900Interface::SetOutputSweepEnd(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    return ordinal >= 0 && SendOutputParameter(ordinal, KX900Parts::kOutSweepEnd,
                                               KX900Millis(output->GetSweepFinalFrequency()));
}

bool KX900Interface::SetOutputSweepStep(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    return ordinal >= 0 && SendOutputParameter(ordinal, KX900Parts::kOutSweepStep,
                                               KX900Millis(output->GetSweepStepFrequency()));
}

bool KX900Interface::SetOutputSweepDuration(KorvoOutput* output)
{
    const int32_t ordinal = OutputChannelFor(output);
    // Sent in the setting's own unit without scaling, so fractions are lost: 2.9 is sent as 2.
    return ordinal >= 0 && SendOutputParameter(ordinal, KX900Parts::kOutSweepDuration,
                                               KX900UnsignedRegister(output->GetSweepDuration()));
}

// ---- The auxiliary digital outputs ----

bool KX900Interface::ResetOutputVoltages()
{
    for (int32_t i = 0; i < mChannels.size(); ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        auto* output = channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr;
        if (output == nullptr || !channel->IsKX900AuxiliaryDigitalChannel()) {
            continue;
        }
        // The stored amplitude is changed first and then read back for the register, so object and
        // device end up with the same value.
        output->SetAmplitude(0.0);
        SendOutputParameter(i, KX900Parts::kOutAmplitude, KX900Micros(output->GetAmplitude()));
    }
    return true;
}

// Looks at auxiliary digital channels only; an enabled output on another channel does not make
// this true.
bool KX900Interface::IsAnyOutputEnabled() const
{
    for (const Halyx::IInterfaceChannel* channel : mChannels) {
        const Halyx::IOutput* output = channel != nullptr ? channel->GetOutput() : nullptr;
        if (output != nullptr && output->IsEnabled() && channel->IsKX900AuxiliaryDigitalChannel()) {
            return true;
        }
    }
    return false;
}

bool KX900Interface::IsOutputUsable(const Halyx::IInterfaceChannel* channel) const
{
    if (channel == nullptr) {
        return false;
    }
    const int32_t id = channel->GetChannelID();
    // On the large model these three ranges depend on the expansion port. Other channels there,
    // and every non-null channel on the other model, count as usable at once.
    const bool expansion = KX900ChannelMap::In(id, 8, 10) ||
                           KX900ChannelMap::In(id, kAuxDigitalFirst, kAuxDigitalLast) ||
                           KX900ChannelMap::In(id, 45, 47);
    if (!mLargeModel || !expansion) {
        return true;
    }
    // Asking for the accessory reads the device: only done while the port is switched on.
    return IsExpansionPortActive() && const_cast<KX900Interface*>(this)->IsExpansionAccessoryPresent();
}

void KX900Interface::LimitDigitalOutputs()
{
    for (int32_t i = mChannelMap.digitalFirst; i <= mChannelMap.digitalLast; ++i) {
        Halyx::IInterfaceChannel* channel = mChannels.value(i);
        if (channel != nullptr && channel->GetOutput() != nullptr) {
            channel->GetOutput()->SetVoltageLimit(kDigitalOutputVoltageLimit);
        }
    }
}

void KX900Interface::ReapplyOutputs()
{
    const auto apply = [this](int32_t first, int32_t last) {
        for (int32_t i = first; i <= last; ++i) {
            Halyx::IInterfaceChannel* channel = mChannels.value(i);
            if (auto* output =
                    channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr) {
                ApplyOutputSettings(output);
            }
        }
    };
    // Each output goes through ApplyOutputSettings, so disabled ones are switched off on the
    // device too.
    apply(mChannelMap.outputFirst, mChannelMap.outputLast);
    apply(mChannelMap.digitalFirst, mChannelMap.digitalLast);
}

// ---- Over-current watch ----

void KX900Interface::PollOvercurrent()
{
    if (!mLargeModel || GetUsbDriver() == nullptr) {
        return;
    }
    Halyx::IInterfaceChannel* channel = mChannels.value(kOutput1Channel);
    Halyx::IOutput* output = channel != nullptr ? channel->GetOutput() : nullptr;
    if (output == nullptr) {
        return;
    }
    const bool overcurrent = mDriver->ReadRegister(KX900Parts::kOutOvercurrent, kOutput1Channel) != 0;
    if (overcurrent == mOvercurrent) {
        return;
    }
    // Stored before the event is raised, so a handler that polls again sees the new state and does
    // not cause a second event for the same change.
    mOvercurrent = overcurrent;
    Halyx::OvercurrentChangedEventArgs args(overcurrent);
    output->OvercurrentChanged.Raise(*output, args);
}

void KX900Interface::PollOvercurrentIfDue()
{
    const IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const uint32_t now = root != nullptr ? root->GetTickCount() : 0;
    // Unsigned difference: right across the clock's wrap.
    if (now - mLastOvercurrentPoll < kOvercurrentPollMs) {
        return;
    }
    // Stamped before the poll and whatever its outcome, so a poll that returns early also waits a
    // full interval before the next try.
    mLastOvercurrentPoll = now;
    PollOvercurrent();
}
