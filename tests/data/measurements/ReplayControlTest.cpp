/*
 * Replays recorded runs on a data timer and checks where the clock stands, which events are raised
 * and what the attached time syncs are told. The fixture records a run on the master time
 * measurement, gives it its rates and attaches it to the timer; a test then moves the time on with
 * TickAt and reads the time axis. A time sync acts as a player, and once it is master its
 * resolution, duration and offset shape the step and the range. Time syncs and handlers live on
 * the test's stack, so they are taken off the timer before they go out of scope.
 */
#include "core/ids/FixedIdentifiers.h"
#include "data/measurements/DataTimerFixture.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QVariantMap>

#include <cmath>
#include <limits>

// A data timer replaying runs of the master time measurement, with the "!Rates!" the test gives.
class ReplayControlTest : public DataTimerTest
{
protected:
    // The parameter manager has to know the run before the rates can be stored, because they are a
    // parameter value of that run. With an empty map nothing is stored, and such a run falls back
    // to a step of 0.1 s.
    QUuid AddRun(double first, double last, double interval, const QVariantMap& rates = {})
    {
        const QUuid run = mMaster.AddRun(first, last, interval);
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        parameters->AddRun(run);
        if (!rates.isEmpty()) {
            parameters->SetRunParameterValue(run, FixedIds::kRatesParameterID, rates, true, false);
        }
        return run;
    }
    // The usual run: 0 to 10 s sampled at 0.05 s and 0.02 s, attached to the replay.
    void AttachUsualRun()
    {
        // The step of 0.02 comes from the rates and not from the sample interval of the same size:
        // the same run without rates gets 0.1.
        const QUuid run = AddRun(0.0, 10.0, 0.02, {{"slow", 0.05}, {"fast", 0.02}});
        mTimer->AttachReplayControl(run, mTimer.get());
        // Watching starts after the attach, so whatever the attach raises stays out of the log and
        // a test can compare the whole event list.
        mEvents.Watch(*mTimer);
    }
    // A timer outside replay answers zero for both ends, so this also serves to check that state.
    void ExpectRange(double start, double end)
    {
        ZStoredValue from;
        ZStoredValue to;
        mTimer->GetReplayRange(from, to);
        EXPECT_NEAR(from.GetValue(), start, 1e-9);
        EXPECT_NEAR(to.GetValue(), end, 1e-9);
    }

    ReplayEvents mEvents;
};

// The range begins one step early, at 0.0 - 0.02 = -0.02, so that the value at 0 still lies ahead
// of the clock when the replay starts.
TEST_F(ReplayControlTest, ARunPlaysFromOneStepBeforeItsFirstValueToItsEndAndPauses)
{
    AttachUsualRun();
    EXPECT_TRUE(mTimer->IsInReplay());
    EXPECT_TRUE(mTimer->IsReplayActive());
    EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), 0.02);
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.02);
    EXPECT_DOUBLE_EQ(mTimer->GetClockStart(), 0.0);
    // The timer ticks at 50 ms although the step is 20 ms, so a tick has to add all the steps that
    // have come due since the last one.
    EXPECT_EQ(mTimer->GetTimer().Interval(), 50);
    ExpectRange(-0.02, 10.0);
    EXPECT_NEAR(mTimer->GetReplayTime(), -0.02, 1e-9);

    // Tick times are counted from this fixed start, so the ticks at 50, 70 and 12000 ms do not add
    // up.
    const int64_t start = mNow;
    mTimer->Play();
    EXPECT_TRUE(mTimer->IsPlaying());
    EXPECT_TRUE(mTimer->GetTimer().IsActive());
    EXPECT_EQ(mEvents.mEvents, std::vector<std::string>{"Started"});

    // 50 ms hold two whole steps of 20 ms, and the first of them lands on the start itself: -0.02,
    // then 0.0. At 70 ms there are three, which adds 0.02.
    TickAt(start + 50);
    EXPECT_NEAR(FirstTime(), -0.02, 1e-9);
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
    TickAt(start + 70);
    EXPECT_NEAR(LastTime(), 0.02, 1e-9);
    // A tick announces the time once, with the last step it reached: the axis took in -0.02 as
    // well, but no announcement was made for it.
    ASSERT_EQ(mEvents.mTimes.size(), 2u);
    EXPECT_NEAR(mEvents.mTimes[0], 0.0, 1e-9);
    EXPECT_NEAR(mEvents.mTimes[1], 0.02, 1e-9);

    // 12 s is more than the run holds, so the clock stops at its end of 10.0 and the replay pauses
    // itself, once.
    TickAt(start + 12000);
    EXPECT_NEAR(LastTime(), 10.0, 1e-9);
    EXPECT_NEAR(mEvents.mTimes.back(), 10.0, 1e-9);
    EXPECT_FALSE(mTimer->IsPlaying());
    EXPECT_FALSE(mTimer->GetTimer().IsActive());
    EXPECT_EQ(mEvents.mEvents.back(), "Paused");
    EXPECT_EQ(mEvents.Count("Paused"), 1);
}

