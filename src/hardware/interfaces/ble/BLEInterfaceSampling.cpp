/*
 * Runs the live side of the interface: polling the link and the sample data, preparing, starting
 * and stopping a run, hardware triggers, and attaching or dropping the driver. PollForConnections
 * confirms a link and then applies what was noted in pending flags and masks; PollForData reads
 * each channel into mSampleBuffer and feeds its sensor. A run goes through PrepareSampling, which
 * sets mSamplingEnabled and mSyncBase, then StartSampling, which depends on both, then
 * StopSampling. Event handlers and resets can drop mDriver along the way, so it is tested again
 * after such steps.
 */
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ble/BLEChannelSensors.h"

#include "core/util/TickCount.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/DigitalInputSupport.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "platform/keyboard/IKeyboardState.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Start value that stands for an immediate start. Computed times are masked to 0x7FF, so they
// cannot collide with it.
constexpr int32_t kBLEStartNow = 0xFFFE;

// trunc(x) when it is finite and fits the range; false otherwise, so no wild value reaches a device.
bool TruncInto(double x, int64_t low, int64_t high, int64_t& out)
{
    if (!std::isfinite(x)) {
        return false;
    }
    const double t = std::trunc(x);
    // The range is tested after truncation, so 0.9 with a low bound of 1 is refused. On failure
    // out keeps its former value.
    if (t < static_cast<double>(low) || t > static_cast<double>(high)) {
        return false;
    }
    out = static_cast<int64_t>(t);
    return true;
}

// Like TruncInto, but brings a value outside the range to the nearer bound. NaN gives low, and the
// infinities give low or high.
int64_t TruncClamped(double x, int64_t low, int64_t high)
{
    if (std::isnan(x)) {
        return low;
    }
    const double t = std::trunc(x);
    // The comparison is made in double because casting an out-of-range double to an integer is
    // undefined.
    if (t <= static_cast<double>(low)) {
        return low;
    }
    if (t >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<int64_t>(t);
}

// Writes two bytes in place, low byte first: 0x1234 is stored as 34 12.
void PutU16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// True only while SetUpHardwareTrigger has left the trigger armed and its measurement belongs to
// this sensor; PollForData then treats the channel's data as a triggered burst.
bool IsTriggerSourceOf(const KorvoTriggerState* trigger, const Halyx::ISensor* sensor)
{
    const Halyx::IMeasurement* source = trigger != nullptr ? trigger->GetTriggerMeasurement() : nullptr;
    return trigger != nullptr && trigger->IsHardwareTriggerArmed() && source != nullptr &&
           source->GetSensor() == sensor;
}

} // namespace

// ---- Connection poll ----

void BLEInterface::PollForConnections()
{
    // Taking the flag with exchange handles each request once, and a request made during ConnectTo
    // is kept for the next poll.
    if (mDisconnectRequested.exchange(false)) {
        ConnectTo(QString());
        return;
    }
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    // A pending error takes the whole poll: it is reported, the driver may be dropped, and the
    // other steps wait for the next poll.
    if (mErrorPending.load()) {
        const int32_t error = mLastError.load();
        if (halyx != nullptr) {
            Halyx::ErrorEventArgs args(error, mType, true);
            halyx->HardwareError.Raise(*halyx, args);
        }
        // Error 3 is reported but leaves the driver in place.
        if (error != 3) {
            if (IsErrorLogging()) {
                qInfo("BLEInterface::PollForConnections deleting driver due to error");
            }
            mKeepInterface = false;
            ResetInterface();
        }
        mErrorPending = false;
        return;
    }
    RaisePendingKorvocodeStatus();
    RaisePendingGMEvent();
    FinishMeltTempOperation();
    CheckOvercurrent();
    HandleOverload();
    ApplyTriggeredChannels();
    if (!mConnectionConfirmed && mDriver != nullptr) {
        // False means that the connection was dropped or refused, so the rest of this poll has
        // nothing to work on.
        if (!ConfirmLink()) {
            return;
        }
    }
    // Raised on every poll that gets this far with a confirmed link, not only when the state has
    // changed, so handlers must expect repeats.
    if (mConnectionConfirmed && halyx != nullptr) {
        Halyx::BatteryStatusChangedEventArgs args(this, mBatteryLow.load());
        halyx->BatteryStatusChanged.Raise(*halyx, args);
    }
    // A link reset above may have dropped the driver; the channels still follow the reported ids.
    ApplyDetectedChannels();
    ReconcileChannelSensors(false);
    ComputePendingDeclination();
    RunAccessoryStep();
    AnnounceConfirmedSensors();
}

// Finishes a new link: connects, matches the channels to the reported sensors, asks the user's
// side about data held in the device, and completes or gives up the connection. Returns true only
// if a driver is still there at the end.
bool BLEInterface::ConfirmLink()
{
    IBLEDevice* device = mDriver->GetDevice();
    // Connect answers at once for a live link and otherwise gives the device 5000 ms to make one.
    mConnectionConfirmed = device != nullptr && device->Connect(5000);
    qInfo("KorvoBLEInterface: Connection %s", mConnectionConfirmed ? "succeeded" : "failed");
    if (!mConnectionConfirmed) {
        mAccessoryPortActive = false;
        mDetectedAccessoryKind = 0;
        // The failed driver is deleted here, and the false result keeps PollForConnections from
        // going on with it.
        DeleteDriver(true);
        return false;
    }
    KorvoSensor* first = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first());
    if (mType == 1024 && first != nullptr) {
        first->RefreshPartsMask();
    }
    ApplyDetectedChannels();
    bool logging = false;
    bool newData = false;
    int32_t logLength = 0;
    int32_t capacity = 0;
    // Asked only when no USB driver is attached; SetUsbDriver reads the log status itself.
    if (mDriver->GetUsbDriver() == nullptr && mDriver->GetLogStatus(logging, newData, logLength, capacity)) {
        mLogMemorySize = capacity;
    }
    // Holding Shift counts as new data, which brings up the question below even for data already
    // seen, provided the log is not empty.
    newData = newData || GetKeyboardState().IsShiftHeld();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    // A device that is logging raises the question in any case; otherwise there must be new data
    // and a log of nonzero length.
    if (logging || (newData && logLength != 0)) {
        // The sensors are put on the channels before the event, so that its handlers see the
        // interface as it will be.
        ReconcileChannelSensors(true);
        Halyx::ConnectAndHarvestDataQueryEventArgs args(this);
        // The default is to connect; a handler refuses by clearing mConnect.
        args.mConnect = true;
        args.mHarvest = false;
        if (halyx != nullptr) {
            halyx->ConnectAndHarvestDataQuery.Raise(*halyx, args);
        }
        if (args.mConnect) {
            CompleteConnection();
        } else {
            // After a refusal the sensors just added are taken off again, apart from those that
            // report they cannot be removed, and then the link is closed.
            for (Halyx::IInterfaceChannel* channel : mChannels) {
                Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
                if (sensor != nullptr && sensor->CanRemove() && halyx != nullptr) {
                    halyx->RemoveSensor(sensor, false, false);
                }
            }
            ConnectTo(QString());
            return false;
        }
    } else {
        ReconcileChannelSensors(true);
        CompleteConnection();
    }
    // The driver is tested again because the handlers and CompleteConnection have run since it was
    // last used.
    if ((mType == 1024 || mType == 1057) && mDriver != nullptr) {
        mDriver->RequestSensorIds(0);
    }
    return mDriver != nullptr;
}

