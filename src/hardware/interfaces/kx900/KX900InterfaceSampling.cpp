/*
 * Prepares the device for a measurement run, starts and stops its data stream, and passes the
 * stream to the decoder that feeds the sensors. PrepareSampling sets up digital channels, scan
 * list, analog channels, sensor bus ports and trigger in that order, since the later steps use or
 * override what the earlier ones stored. The scan list and the decoder's settings are the state
 * they share: gains, converter offsets and the analog period are read back when a trigger level is
 * computed. After StartSampling, PollForData moves data until StopSampling. ReadSingleValue works
 * apart from the stream and fetches one sample on request.
 */
#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/kx900/KX900DriverByteSource.h"
#include "hardware/interfaces/kx900/KX900Parts.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"
#include "hardware/interfaces/kx900/KX900Trigger.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace KX900Parts;

namespace {

// With more than this many bytes waiting, PollForData treats the data as a backlog and holds
// sensor output until it is decoded.
constexpr int kKX900CatchUpBytes = 512;
// In seconds. From this period up the device samples once a second and the sensor thins the
// samples itself.
constexpr double kKX900DecimateFrom = 60.0;
constexpr int32_t kKX900MaxAnalogTriggerCount = 4080;
// Must stay above the largest single read, which is 255 bytes on a sensor bus port.
constexpr int kKX900SingleReadBytes = 256;

// A non-negative double rounded to a register value; NaN and negatives give 0, huge values the top.
uint32_t KX900Register(double value)
{
    // Rounds before testing, so 0.4 gives 0 and 0.6 gives 1. The negated comparison sends NaN to 0
    // as well.
    const double rounded = std::round(value);
    if (!(rounded > 0.0)) {
        return 0;
    }
    return rounded >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(rounded);
}

int32_t KX900AnalogTriggerCount(double time, double period)
{
    // Whole periods in the time span plus one, capped at 4080: 0.5 s at 0.25 s gives 3, and 1 s at
    // 0.1 ms is held at 4080. A period of zero, a negative time or NaN gives 1, so the count is
    // never 0.
    const double samples = period > 0.0 ? std::trunc(time / period) : 0.0;
    if (!(samples >= 0.0)) {
        return 1;
    }
    return int32_t(std::min(samples + 1.0, double(kKX900MaxAnalogTriggerCount)));
}

void KX900PutLe32(uint8_t* at, uint32_t value)
{
    // Shifting instead of copying memory fixes the byte order whatever the host uses: 0x1234
    // becomes 34 12 00 00.
    for (int i = 0; i < 4; ++i) {
        at[i] = uint8_t(value >> (8 * i));
    }
}

uint32_t KX900Le32(const uint8_t* at)
{
    // Each byte is widened to uint32_t before the shift; as a plain int, a high top byte would be
    // shifted into the sign bit.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

} // namespace

// ---- Periods and gains ----

void KX900Interface::SendPeriod(int32_t channel, double period)
{
    // Two registers share the range: 0.05 s goes out as 50000000 ns and 2.5 s as 2500 ms.
    // Nanoseconds alone would fill 32 bits at about 4.29 s.
    if (period >= 1.0) {
        mDriver->SetRegister(kPeriodMs, uint16_t(channel), KX900Register(period * 1e3));
    } else {
        mDriver->SetRegister(kPeriodNs, uint16_t(channel), KX900Register(period * 1e9));
    }
}

void KX900Interface::SendDecimatedPeriod(int32_t channel, Halyx::ISensor* sensor, double period)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    if (period >= kKX900DecimateFrom) {
        // A period of 120 s makes the device sample every second, with a decimation of 120 set on
        // the sensor. The factor is capped before the cast so that it fits an int32_t.
        SendPeriod(channel, 1.0);
        if (korvo != nullptr) {
            korvo->SetDecimation(int32_t(std::min(std::round(period), 2147483647.0)));
        }
        return;
    }
    SendPeriod(channel, period);
    // Clears a factor that an earlier long period may have left on the sensor.
    if (korvo != nullptr) {
        korvo->SetDecimation(0);
    }
}

double KX900Interface::GainOf(const Halyx::ISensor* sensor) const
{
    // Maps the sensor's gain setting to the factor itself: 1, 2 and 3 give 10, 100 and 1000. A
    // null sensor or another setting gives 1.
    switch (sensor != nullptr ? sensor->GetGain() : 0) {
    case 1:
        return 10;
    case 2:
        return 100;
    case 3:
        return 1000;
    default:
        return 1;
    }
}

