/*
 * Turns a heart-rate monitor's notifications into evenly spaced samples for the sensor on channel
 * 0. OnData, on the transport's thread, overwrites one latest rate; the sampler thread copies that
 * rate into a queue once per period; PollForData drains the queue into the sensor. Connection
 * changes set pending flags that the two poll methods later turn into events. PrepareSampling sets
 * the period and empties the queue, so it belongs before StartSampling. The device pointers, the
 * samples and the sampler's stop flag each have their own mutex.
 */
#include "hardware/interfaces/standard/StandardBLEInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEScanner.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"

#include <QDebug>
#include <QDomElement>
#include <QMutexLocker>

#include <cmath>

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr uint32_t kReconnectIntervalMs = 2000;
// How long one wait lasts before StopSampler logs a warning and waits again; it does not limit the
// join.
constexpr unsigned long kSamplerJoinMs = 5000;

IBLEDevice* FindOn(IBLEScanner* scanner, const QString& name)
{
    return scanner != nullptr ? scanner->FindDevice(name) : nullptr;
}

// The rate as the sensor's sample: a signed 16-bit integer, truncated, little-endian.
void EncodeRate(double rate, uint8_t bytes[2])
{
    // The cast to int32_t cuts the fraction, so 72.9 is sent as 72 (0x48, 0x00); 300 (0x012C) is
    // sent as 0x2C, 0x01.
    const auto value = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(rate)));
    bytes[0] = uint8_t(value & 0xFF);
    bytes[1] = uint8_t(value >> 8);
}

} // namespace

void BleIfaceSampleThread::run()
{
    mOwner.SampleLoop();
}

// Only gathers the datasheet's sensor ids, in channel order; the first PollForConnections assigns
// them to the channels.
StandardBLEInterface::StandardBLEInterface(int32_t type)
{
    mType = type;
    LoadInterfaceDefinition(type);
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database != nullptr && database->GetInterfaceElement(type, element)) {
        for (QDomElement channel = element.firstChildElement(QStringLiteral("Channel")); !channel.isNull();
             channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
            mSensorIds.append(channel.attribute(QStringLiteral("SensorID")).toInt());
        }
    }
}

StandardBLEInterface::~StandardBLEInterface()
{
    qDebug() << "StandardBLEInterface destroyed";
    mInUse = false;
    qDebug() << "StandardBLEInterface::ResetInterface";
    // The sampler uses mWaitLock and mWakeSampler, which are destroyed before mSampler, so the
    // thread must have ended before the members go.
    StopSampler();
    if (IBLEDevice* device = TakeDevice()) {
        device->SetEventSink(nullptr);
    }
    // A link-down being delivered may have let the device go already: wait for it to end.
    IBLEDevice::AwaitDeliveries(this);
}

// Reading and clearing under one lock means that either this caller or OnDisconnected gets a given
// device, not both.
IBLEDevice* StandardBLEInterface::TakeDevice()
{
    QMutexLocker lock(&mDeviceLock);
    IBLEDevice* device = mDevice;
    mDevice = nullptr;
    return device;
}

IBLEDevice* StandardBLEInterface::CurrentDevice() const
{
    QMutexLocker lock(&mDeviceLock);
    return mDevice;
}

Halyx::ISensor* StandardBLEInterface::ChannelSensor(int index) const
{
    Halyx::IInterfaceChannel* channel = mChannels.value(index);
    return channel != nullptr ? channel->GetSensor() : nullptr;
}

bool StandardBLEInterface::HoldsSensor(const Halyx::ISensor* sensor) const
{
    return sensor != nullptr && FindChannelBySensor(sensor) != nullptr;
}

bool StandardBLEInterface::ConnectTo(const QString& name)
{
    {
        // Cancels a removal still due from an earlier link loss; otherwise a later poll could
        // remove the very device that is connected below.
        QMutexLocker lock(&mDeviceLock);
        mLostDevice = nullptr;
    }
    // Set before the lookup, so a failed attempt leaves reconnecting on. mAddress changes only on
    // success, so polling can retry only a name that has connected before.
    mAutoReconnect = !name.isEmpty();
    if (IBLEDevice* previous = TakeDevice()) {
        previous->SetEventSink(nullptr);
        if (name.isEmpty()) {
            // The device was already taken, so OnDisconnected reports nothing for this deliberate
            // disconnect and no hardware error follows; the disconnected event has to be requested
            // here.
            previous->Disconnect();
            mDisconnectedPending = true;
        }
    }
    if (name.isEmpty()) {
        return false;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IBLEDevice* device = nullptr;
    if (root != nullptr) {
        device = FindOn(root->GetExistingRelayScanner(), name);
        if (device == nullptr) {
            device = FindOn(root->GetDongleScanner(), name);
        }
    }
    if (device == nullptr) {
        qWarning().noquote() << "StandardBLEInterface failed to find BLE device for " + name;
        return false;
    }
    if (!device->Connect(kConnectTimeoutMs)) {
        qWarning().noquote() << "StandardBLEInterface failed to connect to BLE device " + name;
        return false;
    }
    {
        // Stored before the sink is set: OnDisconnected returns at once while mDevice is null, so
        // in the opposite order a link loss could go unnoticed.
        QMutexLocker lock(&mDeviceLock);
        mDevice = device;
    }
    device->SetEventSink(this);
    device->EnableNotifications(kHeartRateMeasurementId, 1);
    qDebug().noquote() << "StandardBLEInterface successfully connected to " + name;
    mAddress = name;
    mConnectedPending = true;
    return true;
}

bool StandardBLEInterface::IsConnected() const
{
    IBLEDevice* device = CurrentDevice();
    return device != nullptr && device->IsConnected();
}

QString StandardBLEInterface::GetConnectionName() const
{
    IBLEDevice* device = CurrentDevice();
    return device != nullptr ? device->mName : QString();
}

void StandardBLEInterface::RaiseConnectionEvents(bool connected)
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx == nullptr) {
        return;
    }
    Halyx::InterfaceEventArgs args(this);
    (connected ? halyx->InterfaceConnected : halyx->InterfaceDisconnected).Raise(*halyx, args);
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor != nullptr) {
            Halyx::SensorEventArgs sensorArgs(sensor);
            (connected ? halyx->SensorConnected : halyx->SensorDisconnected).Raise(*halyx, sensorArgs);
        }
    }
}

