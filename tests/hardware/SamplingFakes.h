#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/ISerialportManagerList.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/IInterfaceFactory.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/RootFakes.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <vector>

// A clock the test moves by hand: ticks and wall time advance together.
struct ManualClock
{
    uint32_t tick = 1000;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

    // From the initial values, Advance(1500) gives tick 2500 and a wall time of 09:00:01.500. The
    // unsigned tick wraps to 0 after 4294967295 while the wall time keeps going, so setting tick
    // close to that limit first lets a test step across the wrap.
    void Advance(uint32_t ms)
    {
        tick += ms;
        now = now.addMSecs(ms);
    }
};

// The frame number is fixed at construction and does not advance, so a test that needs a later
// frame has to put another driver into the interface's mUsb.
class FrameUsbDriver : public UsbDriver
{
public:
    explicit FrameUsbDriver(int frame) : mFrame(frame) {}
    int GetCurrentFrameNumber() const override { return mFrame; }

private:
    int mFrame;
};

// An interface that writes every poll, sampling and power call into the journal. Notes that the
// root is restarting while it is started or stopped.
class StepInterface : public BLEInterface
{
public:
    // The journal is kept by reference and must outlive the interface.
    StepInterface(QStringList& journal, const QString& name, int32_t type)
        : BLEInterface(0, 0), mJournal(journal), mName(name), mType(type)
    {
    }
    ~StepInterface() override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            delete sensor;
        }
    }

    QString GetName() const override { return mName; }
    int32_t GetType() const override { return mType; }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    bool IsConnected() const override { return mConnected; }
    UsbDriver* GetUsbDriver() const override { return mUsb; }
    KorvoBLEDriver* GetBLEDriver() const override { return mWireless; }
    void PollForConnections() override
    {
        // Noted before the hook runs, so lines the hook causes come after this one. The hook is
        // tested first because calling an empty std::function throws.
        Note(QStringLiteral("poll"));
        if (mOnPoll) {
            mOnPoll();
        }
    }
    void PollForData() override { Note(QStringLiteral("data")); }
    void SendKeepAlive() override { Note(QStringLiteral("keepalive")); }
    // Journalled as "suspend", so expected lines must use that word and not the method's name.
    void OnPowerChange() override { Note(QStringLiteral("suspend")); }
    void Resume() override { Note(QStringLiteral("resume")); }
    bool PrepareSampling() override
    {
        // The attempt is noted even when mPrepares makes it fail.
        Note(QStringLiteral("prepare"));
        return mPrepares;
    }
    bool StartSampling(int32_t frame) override
    {
        Note(QStringLiteral("start"), QString::number(frame));
        // Decided before the counter drops: with mStartsLeft at 2, two starts succeed, the third
        // finds 0 and fails, and so do those after it. A negative value is not counted down, so it
        // never runs out.
        const bool starts = mStartsLeft != 0;
        if (mStartsLeft > 0) {
            --mStartsLeft;
        }
        return starts;
    }
    void StopSampling() override { Note(QStringLiteral("stop")); }
    // The sensor-bus (type 4) and wireless ones take bus sensors.
    bool SupportsModulonSensors() const override
    {
        return mType == 4 || KorvoHardware::IsWirelessTypeCode(mType);
    }
    QDateTime GetLastTimeSync() const override { return mLastSync; }
    bool IsTimeSyncInProgress() const override { return mSyncing; }
    bool RequestTimeSync() override
    {
        // Only the request is recorded. mLastSync and mSyncing stay as they are, so the test sets
        // them itself to play a sync that is running or done.
        Note(QStringLiteral("resync"));
        return true;
    }
    bool ConnectTo(const QString& device) override
    {
        Note(QStringLiteral("connect"), device);
        return true;
    }

    // Takes ownership.
    void Own(Halyx::ISensor* sensor) { mSensors.append(sensor); }

    bool mConnected = true;
    UsbDriver* mUsb = nullptr;           // not owned
    KorvoBLEDriver* mWireless = nullptr; // not owned
    bool mPrepares = true;
    // Starts that succeed; -1 for every one.
    int mStartsLeft = -1;
    // An invalid QDateTime until the test assigns one.
    QDateTime mLastSync;
    bool mSyncing = false;
    // Read again for each line, so the mark follows the root's current state. While this is null
    // no line is marked.
    const KorvoTriggerState* mTrigger = nullptr; // not owned
    std::function<void()> mOnPoll;