// ---- Preparation ----

bool KX900Interface::PrepareSampling()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Without a driver or root there is nothing to set up, and this counts as success. The
    // preparation steps below rely on this check and use both without testing them again.
    if (GetUsbDriver() == nullptr || root == nullptr) {
        return true;
    }
    // StopSampling makes the same call with false, so the two must cover the same channel range.
    SwitchSamplingOutputs(mChannelMap.outputFirst, mChannelMap.outputLast, true);
    mDriver->ResetSampling();

    for (int32_t c = 0; c < mChannels.size(); ++c) {
        Halyx::IInterfaceChannel* channel = mChannels[c];
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        // A sensor on two channels is prepared once.
        if (sensor == nullptr || (c > 0 && SensorOn(c - 1) == sensor)) {
            continue;
        }
        IInterfaceRoot::SensorSampling facts;
        root->GetSensorSampling(sensor, facts);
        if (sensor->GetZeroOnStart() && channel->IsSensorDetected()) {
            // The sensor settles its zero at five samples a second.
            uint8_t rate[5] = {'A', 0, 0, 0, 0};
            // The command is the letter A followed by the rate as a little-endian 32-bit number,
            // here 41 05 00 00 00 in hex. It has to go out before Zero is called.
            KX900PutLe32(rate + 1, 5);
            if (channel->GetChannelType() == 3 && facts.hasSampleRateCommand) {
                mDriver->WriteMemory(uint16_t(c), rate, int(sizeof rate));
            }
            sensor->Zero();
        }
        root->PrepareSensorForSampling(sensor, 0);
    }

    mDriver->SetBatchMode(true);
    PrepareDigitalChannels();
    // Must precede PrepareAnalogChannels, which sends this list to the device and computes the
    // converter clock from its length.
    KX900ScanList::Build(mChannelMap, SensorChannelMask(), mScanList);
    PrepareAnalogChannels();

    KorvoTriggerState* trigger = TriggerState();
    // A trigger run needs both a measurement to watch and a mode other than 0; it shortens the
    // poll interval from 10 to 1.
    const bool triggerRun =
        trigger != nullptr && trigger->GetTriggerMeasurement() != nullptr && trigger->GetTriggerMode() != 0;
    mDriver->SetPollInterval(triggerRun ? 1 : 10);

    // The order matters: the bus step switches sensor triggers off and sets normal sample sizes,
    // and the trigger step then arms one sensor and replaces its size and period. If the bus step
    // fails, the trigger step is skipped.
    bool prepared = PrepareSensorBusPorts() && PrepareHardwareTrigger();
    mDriver->FlushBatch();
    mDriver->SetBatchMode(false);
    // Tested after the flush, so batch mode is ended on the failure path too.
    if (!prepared) {
        return false;
    }
    for (uint8_t c : mScanList) {
        // The large model's list can hold empty places, which stand for no channel.
        if (mLargeModel && c == KX900ScanList::kEmpty) {
            continue;
        }
        if (KorvoSensor* sensor = KorvoSensorOn(c)) {
            sensor->SetFirstSampleTime(0.0);
        }
    }
    return true;
}

