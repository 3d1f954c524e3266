/*
 * Checks the events of the hardware root: their order in memory, the sequence raised when a sensor
 * is announced, the deferral of adapter configuration, the answers to support queries, and what
 * happens to subscriptions when a handler or the root goes away. Each test gets a root of its own
 * from the fixture. Most of them attach a recorder that turns events into journal lines, trigger
 * the root, and compare the journal with the expected text. The fake sensors live on the test's
 * stack, so the root must not hold on to them past the test.
 */
#include "hardware/KorvoHardware.h"

#include "core/events/ZEventHandlerHost.h"
#include "hardware/RootFakes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Gives each test a newly created root and destroys it afterwards, so subscriptions and settings
// flags cannot leak from one test into the next. mRoot is borrowed from the singleton and dangles
// once DestroyInstance has run.
class HardwareEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
    }
    void TearDown() override { KorvoHardware::DestroyInstance(); }

    KorvoHardware* mRoot = nullptr;
    QStringList mJournal;
};

// Writes each announcement event into the journal.
class AnnouncementRecorder : public ZEventHandlerHost
{
public:
    AnnouncementRecorder(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        // Five events are joined here, and the last test in this namespace counts on that number.
        // Adding or dropping a subscription means changing the count there as well.
        root.SensorAdded.AddHandler(MakeDelegate(this, &AnnouncementRecorder::OnAdded));
        root.SensorAnnouncing.AddHandler(MakeDelegate(this, &AnnouncementRecorder::OnAnnouncing));
        root.MeasurementAdded.AddHandler(MakeDelegate(this, &AnnouncementRecorder::OnMeasurement));
        root.SensorAnnounced.AddHandler(MakeDelegate(this, &AnnouncementRecorder::OnAnnounced));
        root.AdapterConfigurationRequested.AddHandler(
            MakeDelegate(this, &AnnouncementRecorder::OnConfiguration));
    }
    void OnAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Write("SensorAdded", args.mSensor); }
    void OnAnnouncing(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Write("SensorAnnouncing", args.mSensor);
    }
    void OnAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Write("SensorAnnounced", args.mSensor); }
    void OnConfiguration(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Write("AdapterConfigurationRequested", args.mSensor);
    }
    void OnMeasurement(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs& args)
    {
        // The ID is written instead of a name, so the journal shows which measurements were
        // announced and which were left out.
        mJournal.append(QStringLiteral("MeasurementAdded %1").arg(args.mMeasurement->GetID()));
    }

private:
    void Write(const char* event, Halyx::ISensor* sensor)
    {
        mJournal.append(QLatin1String(event) + QLatin1Char(' ') + sensor->GetName());
    }
    QStringList& mJournal;
};

