/*
 * Drives the root's connection polls, sampling polls, timer ticks, suspend and trigger capture by
 * hand. Fakes and event handlers append to one journal, so a test can assert which steps ran and
 * in what order. Time comes from a fake clock that PollAfter moves, which makes limits exact to
 * the millisecond without waiting. SamplePollTest adds a running sampling session with a visible
 * and a hidden measurement. IdleThreadTest is the exception: it lets the root poll on its own
 * thread in real time.
 */
#include "hardware/KorvoHardware.h"

#include "hardware/SamplingFakes.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The fixture is itself the event handler host, so its handlers can be bound with MakeDelegate and
// dropped together through RemoveHandlersOf.
class PollingTest : public ClockedRootTest
{
public:
    // Event handlers.
    void OnDiscovery(Halyx::IHalyx&) { mJournal.append(QStringLiteral("InitialDiscoveryComplete")); }
    void OnLingerEnded(Halyx::IHalyx&) { mJournal.append(QStringLiteral("PowerLingerEnded")); }
    void OnTimeSync(Halyx::IHalyx&, Halyx::BLETimeSynceEventArgs&)
    {
        mJournal.append(QStringLiteral("BLETimeSyncComplete"));
    }
    void OnSupportQuery(Halyx::IHalyx&, Halyx::InterfaceSupportQueryEventArgs& args)
    {
        mJournal.append(QStringLiteral("supported? ") + QString::number(args.mInterfaceType));
        // The answer travels back to the root through the argument object.
        args.mSupported = mSupportOnBoard;
    }
    void OnStopped(Halyx::IHalyx&, const ZEventArgs&) { mJournal.append(QStringLiteral("SamplingStopped")); }
    void OnFrameComplete(int value)
    {
        mJournal.append(QStringLiteral("TriggerFrameComplete ") + QString::number(value));
    }
    void OnActivity(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        mJournal.append(QStringLiteral("InterfaceActivity ") +
                        (args.mInterface != nullptr ? args.mInterface->GetName() : QStringLiteral("none")));
    }
    void OnTriggered(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
    {
        mJournal.append(QStringLiteral("MeasurementTriggered ") + args.mMeasurement->GetSensor()->GetName());
    }
    void OnCaptured(Halyx::IHalyx&, Halyx::MeasurementEventArgs& args)
    {
        mJournal.append(QStringLiteral("MeasurementCaptureComplete ") +
                        args.mMeasurement->GetSensor()->GetName());
    }

protected:
    void FollowPower()
    {
        mRoot->InitialDiscoveryComplete.AddHandler(MakeDelegate(this, &PollingTest::OnDiscovery));
        mRoot->PowerLingerEnded.AddHandler(MakeDelegate(this, &PollingTest::OnLingerEnded));
    }
    void FollowTrigger(StepMeasurement& measurement)
    {
        measurement.MeasurementTriggered.AddHandler(MakeDelegate(this, &PollingTest::OnTriggered));
        measurement.MeasurementCaptureComplete.AddHandler(MakeDelegate(this, &PollingTest::OnCaptured));
    }
    // Polls once after the clock moved on.
    void PollAfter(uint32_t ms)
    {
        // The clock has to move first, so that work falling due exactly ms after the previous poll
        // is done in this one.
        mClock.Advance(ms);
        mRoot->PollConnections();
    }

    bool mSupportOnBoard = false;
};

TEST_F(PollingTest, TimersAreMadeOnceAndOnlyForTheTimerVariant)
{
    mRoot->StartPolling();
    ASSERT_NE(mAccess->ConnectionTimer(), nullptr);
    // The pointers are kept so that the test can tell reused timers from new ones after
    // StopPolling and a second StartPolling.
    ZTimer* connection = mAccess->ConnectionTimer();
    ZTimer* sample = mAccess->SampleTimer();
    ZTimer* startup = mAccess->StartupTimer();
    EXPECT_EQ(connection->Interval(), 1000);
    EXPECT_EQ(sample->Interval(), 50);
    EXPECT_EQ(startup->Interval(), 1000);
    EXPECT_TRUE(mRoot->IsPolling());

    mRoot->StopPolling();
    EXPECT_FALSE(mRoot->IsPolling());
    EXPECT_EQ(mAccess->ConnectionTimer(), connection);

    mRoot->StartPolling();
    EXPECT_EQ(mAccess->ConnectionTimer(), connection);
    EXPECT_EQ(mAccess->SampleTimer(), sample);
    EXPECT_EQ(mAccess->StartupTimer(), startup);
    EXPECT_TRUE(startup->IsActive());

    // Called by hand to get rid of the fixture's root before another is created. The framework
    // calls TearDown again after the test body, so it has to work twice.
    TearDown();
    KorvoHardware::CreateInstance(false);
    KorvoHardwareTestAccess threaded(*KorvoHardware::GetInstance());
    KorvoHardware::GetInstance()->StartPolling();
    // IsPolling speaks for the timers, so it stays false for the variant without them even after
    // StartPolling.
    EXPECT_FALSE(KorvoHardware::GetInstance()->IsPolling());
    EXPECT_EQ(threaded.ConnectionTimer(), nullptr);
}

TEST_F(PollingTest, TheStartupTickAsksForTheOnBoardInterfaceOnceAndStops)
{
    mRoot->InterfaceSupportQuery.AddHandler(MakeDelegate(this, &PollingTest::OnSupportQuery));
    mRoot->StartPolling();
    // The tick is called directly instead of waiting for the 1000 ms timer. The handler answers
    // no, so the query is journaled and nothing else happens.
    mAccess->StartupTick();
    EXPECT_EQ(mJournal, QStringList{"supported? 23"});
    EXPECT_FALSE(mAccess->StartupTimer()->IsActive());

    // Without a handler the on-board interface is not supported.
    mRoot->InterfaceSupportQuery.RemoveHandlersOf(static_cast<ZEventHandlerHost*>(this));
    EXPECT_FALSE(mRoot->IsInterfaceTypeSupported(23));
    // Type 24 is supported without a handler, so the query decides about type 23 and not about
    // this one.
    EXPECT_TRUE(mRoot->IsInterfaceTypeSupported(24));
}

TEST_F(PollingTest, TheStartupTickMakesTheOnBoardInterfaceOnlyWhenSupportedAndMissing)
{
    mRoot->InterfaceSupportQuery.AddHandler(MakeDelegate(this, &PollingTest::OnSupportQuery));
    mSupportOnBoard = true;
    mRoot->StartPolling();
    mAccess->StartupTick();
    ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
    EXPECT_EQ(mRoot->GetInterfaces().first()->GetType(), 23);

    // The second tick finds an interface of type 23 already present and must not add another.
    mAccess->StartupTick();
    EXPECT_EQ(mRoot->GetInterfaces().size(), 1);
}

TEST_F(PollingTest, AConnectionPollConnectsAdvertisedDevicesAfterTheScansAndBeforeTheInterfacePolls)
{
    StepInterface* waiting = AddInterface(QStringLiteral("W"), 1030);
    waiting->mConnected = false;
    BLEScanRecord record;
    record.name = QStringLiteral("GDX-ACC 1");
    record.interfaceType = 1030;
    record.connected = true;
    mRelay->mRecords = {record};
    mRoot->PollConnections();
    // The advertised record matches the waiting interface by type 1030. The connect has to come
    // before "poll W", so the device is handed over before its interface is polled, and after the
    // scan that may find devices.
    EXPECT_EQ(mJournal, (QStringList{"keepalive W", "serial scan", "connect W GDX-ACC 1", "poll W"}));
}

TEST_F(PollingTest, AWirelessClockOlderThanFiveMinutesResyncsEveryWirelessInterface)
{
    mRoot->BLETimeSyncComplete.AddHandler(MakeDelegate(this, &PollingTest::OnTimeSync));
    StepInterface* stale = AddInterface(QStringLiteral("S"), 1030);
    StepInterface* fresh = AddInterface(QStringLiteral("F"), 1031);
    fresh->mLastSync = mClock.now;
    // Never synchronised counts as synchronised just now.
    stale->mLastSync = QDateTime();
    PollAfter(1000);
    // The invalid time would look extremely old if it were compared as a date, and would cause a
    // resync at every poll.
    EXPECT_TRUE(Lines(QStringLiteral("resync")).isEmpty());

    // The poll's own 1000 ms brings the age to exactly 300 s, which is not yet older than five
    // minutes. One more second makes it 301 s and triggers the resync.
    stale->mLastSync = mClock.now.addSecs(-299);
    PollAfter(1000);
    EXPECT_TRUE(Lines(QStringLiteral("resync")).isEmpty());
    PollAfter(1000);
    // F was synchronised a few seconds ago and is resynchronised all the same: one stale clock is
    // enough for both.
    EXPECT_EQ(Lines(QStringLiteral("resync")), (QStringList{"resync S", "resync F"}));
    EXPECT_EQ(mJournal.count(QStringLiteral("BLETimeSyncComplete")), 0);

    // The requested synchronisation completes at the next poll.
    stale->mLastSync = mClock.now;
    PollAfter(1000);
    EXPECT_EQ(mJournal.count(QStringLiteral("BLETimeSyncComplete")), 1);
}

TEST_F(PollingTest, AConnectionPollScansPollsEveryInterfaceAndKeepsThemAlive)
{
    AddInterface(QStringLiteral("A"), 4);
    AddInterface(QStringLiteral("B"), 9);
    mRoot->PollConnections();
    // The first poll is due for a keep-alive pass at once. The pass covers both interfaces before
    // the scan, and the scan comes before the interface polls.
    EXPECT_EQ(mJournal, (QStringList{"keepalive A", "keepalive B", "serial scan", "poll A", "poll B"}));

    // The next keep-alive pass is due 15 s later.
    mJournal.clear();
    PollAfter(14999);
    EXPECT_TRUE(Lines(QStringLiteral("keepalive")).isEmpty());
    PollAfter(1);
    EXPECT_EQ(Lines(QStringLiteral("keepalive")).size(), 2);
}

TEST_F(PollingTest, NoConnectionPollRunsWhileSamplingPausedOrAlreadyPolling)
{
    FollowPower();
    StepInterface* a = AddInterface(QStringLiteral("A"), 4);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mJournal.clear();
    // Four polls 20 s apart would be enough for a keep-alive pass and for the third poll that
    // completes discovery. The empty journal and the count of 0 show that a skipped poll does not
    // count.
    for (int i = 0; i < 4; ++i) {
        PollAfter(20000);
    }
    EXPECT_TRUE(mJournal.isEmpty());
    EXPECT_EQ(mAccess->DiscoveryPollCount(), 0);

    mRoot->StopSampling(false, false);
    mRoot->PauseConnectionPolling(true, false);
    mJournal.clear();
    PollAfter(20000);
    EXPECT_TRUE(mJournal.isEmpty());
    mRoot->PauseConnectionPolling(false, false);

    // A poll reached from inside a poll returns at once.
    a->mOnPoll = [this] { mRoot->PollConnections(); };
    PollAfter(20000);
    // The nested call must neither poll nor count, hence one "poll A" and a count of 1. Without
    // the guard the two calls would recurse without end.
    EXPECT_EQ(Lines(QStringLiteral("poll")), QStringList{"poll A"});
    EXPECT_EQ(mAccess->DiscoveryPollCount(), 1);
}

TEST_F(PollingTest, InitialDiscoveryCompletesOnTheThirdEffectivePollOnly)
{
    FollowPower();
    for (int i = 1; i <= 5; ++i) {
        PollAfter(1000);
        // Polls 1 and 2 announce nothing, poll 3 announces discovery, and polls 4 and 5 must not
        // repeat it.
        EXPECT_EQ(mJournal.count(QStringLiteral("InitialDiscoveryComplete")), i >= 3 ? 1 : 0) << i;
    }
    // The counter goes to -1 once discovery is announced, so later polls cannot reach three again.
    EXPECT_EQ(mAccess->DiscoveryPollCount(), -1);
}

TEST_F(PollingTest, TheTimerTicksShareOneBusyFlag)
{
    AddInterface(QStringLiteral("A"), 4);
    mRoot->StartPolling();
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mJournal.clear();
    // Stands for a tick that is still running when the next one arrives.
    mAccess->SetPollBusy(true);
    mAccess->SampleTick();
    // Sampling has to stop before the connection tick. Otherwise the tick would be skipped because
    // of sampling, and the busy flag would not be tested.
    mRoot->StopSampling(false, false);
    mAccess->ConnectionTick();
    EXPECT_TRUE(mJournal.filter(QRegularExpression(QStringLiteral("^(data|poll)"))).isEmpty());

    mAccess->SetPollBusy(false);
    mAccess->ConnectionTick();
    EXPECT_EQ(Lines(QStringLiteral("poll")), QStringList{"poll A"});
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mAccess->SampleTick();
    EXPECT_EQ(Lines(QStringLiteral("data")), QStringList{"data A"});
}

TEST_F(PollingTest, SuspendSlowsPollingAndLingersFiftyFiveMinutes)
{
    FollowPower();
    AddInterface(QStringLiteral("A"), 4);
    mRoot->StartPolling();
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    mJournal.clear();

    mRoot->Suspend();
    EXPECT_FALSE(mRoot->IsSampling());
    // Sampling stops before the interface is suspended, and the relay and dongle go to sleep after
    // it. The closing keep-alive pass starts the 240 s rhythm.
    EXPECT_EQ(mJournal, (QStringList{"stop A", "suspend A", "sleep relay", "sleep dongle", "keepalive A"}));
    EXPECT_EQ(mAccess->ConnectionTimer()->Interval(), 240000);
    EXPECT_TRUE(mAccess->ConnectionTimer()->IsActive());
    EXPECT_FALSE(mAccess->SampleTimer()->IsActive());
    mJournal.clear();
    // A second Suspend must not send the commands again or push the linger deadline back.
    mRoot->Suspend();
    EXPECT_TRUE(mJournal.isEmpty());

    // One keep-alive pass every 240 s while lingering.
    PollAfter(239999);
    EXPECT_TRUE(Lines(QStringLiteral("keepalive")).isEmpty());
    PollAfter(1);
    EXPECT_EQ(Lines(QStringLiteral("keepalive")), QStringList{"keepalive A"});

    // After 3300 s the linger ends once and polling stops.
    mJournal.clear();
    // 240000 ms of the linger have passed, so this lands on 3300000 ms exactly. At that instant
    // the linger still holds and a keep-alive goes out; it ends 1 ms later.
    mClock.Advance(3300000 - 240000);
    mRoot->PollConnections();
    EXPECT_TRUE(mJournal.contains(QStringLiteral("keepalive A")));
    mJournal.clear();
    PollAfter(1);
    EXPECT_EQ(mJournal.count(QStringLiteral("PowerLingerEnded")), 1);
    EXPECT_TRUE(Lines(QStringLiteral("keepalive")).isEmpty());
    EXPECT_FALSE(mRoot->IsPolling());
    mJournal.clear();
    // Called directly although polling has stopped: once the linger is over, a poll no longer
    // sends keep-alives.
    PollAfter(240000);
    EXPECT_TRUE(Lines(QStringLiteral("keepalive")).isEmpty());

    mRoot->Resume();
    EXPECT_FALSE(mRoot->IsSuspended());
    // The linger already ended by its deadline, so Resume must not announce the end again.
    EXPECT_EQ(mJournal.count(QStringLiteral("PowerLingerEnded")), 0);
    EXPECT_EQ(mAccess->ConnectionTimer()->Interval(), 1000);
    EXPECT_TRUE(mAccess->ConnectionTimer()->IsActive());
    EXPECT_TRUE(mAccess->SampleTimer()->IsActive());
}

TEST_F(PollingTest, ResumeWhileLingeringEndsTheLingerOnceAndRestoresTheCadence)
{
    FollowPower();
    AddInterface(QStringLiteral("A"), 4);
    mRoot->StartPolling();
    // Resume without a Suspend before it does nothing.
    mRoot->Resume();
    EXPECT_TRUE(mJournal.isEmpty());

    mRoot->Suspend();
    mJournal.clear();
    // One minute is far short of the 3300 s linger, so it is Resume that ends it here, after
    // interface, relay and dongle are awake.
    mClock.Advance(60000);
    mRoot->Resume();
    EXPECT_EQ(mJournal, (QStringList{"resume A", "resume relay", "resume dongle", "PowerLingerEnded"}));
    EXPECT_TRUE(mRoot->IsPolling());
    EXPECT_EQ(mAccess->ConnectionTimer()->Interval(), 1000);

    // Awake again: the next keep-alive comes 15 s after the wake.
    mJournal.clear();
    PollAfter(14999);
    EXPECT_TRUE(Lines(QStringLiteral("keepalive")).isEmpty());
    PollAfter(1);
    EXPECT_EQ(Lines(QStringLiteral("keepalive")), QStringList{"keepalive A"});
}

TEST_F(PollingTest, TheLingerDeadlineHoldsAcrossTheTickCountWrap)
{
    FollowPower();
    // Suspend happens 1000 ms before the largest 32-bit tick, so a deadline stored as a tick would
    // wrap to the small number 3298999. Compared by size, it would seem to have passed at the very
    // first poll.
    mClock.tick = 0xFFFFFFFFu - 1000;
    mRoot->Suspend();
    // This poll comes before the wrap; the next one, 2000 ms after Suspend, comes after it at tick
    // 999.
    PollAfter(500);
    PollAfter(1500);
    // The three polls add up to 500 + 1500 + 3298000 = 3300000 ms, the last instant at which the
    // linger holds.
    PollAfter(3300000 - 2000);
    EXPECT_EQ(mJournal.count(QStringLiteral("PowerLingerEnded")), 0);
    PollAfter(1);
    EXPECT_EQ(mJournal.count(QStringLiteral("PowerLingerEnded")), 1);
}

TEST_F(PollingTest, TimeSyncCompletesOnceNoWirelessInterfaceIsSynchronising)
{
    mRoot->BLETimeSyncComplete.AddHandler(MakeDelegate(this, &PollingTest::OnTimeSync));
    StepInterface* wireless = AddInterface(QStringLiteral("W"), 1030);
    wireless->mSyncing = true;
    // Sets the pending state directly, so the test needs no stale clock to start a
    // synchronisation.
    mAccess->SetTimeSyncPending(true);
    PollAfter(1000);
    EXPECT_EQ(mJournal.count(QStringLiteral("BLETimeSyncComplete")), 0);
    wireless->mSyncing = false;
    PollAfter(1000);
    // A further poll shows that the pending state was cleared with the event, which would
    // otherwise be raised again.
    PollAfter(1000);
    EXPECT_EQ(mJournal.count(QStringLiteral("BLETimeSyncComplete")), 1);
}

// Starts each test in a running session with one pending pair in the buffer of each of two
// sensors. The shown measurement carries the trigger; the hidden one shows what the root must
// leave alone.
class SamplePollTest : public PollingTest
{
protected:
    void SetUp() override
    {
        PollingTest::SetUp();
        mRoot->TriggerFrameComplete.AddHandler(MakeDelegate(this, &PollingTest::OnFrameComplete));
        mRoot->SamplingStopped.AddHandler(MakeDelegate(this, &PollingTest::OnStopped));
        mInterface = AddInterface(QStringLiteral("A"), 9);
        mShown = AddSensor(mInterface, QStringLiteral("shown"), 100, 1);
        mHidden = AddSensor(mInterface, QStringLiteral("hidden"), 101, 1);
        mHidden->Measurement(0).mVisible = false;
        FollowTrigger(mShown->Measurement(0));
        FollowTrigger(mHidden->Measurement(0));
        // Set before sampling starts, because a trigger change during sampling restarts the run.
        mAccess->TriggerState().SetTriggerMeasurement(&mShown->Measurement(0));
        ASSERT_EQ(mRoot->StartSampling(false), 0);
        // A hidden measurement gets no buffer from the root; give it one to see that it is left alone.
        HeldBuffer(mHidden)->SetCapacity(16);
        HeldBuffer(mShown)->Push(0.0, 1.0);
        HeldBuffer(mHidden)->Push(0.0, 1.0);
        mJournal.clear();
    }
    void TearDown() override
    {
        // The trigger state points into a sensor of the fixture's interface, so the pointer is
        // cleared before the base class tears the root down.
        mAccess->TriggerState().SetTriggerMeasurement(nullptr);
        PollingTest::TearDown();
    }
    // Marks the trigger as fired without feeding samples; the sampling poll then notices it and
    // does the announcing and flushing.
    void Fire()
    {
        mAccess->TriggerState().SetTriggered(true);
        mRoot->PollSampling();
    }
    // A buffer's pairs stay pending until it is flushed after the trigger (or fills up).
    static MacroSampleBuffer* HeldBuffer(StepSensor* sensor)
    {
        return sensor->Measurement(0).mMacro.GetSampleBuffer();
    }

