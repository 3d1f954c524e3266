/*
 * Finds the sensors on a wired interface's ports, sets their channels up for a run and moves the
 * streamed bytes into the sensors. A device has to be attached first; connection polling then
 * keeps the detected flag of each plug-detecting channel in step with the hardware. A run goes
 * through preparation, start, repeated data polls and stop, and the sampling flag and trigger
 * arming set during preparation decide what the later steps do. Armed triggers take another path:
 * the polled bytes are trigger states until one fires, and then the samples are fetched as a
 * block. Single reads, calibration, status and gain requests go straight to one port through the
 * same driver.
 */
#include "hardware/interfaces/modulon/ModulonInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "drivers/modulon/ModulonSensorCommands.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"

#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kPollBufferBytes = ModulonDriver::kStreamReadBytes;
// Serves both as the start time callers pass and as the channel entry sent on unchanged. It lies
// above 0x7FF, the highest value a computed entry can take, so the two cannot be confused.
constexpr uint16_t kStartAtOnce = 0xFFFE;
constexpr uint16_t kUserCalibrationArea = 197;
constexpr uint16_t kFactoryCalibrationArea = 1;
// One record holds four 32-bit fixed-point values or two doubles.
constexpr int kCalibrationRecordBytes = 16;
constexpr uint8_t kModeCommand = 9;

// Every PollForData of every interface runs on the data-engine worker, so one buffer serves them all.
uint8_t gPollBuffer[kPollBufferBytes];
// ReadSingleValue refuses samples of this size or more, so the largest sample it reads is 255
// bytes.
constexpr int kSingleReadBytes = 256;
uint8_t gSingleReadBuffer[kSingleReadBytes];
// Last plug-mask refresh of the dataloggers that need one while sampling.
qint64 gLastPlugMaskRefresh = 0;

// A sensor can be assigned to a channel without being plugged in, so having a sensor object is not
// enough: the detected flag must be set too.
bool IsConnectedChannel(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr && channel->GetSensor() != nullptr && channel->IsSensorDetected();
}

// Null when there is no application object or its trigger state is of another class.
// CaptureFiredTrigger uses the result unchecked, because it runs only after IsTriggerSource has
// found a trigger state.
KorvoTriggerState* TriggerState()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoTriggerState*>(halyx->GetTriggerState()) : nullptr;
}

// The sensor whose own measurement triggers a hardware trigger armed for this run.
bool IsTriggerSource(const KorvoTriggerState* trigger, const Halyx::ISensor* sensor)
{
    const Halyx::IMeasurement* source = trigger != nullptr ? trigger->GetTriggerMeasurement() : nullptr;
    return trigger != nullptr && trigger->IsHardwareTriggerArmed() && source != nullptr &&
           source->GetSensor() == sensor;
}

// The burst periods of trigger sensors in units of 0.1 us: 1, 2, 2.5, 4 and 5 times each power of
// ten from 1 us to 10 ms, then 100 ms.
constexpr int64_t kBurstPeriods[] = {
    10,   20,   25,    40,    50,    100,   200,   250,    400,    500,    1000,   2000,   2500,
    4000, 5000, 10000, 20000, 25000, 40000, 50000, 100000, 200000, 250000, 400000, 500000, 1000000,
};

// Whole steps of the period, as the device counts them; no cast of an out-of-range double.
double FloorToStep(double seconds, double stepsPerSecond)
{
    // The added thousandth of a step keeps rounding noise from costing a whole step: a product of
    // 2.9999999 still counts as 3. A true fraction is cut off, so 0.0027 s at 1000 steps per
    // second becomes 0.002 s.
    return std::floor(seconds * stepsPerSecond + 0.001) / stepsPerSecond;
}

} // namespace

ModulonInterface::ModulonInterface(int32_t type)
{
    SetType(type);
    LoadInterfaceDefinition(type);
    // These types report all ports in a single presence request; for the others PollForConnections
    // asks port by port.
    mPlugMaskInOneRequest = type == 16 || type == 25 || type == 26 || type == 28;
}

ModulonInterface::ModulonInterface() = default;

// Defined here because the header only forward-declares ModulonDriver, and unique_ptr needs the
// complete type to delete it.
ModulonInterface::~ModulonInterface()
{
    Detach();
}

UsbDriver* ModulonInterface::GetUsbDriver() const
{
    return mDriver != nullptr ? mDriver->GetUsbDriver() : nullptr;
}

