/*
 * Drives the process-wide hardware root through its static create, get and destroy calls and
 * checks its defaults, lookups, stored values, sampling stop, wireless scan order and shutdown
 * order. Tests fill the root through KorvoHardwareTestAccess with fakes that append lines to one
 * shared QStringList, so a sequence of calls can be compared as plain text. The fixture owns that
 * list and destroys the root in TearDown, while the list still exists. Where a test needs
 * scanners, it hands the services over before it creates the root.
 */
#include "hardware/KorvoHardware.h"

#include "core/events/ZEventHandlerHost.h"
#include "hardware/RootFakes.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace {

// Writes the root's removal events into the journal, naming what they carry.
class RemovalRecorder : public ZEventHandlerHost
{
public:
    // The journal is held by reference and the handlers are called while the root shuts down, so
    // both the journal and this recorder must exist until DestroyInstance has returned.
    RemovalRecorder(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        root.SensorRemoved.AddHandler(MakeDelegate(this, &RemovalRecorder::OnSensorRemoved));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &RemovalRecorder::OnInterfaceRemoved));
    }
    void OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        // The name is read through the event's pointer, so the root has to announce a sensor
        // before deleting it.
        mJournal.append(QStringLiteral("SensorRemoved ") + args.mSensor->GetName());
        // Sampled inside the handler, because after DestroyInstance the answer is false anyway.
        // Each sensor removal overwrites the value, so the last one counts.
        mInitializedDuringRemoval = KorvoHardware::IsInitialized();
    }
    void OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        // The suffix makes the mRemovedSingly flag visible in the journal. The shutdown test
        // expects lines without it, so a flag set there would fail the comparison.
        mJournal.append(QStringLiteral("InterfaceRemoved ") + args.mInterface->GetName() +
                        (args.mRemovedSingly ? QStringLiteral(" singly") : QString()));
    }

    QStringList& mJournal;
    // Starts as true, so a shutdown that raises no SensorRemoved event fails the later check for
    // false.
    bool mInitializedDuringRemoval = true;
};

// Gives each test a clean start although the root and its services are static: whatever a test
// leaves behind is removed in TearDown, also after a failed ASSERT.
class KorvoHardwareTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Also runs when the test has destroyed the root itself; a second call then finds no root
        // and does no harm.
        KorvoHardware::DestroyInstance();
        // Replaces the services a test installed with an empty set, so that they do not carry over
        // to the next test.
        KorvoHardware::SetServices({});
    }

    // The flag counts only for the first call in a test, since creation keeps an existing root.
    // The reference is valid until DestroyInstance.
    KorvoHardware& MakeRoot(bool useTimers = true)
    {
        KorvoHardware::CreateInstance(useTimers);
        return *KorvoHardware::GetInstance();
    }

    // The fakes write here even while they are being deleted. As a fixture member the list is
    // still there when TearDown destroys the root, which a local in the test body would not be.
    QStringList mJournal;
};

TEST_F(KorvoHardwareTest, OneRootLivesFromCreationToDestruction)
{
    EXPECT_EQ(KorvoHardware::GetInstance(), nullptr);
    EXPECT_FALSE(KorvoHardware::IsInitialized());
    // With no root, destroying only clears the pointer.
    KorvoHardware::DestroyInstance();
    EXPECT_EQ(KorvoHardware::GetInstance(), nullptr);

    KorvoHardware::CreateInstance(true);
    KorvoHardware* first = KorvoHardware::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(KorvoHardware::IsInitialized());
    // The interface-level getter must hand out the same object as the concrete one.
    EXPECT_EQ(Halyx::GetHalyx(), first);
    KorvoHardwareTestAccess access(*first);
    EXPECT_FALSE(access.HasIdleThread());

    // A second creation keeps the first root, whatever its flag.
    KorvoHardware::CreateInstance(false);
    EXPECT_EQ(KorvoHardware::GetInstance(), first);
    // A root built with false would have an idle thread, so its absence shows that the second call
    // did not rebuild anything.
    EXPECT_FALSE(access.HasIdleThread());

    KorvoHardware::DestroyInstance();
    EXPECT_EQ(KorvoHardware::GetInstance(), nullptr);
    EXPECT_EQ(Halyx::GetHalyx(), nullptr);
    EXPECT_FALSE(KorvoHardware::IsInitialized());
}