void BLEInterface::RaisePendingKorvocodeStatus()
{
    // The status is taken and cleared in one step. If nobody listens to the event it is gone, and
    // a later handler does not receive it.
    const int32_t status = mPendingKorvocodeStatus.exchange(0);
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (status != 0 && halyx != nullptr && halyx->KorvocodeStatusChanged.HasHandlers()) {
        Halyx::KorvocodeStatusChangedEventArgs args(this, status);
        halyx->KorvocodeStatusChanged.Raise(*halyx, args);
    }
}

void BLEInterface::HandleOverload()
{
    if (!mOverloadPending.exchange(false)) {
        return;
    }
    // The overload is not tied to a channel here; the sensor on the first channel reports it for
    // the interface.
    if (KorvoSensor* first = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first())) {
        first->ReportDataOverflow();
    }
}

void BLEInterface::ApplyTriggeredChannels()
{
    // Bit n stands for channel n: a mask of 5 marks the first and third channels. The bits are
    // taken in one step, so one set meanwhile waits for the next poll.
    const uint32_t mask = mTriggeredChannelMask.exchange(0);
    // A 32-bit mask has no bit for channel 32 and above, and shifting that far would be undefined.
    for (int n = 0; n < mChannels.size() && n < 32 && mask != 0; ++n) {
        if ((mask & (1u << n)) != 0) {
            if (KorvoSensor* sensor = BLEChannelSensor(mChannels[n])) {
                sensor->SetPreTriggerDelivered(true);
            }
        }
    }
}

void BLEInterface::ApplyDetectedChannels()
{
    uint32_t changed = 0;
    uint32_t detected = 0;
    {
        std::lock_guard<std::mutex> lock(mSensorIdMutex);
        // Both masks are read under one lock so that they belong together. Only the change bits
        // are cleared; the detected mask holds the lasting state. Changed 3 with detected 1 marks
        // channel 0 as present and channel 1 as absent.
        changed = mDetectedChannelsChanged;
        detected = mDetectedChannelMask;
        mDetectedChannelsChanged = 0;
    }
    for (int n = 0; n < mChannels.size() && n < 32; ++n) {
        if ((changed & (1u << n)) != 0 && mChannels[n] != nullptr) {
            mChannels[n]->SetSensorDetected((detected & (1u << n)) != 0);
        }
    }
}

// Works out the magnetic declination once a sensor 2038 has a position. The pending flag is
// cleared here only when no such sensor is attached, so while one is attached without a position
// the next poll tries again.
void BLEInterface::ComputePendingDeclination()
{
    if (!mDeclinationPending) {
        return;
    }
    bool found = false;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        KorvoSensor* sensor = BLEChannelSensor(channel);
        if (sensor == nullptr || sensor->GetSensorID() != 2038) {
            continue;
        }
        found = true;
        double values[3] = {0.0, 0.0, 0.0};
        for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
            const int32_t id = measurement != nullptr ? measurement->GetID() : 0;
            if (id >= 5 && id <= 7) {
                // Measurements 5, 6 and 7 go to values[0], values[1] and values[2].
                values[id - 5] = measurement->GetCurrentValue();
            }
        }
        // A 0 in either of the first two values is taken as no position yet. The third value is
        // divided by 1000 before it is passed on.
        if (values[0] != 0.0 && values[1] != 0.0) {
            ComputeMagneticDeclination(values[1], values[0], values[2] / 1000.0);
        }
    }
    if (!found) {
        mDeclinationPending = false;
    }
}

void BLEInterface::AnnounceConfirmedSensors()
{
    uint32_t mask = 0;
    {
        std::lock_guard<std::mutex> lock(mSensorIdMutex);
        // The mask is copied and cleared under the lock, and the events are raised after its
        // release, so that a handler may remove or move a sensor, which locks the same mutex.
        mask = mConfirmedSensorMask;
        mConfirmedSensorMask = 0;
    }
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    for (int n = 0; n < mChannels.size() && n < 32 && mask != 0; ++n) {
        Halyx::ISensor* sensor = mChannels[n] != nullptr ? mChannels[n]->GetSensor() : nullptr;
        if ((mask & (1u << n)) != 0 && sensor != nullptr && halyx != nullptr) {
            Halyx::SensorEventArgs args(sensor);
            halyx->SensorConnected.Raise(*halyx, args);
        }
    }
}

// ---- Data poll ----