// At the end nothing is left to play, so Play goes back to the start first. Listeners hear the new
// time of -0.02 before they hear that the replay has started.
TEST_F(ReplayControlTest, PlayAtTheEndRewindsFirst)
{
    AttachUsualRun();
    mTimer->GoToEnd();
    EXPECT_NEAR(LastTime(), 10.0, 1e-9);
    // Drops what GoToEnd logged, so that the lists below hold only what Play raises.
    mEvents.mEvents.clear();
    mEvents.mTimes.clear();

    mTimer->Play();
    EXPECT_TRUE(mTimer->IsPlaying());
    // A rewind empties the time axis; the position -0.02 shows in the announced time, not as a
    // value on the axis.
    EXPECT_EQ(Axis().GetCount(), 0u);
    EXPECT_EQ(mEvents.mEvents, (std::vector<std::string>{"Time", "Started"}));
    EXPECT_NEAR(mEvents.mTimes.front(), -0.02, 1e-9);
    TickAt(mNow + 50);
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
}

TEST_F(ReplayControlTest, WithRepeatTheEndRewindsAndKeepsPlaying)
{
    AttachUsualRun();
    mTimer->SetRepeat(true);
    EXPECT_TRUE(mTimer->GetRepeat());
    mTimer->Play();
    TickAt(mNow + 12000);

    EXPECT_TRUE(mTimer->IsPlaying());
    EXPECT_TRUE(mTimer->GetTimer().IsActive());
    EXPECT_EQ(mEvents.Count("Paused"), 0);
    EXPECT_EQ(Axis().GetCount(), 0u);
    ASSERT_GE(mEvents.mTimes.size(), 2u);
    // The end is announced before the rewind, so a listener sees the run complete: the last two
    // times are 10.0 and then -0.02.
    EXPECT_NEAR(mEvents.mTimes[mEvents.mTimes.size() - 2], 10.0, 1e-9);
    EXPECT_NEAR(mEvents.mTimes.back(), -0.02, 1e-9);
    // Steps are counted afresh from the rewind, without another Play: 50 ms again give -0.02 and
    // 0.0.
    TickAt(mNow + 50);
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
}

TEST_F(ReplayControlTest, SpeedIsTwoToTheExponentAndItsRangeIsAdvice)
{
    // Outside replay the speed does not change.
    mTimer->SetSpeedExponent(2);
    EXPECT_EQ(mTimer->GetSpeedExponent(), 0);

    AttachUsualRun();
    FakeTimeSync player;
    player.mResolution = 0.0; // never the master
    mTimer->AddTimeSync(&player);
    mTimer->SetSpeedExponent(2);
    EXPECT_EQ(mTimer->GetSpeedExponent(), 2);
    EXPECT_DOUBLE_EQ(mTimer->GetRate(), 4.0);
    EXPECT_EQ(mEvents.Count("Speed"), 1);
    EXPECT_EQ(player.Count("Speed 2"), 1);

    const int64_t start = mNow;
    mTimer->Play();
    // At rate 4 the 50 ms hold ten steps of 20 ms, the first on the start itself: -0.02 + 9 * 0.02
    // = 0.16.
    TickAt(start + 50);
    // 200 ms of replay in 50 ms.
    EXPECT_NEAR(LastTime(), 0.16, 1e-9);

    mTimer->SetSpeedExponent(0);
    EXPECT_DOUBLE_EQ(mTimer->GetRate(), 1.0);
    // Setting the exponent it already has announces nothing, so the count stays at two, for 2 and
    // 0.
    mTimer->SetSpeedExponent(0);
    EXPECT_EQ(mEvents.Count("Speed"), 2);
    // The new rate holds from the change on and does not touch what was played before: 50 ms at
    // rate 1 are two steps, 0.16 + 0.04 = 0.2.
    TickAt(start + 100);
    EXPECT_NEAR(LastTime(), 0.2, 1e-9);

    // The range is advice for the caller: an exponent outside it is taken as it is.
    int minimum = 0;
    int maximum = 0;
    EXPECT_EQ(mTimer->GetSpeedExponentRange(minimum, maximum), 4);
    EXPECT_EQ(minimum, -4);
    mTimer->SetSpeedExponent(6);
    EXPECT_EQ(mTimer->GetSpeedExponent(), 6);
    EXPECT_DOUBLE_EQ(mTimer->GetRate(), 64.0);
    EXPECT_EQ(player.Count("Speed 6"), 1);
    mTimer->SetSpeedExponent(-5);
    EXPECT_EQ(mTimer->GetSpeedExponent(), -5);
    EXPECT_DOUBLE_EQ(mTimer->GetRate(), 1.0 / 32.0);
    // Four announcements for the exponents 2, 0, 6 and -5; the repeated 0 raised none.
    EXPECT_EQ(mEvents.Count("Speed"), 4);
    // A rate too large for a double runs to the end at the next tick and no further.
    mTimer->SetSpeedExponent(5000);
    // The exponent is kept as given although 2 to the power of 5000 is far beyond the range of a
    // double.
    EXPECT_EQ(mTimer->GetSpeedExponent(), 5000);
    TickAt(start + 150);
    EXPECT_NEAR(LastTime(), 10.0, 1e-9);
    EXPECT_FALSE(mTimer->IsPlaying());

    // Leaving the replay restores real time.
    mTimer->DetachReplayControl();
    EXPECT_EQ(mTimer->GetSpeedExponent(), 0);
    EXPECT_DOUBLE_EQ(mTimer->GetRate(), 1.0);
    mTimer->RemoveTimeSync(&player);
}

