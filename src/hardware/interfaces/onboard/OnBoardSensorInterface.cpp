/*
 * Turns the samples of four driver objects into bytes and feeds them to the sensors on four fixed
 * channels. The first connection poll takes the drivers from mDrivers and fills the channels;
 * later polls follow the temperature driver's readiness and a sound device still awaited. During a
 * run StartSampling gives each driver its sensor's period and PollForData moves the samples,
 * except that sound in frame mode goes straight to the measurements. The sound driver is also
 * connected and disconnected by sensor on and off events. Driver and sensor are paired by channel
 * index, and a null on either side leaves that channel idle.
 */
#include "hardware/interfaces/onboard/OnBoardSensorInterface.h"

#include "core/power/ZInactivityListener.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/onboard/OnBoardDriverInterfaces.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// These four are indexes into mChannels. The id table in ListChannelSensors follows the same
// order, which is not the numeric order of the ids, so both must be changed together.
constexpr int kAccelerometerChannel = 0;
constexpr int kSoundChannel = 1;
constexpr int kTemperatureChannel = 2;
constexpr int kLightChannel = 3;
constexpr int32_t kAccelerometerId = 2012;
constexpr int32_t kLightId = 2013;
constexpr int32_t kSoundId = 2014;
constexpr int32_t kTemperatureId = 2015;
// Used only in the list for channel 4; no driver or channel index here goes with it.
constexpr int32_t kFifthKindId = 2017;
constexpr int kInactivityPeriodMs = 500;
constexpr int kInactivitySeconds = 30;

// Writes the lowest byte first whatever the host's byte order: 1.0 becomes six zero bytes, then F0
// and 3F.
void AppendDouble(QByteArray& bytes, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        bytes.append(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
}

// Each sample is 24 bytes, in the order x, y, z.
QByteArray Bytes(const AccelerometerSample& sample)
{
    QByteArray bytes;
    AppendDouble(bytes, sample.x);
    AppendDouble(bytes, sample.y);
    AppendDouble(bytes, sample.z);
    return bytes;
}

// Each sample is 16 bytes with the waveform value before the level; the order is part of what the
// receiver is fed.
QByteArray Bytes(const SoundSample& sample)
{
    QByteArray bytes;
    AppendDouble(bytes, sample.value);
    AppendDouble(bytes, sample.level);
    return bytes;
}

QByteArray Bytes(double value)
{
    QByteArray bytes;
    AppendDouble(bytes, value);
    return bytes;
}

// Joins the samples with no separators or count, so ten accelerometer samples give 240 bytes and
// none give an empty array, which Feed refuses. The Bytes overload for double must stay declared
// above this template, because argument-dependent lookup finds nothing for a built-in type.
template <class Samples> QByteArray AllBytes(const Samples& samples)
{
    QByteArray bytes;
    for (const auto& sample : samples) {
        bytes += Bytes(sample);
    }
    return bytes;
}

bool IsActive(const Halyx::ISensor* sensor)
{
    return sensor != nullptr && sensor->IsActive();
}

bool IsFrameMode()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IFrameMode* state = root != nullptr ? root->GetTriggerState() : nullptr;
    // A missing root or trigger state counts as not being in frame mode, so sound then takes the
    // ordinary sample path.
    return state != nullptr && state->IsFrameMode();
}

} // namespace

// Only stores the driver set; the accelerometer, temperature and light members are taken from it
// at the first connection poll.
OnBoardSensorInterface::OnBoardSensorInterface(const OnBoardDriverSet& drivers, IIdleTimeSource* idleSource)
    : mDrivers(drivers)
{
    mType = kType;
    mName = QStringLiteral("OnBoardSensors");
    LoadInterfaceDefinition(kType);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorTurnedOff.AddHandler(MakeDelegate(this, &OnBoardSensorInterface::OnSensorTurnedOff));
        root->SensorTurnedOn.AddHandler(MakeDelegate(this, &OnBoardSensorInterface::OnSoundSensorTurnedOn));
    }
    mInactivityListener = std::make_unique<ZInactivityListener>(idleSource);
    mInactivityListener->SetPeriod(kInactivityPeriodMs);
    mInactivityListener->SetThresholdSeconds(kInactivitySeconds);
}