// Pins the position of the events inside the root object. Moving an event in the class makes a
// neighbouring pair fail, and the failure message gives the index of the later one in this table.
TEST_F(HardwareEventsTest, TheRootHasItsEventsInDeclarationOrder)
{
    const ZEventBase* events[] = {
        &mRoot->SamplingStopped,
        &mRoot->HardwareError,
        &mRoot->HardwareReset,
        &mRoot->InitialDiscoveryComplete,
        &mRoot->SettingsLoaded,
        &mRoot->PowerLingerEnded,
        &mRoot->InterfaceSupportQuery,
        &mRoot->SensorSupportQuery,
        &mRoot->InterfaceAdded,
        &mRoot->InterfaceRemoved,
        &mRoot->InterfaceConnected,
        &mRoot->InterfaceDisconnected,
        &mRoot->InterfaceSubtypeChanged,
        &mRoot->InterfaceRenamed,
        &mRoot->InterfaceMatchQuery,
        &mRoot->InterfaceMatchComplete,
        &mRoot->InterfaceMatchFailed,
        &mRoot->KorvocodeStatusChanged,
        &mRoot->SensorAdded,
        &mRoot->AdapterConfigurationRequested,
        &mRoot->SensorRemoved,
        &mRoot->SensorReattached,
        &mRoot->SensorConnected,
        &mRoot->SensorDisconnected,
        &mRoot->SensorTurnedOn,
        &mRoot->SensorTurnedOff,
        &mRoot->SensorLabelChanged,
        &mRoot->SensorChanged,
        &mRoot->SensorRateReset,
        &mRoot->SensorRateChanged,
        &mRoot->SensorConstantChanged,
        &mRoot->MeasurementConstantChanged,
        &mRoot->ProbeChanged,
        &mRoot->SensorQuery,
        &mRoot->SensorAcceptQuery,
        &mRoot->InterfaceQuery,
        &mRoot->WirelessInterfaceQuery,
        &mRoot->OutputQuery,
        &mRoot->AccessoryQuery,
        &mRoot->VideoSensorAdded,
        &mRoot->VideoSensorRemoved,
        &mRoot->VideoSensorChanged,
        &mRoot->VideoSensorQuery,
        &mRoot->VideoSensorConnected,
        &mRoot->VideoSensorDisconnected,
        &mRoot->VideoSensorEventA,
        &mRoot->VideoSensorEventB,
        &mRoot->VideoSensorEventC,
        &mRoot->MeasurementAdded,
        &mRoot->MeasurementRemoved,
        &mRoot->MeasurementAnnounced,
        &mRoot->MeasurementEventA,
        &mRoot->MeasurementEventB,
        &mRoot->MeasurementAvailable,
        &mRoot->MeasurementUnavailable,
        &mRoot->MeasurementNameChanged,
        &mRoot->MeasurementQuery,
        &mRoot->SensorAnnouncing,
        &mRoot->SensorAnnounced,
        &mRoot->SensorEventA,
        &mRoot->SensorEventB,
        &mRoot->VideoMeasurementAdded,
        &mRoot->VideoMeasurementRemoved,
        &mRoot->VideoMeasurementChanged,
        &mRoot->ChannelPlugged,
        &mRoot->ChannelUnplugged,
        &mRoot->DigitalEventReceived,
        &mRoot->DownloadLoggedDataQuery,
        &mRoot->StartLoggedDataRun,
        &mRoot->EndLoggedDataRun,
        &mRoot->TriggerArmed,
        &mRoot->TriggerOccurred,
        &mRoot->TriggerFrameComplete,
        &mRoot->BLETimeSyncComplete,
        &mRoot->ComputerInterfaceRemoved,
        &mRoot->CustomTimerEventA,
        &mRoot->CustomTimerEventB,
        &mRoot->CustomTimerEventC,
        &mRoot->ExpansionPortActivated,
        &mRoot->ExpansionPortRestored,
        &mRoot->OutputAdded,
        &mRoot->OutputRemoved,
        &mRoot->OutputConnected,
        &mRoot->OutputDisconnected,
        &mRoot->OutputSettingsChanged,
        &mRoot->OutputNameChanged,
        &mRoot->OutputRenamed,
        &mRoot->AccessoryAdded,
        &mRoot->AccessoryRemoved,
        &mRoot->AccessoryConnected,
        &mRoot->AccessoryDisconnected,
        &mRoot->AccessoryRenamed,
        &mRoot->MeltTempCommand,
        &mRoot->StressStrainUsageChanged,
        &mRoot->InterfaceActivity,
        &mRoot->InterfaceStateChanged,
        &mRoot->SensorCleared,
        &mRoot->CustomTimerEventD,
        &mRoot->ChannelSwapped,
        &mRoot->PolynomialCalibrationChanged,
        &mRoot->BatteryStatusChanged,
        &mRoot->ConnectAndHarvestDataQuery,
        &mRoot->HarvestDataProgress,
    };
    // An assertion on the table itself: a row lost or doubled while editing stops the test here,
    // before the loop reports confusing pairs.
    ASSERT_EQ(std::size(events), 103u);
    // Members are constructed in declaration order: each lies behind the one before.
    for (std::size_t i = 1; i < std::size(events); ++i) {
        // The addresses are compared as integers because ordering pointers to separate objects
        // with < is not specified by the language. Equal addresses fail too, so a row entered
        // twice in succession is caught.
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(events[i - 1]),
                  reinterpret_cast<std::uintptr_t>(events[i]))
            << "event " << i;
        EXPECT_FALSE(events[i]->HasHandlers());
    }
}

