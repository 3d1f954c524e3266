/*
 * Drives a function generator with one output through USB vendor requests. Settings are turned
 * into 32-bit integers and sent through SendRequest, one or two requests per setting; measurements
 * come back through ReadWord. PollOutputStatus caches the readings in atomics and raises events
 * when they change, while GetOutputStatus answers from that cache without touching the device.
 * With no driver set, each request fails and returns false, so SetUsbDriver has to come first.
 */
#include "hardware/interfaces/dfg/DFGInterface.h"

#include "drivers/api/UsbDriver.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/sensors/KorvoOutput.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace {

// The 0x40 codes are written through SendRequest; the two 0x60 codes are read through ReadWord.
enum DFGRequest : int
{
    kDFGWaveType = 0x40,
    kDFGEnable = 0x41,
    kDFGFrequency = 0x42,
    kDFGAmplitude = 0x43,
    kDFGScale = 0x44,
    kDFGScaleSecond = 0x45,
    kDFGAmplitudeMagnitude = 0x46,
    kDFGOffset = 0x47,
    kDFGVoltageLimit = 0x48,
    kDFGCurrentLimit = 0x49,
    kDFGSweepType = 0x4A,
    kDFGSweepStart = 0x4B,
    kDFGSweepEnd = 0x4C,
    kDFGSweepStep = 0x4D,
    kDFGSweepDuration = 0x4E,
    kDFGReadOvercurrent = 0x60,
    kDFGReadRms = 0x61,
};

int64_t DFGMonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// value × scale truncated toward zero; a value out of the 32-bit range saturates instead of being
// undefined, and NaN sends 0.
int32_t DFGTruncated(double value, double scale)
{
    // 1.9999 at scale 1000 becomes 1999.9 and goes out as 1999; -2.5 becomes -2500.
    const double scaled = std::trunc(value * scale);
    if (std::isnan(scaled)) {
        return 0;
    }
    // Both 32-bit limits are exact as doubles, so these two comparisons leave just values that the
    // final cast can hold.
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(scaled);
}

} // namespace

DFGInterface::DFGInterface() : mClock(DFGMonotonicMs)
{
    SetType(kType);
    mName = QStringLiteral("DFG");
    LoadInterfaceDefinition(kType);
}

DFGInterface::~DFGInterface() = default;

int32_t DFGInterface::DeviceWaveCode(int32_t waveType)
{
    // By wave type from none to the modulated ramp down; the positive-only forms are made from a sine.
    static constexpr int32_t kCodes[] = {0, 0, 1, 2, 3, 4, 0, 0, 0, 5, 6, 7, 8, 9, 10};
    constexpr int32_t count = static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]);
    // Type 2 gives 1, type 9 gives 5 and type 14 gives 10. Negative types and those from 15 up
    // give 0, the same code as a sine-based form.
    return waveType >= 0 && waveType < count ? kCodes[waveType] : 0;
}

QVector<Halyx::IOutput*> DFGInterface::GetOutputs() const
{
    return CollectChannelOutputs();
}

KorvoOutput* DFGInterface::FirstOutput() const
{
    // An empty channel list yields a null channel here, and a channel without a KorvoOutput yields
    // null too, so callers test just the result.
    Halyx::IInterfaceChannel* channel = mChannels.value(0);
    return channel != nullptr ? dynamic_cast<KorvoOutput*>(channel->GetOutput()) : nullptr;
}

bool DFGInterface::SetUsbDriver(UsbDriver* driver)
{
    // The pointer is stored before the settings are applied, because SendRequest takes the driver
    // from mDriver. The result is true even when some of those requests fail.
    mDriver.store(driver);
    if (driver == nullptr) {
        mUsbProductId = 0;
        return true;
    }
    mUsbProductId = driver->GetProductId();
    ApplyOutputSettings(true);
    return true;
}

bool DFGInterface::PrepareSampling()
{
    SwitchSamplingOutputs(0, static_cast<int32_t>(mChannels.size()) - 1, true);
    return true;
}

void DFGInterface::StopSampling()
{
    // The outputs are switched off before the base class ends its part of the run.
    SwitchSamplingOutputs(0, static_cast<int32_t>(mChannels.size()) - 1, false);
    KorvoInterface::StopSampling();
}