void KX900Interface::PrepareDigitalChannels()
{
    const KorvoDigitalInterface* digital = DigitalInterface();
    // Custom timers and timing probes need edges even from digital ports that carry no sensor, so
    // such ports are set up below when either is present.
    const bool wantsEdges =
        digital != nullptr && (!digital->GetCustomTimers().isEmpty() || digital->HasTimingProbe());
    // The second bound is needed because mChannels is indexed directly further down.
    for (int32_t i = mChannelMap.digitalFirst; i <= mChannelMap.digitalLast && i < mChannels.size(); ++i) {
        KorvoSensor* sensor = KorvoSensorOn(i);
        const uint16_t ch = uint16_t(i);
        const int32_t id = sensor != nullptr ? sensor->GetSensorID() : 0;
        // An echo sensor takes two neighbouring channels: this one sends the trigger and the next
        // receives the echo, both at the same period.
        if (sensor != nullptr && IsEchoSensor(id)) {
            const double period = sensor->GetSamplePeriod(true);
            const uint32_t offset = KX900Register(sensor->GetFirstSampleTime() * 1e6);
            SendPeriod(i, period);
            mDriver->SetRegister(kChannelMode, ch, kModeEchoTrigger);
            mDriver->SetRegister(kEchoOffset, ch, offset);
            // Offsets are in microseconds, and the end lies 200 after the start: a first sample
            // time of 0.001 s gives 1000 and 1200.
            mDriver->SetRegister(kEchoOffsetEnd, ch, offset + 200);
            if (i + 1 <= mChannelMap.digitalLast) {
                SendPeriod(i + 1, period);
                mDriver->SetRegister(kChannelMode, uint16_t(i + 1), kModeEchoInput);
            }
            // Steps over the partner channel; otherwise the next pass would set it up again and
            // replace its echo input mode.
            ++i;
            continue;
        }
        // A rotary sensor delivers counts whether or not its datasheet says so.
        if (sensor != nullptr && (sensor->IsDigitalCounter() || KX900Parts::IsRotarySensor(id))) {
            // A rotary sensor occupies adjacent channels, and the resolution is sent on the first
            // of them only. Any resolution other than 360 is sent as 1440.
            if (KX900Parts::IsRotarySensor(id) && SensorOn(i - 1) != sensor) {
                mDriver->SetRegister(kResolution, ch, sensor->GetResolution() == 360 ? 360 : 1440);
            }
            SendPeriod(i, sensor->GetSamplePeriod(true));
            mDriver->SetRegister(kChannelMode, ch, kModeCounter);
            continue;
        }
        const bool digitalPort = i >= mChannelMap.digitalPortFirst && i <= mChannelMap.digitalPortLast;
        if (sensor == nullptr && !(wantsEdges && digitalPort)) {
            continue;
        }
        mDriver->SetRegister(kChannelMode, ch, kModeEdges);
        mDriver->SetRegister(kEdgeFilter, ch, 100);
        KorvoMeasurement* measurement =
            sensor != nullptr ? sensor->GetMeasurementForChannel(mChannels[i]) : nullptr;
        if (measurement != nullptr) {
            const uint32_t state = mDriver->ReadRegister(kDigitalState, ch);
            // Gives the measurement a starting point at time 0, before any edge arrives. The level
            // is inverted: a state of 0 is recorded as 1.0.
            const double pair[2] = {0.0, state == 0 ? 1.0 : 0.0};
            measurement->NewData(pair, 1);
            const uint32_t states = mDriver->ReadRegister(kDigitalStates, uint16_t(mChannelMap.digitalFirst));
            qDebug("channel=%d, state=%d, states=%d", int(i), int(state), int(states));
        }
    }
}

void KX900Interface::PrepareAnalogChannels()
{
    // A working copy of the decoder's settings: fields not changed here, such as the converter
    // offsets, are carried over when it is handed back to Prepare at the end.
    KX900AnalogSettings settings = mDecoder.Settings();
    double analogPeriod = 0.0;
    for (int32_t c = mChannelMap.analogFirst; c <= mChannelMap.analogLast; ++c) {
        Halyx::ISensor* sensor = SensorOn(c);
        const bool gainInput = mChannelMap.IsGainInput(c);
        if (sensor == nullptr) {
            if (gainInput) {
                // Resets the factor of an unused input, so a gain from an earlier run does not
                // stay behind.
                settings.gain[c - mChannelMap.gainFirst] = 1.0;
            }
            continue;
        }
        // Overwritten by each analog sensor in turn, so the value of the highest occupied channel
        // remains. It stays 0.0 when no analog sensor is present, which is tested below.
        analogPeriod = sensor->GetSamplePeriod(true);
        SendDecimatedPeriod(c, sensor, analogPeriod);
        if (gainInput) {
            const double gain = GainOf(sensor);
            mDriver->SetRegister(kGain, uint16_t(c), uint32_t(gain));
            settings.gain[c - mChannelMap.gainFirst] = gain;
        }
    }
    // These channels get their period as it is, without the decimation used for long periods on
    // analog channels.
    const auto sendOwnPeriods = [&](int32_t first, int32_t last) {
        for (int32_t c = first; c <= last; ++c) {
            if (Halyx::ISensor* sensor = SensorOn(c)) {
                SendPeriod(c, sensor->GetSamplePeriod(true));
            }
        }
    };
    sendOwnPeriods(mChannelMap.builtInFirst, mChannelMap.builtInLast);
    sendOwnPeriods(mChannelMap.mirrorFirst, mChannelMap.mirrorLast);

    settings.pairSpacing = 0.0;
    if (!mScanList.empty()) {
        mDriver->WriteScanList(mScanList);
        // Only mirror channels are sampled: the device runs the converters at their fastest.
        if (analogPeriod == 0.0) {
            mDriver->SetRegister(kMirrorOnly, uint16_t(mChannelMap.analogFirst), 1);
            analogPeriod = mLargeModel ? 1e-6 : 2e-6;
            SendPeriod(mChannelMap.analogFirst, analogPeriod);
        }
        // The scan list is made of pairs, so half its length is the number of pairs: 16 entries
        // give 8.
        const KX900AnalogClock clock = KX900AnalogClock::Compute(
            mLargeModel, analogPeriod, int32_t(mScanList.size() / 2), false, mScanList);
        settings.pairSpacing = double(clock.pairSpacingNs) * 1e-9;
        if (mLargeModel) {
            // The register takes a thousandth of a nanosecond as its unit: a spacing of 500 ns is
            // sent as 500000.
            mDriver->SetRegister(kPairSpacing, 0, KX900Register(double(clock.pairSpacingNs) * 1000.0));
        }
        mDriver->SetRegister(kClockDividerA, 4, uint32_t(clock.divider));
        mDriver->SetRegister(kClockDividerB, 4, uint32_t(clock.divider));
    }
    // PrepareAnalogTrigger reads this back through the decoder to turn trigger times into sample
    // counts.
    settings.analogPeriod = analogPeriod;
    mDecoder.Prepare(mScanList, settings);
}