TEST_F(ReplayControlTest, TheLargestSpeedGrowsWithTheLengthOfTheRun)
{
    // The values agree with log2(length / 60) rounded to a whole number and held between 4 and 20.
    // For 7200 s that is log2(120) = 6.9, so 7; between 1357 s and 1358 s the logarithm passes
    // 4.5, which moves the result from 4 to 5; 1e9 s would give 24 and is held at 20.
    const struct
    {
        double last;
        int maximum;
    } cases[] = {{7200.0, 7}, {36000.0, 9}, {1357.0, 4}, {10.0, 4}, {1358.0, 5}, {44487313.0, 20}, {1e9, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        // A new timer for each case, so that no replay state is carried over from the one before.
        MakeTimer();
        // The interval grows with the length, so a run of 1e9 s has no more samples than one of 10
        // s.
        const QUuid run = AddRun(0.0, c.last, c.last / 1000.0);
        mTimer->AttachReplayControl(run, mTimer.get());
        int minimum = 0;
        int maximum = 0;
        EXPECT_EQ(mTimer->GetSpeedExponentRange(minimum, maximum), c.maximum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(minimum, -4);
        mTimer->DetachReplayControl();
    }
}

TEST_F(ReplayControlTest, StepsMoveByTheStepWhilePaused)
{
    AttachUsualRun();
    // The rewound clock stands at -0.02, so the first step lands on the first value of the run.
    mTimer->StepForward();
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
    mTimer->StepForward();
    EXPECT_NEAR(LastTime(), 0.02, 1e-9);
    mTimer->StepBackward();
    EXPECT_NEAR(LastTime(), 0.0, 1e-9);
    // From within the first step, a step back rewinds.
    mTimer->StepBackward();
    EXPECT_EQ(Axis().GetCount(), 0u);
    EXPECT_NEAR(mTimer->GetReplayTime(), -0.02, 1e-9);
    EXPECT_NEAR(mEvents.mTimes.back(), -0.02, 1e-9);

    // Near the end a step goes to the end and no further.
    mTimer->Seek(9.98);
    mTimer->StepForward();
    EXPECT_NEAR(LastTime(), 10.0, 1e-9);
    const size_t events = mEvents.mEvents.size();
    // At the end a further step changes nothing, so not even the time is announced again.
    mTimer->StepForward();
    EXPECT_EQ(mEvents.mEvents.size(), events);

    // Steps do nothing while playing.
    mTimer->Seek(5.0);
    mTimer->Play();
    mTimer->StepForward();
    mTimer->StepBackward();
    EXPECT_NEAR(LastTime(), 5.0, 1e-9);
    mTimer->Pause();
    EXPECT_FALSE(mTimer->IsPlaying());
}

TEST_F(ReplayControlTest, SeeksWithinTheRangeMoveTheClockAndTellTheTimeSyncs)
{
    AttachUsualRun();
    FakeTimeSync player;
    // Without an offset, a resolution of 0 keeps the player from becoming master: it is told the
    // times, but the range stays that of the run.
    player.mResolution = 0.0;
    mTimer->AddTimeSync(&player);

    mTimer->Seek(4.0);
    EXPECT_NEAR(LastTime(), 4.0, 1e-9);
    mTimer->Seek(2.0);
    EXPECT_NEAR(LastTime(), 2.0, 1e-9);
    ASSERT_FALSE(player.mTimes.empty());
    EXPECT_DOUBLE_EQ(player.mTimes.back(), 2.0);
    // Before the start, or to no number, nothing happens.
    mTimer->Seek(-1.0);
    mTimer->Seek(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NEAR(LastTime(), 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(player.mTimes.back(), 2.0);

    // A listener that seeks while the time is announced is ignored.
    struct Seeker : ZEventHandlerHost
    {
        // This runs inside the timer's own announcement of 3.0. The nested seek to 7.0 is dropped,
        // so the clock stays where the outer seek put it.
        void OnTime(ZData::IDataReplayControl& control, ZData::ZDataReplayTimeUpdatedEventArgs&)
        {
            control.Seek(7.0);
        }
    } seeker;
    mTimer->ReplayTimeUpdated.AddHandler(MakeDelegate(&seeker, &Seeker::OnTime));
    mTimer->Seek(3.0);
    EXPECT_NEAR(LastTime(), 3.0, 1e-9);
    mTimer->ReplayTimeUpdated.RemoveHandler(MakeDelegate(&seeker, &Seeker::OnTime));
    mTimer->RemoveTimeSync(&player);
}

TEST_F(ReplayControlTest, ASeekBeyondTheEndWaitsForALongerMaster)
{
    AttachUsualRun();
    // The run ends at 10.0, so the clock does not move and the axis stays empty, but the position
    // is remembered. It is taken up when the player below stretches the range to 20.0.
    mTimer->Seek(15.0);
    EXPECT_EQ(Axis().GetCount(), 0u);

    FakeTimeSync player;
    player.mResolution = 0.01;
    player.mDuration = 20.0;
    mTimer->AddTimeSync(&player);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &player);
    // As master the player sets both ends: its resolution moves the start to 0.0 - 0.01, and its
    // duration takes the place of the run's end.
    ExpectRange(-0.01, 20.0);
    EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), 0.01);
    EXPECT_NEAR(LastTime(), 15.0, 1e-9);
    ASSERT_FALSE(player.mTimes.empty());
    EXPECT_DOUBLE_EQ(player.mTimes.back(), 15.0);
    mTimer->RemoveTimeSync(&player);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), nullptr);
}