OnBoardSensorInterface::~OnBoardSensorInterface()
{
    // The drivers are let go first, each only if it was taken.
    if (mAccelerometerDriver != nullptr) {
        mAccelerometerDriver->Disconnect();
    }
    if (mLightDriver != nullptr) {
        mLightDriver->Disconnect();
    }
    if (mTemperatureDriver != nullptr) {
        mTemperatureDriver->Disconnect();
    }
    if (mSoundDriver != nullptr) {
        mSoundDriver->Disconnect();
    }
    // Its thread is joined here, before the interface goes.
    mInactivityListener.reset();
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        // The delegates are built from the same object and methods as in the constructor, so that
        // they match the handlers added there. Left registered, they would call into a destroyed
        // object.
        root->SensorTurnedOff.RemoveHandler(MakeDelegate(this, &OnBoardSensorInterface::OnSensorTurnedOff));
        root->SensorTurnedOn.RemoveHandler(
            MakeDelegate(this, &OnBoardSensorInterface::OnSoundSensorTurnedOn));
    }
}

Halyx::ISensor* OnBoardSensorInterface::ChannelSensor(int index) const
{
    // value() yields null for an index that is not there, so a null result may mean no such
    // channel or a channel without a sensor.
    Halyx::IInterfaceChannel* channel = mChannels.value(index);
    return channel != nullptr ? channel->GetSensor() : nullptr;
}

// Leaves the new sensor turned off. The temperature sensor does not come through here, so its
// switch state is not touched by this class when it is identified.
void OnBoardSensorInterface::AddChannelSensor(int index, int32_t sensorID)
{
    IdentifySensor(index, sensorID, false, false);
    if (Halyx::ISensor* sensor = ChannelSensor(index)) {
        sensor->SetTurnedOn(false);
    }
}

void OnBoardSensorInterface::SetUpSoundSensor()
{
    // Needs an available device, an existing channel and no sensor on it yet. Safe to call on
    // every poll, as it returns without changing anything until all of these hold.
    if (mSoundDriver == nullptr || !mSoundDriver->IsDeviceAvailable() || mChannels.size() <= kSoundChannel ||
        ChannelSensor(kSoundChannel) != nullptr) {
        return;
    }
    AddChannelSensor(kSoundChannel, kSoundId);
    // The sensor has just been left off, so the capture is released; turning the sensor on
    // connects it again through OnSoundSensorTurnedOn.
    mSoundDriver->Disconnect();
    if (Halyx::ISensor* sensor = ChannelSensor(kSoundChannel)) {
        mSoundDriver->SetSamplePeriod(sensor->GetSamplePeriod(true));
    }
    mSoundReconnectPending = false;
}

void OnBoardSensorInterface::PollForConnections()
{
    // One-time set-up. A channel that already has a sensor keeps it, so the ids below are only
    // given to empty channels.
    if (mFirstPoll) {
        mAccelerometerDriver = mDrivers.accelerometer;
        if (mAccelerometerDriver != nullptr && mAccelerometerDriver->IsPresent() &&
            mChannels.size() > kAccelerometerChannel && ChannelSensor(kAccelerometerChannel) == nullptr) {
            AddChannelSensor(kAccelerometerChannel, kAccelerometerId);
        }
        mSoundDriver = mDrivers.sound;
        // A connection is tried only if the device is unavailable and the driver can reconnect. If
        // the attempt fails, later polls keep looking; if the driver cannot reconnect, nothing is
        // left pending.
        if (mSoundDriver != nullptr && !mSoundDriver->IsDeviceAvailable() && mSoundDriver->CanReconnect() &&
            !mSoundDriver->Connect()) {
            mSoundReconnectPending = true;
        }
        SetUpSoundSensor();
        mTemperatureDriver = mDrivers.temperature;
        if (Halyx::IInterfaceChannel* channel = mChannels.value(kTemperatureChannel)) {
            // Clearing the flag lets the check at the end of this same poll see a ready sensor as
            // newly arrived and identify it.
            channel->SetSensorDetected(false);
        }
        mLightDriver = mDrivers.light;
        if (mLightDriver != nullptr && mLightDriver->IsPresent() && mChannels.size() > kLightChannel &&
            ChannelSensor(kLightChannel) == nullptr) {
            AddChannelSensor(kLightChannel, kLightId);
        }
        mFirstPoll = false;
    }
    if (mSoundReconnectPending) {
        // This does not connect by itself: it completes the set-up once the device has become
        // available, for example after Resume has reconnected it.
        SetUpSoundSensor();
    }
    DetectTemperatureSensor();
}