bool KX900Interface::PrepareSensorBusPorts()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Asks first whether the adapter interface exists, and fetches it only then; adapters stays
    // null otherwise.
    ModulonDigitalInterface* adapters =
        root->HasModulonDigitalInterface() ? root->GetModulonDigitalInterface(false) : nullptr;
    for (int32_t port = mChannelMap.sensorBusFirst; port <= mChannelMap.sensorBusLast; ++port) {
        Halyx::IInterfaceChannel* channel = mChannels.value(port);
        auto* sensor = KorvoSensorOn(port);
        IInterfaceRoot::SensorSampling facts;
        if (sensor == nullptr || !channel->IsSensorDetected() || !root->GetSensorSampling(sensor, facts)) {
            continue;
        }
        const uint16_t ch = uint16_t(port);
        double period = sensor->GetSamplePeriod(true);
        // An adapter that hosts an echo-timing or rotary sensor runs at that sensor's period.
        Halyx::ISensor* hosted = adapters != nullptr ? adapters->FindPeriodPartner(sensor) : nullptr;
        if (hosted != nullptr) {
            period = hosted->GetSamplePeriod(true);
            SendPeriod(port, period);
            // The partner's period goes to the port undecimated, so a factor left from an earlier
            // run has to be cleared.
            sensor->SetDecimation(0);
        } else {
            SendDecimatedPeriod(port, sensor, period);
        }
        mDriver->SetRegister(kSampleSize, ch, uint32_t(std::max(facts.sampleSize, 0)));
        mDriver->SetRegister(kSendResetCmd, ch, facts.sendsResetCmd ? 1 : 0);
        mDriver->SetRegister(kFirstSampleTime, ch, KX900Register(facts.firstSampleTime * 1e6));
        // One sample is read and thrown away for sensors that zero on a read. The size is clamped
        // to the 64-byte buffer, and a failed read is ignored.
        if (facts.zeroOnRead && sensor->GetZeroOnStart()) {
            uint8_t dropped[64];
            int count = 0;
            mDriver->ReadSample(ch, dropped, std::clamp(facts.sampleSize, 0, 64), &count);
        }
        uint8_t rate[5];
        // No command is sent when RateCommand cannot express the period, and the sensor then keeps
        // the rate it has.
        if (facts.hasSampleRateCommand && KX900SampleClock::RateCommand(period, rate)) {
            mDriver->WriteMemory(ch, rate, int(sizeof rate));
        }
        // A trigger armed in an earlier run would otherwise stay in force. PrepareHardwareTrigger
        // runs afterwards and arms the sensor again if this run needs it.
        if (sensor->SupportsTrigger()) {
            uint8_t off[1 + KX900SensorBusTrigger::kBlockBytes] = {KX900SensorBusTrigger::kArmCommand};
            KX900SensorBusTrigger::SwitchedOff(off + 1);
            mDriver->WriteMemory(ch, off, int(sizeof off));
        }
    }
    return true;
}