TEST_F(KorvoHardwareTest, ANewRootIsStoppedEmptyAndNotPolling)
{
    KorvoHardware& root = MakeRoot();
    EXPECT_FALSE(root.IsSampling());
    EXPECT_TRUE(root.GetSamplingStartTime().isNull());
    EXPECT_FALSE(root.IsPolling());
    EXPECT_FALSE(root.IsSuspended());
    EXPECT_TRUE(root.GetInterfaces().isEmpty());
    EXPECT_TRUE(root.GetSensors().isEmpty());
    EXPECT_EQ(root.GetStatus(), 0);
    EXPECT_TRUE(root.GetMonitoredMeasurementId().isNull());
    EXPECT_EQ(root.GetReservedPointer(), nullptr);
    // The trigger state is dereferenced unchecked: a new root already has one, and only its
    // measurement is null.
    EXPECT_EQ(root.GetTriggerState()->GetTriggerMeasurement(), nullptr);
}

TEST_F(KorvoHardwareTest, TheThreadVariantEndsItsIdleThreadBeforeTheRootGoes)
{
    KorvoHardware& root = MakeRoot(false);
    KorvoHardwareTestAccess access(root);
    ASSERT_TRUE(access.HasIdleThread());
    QThread* thread = access.IdleThread();
    // Atomic because the lambda is connected without a context object and so runs in the thread
    // that emits finished, not in the test's thread.
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, [&finished] { finished.store(true); });
    // The thread must still be running here; had it ended earlier, the signal could have come
    // before the connection and the flag would stay false.
    EXPECT_FALSE(thread->isFinished());

    LogCapture log;
    KorvoHardware::DestroyInstance();
    // No event loop runs and nothing waits in between, so the flag is set only if DestroyInstance
    // itself waits for the thread to end.
    EXPECT_TRUE(finished.load());
    const QStringList lines = log.Lines();
    const int killing = lines.indexOf(QStringLiteral("Killing Hardware Idle Thread"));
    // indexOf gives -1 for a missing line, and -1 would pass the "less than" check below, so the
    // line's presence is asserted first.
    ASSERT_GE(killing, 0) << lines.join(QLatin1Char('\n')).toStdString();
    // This fails as well when the second line is missing, because no index from 0 up is less than
    // -1.
    EXPECT_LT(killing, lines.indexOf(QStringLiteral("KorvoHardware destroyed")));
}

TEST_F(KorvoHardwareTest, TheTimerVariantLogsNothingAboutAThread)
{
    MakeRoot(true);
    LogCapture log;
    KorvoHardware::DestroyInstance();
    EXPECT_FALSE(log.Contains(QStringLiteral("Killing Hardware Idle Thread")));
}

