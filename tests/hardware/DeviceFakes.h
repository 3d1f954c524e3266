/*
 * Hand-set fakes for a device tree: interfaces with channels, sensors and outputs, the USB, serial
 * and wireless drivers beneath them, a firmware registry, and a listener on the root's events.
 * Answers come from public fields that a test fills in beforehand, while counters and lists keep
 * what was called. Interfaces, ports, driver queries and the event recorder append to a journal
 * passed in by the test, so sharing one list gives a single sequence in which the order of
 * deletions, stops and events can be compared. Since destructors write to it as well, that list
 * has to outlive the objects holding it.
 */
#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/api/IHardwareDrivers.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/IInterfaceFactory.h"
#include "hardware/RootFakes.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/KorvoInterface.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

// A channel of a DeviceInterface; the interface owns it and the sensor on it.
class DeviceChannel : public Halyx::IInterfaceChannel
{
public:
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return mId; }
    int32_t GetChannelType() const override { return mKind; }
    Halyx::IOutput* GetOutput() const override { return mOutput; }

    // Back pointer to the interface that created the channel; not owned, and set by Hold and
    // AddOutput.
    Halyx::IInterface* mInterface = nullptr;
    Halyx::ISensor* mSensor = nullptr;
    int32_t mId = 1;
    // AddOutput changes this to 4, the value FindChannelByOutput looks for; channels made by Hold
    // keep 3.
    int32_t mKind = 3;
    Halyx::IOutput* mOutput = nullptr;
};

// An output with a fixed name. The aux flag is stored and read back as set, whereas the enabled
// state has no setter, so a test writes the field directly.
class DeviceOutput : public Halyx::IOutput
{
public:
    QString GetName() const override { return QStringLiteral("output"); }
    void SetAuxFlag(bool flag) override { mAuxFlag = flag; }
    bool GetAuxFlag() const override { return mAuxFlag; }
    bool IsEnabled() const override { return mEnabled; }

    bool mAuxFlag = false;
    bool mEnabled = false;
};

// An interface as an interface family would build it, every answer a public field. Writes its deletion
// into the journal.
class DeviceInterface : public KorvoInterface
{
public:
    // The journal is kept by reference and used again in the destructor, so it must still exist
    // when the interface is deleted.
    DeviceInterface(QStringList& journal, int32_t type, int32_t subtype)
        : mJournal(journal), mType(type), mSubType(subtype)
    {
    }
    ~DeviceInterface() override
    {
        // The interface's own line goes in before its sensors are deleted, so journalling sensors
        // show up after it. A sensor already taken off by RemoveChannelSensor has left its channel
        // null and is not deleted a second time here.
        mJournal.append(QStringLiteral("delete ") + GetName());
        for (DeviceChannel* channel : mChannels) {
            delete channel->mSensor;
            delete channel->mOutput;
            delete channel;
        }
    }