bool KX900Interface::PrepareHardwareTrigger()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    KorvoTriggerState* trigger = TriggerState();
    if (trigger == nullptr) {
        mDriver->SetRegister(kTriggerMode, 0, 0);
        return true;
    }
    // Cleared up front, so it ends up set only if one of the two arming paths below is taken.
    trigger->SetHardwareTriggerArmed(false);
    const Halyx::IMeasurement* measurement = trigger->GetTriggerMeasurement();
    auto* sensor = measurement != nullptr ? dynamic_cast<KorvoSensor*>(measurement->GetSensor()) : nullptr;
    const int32_t channel = ChannelOf(sensor);
    double slope = 0.0;
    double intercept = 0.0;
    const Halyx::IMeasurement* raw = nullptr;
    // Hardware triggering is limited to sensors sampled every millisecond or faster. In other
    // cases raw stays null and the trigger mode register is set to 0 at the end.
    if (trigger->GetTriggerMode() != 0 && channel >= 0 && sensor->GetSamplePeriod(true) <= 1e-3) {
        raw = root->GetRawLinearMap(measurement, slope, intercept);
    }
    if (raw != nullptr && mChannelMap.IsSensorBusPort(channel) && sensor->SupportsTrigger()) {
        uint8_t armed[1 + KX900SensorBusTrigger::kBlockBytes] = {KX900SensorBusTrigger::kArmCommand};
        KX900SensorBusTrigger::Armed(trigger->GetTriggerLevel(), slope, intercept,
                                     trigger->GetPreTriggerTime(), trigger->GetPostTriggerTime(),
                                     sensor->GetSamplePeriod(true), root->GetRawMeasurementIndex(sensor, raw),
                                     trigger->GetTriggerMode(), armed + 1);
        // The armed sensor streams one trigger-state byte every 10 ms.
        mDriver->SetRegister(kSampleSize, uint16_t(channel), 1);
        // Replaces the period that PrepareSensorBusPorts sent for this port a moment ago.
        SendPeriod(channel, 0.01);
        mDriver->SetRegister(kSendResetCmd, uint16_t(channel), 1);
        trigger->SetHardwareTriggerArmed(true);
        // A refused arming command makes PrepareSampling fail as a whole, since the run would wait
        // for a trigger that the sensor never received.
        if (!mDriver->WriteMemory(uint16_t(channel), armed, int(sizeof armed))) {
            qDebug() << "KX900: the trigger command to port" << channel << "failed";
            return false;
        }
        return true;
    }
    if (raw != nullptr && mChannelMap.IsAnalog(channel)) {
        PrepareAnalogTrigger(channel, slope, intercept);
        return true;
    }
    mDriver->SetRegister(kTriggerMode, 0, 0);
    return true;
}