// The temperature sensor appears and goes with its driver's readiness, checked once a poll.
void OnBoardSensorInterface::DetectTemperatureSensor()
{
    Halyx::IInterfaceChannel* channel = mChannels.value(kTemperatureChannel);
    if (mTemperatureDriver == nullptr || channel == nullptr) {
        return;
    }
    // Read once, so both branches judge the same state. Only a change against the channel's flag
    // acts: ready and already detected, or neither, does nothing.
    const bool ready = mTemperatureDriver->IsReady();
    if (ready && !channel->IsSensorDetected()) {
        channel->SetSensorDetected(true);
        IdentifySensor(kTemperatureChannel, kTemperatureId, false, false);
    } else if (!ready && channel->IsSensorDetected()) {
        channel->SetSensorDetected(false);
        OnSensorUnplugged(kTemperatureChannel);
    }
}

void OnBoardSensorInterface::Resume()
{
    // Only an awaited device is reconnected here; its sensor is put on the channel by the next
    // connection poll.
    if (mSoundReconnectPending && mSoundDriver != nullptr && mSoundDriver->CanReconnect()) {
        qDebug().noquote() << "OnBoardSensorInterface::Resume(): reconnect to sound sensor";
        mSoundDriver->Connect();
    }
    mInactivityListener->ResetActivity();
}

void OnBoardSensorInterface::SetSoundSamplingParameters(double samplePeriod, double frameDuration,
                                                        int32_t triggerKind, double triggerLevel)
{
    if (mSoundDriver == nullptr) {
        return;
    }
    mSoundDriver->SetSamplePeriod(samplePeriod);
    // The argument order differs from this method's own: the duration comes first here, then the
    // period.
    mSoundDriver->SetFrameSampling(frameDuration, samplePeriod);
    mSoundDriver->SetTrigger(triggerKind, triggerLevel);
}

// Hands the packed samples to the root and returns its answer, or false if there is no root or
// nothing to feed. The layout must be that of the Bytes overload for the sensor's sample type.
bool OnBoardSensorInterface::Feed(Halyx::ISensor* sensor, const QByteArray& bytes, bool singleRead)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    return root != nullptr && !bytes.isEmpty() &&
           root->FeedSensorSamples(sensor, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                                   singleRead);
}

// The frame bypasses the sensor's sample pipeline: the first visible measurement takes the levels,
// every other the waveform, timed from 0 at the sensor's period. The frame events let a data set
// replace the previous frame with this one.
void OnBoardSensorInterface::DeliverSoundFrame(Halyx::ISensor* sensor,
                                               const std::vector<SoundSample>& samples)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (korvo == nullptr || root == nullptr) {
        return;
    }
    const double period = sensor->GetSamplePeriod(true);
    const QList<Halyx::IMeasurement*> measurements = korvo->GetVisibleMeasurements();
    // Holds time and value alternately. It is sized once and wholly overwritten for each
    // measurement.
    std::vector<double> pairs(samples.size() * 2);
    for (int i = 0; i < measurements.size(); ++i) {
        auto* measurement = dynamic_cast<KorvoMeasurement*>(measurements[i]);
        if (measurement == nullptr) {
            continue;
        }
        // Each measurement gets its own started and completed events, and its data must arrive
        // between them.
        Halyx::MeasurementEventArgs started(measurement);
        measurement->FrameStartedEvent.Raise(*root, started);
        for (size_t k = 0; k < samples.size(); ++k) {
            // With a period of 0.5, the third sample (k = 2) puts time 1.0 in pairs[4] and its
            // reading in pairs[5].
            pairs[2 * k] = static_cast<double>(k) * period;
            // The position in the visible list decides, not the measurement's kind. If the first
            // entry was skipped by the cast above, the next one still takes the waveform.
            pairs[2 * k + 1] = i == 0 ? samples[k].level : samples[k].value;
        }
        // The count is of pairs, half the number of doubles in the buffer.
        measurement->NewData(pairs.data(), static_cast<int32_t>(samples.size()));
        Halyx::MeasurementEventArgs ended(measurement);
        measurement->FrameCompletedEvent.Raise(*root, ended);
    }
}