bool DFGInterface::SaveSettings(QDomElement& element) const
{
    KorvoInterface::SaveSettings(element);
    return true;
}

// Answers from the last poll, so a value can be a second old or more. The stored RMS is in
// thousandths: 2500 is returned as 2.5. An unknown reading leaves value untouched.
bool DFGInterface::GetOutputStatus(const KorvoOutput*, int32_t reading, double& value) const
{
    switch (reading) {
    case kRmsReading:
        value = mRms.load() / 1000.0;
        return true;
    case kOvercurrentReading:
        value = mOvercurrent.load() ? 1.0 : 0.0;
        return true;
    default:
        return false;
    }
}

bool DFGInterface::SendRequest(int request, int32_t value)
{
    // The pointer is loaded once, so the null test and the call see the same driver even if
    // SetUsbDriver changes it in between.
    UsbDriver* driver = mDriver.load();
    if (driver == nullptr) {
        return false;
    }
    // 100000 is 0x186A0 and goes out as value 0x86A0 with index 1; -2500 has the low half 0xF63C.
    const auto low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    // The high half keeps the sign: -2500 goes out with index 0xFFFF.
    const auto high = static_cast<uint16_t>(static_cast<int16_t>(value >> 16));
    return driver->VendorRequestOut(static_cast<uint8_t>(request), low, high, nullptr, 0);
}

// Sends the settings before the switch request, so the output does not come on with old values.
// Passing false keeps the two overloads from calling each other without end.
bool DFGInterface::ApplyOutputSettings(KorvoOutput* output)
{
    if (output == nullptr) {
        return false;
    }
    const bool on = output->IsEnabled();
    if (on) {
        ApplyOutputSettings(false);
    }
    // The device's switch is inverted: 0 turns the output on and 1 turns it off.
    return SendRequest(kDFGEnable, on ? 0 : 1);
}

bool DFGInterface::ApplyOutputSettings(bool withEnable)
{
    KorvoOutput* output = FirstOutput();
    // Having no output is not an error, as there is nothing to send.
    if (output == nullptr) {
        return true;
    }
    // For an output that is on, this step already sends the settings once, and they go out again
    // below. For one that is off it sends just the switch request.
    if (withEnable) {
        ApplyOutputSettings(output);
    }
    SetOutputWaveform(output);
    SetOutputFrequency(output);
    SetOutputScale(output);
    SetOutputVoltage(output);
    SetOutputOffset(output);
    SetOutputVoltageLimit(output);
    SetOutputCurrentLimit(output);
    SetOutputSweepType(output);
    SetOutputSweepStart(output);
    SetOutputSweepEnd(output);
    SetOutputSweepStep(output);
    SetOutputSweepDuration(output);
    return true;
}

bool DFGInterface::SetOutputWaveform(KorvoOutput* output)
{
    return output != nullptr && SendRequest(kDFGWaveType, DeviceWaveCode(output->GetWaveType()));
}

bool DFGInterface::SetOutputFrequency(KorvoOutput* output)
{
    // Frequencies travel in thousandths: 440.5 goes out as 440500, and anything above 2147483.647
    // saturates.
    return output != nullptr && SendRequest(kDFGFrequency, DFGTruncated(output->GetFrequency(), 1000.0));
}

bool DFGInterface::SetOutputScale(KorvoOutput* output)
{
    if (output == nullptr) {
        return false;
    }
    // The scale is sent as whole percent, 0.5 as 50, under two request codes. If the first request
    // fails, the second is not sent.
    const int32_t percent = DFGTruncated(output->GetScale(), 100.0);
    return SendRequest(kDFGScale, percent) && SendRequest(kDFGScaleSecond, percent);
}

bool DFGInterface::SetOutputVoltage(KorvoOutput* output)
{
    if (output == nullptr) {
        return false;
    }
    const double amplitude = output->GetAmplitude();
    // The device gets the signed amplitude and its magnitude separately: -2.5 goes out as -2500,
    // then as 2500.
    return SendRequest(kDFGAmplitude, DFGTruncated(amplitude, 1000.0)) &&
           SendRequest(kDFGAmplitudeMagnitude, DFGTruncated(std::fabs(amplitude), 1000.0));
}

bool DFGInterface::SetOutputOffset(KorvoOutput* output)
{
    return output != nullptr && SendRequest(kDFGOffset, DFGTruncated(output->GetOffset(), 1000.0));
}