void KX900Interface::PrepareAnalogTrigger(int32_t channel, double slope, double intercept)
{
    KorvoTriggerState* trigger = TriggerState();
    // Refers to the settings stored by mDecoder.Prepare, so PrepareAnalogChannels must have run
    // for this measurement.
    const KX900AnalogSettings& settings = mDecoder.Settings();
    trigger->SetHardwareTriggerArmed(true);
    const int32_t pre = KX900AnalogTriggerCount(trigger->GetPreTriggerTime(), settings.analogPeriod);
    const int32_t post = KX900AnalogTriggerCount(trigger->GetPostTriggerTime(), settings.analogPeriod);
    const Halyx::IMeasurement* measurement = trigger->GetTriggerMeasurement();
    int32_t source = channel;
    // Output 1's current is converted on channel 14 beside its voltage.
    if (mLargeModel && channel == 11 && measurement->GetID() == 1) {
        source = 14;
    }
    const double level = trigger->GetTriggerLevel();
    double volts = level;
    if (mChannelMap.IsGainInput(source)) {
        const double gain = settings.gain[source - mChannelMap.gainFirst];
        // Turns the level from the measurement's unit into converter volts. With gain 10, slope 2,
        // intercept 0 and level 0.2 this is 4 V, halved to 2 V on the large model.
        volts = gain * level * slope + intercept;
        if (mLargeModel) {
            volts *= 0.5;
        }
    } else if (mLargeModel && source == 11) {
        volts = level * 2.0 / 3.0;
    } else if (mLargeModel && source == 14) {
        volts = level * 3.413;
    } else if (!mLargeModel && source == 5) {
        volts = level * 25.0;
    }
    if (mLargeModel) {
        const auto at = std::find(mScanList.begin(), mScanList.end(), uint8_t(channel));
        if (at != mScanList.end()) {
            // Even places in the scan list use the first converter's offset and odd places the
            // second's. It is added here because the level is taken back to raw volts;
            // SingleReadVolts subtracts it.
            volts += settings.adcOffset[(at - mScanList.begin()) & 1];
        }
    }
    const bool testGain = mLargeModel && settings.testGain;
    // The scale runs downwards: at normal gain 10 V gives 0, 5 V gives 4096, 0 V gives 8192, and
    // -10 V gives 16384, which the clamp below holds at 16383.
    double code = testGain ? (10.417 - volts) * 16384.0 / 20.833 : (10.0 - volts) * 16384.0 / 20.0;
    code = std::isnan(code) ? 0.0 : std::clamp(code, 0.0, double(0x3FFF));
    int32_t mode = trigger->GetTriggerMode();
    // With a negative slope the raw signal falls while the measurement rises, so the modes 2 and 3
    // trade places: 5 - 2 = 3 and 5 - 3 = 2.
    if (slope < 0.0 && (mode == 2 || mode == 3)) {
        mode = 5 - mode;
    }
    mDriver->SetRegister(kTriggerSource, uint16_t(source), 0);
    mDriver->SetRegister(kTriggerLevel, 0, uint32_t(code));
    mDriver->SetRegister(kTriggerPre, 0, uint32_t(pre));
    mDriver->SetRegister(kTriggerPost, 0, uint32_t(post));
    // The mode follows the source, level and counts it applies to. Values outside 1 to 3 are sent
    // as 0, the value used elsewhere for no hardware trigger.
    mDriver->SetRegister(kTriggerMode, 0, mode >= 1 && mode <= 3 ? uint32_t(mode) : 0);
}

// ---- Start, stop and the stream ----

bool KX900Interface::StartSampling(int32_t startFrame)
{
    if (GetUsbDriver() == nullptr) {
        return false;
    }
    mDriver->StartSampling(uint16_t(startFrame));
    // Taken from the driver instead of assumed, so a failed start returns false and PollForData
    // leaves the stream alone.
    mStreaming = mDriver->IsStreaming();
    mDecoder.Reset();
    return mStreaming;
}

void KX900Interface::StopSampling()
{
    if (GetUsbDriver() != nullptr) {
        mDriver->StopSampling();
    }
    // Cleared even when the driver is gone, so that later polls do not try to decode. The outputs
    // switched on by PrepareSampling are then switched off.
    mStreaming = false;
    SwitchSamplingOutputs(mChannelMap.outputFirst, mChannelMap.outputLast, false);
    KorvoInterface::StopSampling();
}

void KX900Interface::PollForData()
{
    if (mStreaming && GetUsbDriver() != nullptr) {
        KX900DriverByteSource source(*mDriver);
        const KorvoTriggerState* trigger = TriggerState();
        // A backlog is delivered in one go once it has been decoded.
        const bool catchUp =
            source.BytesAvailable() > kKX900CatchUpBytes && (trigger == nullptr || !trigger->IsFastMonitor());
        // Remembers exactly which sensors were held, so that the same ones are released after the
        // poll. In fast monitoring nothing is held.
        QVector<KorvoSensor*> held;
        if (catchUp) {
            for (Halyx::ISensor* sensor : GetSensors()) {
                if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
                    korvo->SetHoldOutput(true);
                    held.append(korvo);
                }
            }
        }
        mDecoder.Poll(source, *this);
        for (KorvoSensor* sensor : held) {
            sensor->SetHoldOutput(false);
        }
    }
    // Outside the streaming test, so over-current is also noticed while no measurement runs.
    PollOvercurrentIfDue();
}

// ---- Single values and periods ----