bool ModulonInterface::SetUsbDriver(UsbDriver* driver)
{
    if (driver == nullptr) {
        Detach();
        return true;
    }
    // An existing driver object is kept and given the new USB driver, so attaching again without a
    // detach does not rebuild it.
    if (mDriver == nullptr) {
        mDriver = std::make_unique<ModulonDriver>(true);
    }
    // The USB driver goes in first, since the endpoint query and the product-specific requests
    // below travel through it.
    mDriver->SetUsbDriver(driver);
    mDriver->QueryTunnelEndpoints();
    mDriver->SetChannelCount(mChannels.size());
    // Remembered beyond this call because Detach must know whether host control has to be given
    // back.
    mUsbProductId = driver->GetProductId();
    switch (mUsbProductId) {
    case 6:
        mDriver->SetHostControl(true);
        break;
    case 2: {
        int major = 0;
        int minor = 0;
        if (mDriver->GetDeviceInfo(&major, &minor)) {
            // The version is compared as one number: 263 is 1 * 256 + 7, so firmware 1.7 and below
            // gets the message. Nothing else depends on this test.
            if (major * 256 + minor <= 263) {
                qDebug() << "ModulonInterface: link firmware" << major << minor
                         << "is due for an update, but no image is supplied";
            }
            // With major version 1, ReadChannel configures the port before each sample it asks
            // for.
            mConfigureBeforeSampleRead = major == 1;
        }
        break;
    }
    case 8:
        mDriver->ConfigureStopMode();
        break;
    case 3:
        // The result is ignored: attaching succeeds whether or not any runs were downloaded.
        RetrieveLoggedRoamexData();
        break;
    default:
        break;
    }
    return true;
}

void ModulonInterface::Detach()
{
    // Host control is released through the driver, so this has to come before the driver is
    // destroyed.
    if (mDriver != nullptr && mUsbProductId == 6) {
        mDriver->SetHostControl(false);
    }
    // The driver joins its receive thread while the USB driver it reads from still exists.
    mDriver.reset();
    mUsbProductId = 0;
}

void ModulonInterface::PollForConnections()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (GetUsbDriver() == nullptr || root == nullptr) {
        return;
    }
    // The handheld's channel 7 is told which sensor, if any, the program keeps for it.
    if (mType == 6 && mChannels.size() >= 8 && mChannels[7] != nullptr) {
        // Only a mismatch between the assigned sensor and the detected flag causes a request. The
        // third argument, a sample size in the other calls, carries the sensor id here, or 0 to
        // say that no sensor is kept.
        Halyx::IInterfaceChannel* channel = mChannels[7];
        Halyx::ISensor* sensor = channel->GetSensor();
        if (sensor != nullptr && !channel->IsSensorDetected()) {
            mDriver->ConfigureChannel(7, 0, uint16_t(sensor->GetSensorID()), false, false, true);
        } else if (sensor == nullptr && channel->IsSensorDetected()) {
            mDriver->ConfigureChannel(7, 0, 0, false, false, true);
        }
    }
    uint32_t mask = 0;
    if (mPlugMaskInOneRequest) {
        if (!mDriver->ReadSensorPresence(&mask)) {
            // A failed request counts as nothing plugged in, so detected sensors on plug-detecting
            // channels go through the unplug step below.
            mask = 0;
        }
    } else {
        // The mask has 32 bits, and shifting by 32 or more would be undefined; the loop below
        // applies the same bound when it tests a bit.
        for (int i = 0; i < mChannels.size() && i < 32; ++i) {
            if (mDriver->IsSensorPresent(i)) {
                mask |= 1u << i;
            }
        }
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        // Channels without plug detection keep their detected flag whatever the mask says.
        if (channel == nullptr || !root->HasPlugDetect(channel)) {
            continue;
        }
        // Only a change against the stored flag leads to action, so a sensor that stays plugged in
        // is identified once and not on each poll.
        const bool plugged = i < 32 && (mask & (1u << i)) != 0;
        if (plugged && !channel->IsSensorDetected()) {
            channel->SetSensorDetected(true);
            IdentifySensor(i);
        } else if (!plugged && channel->IsSensorDetected()) {
            channel->SetSensorDetected(false);
            OnSensorUnplugged(i);
        }
    }
    // Runs after the plug changes, so a sensor placed in this same poll has its parts updated as
    // well.
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (IsConnectedChannel(channel)) {
            root->UpdateSensorParts(channel->GetSensor());
        }
    }
}