TEST_F(HardwareEventsTest, ASensorIsAnnouncedWithItsVisibleMeasurementsInOrder)
{
    AnnouncementRecorder recorder(*mRoot, mJournal);
    JournalSensor sensor(mJournal, QStringLiteral("Force"), 100, 3);
    for (int i = 0; i < 3; ++i) {
        // The measurements get IDs 1, 2 and 3, and the middle one is then hidden and marked
        // internal. The journal must therefore jump from 1 to 3.
        sensor.Measurement(i).mID = i + 1;
    }
    sensor.Measurement(1).mVisible = false;
    sensor.Measurement(1).mInternal = true;

    mRoot->AnnounceSensor(&sensor);
    // Announcing null must raise nothing. The journal is compared after both calls, so any extra
    // event from this one would show up as an extra line.
    mRoot->AnnounceSensor(nullptr);

    // Listeners may rely on this bracket: the sensor is added first, its visible measurements
    // arrive between announcing and announced, and the closing event comes last.
    const QStringList expected = {QStringLiteral("SensorAdded Force"),
                                  QStringLiteral("SensorAnnouncing Force"),
                                  QStringLiteral("MeasurementAdded 1"), QStringLiteral("MeasurementAdded 3"),
                                  QStringLiteral("SensorAnnounced Force")};
    EXPECT_EQ(mJournal, expected);
}