double KX900Interface::SingleReadVolts(int32_t channel, uint32_t raw, double divisor)
{
    const KX900AnalogSettings& settings = mDecoder.Settings();
    // The four channels listed use the second converter's offset; all others use the first.
    const bool secondAdc = channel == 9 || channel == 10 || channel == 13 || channel == 14;
    const double volts = mDecoder.CodeToVolts(double(raw), divisor) - settings.adcOffset[secondAdc ? 1 : 0];
    return mDecoder.ScaleChannel(channel, volts);
}

bool KX900Interface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    const int32_t c = ChannelOf(sensor);
    if (GetUsbDriver() == nullptr || root == nullptr || c < 0) {
        return false;
    }
    const uint16_t ch = uint16_t(c);
    int want = 0;
    double divisor = 1.0;
    if (mChannelMap.IsSensorBusPort(c)) {
        IInterfaceRoot::SensorSampling facts;
        root->GetSensorSampling(sensor, facts);
        // The upper limit keeps the read inside the 256-byte buffer, and a size below 1 means
        // there is nothing to read.
        if (facts.sampleSize < 1 || facts.sampleSize > 255) {
            return false;
        }
        want = facts.sampleSize;
        mDriver->SetRegister(kSampleSize, ch, uint32_t(want));
    } else if (mChannelMap.IsGainInput(c)) {
        const double gain = GainOf(sensor);
        mDriver->SetRegister(kGain, ch, uint32_t(gain));
        // Keeps the decoder's stored gain equal to the one just sent to the device.
        mDecoder.Settings().gain[c - mChannelMap.gainFirst] = gain;
        // The large model returns one 2-byte code. The other returns a 4-byte value taken with
        // clock dividers of 1000, which is why the divisor is 1000 as well.
        want = mLargeModel ? 2 : 4;
        if (!mLargeModel) {
            SendPeriod(c, 0.01);
            mDriver->SetRegister(kClockDividerA, 4, 1000);
            mDriver->SetRegister(kClockDividerB, 4, 1000);
            divisor = 1000.0;
        }
    } else if (c >= mChannelMap.digitalPortFirst && c <= mChannelMap.digitalPortLast) {
        want = 4;
    } else {
        return false;
    }
    uint8_t bytes[kKX900SingleReadBytes] = {};
    int count = 0;
    // A short read counts as a failure, so partly filled bytes are not passed on to the sensor.
    if (!mDriver->ReadSample(ch, bytes, want, &count) || count != want) {
        return false;
    }
    int length = want;
    if (sensor->GetSensorID() == kFixedEchoSensor && want == 4) {
        const uint32_t echo = KX900Le32(bytes);
        // Takes off the fixed offset; an echo at or below it becomes 0, since the unsigned
        // subtraction would otherwise wrap to a huge value.
        KX900PutLe32(bytes, echo < kFixedEchoOffsetUs + 1 ? 0 : echo - kFixedEchoOffsetUs);
    }
    if (mChannelMap.IsAnalog(c)) {
        const uint32_t raw = mLargeModel ? uint32_t(bytes[0] | bytes[1] << 8) : KX900Le32(bytes);
        const double volts = SingleReadVolts(c, raw, divisor);
        // The raw code is replaced in the buffer by the voltage as a double, so analog sensors are
        // fed 8 bytes whatever size was read.
        std::memcpy(bytes, &volts, sizeof volts);
        length = int(sizeof volts);
    }
    return root->FeedSensorSamples(sensor, bytes, length, true);
}

double KX900Interface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const
{
    KX900PeriodQuery query;
    query.channel = ChannelOf(sensor);
    // A sensor that is on none of the channels gets 0.0. This test comes before the sensor is used
    // below.
    if (query.channel < 0) {
        return 0.0;
    }
    query.requested = period;
    query.burstFlag = burst;
    query.supportsTrigger = sensor->SupportsTrigger();
    query.minimumPeriod[0] = sensor->GetMinimumPeriod(false, false);
    query.minimumPeriod[1] = sensor->GetMinimumPeriod(false, true);
    query.currentPeriod = sensor->GetSamplePeriod(true);
    return mSampleClock.SupportedPeriod(mChannelMap, SensorChannelMask(), query, mScanList);
}

void KX900Interface::UpdateScanList(Halyx::ISensor*, Halyx::ISensor*)
{
    // Both sensors are ignored: the list is rebuilt in full from the channels that carry a sensor
    // now.
    KX900ScanList::Build(mChannelMap, SensorChannelMask(), mScanList);
}