void ModulonInterface::IdentifySensor(int channel)
{
    // Known to the database or carrying its own datasheet; an id of 0 places nothing.
    KorvoInterface::IdentifySensor(channel, int32_t(mDriver->ReadStableSensorId(channel)), false, true);
}

// Stops at the first channel that cannot be prepared. Without any connected sensor it succeeds
// with mSampling false, which makes StartSampling skip the stream and PollForData return early.
bool ModulonInterface::PrepareSampling()
{
    if (mDriver == nullptr) {
        return false;
    }
    mSampling = false;
    for (int i = 0; i < mChannels.size(); ++i) {
        if (!IsConnectedChannel(mChannels[i])) {
            continue;
        }
        mSampling = true;
        if (!PrepareChannel(i, mChannels[i]->GetSensor())) {
            return false;
        }
    }
    return true;
}

bool ModulonInterface::PrepareChannel(int channel, Halyx::ISensor* sensor)
{
    using namespace ModulonSensorCommands;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IInterfaceRoot::SensorSampling facts;
    if (root == nullptr || !root->GetSensorSampling(sensor, facts)) {
        return false;
    }
    // This period feeds the channel setup, the sample-rate command and the trigger counts alike,
    // so a partner's period must replace it before the first of them.
    double period = sensor->GetSamplePeriod(true);
    // An adapter that carries an echo-timing or rotary sensor runs at that sensor's period.
    ModulonDigitalInterface* adapters =
        root->HasModulonDigitalInterface() ? root->GetModulonDigitalInterface(false) : nullptr;
    if (Halyx::ISensor* partner = adapters != nullptr ? adapters->FindPeriodPartner(sensor) : nullptr) {
        period = partner->GetSamplePeriod(true);
        if (partner->GetZeroOnStart()) {
            partner->Zero();
        }
    }
    ChannelPeriod devicePeriod;
    // The conversion can refuse a period; the channel is then left unconfigured and the whole
    // preparation fails.
    if (!ToChannelPeriod(period, &devicePeriod)) {
        qDebug() << "ModulonInterface: channel" << channel << "has no usable period" << period;
        return false;
    }
    root->PrepareSensorForSampling(sensor, devicePeriod.decimation);
    if (sensor->GetZeroOnStart()) {
        // The sensor settles its zero at 5 samples per second.
        if (mChannels[channel]->GetChannelType() == 3 && facts.hasSampleRateCommand) {
            WriteSampleRate(*mDriver, channel, 0.2);
        }
        sensor->Zero();
    }
    if (!mDriver->ConfigureChannel(channel, devicePeriod.count, uint16_t(facts.sampleSize), false,
                                   facts.sendsResetCmd, devicePeriod.milliseconds)) {
        return false;
    }
    // Receives samples that are thrown away. The clamp below keeps a larger sample size from
    // running past its 64 bytes.
    uint8_t dropped[64];
    int actual = 0;
    if (facts.zeroOnRead && sensor->GetZeroOnStart()) {
        // The read is made for its effect on the sensor, so neither its result nor its bytes are
        // looked at.
        mDriver->ReadSample(channel, dropped, std::clamp(facts.sampleSize, 0, 64), &actual);
    }
    const int32_t id = sensor->GetSensorID();
    // These ids are the ones ListChannelSensors offers for channels 2 and 3 of several
    // dataloggers. They get one discarded two-byte read before the run.
    if (id >= 2008 && id <= 2011) {
        mDriver->ReadSample(channel, dropped, 2, &actual);
    }
    // Has to follow the zeroing above, which may have left the sensor at the 0.2 s rate; this
    // command puts the run's own period in place.
    if (facts.hasSampleRateCommand && !WriteSampleRate(*mDriver, channel, period)) {
        return false;
    }
    // Comes after ConfigureChannel because arming configures the channel again, for one-byte
    // trigger states instead of samples.
    if (sensor->SupportsTrigger() && !PrepareTrigger(channel, sensor, period)) {
        return false;
    }
    // Gain is sent without a result, so a gain request that fails does not end the preparation.
    if (sensor->SupportsGain()) {
        SendGain(channel, sensor);
    }
    return true;
}

