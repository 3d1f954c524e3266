/*
 * Supplies the test doubles and the back door used to test the hardware root in isolation.
 * KorvoHardwareTestAccess reads and writes the root's private lists, flags and timers, and can run
 * a timer handler directly. The journal classes stand in for sensors, interfaces and scanners and
 * append a text line when the root acts on them, so a test checks calls and their order by
 * comparing strings. They hold the QStringList by reference, and it must outlive them because
 * their destructors write to it too.
 */
#pragma once

#include "core/threads/ZTimer.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/bled/BLEDScanner.h"
#include "drivers/bluetooth/IBTScanner.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/HardwareIdleThread.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "support/FakeHardware.h"

#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Reaches into the root to fill its lists while the operations that fill them are not built.
class KorvoHardwareTestAccess
{
public:
    // Keeps only a reference, so each root instance needs its own access object, and none may be
    // used after its root is destroyed.
    explicit KorvoHardwareTestAccess(KorvoHardware& root) : mRoot(root) {}
    // Appends straight to the list: a sensor given twice is listed twice and no event is sent,
    // unlike the root's own AddUnconnectedSensor.
    void AddUnconnectedSensor(Halyx::ISensor* sensor) { mRoot.mUnconnectedSensors.append(sensor); }
    // Locked, as a root with its own polling thread may be polling already.
    void AddInterface(Halyx::IInterface* interface)
    {
        QMutexLocker lock(&mRoot.mInterfaceMutex);
        mRoot.mInterfaces.append(interface);
    }
    // Fills this list alone; the interface is not taken out of the root's interface list. The same
    // goes for DetachInterface.
    void AddRemovedInterface(Halyx::IInterface* interface) { mRoot.mRemovedInterfaces.append(interface); }
    void DetachInterface(Halyx::IInterface* interface) { mRoot.mDetachedInterfaces.append(interface); }
    void SetSettingsVersion(int32_t version) { mRoot.mSettingsVersion = version; }
    void ParkSensor(Halyx::ISensor* sensor) { mRoot.mParkedSensors.insert(sensor, {}); }
    void SetSensor33002(Halyx::ISensor* sensor) { mRoot.mSensor33002 = sensor; }
    void SetLoadingSettings(bool loading) { mRoot.mLoadingSettings = loading; }
    void SetCurrentHardwareType(int32_t type) { mRoot.mCurrentHardwarType = type; }
    int32_t CurrentHardwareType() const { return mRoot.mCurrentHardwarType; }
    void SetNextDemoNumber(int32_t number) { mRoot.mNextDemoNumber = number; }
    // The root owns the port.
    void AddUsbSerialPort(ISerialPort* port) { mRoot.mUsbSerialPorts.push_back(port); }
    size_t UsbSerialPortCount() const { return mRoot.mUsbSerialPorts.size(); }
    QVector<Halyx::IInterface*> RemovedInterfaces() const { return mRoot.mRemovedInterfaces; }
    Halyx::SensorList DeferredAdapterSensors() const { return mRoot.mDeferredAdapterSensors; }
    void ClearDeferredAdapterSensors() { mRoot.mDeferredAdapterSensors.clear(); }
    bool ConnectionPollPaused() const { return mRoot.mConnectionPollPaused; }
    bool ConnectionHold() const { return mRoot.mConnectionHold; }
    bool MeasurementOption() const { return mRoot.mMeasurementOption; }
    bool HasIdleThread() const { return mRoot.mIdleThread != nullptr; }
    QThread* IdleThread() const { return mRoot.mIdleThread; }
    // Polling and sampling.
    KorvoTriggerState& TriggerState() { return mRoot.mTriggerState; }
    // Sets the pointer only; the interface is not listed until AddInterface or the root itself
    // lists it.
    void SetModulonDigitalInterface(ModulonDigitalInterface* interface)
    {
        mRoot.mModulonDigitalInterface = interface;
    }
    ModulonDigitalInterface* GetModulonDigitalInterface() const { return mRoot.mModulonDigitalInterface; }
    bool IsParked(Halyx::ISensor* sensor) const { return mRoot.mParkedSensors.contains(sensor); }
    // An unknown sensor and one parked through ParkSensor both give an empty list; IsParked tells
    // them apart.
    Halyx::ChannelList ParkedChannels(Halyx::ISensor* sensor) const
    {
        return mRoot.mParkedSensors.value(sensor);
    }
    int DetachedCount() const { return mRoot.mDetachedInterfaces.size(); }
    bool TimeSyncPending() const { return mRoot.mTimeSyncPending; }
    void SetTearingDown(bool tearingDown) { mRoot.mTearingDown = tearingDown; }
    // Recorded with an empty entry, so AccessoryEntry gives null until the root fills in an
    // interface.
    void AddAccessory(Halyx::IHardwareAccessory* accessory)
    {
        mRoot.mAccessoryInterfaces.insert(accessory, {});
    }
    int AccessoryCount() const { return mRoot.mAccessoryInterfaces.size(); }
    // The interface an accessory is recorded against; null also when it is not recorded.
    Halyx::IInterface* AccessoryEntry(Halyx::IHardwareAccessory* accessory) const
    {
        return mRoot.mAccessoryInterfaces.value(accessory).interface;
    }
    // The root's sensor lists and maps that still hold something, by name; empty when none does.
    QStringList SensorBookkeepingLeft() const
    {
        // Naming what is left makes a failed comparison show which record still holds something; a
        // lone parked sensor, for example, gives a list with just "parked".
        QStringList left;
        const std::pair<const char*, bool> records[] = {
            {"unconnected", !mRoot.mUnconnectedSensors.isEmpty()},
            {"parked", !mRoot.mParkedSensors.isEmpty()},
            {"digital channels", !mRoot.mSensorChannelMap.isEmpty()},
            {"deferred adapter", !mRoot.mDeferredAdapterSensors.isEmpty()},
            {"special sensor", mRoot.mSensor33002 != nullptr},
        };
        for (const auto& [name, held] : records) {
            if (held) {
                left.append(QLatin1String(name));
            }
        }
        return left;
    }
    bool HasDigitalChannelRecord(Halyx::ISensor* sensor) const
    {
        return mRoot.mSensorChannelMap.contains(sensor);
    }
    void SetDigitalInterface(KorvoDigitalInterface* interface) { mRoot.mDigitalInterface = interface; }
    ZTimer* ConnectionTimer() const { return mRoot.mConnectionPollTimer; }
    ZTimer* SampleTimer() const { return mRoot.mSamplePollTimer; }
    ZTimer* StartupTimer() const { return mRoot.mStartupTimer; }
    // The three ticks call the root's handlers on the calling thread, so a test needs no waiting.
    // The matching timer must exist, since its pointer is dereferenced.
    void ConnectionTick() { mRoot.OnConnectionPollTimer(*mRoot.mConnectionPollTimer, mTick); }
    void SampleTick() { mRoot.OnSamplePollTimer(*mRoot.mSamplePollTimer, mTick); }
    void StartupTick() { mRoot.OnStartupTimer(*mRoot.mStartupTimer, mTick); }
    void SetPollBusy(bool busy) { mRoot.mPollBusy = busy; }
    int32_t DiscoveryPollCount() const { return mRoot.mDiscoveryPollCount; }
    void SetTimeSyncPending(bool pending) { mRoot.mTimeSyncPending = pending; }

private:
    KorvoHardware& mRoot;
    ZTimerElapsedEventArgs mTick{0};
};