void BLEInterface::PollForData()
{
    if (mDriver == nullptr) {
        return;
    }
    if (mErrorPending.load()) {
        const int32_t error = mLastError.load();
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::ErrorEventArgs args(error, mType, true);
            halyx->HardwareError.Raise(*halyx, args);
        }
        // Unlike in PollForConnections, error 2 also leaves the driver alone here.
        if (error != 3 && error != 2) {
            if (IsErrorLogging()) {
                qInfo("BLEInterface PollForData deleting driver due to error");
            }
            ResetInterface();
        }
        mErrorPending = false;
        return;
    }
    RaisePendingKorvocodeStatus();
    StepMeltTempProfile();
    RaisePendingGMEvent();
    CheckOvercurrent();
    HandleOverload();
    ApplyTriggeredChannels();
    // The steps above raise events and can reset the interface, so the driver may have gone since
    // the first test.
    if (mDriver == nullptr) {
        return;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const uint32_t now = root != nullptr ? root->GetTickCount() : GetTickCountMs();
    // Sends a keep-alive no more than once in 15 seconds, and only as often as data is polled.
    if (mNextKeepAliveTick < now) {
        mNextKeepAliveTick = now + 15000;
        SendKeepAlive();
    }
    KorvoTriggerState* trigger = RootTriggerState();
    for (int c = 0; c < mChannels.size() && mDriver != nullptr; ++c) {
        KorvoSensor* sensor = BLEChannelSensor(mChannels[c]);
        if (sensor == nullptr) {
            continue;
        }
        const bool triggerSource = IsTriggerSourceOf(trigger, sensor);
        // While a 1024 waits for its trigger it delivers one status byte per sample instead of
        // sensor data; SetUpHardwareTrigger set that size on the device.
        const int32_t sampleSize = triggerSource && mType == 1024 ? 1 : sensor->GetSampleSize();
        int length = 0;
        // All channels share this one buffer, so each channel's data must be used up before the
        // next pass of the loop.
        mDriver->ReadSamples(c, mSampleBuffer.get(), kSampleBufferSize, sampleSize, length);
        if (length <= 0) {
            continue;
        }
        if (IsRawDataLogging()) {
            qDebug("PollForData: Process %d bytes:", length);
            qDebug().noquote()
                << QByteArray(reinterpret_cast<const char*>(mSampleBuffer.get()), length).toHex(' ');
        }
        if (triggerSource) {
            // False means the burst could not be read, and the remaining channels are left for the
            // next poll.
            if (!ReadTriggeredBurst(c, sensor, length)) {
                return;
            }
            continue;
        }
        FeedChannel(c, sensor, length);
    }
}

// Passes the bytes in mSampleBuffer to whatever decodes them. Digital timing sensors go through
// the adapters; if the root has no adapter object, their bytes are dropped. Without a root they
// are processed like those of other sensors.
void BLEInterface::FeedChannel(int32_t channelIndex, KorvoSensor* sensor, int32_t count)
{
    Q_UNUSED(channelIndex);
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (sensor->IsDigitalTimingSensor() && root != nullptr) {
        if (ModulonDigitalInterface* adapters = root->GetModulonDigitalInterface(false)) {
            adapters->DecodeAdapterData(sensor, mSampleBuffer.get(), count, false);
        }
        return;
    }
    sensor->ProcessRawData(mSampleBuffer.get(), count, false);
}

// Handles data from the armed trigger channel. A 1024 sends status bytes until the trigger fires
// and then has its stored capture read out; on other types the bytes received are the samples
// themselves. Returns true also when the trigger has not fired yet, and false only when the
// readout fails.
bool BLEInterface::ReadTriggeredBurst(int32_t channelIndex, KorvoSensor* sensor, int32_t count)
{
    KorvoTriggerState* trigger = RootTriggerState();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (mType != 1024) {
        if (halyx != nullptr) {
            halyx->TriggerOccurred.Raise(0);
        }
        trigger->SetTriggered(true);
        // The burst starts with the pre-trigger part, so the trigger lies that far into it.
        trigger->SetTriggerTime(trigger->GetPreTriggerTime());
        sensor->ProcessRawData(mSampleBuffer.get(), count, false);
        return true;
    }
    // Bit 0 of a status byte tells that the trigger has fired; until some byte has it set there is
    // nothing to read.
    const uint8_t* fired = std::find_if(mSampleBuffer.get(), mSampleBuffer.get() + count,
                                        [](uint8_t b) { return (b & 1) != 0; });
    if (fired == mSampleBuffer.get() + count) {
        return true;
    }
    trigger->SetTriggered(true);
    // Sampling stops before the position is read, so the stored capture is no longer being added
    // to.
    mDriver->StopSampling();
    const uint8_t position = 0x0B;
    uint8_t reply[12] = {};
    if (!mDriver->XferModulonSpiData(channelIndex, &position, 1, reply, 12)) {
        return false;
    }
    // Bytes 6 to 9 of the reply, low byte first, hold the number of samples taken by the end of
    // the capture.
    const int64_t c = int64_t(uint32_t(reply[6]) | uint32_t(reply[7]) << 8 | uint32_t(reply[8]) << 16 |
                              uint32_t(reply[9]) << 24);
    const double p = sensor->GetSamplePeriod(true);
    if (!(p > 0.0) || !std::isfinite(p)) {
        return false;
    }
    // With a period of 0.25 s, 1 s before and 2 s after the trigger, postCount is 8, preCount 4
    // and bothCount 12. If c is 100, the trigger time is 0.25 * 92 = 23 s and the first sample has
    // index 88.
    const int64_t postCount = TruncClamped(trigger->GetPostTriggerTime() / p, 0, 1 << 20);
    const int64_t preCount = TruncClamped(trigger->GetPreTriggerTime() / p, 0, 1 << 20);
    // Truncated from the sum of the two times, so it can be one more than preCount and postCount
    // together.
    const int64_t bothCount =
        TruncClamped((trigger->GetPostTriggerTime() + trigger->GetPreTriggerTime()) / p, 0, 1 << 21);
    trigger->SetTriggerTime(p * double(c - postCount));
    const int64_t firstIndex = c - bothCount;
    const int32_t sampleSize = std::max(1, sensor->GetSampleSize());
    int64_t samples = std::min<int64_t>(postCount + preCount, sensor->GetMaxBurstSamples());
    // The readout lands in the one receive buffer: never more than it holds, and a 16-bit count.
    samples = std::min<int64_t>(samples, std::min(kSampleBufferSize, 0xFFFF) / sampleSize);
    const int32_t bytes = static_cast<int32_t>(std::max<int64_t>(0, samples) * sampleSize);
    uint8_t request[5] = {0x0C};
    // The command takes the start as a distance back from the end, in two's complement, followed
    // by the length. For 200 bytes that is 38 FF, then C8 00.
    PutU16(request + 1, static_cast<uint16_t>(-bytes));
    PutU16(request + 3, static_cast<uint16_t>(bytes));
    if (!mDriver->XferModulonSpiData(channelIndex, request, 5, nullptr, 0) ||
        !ReadSensorPort(channelIndex, bytes, mSampleBuffer.get())) {
        return false;
    }
    // The event is raised only after the capture has been read, so a failed readout announces
    // nothing.
    if (halyx != nullptr) {
        halyx->TriggerOccurred.Raise(0);
    }
    if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
        // The root receives the index of the first sample to place the capture in time. Without a
        // root the sensor processes the bytes directly and is marked as delivered here.
        root->DeliverTriggerCapture(sensor, firstIndex, mSampleBuffer.get(), bytes);
    } else {
        sensor->ProcessRawData(mSampleBuffer.get(), bytes, false);
        sensor->SetPreTriggerDelivered(true);
    }
    return true;
}