private:
    void Note(const QString& what, const QString& detail = QString())
    {
        // The parts come in a fixed order: call, name, detail, restart mark. StartSampling(7) on
        // an interface named "a" during a restart gives "start a 7 restarting"; without a detail
        // or a restart those parts and their spaces are left out.
        QString line = what + QLatin1Char(' ') + mName;
        if (!detail.isEmpty()) {
            line += QLatin1Char(' ') + detail;
        }
        if (mTrigger != nullptr && mTrigger->IsRestarting()) {
            line += QStringLiteral(" restarting");
        }
        mJournal.append(line);
    }

    QStringList& mJournal;
    QString mName;
    int32_t mType;
    QVector<Halyx::ISensor*> mSensors; // owned
};

class StepMeasurement : public KorvoMeasurement
{
public:
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 1.0; }
    bool IsVisible() const override { return mVisible; }
    // A measurement the test hides is one the sensor keeps to itself.
    bool IsInternal() const override { return !mVisible; }
    QUuid GetEUID() const override { return mEUID; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    KorvoMeasurementMacro* GetMacro() const override { return &mMacro; }
    bool HasReceivedData() const override { return mHasData; }

    bool mVisible = true;
    bool mHasData = false;
    // Random for each measurement but constant during its life, so two measurements can be told
    // apart by it.
    QUuid mEUID = QUuid::createUuid();
    Halyx::ISensor* mSensor = nullptr; // not owned
    // Mutable because the const GetMacro() hands out a pointer through which callers may change
    // it.
    mutable KorvoMeasurementMacro mMacro;
};

// A sensor with what sampling reads and sets: period, offset, class, plug state, capture state.
class StepSensor : public KorvoSensor
{
public:
    StepSensor(const QString& name, int32_t id = 100, int measurements = 0) : mName(name), mId(id)
    {
        for (int i = 0; i < measurements; ++i) {
            auto measurement = std::make_unique<StepMeasurement>();
            // The back pointer is what GetSensor() returns, so the measurement must not be used
            // after its sensor is gone.
            measurement->mSensor = this;
            mMeasurements.push_back(std::move(measurement));
        }
    }

    QString GetName() const override { return mName; }
    int32_t GetSensorID() const override { return mId; }
    double GetSamplePeriod(bool) const override { return mPeriod; }
    QList<Halyx::IMeasurement*> GetMeasurements(bool = true) const override
    {
        // The flag is ignored: the whole vector is passed on, including measurements a test has
        // hidden through mVisible.
        return MeasurementList(mMeasurements);
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    int32_t SetSamplePeriod(double seconds) override
    {
        mPeriod = seconds;
        return 0;
    }
    // Lands in mOffset, which starts at 0.3, so even a call with 0 shows up as a change.
    void SetFirstSampleTime(double seconds) override { mOffset = seconds; }
    int32_t GetDatasheetClass() const override { return mClass; }
    bool IsConnected() const override { return mPluggedIn; }
    bool IsActive() const override { return mSamplingEnabled; }
    bool IsPreTriggerDelivered() const override { return mCaptureComplete; }
    bool PrepareForSampling() override
    {
        // Counts calls instead of journalling them, so a test checks how often a sensor was
        // prepared but not where that fell among the interface lines.
        ++mPrepared;
        return true;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }

    // An index out of range throws std::out_of_range; a negative one does too, since the cast
    // turns it into a huge value.
    StepMeasurement& Measurement(int index) { return *mMeasurements.at(static_cast<size_t>(index)); }

    double mPeriod = 1.0;
    double mOffset = 0.3;
    int32_t mClass = 1;
    bool mPluggedIn = true;
    bool mSamplingEnabled = true;
    bool mCaptureComplete = false;
    int mPrepared = 0;
    Halyx::IInterface* mInterface = nullptr;      // not owned
    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned

private:
    QString mName;
    int32_t mId;
    // Held through pointers so that a measurement keeps its address when the vector grows.
    std::vector<std::unique_ptr<StepMeasurement>> mMeasurements;
};

// A digital adapter interface whose adapters hold the channels the test names.
class AdapterDigitalInterface : public ModulonDigitalInterface
{
public:
    Adapter* FindAdapterOfChannel(Halyx::IInterfaceChannel* channel) override
    {
        // Matched by pointer identity against a single channel; every other channel gets null. The
        // returned adapter is a member, so it lives only as long as this interface and callers
        // must not delete it.
        return channel == mAdapterChannel ? &mAdapter : nullptr;
    }