// The measurements a fake sensor owns, as the sensor lists them.
template <typename Measurement>
QList<Halyx::IMeasurement*> MeasurementList(const std::vector<std::unique_ptr<Measurement>>& owned)
{
    // The pointers are borrowed and keep the order of owned; they stay valid only while owned
    // holds its elements.
    QList<Halyx::IMeasurement*> list;
    for (const auto& measurement : owned) {
        list.append(measurement.get());
    }
    return list;
}

// A sensor of the library that writes what the root does to it into a shared journal.
class JournalSensor : public KorvoSensor
{
public:
    JournalSensor(QStringList& journal, const QString& name, int32_t id = 100, int measurements = 0)
        : mJournal(journal), mName(name), mId(id)
    {
        for (int i = 0; i < measurements; ++i) {
            // Held by pointer so that a measurement keeps its address when the vector grows.
            mMeasurements.push_back(std::make_unique<FakeHardwareMeasurement>());
        }
    }
    // Deletion leaves a line, so a test can see whether and when the root disposed of the sensor.
    ~JournalSensor() override { mJournal.append(QStringLiteral("delete ") + mName); }

    QString GetName() const override { return mName; }
    QUuid GetEUID() const override { return mEUID; }
    int32_t GetSensorID() const override { return mId; }
    bool IsDigitalTimingSensor() const override { return mAdapterPart; }
    bool IsTurnedOn() const override { return mTurnedOn; }
    // The flag is ignored, so both values give the full list.
    QList<Halyx::IMeasurement*> GetMeasurements(bool = true) const override
    {
        return MeasurementList(mMeasurements);
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    void SetInterface(Halyx::IInterface* interface) override
    {
        mInterface = interface;
        mJournal.append(QStringLiteral("no interface ") + mName);
    }
    // Only the call is recorded and the measurements stay. For a sensor named probe the line is
    // "withdraw probe kept" when keep is true and "withdraw probe" otherwise.
    void RemoveMeasurements(bool keep) override
    {
        mJournal.append(QStringLiteral("withdraw ") + mName + (keep ? QStringLiteral(" kept") : QString()));
    }
    bool IsStandaloneTimingSensor() const override { return mNeedsConfiguration; }

    // at throws for an index outside the list; a negative one becomes a huge size_t and throws as
    // well.
    FakeHardwareMeasurement& Measurement(int index) { return *mMeasurements.at(static_cast<size_t>(index)); }

    bool mAdapterPart = false;
    bool mNeedsConfiguration = false;
    bool mTurnedOn = false;

private:
    QStringList& mJournal;
    QString mName;
    int32_t mId;
    // A fresh id for each object, so that lookups by id cannot confuse two sensors with the same
    // name.
    QUuid mEUID = QUuid::createUuid();
    Halyx::IInterface* mInterface = nullptr; // not owned
    std::vector<std::unique_ptr<FakeHardwareMeasurement>> mMeasurements;
};

// An interface that owns its sensors and writes what the root asks of it into the journal.
class JournalInterface : public Halyx::IInterface
{
public:
    JournalInterface(QStringList& journal, const QString& name, int32_t type)
        : mJournal(journal), mName(name), mType(type)
    {
    }
    // The interface writes its own line before deleting its sensors, so its "delete" line comes
    // ahead of theirs. A sensor must not be deleted by anyone else while it is still listed here.
    ~JournalInterface() override
    {
        mJournal.append(QStringLiteral("delete ") + mName);
        for (Halyx::ISensor* sensor : mSensors) {
            delete sensor;
        }
    }