// ---- Run set-up ----

bool BLEInterface::SetChannelIdle(int32_t channelIndex)
{
    // A period of 0 turns the channel off. The driver must exist, which PrepareSampling checks
    // before each channel.
    return mDriver->SetSamplePeriod(channelIndex, 0, 2, false);
}

// Sets the device up for a run without starting it. Outputs are switched on first, then come the
// channels, the accessory trigger and the hardware trigger; the first failure among the channels
// or the hardware trigger ends the set-up with false.
bool BLEInterface::PrepareSampling()
{
    mOverloadPending = false;
    if (mDriver == nullptr) {
        return false;
    }
    for (int c = 0; c < mChannels.size(); ++c) {
        if (mChannels[c] != nullptr && mChannels[c]->GetOutput() != nullptr) {
            SwitchSamplingOutputs(c, c, true);
        }
    }
    // PrepareChannel sets this again for each active sensor; if it stays false, StartSampling
    // sends no start command.
    mSamplingEnabled = false;
    for (int c = 0; c < mChannels.size(); ++c) {
        if (mDriver == nullptr || !PrepareChannel(c, mChannels[c])) {
            return false;
        }
    }
    if (mDetectedAccessoryKind == 2 || mDetectedAccessoryKind == 5) {
        uint8_t command[4] = {2, 0, 0, 0};
        // Sends what SetAccessoryTrigger stored. Source 1 goes out in tenths under code 0x82 and
        // source 2 in thousandths under 0x83, so 2.5 becomes 25 or 2500. For other sources the
        // three bytes after the command number stay 0.
        if (mTriggerSource == 1 || mTriggerSource == 2) {
            const double scale = mTriggerSource == 1 ? 10.0 : 1000.0;
            command[1] = static_cast<uint8_t>((mTriggerSource == 1 ? 2 : 3) | 0x80);
            PutU16(command + 2, static_cast<uint16_t>(TruncClamped(mTriggerValue * scale, 0, 0xFFFF)));
        }
        mDriver->SendCustomCommand(command, 4, true);
    }
    if (!SetUpHardwareTrigger()) {
        qWarning("Failed to set up hardware trigger");
        return false;
    }
    // StartSampling adds this offset to start times sent over the air; a negative value makes it
    // ask for an immediate start.
    mSyncBase = mDriver->GetSyncOffset();
    return true;
}