bool ModulonInterface::PrepareTrigger(int channel, Halyx::ISensor* sensor, double period)
{
    using namespace ModulonSensorCommands;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    KorvoTriggerState* trigger = TriggerState();
    if (trigger == nullptr || root == nullptr) {
        return true;
    }
    // Both the program's flag and the device's trigger block are cleared first. If a later step
    // returns early, no arming from an earlier run is left standing.
    trigger->SetHardwareTriggerArmed(false);
    WriteTriggerBlock(*mDriver, channel, 0, {}, 0);
    const Halyx::IMeasurement* source = trigger->GetTriggerMeasurement();
    int16_t level = 0;
    TriggerCounts counts;
    uint16_t flags = 0;
    // Another sensor's measurement triggers in software: its map is none of this sensor's business.
    if (trigger->GetTriggerMode() != 0 && source != nullptr && source->GetSensor() == sensor) {
        double slope = 0.0;
        double intercept = 0.0;
        // The device compares raw values, so the level the user chose is carried back through the
        // linear map between the raw measurement and the trigger measurement. Without a raw
        // measurement or a level that converts, preparation fails.
        const Halyx::IMeasurement* raw = root->GetRawLinearMap(source, slope, intercept);
        if (raw == nullptr || !ToRawTriggerLevel(slope, intercept, trigger->GetTriggerLevel(), &level)) {
            qDebug() << "ModulonInterface: the trigger level of channel" << channel << "has no raw value";
            return false;
        }
        int32_t mode = trigger->GetTriggerMode();
        // Rising through a level turns into falling through its raw value when the map inverts.
        if (slope < 0 && (mode == 2 || mode == 3)) {
            // Subtracting from 5 swaps the two modes: 2 becomes 3 and 3 becomes 2.
            mode = 5 - mode;
        }
        const int32_t index = root->GetRawMeasurementIndex(sensor, raw);
        // A raw measurement without an index cannot be named to the device. Level, counts and
        // flags stay zero, so the block written below leaves the trigger disarmed and the channel
        // streams ordinary samples.
        if (index < 0) {
            level = 0;
        } else {
            counts = ToTriggerCounts(trigger->GetPreTriggerTime(), trigger->GetPostTriggerTime(), period);
            // The low four bits hold the measurement index and 0x10 is set for each armed trigger.
            // Mode 1 adds 0x80, mode 2 adds 0x20 and the others add nothing: index 1 in mode 2
            // gives 0x31.
            flags = uint16_t((index & 0x0F) | 0x10 | (mode == 1 ? 0x80 : mode == 2 ? 0x20 : 0));
            // The sensor now streams one trigger-state byte a millisecond.
            if (!mDriver->ConfigureChannel(channel, 1, 1, false, true, true)) {
                return false;
            }
            // Set only once the channel streams trigger states, because PollForData takes this
            // flag to mean that the source's bytes are states and not samples.
            trigger->SetHardwareTriggerArmed(true);
        }
    }
    return WriteTriggerBlock(*mDriver, channel, level, counts, flags);
}

void ModulonInterface::SendGain(int channel, Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return;
    }
    const QList<int32_t> options = root->GetSensorGainOptions(sensor);
    // The gain is an index into the options; one outside the list sends nothing. The whole command
    // sits in the address, so no data bytes follow. Range-command sensors take the factor alone,
    // sensor 243 also takes the input number, and other sensors get no command.
    const auto send = [&](int32_t gain, uint8_t input) {
        if (gain < 0 || gain >= options.size()) {
            return;
        }
        const auto factor = uint8_t(options[gain] & 0xFF);
        if (sensor->UsesRangeCommand()) {
            mDriver->WriteMemory(channel, ModulonAddress::Word(kModeCommand, factor), nullptr, 0);
        } else if (sensor->GetSensorID() == 243) {
            mDriver->WriteMemory(channel, ModulonAddress::Banked(kModeCommand, factor, input), nullptr, 0);
        }
    };
    send(sensor->GetGain(), 0);
    if (sensor->GetGainInputCount() > 1) {
        send(sensor->GetSecondGain(), 1);
    }
    // Runs even when no command was sent.
    root->ApplySensorGainSelection(sensor);
}