TEST_F(ReplayControlTest, VolumeAndMuteAnnounceOnlyChanges)
{
    mEvents.Watch(*mTimer);
    FakeTimeSync player;
    mTimer->AddTimeSync(&player);
    // 50 is the volume the timer begins with, so this is no change and raises nothing.
    mTimer->SetVolume(50.0);
    EXPECT_TRUE(mEvents.mEvents.empty());
    mTimer->SetVolume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(mTimer->GetVolume(), 50.0);

    mTimer->SetVolume(70.0);
    mTimer->SetMuted(true);
    mTimer->SetMuted(true);
    mTimer->SetMuted(false);
    EXPECT_DOUBLE_EQ(mTimer->GetVolume(), 70.0);
    EXPECT_FALSE(mTimer->IsMuted());
    // An event carries the volume and the mute state together, and muting leaves the volume at 70.
    // The second SetMuted(true) reaches neither the listeners nor the player.
    EXPECT_EQ(mEvents.mVolumes,
              (std::vector<std::pair<double, bool>>{{70.0, false}, {70.0, true}, {70.0, false}}));
    EXPECT_EQ(player.mCalls, (std::vector<std::string>{"Volume", "Mute", "Unmute"}));
    mTimer->RemoveTimeSync(&player);
}

TEST_F(ReplayControlTest, AnInertMasterTakesOverOnceTheClockReachesZero)
{
    FakeTimeSync surrogate;
    mTimer->AddTimeSync(&surrogate);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &surrogate);
    EXPECT_TRUE(mTimer->QueryMasterTimeSync(2, 2));
    EXPECT_FALSE(mTimer->QueryMasterTimeSync(1, 2));

    AttachUsualRun();
    // The master's step of 0.001 goes before the 0.02 of the run's rates, and the start moves with
    // it to -0.001.
    EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), 0.001);
    EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.001);
    ExpectRange(-0.001, 10.0);

    const int64_t start = mNow;
    // The clock is still below zero, so the timer's own ticks play the first stretch and the
    // player is not started yet.
    mTimer->Play();
    EXPECT_EQ(surrogate.Count("Play"), 0);
    EXPECT_TRUE(mTimer->GetTimer().IsActive());
    // 50 steps of 0.001, the first on -0.001, end at 0.048. That is past zero, so the player is
    // told to play and the own ticks stop; from here its reports move the clock.
    TickAt(start + 50);
    EXPECT_NEAR(LastTime(), 0.048, 1e-9);
    EXPECT_EQ(surrogate.Count("Play"), 1);
    EXPECT_FALSE(mTimer->GetTimer().IsActive());

    // Only times at least 50 ms beyond the clock move it, and never back.
    surrogate.ReportTime(0.06);
    EXPECT_NEAR(LastTime(), 0.048, 1e-9);
    // 0.048 + 0.05 = 0.098 is just enough, while the 0.06 before was only 12 ms ahead.
    surrogate.ReportTime(0.098);
    EXPECT_NEAR(LastTime(), 0.098, 1e-9);
    surrogate.ReportTime(0.01);
    EXPECT_NEAR(LastTime(), 0.098, 1e-9);

    // When the player stops reporting, the own ticks carry the replay on.
    surrogate.ReportPlayback();
    EXPECT_TRUE(mTimer->GetTimer().IsActive());

    mTimer->DetachReplayControl();
    // After the detach a late report from the player must no longer move the clock.
    surrogate.ReportTime(1.0);
    EXPECT_NEAR(LastTime(), 0.098, 1e-9);
    EXPECT_GE(surrogate.Count("Stop"), 1);
    mTimer->RemoveTimeSync(&surrogate);
    EXPECT_FALSE(mTimer->QueryMasterTimeSync(2, 2));
}