TEST_F(KorvoHardwareTest, ShutdownAnnouncesEverythingItDeletesAndDeletesItOnce)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    // Joined before anything is added and still alive after the root is gone, so it sees each
    // removal of the shutdown.
    RemovalRecorder recorder(root, mJournal);

    auto* free = new JournalSensor(mJournal, QStringLiteral("free"));
    // The special sensor is also listed: it must be deleted once, by the list.
    auto* special = new JournalSensor(mJournal, QStringLiteral("special"), 33002);
    access.AddUnconnectedSensor(free);
    access.AddUnconnectedSensor(special);
    access.SetSensor33002(special);
    auto* wired = new JournalInterface(mJournal, QStringLiteral("wired"), 7);
    auto* wireless = new JournalInterface(mJournal, QStringLiteral("wireless"), 1030);
    // The interface owns this sensor, so it is on no list of unconnected sensors. It is announced
    // before its interface and deleted after it.
    wireless->Own(new JournalSensor(mJournal, QStringLiteral("built-in")));
    access.AddInterface(wired);
    access.AddInterface(wireless);
    // Goes through neither the stop nor the switch-off steps, but is still announced, unlike the
    // detached interface below.
    access.AddRemovedInterface(new JournalInterface(mJournal, QStringLiteral("kept"), 8));
    access.ParkSensor(new JournalSensor(mJournal, QStringLiteral("parked")));
    access.DetachInterface(new JournalInterface(mJournal, QStringLiteral("detached"), 1031));

    KorvoHardware::DestroyInstance();

    // The whole list is compared, so an extra, missing or repeated line fails just like a swapped
    // one. All active interfaces stop first, in list order; then the unconnected sensors go one at
    // a time, each announced before its deletion; then come the interfaces, and the parked sensor
    // is last.
    const QStringList expected = {
        QStringLiteral("stop wired"),
        QStringLiteral("stop wireless"),
        QStringLiteral("no interface free"),
        QStringLiteral("withdraw free"),
        QStringLiteral("SensorRemoved free"),
        QStringLiteral("delete free"),
        QStringLiteral("no interface special"),
        QStringLiteral("withdraw special"),
        QStringLiteral("SensorRemoved special"),
        QStringLiteral("delete special"),
        // Interfaces go from the last to the first; only wired ones switch off and let go.
        QStringLiteral("SensorRemoved built-in"),
        QStringLiteral("InterfaceRemoved wireless"),
        QStringLiteral("delete wireless"),
        QStringLiteral("delete built-in"),
        QStringLiteral("outputs off wired"),
        QStringLiteral("no usb wired"),
        QStringLiteral("no serial wired"),
        QStringLiteral("InterfaceRemoved wired"),
        QStringLiteral("delete wired"),
        QStringLiteral("remove sensors kept"),
        QStringLiteral("InterfaceRemoved kept"),
        QStringLiteral("delete kept"),
        // Detached interfaces were announced when they were taken out of use.
        QStringLiteral("delete detached"),
        QStringLiteral("delete parked"),
    };
    EXPECT_EQ(mJournal, expected);
    // The root already counts as uninitialized while it announces removals, so handlers must not
    // rely on IsInitialized being true.
    EXPECT_FALSE(recorder.mInitializedDuringRemoval);
    // The recorder outlives the root, so neither of its two events may still be recorded as
    // joined.
    EXPECT_EQ(recorder.JoinedEventCount(), 0);
}

TEST_F(KorvoHardwareTest, AHeldSpecialSensorOnNoListIsDeletedAtShutdown)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    // The root's special pointer is the only thing that refers to this sensor, so without its own
    // deletion step it would leak.
    access.SetSensor33002(new JournalSensor(mJournal, QStringLiteral("special"), 33002));
    KorvoHardware::DestroyInstance();
    // The one line also shows that the "no interface" and "withdraw" steps of a listed sensor are
    // not run here.
    EXPECT_EQ(mJournal, QStringList{QStringLiteral("delete special")});
}

TEST_F(KorvoHardwareTest, ASpecialSensorOnAnInterfaceGoesWithTheInterfaceOnly)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    auto* interface = new JournalInterface(mJournal, QStringLiteral("wired"), 7);
    auto* special = new JournalSensor(mJournal, QStringLiteral("special"), 33002);
    interface->Own(special);
    access.AddInterface(interface);
    access.SetSensor33002(special);
    KorvoHardware::DestroyInstance();
    // Two paths lead to this sensor, the interface that owns it and the root's special pointer.
    // Two lines would mean a double delete, none a leak.
    EXPECT_EQ(mJournal.count(QStringLiteral("delete special")), 1);
}