void StandardBLEInterface::PollForConnections()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const uint32_t now = root != nullptr ? root->GetTickCount() : 0;
    // A poll at tick 10000 moves mReconnectAtMs to 12000, so the next attempt comes at 12001 or
    // later. Without a root, now is 0 and no attempt is made.
    if (mAutoReconnect && now > mReconnectAtMs) {
        mReconnectAtMs = now + kReconnectIntervalMs;
        IBLEDevice* device = CurrentDevice();
        if ((device == nullptr || !device->IsConnected()) && !mAddress.isEmpty() && root != nullptr) {
            IBLEDevice* found = FindOn(root->GetDongleScanner(), mAddress);
            if (found == nullptr) {
                found = FindOn(root->GetExistingRelayScanner(), mAddress);
            }
            if (found != nullptr) {
                found->mClaimed = false;
                ConnectTo(mAddress);
            }
        }
    }

    if (!mSensorIds.isEmpty()) {
        for (int i = 0; i < mSensorIds.size(); ++i) {
            IdentifySensor(i, mSensorIds[i], false, false);
        }
        mSensorIds.clear();
    }

    // exchange reads and clears the flag in one step, so a request set by another thread meanwhile
    // is kept for the next poll.
    if (mConnectedPending.exchange(false)) {
        RaiseConnectionEvents(true);
    }
    if (mDisconnectedPending.exchange(false)) {
        RaiseConnectionEvents(false);
        IBLEDevice* lost = nullptr;
        {
            QMutexLocker lock(&mDeviceLock);
            lost = mLostDevice;
            mLostDevice = nullptr;
        }
        // A null device would ask the scanners to delete every device they hold.
        if (lost != nullptr && root != nullptr) {
            if (IBLEScanner* dongle = root->GetDongleScanner()) {
                dongle->RemoveDevice(lost);
            }
            if (IBLEScanner* relay = root->GetExistingRelayScanner()) {
                relay->RemoveDevice(lost);
            }
        }
    }
}

void StandardBLEInterface::PollForData()
{
    if (mErrorPending.exchange(false)) {
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::ErrorEventArgs args(2, 0, true);
            halyx->HardwareError.Raise(*halyx, args);
        }
        return;
    }
    Halyx::ISensor* sensor = ChannelSensor(0);
    if (CurrentDevice() == nullptr || sensor == nullptr) {
        return;
    }
    // The newest sample stays queued until a newer one arrives; the head is taken under the lock.
    for (;;) {
        // With 70, 71 and 72 queued, 70 and 71 are fed and 72 stays. The lock is released before
        // each feed, so the sampler can go on appending.
        double rate = 0.0;
        {
            QMutexLocker lock(&mSamplesLock);
            if (mSamples.size() < 2) {
                return;
            }
            rate = mSamples.takeFirst();
        }
        FeedRate(sensor, rate, false);
    }
}

bool StandardBLEInterface::FeedRate(Halyx::ISensor* sensor, double rate, bool singleRead)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return false;
    }
    uint8_t bytes[2];
    EncodeRate(rate, bytes);
    return root->FeedSensorSamples(sensor, bytes, 2, singleRead);
}

bool StandardBLEInterface::PrepareSampling()
{
    Halyx::ISensor* sensor = ChannelSensor(0);
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (CurrentDevice() == nullptr || mChannels.isEmpty() || sensor == nullptr) {
        return false;
    }
    if (!sensor->IsActive()) {
        // An inactive sensor is no failure: a period of 0 makes SampleLoop sleep until it is woken
        // and take no samples.
        mSamplePeriodMs = 0;
        return true;
    }
    if (root != nullptr) {
        root->PrepareSensorForSampling(sensor, 0);
    }
    mSamplePeriodMs = static_cast<int32_t>(sensor->GetSamplePeriod(true) * 1000.0);
    QMutexLocker lock(&mSamplesLock);
    mSamples.clear();
    return true;
}