TEST_F(ReplayControlTest, ATimeSyncWithAnOffsetIsPreferredAsMaster)
{
    FakeTimeSync fine;
    fine.mResolution = 0.001;
    FakeTimeSync coarse;
    coarse.mResolution = 0.01;
    FakeTimeSync unusable;
    unusable.mResolution = 0.0;
    FakeTimeSync video;
    video.mResolution = 0.04;
    video.mOffset = 0.5;

    mTimer->AddTimeSync(&coarse);
    // A resolution of 0 is no finer step but an unusable one, so the coarse time sync stays
    // master.
    mTimer->AddTimeSync(&unusable);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &coarse);
    mTimer->AddTimeSync(&fine);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &fine);
    // The offset outweighs the resolution: 0.04 is the coarsest usable step here, and yet this one
    // takes over.
    mTimer->AddTimeSync(&video);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &video);

    AttachUsualRun();
    // The offset moves the start back and the end on by itself.
    EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), 0.04);
    // Start: 0.0 - 0.5 - 0.04 = -0.54. End: 10.0 + 0.5 = 10.5.
    ExpectRange(-0.54, 10.5);

    // The range follows a changed offset without a new attach. The video stays master even without
    // its offset, as the start one step of 0.04 early shows.
    video.ChangeOffset(0.0);
    ExpectRange(-0.04, 10.0);
    mTimer->RemoveTimeSync(&video);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), &fine);
    mTimer->RemoveTimeSync(&fine);
    mTimer->RemoveTimeSync(&coarse);
    mTimer->RemoveTimeSync(&unusable);
    EXPECT_EQ(mTimer->GetMasterTimeSync(), nullptr);
}