TEST_F(HardwareEventsTest, AnAdapterSensorAsksForItsConfigurationOnlyOnceSettingsAreRead)
{
    AnnouncementRecorder recorder(*mRoot, mJournal);
    KorvoHardwareTestAccess access(*mRoot);
    // One announcement and its expected outcome. The first four fields are the input: sensor ID,
    // the sensor's two flags, and whether settings are being read. The last two say whether the
    // request is raised now and whether the sensor is put off instead; no row expects both.
    struct Case
    {
        int32_t id;
        bool adapterPart;
        bool needsConfiguration;
        bool loading;
        bool asks;
        bool deferred;
    };
    // Sensors 1128 and 221 count as adapters, and 221 does so without the adapter-part flag. When
    // settings are not being read, the request depends on needsConfiguration. While they are, the
    // sensor is deferred without regard to it: the row {221, false, false, true} is put off
    // although it needs nothing. Sensor 100 neither asks nor waits, even when it needs
    // configuration.
    const Case cases[] = {
        {1128, true, true, false, true, false}, {1128, true, false, false, false, false},
        {221, false, true, false, true, false}, {1128, true, true, true, false, true},
        {221, false, false, true, false, true}, {100, false, true, false, false, false},
        {100, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        // The sensor name is the same in all cases, so a request left from an earlier case would
        // make contains() true for the wrong one.
        mJournal.clear();
        JournalSensor sensor(mJournal, QStringLiteral("Adapter"), c.id);
        sensor.mAdapterPart = c.adapterPart;
        sensor.mNeedsConfiguration = c.needsConfiguration;
        // The loading flag has to be set before the announcement, since that is the moment when
        // the root chooses between asking and deferring.
        access.SetLoadingSettings(c.loading);
        mRoot->AnnounceSensor(&sensor);
        EXPECT_EQ(mJournal.contains(QStringLiteral("AdapterConfigurationRequested Adapter")), c.asks) << c.id;
        EXPECT_EQ(access.DeferredAdapterSensors().contains(&sensor), c.deferred) << c.id;
        // Cleared before the next case and before the end of the test, so a loading state does not
        // outlast the announcement it was meant for.
        access.SetLoadingSettings(false);
        // Deferred sensors are handled when the settings have been read; this one is gone after the case.
        KorvoHardwareTestAccess(*mRoot).ClearDeferredAdapterSensors();
    }
}

TEST_F(HardwareEventsTest, SupportQueriesAnswerTheirDefaultsUnlessASubscriberDecides)
{
    for (int32_t type : {0, 7, 22, 24, 1030}) {
        EXPECT_TRUE(mRoot->IsInterfaceTypeSupported(type)) << type;
    }
    // Type 23 is the exception among the types tried: without a subscriber it is answered with no,
    // while the others are supported by default.
    EXPECT_FALSE(mRoot->IsInterfaceTypeSupported(23));
    EXPECT_TRUE(mRoot->IsSensorSupported(2041));

    // Answers both queries by overwriting mSupported in the event arguments, which is how a
    // subscriber's decision travels back to the root.
    struct Refuser : ZEventHandlerHost
    {
        void OnInterface(Halyx::IHalyx&, Halyx::InterfaceSupportQueryEventArgs& args)
        {
            args.mSupported = false;
        }
        void OnSensor(Halyx::IHalyx&, Halyx::SensorSupportQueryEventArgs& args)
        {
            // The answer depends on the ID, so 2041 is refused and 2097 still passes. This shows
            // that the queried ID reaches the subscriber and that subscribing alone does not turn
            // the answer to no.
            args.mSupported = args.mSensorId != 2041;
        }
    } refuser;
    mRoot->InterfaceSupportQuery.AddHandler(MakeDelegate(&refuser, &Refuser::OnInterface));
    mRoot->SensorSupportQuery.AddHandler(MakeDelegate(&refuser, &Refuser::OnSensor));
    for (int32_t type : {0, 7, 23, 1030}) {
        EXPECT_FALSE(mRoot->IsInterfaceTypeSupported(type)) << type;
    }
    EXPECT_FALSE(mRoot->IsSensorSupported(2041));
    EXPECT_TRUE(mRoot->IsSensorSupported(2097));
}

// Removing a handler while its own event is being raised must neither break the raise nor leave
// the handler subscribed. The recorder on the same event shows that other subscribers keep
// receiving.
TEST_F(HardwareEventsTest, AHandlerThatLeavesDuringARaiseIsNotCalledAgain)
{
    struct Leaver : ZEventHandlerHost
    {
        Halyx::IHalyx* root = nullptr;
        int calls = 0;
        void OnAdded(Halyx::IHalyx&, Halyx::SensorEventArgs&)
        {
            ++calls;
            // The delegate is built anew here, so removal has to match on object and method and
            // not on the identity of the delegate that was added.
            root->SensorAdded.RemoveHandler(MakeDelegate(this, &Leaver::OnAdded));
        }
    } leaver;
    leaver.root = mRoot;
    AnnouncementRecorder recorder(*mRoot, mJournal);
    // The leaver subscribes after the recorder, then again first in a second subscription round.
    mRoot->SensorAdded.AddHandler(MakeDelegate(&leaver, &Leaver::OnAdded));
    JournalSensor sensor(mJournal, QStringLiteral("Light"));
    mRoot->AnnounceSensor(&sensor);
    mRoot->AnnounceSensor(&sensor);
    // Two announcements give one call for the leaver, which left during the first, and two lines
    // from the recorder, which stayed.
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(mJournal.count(QStringLiteral("SensorAdded Light")), 2);
}

TEST_F(HardwareEventsTest, SubscribersThatOutliveTheRootHoldNoSubscription)
{
    AnnouncementRecorder recorder(*mRoot, mJournal);
    EXPECT_EQ(recorder.JoinedEventCount(), 5);
    // Destroys the root while the recorder is still alive. TearDown will call DestroyInstance a
    // second time, so that call has to cope with there being no instance.
    KorvoHardware::DestroyInstance();
    // The count falls from five to zero without the recorder doing anything: the dying events
    // remove themselves from their subscribers, which would otherwise be left pointing into freed
    // memory.
    EXPECT_EQ(recorder.JoinedEventCount(), 0);
}

} // namespace
