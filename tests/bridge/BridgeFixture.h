// Fakes and the fixture of the bridge tests: a fake hardware root whose events the bridge follows,
// sensors on one channel each, generator interfaces and a page that records the events.
#pragma once

#include "bridge/KorvoLibShim.h"
#include "bridge/UpperAreaServices.h"
#include "core/page/IJavascriptSink.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/threads/ZCallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IOutput.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/FakeHardware.h"
#include "support/RecordingSink.h"
#include "support/WaitFor.h"
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace bridgetest {

// The page events of the engine with a fixed experiment-control id, while "view models exist".
class PageEvents : public IBridgePageEvents
{
public:
    // Read at the moment of the call, so a test can clear or set the flag between two hardware
    // events.
    bool CanRaise() const override { return mViewModels; }
    // Doesn't look at mViewModels itself: an event raised without asking CanRaise first still goes
    // out, and the test sees it.
    void RaiseEvent(const QString& name, const QString& parameters) override
    {
        RaiseEngineEvent(QStringLiteral("{vm}"), name, parameters);
    }
    bool mViewModels = true;
};

// A channel whose type is a plain field. Sensor writes it in its constructor, so a case picks it
// with the second argument of Make.
class Channel : public FakeInterfaceChannel
{
public:
    int32_t GetChannelType() const override { return mType; }
    int32_t mType = 0;
};

// An interface whose answers are plain fields that a test sets before it raises an event. The
// fields are independent: ConnectTo changes neither mConnected nor mInUse, so a test that needs
// the state to follow a connection sets it itself.
class Interface : public FakeHardwareInterface
{
public:
    QUuid GetEUID() const override { return mEUID; }
    bool ConnectTo(const QString& device) override
    {
        // Noted before the answer, so a refused attempt (mConnects false) is in the list as well.
        mConnectedTo << device;
        return mConnects;
    }
    bool IsInUse() const override { return mInUse; }
    bool IsConnected() const override { return mConnected; }
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    // The same for each new object, generators included. A test with two interfaces that are told
    // apart by EUID has to change one of them.
    QUuid mEUID = QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000007}"));
    QStringList mConnectedTo;
    bool mConnects = true;
    bool mInUse = false;
    bool mConnected = true;
    int32_t mAccessoryType = 0;
};

// Acts as its own calibration info; with mCalibrated false it answers null, which stands for a
// measurement that cannot be calibrated.
class Measurement : public FakeHardwareMeasurement
{
public:
    Halyx::ICalibrationInfo* GetCalibrationInfo() override { return mCalibrated ? this : nullptr; }
    bool mCalibrated = true;
};

// A sensor on one channel of an interface, of the type the case gives.
class Sensor : public FakeHardwareSensor
{
public:
    // The base is built before mInterfaceOf, so at that point only the member's address may be
    // used. The id is set in the body because the base constructor isn't given it.
    explicit Sensor(int32_t id, int32_t channelType = 0) : FakeHardwareSensor(0, &mInterfaceOf)
    {
        mSensorID = id;
        mChannel.mType = channelType;
        // Channel, interface and sensor refer to each other by address from here on. The object
        // must therefore stay where it was built, which is why the fixture keeps sensors behind
        // unique_ptr.
        mChannel.mInterface = &mInterfaceOf;
        mChannel.mSensor = this;
    }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override
    {
        // The cast hands out the sensor's own channel from a const method; a copy would lose the
        // identity that callers compare and the links set above.
        return {const_cast<Channel*>(&mChannel)};
    }
    bool SupportsZeroOnStart() const override { return mZeroable; }
    void SetEnabled(bool on) override { mTurnedOn = on; }

    FakeHardwareInterface mInterfaceOf;
    Channel mChannel;
    bool mZeroable = false;
};