// Brings one channel and its sensor to the state a run needs: zeroing, sample size and period,
// ranges and gains. Channels without work to do return true; false means that a required command
// failed.
bool BLEInterface::PrepareChannel(int32_t a, Halyx::IInterfaceChannel* channel)
{
    if (channel == nullptr) {
        return true;
    }
    Halyx::ISensor* plain = channel->GetSensor();
    auto* sensor = dynamic_cast<KorvoSensor*>(plain);
    if (plain == nullptr || sensor == nullptr) {
        // Only a channel of type 3 has to be told to stay idle when it carries no sensor.
        return channel->GetChannelType() != 3 || SetChannelIdle(a);
    }
    if (!sensor->IsActive()) {
        // An inactive sensor stays on its channel, but the device is told not to sample it.
        sensor->ClearNewDataFlags();
        return SetChannelIdle(a);
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IInterfaceRoot::SensorSampling facts;
    if (root != nullptr) {
        root->GetSensorSampling(sensor, facts);
    }
    if (sensor->IsDigitalTimingSensor()) {
        sensor->SetSamplePeriod(sensor->GetSamplePeriod(true));
    }
    mSamplingEnabled = true;
    const int32_t size = sensor->GetSampleSize();
    double x = sensor->GetSamplePeriod(true);
    if (sensor->GetSensorID() == 1129 && root != nullptr && root->HasModulonDigitalInterface()) {
        ModulonDigitalInterface* adapters = root->GetModulonDigitalInterface(false);
        // A sensor 1129 behind a digital adapter samples at the period of its partner, and the
        // partner is zeroed here if it asks for that.
        if (Halyx::ISensor* partner = adapters != nullptr ? adapters->FindPeriodPartner(sensor) : nullptr) {
            x = partner->GetSamplePeriod(true);
            if (partner->GetZeroOnStart()) {
                partner->Zero();
            }
        }
    }
    if (sensor->GetZeroOnStart()) {
        if (mType == 1024 && facts.hasSampleRateCommand) {
            // Command 0x41 takes samples per second, low byte first, so this sets 5 per second
            // while the sensor is zeroed. The run's own rate follows further down.
            const uint8_t slow[5] = {0x41, 0x05, 0x00, 0x00, 0x00};
            mDriver->XferModulonSpiData(a, slow, 5, nullptr, 0);
        }
        sensor->Zero();
    }
    // When 2079 is in use and a 2086 sits on the second channel, the 2086 needs this sensor's
    // period as its macro parameter.
    if (mChannels.size() > 1 && sensor->GetSensorID() == 2079) {
        KorvoSensor* second = BLEChannelSensor(mChannels[1]);
        if (second != nullptr && second->GetSensorID() == 2086) {
            second->SetMacroParameter(x);
        }
    }
    int32_t decimation = 0;
    // A period the device cannot take is left out rather than sent as a wild integer.
    const bool usablePeriod = std::isfinite(x) && x > 0.0;
    int64_t micros = 0;
    // The period goes out in microseconds if it is at most 60 s, or if the sensor's own maximum is
    // at most an hour, and if it fits 32 bits, which ends near 4295 s.
    bool direct = usablePeriod && (x <= 60.0 || sensor->GetMaximumPeriod() <= 3600.0) &&
                  TruncInto(x * 1000000.0, 1, std::numeric_limits<uint32_t>::max(), micros);
    if (usablePeriod && !direct) {
        // Longer periods are sampled every 10 s and thinned out by the host, rounded to the
        // nearest count: 120 s keeps one in 12 and 125 s one in 13. With a direct period the
        // decimation stays 0.
        decimation =
            static_cast<int32_t>(TruncClamped(x / 10.0 + 0.5, 1, std::numeric_limits<int32_t>::max()));
    }
    if (root != nullptr) {
        root->PrepareSensorForSampling(sensor, decimation);
    } else {
        sensor->PrepareForSampling();
        sensor->SetDecimation(decimation);
    }
    if (mType == 1024) {
        // Carries the size in 16 bits; the size passed along with the period below is limited to
        // 8.
        mDriver->SetSampleSize(a, static_cast<uint16_t>(std::clamp(size, 0, 0xFFFF)));
    }
    if (usablePeriod) {
        const bool sent = direct ? mDriver->SetSamplePeriod(a, static_cast<uint32_t>(micros),
                                                            static_cast<uint8_t>(std::clamp(size, 0, 255)),
                                                            facts.sendsResetCmd)
                                 : mDriver->SetSamplePeriod(
                                       a, 10000000u, static_cast<uint8_t>(std::clamp(size, 0, 255)), false);
        if (!sent) {
            return false;
        }
    } else {
        // This does not fail the set-up; the remaining settings of the channel are still sent.
        qWarning("BLEInterface: channel %d has no usable sample period; its rate is not sent", a);
    }
    if (mType == 1041 || mType == 1029 || mType == 1050) {
        const uint8_t zeroOnStart[2] = {1, static_cast<uint8_t>(sensor->GetZeroOnStart() ? 1 : 0)};
        mDriver->SendCustomCommand(zeroOnStart, 2, true);
    }
    if (facts.zeroOnRead && sensor->GetZeroOnStart()) {
        // One reading is taken and thrown away for sensors that zero when read, so that it does
        // not end up in the run. The buffer limits it to 64 bytes, and ReadOneSample is asked for
        // no more than 16.
        uint8_t dropped[64];
        if (mType == 1024) {
            ReadChannel(a, std::min(size, 64), dropped);
        } else {
            mDriver->ReadOneSample(a, dropped, std::clamp(std::min(size, 64), 0, 16));
        }
    }
    if (facts.hasSampleRateCommand && usablePeriod) {
        uint8_t rate[5] = {0x41, 0, 0, 0, 0};
        // Whole samples per second, cut off: a period of 0.125 s gives 8, sent as 41 08 00 00 00,
        // and one of 2 s gives 0.
        const auto perSecond =
            static_cast<uint32_t>(TruncClamped(1.0 / x, 0, std::numeric_limits<uint32_t>::max()));
        for (int i = 0; i < 4; ++i) {
            rate[1 + i] = static_cast<uint8_t>((perSecond >> (8 * i)) & 0xFF);
        }
        if (!mDriver->XferModulonSpiData(a, rate, 5, nullptr, 0)) {
            return false;
        }
    }
    if (mType != 1024) {
        // Sends the range already chosen for each measurement again, so that the device and the
        // settings agree at the start.
        for (int i = 0; i < sensor->CountRangeMeasurements(); ++i) {
            SetRange(a, i, GetRangeIndex(a, i));
        }
    }
    if (sensor->SupportsGain()) {
        const QList<int32_t> options =
            root != nullptr ? root->GetSensorGainOptions(sensor) : QList<int32_t>();
        const int32_t gain = sensor->GetGain();
        // The sensor stores its gain as a position in the options list, while the device takes the
        // option's value. A position outside the list is skipped.
        if (gain >= 0 && gain < options.size()) {
            SendSensorGain(sensor, options[gain], false);
        }
        const int32_t second = sensor->GetSecondGain();
        if (sensor->GetGainInputCount() > 1 && second >= 0 && second < options.size()) {
            SendSensorGain(sensor, options[second], true);
        }
        if (root != nullptr) {
            root->ApplySensorGainSelection(sensor);
        }
    }
    return true;
}

// Arms the device for the trigger measurement if there is one on this interface, and otherwise
// sets it to run without a trigger. Level, pre-trigger and post-trigger amounts are converted to
// raw units and sample counts. Having no trigger is a success; false means there is no driver or
// an arming command failed.
bool BLEInterface::SetUpHardwareTrigger()
{
    KorvoTriggerState* trigger = RootTriggerState();
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr) {
        return false;
    }
    const Halyx::IMeasurement* source = trigger != nullptr ? trigger->GetTriggerMeasurement() : nullptr;
    int32_t b = -1;
    KorvoSensor* triggerSensor = nullptr;
    const Halyx::IMeasurement* raw = nullptr;
    double slope = 0.0;
    double intercept = 0.0;
    int32_t rawIndex = -1;
    bool anySupports = false;
    // These types trigger on measurement 10 through a fixed raw scale, and must be given the tares
    // of measurements 5 to 8 beforehand.
    if ((mType == 1059 || mType == 1060) && source != nullptr && source->GetID() == 10) {
        triggerSensor = dynamic_cast<KorvoSensor*>(source->GetSensor());
        for (int c = 0; c < mChannels.size(); ++c) {
            if (BLEChannelSensor(mChannels[c]) == triggerSensor && triggerSensor != nullptr) {
                b = c;
            }
        }
        anySupports = true;
        uint8_t offsets[9] = {2};
        KorvoSensor* first = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first());
        for (int i = 0; i < 4; ++i) {
            double tare = 0.0;
            if (first != nullptr) {
                for (Halyx::IMeasurement* m : first->GetMeasurements()) {
                    auto* korvo = dynamic_cast<KorvoMeasurement*>(m);
                    if (korvo != nullptr && korvo->GetID() == 5 + i && korvo->GetMacro() != nullptr) {
                        tare = korvo->GetMacro()->GetOffset();
                    }
                }
            }
            // Tenths in 16 bits, low byte first: a tare of 1.5 gives 15, or 0F 00, and -1.5 gives
            // F1 FF.
            PutU16(offsets + 1 + 2 * i, static_cast<uint16_t>(TruncClamped(10.0 * tare, -32768, 65535)));
        }
        mDriver->SendCustomCommand(offsets, 9, true);
        raw = source;
        // Raw value is 10 times the measurement plus 12000, so a trigger level of 20 is sent as
        // 12200.
        slope = 10.0;
        intercept = 12000.0;
        rawIndex = 5;
    } else {
        for (int c = 0; c < mChannels.size(); ++c) {
            KorvoSensor* sensor = BLEChannelSensor(mChannels[c]);
            if (sensor == nullptr || !sensor->SupportsTrigger()) {
                continue;
            }
            anySupports = true;
            // The first channel whose sensor owns the trigger measurement is taken; the root
            // supplies the linear map from that measurement to the raw value the device compares.
            if (b < 0 && source != nullptr && source->GetSensor() == sensor && root != nullptr) {
                b = c;
                triggerSensor = sensor;
                raw = root->GetRawLinearMap(source, slope, intercept);
                rawIndex = raw != nullptr ? root->GetRawMeasurementIndex(sensor, raw) : -1;
            }
        }
    }
    if (trigger != nullptr) {
        // Disarmed until every command below has succeeded, so that after an early return
        // PollForData does not take ordinary data for a burst.
        trigger->SetHardwareTriggerArmed(false);
    }
    if (!anySupports) {
        return true;
    }
    const uint8_t triggerCommand = 0x0A;
    if (raw != nullptr && triggerSensor != nullptr && b >= 0 && trigger != nullptr) {
        int32_t condition = trigger->GetTriggerMode();
        // With a negative slope the raw value falls as the measurement rises, so conditions 2 and
        // 3 change places: 5 - 2 is 3 and 5 - 3 is 2.
        if (slope < 0.0 && (condition == 2 || condition == 3)) {
            condition = 5 - condition;
        }
        const double p = triggerSensor->GetSamplePeriod(true);
        // The bounds admit both signed and unsigned 16-bit raw values; the cast below keeps the
        // low 16 bits.
        const int64_t level = TruncClamped(slope * trigger->GetTriggerLevel() + intercept, -32768, 65535);
        const bool periodOk = p > 0.0 && std::isfinite(p);
        int64_t pre = periodOk ? TruncClamped(trigger->GetPreTriggerTime() / p, 0, 0xFFFF) : 0;
        int64_t post = periodOk ? TruncClamped(trigger->GetPostTriggerTime() / p, 0, 0xFFFF) : 0;
        const int64_t maxBurst = triggerSensor->GetMaxBurstSamples();
        // The sensor can hold only maxBurst samples, and the part before the trigger has priority.
        // With room for 100, a request of 30 before and 100 after becomes 30 and 70; a request of
        // 150 before becomes 100 and 0.
        if (maxBurst < pre) {
            pre = maxBurst;
            post = 0;
        } else if (maxBurst < pre + post) {
            post = maxBurst - pre;
        }
        if (mType == 1024) {
            uint8_t block[10] = {};
            block[6] = 0xFF;
            block[7] = 0xFF;
            if (rawIndex >= 0) {
                // Replaces the period from PrepareChannel: one status byte every 1000
                // microseconds, which PollForData reads with a sample size of 1.
                if (!mDriver->SetSamplePeriod(b, 1000, 1, true)) {
                    return false;
                }
                PutU16(block, static_cast<uint16_t>(level));
                PutU16(block + 2, static_cast<uint16_t>(pre));
                PutU16(block + 4, static_cast<uint16_t>(post));
                // The low four bits name the raw measurement, 0x10 is set whenever there is one,
                // and the condition adds 0x80 or 0x20. Raw measurement 1 with condition 2 gives
                // 0x31.
                block[8] = static_cast<uint8_t>((rawIndex & 0x0F) | 0x10 |
                                                (condition == 1   ? 0x80
                                                 : condition == 2 ? 0x20
                                                                  : 0));
            }
            mDriver->XferModulonSpiData(b, &triggerCommand, 1, nullptr, 0);
            if (!mDriver->XferModulonSpiData(b, block, 10, nullptr, 0)) {
                return false;
            }
        } else {
            // The device knows three modes here: conditions 2 and 4 share mode 2, 3 and 5 share
            // mode 3, and the rest use mode 1.
            const uint16_t mode = condition == 2 || condition == 4   ? 2
                                  : condition == 3 || condition == 5 ? 3
                                                                     : 1;
            if (!mDriver->SetTriggerMode(b, mode, static_cast<uint16_t>(level), static_cast<uint16_t>(pre),
                                         static_cast<uint16_t>(post),
                                         static_cast<uint8_t>(std::max(0, rawIndex)))) {
                return false;
            }
            int major = 0;
            int minor = 0;
            mDriver->GetFirmwareVersion(major, minor, nullptr);
            if (mType == 1073 && mChannels.size() > 1) {
                // The trigger sits on one channel only; the second sensor of a 1073 is marked as
                // delivered at once so that it does not wait for a capture.
                if (KorvoSensor* second = BLEChannelSensor(mChannels[1])) {
                    second->SetPreTriggerDelivered(true);
                }
            }
        }
        trigger->SetHardwareTriggerArmed(true);
        return true;
    }
    if (mType == 1024) {
        // The same block with zero counts and without the 0x10 flag, sent to channel 0 to clear a
        // trigger left from an earlier run.
        uint8_t block[10] = {};
        block[6] = 0xFF;
        block[7] = 0xFF;
        mDriver->XferModulonSpiData(0, &triggerCommand, 1, nullptr, 0);
        mDriver->XferModulonSpiData(0, block, 10, nullptr, 0);
        return true;
    }
    KorvoSensor* first = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first());
    const double p = first != nullptr ? first->GetSamplePeriod(true) : 0.0;
    // A period shorter than the sensor's minimum for continuous sampling can only be taken as a
    // burst, so the device is set to mode 1 with no samples before the start and as many after it
    // as the sensor holds.
    if (first != nullptr && p < first->GetMinimumPeriod(true, false) && p > 0.0 && trigger != nullptr) {
        const int64_t post = std::min<int64_t>(first->GetMaxBurstSamples(),
                                               TruncClamped(trigger->GetPostTriggerTime() / p, 0, 0xFFFF));
        mDriver->SetTriggerMode(0, 1, 0, 0, static_cast<uint16_t>(std::max<int64_t>(0, post)), 0);
    } else {
        mDriver->SetTriggerMode(0, 0, 0, 0, 100, 0);
    }
    return true;
}