    StepInterface* mInterface = nullptr;
    StepSensor* mShown = nullptr;
    StepSensor* mHidden = nullptr;
};

TEST_F(SamplePollTest, AFiredTriggerIsAnnouncedOnceAndTheBuffersFlushed)
{
    Fire();
    // Both measurements have handlers, but the hidden one is not announced.
    EXPECT_EQ(mJournal, (QStringList{"data A", "MeasurementTriggered shown"}));
    EXPECT_EQ(HeldBuffer(mShown)->GetPending(), 0);
    // The pair is still pending, so the flush skipped the hidden measurement.
    EXPECT_EQ(HeldBuffer(mHidden)->GetPending(), 1);

    HeldBuffer(mShown)->Push(0.1, 1.0);
    mJournal.clear();
    mRoot->PollSampling();
    EXPECT_EQ(mJournal, QStringList{"data A"});
    // The trigger is still set, but its flush has been done, so the new pair stays pending.
    EXPECT_EQ(HeldBuffer(mShown)->GetPending(), 1);
}

TEST_F(SamplePollTest, ACompleteCaptureRearmsInTheSamePoll)
{
    Fire();
    mJournal.clear();
    mShown->mCaptureComplete = true;
    // A sensor left out of sampling does not hold the capture open.
    mHidden->mSamplingEnabled = false;
    mRoot->PollSampling();
    // The capture is reported first, then stop, prepare and start run within the same poll. Each
    // carries the restarting mark, which tells the interface that this is a re-arm and not the end
    // of sampling.
    EXPECT_EQ(mJournal,
              (QStringList{"data A", "MeasurementCaptureComplete shown", "TriggerFrameComplete 0",
                           "stop A restarting", "prepare A restarting", "start A 65534 restarting"}));
    EXPECT_TRUE(mRoot->IsSampling());
    // The mark lasts for the re-arm alone. If it stayed set, a later ordinary stop would pass for
    // a restart.
    EXPECT_FALSE(mAccess->TriggerState().IsRestarting());
    EXPECT_FALSE(mAccess->TriggerState().IsTriggered());
    EXPECT_FALSE(mAccess->TriggerState().IsPostTriggerPhase());
}

TEST_F(SamplePollTest, ACaptureWaitsForEverySensorThatSamples)
{
    Fire();
    mJournal.clear();
    mShown->mCaptureComplete = true;
    mRoot->PollSampling();
    // The hidden sensor has not finished and still samples, so it holds the capture open even
    // though its measurement is not visible.
    EXPECT_EQ(mJournal, QStringList{"data A"});

    // An unplugged sensor does not hold it open either.
    mHidden->mPluggedIn = false;
    mRoot->PollSampling();
    EXPECT_EQ(mJournal.count(QStringLiteral("TriggerFrameComplete 0")), 1);
}

TEST_F(SamplePollTest, StopAfterCaptureLeavesSamplingStopped)
{
    // Changing the trigger while sampling restarts the run once; the capture starts after it.
    mAccess->TriggerState().SetSingleShot(true);
    // Drops the entries of that restart, so that the journal holds just the capture.
    mJournal.clear();
    mShown->mCaptureComplete = true;
    mHidden->mCaptureComplete = true;
    // Both sensors are already complete, so trigger, capture and stop all fall into one poll.
    Fire();
    // The stop has no restarting mark: a single shot ends sampling instead of re-arming.
    EXPECT_EQ(mJournal,
              (QStringList{"data A", "MeasurementTriggered shown", "MeasurementCaptureComplete shown",
                           "TriggerFrameComplete 0", "stop A"}));
    EXPECT_FALSE(mRoot->IsSampling());
    mJournal.clear();
    mRoot->PollSampling();
    EXPECT_TRUE(mJournal.isEmpty());
}

TEST_F(SamplePollTest, SuppressedEventsStillCompleteTheCapture)
{
    mAccess->TriggerState().SetEventsSuppressed(true);
    // Changing the trigger while sampling restarts the run once; the capture starts after it.
    mAccess->TriggerState().SetSingleShot(true);
    mJournal.clear();
    mShown->mCaptureComplete = true;
    mHidden->mCaptureComplete = true;
    Fire();
    // Suppression removes the two measurement events but not TriggerFrameComplete, the stop or the
    // flush of the buffer.
    EXPECT_EQ(mJournal, (QStringList{"data A", "TriggerFrameComplete 0", "stop A"}));
    EXPECT_EQ(HeldBuffer(mShown)->GetPending(), 0);
}

TEST_F(SamplePollTest, AFailedRearmIsLoggedAndReportsSamplingStopped)
{
    LogCapture log;
    // Set after SetUp has started sampling, so the start that fails is the one made by the re-arm.
    mInterface->mStartsLeft = 0;
    mShown->mCaptureComplete = true;
    mHidden->mCaptureComplete = true;
    Fire();
    EXPECT_FALSE(mRoot->IsSampling());
    EXPECT_EQ(mJournal.count(QStringLiteral("SamplingStopped")), 1);
    EXPECT_TRUE(log.Contains(QStringLiteral("could not be re-armed")));
    // The mark has to be cleared on failure too, or the root would stay in a restart that never
    // finishes.
    EXPECT_FALSE(mAccess->TriggerState().IsRestarting());
}

TEST_F(SamplePollTest, TheMonitoredMeasurementReportsActivityOnceItHasData)
{
    mRoot->InterfaceActivity.AddHandler(MakeDelegate(this, &PollingTest::OnActivity));
    // The measurement is watched by its id, and the poll looks at whether it has data, not at
    // whether the trigger fired.
    mRoot->SetMonitoredMeasurementId(mShown->Measurement(0).GetEUID());
    mRoot->PollSampling();
    EXPECT_EQ(mJournal.count(QStringLiteral("InterfaceActivity A")), 0);
    mShown->Measurement(0).mHasData = true;
    mRoot->PollSampling();
    EXPECT_EQ(mJournal.count(QStringLiteral("InterfaceActivity A")), 1);

    // A sensor on no interface reports activity without one.
    auto* loose = new StepSensor(QStringLiteral("loose"), 102, 1);
    loose->Measurement(0).mHasData = true;
    mAccess->AddUnconnectedSensor(loose);
    mRoot->SetMonitoredMeasurementId(loose->Measurement(0).GetEUID());
    mRoot->PollSampling();
    EXPECT_EQ(mJournal.count(QStringLiteral("InterfaceActivity none")), 1);
}

// Counts the connection polls of a root's own polling thread.
class CountingInterface : public Halyx::IInterface
{
public:
    explicit CountingInterface(std::atomic<int>& polls) : mPolls(polls) {}
    QString GetName() const override { return QStringLiteral("counted"); }
    int32_t GetType() const override { return 4; }
    void PollForConnections() override { ++mPolls; }

private:
    // The root's thread increments this while the test reads it, so it has to be atomic and has to
    // outlive the root.
    std::atomic<int>& mPolls;
};

TEST(IdleThreadTest, TheOwnThreadPollsConnectionsAndResumeWakesItFromTheSuspendedWait)
{
    std::atomic<int> polls{0};
    KorvoHardware::CreateInstance(false);
    KorvoHardware* root = KorvoHardware::GetInstance();
    KorvoHardwareTestAccess(*root).AddInterface(new CountingInterface(polls));
    EXPECT_TRUE(WaitFor([&] { return polls.load() >= 1; }));

    // Suspended, it polls once more and then waits 240 s, unless Resume wakes it.
    const int before = polls.load();
    root->Suspend();
    EXPECT_TRUE(WaitFor([&] { return polls.load() > before; }));
    const int suspended = polls.load();
    root->Resume();
    EXPECT_TRUE(WaitFor([&] { return polls.load() > suspended; }));

    // There is no fixture to do this. The root has to go before the counter leaves scope, since
    // its thread still writes to it.
    KorvoHardware::DestroyInstance();
}

} // namespace