TEST_F(KorvoHardwareTest, SensorListsPutUnconnectedSensorsFirst)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    auto* a = new JournalSensor(mJournal, QStringLiteral("a"), 33002);
    auto* b = new JournalSensor(mJournal, QStringLiteral("b"), 200);
    auto* interface = new JournalInterface(mJournal, QStringLiteral("wired"), 7);
    auto* c = new JournalSensor(mJournal, QStringLiteral("c"), 200);
    interface->Own(c);
    interface->mDeviceName = QStringLiteral("usb-1");
    // The interface is added before the loose sensors, so the order checked below comes from how
    // the root joins its lists and not from the order of the calls.
    access.AddInterface(interface);
    access.AddUnconnectedSensor(a);
    access.AddUnconnectedSensor(b);

    EXPECT_EQ(root.GetSensors(), (Halyx::SensorList{a, b, c}));
    EXPECT_EQ(root.GetConnectedSensors(), (Halyx::SensorList{c}));
    EXPECT_EQ(root.GetUnconnectedSensors(), (Halyx::SensorList{a, b}));
    // Both b and c have id 200; b is found because unconnected sensors are searched first.
    EXPECT_EQ(root.FindSensorById(200), b);
    EXPECT_EQ(root.FindSensorByUuid(c->GetEUID()), c);
    EXPECT_EQ(root.FindSensorByUuid(QUuid::createUuid()), nullptr);
    EXPECT_EQ(root.FindInterfaceByUuid(interface->GetEUID()), interface);
    // The lookup compares the device name "usb-1" and not the interface's own name "wired", and it
    // needs the whole text: "usb" finds nothing.
    EXPECT_EQ(root.FindInterfaceByName(QStringLiteral("usb-1")), interface);
    EXPECT_EQ(root.FindInterfaceByName(QStringLiteral("usb")), nullptr);
    EXPECT_TRUE(root.ContainsSensor(c->GetEUID(), c));
    // The UUID and the pointer have to belong to the same sensor; the UUID of c together with b
    // does not count.
    EXPECT_FALSE(root.ContainsSensor(c->GetEUID(), b));
    // 33002 answers only the held special sensor, never a listed one.
    EXPECT_EQ(root.FindSensorById(33002), nullptr);
    access.SetSensor33002(a);
    EXPECT_EQ(root.FindSensorById(33002), a);

    EXPECT_TRUE(root.AreAllSensorsTurnedOff());
    // One sensor that is on is enough to turn the answer to false.
    b->mTurnedOn = true;
    EXPECT_FALSE(root.AreAllSensorsTurnedOff());
}

TEST_F(KorvoHardwareTest, IgnoredDeviceNamesAreKeptOnce)
{
    KorvoHardware& root = MakeRoot();
    const QString name = QStringLiteral("Sensor 123-456");
    // The result tells whether the name was there before, not whether the call worked: false for
    // the first add, true for the repeat.
    EXPECT_FALSE(root.AddIgnoredDeviceName(name));
    EXPECT_TRUE(root.AddIgnoredDeviceName(name));
    EXPECT_TRUE(root.IsIgnoredDeviceName(name));
    EXPECT_FALSE(root.IsIgnoredDeviceName(name.toLower()));
    // One removal undoes two adds, so names are not counted. The result is true only if there was
    // something to remove.
    EXPECT_TRUE(root.RemoveIgnoredDeviceName(name));
    EXPECT_FALSE(root.IsIgnoredDeviceName(name));
    EXPECT_FALSE(root.RemoveIgnoredDeviceName(name));
}

TEST_F(KorvoHardwareTest, FlagsAndValuesAreStoredAsSet)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    // The second argument sets the hold along with the pause. Resuming clears both, while
    // SetConnectionHold leaves the pause alone.
    root.PauseConnectionPolling(true, true);
    EXPECT_TRUE(access.ConnectionPollPaused());
    EXPECT_TRUE(access.ConnectionHold());
    root.ResumeConnectionPolling();
    EXPECT_FALSE(access.ConnectionPollPaused());
    EXPECT_FALSE(access.ConnectionHold());
    root.SetConnectionHold(true);
    EXPECT_FALSE(access.ConnectionPollPaused());
    EXPECT_TRUE(access.ConnectionHold());
    root.SetMeasurementOption(true);
    EXPECT_TRUE(access.MeasurementOption());
    EXPECT_TRUE(root.GetMeasurementOption());
    EXPECT_TRUE(root.GetConnectionHold());
    EXPECT_FALSE(root.IsLoadingSettings());
    access.SetLoadingSettings(true);
    EXPECT_TRUE(root.IsLoadingSettings());
    access.SetSettingsVersion(3);
    EXPECT_EQ(root.GetSettingsVersion(), 3);
    EXPECT_FALSE(root.IsOutputLocked());

    JournalInterface reopening(mJournal, QStringLiteral("wired"), 7);
    EXPECT_EQ(root.GetReconnectingInterface(), nullptr);
    root.SetReconnectingInterface(&reopening);
    EXPECT_EQ(root.GetReconnectingInterface(), &reopening);
    // The interface is a local that is gone before TearDown destroys the root, so the root must
    // let go of the pointer first.
    root.ClearReconnectingInterface();
    EXPECT_EQ(root.GetReconnectingInterface(), nullptr);

    const QUuid watched = QUuid::createUuid();
    EXPECT_TRUE(root.SetMonitoredMeasurementId(watched));
    EXPECT_EQ(root.GetMonitoredMeasurementId(), watched);
    EXPECT_TRUE(root.ClearMonitoredMeasurementId());
    EXPECT_TRUE(root.GetMonitoredMeasurementId().isNull());

    ZDerivativeSettings settings;
    settings.SetAlgorithm(2);
    settings.SetSpan(9);
    settings.SetIsAdaptive(true);
    root.SetDerivativeSettings(settings);
    EXPECT_EQ(root.GetDerivativeSettings()->GetAlgorithm(), 2);
    EXPECT_EQ(root.GetDerivativeSettings()->GetSpan(), 9);
    EXPECT_TRUE(root.GetDerivativeSettings()->GetIsAdaptive());

    Halyx::IDigitalInterface* digital = root.GetDigitalInterface();
    ASSERT_NE(digital, nullptr);
    // A repeated request gives the same object, which never shows up among the root's interfaces
    // and is given back by the release call.
    EXPECT_EQ(root.GetDigitalInterface(), digital);
    EXPECT_TRUE(root.GetInterfaces().isEmpty());
    root.ReleaseDigitalInterface();
}