    QString GetName() const override
    {
        // Without a set name the type number identifies the interface, so type 7 appears in the
        // journal as "type 7".
        return mName.isEmpty() ? QStringLiteral("type %1").arg(mType) : mName;
    }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    QString GetDeviceLabel() const override { return mTag; }
    void SetDeviceLabel(const QString& tag) override
    {
        // Setting the label also overwrites the channel prefix, but does not count in
        // mQualifierSets. That keeps the counter a measure of StoreDeviceLabel calls alone, which
        // change the prefix and leave the label as it was.
        mTag = tag;
        mQualifier = tag;
    }
    QString GetChannelLabelPrefix() const override { return mQualifier; }
    void StoreDeviceLabel(const QString& qualifier) override
    {
        mQualifier = qualifier;
        ++mQualifierSets;
    }
    QVector<Halyx::ISensor*> GetSensors() const override
    {
        QVector<Halyx::ISensor*> sensors;
        for (DeviceChannel* channel : mChannels) {
            // Channels without a sensor, such as those from AddOutput or those already emptied,
            // are skipped, so the result holds no null pointers and its indexes need not match
            // those of GetChannels.
            if (channel->mSensor != nullptr) {
                sensors.append(channel->mSensor);
            }
        }
        return sensors;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        // The range constructor converts each DeviceChannel pointer to its base type. The vector
        // is a copy, but the channels in it still belong to this interface.
        return QVector<Halyx::IInterfaceChannel*>(mChannels.begin(), mChannels.end());
    }
    QVector<Halyx::IOutput*> GetOutputs() const override
    {
        QVector<Halyx::IOutput*> outputs;
        for (DeviceChannel* channel : mChannels) {
            if (channel->mOutput != nullptr) {
                outputs.append(channel->mOutput);
            }
        }
        return outputs;
    }
    // Derived from the USB driver and serial port pointers alone. A wireless driver in mWireless
    // or a successful ConnectTo does not make the interface count as connected.
    bool IsConnected() const override { return mUsb != nullptr || mSerial != nullptr; }
    // A serial probe asks by the port's name; an empty name disconnects as the base does.
    bool ConnectTo(const QString& name) override
    {
        if (name.isEmpty()) {
            return KorvoInterface::ConnectTo(name);
        }
        // The name is recorded even when mAnswers is false, so a test can see which port was tried
        // after a refused probe.
        mConnectedTo = name;
        return mAnswers;
    }
    void StopSampling() override { ++mStops; }
    UsbDriver* GetUsbDriver() const override { return mUsb; }
    bool SetUsbDriver(UsbDriver* driver) override
    {
        // The pointer is only stored. Passing null clears it, and IsConnected then depends on the
        // serial port alone.
        mUsb = driver;
        return true;
    }
    ISerialPort* GetSerialPort() const override { return mSerial; }
    bool SetSerialPort(ISerialPort* port) override
    {
        mSerial = port;
        return true;
    }
    KorvoBLEDriver* GetBLEDriver() const override { return mWireless; }
    bool IsListedInterface() const override { return mMatched; }
    bool IsInUse() const override { return mKeep; }
    void OnRestored() override { mRestored = true; }
    bool MoveSensor(Halyx::ISensor*, const QVector<Halyx::IInterfaceChannel*>&) override { return mPlaces; }
    // Once given the root, it takes sensors off as the families do: kept ones are parked with the root
    // together with their channel, the others are deleted.
    bool RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keep, bool,
                             Halyx::IInterfaceChannel*) override
    {
        // The cast is unchecked, so the channel has to be a DeviceChannel or null. Null is caught
        // by the next test, as is a channel that is already empty, so removing the same sensor
        // twice returns false the second time.
        auto* held = static_cast<DeviceChannel*>(channel);
        if (mParkWith == nullptr || held == nullptr || held->mSensor == nullptr) {
            return false;
        }
        Halyx::ISensor* sensor = held->mSensor;
        // The channel lets go of the sensor before it is parked or deleted; otherwise GetSensors
        // would still list it and the destructor would delete it again.
        held->mSensor = nullptr;
        if (keep) {
            // Only the sensor leaves this interface. The channel remains in mChannels and is
            // deleted with the interface, so the channel pointer handed over here is valid no
            // longer than the interface lives.
            mParkWith->RecordSensorChannels(sensor, {channel});
        } else {
            delete sensor;
        }
        return true;
    }
    void ResetInterface() override
    {
        // Removal empties a channel but leaves it in mChannels, so the loop's iterators stay
        // valid. Without mParkWith each call is refused and the reset changes nothing; with it,
        // the sensors are deleted, not parked.
        for (DeviceChannel* channel : mChannels) {
            RemoveChannelSensor(channel, false, false, nullptr);
        }
    }
    // The first output channel carries an accessory when asked to.
    Halyx::IInterfaceChannel* FindChannelByOutput(const Halyx::IOutput*) const override
    {
        // The output passed in is ignored: the answer depends on mCarriesAccessory and the channel
        // kind, so each output gets the same channel, or null if there is none of kind 4.
        for (DeviceChannel* channel : mChannels) {
            if (mCarriesAccessory && channel->mKind == 4) {
                return channel;
            }
        }
        return nullptr;
    }

    // A channel holding a new sensor that writes its deletion into the journal; returns the sensor.
    JournalSensor* AddSensor(const QString& name, int32_t id = 100)
    {
        auto* sensor = new JournalSensor(mJournal, name, id);
        // The flag is derived from the ID, so a test picks an adapter part by passing an ID that
        // IsDigitalTimingSensorID accepts.
        sensor->mAdapterPart = KorvoSensor::IsDigitalTimingSensorID(id);
        Hold(sensor);
        return sensor;
    }
    // A new channel holding the sensor, which the interface owns from then on.
    void Hold(Halyx::ISensor* sensor)
    {
        auto* channel = new DeviceChannel;
        channel->mInterface = this;
        // The ID is taken before the channel is appended, so numbering starts at 1: with two
        // channels present, the new one gets 3.
        channel->mId = static_cast<int32_t>(mChannels.size()) + 1;
        channel->mSensor = sensor;
        mChannels.push_back(channel);
    }
    DeviceOutput* AddOutput()
    {
        auto* channel = new DeviceChannel;
        channel->mInterface = this;
        // Marks the channel as an output channel, which lets FindChannelByOutput find it.
        channel->mKind = 4;
        auto* output = new DeviceOutput;
        channel->mOutput = output;
        mChannels.push_back(channel);
        return output;
    }

    QString mName;
    QString mTag;
    QString mQualifier;
    // Counts StoreDeviceLabel calls only.
    int mQualifierSets = 0;
    bool mAnswers = true;
    QString mConnectedTo;
    bool mMatched = true;
    bool mKeep = false;
    bool mRestored = false;
    bool mPlaces = true;
    bool mCarriesAccessory = false;
    int mStops = 0;
    UsbDriver* mUsb = nullptr;           // not owned
    ISerialPort* mSerial = nullptr;      // not owned
    KorvoBLEDriver* mWireless = nullptr; // not owned
    // Null by default, which makes RemoveChannelSensor refuse and ResetInterface do nothing. Set
    // it before testing either one.
    KorvoHardware* mParkWith = nullptr;  // not owned