// Finds its sensors by EUID; removing one raises SensorRemoved, and may make another disconnect meanwhile.
class Root : public FakeHardwareRoot
{
public:
    // Null when no sensor in the list has the EUID, which is also the answer for a sensor that
    // RemoveSensor has just taken out.
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (sensor->GetEUID() == id) {
                return sensor;
            }
        }
        return nullptr;
    }
    bool RemoveSensor(Halyx::ISensor* sensor, bool, bool) override
    {
        mRemoved << sensor->GetSensorID();
        // Taken out before the event is raised, so a handler that looks the sensor up during
        // SensorRemoved no longer finds it. The object itself lives on in the fixture's mSensors.
        mSensors.removeAll(sensor);
        Raise(SensorRemoved, *sensor);
        // The field is cleared before the event goes out, so it works once. With B stored,
        // removing A raises removed(A), then disconnected(B); if a handler then removes B, that
        // nested call finds null and raises removed(B) alone.
        if (Halyx::ISensor* next = std::exchange(mDisconnectDuringRemoval, nullptr)) {
            Raise(SensorDisconnected, *next);
        }
        return true;
    }
    void Raise(ZEvent<Halyx::IHalyx&, Halyx::SensorEventArgs&>& event, Halyx::ISensor& sensor)
    {
        Halyx::SensorEventArgs args(&sensor);
        event.Raise(*this, args);
    }
    // Notes the type asked for even when it fails. mCreatable is null by default, so creation
    // fails until a test supplies an interface, which the test goes on owning.
    Halyx::IInterface* CreateInterface(int32_t type, int32_t) override
    {
        mCreatedTypes << type;
        return mCreatable;
    }
    // Checks the flags inside the fake, so a removal that keeps the connection or the interface
    // fails whichever test caused it. It neither changes mInterfaces nor raises InterfaceRemoved;
    // a test that needs the event raises it.
    void RemoveInterface(Halyx::IInterface* interface, bool disconnect, bool keep) override
    {
        mRemovedInterfaces << interface;
        EXPECT_TRUE(disconnect);
        EXPECT_FALSE(keep);
    }
    // One id at a time can be paired; the default of -1 matches no sensor with an ordinary id.
    bool HasTwoPairedSensors(int32_t sensorId) const override { return sensorId == mPairedId; }
    // The channel must carry a sensor, since its id is what gets recorded.
    bool AttachSensorToModulonDigitalInterface(Halyx::IInterfaceChannel* channel) override
    {
        mAdopted << channel->GetSensor()->GetSensorID();
        return true;
    }
    QList<int32_t> mRemoved;
    QList<int32_t> mAdopted;
    int32_t mPairedId = -1;
    Halyx::ISensor* mDisconnectDuringRemoval = nullptr;
    Halyx::IInterface* mCreatable = nullptr;
    QList<int32_t> mCreatedTypes;
    QList<Halyx::IInterface*> mRemovedInterfaces;
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    QVector<Halyx::IInterface*> mInterfaces; // not owned
};

class GeneratorOutput : public Halyx::IOutput
{
public:
    Halyx::IInterface* GetInterface() const override { return mOwner; }
    QUuid GetEUID() const override { return mEUID; }
    uint32_t GetOutputType() const override { return mKind; }
    Halyx::IInterface* mOwner = nullptr;
    uint32_t mKind = 6;
    // Random for each output, unlike the fixed EUID of the interfaces, so outputs can be told
    // apart without further set-up.
    QUuid mEUID = QUuid::createUuid();
};

// An interface of the type with one output of the kind, as its device reports them.
class GeneratorInterface : public Interface
{
public:
    // The output points back at this object, so a generator must not be moved once built;
    // MakeGenerator allocates each one separately.
    GeneratorInterface(int32_t type, uint32_t kind)
    {
        mType = type;
        mOutput.mKind = kind;
        mOutput.mOwner = this;
    }
    QVector<Halyx::IOutput*> GetOutputs() const override { return {const_cast<GeneratorOutput*>(&mOutput)}; }
    GeneratorOutput mOutput;
};

// A channel on which the interface would create the sensor asked for; says on which thread it was asked.
class RecordingChannel : public FakeInterfaceChannel
{
public:
    // Creates nothing and answers null. The id is stored before the thread, so a test that waits
    // until mAskedOn is set can rely on mAskedId; waiting on the id alone could still read a null
    // thread.
    Halyx::ISensor* SetSensorID(int32_t id) override
    {
        mAskedId.store(id);
        mAskedOn.store(QThread::currentThread());
        return nullptr;
    }
    std::atomic<int32_t> mAskedId{0};
    std::atomic<QThread*> mAskedOn{nullptr};
};

// Wraps a lambda as a callback for the message queue. Both comparisons answer false, so a search
// by method or by equality never finds it, and the lambda must not be empty when Invoke runs.
class EngineWork : public ICallback
{
public:
    explicit EngineWork(std::function<void()> work) : mWork(std::move(work)) {}
    void Invoke() override { mWork(); }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    std::function<void()> mWork;
};