TEST_F(KorvoHardwareTest, SharedIdAndLibraryTextsOutliveTheRoot)
{
    const QUuid shared = QUuid::createUuid();
    {
        KorvoHardware& root = MakeRoot();
        root.SetSharedId(shared);
        root.SetLibraryTextC(QStringLiteral("No device"));
        root.SetLibraryTextD(QStringLiteral("Port %1"));
        root.SetLibraryTextE(QStringLiteral("(no unit)"));
        // Ends the first root inside the block, so its reference goes out of scope and cannot be
        // mistaken for the new root's.
        KorvoHardware::DestroyInstance();
    }
    KorvoHardware& root = MakeRoot();
    EXPECT_EQ(root.GetSharedId(), shared);
    EXPECT_EQ(root.GetLibraryTextC(), QStringLiteral("No device"));
    EXPECT_EQ(root.GetLibraryTextD(), QStringLiteral("Port %1"));
    EXPECT_EQ(root.GetLibraryTextE(), QStringLiteral("(no unit)"));
    // These values survive the root, so TearDown does not reset them. They are emptied by hand, or
    // later tests in the same process would see them.
    root.SetSharedId(QUuid());
    for (auto set :
         {&KorvoHardware::SetLibraryTextA, &KorvoHardware::SetLibraryTextB, &KorvoHardware::SetLibraryTextC,
          &KorvoHardware::SetLibraryTextD, &KorvoHardware::SetLibraryTextE}) {
        (root.*set)(QString());
    }
}

TEST_F(KorvoHardwareTest, TheProbeAndUnitTextsReachTheChannelsAndMeasurements)
{
    KorvoHardware& root = MakeRoot();
    root.SetLibraryTextB(QStringLiteral("Probe %1"));
    root.SetLibraryTextD(QStringLiteral("(no unit)"));
    // The pattern is read from a static function, so a text set on the root applies to channels
    // without a channel being at hand.
    EXPECT_EQ(KorvoInterfaceChannel::GetProbeNamePattern(), QStringLiteral("Probe %1"));
    KorvoMeasurement measurement;
    measurement.SetUnit(-1);
    EXPECT_EQ(measurement.GetUnitName(false), QStringLiteral("(no unit)"));
    root.SetLibraryTextB(QString());
    root.SetLibraryTextD(QString());
    // The same measurement now gives an empty name, so the text is looked up at each call and not
    // stored when the unit is set.
    EXPECT_TRUE(measurement.GetUnitName(false).isEmpty());
}

TEST_F(KorvoHardwareTest, SensorBusHardwareTypesAreTheWiredBusesAndTheWirelessRange)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    struct Case
    {
        int32_t type;
        bool sensorBus;
    };
    // The wireless range is tested on both sides of its ends: 1023 is out, 1024 and 1279 are in,
    // 1280 is out. The lower types follow no simple range, so single values are listed.
    const Case cases[] = {{0, false},    {1, false},   {2, false},   {3, true},     {8, true},   {9, false},
                          {12, false},   {13, true},   {15, false},  {16, true},    {17, true},  {18, true},
                          {20, false},   {21, true},   {22, true},   {23, false},   {24, false}, {25, true},
                          {26, true},    {27, false},  {28, true},   {29, true},    {30, true},  {31, false},
                          {1023, false}, {1024, true}, {1279, true}, {1280, false}, {-1, false}};
    for (const Case& c : cases) {
        access.SetCurrentHardwareType(c.type);
        // The type is added to the message because all rows share this line, and a failure would
        // not show which row it came from.
        EXPECT_EQ(root.IsModulonHardwareType(), c.sensorBus) << "type " << c.type;
    }
}