bool ModulonInterface::StartSampling(int32_t startTime)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || root == nullptr) {
        return false;
    }
    // Each port starts out marked as not sampled, so skipped and inactive channels still have an
    // entry in the list.
    std::vector<uint16_t> entries(size_t(mChannels.size()), ModulonDriver::kChannelNotSampled);
    bool any = false;
    for (int i = 0; i < mChannels.size() && i < 16; ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        if (!IsConnectedChannel(channel) || !channel->GetSensor()->IsActive()) {
            continue;
        }
        IInterfaceRoot::SensorSampling facts;
        root->GetSensorSampling(channel->GetSensor(), facts);
        // The first-sample time is turned from seconds into whole milliseconds and bounded, so the
        // cast cannot overflow.
        const int64_t offset = int64_t(std::clamp(facts.firstSampleTime * 1000.0, 0.0, 65535.0));
        // Start times wrap at 2048: a start of 2040 with an offset of 20 gives 2060, which is sent
        // as 12. An immediate start ignores the offset.
        entries[size_t(i)] =
            startTime == kStartAtOnce ? kStartAtOnce : uint16_t((int64_t(startTime) + offset) & 0x7FF);
        any = true;
    }
    // Lets the new run report a stream error again; ReportStreamError raises at most one until
    // this is cleared.
    mStreamErrorReported = false;
    // With nothing to stream the start still succeeds, without a request to the device.
    return !mSampling || !any || mDriver->StartStreaming(entries);
}

void ModulonInterface::StopSampling()
{
    if (mDriver != nullptr) {
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        for (int i = 0; i < mChannels.size(); ++i) {
            Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
            // Type 8 gets a stop only on ports that have a sensor; the other types have all their
            // ports stopped.
            if (sensor != nullptr || mType != 8) {
                mDriver->StopChannel(i, 0);
            }
            IInterfaceRoot::SensorSampling facts;
            if (sensor != nullptr && sensor->IsConnected() && mType == 6 && i < 4 && root != nullptr &&
                root->GetSensorSampling(sensor, facts)) {
                // The handheld's ports hold a last sample in the sensor: a data read takes it away.
                uint8_t dropped[64];
                int actual = 0;
                mDriver->ReadMemory(i, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), dropped,
                                    std::clamp(facts.sampleSize, 0, 64), &actual);
            }
        }
    }
    KorvoInterface::StopSampling();
}

void ModulonInterface::PollForData()
{
    if (mDriver != nullptr && (mType == 25 || mType == 26)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - gLastPlugMaskRefresh > 3000) {
            gLastPlugMaskRefresh = now;
            // The mask is not used here: the request is made for its own sake, at most once in
            // three seconds, and comes before the sampling check.
            uint32_t mask = 0;
            mDriver->ReadSensorPresence(&mask);
        }
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || !mSampling || root == nullptr) {
        return;
    }
    const KorvoTriggerState* trigger = TriggerState();
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
        IInterfaceRoot::SensorSampling facts;
        if (sensor == nullptr || !sensor->IsActive() || !root->GetSensorSampling(sensor, facts)) {
            continue;
        }
        // Decides how the channel's bytes are read and where they go: one-byte states for an armed
        // trigger source, otherwise samples of the sensor's size, taken as at least 1.
        const bool triggerSource = IsTriggerSource(trigger, sensor);
        int count = 0;
        if (!mDriver->ReadChannelData(i, gPollBuffer, kPollBufferBytes,
                                      triggerSource ? 1 : std::max(1, facts.sampleSize), &count)) {
            // A failure on one channel does not keep the remaining ones from being read.
            ReportStreamError();
            continue;
        }
        if (count == 0) {
            continue;
        }
        if (triggerSource) {
            if (!CaptureFiredTrigger(i, sensor, facts.sampleSize, count)) {
                return;
            }
            continue;
        }
        // An adapter's bytes are its digital events, not plain samples.
        if (sensor->IsDigitalTimingSensor()) {
            root->GetModulonDigitalInterface(false)->DecodeAdapterData(sensor, gPollBuffer, count, false);
            continue;
        }
        root->FeedSensorSamples(sensor, gPollBuffer, count, false);
    }
}