TEST_F(ReplayControlTest, UnusableRatesAndResolutionsFallBackToATenthOfASecond)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        QVariantMap rates;
        double step;
    };
    // Values that are zero, negative, not finite or text are passed over one by one, so -1.0
    // beside 0.04 still gives 0.04. Only when none is left does the step become 0.1.
    const Case cases[] = {
        {"no rates", {}, 0.1},
        {"zero and negative", {{"a", 0.0}, {"b", -1.0}}, 0.1},
        {"not finite", {{"a", nan}, {"b", inf}}, 0.1},
        {"one usable", {{"a", 0.0}, {"b", 0.04}}, 0.04},
        {"negative before usable", {{"a", -1.0}, {"b", 0.04}}, 0.04},
        {"text", {{"a", QStringLiteral("fast")}}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTimer();
        const QUuid run = AddRun(0.0, 10.0, 0.02, c.rates);
        mTimer->AttachReplayControl(run, mTimer.get());
        EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), c.step);
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), c.step);
        mTimer->DetachReplayControl();
    }

    // The offset makes the player master although its resolution cannot serve as a step. The step
    // falls back to 0.1 while the offset still counts: 0.0 - 0.5 - 0.1 = -0.6.
    for (double resolution : {0.0, -0.5, nan, inf}) {
        SCOPED_TRACE(resolution);
        MakeTimer();
        FakeTimeSync video;
        video.mResolution = resolution;
        video.mOffset = 0.5;
        mTimer->AddTimeSync(&video);
        ASSERT_EQ(mTimer->GetMasterTimeSync(), &video);
        const QUuid run = AddRun(0.0, 10.0, 0.02);
        mTimer->AttachReplayControl(run, mTimer.get());
        EXPECT_DOUBLE_EQ(mTimer->GetReplayStep(), 0.1);
        EXPECT_DOUBLE_EQ(mTimer->GetPeriod(), 0.1);
        ExpectRange(-0.6, 10.5);
        mTimer->Play();
        TickAt(mNow + 100);
        EXPECT_TRUE(std::isfinite(LastTime()));
        mTimer->DetachReplayControl();
        mTimer->RemoveTimeSync(&video);
    }

    // A master's duration that is no number gives a run without values no range.
    for (double duration : {inf, nan}) {
        SCOPED_TRACE(duration);
        MakeTimer();
        FakeTimeSync player;
        player.mDuration = duration;
        mTimer->AddTimeSync(&player);
        // The master time measurement holds no run with this id, so a range could only come from
        // the player's duration.
        mTimer->AttachReplayControl(QUuid::createUuid(), mTimer.get());
        EXPECT_FALSE(mTimer->IsReplayActive());
        mTimer->Play();
        EXPECT_FALSE(mTimer->IsPlaying());
        mTimer->DetachReplayControl();
        mTimer->RemoveTimeSync(&player);
    }
}

TEST_F(ReplayControlTest, OutsideReplayTheRangeIsZeroAndNothingPlays)
{
    ExpectRange(0.0, 0.0);
    mEvents.Watch(*mTimer);
    mTimer->Play();
    mTimer->Seek(1.0);
    mTimer->StepForward();
    mTimer->Rewind();
    mTimer->GoToEnd();
    EXPECT_FALSE(mTimer->IsPlaying());
    EXPECT_FALSE(mTimer->IsInReplay());
    EXPECT_TRUE(mEvents.mEvents.empty());

    // A run the master does not hold gives no range, and the replay stays inactive.
    mTimer->AttachReplayControl(QUuid::createUuid(), mTimer.get());
    EXPECT_TRUE(mTimer->IsInReplay());
    EXPECT_FALSE(mTimer->IsReplayActive());
    mTimer->Play();
    EXPECT_FALSE(mTimer->IsPlaying());
    mTimer->DetachReplayControl();

    // Detaching brings the range back to zero even after a run that had one.
    AttachUsualRun();
    mTimer->DetachReplayControl();
    EXPECT_FALSE(mTimer->IsInReplay());
    ExpectRange(0.0, 0.0);
}

// A stop ends the playing where it is: the time syncs stop rather than hold, the page learns of the
// pause once, and a replay that was not playing reports nothing.
TEST_F(ReplayControlTest, AStopEndsThePlayingWhereItIsAndStopsTheTimeSyncs)
{
    FakeTimeSync timeSync;
    timeSync.mResolution = 0.0;
    mTimer->AddTimeSync(&timeSync);
    AttachUsualRun();
    const int64_t start = mNow;
    mTimer->Play();
    TickAt(start + 1000);
    const double reached = mTimer->GetReplayTime();
    // Drops the calls made while playing, so that the counts below are those of the stop alone.
    timeSync.mCalls.clear();

    mTimer->Stop();
    EXPECT_FALSE(mTimer->IsPlaying());
    EXPECT_FALSE(mTimer->GetTimer().IsActive());
    EXPECT_EQ(timeSync.Count("Stop"), 1);
    EXPECT_EQ(timeSync.Count("Pause"), 0);
    EXPECT_EQ(mEvents.Count("Paused"), 1);
    EXPECT_NEAR(mTimer->GetReplayTime(), reached, 1e-9);

    mTimer->Stop();
    EXPECT_EQ(mEvents.Count("Paused"), 1);
    mTimer->RemoveTimeSync(&timeSync);
}