// Each channel is handled on its own, so a driver that fails to read does not hold up the others.
// A driver whose sensor is inactive is not read.
void OnBoardSensorInterface::PollForData()
{
    Halyx::ISensor* accelerometer = ChannelSensor(kAccelerometerChannel);
    if (mAccelerometerDriver != nullptr && IsActive(accelerometer)) {
        QVector<AccelerometerSample> samples;
        if (mAccelerometerDriver->ReadSamples(samples)) {
            Feed(accelerometer, AllBytes(samples), false);
        }
    }
    Halyx::ISensor* sound = ChannelSensor(kSoundChannel);
    if (mSoundDriver != nullptr && IsActive(sound)) {
        std::vector<SoundSample> samples;
        // The empty check matters in frame mode: without it a poll with no new sound would raise
        // the frame events for an empty frame, and a data set could replace its last frame with
        // nothing.
        if (mSoundDriver->ReadSamples(samples) && !samples.empty()) {
            if (IsFrameMode()) {
                DeliverSoundFrame(sound, samples);
            } else {
                Feed(sound, AllBytes(samples), false);
            }
        }
    }
    Halyx::ISensor* temperature = ChannelSensor(kTemperatureChannel);
    Halyx::IInterfaceChannel* temperatureChannel = mChannels.value(kTemperatureChannel);
    if (mTemperatureDriver != nullptr && IsActive(temperature) && temperature->IsConnected()) {
        QVector<double> samples;
        if (mTemperatureDriver->ReadSamples(samples)) {
            Feed(temperature, AllBytes(samples), false);
        }
    } else if (temperature != nullptr && !temperature->IsConnected() && temperatureChannel != nullptr &&
               temperatureChannel->IsSensorDetected()) {
        // Lost during the run: reported on every poll until the next connection poll removes it.
        if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
            Halyx::ErrorEventArgs args(2, 1, false);
            root->HardwareError.Raise(*root, args);
        }
    }
    Halyx::ISensor* light = ChannelSensor(kLightChannel);
    if (mLightDriver != nullptr && IsActive(light)) {
        QVector<double> samples;
        if (mLightDriver->ReadSamples(samples)) {
            Feed(light, AllBytes(samples), false);
        }
    }
}

bool OnBoardSensorInterface::PrepareSampling()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (Halyx::IInterfaceChannel* channel : std::as_const(mChannels)) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        // Channels without a detected, active sensor are passed over, and the method still reports
        // success.
        if (sensor != nullptr && channel->IsSensorDetected() && sensor->IsActive() && root != nullptr) {
            root->PrepareSensorForSampling(sensor, 0);
        }
    }
    return true;
}