    QString GetName() const override { return mName; }
    int32_t GetType() const override { return mType; }
    QUuid GetEUID() const override { return mEUID; }
    QString GetConnectionName() const override { return mDeviceName; }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    bool ResetOutputVoltages() override
    {
        mJournal.append(QStringLiteral("outputs off ") + mName);
        return true;
    }
    // Only taking the driver away is written; a driver that is given is neither recorded nor
    // stored. SetSerialPort follows the same rule.
    bool SetUsbDriver(UsbDriver* driver) override
    {
        if (driver == nullptr) {
            mJournal.append(QStringLiteral("no usb ") + mName);
        }
        return true;
    }
    bool SetSerialPort(ISerialPort* port) override
    {
        if (port == nullptr) {
            mJournal.append(QStringLiteral("no serial ") + mName);
        }
        return true;
    }
    // Writes a line but leaves mSensors as it is, so the sensors are still deleted with the
    // interface.
    void ResetInterface() override { mJournal.append(QStringLiteral("remove sensors ") + mName); }
    void StopSampling() override { mJournal.append(QStringLiteral("stop ") + mName); }

    // Takes ownership.
    void Own(Halyx::ISensor* sensor) { mSensors.append(sensor); }

    QString mDeviceName;

private:
    QStringList& mJournal;
    QString mName;
    int32_t mType;
    QUuid mEUID = QUuid::createUuid();
    QVector<Halyx::ISensor*> mSensors; // owned
};

// A wireless-sensor driver that only remembers its receiver.
class ReceiverDriver : public KorvoBLEDriver
{
public:
    int GetDeviceKind() const override { return 1057; }
    void SetEventHandler(IKorvoBLEDriverEvents* handler) override { mHandler = handler; }
    // Reports success without sending anything.
    bool RequestSensorIdsQuick(int, int) override { return true; }

    IKorvoBLEDriverEvents* mHandler = nullptr;
};

// Bluetooth LE and classic scanners that write what they are asked into the journal.
class JournalBLEScanner : public BLEDScanner
{
public:
    // starts is the answer StartScan gives, so a test can play a scanner that fails to start.
    JournalBLEScanner(QStringList& journal, const QString& name, bool starts)
        : mJournal(journal), mName(name), mStarts(starts)
    {
    }
    ~JournalBLEScanner() override { mJournal.append(QStringLiteral("end ") + mName); }
    bool StartScan() override
    {
        // Written before the answer, so a refused start leaves a line too.
        mJournal.append(QStringLiteral("start ") + mName);
        return mStarts;
    }
    bool StopScan() override
    {
        mJournal.append(QStringLiteral("stop ") + mName);
        return true;
    }
    // A plain switch for the test; it writes no line.
    bool HasPort() override { return mDongleOpen; }
    void Sleep() override { mJournal.append(QStringLiteral("sleep ") + mName); }
    void Resume() override { mJournal.append(QStringLiteral("resume ") + mName); }
    void GetDevices(QVector<BLEScanRecord>& records) override
    {
        // Added to what the caller's list already holds, so the sort covers the earlier records as
        // well.
        records += mRecords;
        SortRecords(records);
    }

    bool mDongleOpen = false;
    QVector<BLEScanRecord> mRecords;

private:
    QStringList& mJournal;
    QString mName;
    bool mStarts;
};

// Writes the fixed name classic, which keeps its lines apart from those of a BLE scanner with
// another name. Starting and stopping succeed.
class JournalClassicScanner : public IBTScanner
{
public:
    explicit JournalClassicScanner(QStringList& journal) : mJournal(journal) {}
    ~JournalClassicScanner() override { mJournal.append(QStringLiteral("end classic")); }
    bool StartScan() override
    {
        mJournal.append(QStringLiteral("start classic"));
        return true;
    }
    bool StopScan() override
    {
        mJournal.append(QStringLiteral("stop classic"));
        return true;
    }

private:
    QStringList& mJournal;
};