bool BLEInterface::StartSampling(int32_t startTime)
{
    // An interface whose first channel is an output has no sampling to start.
    if (!mChannels.isEmpty() && mChannels.first() != nullptr && mChannels.first()->GetOutput() != nullptr) {
        return true;
    }
    if (mDriver == nullptr || mChannels.isEmpty()) {
        return false;
    }
    // The program starts over with the first sample poll; an empty one ends there at once.
    if (mMeltTemp != nullptr) {
        mMeltTemp->mStepIndex = 0;
        mMeltTemp->mReady = true;
    }
    // Over USB no sync offset is added; over the air the start time is shifted by mSyncBase, and
    // without a valid one the device is told to start at once.
    const bool overAir = mDriver->GetUsbDriver() == nullptr;
    int32_t v = startTime;
    if (overAir && mSyncBase < 0) {
        v = kBLEStartNow;
    } else if (startTime != kBLEStartNow) {
        if (KorvoSensor* first = BLEChannelSensor(mChannels.first())) {
            // Milliseconds on an 11-bit clock that wraps at 2048. A start at 2000 with a first
            // sample after 0.1 s gives 2100, which wraps to 52.
            v = static_cast<int32_t>(
                (int64_t(startTime) + TruncClamped(1000.0 * first->GetFirstSampleTime(), 0, 0xFFFF)) & 0x7FF);
        }
        if (overAir && mSyncBase >= 0) {
            // The sum wraps again: 52 with a sync base of 2040 gives 2092, which is sent as 44.
            v = (mSyncBase + v) & 0x7FF;
        }
    }
    mSyncInProgress = false;
    // PrepareSampling found no active sensor, so there is nothing to start, and this counts as a
    // success.
    if (!mSamplingEnabled) {
        return true;
    }
    // One start value per channel, at most eight, all equal so that the channels begin together.
    std::vector<uint16_t> values(static_cast<size_t>(std::min<qsizetype>(mChannels.size(), 8)),
                                 static_cast<uint16_t>(v));
    return mDriver->StartSampling(values.data(), static_cast<int>(values.size()));
}