bool OnBoardSensorInterface::StartSampling(int32_t)
{
    // The sensor is not checked here, so call it only after IsActive() has ruled out null.
    const auto periodOf = [](const Halyx::ISensor* sensor) { return sensor->GetSamplePeriod(true); };
    Halyx::ISensor* accelerometer = ChannelSensor(kAccelerometerChannel);
    if (mAccelerometerDriver != nullptr && IsActive(accelerometer)) {
        // Each driver runs at its own sensor's period, so the four rates may differ.
        mAccelerometerDriver->StartSampling(periodOf(accelerometer));
    }
    Halyx::ISensor* sound = ChannelSensor(kSoundChannel);
    if (mSoundDriver != nullptr && IsActive(sound)) {
        mSoundDriver->StartSampling(periodOf(sound));
    }
    Halyx::ISensor* temperature = ChannelSensor(kTemperatureChannel);
    if (mTemperatureDriver != nullptr && IsActive(temperature) && temperature->IsConnected()) {
        mTemperatureDriver->StartSampling(periodOf(temperature));
    }
    Halyx::ISensor* light = ChannelSensor(kLightChannel);
    if (mLightDriver != nullptr && IsActive(light)) {
        mLightDriver->StartSampling(periodOf(light));
    }
    return true;
}

void OnBoardSensorInterface::StopSampling()
{
    // Drivers are stopped without asking whether their sensors are active: one may have been
    // turned off since the start, and a single read can also have started the sound driver.
    if (mAccelerometerDriver != nullptr) {
        mAccelerometerDriver->StopSampling();
    }
    if (mSoundDriver != nullptr) {
        mSoundDriver->StopSampling();
    }
    if (mTemperatureDriver != nullptr) {
        mTemperatureDriver->StopSampling();
    }
    if (mLightDriver != nullptr) {
        mLightDriver->StopSampling();
    }
    KorvoInterface::StopSampling();
}

// Finds the driver by comparing the sensor with the one on each channel, then feeds just the first
// sample of the batch, marked as a single read. An empty batch or a failed read returns false.
bool OnBoardSensorInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    if (sensor == nullptr || !sensor->IsActive()) {
        return false;
    }
    if (sensor == ChannelSensor(kAccelerometerChannel) && mAccelerometerDriver != nullptr) {
        QVector<AccelerometerSample> samples;
        return mAccelerometerDriver->ReadSamples(samples) && !samples.isEmpty() &&
               Feed(sensor, Bytes(samples.first()), true);
    }
    if (sensor == ChannelSensor(kSoundChannel) && mSoundDriver != nullptr) {
        // Outside a run the microphone captures only while the user is at the computer.
        if (mInactivityListener->IsInactive()) {
            mSoundDriver->StopSampling();
            // Reports success although no value was fed, so true does not prove that a fresh
            // reading arrived.
            return true;
        }
        // Started on every read, because an earlier read during inactivity may have stopped the
        // capture.
        mSoundDriver->StartSampling(sensor->GetSamplePeriod(true));
        std::vector<SoundSample> samples;
        return mSoundDriver->ReadSamples(samples) && !samples.empty() &&
               Feed(sensor, Bytes(samples.front()), true);
    }
    if (sensor == ChannelSensor(kTemperatureChannel) && mTemperatureDriver != nullptr) {
        QVector<double> samples;
        return mTemperatureDriver->ReadSamples(samples) && !samples.isEmpty() &&
               Feed(sensor, Bytes(samples.first()), true);
    }
    if (sensor == ChannelSensor(kLightChannel) && mLightDriver != nullptr) {
        QVector<double> samples;
        return mLightDriver->ReadSamples(samples) && !samples.isEmpty() &&
               Feed(sensor, Bytes(samples.first()), true);
    }
    return false;
}

// Snapped whatever the burst flag says: the microphone cannot capture at a rate it does not offer.
double OnBoardSensorInterface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period,
                                                        bool) const
{
    // Periods of other sensors come back untouched, as do zero, negative, infinite and NaN
    // periods; the negated comparison is what catches NaN.
    if (sensor == nullptr || sensor->GetSensorID() != kSoundId || mSoundDriver == nullptr ||
        !(period > 0.0) || !std::isfinite(period)) {
        return period;
    }
    // The rates are kept after the first answer that is not empty. An empty answer is not kept, so
    // the driver is asked again next time.
    if (mSampleRates.isEmpty()) {
        QVector<int> rates;
        mSoundDriver->GetSampleRates(rates);
        mSampleRates = rates;
    }
    if (mSampleRates.isEmpty()) {
        return period;
    }
    // The wanted rate is rounded up to a whole number. With rates 8000, 22050 and 44100, a period
    // of 0.00003 asks for 33334; 44100 is 10766 away and 22050 is 11284 away, so the result is
    // 1/44100.
    const double wanted = std::trunc(std::ceil(1.0 / period));
    int32_t best = mSampleRates.first();
    for (const int32_t rate : std::as_const(mSampleRates)) {
        // The strict comparison keeps the rate listed first on a tie: for a wanted 10000, 8000
        // stays ahead of a later 12000.
        if (std::fabs(rate - wanted) < std::fabs(best - wanted)) {
            best = rate;
        }
    }
    // Guards the division against a listed rate of zero or less.
    return best > 0 ? 1.0 / best : period;
}