private:
    QStringList& mJournal;
    int32_t mType;
    int32_t mSubType;
    std::vector<DeviceChannel*> mChannels; // owned
};

// Builds a DeviceInterface for any type and remembers what it was asked and built.
class DeviceFactory : public IInterfaceFactory
{
public:
    explicit DeviceFactory(QStringList& journal) : mJournal(journal) {}
    Halyx::IInterface* NewInterface(int32_t type, int32_t subtype, ISensorChannelIDAcquirer*) override
    {
        // Only the type is recorded, in call order and with repeats; the subtype can be read from
        // the interface that was built.
        mAsked.append(type);
        mLast = new DeviceInterface(mJournal, type, subtype);
        // The output is added before the interface is handed back, so the caller sees it from the
        // start. mWithOutput is read on each call and affects later interfaces only.
        if (mWithOutput) {
            mLast->AddOutput();
        }
        return mLast;
    }

    QVector<int32_t> mAsked;
    bool mWithOutput = false;
    // Points at the newest interface only and is not cleared when its owner deletes it, so read it
    // only while that owner still holds the interface.
    DeviceInterface* mLast = nullptr; // owned by whoever took it

private:
    QStringList& mJournal;
};

// A USB driver with fixed identity. Its device ID is the same for each instance, so tests tell
// drivers apart by address or by vendor and product.
class FakeUsbDriver : public UsbDriver
{
public:
    FakeUsbDriver(uint16_t vendor, uint16_t product, int transport = 1)
        : mVendor(vendor), mProduct(product), mTransport(transport)
    {
    }
    uint16_t GetVendorId() const override { return mVendor; }
    uint16_t GetProductId() const override { return mProduct; }
    QString GetDeviceId() const override { return QStringLiteral("usb-path"); }
    int GetConnectionType() const override { return mTransport; }

    uint16_t mVendor;
    uint16_t mProduct;
    int mTransport;
};