bool StandardBLEInterface::StartSampling(int32_t)
{
    if (CurrentDevice() == nullptr || mChannels.isEmpty() || ChannelSensor(0) == nullptr) {
        return false;
    }
    // A sampler still running from an earlier start ends before the time line is reset.
    StopSampler();
    mErrorPending = false;
    mSampling = true;
    // Makes the first sample due at once. The field has no lock, so it may be written only while
    // the sampler is not running.
    mNextSampleAtMs = mStopwatch.GetTimestampMs();
    {
        // Must be lowered before start(), or the new thread would see the old stop request and
        // return at once.
        QMutexLocker lock(&mWaitLock);
        mStopSampler = false;
    }
    mSampler.start(QThread::InheritPriority);
    return true;
}

// Setting the flag under mWaitLock closes the gap between the loop's check and its wait, so the
// wake-up cannot be missed. QThread::wait also returns true for a thread that was never started,
// so no sampler need be running.
void StandardBLEInterface::StopSampler()
{
    {
        QMutexLocker lock(&mWaitLock);
        mStopSampler = true;
        mWakeSampler.wakeAll();
    }
    while (!mSampler.wait(kSamplerJoinMs)) {
        qWarning() << "StandardBLEInterface: the sampler has not ended yet; waiting";
    }
}

void StandardBLEInterface::StopSampling()
{
    StopSampler();
    KorvoInterface::StopSampling();
}

// Due times advance from the previous due time, not from the time of waking, so delays do not add
// up. With a period of 1000 and a start at 5000, samples fall due at 5000, 6000 and 7000; a pass
// that begins at 6030 for the one at 6000 gets a negative wait, samples at once and still aims for
// 7000.
void StandardBLEInterface::SampleLoop()
{
    for (;;) {
        const double now = mStopwatch.GetTimestampMs();
        const auto wait = static_cast<int64_t>(mNextSampleAtMs - now);
        mNextSampleAtMs += mSamplePeriodMs.load();
        {
            QMutexLocker lock(&mWaitLock);
            if (mStopSampler) {
                return;
            }
            if (!mSampling || mSamplePeriodMs == 0) {
                mWakeSampler.wait(&mWaitLock);
            } else if (wait >= 0) {
                mWakeSampler.wait(&mWaitLock, static_cast<unsigned long>(wait));
            }
        }
        if (mSampling && mSamplePeriodMs != 0) {
            QMutexLocker lock(&mSamplesLock);
            mSamples.append(mHeartRate.load());
        }
    }
}

int StandardBLEInterface::QueuedSampleCount() const
{
    QMutexLocker lock(&mSamplesLock);
    return mSamples.size();
}

bool StandardBLEInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    if (CurrentDevice() == nullptr || !HoldsSensor(sensor)) {
        return false;
    }
    return FeedRate(sensor, mHeartRate.load(), true);
}

double StandardBLEInterface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool) const
{
    if (!HoldsSensor(sensor)) {
        return 0.0;
    }
    // The 0.001 keeps a product that lands just below a whole microsecond from losing one. So
    // 2.0000007 gives 2.0, while 0.25 is raised to 1.0 below.
    const double whole = std::trunc(period * 1000000.0 + 0.001) / 1000000.0;
    return whole < 1.0 ? 1.0 : whole;
}

void StandardBLEInterface::ResetInterface()
{
    // The device is its scanner's, and the datasheet's sensor stays on its channel.
    qDebug() << "StandardBLEInterface::ResetInterface";
}

// The standard heart-rate measurement: flags, then the rate in 8 bits, or in 16 bits little-endian
// when bit 0 of the flags is set. Contact, energy and RR fields after it are not used.
void StandardBLEInterface::OnData(uint32_t, const uint8_t* bytes, int size)
{
    if (bytes == nullptr || size < 2) {
        return;
    }
    // The bytes 00 48 give 72; 01 2C 01 give 0x012C, which is 300.
    const bool wide = (bytes[0] & 0x01) != 0;
    if (wide && size < 3) {
        return;
    }
    const uint32_t rate = wide ? uint32_t(bytes[1]) | (uint32_t(bytes[2]) << 8) : bytes[1];
    // A zero does not replace the last rate, which the sampler goes on repeating until a nonzero
    // one arrives.
    if (rate != 0) {
        mHeartRate = double(rate);
    }
}

// Runs on the transport's thread, so it leaves the events and the removal from the scanners to the
// polls. A null mDevice means that the device was already let go, and nothing is reported.
void StandardBLEInterface::OnDisconnected(int)
{
    IBLEDevice* device = nullptr;
    {
        QMutexLocker lock(&mDeviceLock);
        device = mDevice;
        if (device == nullptr) {
            return;
        }
        mLostDevice = device;
        mDevice = nullptr;
    }
    device->SetEventSink(nullptr);
    mConnectedPending = false;
    mDisconnectedPending = true;
    mErrorPending = true;
}
