/*
 * Replaces the sensors, outputs, accessories, channels and interfaces the hardware root manages,
 * so that tests can check what the root did and in what order. Answers come from public fields
 * that a test sets. Calls of interest are appended to a shared string journal, and EventJournal
 * adds the root's events to the same list, so calls, events and deletions form one sequence. The
 * journal is held by reference and must outlive the fakes, since destructors write to it too. Many
 * calls only record and change no state.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "hardware/RootFakes.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "hardware/sensors/ISensorFactory.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QMap>
#include <QSet>
#include <QStringList>

// A sensor of the library whose flags the test sets; what the root does to it goes into the journal.
class BookSensor : public KorvoSensor
{
public:
    BookSensor(QStringList& journal, const QString& name, int32_t id = 100)
        : mName(name), mJournal(journal), mId(id)
    {
    }
    ~BookSensor() override { mJournal.append(QStringLiteral("delete ") + mName); }

    QString GetName() const override { return mName; }
    QUuid GetEUID() const override { return mEUID; }
    int32_t GetSensorID() const override { return mId; }
    bool IsDigitalTimingSensor() const override { return mAdapterPart; }
    bool IsPhotogateTimer() const override { return mPhotogate; }
    bool IsTurnedOn() const override { return mTurnedOn; }
    // Active needs both flags: a sensor that is turned on but has mSamplingEnabled false reports
    // inactive.
    bool IsActive() const override { return mTurnedOn && mSamplingEnabled; }
    // An adapter part is never a plain sampled sensor, even with mListedForData left at its
    // default of true.
    bool IsPlainSampledSensor() const override { return !mAdapterPart && mListedForData; }
    bool IsConnected() const override { return mPluggedIn; }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    void SetInterface(Halyx::IInterface* interface) override { mInterface = interface; }
    // The flag is ignored, so callers get the same list whichever value they pass.
    QList<Halyx::IMeasurement*> GetMeasurements(bool = true) const override { return mMeasurements; }
    QVector<double> GetValueList() const override { return mValues; }
    bool IsInSensorGroup(int32_t group) const override { return mGroups.contains(group); }
    bool IsRemoved() const override { return mRemoved; }
    void SetRemoved(bool removed) override { mRemoved = removed; }
    void SetTimingSensorDetached(bool detached) override { mDetached = detached; }
    // Only the request is recorded, as "withdraw force" or "withdraw force kept" for a sensor
    // named force; mMeasurements keeps its contents.
    void RemoveMeasurements(bool keep) override
    {
        mJournal.append(QStringLiteral("withdraw ") + mName + (keep ? QStringLiteral(" kept") : QString()));
    }
    void RaiseMeasurementEvents() override { mJournal.append(QStringLiteral("measurements again ") + mName); }
    bool ParseDatasheet(const QDomElement&) override { return mParses; }
    // The Label attribute shows which saved element reached which sensor: label "A" on sensor
    // "made 1" gives "load made 1 A". Without the attribute the line ends in a space, because
    // QDomElement returns an empty string for it.
    bool Open(const QDomElement& element) override
    {
        mJournal.append(QStringLiteral("load ") + mName + QLatin1Char(' ') +
                        element.attribute(QStringLiteral("Label")));
        return true;
    }

    QString mName;
    QUuid mEUID = QUuid::createUuid();
    bool mAdapterPart = false;
    bool mPhotogate = false;
    bool mTurnedOn = true;
    bool mSamplingEnabled = true;
    bool mListedForData = true;
    bool mPluggedIn = false;
    bool mRemoved = false;
    // Has no getter in the interface; a test reads it directly to see the last value passed to
    // SetTimingSensorDetached.
    bool mDetached = false;
    bool mParses = true;
    QSet<int32_t> mGroups;
    QVector<double> mValues;
    QList<Halyx::IMeasurement*> mMeasurements; // not owned
    Halyx::IInterface* mInterface = nullptr;   // not owned

private:
    QStringList& mJournal;
    int32_t mId;
};

// Makes BookSensors named "made 1", "made 2" ... for the ids it knows; the last one made is kept for
// the test to look at.
class BookSensorFactory : public ISensorFactory
{
public:
    explicit BookSensorFactory(QStringList& journal) : mJournal(journal) {}
    KorvoSensor* NewSensor(int32_t id) override
    {
        // An unknown id returns null before the counter moves, so refused requests leave no gap:
        // asking for 5, 4101 and 4102 yields null, "made 1" and "made 2".
        if (!mKnownIds.contains(id)) {
            return nullptr;
        }
        mLast = new BookSensor(mJournal, QStringLiteral("made %1").arg(++mCount), id);
        // The flags are copied at creation, so a test sets them on the factory before the root
        // asks for a sensor; changing them later affects only sensors made afterwards.
        mLast->mParses = mParses;
        mLast->mAdapterPart = mAdapterParts;
        return mLast;
    }

    QSet<int32_t> mKnownIds{4101, 4102, 4103, 4105, 33002};
    bool mParses = true;
    bool mAdapterParts = false;
    // Not owned. It stays set after the sensor is deleted, so it may be read only while that
    // sensor is known to be alive.
    BookSensor* mLast = nullptr;

private:
    QStringList& mJournal;
    int mCount = 0;
};

// An output with a settable name, kind and enabled state. It writes nothing to the journal itself;
// its name appears there through the OutputAdded event.
class BookOutput : public Halyx::IOutput
{
public:
    explicit BookOutput(int32_t kind = 0, bool enabled = false) : mKind(kind), mEnabled(enabled) {}
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return static_cast<uint32_t>(mKind); }
    QString GetName() const override { return mName; }
    void SetName(const QString& name) override { mName = name; }
    bool IsEnabled() const override { return mEnabled; }

    QUuid mEUID = QUuid::createUuid();
    int32_t mKind;
    bool mEnabled;
    QString mName;
};

// An accessory whose deletion shows in the journal, so a test can tell whether the root deleted it
// and how often. The output it points to is left alone.
class BookAccessory : public Halyx::IHardwareAccessory
{
public:
    BookAccessory(QStringList& journal, const QString& name) : mJournal(journal), mName(name) {}
    ~BookAccessory() override { mJournal.append(QStringLiteral("delete ") + mName); }
    QUuid GetEUID() const override { return mEUID; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }

    QUuid mEUID = QUuid::createUuid();
    Halyx::IOutput* mOutput = nullptr; // not owned

private:
    QStringList& mJournal;
    QString mName;
};

// A channel whose answers are independent fields: putting a sensor on it does not make it occupied
// or give it a value, and mAssigned is separate from mSensor. A test that needs a consistent
// channel sets each field itself.
class BookChannel : public KorvoInterfaceChannel
{
public:
    BookChannel(Halyx::IInterface* interface, int32_t id, int32_t kind)
        : mInterface(interface), mId(id), mKind(kind)
    {
    }
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return mId; }
    int32_t GetChannelType() const override { return mKind; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }
    QVector<Halyx::ISensor*> GetAssignedSensors() const override { return mAssigned; }
    int32_t GetOrdinal() const override { return mOrdinal; }
    bool IsEnabled() const override { return mEnabled; }
    bool IsOccupied() const override { return mOccupied; }
    bool IsChannelID41To44() const override { return mExpansion; }
    bool HasValue() const override { return mHasValue; }
    // Only the link is cut. The sensor is not deleted, and once no channel refers to it the
    // interface's destructor no longer deletes it either, so whoever clears it takes over the
    // ownership.
    void ClearSensor() override { mSensor = nullptr; }

    Halyx::IInterface* mInterface; // not owned
    int32_t mId;
    int32_t mKind;
    Halyx::ISensor* mSensor = nullptr; // owned by the interface
    Halyx::IOutput* mOutput = nullptr; // not owned
    QVector<Halyx::ISensor*> mAssigned;
    int32_t mOrdinal = 0;
    bool mEnabled = true;
    bool mOccupied = false;
    bool mExpansion = false;
    bool mHasValue = false;
};

// An interface of the library (of the family Base) whose channels own the sensors on them; what the
// root asks of it goes into the journal.
template <class Base> class BookInterfaceOf : public Base
{
public:
    BookInterfaceOf(QStringList& journal, const QString& name, int32_t type, int channels = 0)
        : mName(name), mJournal(journal), mType(type)
    {
        // Each channel made here gets kind 2; a test that needs another kind calls AddChannel
        // itself.
        for (int i = 0; i < channels; ++i) {
            AddChannel(2);
        }
    }
    ~BookInterfaceOf() override
    {
        mJournal.append(QStringLiteral("delete ") + mName);
        // The sensors are found through the channels, so they are deleted before the channels are.
        // GetSensors lists a sensor that spans several channels once, which keeps it from being
        // deleted twice. The interface's own line comes before those of its sensors.
        for (Halyx::ISensor* sensor : GetSensors()) {
            delete sensor;
        }
        qDeleteAll(mChannels);
    }

    BookChannel* AddChannel(int32_t kind)
    {
        // Ids count from 1 while Channel and Plug take an index from 0, so Channel(0) has id 1.
        // This leaves 0 free to mean no channel in the journal.
        auto* channel = new BookChannel(this, mChannels.size() + 1, kind);
        mChannels.append(channel);
        return channel;
    }
    BookChannel* Channel(int index) const { return mChannels.at(index); }
    // Puts a sensor on a channel; the interface owns it from then on.
    void Plug(int index, BookSensor* sensor)
    {
        mChannels.at(index)->mSensor = sensor;
        // Sets the link back as well, so that the sensor and its channel agree on the interface.
        // MoveSensor below sets only the channel side.
        sensor->mInterface = this;
    }

    QString GetName() const override { return mName; }
    int32_t GetType() const override { return mType; }
    QUuid GetEUID() const override { return mEUID; }
    QString GetConnectionName() const override { return mDeviceName; }
    QVector<Halyx::ISensor*> GetSensors() const override
    {
        QVector<Halyx::ISensor*> sensors;
        for (const BookChannel* channel : mChannels) {
            // Empty channels are skipped and repeats dropped: channels holding A, none, A, B give
            // A, B, in the order of the first channel each sensor sits on.
            if (channel->mSensor != nullptr && !sensors.contains(channel->mSensor)) {
                sensors.append(channel->mSensor);
            }
        }
        return sensors;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        // A vector of BookChannel pointers does not convert to one of interface pointers, so a new
        // vector is built from the range; changing it does not change the channels held here.
        return QVector<Halyx::IInterfaceChannel*>(mChannels.begin(), mChannels.end());
    }
    QVector<Halyx::IOutput*> GetOutputs() const override { return mOutputs; }
    QVector<Halyx::IHardwareAccessory*> GetAccessories(int32_t) const override { return mAccessories; }
    bool IsConnected() const override { return mConnected; }
    bool IsInUse() const override { return mInUse; }
    bool IsListedInterface() const override { return mMatched; }
    bool IsReady() const override { return mReady; }
    bool IsAccessoryConnected() const override { return mAccessoryAttached; }
    UsbDriver* GetUsbDriver() const override { return mUsbDriver; }
    KorvoBLEDriver* GetBLEDriver() const override { return mWirelessDriver; }
    bool ConnectTo(const QString& name) override
    {
        mJournal.append(QStringLiteral("connect ") + mName + QLatin1Char(' ') + name);
        // GetConnectionName answers with this name from now on. mConnected is left alone, so a
        // test that cares about the connection state sets it.
        mDeviceName = name;
        return true;
    }
    bool SetUsbDriver(UsbDriver* driver) override
    {
        // Only letting go of the driver is journalled; attaching one shows in mUsbDriver alone.
        if (driver == nullptr) {
            mJournal.append(QStringLiteral("no usb ") + mName);
        }
        mUsbDriver = driver;
        return true;
    }
    bool MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels) override
    {
        // Recorded before the refusal below, so an attempt that fails with mPlaces false still
        // shows in the journal.
        mJournal.append(QStringLiteral("place ") + sensor->GetName() + QStringLiteral(" on ") + mName);
        if (!mPlaces) {
            return false;
        }
        // The sensor goes on each channel given, as for one that takes two inputs. Channels it sat
        // on before are not cleared, and its own interface pointer stays as it was.
        for (Halyx::IInterfaceChannel* channel : channels) {
            // The cast is unchecked, so the channels passed in must be BookChannels.
            static_cast<BookChannel*>(channel)->mSensor = sensor;
        }
        return true;
    }
    bool RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keep, bool hold,
                             Halyx::IInterfaceChannel* probe) override
    {
        // A null channel or probe is written as 0, and the flags as 0 or 1: channel 2 kept,
        // without hold or probe, gives "remove from channel 2 keep 1 hold 0 probe 0". The sensor
        // stays on its channel.
        mJournal.append(QStringLiteral("remove from channel %1 keep %2 hold %3 probe %4")
                            .arg(channel != nullptr ? channel->GetChannelID() : 0)
                            .arg(keep)
                            .arg(hold)
                            .arg(probe != nullptr ? probe->GetChannelID() : 0));
        return true;
    }
    bool RemoveSensorClearingProbes(Halyx::IInterfaceChannel* channel, bool keep) override
    {
        // Unlike the call above, this one reads the channel's id without a null test, so a channel
        // is required.
        mJournal.append(QStringLiteral("clear probes and remove channel %1 keep %2")
                            .arg(channel->GetChannelID())
                            .arg(keep));
        return true;
    }
    void ReleaseSensor(Halyx::ISensor* sensor, bool) override
    {
        // Nothing is handed over: the sensor stays on its channel and is still deleted with the
        // interface.
        mJournal.append(QStringLiteral("release ") + sensor->GetName());
    }
    bool RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep) override
    {
        mJournal.append(QStringLiteral("remove output %1 keep %2").arg(channel->GetChannelID()).arg(keep));
        return true;
    }
    bool ExportLogData(bool) override
    {
        mJournal.append(QStringLiteral("export ") + mName);
        // The attempt is journalled whether it succeeds or not; mExports decides the result the
        // root sees.
        return mExports;
    }
    bool RequestTimeSync() override
    {
        mJournal.append(QStringLiteral("sync ") + mName);
        return true;
    }
    bool AddChannelOutput(int32_t kind, bool) override
    {
        mJournal.append(QStringLiteral("create accessory output %1").arg(kind));
        // The output to hand out is prepared by the test in mMadeOutput. Without one the call
        // fails and the output list stays unchanged; with one, each call appends that same output.
        if (mMadeOutput != nullptr) {
            mOutputs.append(mMadeOutput);
            return true;
        }
        return false;
    }
    bool SetAccessoryKind(int32_t kind) override
    {
        // Worded differently from the line SetAccessoryType writes, so a test can tell which of
        // the two calls the root chose for the same kind.
        mJournal.append(QStringLiteral("set accessory %1").arg(kind));
        return true;
    }
    bool SetAccessoryType(int32_t kind) override
    {
        mJournal.append(QStringLiteral("change accessory %1").arg(kind));
        return true;
    }

    QString mName;
    QString mDeviceName;
    QUuid mEUID = QUuid::createUuid();
    QVector<Halyx::IOutput*> mOutputs;                // not owned
    QVector<Halyx::IHardwareAccessory*> mAccessories; // not owned
    // What AddChannelOutput adds to mOutputs when asked; null makes that call fail.
    Halyx::IOutput* mMadeOutput = nullptr;            // not owned
    bool mConnected = true;
    bool mInUse = false;
    bool mMatched = true;
    bool mReady = false;
    bool mAccessoryAttached = false;
    bool mPlaces = true;
    bool mExports = true;
    UsbDriver* mUsbDriver = nullptr;           // an opaque token, never dereferenced
    KorvoBLEDriver* mWirelessDriver = nullptr; // not owned

private:
    QStringList& mJournal;
    int32_t mType;
    QVector<BookChannel*> mChannels; // owned
};

using BookInterface = BookInterfaceOf<KorvoInterface>;
using BookBusInterface = BookInterfaceOf<ModulonInterface>;
// A wireless interface of no datasheet type, so that the fake builds its own channels.
class BookBLEBase : public BLEInterface
{
public:
    BookBLEBase() : BLEInterface(0, 0) {}
};
using BookWirelessInterface = BookInterfaceOf<BookBLEBase>;

// The digital adapter interface with a table of the adapter channels its sensors hold.
class BookDigitalInterface : public ModulonDigitalInterface
{
public:
    explicit BookDigitalInterface(QStringList& journal) : mJournal(journal) {}
    ~BookDigitalInterface() override { mJournal.append(QStringLiteral("delete digital")); }

    int32_t IndexOfAdapter(const Halyx::ISensor* sensor) const override
    {
        // The map's keys are non-const pointers, hence the cast; only the address is compared and
        // the sensor is not touched. A sensor without an entry gives -1, which keeps it apart from
        // index 0.
        return mIndexes.value(const_cast<Halyx::ISensor*>(sensor), -1);
    }
    bool AddAdapter(Halyx::ISensor* sensor, int32_t port) override
    {
        // Only the journal learns of the port. IndexOfAdapter still gives -1 for a newly added
        // sensor unless the test fills mIndexes, whereas SetAdapterSensor stores the index it is
        // given.
        mJournal.append(QStringLiteral("adapter add %1 at %2").arg(sensor->GetName()).arg(port));
        return true;
    }
    bool SetAdapterSensor(Halyx::ISensor* sensor, int32_t index) override
    {
        mJournal.append(QStringLiteral("adapter back %1 at %2").arg(sensor->GetName()).arg(index));
        mIndexes.insert(sensor, index);
        return true;
    }
    void ForgetAdapterSensor(Halyx::ISensor* sensor) override
    {
        mJournal.append(QStringLiteral("adapter remove ") + sensor->GetName());
        // Only the index is forgotten; channels a test listed for the sensor in mSensorChannels
        // remain. Removing a sensor that has no index does nothing beyond the journal line.
        mIndexes.remove(sensor);
    }
    QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::ISensor* sensor) const override
    {
        // A sensor without an entry gives an empty list.
        return mSensorChannels.value(const_cast<Halyx::ISensor*>(sensor));
    }
    Halyx::IInterfaceChannel* FindFreeInput() const override { return mFreeChannel; }
    // Both tables keep their entries, so indexes read the same after a reset.
    void ResetInterface() override { mJournal.append(QStringLiteral("release adapters")); }

    QMap<Halyx::ISensor*, int> mIndexes;
    QMap<Halyx::ISensor*, QVector<Halyx::IInterfaceChannel*>> mSensorChannels;
    // Null, the default, tells the root that no input is free.
    Halyx::IInterfaceChannel* mFreeChannel = nullptr; // not owned

private:
    QStringList& mJournal;
};

// Writes the root's sensor, interface and output events into the journal.
class EventJournal : public ZEventHandlerHost
{
public:
    EventJournal(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        // Subscribing happens on construction, so events the root raised earlier are missing from
        // the journal. A test that wants only later ones creates this object after its setup.
        root.SensorAdded.AddHandler(MakeDelegate(this, &EventJournal::OnAdded));
        root.SensorChanged.AddHandler(MakeDelegate(this, &EventJournal::OnChanged));
        root.SensorRemoved.AddHandler(MakeDelegate(this, &EventJournal::OnRemoved));
        root.SensorDisconnected.AddHandler(MakeDelegate(this, &EventJournal::OnDisconnected));
        root.SensorConnected.AddHandler(MakeDelegate(this, &EventJournal::OnConnected));
        root.SensorReattached.AddHandler(MakeDelegate(this, &EventJournal::OnReattached));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &EventJournal::OnInterfaceRemoved));
        root.OutputAdded.AddHandler(MakeDelegate(this, &EventJournal::OnOutputAdded));
    }
    void OnAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorAdded", args); }
    void OnChanged(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorChanged", args); }
    void OnRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorRemoved", args); }
    void OnDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorDisconnected", args); }
    void OnConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorConnected", args); }
    void OnReattached(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Note("SensorReattached", args); }
    void OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        // The name is read while the event is handled, so the interface must still be alive then.
        // The suffix carries mRemovedSingly: "InterfaceRemoved box singly" when it is set,
        // "InterfaceRemoved box" when not.
        mJournal.append(QStringLiteral("InterfaceRemoved ") + args.mInterface->GetName() +
                        (args.mRemovedSingly ? QStringLiteral(" singly") : QString()));
    }
    // This event passes the output itself as the sender, where the others pass the root, so its
    // name comes from the first argument and the interface from the second.
    void OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        mJournal.append(QStringLiteral("OutputAdded ") + output.GetName() + QStringLiteral(" on ") +
                        args.mInterface->GetName());
    }

private:
    void Note(const char* event, const Halyx::SensorEventArgs& args)
    {
        // Gives lines such as "SensorAdded made 1". The sensor's name is read at once, so the line
        // stays valid after the sensor is deleted.
        mJournal.append(QLatin1String(event) + QLatin1Char(' ') + args.mSensor->GetName());
    }
    QStringList& mJournal;
};