void BLEInterface::StopSampling()
{
    // The result is only recorded; the local clean-up below runs even if the device did not answer
    // or there is no driver.
    mLastStopResult = mDriver != nullptr && mDriver->StopSampling();
    for (int c = 0; c < mChannels.size(); ++c) {
        Halyx::IInterfaceChannel* channel = mChannels[c];
        if (channel != nullptr && channel->GetOutput() != nullptr) {
            SwitchSamplingOutputs(c, c, false);
        }
        if (KorvoSensor* sensor = BLEChannelSensor(channel)) {
            // Resets the per-run flags that the triggers and PollForData rely on, so the next run
            // starts fresh.
            sensor->ClearNewDataFlags();
            sensor->SetPreTriggerDelivered(false);
        }
    }
    KorvoInterface::StopSampling();
}

// Takes one reading outside a run and processes it at once. The measurement's sensor must sit on
// one of this interface's channels, otherwise the result is false.
bool BLEInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    if (mDriver == nullptr || measurement == nullptr) {
        return false;
    }
    auto* sensor = dynamic_cast<KorvoSensor*>(measurement->GetSensor());
    int32_t channel = -1;
    for (int c = 0; c < mChannels.size(); ++c) {
        if (sensor != nullptr && BLEChannelSensor(mChannels[c]) == sensor) {
            channel = c;
            break;
        }
    }
    if (channel < 0) {
        return false;
    }
    int32_t n = std::clamp(sensor->GetSampleSize(), 0, 64);
    uint8_t bytes[64] = {};
    bool read = false;
    if (mType == 1024) {
        read = ReadChannel(channel, n, bytes);
    } else {
        // ReadOneSample is used with at most 16 bytes, while a 1024 may return up to the whole
        // buffer of 64.
        n = std::min(n, 16);
        read = mDriver->ReadOneSample(channel, bytes, n);
    }
    return read && n > 0 && sensor->ProcessRawData(bytes, n, true);
}

// Gives the period the device would really use for a wish of x seconds. 0 means that the sensor is
// not on this interface or x is not finite; a wish of 0 without burst also comes back as 0.
double BLEInterface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double x, bool burst) const
{
    bool onThis = false;
    for (const Halyx::IInterfaceChannel* channel : mChannels) {
        onThis = onThis || (channel != nullptr && sensor != nullptr && channel->GetSensor() == sensor);
    }
    if (!onThis || !std::isfinite(x)) {
        return 0.0;
    }
    if (burst && sensor->SupportsTrigger()) {
        static const int32_t fast[] = {1031, 1032, 1035, 1051, 1052, 1073, 1077};
        if (std::find(std::begin(fast), std::end(fast), mType) != std::end(fast)) {
            // These types take whole microseconds, rounded to the nearest and at least 10: 12.34
            // microseconds becomes 12.
            int64_t v = TruncClamped(x * 1000000.0 + 0.5, 0, std::numeric_limits<int32_t>::max());
            v = std::max<int64_t>(v, 10);
            // Two active sensors on a 1077 share the speed, so periods under 20 microseconds are
            // raised to 20.
            if (v <= 19 && mType == 1077 && mChannels.size() >= 2) {
                const Halyx::ISensor* a = mChannels[0] != nullptr ? mChannels[0]->GetSensor() : nullptr;
                const Halyx::ISensor* b = mChannels[1] != nullptr ? mChannels[1]->GetSensor() : nullptr;
                if (a != nullptr && b != nullptr && a->IsActive() && b->IsActive()) {
                    v = 20;
                }
            }
            return double(v) / 1000000.0;
        }
        const double m = std::max(x, sensor->GetMinimumPeriod(false, true));
        // The ladder in units of 0.1 µs: 1, 2, 2.5, 4, 5 times each decade from 1 µs to 10 ms, then 100 ms.
        static const int64_t steps[] = {10, 20, 25, 40, 50};
        // The small addition keeps a product that lands just under a whole number from being cut
        // to the one below; the same is done in the two roundings further down.
        const int64_t wanted =
            TruncClamped(m * 10000000.0 + 0.001, 0, std::numeric_limits<int64_t>::max() / 2);
        for (int64_t decade = 1; decade <= 10000; decade *= 10) {
            for (const int64_t step : steps) {
                // Takes the first rung that is not shorter than the wish: 0.3 ms is 3000 units,
                // the rungs 1000, 2000 and 2500 are too short, and 4000 gives 0.4 ms.
                if (step * decade >= wanted) {
                    return double(step * decade) / 10000000.0;
                }
            }
        }
        // The ladder ends at 50 ms, so a longer wish gives 100 ms, even one above that.
        return 0.1;
    }
    if (x == 0.0) {
        return x;
    }
    if (mType == 1024) {
        // A 1024 works in whole milliseconds, cut off and at least 1: 2.5 ms becomes 2 ms.
        return std::max(0.001,
                        double(TruncClamped(x * 1000.0 + 0.001, 0, std::numeric_limits<int64_t>::max() / 2)) /
                            1000.0);
    }
    // Other types work in steps of 50 microseconds, cut off and at least one step: 120
    // microseconds becomes 100.
    double result = std::max(
        0.00005,
        double(TruncClamped(x * 20000.0 + 0.001, 0, std::numeric_limits<int64_t>::max() / 2)) / 20000.0);
    if (mType == 1047 && mChannels.size() >= 2 && result < 0.001) {
        const Halyx::ISensor* a = mChannels[0] != nullptr ? mChannels[0]->GetSensor() : nullptr;
        const Halyx::ISensor* b = mChannels[1] != nullptr ? mChannels[1]->GetSensor() : nullptr;
        // On a 1047 with two sensors, periods under 1 ms need the second sensor inactive and the
        // first one's range at index 0 or below.
        if (a != nullptr && b != nullptr && (b->IsActive() || GetRangeIndex(0, 0) > 0)) {
            result = 0.001;
        }
    }
    return result;
}