bool ModulonInterface::CaptureFiredTrigger(int channel, Halyx::ISensor* sensor, int sampleSize, int count)
{
    using namespace ModulonSensorCommands;
    // Bit 0 of a state byte says that the trigger fired. The bytes must be examined before the
    // capture, which overwrites the same buffer.
    if (std::none_of(gPollBuffer, gPollBuffer + count, [](uint8_t state) { return (state & 1) != 0; })) {
        return true;
    }
    KorvoTriggerState* trigger = TriggerState();
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    trigger->SetTriggered(true);
    // All channels are stopped before the captured samples are fetched, not just the trigger
    // source.
    for (int i = 0; i < mChannels.size(); ++i) {
        mDriver->StopChannel(i, 0);
    }
    const double period = sensor->GetSamplePeriod(true);
    // Worked out from the same times and sample period as in PrepareTrigger; the placement of the
    // samples relies on the two results agreeing.
    const TriggerCounts counts =
        ToTriggerCounts(trigger->GetPreTriggerTime(), trigger->GetPostTriggerTime(), period);
    ModulonSensorCommands::TriggerCapture capture;
    if (!ModulonSensorCommands::CaptureTrigger(*mDriver, channel, sampleSize, counts, gPollBuffer,
                                               kPollBufferBytes, &capture)) {
        qDebug() << "ModulonInterface: the trigger capture of channel" << channel << "failed";
        return false;
    }
    // The counts the sensor was armed with, cut to what was read back, place the samples in the run.
    const int64_t last = int64_t(capture.lastSample);
    // The trigger lies the post-trigger count before the last sample. With a last sample of 1500,
    // 1000 post-trigger counts and a 0.0001 s period, it is at 500 * 0.0001 = 0.05 s. If 1200
    // samples were read, delivery starts at index 300.
    trigger->SetTriggerTime(period * double(last - counts.post));
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        // Listeners hear of the trigger after its time is set and before the samples reach the
        // sensor.
        halyx->TriggerOccurred.Raise(0);
    }
    root->DeliverTriggerCapture(sensor, last - capture.samples, gPollBuffer, capture.bytes);
    return true;
}

void ModulonInterface::ReportStreamError()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (mStreamErrorReported || halyx == nullptr) {
        return;
    }
    mStreamErrorReported = true;
    const int error = mDriver->GetStreamError();
    // An overflow on either the device or the host side is reported as 3, any other stream error
    // as 2.
    const bool overflow =
        error == ModulonStreamError::DeviceOverflow || error == ModulonStreamError::HostOverflow;
    Halyx::ErrorEventArgs args(overflow ? 3 : 2, 0, true);
    halyx->HardwareError.Raise(*halyx, args);
}

int ModulonInterface::PortOf(int32_t channelID) const
{
    // Giving -1 without a driver lets callers test the port alone before they use mDriver. The
    // port is the channel's position in mChannels, which need not equal its id.
    if (mDriver == nullptr) {
        return -1;
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        if (mChannels[i] != nullptr && mChannels[i]->GetChannelID() == channelID) {
            return i;
        }
    }
    return -1;
}

bool ModulonInterface::ResetSensor(int32_t channelID)
{
    const int port = PortOf(channelID);
    return port >= 0 &&
           mDriver->WriteMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kTareCommand), nullptr, 0);
}

bool ModulonInterface::ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes)
{
    const int port = PortOf(channelID);
    int actual = 0;
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->ReadMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), bytes, length,
                               &actual);
}

bool ModulonInterface::WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    const int port = PortOf(channelID);
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->WriteMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), bytes,
                                length);
}

bool ModulonInterface::ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes)
{
    const int port = PortOf(channelID);
    if (port < 0 || length <= 0) {
        return false;
    }
    // The driver writes straight into the array, so it must have its full length first. Afterwards
    // it is cut to what came: if 10 of 16 bytes arrive, the caller gets those 10 together with
    // false.
    bytes.resize(length);
    int actual = 0;
    const bool read = mDriver->ReadSensorBlock(port, kUserCalibrationArea,
                                               reinterpret_cast<uint8_t*>(bytes.data()), length, &actual);
    bytes.resize(read ? std::clamp(actual, 0, length) : 0);
    return read && actual == length;
}

bool ModulonInterface::WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    const int port = PortOf(channelID);
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->WriteSensorBlock(port, kUserCalibrationArea, bytes, length);
}

void ModulonInterface::RefreshBatteryStatus()
{
    // Cleared before the request, so a failed read leaves -1 and not an old level.
    mBatteryLevel = -1;
    uint32_t level = 0;
    if (mDriver != nullptr && mDriver->ReadBatteryStatus(&level, &mBatteryCharging, &mBatteryFull)) {
        // The bound keeps a very large unsigned level from turning negative and looking like an
        // unread one.
        mBatteryLevel = int32_t(std::min<uint32_t>(level, 0x7FFFFFFF));
    }
}

// Gives the values of the last refresh without asking the device; either pointer may be null.
int32_t ModulonInterface::GetBatteryLevel(bool* charging, bool* full) const
{
    if (charging != nullptr) {
        *charging = mBatteryCharging;
    }
    if (full != nullptr) {
        *full = mBatteryFull;
    }
    return mBatteryLevel;
}