// A serial port whose one ID serves as both hardware ID and port name. The USB driver behind it is
// not owned. Without a journal, stopping and deleting the port leave no trace.
class FakeSerialPort : public ISerialPort
{
public:
    explicit FakeSerialPort(const QString& id, UsbDriver* usb = nullptr, QStringList* journal = nullptr)
        : mId(id), mUsb(usb), mJournal(journal)
    {
    }
    ~FakeSerialPort() override
    {
        if (mJournal != nullptr) {
            mJournal->append(QStringLiteral("delete port ") + mId);
        }
    }
    QString GetHardwareId() const override { return mId; }
    QString GetPortName() const override { return mId; }
    UsbDriver* GetUsbDriver() const override { return mUsb; }
    void Stop() override
    {
        if (mJournal != nullptr) {
            mJournal->append(QStringLiteral("stop port ") + mId);
        }
    }

private:
    QString mId;
    UsbDriver* mUsb;
    QStringList* mJournal;
};

// A wireless-sensor driver on a cable with set answers.
class CabledDriver : public KorvoBLEDriver
{
public:
    int GetDeviceKind() const override { return mKind; }
    void SetEventHandler(IKorvoBLEDriverEvents*) override {}
    bool RequestSensorIdsQuick(int, int) override { return true; }
    bool GetConnectionInfo(bool& connectedOverAir) override
    {
        // Only the second answer counts.
        connectedOverAir = mInfoAnswers++ == 0 ? !mOverAir : mOverAir;
        return true;
    }
    bool GetLogStatus(bool& logging, bool& storedFlag, int32_t& points) override
    {
        logging = mLogging;
        storedFlag = mStored;
        points = mPoints;
        return true;
    }
    bool SendAccessoryCommand(uint8_t command, QByteArray& buffer) override
    {
        // Refusal leaves the buffer untouched. The answer goes into the second byte, hence the
        // minimum size of 2, and a negative type, the default, means there is no accessory to
        // report.
        if (command != 0xA5 || mAccessoryType < 0 || buffer.size() < 2) {
            return false;
        }
        buffer[1] = static_cast<char>(mAccessoryType);
        return true;
    }

    int mKind = 1040;
    bool mOverAir = false;
    int mInfoAnswers = 0;
    bool mLogging = false;
    bool mStored = false;
    int32_t mPoints = 0;
    int mAccessoryType = -1;
};

// The drivers the root asks for: bridge ports, cabled drivers, serial connections, open devices.
class FakeDrivers : public IHardwareDrivers
{
public:
    explicit FakeDrivers(QStringList& journal) : mJournal(journal) {}
    ISerialPort* NewUsbSerialPort(UsbDriver& driver) override
    {
        // The new port is not kept here, so it belongs to the caller. It shares the journal, where
        // its end reads "stop port bridge" and "delete port bridge".
        return new FakeSerialPort(QStringLiteral("bridge"), &driver, &mJournal);
    }
    std::unique_ptr<KorvoBLEDriver> NewCabledWirelessDriver(UsbDriver&) override
    {
        auto driver = std::make_unique<CabledDriver>();
        // Copied when the driver is created; changing the field on FakeDrivers afterwards does not
        // reach drivers already handed out.
        driver->mOverAir = mOverAir;
        ++mCabledDrivers;
        return driver;
    }
    // Matches by the port's address, so a test has to insert the very port object that will be
    // probed.
    bool ConnectKX300(ISerialPort& port) override { return mKX300Ports.contains(&port); }
    bool ConnectKX100(ISerialPort& port) override { return mKX100Ports.contains(&port); }
    QVector<UsbDriver*> GetOpenDrivers(uint16_t vendor, uint16_t product) override
    {
        // Vendor and product are written in decimal, so 0x10 and 0x20 give "open drivers 16 32".
        // They do not filter the result: mOpen is returned whatever was asked.
        mJournal.append(QStringLiteral("open drivers %1 %2").arg(vendor).arg(product));
        return mOpen;
    }
    bool ReleaseDriver(UsbDriverEventHandler&, UsbDriver* driver) override
    {
        // The release is only noted. The driver is neither deleted nor taken out of mOpen or
        // mAllOpen, so later queries still return it.
        mReleased.append(driver);
        return true;
    }
    QVector<UsbDriver*> GetAllOpenDrivers() override { return mAllOpen; }
    bool IsDongleDeviceOpen(const QString& name) override { return mDongleDevices.contains(name); }
    std::unique_ptr<KorvoBLEDriver> NewScannedDeviceDriver(IBLEDevice&) override
    {
        auto driver = std::make_unique<CabledDriver>();
        // Only the accessory answer is passed on; drivers made here do not count in mCabledDrivers
        // and do not take over mOverAir.
        driver->mAccessoryType = mScannedAccessoryType;
        return driver;
    }