// Only the sensor's present period decides: under 100 ms a hardware trigger can be used, and at 10
// ms or less veryFast is set too. veryFast is written on every path.
bool BLEInterface::CanUseHardwareTrigger(const Halyx::IMeasurement* measurement, bool& veryFast) const
{
    veryFast = false;
    const Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    if (sensor == nullptr) {
        return false;
    }
    const double p = sensor->GetSamplePeriod(false);
    veryFast = p <= 0.01;
    return p < 0.1;
}

void BLEInterface::ResetInterface()
{
    if (IsErrorLogging()) {
        qInfo("BLEInterface::ResetInterface");
    }
    mConnectionConfirmed = false;
    // Without a driver there is nothing to take down, so a second call does not report the sensors
    // and the interface as removed again.
    if (mDriver == nullptr) {
        return;
    }
    // SetUsbDriver hands the driver to a firmware device entry, so this comes before the driver is
    // deleted.
    ForgetFirmwareDevice();
    mAccessoryPortActive = false;
    mDetectedAccessoryKind = 0;
    DeleteDriver(false);
    for (int i = 0; i < mChannels.size(); ++i) {
        // The sensors are told only after the driver is gone, and the interface itself is reported
        // as removed last.
        OnSensorUnplugged(i);
    }
    OnInterfaceRemoved();
}

// Moves the interface to a new USB driver, or off USB when given null. An existing driver is
// always replaced, and the settings held by the host are then sent to the new one, as the device
// may not have them.
bool BLEInterface::SetUsbDriver(UsbDriver* usbDriver)
{
    if (mDriver != nullptr) {
        mKeepInterface = false;
        // The USB driver is detached first, so that deleting the old Korvo driver happens without
        // it.
        mDriver->SetUsbDriver(nullptr, false);
        DeleteDriver(false);
    }
    // With null the interface stays without a driver and the link state is cleared; this is a
    // normal outcome and returns true.
    if (usbDriver == nullptr) {
        mConnectionConfirmed = false;
        mAccessoryPortActive = false;
        mDetectedAccessoryKind = 0;
        return true;
    }
    mKeepInterface = false;
    mDriver = new KorvoBLEDriver();
    mDriver->SetUsbDriver(usbDriver, true);
    mDriver->SetEventHandler(this);
    mNotifyingDriver = mDriver;
    int major = 0;
    int minor = 0;
    mDriver->GetFirmwareVersion(major, minor, nullptr);
    mDriver->RequestBatteryInfo();
    bool logging = false;
    bool newData = false;
    int32_t logLength = 0;
    int32_t capacity = 0;
    if (mDriver->GetLogStatus(logging, newData, logLength, capacity)) {
        mLogMemorySize = capacity;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IFirmwareUpgradeDevices* firmware = root != nullptr ? root->GetFirmwareDevices() : nullptr;
    if (IFirmwareDeviceEntry* entry =
            firmware != nullptr ? firmware->FindDeviceByUsbDriver(usbDriver) : nullptr) {
        entry->SetBleDriver(mDriver);
    }
    if (mType == 1029) {
        ApplyCartSubtype();
        const int32_t port = mDriver->SetAccessoryPort(0);
        // A negative result is a failure, and bit 7 set in the answer means that the port is not
        // active.
        mAccessoryPortActive = port >= 0 && (port & 0x80) == 0;
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        // From here on the host's calibration, stored constant, ranges and type-specific settings
        // are applied to the new driver.
        ApplyFactoryCalibration(i);
    }
    RestoreStoredConstant();
    if (mType != 1024) {
        ReapplyRanges();
    } else if (KorvoSensor* first = mChannels.isEmpty() ? nullptr : BLEChannelSensor(mChannels.first())) {
        if (first->IsDigitalTimingSensor()) {
            first->SetSamplePeriod(first->GetSamplePeriod(true));
        }
    }
    if (mType == 1056) {
        mDriver->EnableRawData(2, 15);
    } else if (mType == 1064) {
        // Repeats the last values given to SetCounterSettings, which are held in the two members.
        SetCounterSettings(mDeviceSetting1, mDeviceSetting2);
    }
    AdoptDeviceName(mDriver->ReadDeviceName(0));
    // Raised near the end, once the name and settings are in place, so that listeners read the
    // updated state.
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        halyx->OnInterfaceSettingsChanged(this, true);
    }
    if (mType == 1057) {
        mDriver->RequestSensorIds(0);
    }
    return true;
}

bool BLEInterface::RegisterFirmwareDevice()
{
    // Registration needs an existing driver; false means that nothing was registered.
    if (mDriver == nullptr) {
        return false;
    }
    RegisterWithFirmwareManager();
    return true;
}