TEST_F(KorvoHardwareTest, StoppingSamplingStopsEveryInterfaceAndTellsOnlyWhenAsked)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    access.AddInterface(new JournalInterface(mJournal, QStringLiteral("wired"), 7));
    int stopped = 0;
    struct Listener : ZEventHandlerHost
    {
        int* count;
        void OnStopped(Halyx::IHalyx&, const ZEventArgs&) { ++*count; }
    } listener;
    // The pointer has no initial value, so it is set before the handler is joined and could be
    // called.
    listener.count = &stopped;
    root.SamplingStopped.AddHandler(MakeDelegate(&listener, &Listener::OnStopped));

    // The first argument decides about the event: false leaves the count at 0, true brings it to
    // 1.
    EXPECT_EQ(root.StopSampling(false, false), 0);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(root.StopSampling(true, false), 0);
    EXPECT_EQ(stopped, 1);
    // One line for each call, although sampling never ran and the first call raised no event.
    EXPECT_EQ(mJournal.count(QStringLiteral("stop wired")), 2);
    EXPECT_FALSE(root.IsSampling());
}

TEST_F(KorvoHardwareTest, WirelessScansFallBackToTheRelayWhenTheDongleDoesNotStart)
{
    struct Case
    {
        bool dongleStarts;
        bool relayStarts;
        bool started;
        QStringList startOrder;
    };
    // The result follows the dongle or, failing that, the relay. In the last row the classic scan
    // is started too, yet the result is false.
    const Case cases[] = {
        {true, false, true, {"start classic", "start dongle"}},
        {false, true, true, {"start classic", "start dongle", "start relay"}},
        {false, false, false, {"start classic", "start dongle", "start relay"}},
    };
    for (const Case& c : cases) {
        mJournal.clear();
        // Built anew for each row, since the services are moved into the root and end with it.
        KorvoHardwareServices services;
        services.classicScanner = std::make_unique<JournalClassicScanner>(mJournal);
        services.relayScanner =
            std::make_unique<JournalBLEScanner>(mJournal, QStringLiteral("relay"), c.relayStarts);
        auto dongle = std::make_unique<JournalBLEScanner>(mJournal, QStringLiteral("dongle"), c.dongleStarts);
        // Set while the local pointer still owns the scanner; after the move below it is empty.
        dongle->mDongleOpen = c.dongleStarts;
        services.dongleScanner = std::move(dongle);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware& root = MakeRoot();

        EXPECT_EQ(root.StartWirelessScan(), c.started);
        EXPECT_EQ(mJournal, c.startOrder);
        EXPECT_EQ(root.IsBLEDongleOpen(), c.dongleStarts);
        // Holds in each row, also where the relay fails to start, so being available says nothing
        // about a start.
        EXPECT_TRUE(root.IsBLERelayAvailable());
        mJournal.clear();
        root.StopWirelessScan();
        // Needed inside the loop: CreateInstance keeps an existing root, so the next row would run
        // with this row's scanners.
        KorvoHardware::DestroyInstance();
        // All three are stopped even if they never started, as the relay in the first row. The
        // relay comes before the dongle here, the reverse of the start order.
        const QStringList stopAndEnd = {"stop classic", "stop relay", "stop dongle",
                                        "end classic",  "end relay",  "end dongle"};
        EXPECT_EQ(mJournal, stopAndEnd);
    }
}

TEST_F(KorvoHardwareTest, ARootWithoutScannersNeverScans)
{
    KorvoHardware& root = MakeRoot();
    EXPECT_FALSE(root.StartWirelessScan());
    root.StopWirelessScan();
    EXPECT_FALSE(root.IsBLEDongleOpen());
    // The relay counts as available even when no relay scanner was supplied.
    EXPECT_TRUE(root.IsBLERelayAvailable());
}

} // namespace