    bool mOverAir = false;
    int mCabledDrivers = 0;
    QSet<ISerialPort*> mKX300Ports;
    QSet<ISerialPort*> mKX100Ports;
    QVector<UsbDriver*> mOpen;
    QVector<UsbDriver*> mReleased;
    QVector<UsbDriver*> mAllOpen;
    QStringList mDongleDevices;
    // What a scanned cart answers to the accessory command; -1 refuses the command.
    int mScannedAccessoryType = -1;

private:
    QStringList& mJournal;
};

// A registry entry as the interface classes see it.
class FakeFirmwareEntry : public IFirmwareDeviceEntry
{
public:
    FirmwareComponentList GetComponents() const override { return mComponents; }
    QString GetVersionText() const override { return mVersionText; }
    FirmwareUpdateState::Enum GetState() const override { return mState; }
    bool RequestStart() override
    {
        // A start is accepted only from Idle. The first request moves the state to StartRequested,
        // so a second returns false until the test sets mState back.
        if (mState != FirmwareUpdateState::Idle) {
            return false;
        }
        mState = FirmwareUpdateState::StartRequested;
        return true;
    }
    void SetBleDriver(KorvoBLEDriver* driver) override { mBleDriver = driver; }

    FirmwareComponentList mComponents;
    QString mVersionText;
    FirmwareUpdateState::Enum mState = FirmwareUpdateState::Idle;
    KorvoBLEDriver* mBleDriver = nullptr;
};

// A firmware manager with at most one findable entry. Added and removed devices go into separate
// lists that are pure call records: removing a device does not take it out of mAdded, and adding
// one does not make it findable.
class FakeFirmwareDevices : public IFirmwareUpgradeDevices
{
public:
    bool IsInBootMode(UsbDriver*) override { return mOwns; }
    bool AddDevice(UsbDriver* usbDriver, KorvoBLEDriver* bleDriver) override
    {
        if (usbDriver != nullptr) {
            mAdded.append(usbDriver);
        }
        if (bleDriver != nullptr) {
            mAddedWireless.append(bleDriver);
        }
        // Succeeds if at least one driver was given. With both, each goes into its own list; with
        // neither, nothing is recorded and the result is false.
        return usbDriver != nullptr || bleDriver != nullptr;
    }
    void RemoveDevice(UsbDriver* usbDriver, KorvoBLEDriver* bleDriver) override
    {
        if (usbDriver != nullptr) {
            mRemoved.append(usbDriver);
        }
        if (bleDriver != nullptr) {
            mRemovedWireless.append(bleDriver);
        }
    }
    void Poll(UsbDriverEventHandler&) override { ++mPolls; }
    IFirmwareDeviceEntry* FindDeviceByUsbDriver(const UsbDriver* driver) const override
    {
        // The null test matters because mEntryDriver starts as null, and a null query would
        // otherwise match it. The cast is needed because this const method hands out its own
        // member for modification.
        return driver != nullptr && driver == mEntryDriver ? const_cast<FakeFirmwareEntry*>(&mEntry)
                                                           : nullptr;
    }
    IFirmwareDeviceEntry* FindDeviceByBleDriver(const KorvoBLEDriver*) const override { return nullptr; }
    QString ReadVersionText(UsbDriver*, KorvoBLEDriver*) override { return mEntry.mVersionText; }