bool ModulonInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    const int port = mChannels.indexOf(FindChannelBySensor(sensor));
    IInterfaceRoot::SensorSampling facts;
    if (mDriver == nullptr || root == nullptr || port < 0 || !root->GetSensorSampling(sensor, facts) ||
        facts.sampleSize <= 0 || facts.sampleSize >= kSingleReadBytes) {
        return false;
    }
    // Sets the port to a 100 ms period for this one sample. PrepareChannel sets the sensor's own
    // period again before a run.
    mDriver->ConfigureChannel(port, 100, uint16_t(facts.sampleSize), false, false, true);
    int actual = 0;
    // The buffer keeps its bytes between calls, so a short answer is refused before leftovers
    // could be taken for part of the sample.
    if (!mDriver->ReadSample(port, gSingleReadBuffer, facts.sampleSize, &actual) ||
        actual < facts.sampleSize) {
        return false;
    }
    return root->FeedSensorSamples(sensor, gSingleReadBuffer, facts.sampleSize, true);
}

bool ModulonInterface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                          bool) const
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // The id is used directly as an index into the channels here, not looked up as in PortOf. An
    // id out of range adds nothing and still gives true.
    if (channelID < 0 || channelID >= mChannels.size() || mChannels[channelID] == nullptr ||
        database == nullptr) {
        return true;
    }
    const auto appendGroup = [&](int32_t group) { AppendGroupSensors(group, sensors); };
    const auto appendSensor = [&](int32_t id) { AppendNamedSensor(id, sensors); };
    // The sensor now on the channel is considered before the interface type, so a range-command
    // sensor gets its group even on a built-in channel.
    const Halyx::ISensor* present = mChannels[channelID]->GetSensor();
    if (present != nullptr && present->UsesRangeCommand()) {
        appendGroup(6);
    } else if (mType == 6 && (channelID == 4 || channelID == 5)) {
        appendSensor(136);
    } else if (mType == 6 && channelID == 6) {
        appendSensor(2002);
    } else if (mType == 6 && channelID == 7) {
        appendSensor(2003);
        appendSensor(2001);
    } else if ((mType == 7 || mType == 16 || mType == 25 || mType == 26 || mType == 28) &&
               (channelID == 2 || channelID == 3)) {
        appendSensor(channelID == 2 ? 2008 : 2009);
    } else if (mType == 8 && (channelID == 2 || channelID == 3)) {
        appendSensor(channelID == 2 ? 2010 : 2011);
    } else {
        appendGroup(1);
    }
    return true;
}

int32_t ModulonInterface::ReadSensorStatus(const Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const int port = mChannels.indexOf(FindChannelBySensor(sensor));
    if (mDriver == nullptr || root == nullptr || sensor == nullptr || port < 0) {
        return -1;
    }
    const int32_t id = sensor->GetSensorID();
    if (id == 1128) {
        uint8_t bytes[7] = {};
        int actual = 0;
        // Sensor 1128 carries its status inside the sample, in bits 4 and 5 of the fifth byte:
        // 0x2C gives 2.
        return mDriver->ReadSample(port, bytes, 7, &actual) && actual >= 7 ? (bytes[4] >> 4) & 3 : -1;
    }
    IInterfaceRoot::SensorSampling facts;
    if (!root->GetSensorSampling(sensor, facts) || facts.statusReadSize == 0) {
        return -1;
    }
    // The 64-bit result leaves negative values free to mean failure beside any 32-bit status word.
    const int64_t status = ModulonSensorCommands::ReadStatusWord(*mDriver, port, facts.statusReadSize);
    if (status < 0) {
        return -1;
    }
    // Sensor 1129 keeps its status in bits 4 and 5 of the word; for the others the whole word is
    // passed on.
    return id == 1129 ? int32_t((status >> 4) & 3) : int32_t(uint32_t(status));
}

double ModulonInterface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period,
                                                  bool burst) const
{
    if (sensor == nullptr || FindChannelBySensor(sensor) == nullptr) {
        return 0.0;
    }
    if (burst && sensor->SupportsTrigger()) {
        const double shortest = std::max(sensor->GetMinimumPeriod(false, true), period);
        // Burst periods are rounded up to the next entry of the series, never below the sensor's
        // minimum: 3 us is 30 units, the first entry not below it is 40, and the result is 4 us.
        // Anything beyond the series gets 0.1 s.
        const double units = std::floor(shortest * 1e7 + 0.001);
        for (const int64_t candidate : kBurstPeriods) {
            if (double(candidate) >= units) {
                return double(candidate) / 1e7;
            }
        }
        return 0.1;
    }
    if (mType == 6) {
        // Periods are rounded down here, so 130 us becomes 100 us. One shorter than a step comes
        // out as 0 and is raised to the minimum: 20 us for sensor 2001, 50 us for the rest.
        return std::max(sensor->GetSensorID() == 2001 ? 0.00002 : 0.00005, FloorToStep(period, 20000));
    }
    return std::max(0.001, FloorToStep(period, 1000));
}