bool DFGInterface::SetOutputVoltageLimit(KorvoOutput* output)
{
    return output != nullptr &&
           SendRequest(kDFGVoltageLimit, DFGTruncated(output->GetVoltageLimit(), 1000.0));
}

bool DFGInterface::SetOutputCurrentLimit(KorvoOutput* output)
{
    if (output == nullptr) {
        return false;
    }
    const int32_t type = output->GetCurrentLimitType();
    // Types other than 1 and 2 fall back to 550, the lowest of the three limits.
    return SendRequest(kDFGCurrentLimit, type == 1 ? 1100 : type == 2 ? 1500 : 550);
}

bool DFGInterface::SetOutputSweepType(KorvoOutput* output)
{
    return output != nullptr && SendRequest(kDFGSweepType, output->GetSweepType());
}

bool DFGInterface::SetOutputSweepStart(KorvoOutput* output)
{
    return output != nullptr &&
           SendRequest(kDFGSweepStart, DFGTruncated(output->GetSweepInitFrequency(), 1000.0));
}

bool DFGInterface::SetOutputSweepEnd(KorvoOutput* output)
{
    return output != nullptr &&
           SendRequest(kDFGSweepEnd, DFGTruncated(output->GetSweepFinalFrequency(), 1000.0));
}

bool DFGInterface::SetOutputSweepStep(KorvoOutput* output)
{
    return output != nullptr &&
           SendRequest(kDFGSweepStep, DFGTruncated(output->GetSweepStepFrequency(), 1000.0));
}

bool DFGInterface::SetOutputSweepDuration(KorvoOutput* output)
{
    // Unlike the other scaled settings the duration is sent in whole units, so 2.9 goes out as 2.
    return output != nullptr && SendRequest(kDFGSweepDuration, DFGTruncated(output->GetSweepDuration(), 1.0));
}

bool DFGInterface::ReadWord(int request, int32_t& value)
{
    // Cleared first so that a failed read leaves 0, which ReadRms relies on because it ignores the
    // result.
    value = 0;
    UsbDriver* driver = mDriver.load();
    uint8_t reply[4] = {};
    int actual = 0;
    // A short reply reads as a failed one.
    if (driver == nullptr ||
        !driver->VendorRequestIn(static_cast<uint8_t>(request), 0, 0, reply, 4, &actual) || actual != 4) {
        return false;
    }
    // The bytes C4 09 00 00 give 2500. Widening to unsigned before the shift keeps a high top byte
    // from overflowing a signed int.
    value = static_cast<int32_t>(uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                                 uint32_t(reply[3]) << 24);
    return true;
}

bool DFGInterface::IsOvercurrent()
{
    int32_t flag = 0;
    // A failed read counts as no overcurrent.
    return ReadWord(kDFGReadOvercurrent, flag) && flag != 0;
}

int32_t DFGInterface::ReadRms()
{
    int32_t rms = 0;
    ReadWord(kDFGReadRms, rms);
    return rms;
}

void DFGInterface::PollOutputStatus()
{
    KorvoOutput* output = FirstOutput();
    if (output == nullptr) {
        return;
    }
    // A 64-bit monotonic clock: the once-a-second read keeps its pace however long the program runs.
    const int64_t now = mClock();
    int64_t last = mLastStatusPoll.load();
    // After a poll at 5000 the next one passes at 6001. The exchange lets one caller through when
    // several arrive together, and it claims the second before the reads, so failed reads are not
    // retried at once either.
    if (now <= last + kStatusPollMs || !mLastStatusPoll.compare_exchange_strong(last, now)) {
        return;
    }
    const bool overcurrent = IsOvercurrent();
    if (overcurrent != mOvercurrent.load()) {
        // The cache is updated before the event is raised, so a handler that calls GetOutputStatus
        // already sees the new state.
        mOvercurrent.store(overcurrent);
        Halyx::OvercurrentChangedEventArgs args(overcurrent);
        output->OvercurrentChanged.Raise(*output, args);
    }
    const int32_t rms = ReadRms();
    if (rms != mRms.load()) {
        mRms.store(rms);
        Halyx::RMSChangedEventArgs args(rms / 1000.0);
        output->RMSChanged.Raise(*output, args);
    }
}