    bool mOwns = false;
    // The one device the manager has an entry for.
    const UsbDriver* mEntryDriver = nullptr;
    // Held by value, so the pointer from FindDeviceByUsbDriver is valid only while this object
    // lives. ReadVersionText also answers from it, whichever driver is passed.
    FakeFirmwareEntry mEntry;
    QVector<UsbDriver*> mAdded;
    QVector<UsbDriver*> mRemoved;
    QVector<KorvoBLEDriver*> mAddedWireless;
    QVector<KorvoBLEDriver*> mRemovedWireless;
    int mPolls = 0;
};

// Writes the root's interface, sensor, channel and output events into the journal.
class DeviceEventRecorder : public ZEventHandlerHost
{
public:
    // Handlers are registered on construction, so events raised before that are not in the
    // journal. Create the recorder before the steps under test.
    DeviceEventRecorder(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        root.InterfaceAdded.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnAdded));
        root.InterfaceConnected.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnConnected));
        root.InterfaceDisconnected.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnDisconnected));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnRemoved));
        root.SensorRemoved.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnSensorRemoved));
        root.SensorConnected.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnSensorConnected));
        root.SensorDisconnected.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnSensorDisconnected));
        root.SensorReattached.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnSensorReattached));
        root.ChannelPlugged.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnPlugged));
        root.ChannelUnplugged.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnUnplugged));
        root.OutputAdded.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnOutputAdded));
        root.ConnectAndHarvestDataQuery.AddHandler(MakeDelegate(this, &DeviceEventRecorder::OnHarvestQuery));
    }

    void OnAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args) { Note("InterfaceAdded", args.mInterface); }
    void OnConnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        Note("InterfaceConnected", args.mInterface);
    }
    void OnDisconnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        Note("InterfaceDisconnected", args.mInterface);
    }
    void OnRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        // The flag in the event selects the text, so the journal tells a single removal from other
        // ones. The interface is asked for its name here and must still be alive when the event is
        // raised.
        Note(args.mRemovedSingly ? "InterfaceRemoved while running" : "InterfaceRemoved", args.mInterface);
    }
    void OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { NoteSensor("SensorRemoved", args); }
    void OnSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        NoteSensor("SensorConnected", args);
    }
    void OnSensorDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        NoteSensor("SensorDisconnected", args);
    }
    void OnSensorReattached(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        NoteSensor("SensorReattached", args);
    }
    void OnPlugged(Halyx::IHalyx&, Halyx::ChannelEventArgs& args)
    {
        mJournal.append(QStringLiteral("ChannelPlugged %1").arg(args.mChannel->GetChannelID()));
    }
    void OnUnplugged(Halyx::IHalyx&, Halyx::ChannelEventArgs& args)
    {
        mJournal.append(QStringLiteral("ChannelUnplugged %1").arg(args.mChannel->GetChannelID()));
    }
    void OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
    {
        // Both names end up in the line: a DeviceOutput on an unnamed interface of type 7 gives
        // "OutputAdded output type 7".
        Note("OutputAdded " + output.GetName().toStdString(), args.mInterface);
    }
    void OnHarvestQuery(Halyx::IHalyx&, Halyx::ConnectAndHarvestDataQueryEventArgs& args)
    {
        Note("ConnectAndHarvestDataQuery", args.mInterface);
        // The one handler that answers back: the value is written into the event arguments for the
        // sender to read. Set mConnectAnswer to false before the query to decline.
        args.mConnect = mConnectAnswer;
    }

    bool mConnectAnswer = true;

private:
    void Note(const std::string& what, Halyx::IInterface* interface)
    {
        // The interface is dereferenced without a check, so events noted here have to carry one.
        mJournal.append(QString::fromStdString(what) + QLatin1Char(' ') + interface->GetName());
    }
    void NoteSensor(const char* what, Halyx::SensorEventArgs& args)
    {
        mJournal.append(QLatin1String(what) + QLatin1Char(' ') + args.mSensor->GetName());
    }

    QStringList& mJournal;
};