bool ModulonInterface::IsInUse() const
{
    for (Halyx::ISensor* sensor : GetSensors()) {
        if (sensor != nullptr && !sensor->CanRemove()) {
            return true;
        }
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    return root != nullptr && root->IsReattachingInterface();
}

bool ModulonInterface::ReadFactoryCalibration(int32_t channelIndex, int32_t count,
                                              QVector<double>& parameters)
{
    // The count is limited so that the length fits 16 bits: 4095 records make 65520 bytes. The
    // channel is given by position, not by id.
    if (mDriver == nullptr || channelIndex < 0 || channelIndex >= mChannels.size() || count <= 0 ||
        count > 0xFFFF / kCalibrationRecordBytes) {
        return false;
    }
    const int length = count * kCalibrationRecordBytes;
    QByteArray block(length, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    int actual = 0;
    // A short answer would leave records unread: no calibration is made of them.
    if (!mDriver->ReadSensorBlock(channelIndex, kFactoryCalibrationArea, bytes, length, &actual) ||
        actual < length) {
        return false;
    }
    const Halyx::ISensor* sensor =
        mChannels[channelIndex] != nullptr ? mChannels[channelIndex]->GetSensor() : nullptr;
    // Without a sensor the id is 0, and the records are read as fixed-point values.
    const int32_t id = sensor != nullptr ? sensor->GetSensorID() : 0;
    if (id == 266 || id == 2055) {
        // The photogate adapters keep doubles: the 266 its gate spacing, the 2055 one for each of its
        // two gate pairs, whose mean it uses.
        for (int k = 0; k < (id == 2055 ? 2 : 1); ++k) {
            // The eight bytes are assembled in little-endian order first and then copied into a
            // double, which works whatever the computer's byte order. Both values of a 2055 fit in
            // a single record.
            const quint64 word = qFromLittleEndian<quint64>(bytes + 8 * k);
            double value = 0.0;
            std::memcpy(&value, &word, sizeof value);
            parameters.append(value);
        }
        return true;
    }
    for (int offset = 0; offset + 4 <= length; offset += 4) {
        // Dividing by 65536 puts the binary point after the upper 16 bits: a stored 98304 becomes
        // 1.5. Each record appends four values.
        parameters.append(double(qFromLittleEndian<qint32>(bytes + offset)) / 65536.0);
    }
    return true;
}

bool ModulonInterface::ReadSensorDatasheet(int32_t channelIndex, QDomElement& sensorElement)
{
    return mDriver != nullptr && channelIndex >= 0 && channelIndex < mChannels.size() &&
           mDriver->ReadSensorDatasheet(channelIndex, &sensorElement);
}

bool ModulonInterface::ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes)
{
    const int port = PortOf(channelID);
    if (port < 0 || bytes == nullptr || length <= 0 || length > 0xFFFF) {
        return false;
    }
    if (mConfigureBeforeSampleRead) {
        mDriver->ConfigureChannel(port, 100, uint16_t(length), false, false, true);
    }
    int actual = 0;
    // A sample cut short would be read as a whole one.
    return mDriver->ReadSample(port, bytes, length, &actual) && actual >= length;
}

bool ModulonInterface::SendSensorCommand(Halyx::ISensor* sensor, int32_t parameter, int32_t byteCount)
{
    const int port = mChannels.indexOf(FindChannelBySensor(sensor));
    // The limit of two parameter bytes also keeps the write within the three-byte command.
    if (mDriver == nullptr || sensor == nullptr || port < 0 || byteCount < 1 || byteCount > 2) {
        return false;
    }
    // Low byte first: a parameter of 0x1234 goes out as 9, 0x34, 0x12, or as 9, 0x34 when
    // byteCount is 1. Unlike in SendGain, the command travels as data and not in the address.
    const uint8_t command[3] = {kModeCommand, uint8_t(parameter & 0xFF), uint8_t((parameter >> 8) & 0xFF)};
    return mDriver->WriteMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), command,
                                1 + byteCount);
}