// Builds the bridge anew over the fake root for each test. The usual path is Make or
// MakeGenerator, then Raise on the root, then a look at the bridge's lists or at the sink.
class KorvoLibShimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the bridge exists, so whatever it raises while being created already has a
        // receiver.
        KorvoLibShim::SetPageEvents(&mEvents);
        KorvoLibShim::CreateInstanceOver(mRoot);
        mBridge = KorvoLibShim::GetInstance();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the bridge goes while the root, sensors and
        // generators still exist. Clearing the page events afterwards keeps no pointer to mEvents
        // beyond this test.
        KorvoLibShim::DestroyInstance();
        KorvoLibShim::SetPageEvents(nullptr);
    }

    // Adds the sensor to the root without announcing it; the test raises SensorAnnounced when the
    // bridge should learn of it. The reference stays valid as mSensors grows, because the vector
    // moves only the pointers.
    Sensor& Make(int32_t id, int32_t channelType = 0)
    {
        mSensors.push_back(std::make_unique<Sensor>(id, channelType));
        mRoot.mSensors << mSensors.back().get();
        return *mSensors.back();
    }
    // An adapter (266) and the sensor configured on it (100), both announced; the adapter's entry
    // names the sensor's as its configuration.
    std::pair<Sensor*, Sensor*> AnnounceConfiguredAdapter()
    {
        Sensor& adapter = Make(266);
        Sensor& configured = Make(100);
        // The order matters: the callback below takes entry 0 for the adapter and entry 1 for the
        // sensor, so this must be called while the bridge's list is still empty.
        mRoot.Raise(mRoot.SensorAnnounced, adapter);
        mRoot.Raise(mRoot.SensorAnnounced, configured);
        mBridge->ReadLists([](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
            sensors[0]->adapterConfiguration = sensors[1];
            sensors[0]->adapterState = 1;
        });
        return {&adapter, &configured};
    }
    // "id:adapterState:enabled" per entry, in list order.
    QStringList Entries() const
    {
        // Turned into text inside the callback, so no entry pointer is kept after ReadLists
        // returns.
        QStringList lines;
        mBridge->ReadLists([&](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
            for (const KLSSensorEntry* entry : sensors) {
                lines << QStringLiteral("%1:%2:%3")
                             .arg(entry->sensor->GetSensorID())
                             .arg(entry->adapterState)
                             .arg(entry->enabled ? 1 : 0);
            }
        });
        return lines;
    }
    QStringList MeasurementNames() const
    {
        QStringList names;
        mBridge->ReadLists([&](const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>& measurements) {
            for (const KLSMeasurement* entry : measurements) {
                names << QString::fromUtf8(entry->name);
            }
        });
        return names;
    }
    void AddMeasurement(Halyx::IMeasurement& measurement)
    {
        Halyx::MeasurementAddedEventArgs args(&measurement, false);
        mRoot.MeasurementAdded.Raise(mRoot, args);
    }

    // Lives as long as the fixture: the bridge lets go of an attached output only when it goes.
    GeneratorInterface& MakeGenerator(int32_t type, uint32_t kind)
    {
        mGenerators.push_back(std::make_unique<GeneratorInterface>(type, kind));
        return *mGenerators.back();
    }
    enum InterfaceEvent
    {
        Added,
        Removed,
        Reconnected,
        Lost
    };
    // Only raises the event. It changes neither mRoot.mInterfaces nor the interface's mConnected,
    // so a test sets those first if the handler is to read them. Removal has an argument type of
    // its own; the other three share one.
    void Raise(InterfaceEvent event, Halyx::IInterface& interface)
    {
        Halyx::InterfaceEventArgs args(&interface);
        Halyx::InterfaceRemovedEventArgs removed(&interface, true);
        switch (event) {
        case Added:
            mRoot.InterfaceAdded.Raise(mRoot, args);
            break;
        case Removed:
            mRoot.InterfaceRemoved.Raise(mRoot, removed);
            break;
        case Reconnected:
            mRoot.InterfaceConnected.Raise(mRoot, args);
            break;
        case Lost:
            mRoot.InterfaceDisconnected.Raise(mRoot, args);
            break;
        }
    }

    RecordingSink mSink;
    PageEvents mEvents;
    Root mRoot;
    std::vector<std::unique_ptr<Sensor>> mSensors;
    std::vector<std::unique_ptr<GeneratorInterface>> mGenerators;
    // Borrowed from the singleton; invalid once TearDown has destroyed the instance.
    KorvoLibShim* mBridge = nullptr;
};
// The cart-accessory handler as the bridge sees it: each call written to the journal.
class JournalAccessories : public IAccessorySettings
{
public:
    // Keeps a reference, so the list must outlive this object. Several recorders may write to one
    // list, which then shows the order of calls across them.
    explicit JournalAccessories(QStringList& journal) : mJournal(journal) {}
    void ClearSettings() override { mJournal << QStringLiteral("clear accessory settings"); }
    bool SetOutputPresent(const QUuid& id, int32_t kind, bool present) override
    {
        mJournal << QStringLiteral("output %1 kind %2 %3")
                        .arg(id.toString())
                        .arg(kind)
                        .arg(present ? QStringLiteral("present") : QStringLiteral("absent"));
        return true;
    }
    bool HasLauncherSettings() const override { return mLauncher; }
    bool HasDropperSettings() const override { return mDropper; }
    bool IsVectorDisplayInUse() const override { return mArrows; }
    // The three apply calls don't look at the flags above: each is written down even when its flag
    // is false, so the journal shows whether the caller asked first.
    void ApplyLauncherTrigger(Halyx::IInterface*, bool claim) override { Applied("launcher", claim); }
    void ApplyDropperTrigger(Halyx::IInterface*, bool claim) override { Applied("dropper", claim); }
    void ApplyVectorDisplay(Halyx::IInterface*, bool claim) override { Applied("arrows", claim); }

    QStringList& mJournal;
    bool mLauncher = false;
    bool mDropper = false;
    bool mArrows = false;

private:
    // Gives "apply launcher claimed" with claim set and "apply launcher" without; the interface
    // passed in is not recorded.
    void Applied(const char* what, bool claim)
    {
        mJournal << QStringLiteral("apply %1%2")
                        .arg(QLatin1String(what), claim ? QStringLiteral(" claimed") : QString());
    }
};

} // namespace bridgetest