// Adds at most one entry, the channel's own sensor, and does not clear the list. An id outside the
// table or missing from the datasheet database returns false with nothing added.
bool OnBoardSensorInterface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                                bool) const
{
    static const int32_t kIds[] = {kAccelerometerId, kSoundId, kTemperatureId, kLightId, kFifthKindId};
    if (channelID < 0 || channelID >= static_cast<int32_t>(std::size(kIds))) {
        return false;
    }
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    const std::optional<DatasheetSensorEntry> entry =
        database != nullptr ? database->FindSensorEntry(kIds[channelID]) : std::nullopt;
    if (!entry) {
        return false;
    }
    sensors.append({entry->mName, kIds[channelID]});
    return true;
}

bool OnBoardSensorInterface::IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const
{
    if (mTemperatureDriver != nullptr && channel != nullptr &&
        channel == mChannels.value(kTemperatureChannel)) {
        // Asks the driver directly, so the answer can run ahead of the channel's detected flag,
        // which changes only at a connection poll.
        return mTemperatureDriver->IsReady();
    }
    return KorvoInterface::IsChannelSensorConnected(channel);
}

bool OnBoardSensorInterface::OpenSettings(const QDomElement& element)
{
    const bool opened = KorvoInterface::OpenSettings(element);
    // Taken here as well, so the check below does not depend on a connection poll having run.
    mSoundDriver = mDrivers.sound;
    Halyx::ISensor* sound = ChannelSensor(kSoundChannel);
    // Applies when the settings opened, the sound device is unavailable and the channel's sound
    // sensor is off: the sensor is then marked as removed. The return value stays that of the base
    // class.
    if (opened && mSoundDriver != nullptr && !mSoundDriver->IsDeviceAvailable() && sound != nullptr &&
        !sound->IsTurnedOn()) {
        mSoundDriver->Disconnect();
        sound->SetTurnedOn(false);
        if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
            root->SetSensorRemoved(sound, true);
        }
    }
    return opened;
}

void OnBoardSensorInterface::GetSoundSampleRates(QVector<int32_t>& rates) const
{
    rates.clear();
    // Reads from mDrivers, so it works before the first connection poll. Without a sound driver
    // the caller gets an empty list, as it was cleared first.
    if (mDrivers.sound != nullptr) {
        QVector<int> offered;
        mDrivers.sound->GetSampleRates(offered);
        rates = offered;
    }
}

// Like the switch-off below, any sensor of the microphone's id connects the capture.
void OnBoardSensorInterface::OnSoundSensorTurnedOn(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    // A driver that cannot reconnect is left alone here, while the switch-off handler disconnects
    // without that test.
    if (sensor == nullptr || sensor->GetSensorID() != kSoundId || mSoundDriver == nullptr ||
        !mSoundDriver->CanReconnect()) {
        return;
    }
    qDebug().noquote() << "OnBoardSensorInterface:: OnSensorTurnedOn(): reconnect to sound sensor";
    mSoundDriver->Connect();
}

// Any interface's sensor of the microphone's id lets the capture go.
void OnBoardSensorInterface::OnSensorTurnedOff(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr || args.mSensor->GetSensorID() != kSoundId || mSoundDriver == nullptr) {
        return;
    }
    qDebug().noquote() << "OnBoardSensorInterface:: OnSensorTurnedOff(): reconnect to sound sensor";
    mSoundDriver->Disconnect();
}
