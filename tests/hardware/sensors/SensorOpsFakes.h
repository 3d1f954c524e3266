/*
 * Lets a test drive a sensor with raw bytes and read back everything it did, with no device
 * attached. Sensor is built from datasheet text, then Feed, or a queued sample taken by
 * Interface::ReadSingleValue, passes bytes to ProcessRawData. DeliveredPairs gathers the resulting
 * pairs, Root gathers the events, and Interface and Wireless record the requests and can be told
 * to fail. The fakes answer from public fields, so a test sets these before the call they should
 * affect, and a DeliveredPairs has to exist before the data it should see.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/FakeHardware.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace SensorOpsFakes {

// A hardware root that only answers whether it samples, holds a trigger state and counts the sensor
// and measurement events raised on it. Registers itself as the root while it lives.
class Root : public FakeHardwareRoot, public ZEventHandlerHost
{
public:
    Root()
    {
        HardwareError.AddHandler(MakeDelegate(this, &Root::OnError));
        SensorRateChanged.AddHandler(MakeDelegate(this, &Root::OnRate));
        MeasurementAdded.AddHandler(MakeDelegate(this, &Root::OnAdded));
        MeasurementRemoved.AddHandler(MakeDelegate(this, &Root::OnRemoved));
        MeasurementAvailable.AddHandler(MakeDelegate(this, &Root::OnAvailable));
        MeasurementUnavailable.AddHandler(MakeDelegate(this, &Root::OnUnavailable));
        MeasurementAnnounced.AddHandler(MakeDelegate(this, &Root::OnAnnounced));
        SensorQuery.AddHandler(MakeDelegate(this, &Root::OnQuery));
        SensorConstantChanged.AddHandler(MakeDelegate(this, &Root::OnConstant));
        MeasurementConstantChanged.AddHandler(MakeDelegate(this, &Root::OnRangeConstant));
    }
    bool IsSampling() const override { return mSampling; }
    // Hands out the address of a member, so callers share one state that Root owns and a test can
    // inspect.
    Halyx::IFrameMode* GetTriggerState() override { return &mTrigger; }
    // Only notes the request. mSampling stays as the test set it, so IsSampling does not follow
    // from starting or stopping.
    int32_t StartSampling(bool) override
    {
        mRunChanges.append(QStringLiteral("start"));
        return 0;
    }
    int32_t StopSampling(bool, bool) override
    {
        mRunChanges.append(QStringLiteral("stop"));
        return 0;
    }

    bool mSampling = false;
    QStringList mRunChanges; // "stop" and "start", in order
    KorvoTriggerState mTrigger;
    QVector<QPair<int32_t, int32_t>> mErrors; // (code, interface type)
    QVector<Halyx::ISensor*> mRateChanged;
    QVector<QPair<Halyx::IMeasurement*, bool>> mAdded;   // (measurement, shown again)
    QVector<QPair<Halyx::IMeasurement*, bool>> mRemoved; // (measurement, kept)
    // Runs in step with mRemoved: entry i here is the raw value that was reduced to a bool in
    // entry i there.
    QVector<int32_t> mRemovedFlags;                      // the flag each removal carried
    QVector<Halyx::IMeasurement*> mAvailable;
    QVector<Halyx::IMeasurement*> mUnavailable;
    QVector<Halyx::IMeasurement*> mAnnounced;
    int mQueries = 0;
    bool mRefuseRemoval = false;
    QVector<Halyx::IMeasurement*> mConstantChanged;
    // Filled by MeasurementConstantChanged, while mConstantChanged is filled by
    // SensorConstantChanged; the two events are kept apart.
    QVector<Halyx::IMeasurement*> mRangeChanged;

private:
    void OnError(Halyx::IHalyx&, Halyx::ErrorEventArgs& a)
    {
        mErrors.append({a.mErrorCode, a.mInterfaceType});
    }
    void OnRate(Halyx::IHalyx&, Halyx::SensorEventArgs& a) { mRateChanged.append(a.mSensor); }
    void OnAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs& a)
    {
        mAdded.append({a.mMeasurement, a.mReturned});
    }
    void OnRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs& a)
    {
        mRemoved.append({a.mMeasurement, a.mKeep != 0});
        mRemovedFlags.append(a.mKeep);
    }
    void OnAvailable(Halyx::IHalyx&, Halyx::MeasurementEventArgs& a) { mAvailable.append(a.mMeasurement); }
    void OnUnavailable(Halyx::IHalyx&, Halyx::MeasurementEventArgs& a)
    {
        mUnavailable.append(a.mMeasurement);
    }
    void OnAnnounced(Halyx::IHalyx&, Halyx::MeasurementEventArgs& a) { mAnnounced.append(a.mMeasurement); }
    void OnQuery(Halyx::IHalyx&, Halyx::SensorQueryEventArgs& a)
    {
        ++mQueries;
        // Only ever withdraws the permission. With the flag off, the argument keeps whatever value
        // it arrived with.
        if (mRefuseRemoval) {
            a.mMayRemove = false;
        }
    }
    void OnConstant(Halyx::IHalyx&, Halyx::SensorConstantEventArgs& a)
    {
        mConstantChanged.append(a.mMeasurement);
    }
    void OnRangeConstant(Halyx::IHalyx&, Halyx::SensorConstantEventArgs& a)
    {
        mRangeChanged.append(a.mMeasurement);
    }
};

class Usb : public UsbDriver
{
public:
    explicit Usb(int kind) : mKind(kind) {}
    int GetConnectionType() const override { return mKind; }
    int mKind;
};

// A wireless-sensor driver whose non-volatile records live in a map.
class Wireless : public KorvoBLEDriver
{
public:
    int GetDeviceKind() const override { return 0; }
    void SetEventHandler(IKorvoBLEDriverEvents*) override {}
    bool RequestSensorIdsQuick(int, int) override { return false; }
    bool ReadNvr(int record, uint8_t* buffer, int capacity, int& count) override
    {
        // Cleared before anything can fail, so a failed read reports 0 bytes and leaves the buffer
        // untouched.
        count = 0;
        if (mFailReads || !mRecords.contains(record)) {
            return false;
        }
        const QByteArray bytes = mRecords.value(record);
        // A record longer than the buffer is cut without an error: 6 stored bytes read with
        // capacity 4 give a count of 4 and a true result.
        count = qMin(capacity, static_cast<int>(bytes.size()));
        std::copy(bytes.constData(), bytes.constData() + count, reinterpret_cast<char*>(buffer));
        return true;
    }
    bool WriteNvr(int record, const uint8_t* bytes, int count) override
    {
        if (mFailWrites) {
            return false;
        }
        // A corrupted write stores as many zero bytes as were sent and still reports success, so a
        // caller can notice it only by reading the record back.
        mRecords[record] = mCorruptWrites ? QByteArray(count, '\0')
                                          : QByteArray(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    bool WriteOdoCapCoefficients(const float* coefficients, uint16_t checksum) override
    {
        // Copies nine floats, so the caller must pass at least that many. The values are kept even
        // when mFailWrites makes the call return false, unlike WriteNvr, which then stores
        // nothing.
        mCap.assign(coefficients, coefficients + 9);
        mCapChecksum = checksum;
        return !mFailWrites;
    }
    QMap<int, QByteArray> mRecords;
    bool mFailReads = false;
    bool mFailWrites = false;
    bool mCorruptWrites = false;
    std::vector<float> mCap;
    uint16_t mCapChecksum = 0;
};

// Channel's constructor takes an Interface pointer and Interface owns Channels, so one name has to
// be declared ahead of the other.
class Interface;

// A channel of the fake interface with its id and datasheet type.
class Channel : public KorvoInterfaceChannel
{
public:
    Channel(Interface* owner, int32_t id, int32_t type = kOtherChannel);
};

// An interface that records what a sensor asks of it. Its supported periods are those asked for,
// unless a rule is set; a one-off reading feeds the next queued raw sample as a single read.
class Interface : public KorvoInterface
{
public:
    explicit Interface(int32_t type = 3) : mType(type) {}
    QString GetName() const override { return QStringLiteral("Fake"); }
    int32_t GetType() const override { return mType; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        QVector<Halyx::IInterfaceChannel*> channels;
        for (const auto& channel : mChannels) {
            channels.append(channel.get());
        }
        return channels;
    }
    UsbDriver* GetUsbDriver() const override { return mUsb; }
    KorvoBLEDriver* GetBLEDriver() const override { return mWireless; }

    double GetSupportedSamplePeriod(const Halyx::ISensor*, double period, bool burst) const override
    {
        // Logged before the rule is applied, so the list shows what was asked for and not what was
        // granted. The list is mutable because this method is const.
        mPeriodQueries.append({period, burst});
        return mSupported ? mSupported(period, burst) : period;
    }
    bool SendChannelCommand(Halyx::ISensor*, int32_t command) override
    {
        mCalls.append(QStringLiteral("channel %1").arg(command));
        return true;
    }
    bool ResetSensor(int32_t channelID) override
    {
        mCalls.append(QStringLiteral("reset %1").arg(channelID));
        return true;
    }
    bool ReadSingleValue(Halyx::IMeasurement*) override
    {
        mCalls.append(QStringLiteral("read"));
        // The call is recorded above even when it fails here. mSensor must be set and a sample
        // queued for a read to succeed.
        if (mSensor == nullptr || mSingleReads.isEmpty()) {
            return false;
        }
        // The sample leaves the queue before the sensor judges it, so a rejected sample is not
        // offered again. The local copy keeps the bytes alive during the call.
        const QByteArray sample = mSingleReads.takeFirst();
        return mSensor->ProcessRawData(reinterpret_cast<const uint8_t*>(sample.constData()), sample.size(),
                                       true);
    }
    bool WriteUserCalibration(int32_t channelID, const uint8_t*, int32_t length) override
    {
        mCalls.append(QStringLiteral("user calibration %1 %2").arg(channelID).arg(length));
        return true;
    }
    bool SetAccessoryCalibration(int32_t a, double b) override
    {
        mCalls.append(QStringLiteral("accessory %1 %2").arg(a).arg(b));
        return true;
    }
    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override
    {
        // The field is the number of writes that succeed first: with 1, the first write passes and
        // the second fails. A refused write is not appended, so later writes fail too until the
        // field is changed. The default -1 matches no size.
        if (mFailPortWriteAt == mPortWrites.size()) {
            return false;
        }
        mPortWrites.append({channelID, QByteArray(reinterpret_cast<const char*>(bytes), length)});
        return true;
    }
    bool ReadSensorPort(int32_t, int32_t length, uint8_t* bytes) override
    {
        // The next reply must have exactly the requested length. On a mismatch it stays queued, so
        // a later request of the right length can still get it.
        if (mPortReplies.isEmpty() || mPortReplies.first().size() != length) {
            return false;
        }
        const QByteArray reply = mPortReplies.takeFirst();
        std::copy(reply.constData(), reply.constData() + length, reinterpret_cast<char*>(bytes));
        return true;
    }
    int32_t ReadSensorStatus(const Halyx::ISensor*) override { return mStatus; }
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const override
    {
        return !mUnplugged.contains(channel);
    }
    bool HasSensorDisplayOrder() const override { return mDisplayOrder; }
    int32_t GetSensorIndex(const Halyx::ISensor*) const override { return mSensorIndex; }

    Channel* AddChannel(int32_t id, int32_t kind = 0)
    {
        // Each channel is allocated separately, so the returned pointer stays valid when the
        // vector grows. The interface keeps ownership.
        mChannels.push_back(std::make_unique<Channel>(this, id, kind));
        return mChannels.back().get();
    }

    int32_t mType;
    std::vector<std::unique_ptr<Channel>> mChannels;
    UsbDriver* mUsb = nullptr;
    KorvoBLEDriver* mWireless = nullptr;
    std::function<double(double, bool)> mSupported;
    mutable QVector<QPair<double, bool>> mPeriodQueries;
    QStringList mCalls;
    KorvoSensor* mSensor = nullptr;
    QList<QByteArray> mSingleReads;
    QVector<QPair<int32_t, QByteArray>> mPortWrites;
    int mFailPortWriteAt = -1;
    QList<QByteArray> mPortReplies;
    int32_t mStatus = -1;
    QSet<const Halyx::IInterfaceChannel*> mUnplugged;
    bool mDisplayOrder = false;
    int32_t mSensorIndex = -1;
};

// Defined after Interface because turning the owner into its base class needs the complete type,
// and inline because the header may be included by several sources.
inline Channel::Channel(Interface* owner, int32_t id, int32_t type)
{
    SetInterface(owner);
    SetChannelID(id);
    SetChannelType(type);
}

// A sensor whose datasheet groups are given by the test, read from a Sensor element given as text.
class Sensor : public KorvoSensor
{
public:
    explicit Sensor(int32_t id = 9001, QSet<int32_t> groups = {}) : mGroups(std::move(groups))
    {
        // Set before building, because BuildElement writes this id into the element that it then
        // parses.
        mSensorID = id;
    }

    bool IsInSensorGroup(int32_t group) const override { return mGroups.contains(group); }

    // Sample period p, first-sample time t0.
    void Build(const QString& measurementsXml, double period = 0.1, double firstSampleTime = 0.0)
    {
        BuildElement(QString(), measurementsXml, period, firstSampleTime);
    }
    // Measurements named by their own "Name" attributes, which are read when the sensor has a name.
    void BuildNamed(const QString& measurementsXml)
    {
        BuildElement(QStringLiteral(" Name=\"Fake\""), measurementsXml, 0.1, 0.0);
    }
    void BuildElement(const QString& sensorAttributes, const QString& measurementsXml, double period,
                      double firstSampleTime)
    {
        QDomDocument document;
        // The id is filled in first, then attributes and measurements in one pass, so a percent
        // sign with a digit in the attributes is not taken for a place to fill.
        const QString text = QStringLiteral("<Sensor ID=\"%1\"%2>%3</Sensor>")
                                 .arg(mSensorID)
                                 .arg(sensorAttributes, measurementsXml);
        EXPECT_TRUE(document.setContent(text));
        ParseDatasheet(document.documentElement());
        // Assigned after parsing, so the test's periods and first-sample time replace whatever the
        // parsing left in these fields.
        mSamplePeriod = period;
        mRequestedPeriod = period;
        mFirstSampleTime = firstSampleTime;
    }
    // Sets the field directly, so nothing that SetInterface would do beyond that takes place.
    void SetInterfaceOnly(KorvoInterface* interface) { mInterface = interface; }
    void SetLimits(double minimum, double burstMinimum, double maximum, double defaultPeriod)
    {
        mMinimumPeriod = minimum;
        mMinimumBurstPeriod = burstMinimum;
        mMaximumPeriod = maximum;
        mDefaultPeriod = defaultPeriod;
    }
    void SetGainIndex(int32_t gain) { mGain = gain; }
    using KorvoSensor::mChannels;
    using KorvoSensor::mFirstSampleAtT1;
    using KorvoSensor::mOffsetZero;
    using KorvoSensor::mSendZeroImmediately;
    using KorvoSensor::mSupportsTareCmd;
    using KorvoSensor::mTurnedOn;
    using KorvoSensor::mZeroOnRead;

private:
    QSet<int32_t> mGroups;
};

// Collects every (time, value) pair a measurement delivers.
class DeliveredPairs : public ZEventHandlerHost
{
public:
    explicit DeliveredPairs(KorvoMeasurement* measurement)
    {
        // Subscribes on construction; pairs delivered earlier are not collected.
        measurement->GetDataStreamProvider()->NewDataEvent.AddHandler(
            MakeDelegate(this, &DeliveredPairs::OnData));
    }
    std::vector<std::pair<double, double>> mPairs;

private:
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        // mCount counts pairs, not numbers. Times and values alternate in the flat array, so a
        // count of 2 reads elements 0 to 3.
        for (int32_t i = 0; i < args.mCount; ++i) {
            mPairs.emplace_back(args.mPairs[2 * i], args.mPairs[2 * i + 1]);
        }
    }
};

// Little-endian 16-bit raw samples.
inline QByteArray Samples16(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values) {
        // Only the low 16 bits are kept, low byte first: 0x1234 becomes 34 12, and -2 becomes FE
        // FF.
        bytes.append(static_cast<char>(value & 0xFF));
        bytes.append(static_cast<char>((value >> 8) & 0xFF));
    }
    return bytes;
}

// Passes the bytes straight to the sensor and returns its verdict. The interface takes no part, so
// nothing is recorded in its calls by this step itself.
inline bool Feed(KorvoSensor& sensor, const QByteArray& bytes, bool singleRead = false)
{
    return sensor.ProcessRawData(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                                 singleRead);
}

} // namespace SensorOpsFakes