    Halyx::IInterfaceChannel* mAdapterChannel = nullptr; // not owned
    Adapter mAdapter;
};

class SensorDigitalInterface : public KorvoDigitalInterface
{
public:
    // The sensor must come from new and have no other owner, a StepInterface's Own() included.
    ~SensorDigitalInterface() override { delete mSensor; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }

    Halyx::ISensor* mSensor = nullptr; // owned
};

class CountingSerialManagers : public ISerialportManagerList
{
public:
    explicit CountingSerialManagers(QStringList& journal) : mJournal(journal) {}
    bool Scan(ISerialPortEventHandler&) override
    {
        // One line per scan, so the number of scans is the number of these lines. The handler is
        // left untouched, so no port is ever reported through it.
        mJournal.append(QStringLiteral("serial scan"));
        return true;
    }

private:
    QStringList& mJournal;
};

// A timer-driven root on a hand-moved clock, with step interfaces and sensors that the test adds.
// Makes a StepInterface named "made" of every type asked for.
class StepInterfaceFactory : public IInterfaceFactory
{
public:
    explicit StepInterfaceFactory(QStringList& journal) : mJournal(journal) {}
    Halyx::IInterface* NewInterface(int32_t type, int32_t, ISensorChannelIDAcquirer*) override
    {
        // mTrigger stays null here, unlike in ClockedRootTest::AddInterface, so lines from a made
        // interface lack the restart mark unless the test sets it.
        return new StepInterface(mJournal, QStringLiteral("made"), type);
    }

private:
    QStringList& mJournal;
};

// Gives each test a fresh root whose time comes from mClock. Lines from the fakes gather in
// mJournal, and Lines() picks out those of interest.
class ClockedRootTest : public ::testing::Test, public ZEventHandlerHost
{
protected:
    void SetUp() override
    {
        KorvoHardwareServices services;
        // Both lambdas read mClock at the moment of the call, so moving it takes effect at once
        // without telling the root.
        services.currentDateTime = [this] { return mClock.now; };
        services.tickCount = [this] { return mClock.tick; };
        services.serialPortManagers = std::make_unique<CountingSerialManagers>(mJournal);
        services.interfaceFactory = std::make_unique<StepInterfaceFactory>(mJournal);
        auto relay = std::make_unique<JournalBLEScanner>(mJournal, QStringLiteral("relay"), true);
        // Taken before the move below, which leaves the local pointer empty.
        mRelay = relay.get();
        services.relayScanner = std::move(relay);
        services.dongleScanner =
            std::make_unique<JournalBLEScanner>(mJournal, QStringLiteral("dongle"), true);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);
        // Drops what was written while the root was built, so a test sees only lines it caused.
        // The list is emptied in place because the fakes hold references to it.
        mJournal.clear();
    }
    void TearDown() override
    {
        // The accessor is built on *mRoot, so it goes before the root. The empty services come
        // last and replace the set whose lambdas capture this fixture.
        mAccess.reset();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    StepInterface* AddInterface(const QString& name, int32_t type)
    {
        auto* interface = new StepInterface(mJournal, name, type);
        // Set before the interface is handed over, so a line written while it is being added can
        // already carry the restart mark.
        interface->mTrigger = &mAccess->TriggerState();
        mAccess->AddInterface(interface);
        return interface;
    }
    StepSensor* AddSensor(StepInterface* interface, const QString& name, int32_t id = 100,
                          int measurements = 0)
    {
        auto* sensor = new StepSensor(name, id, measurements);
        // Links both ways: the sensor finds its interface, and the interface lists the sensor and
        // deletes it.
        sensor->mInterface = interface;
        interface->Own(sensor);
        return sensor;
    }
    QStringList Lines(const QString& prefix) const
    {
        // The prefix is a regular expression, not plain text. "start a" finds "start a 7" but also
        // "start ab 7", and alternatives need a group, since the anchor binds only to the first
        // one.
        return mJournal.filter(QRegularExpression(QLatin1Char('^') + prefix));
    }

    ManualClock mClock;
    JournalBLEScanner* mRelay = nullptr; // owned by the root
    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
    QStringList mJournal;
};
