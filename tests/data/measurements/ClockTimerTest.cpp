/*
 * Exercises the clock timer, which turns elapsed clock time into an evenly spaced axis where value
 * i is i times the period. The tests replace its clock with a number they advance by hand and call
 * Tick themselves, so nearly all results are exact. A run begins with BeginRecording, which sets a
 * baseline one timer interval back; each tick adds the whole periods since the baseline and moves
 * the baseline on by the time they cover. Further tests move or restart the clock, replay runs,
 * change the period, create fixed-length data sets, and save and reopen the timer as XML.
 */
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "data/api/IClockTimerMeasurement.h"
#include "data/measurements/timers/ZClockTimerMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "MeasurementFixture.h"
#include "../sets/FakeReplayControl.h"
#include "support/CommaDecimalLocale.h"
#include "support/XmlCanonical.h"

#include <QDateTime>
#include <QDomDocument>
#include <QStringList>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A clock timer whose rate the test sets, and which notes each value that ends its axis.
class TestClockTimer : public ZClockTimerMeasurement
{
public:
    using ZClockTimerMeasurement::ZClockTimerMeasurement;
    // May be changed during a run; the next tick already uses the new rate.
    void SetRate(double rate) { mRate = rate; }
    // To be called before the run begins, so that the run records into the kept data set.
    void KeepRecordingDataSet() { mKeepsRecordingDataSet = true; }
    // Called with the last value of a tick or a move, not with each value added: a tick that adds
    // 0 and 1 notes only 1.
    void OnValueAdded(const ZStoredValue& value) override { mAdded.push_back(value.GetValue()); }

    std::vector<double> mAdded;
};

// All timers from Make read the one test clock, so advancing it moves time for each of them. They
// capture the fixture and must not outlive it.
class ClockTimerTest : public StorageTest
{
protected:
    void TearDown() override
    {
        // The registration is process-wide: later tests find the kind as they expect it.
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::ClockTimer, SourceClassMaker{});
        StorageTest::TearDown();
    }

    // A timer on the test's clock, made as the factory makes it, with the period given.
    std::unique_ptr<TestClockTimer> Make(double period, bool tracksRuns = true, bool fixedLength = false)
    {
        auto timer = std::make_unique<TestClockTimer>(QUuid::createUuid(), tracksRuns, fixedLength);
        timer->SetClock([this] { return mNow; });
        // A refused period would leave the timer on its default and make the later counts
        // meaningless, so it is reported here.
        EXPECT_TRUE(timer->SetPeriod(period));
        return timer;
    }
    // Starts a run at the test clock's time; the run's data set.
    static ZDataSet* Begin(TestClockTimer& timer, int32_t mode = 1, double endLimit = DBL_MAX)
    {
        // Gives null for a timer that does not track runs. When a run is already in progress, the
        // answer is that run's data set.
        timer.BeginRecording(QUuid::createUuid(), 1, 1, mode, 0.0, false, endLimit, true);
        return timer.GetRecordingDataSet();
    }
    // Moves the test clock on and ticks.
    void TickAfter(ZClockTimerBase& timer, int64_t ms)
    {
        // The time moves first, because Tick reads the clock to find out how much has passed.
        mNow += ms;
        timer.Tick();
    }
    // Rounds to nine decimals, as Grid does, so that the two compare equal: 3 * 0.1 is
    // 0.30000000000000004 in floating point and becomes 0.3 on both sides.
    static std::vector<double> Values(const ZDataSet& dataSet)
    {
        uint32_t n = dataSet.GetCount();
        std::vector<ZStoredValue> values;
        EXPECT_EQ(dataSet.GetValues(0, n, values), 0u);
        std::vector<double> numbers;
        for (const ZStoredValue& v : values) {
            numbers.push_back(std::round(v.GetValue() * 1e9) / 1e9);
        }
        return numbers;
    }
    // The axis a timer should have built, from 0 on: Grid(3, 0.5) is 0, 0.5, 1.
    static std::vector<double> Grid(int count, double period)
    {
        std::vector<double> numbers;
        for (int i = 0; i < count; ++i) {
            numbers.push_back(std::round(i * period * 1e9) / 1e9);
        }
        return numbers;
    }
    // Creates the data set through the timer and looks it up by the id it was given. The timer
    // keeps the set; out, when passed, receives the id.
    static ZDataSet* TimerDataSet(TestClockTimer& timer, double endTime, QUuid* out = nullptr)
    {
        QUuid id;
        timer.CreateTimerDataSet(id, QStringLiteral("Timer %1"), endTime);
        if (out != nullptr) {
            *out = id;
        }
        return timer.GetDataSet(id);
    }

    // Milliseconds. It moves only when a test moves it.
    int64_t mNow = 1000000;
};

// ---- Pacing of the axis ----

TEST_F(ClockTimerTest, EachTickAddsTheWholePeriodsThatHavePassed)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(timer->IsClockRunning());
    EXPECT_EQ(timer->GetTimer().Interval(), 1000);
    // One interval back, so the first tick after 1000 ms finds 2000 ms and adds both 0 and 1.
    EXPECT_EQ(timer->GetBaseline(), mNow - 1000);

    TickAfter(*timer, 1000);
    EXPECT_EQ(Values(*run), (std::vector<double>{0, 1}));
    TickAfter(*timer, 1000);
    EXPECT_EQ(Values(*run), (std::vector<double>{0, 1, 2}));
    // One entry for each tick; 0 is missing because the first tick ended at 1.
    EXPECT_EQ(timer->mAdded, (std::vector<double>{1, 2}));

    // Early ticks add nothing and keep the baseline.
    const int64_t baseline = timer->GetBaseline();
    TickAfter(*timer, 999);
    EXPECT_EQ(run->GetCount(), 3u);
    EXPECT_EQ(timer->GetBaseline(), baseline);
}

TEST_F(ClockTimerTest, ALateTickAddsEveryWholePeriodAndKeepsTheRest)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 1000);
    ASSERT_EQ(run->GetCount(), 2u);

    // 3500 ms hold three whole periods, which takes the axis from two values to five. The baseline
    // moves by 3000 ms and so keeps the other 500.
    TickAfter(*timer, 3500);
    EXPECT_EQ(Values(*run), Grid(5, 1.0));
    EXPECT_EQ(timer->GetBaseline(), mNow - 500);
    // The half period left over counts for the next tick.
    TickAfter(*timer, 500);
    EXPECT_EQ(Values(*run), Grid(6, 1.0));
}

TEST_F(ClockTimerTest, ARateOfTwoRunsTheAxisTwiceAsFast)
{
    auto timer = Make(1.0);
    timer->SetRate(2.0);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 500);
    // 1.5 s of clock since the baseline count as 3 s.
    EXPECT_EQ(Values(*run), Grid(3, 1.0));
    // The baseline moves in clock time, not axis time: 3 s of axis at rate 2 use up 1.5 s of
    // clock, which ends exactly now.
    EXPECT_EQ(timer->GetBaseline(), mNow);
    TickAfter(*timer, 1000);
    EXPECT_EQ(Values(*run), Grid(5, 1.0));
    EXPECT_EQ(timer->GetBaseline(), mNow);

    // A rate that does not move time forward holds the axis and its baseline.
    const int64_t baseline = timer->GetBaseline();
    // NaN belongs here because it compares false with everything, so a check for a rate of zero or
    // less would let it through.
    for (const double still : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        timer->SetRate(still);
        TickAfter(*timer, 5000);
        EXPECT_EQ(run->GetCount(), 5u);
        EXPECT_EQ(timer->GetBaseline(), baseline);
    }
}

TEST_F(ClockTimerTest, ShortPeriodsTickEveryFiftyMillisecondsAndAddSeveralValues)
{
    // The interval is the period in milliseconds but at least 50, so 0.0125 s does not lead to a
    // tick every 12.5 ms.
    EXPECT_EQ(ZClockTimerBase::TimerIntervalFor(0.1), 100);
    EXPECT_EQ(ZClockTimerBase::TimerIntervalFor(0.02), 50);
    EXPECT_EQ(ZClockTimerBase::TimerIntervalFor(0.0125), 50);

    auto timer = Make(0.0125);
    ZDataSet* run = Begin(*timer);
    EXPECT_EQ(timer->GetTimer().Interval(), 50);
    TickAfter(*timer, 50);
    // The baseline starts one timer interval back, not one period: 50 + 50 ms are eight periods of
    // 12.5 ms. Each later tick of 50 ms adds four.
    ASSERT_EQ(run->GetCount(), 8u);
    for (int tick = 1; tick <= 20; ++tick) {
        TickAfter(*timer, 50);
        ASSERT_EQ(run->GetCount(), 8u + 4u * tick) << "tick " << tick;
    }
    EXPECT_EQ(Values(*run), Grid(88, 0.0125));
}

TEST_F(ClockTimerTest, PeriodsThatAreNotBinaryFractionsLoseNoValue)
{
    // 0.3 / 0.1 is a hair below 3 in floating point; the axis still gets three values.
    auto timer = Make(0.1);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 200);
    // 200 ms plus the 100 ms before the start make three periods.
    ASSERT_EQ(run->GetCount(), 3u);
    const int64_t baseline = timer->GetBaseline();
    TickAfter(*timer, 300);
    EXPECT_EQ(run->GetCount(), 6u);
    // The baseline moves by exactly the 300 ms of three periods, so the rounding of the count
    // leaves no remainder behind.
    EXPECT_EQ(timer->GetBaseline(), baseline + 300);
    // A thousand ticks later the axis still matches the clock exactly.
    for (int i = 0; i < 1000; ++i) {
        TickAfter(*timer, 100);
    }
    EXPECT_EQ(run->GetCount(), 1006u);
    EXPECT_EQ(timer->GetBaseline(), mNow);

    // 3 × 0.018 s is a hair below 54 ms: the baseline still moves by 54 ms a tick, not 53.
    auto fine = Make(0.018);
    ZDataSet* fineRun = Begin(*fine);
    TickAfter(*fine, 4);
    ASSERT_EQ(fineRun->GetCount(), 3u);
    for (int i = 0; i < 1000; ++i) {
        TickAfter(*fine, 54);
    }
    // 3 + 1000 * 3 values. A baseline that moved by only 53 ms a tick would fall a full second
    // behind over the loop and bring about 55 values too many.
    EXPECT_EQ(fineRun->GetCount(), 3003u);
    EXPECT_EQ(fine->GetBaseline(), mNow);
}

TEST_F(ClockTimerTest, TheAxisFollowsTheMonotonicClockWhateverTheWallClockDoes)
{
    const int64_t before = ZClockTimerBase::MonotonicMilliseconds();
    // Built without SetClock, so it reads its own default clock. Its reading can only be checked
    // by bracketing it between two others.
    TestClockTimer plain(QUuid::createUuid(), true, false);
    const int64_t read = plain.Now();
    EXPECT_GE(read, before);
    EXPECT_LE(read, ZClockTimerBase::MonotonicMilliseconds());

    // The wall clock far ahead of the clock (it jumped back) or far behind it (it jumped forward):
    // the axis grows by the clock's time only, neither flooded nor stalled.
    const int64_t wall = QDateTime::currentMSecsSinceEpoch();
    // The product is formed in 64 bits: 400 days are about 34.6 billion milliseconds, too many for
    // 32.
    for (const int64_t start : {int64_t(5000), wall + int64_t(400) * 24 * 3600 * 1000}) {
        SCOPED_TRACE(start);
        mNow = start;
        auto timer = Make(0.5);
        ZDataSet* run = Begin(*timer);
        TickAfter(*timer, 500);
        TickAfter(*timer, 500);
        EXPECT_EQ(Values(*run), Grid(3, 0.5));
        // An idle stretch of the clock adds exactly what passed.
        TickAfter(*timer, 60000);
        // 60 s at half a second each are 120 values on top of the three.
        EXPECT_EQ(run->GetCount(), 123u);
    }
}

TEST_F(ClockTimerTest, AGapBeyondA32BitCountOfPeriodsDoesNotWrap)
{
    auto timer = Make(0.001);
    ZDataSet* run = Begin(*timer);
    // 50 + 50 ms at a period of 1 ms.
    TickAfter(*timer, 50);
    ASSERT_EQ(run->GetCount(), 100u);
    // 2^32 + 1000 periods: more than a data set can hold, so nothing is added, and the baseline
    // moves by the whole gap rather than by a wrapped count.
    const int64_t gap = (int64_t(1) << 32) + 1000;
    TickAfter(*timer, gap);
    // Cut to 32 bits, the count would be 1000, and the axis would wrongly gain that many values.
    EXPECT_EQ(run->GetCount(), 100u);
    EXPECT_EQ(timer->GetBaseline(), mNow);
}

// ---- Starting, ending and moving the clock ----

TEST_F(ClockTimerTest, ASecondStartWhileRunningChangesNothing)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 1000);
    const int64_t baseline = timer->GetBaseline();
    // Leaves time pending, so that a start which reset the baseline would show.
    mNow += 400;

    // The call passes a new id and still gets the run in progress, with its values and baseline
    // untouched.
    EXPECT_EQ(Begin(*timer), run);
    EXPECT_EQ(timer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    EXPECT_EQ(run->GetCount(), 2u);
    EXPECT_EQ(timer->GetBaseline(), baseline);

    // Ending stops both the clock and its timer, lets go of the recording data set and gives the
    // run the end limit passed here. The run itself stays with the measurement.
    timer->EndRecording(1.0);
    EXPECT_FALSE(timer->IsClockRunning());
    EXPECT_FALSE(timer->GetTimer().IsActive());
    EXPECT_EQ(timer->GetRecordingDataSet(), nullptr);
    EXPECT_EQ(run->GetEndLimit(), 1.0);
    // A new start makes a new run.
    ZDataSet* second = Begin(*timer);
    EXPECT_NE(second, run);
    EXPECT_EQ(timer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 2);
}

TEST_F(ClockTimerTest, MovingTheClockBackEitherDelaysTheAxisOrCutsIt)
{
    struct Case
    {
        const char* name;
        bool truncate;
        std::vector<double> after;
        // Milliseconds from the present to the new baseline; a positive number puts it in the
        // future.
        int64_t baselineFromNow;
    };
    const Case cases[] = {
        {"kept", false, {0, 1, 2, 3, 4}, 2000},
        {"cut", true, {0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto timer = Make(1.0);
        ZDataSet* run = Begin(*timer);
        TickAfter(*timer, 4000);
        ASSERT_EQ(run->GetCount(), 5u);

        // The axis stands at 4 when the clock is set to 2. Kept values are two seconds ahead, so
        // the baseline goes 2000 ms into the future and ticks add nothing until the clock has
        // caught up. When they are cut, 3 and 4 go and counting resumes from now.
        timer->MoveClockTo(ZStoredValue(2.0), c.truncate);
        EXPECT_EQ(Values(*run), c.after);
        EXPECT_EQ(timer->GetBaseline(), mNow + c.baselineFromNow);
        // The next value comes one period after the axis was caught up with.
        TickAfter(*timer, c.baselineFromNow + 999);
        EXPECT_EQ(run->GetCount(), c.after.size());
        TickAfter(*timer, 1);
        EXPECT_EQ(run->GetCount(), c.after.size() + 1);
    }
}

TEST_F(ClockTimerTest, MovingTheClockForwardExtendsOrStartsTheAxis)
{
    auto timer = Make(0.5);
    ZDataSet* run = Begin(*timer);
    // The run is still empty, so the move has to fill in 0 and 0.5 as well as the target 1.
    timer->MoveClockTo(ZStoredValue(1.0), false);
    EXPECT_EQ(Values(*run), Grid(3, 0.5));
    EXPECT_EQ(timer->GetBaseline(), mNow);
    timer->MoveClockTo(ZStoredValue(2.0), false);
    EXPECT_EQ(Values(*run), Grid(5, 0.5));
    // Each move notes just the value it ended on, however many it added.
    EXPECT_EQ(timer->mAdded, (std::vector<double>{1.0, 2.0}));
    // Nothing to move without a recording data set.
    timer->EndRecording(DBL_MAX);
    timer->MoveClockTo(ZStoredValue(9.0), false);
    EXPECT_EQ(run->GetCount(), 5u);
}

TEST_F(ClockTimerTest, RestartingClearsTheAxisAndCountsFromNow)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 3000);
    ASSERT_GT(run->GetCount(), 0u);
    // An amount that is no whole period, so that the new baseline must come from the restart and
    // not from the last tick.
    mNow += 123;
    EXPECT_EQ(timer->RestartClock(), mNow);
    EXPECT_EQ(run->GetCount(), 0u);
    EXPECT_EQ(timer->GetClockStartValue(), 0.0);
    TickAfter(*timer, 1000);
    // Unlike the start of a run, a restart puts the baseline at the present itself, so the first
    // second adds only the value 0.
    EXPECT_EQ(Values(*run), Grid(1, 1.0));
}

TEST_F(ClockTimerTest, AKeptRecordingDataSetIsClearedOnEachStartAndOutlivesRunsAndReplays)
{
    auto timer = Make(1.0);
    timer->KeepRecordingDataSet();
    ZDataSet* kept = Begin(*timer);
    ASSERT_NE(kept, nullptr);
    TickAfter(*timer, 1000);
    timer->EndRecording(DBL_MAX);
    // An ordinary timer has no recording data set after the end; this one still points at the kept
    // one, values included.
    EXPECT_EQ(timer->GetRecordingDataSet(), kept);
    EXPECT_EQ(kept->GetCount(), 2u);

    // The new start reuses the same data set and empties it, so the count of data sets stays at
    // one.
    EXPECT_EQ(Begin(*timer), kept);
    EXPECT_EQ(kept->GetCount(), 0u);
    EXPECT_EQ(timer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    timer->EndRecording(DBL_MAX);

    // A replay of an id this timer has no data set for, and without a control: neither attaching
    // nor detaching may take the kept data set away.
    timer->AttachReplayControl(QUuid::createUuid(), nullptr);
    EXPECT_TRUE(timer->IsInReplay());
    EXPECT_EQ(timer->GetRecordingDataSet(), kept);
    timer->DetachReplayControl();
    EXPECT_FALSE(timer->IsInReplay());
    EXPECT_EQ(timer->GetRecordingDataSet(), kept);
}

TEST_F(ClockTimerTest, ReplayAndAGivenDataSetPointTheClockAtThatDataSet)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    timer->EndRecording(DBL_MAX);
    ASSERT_EQ(timer->GetRecordingDataSet(), nullptr);

    // Declared after the timer and so destroyed before it, which is why it has to be detached
    // within the test.
    FakeReplayControl control;
    timer->AttachReplayControl(run->GetDataSetID(), &control);
    EXPECT_TRUE(timer->IsInReplay());
    EXPECT_EQ(timer->GetRecordingDataSet(), run);
    timer->DetachReplayControl();
    EXPECT_EQ(timer->GetRecordingDataSet(), nullptr);

    // The base's start on a given data set, as a timer that drives its own data set uses it.
    mNow += 10000;
    // Named with its base class on purpose: the same call on the measurement itself does not start
    // the clock.
    timer->ZClockTimerBase::SetRecordingDataSet(run->GetDataSetID(), 1);
    EXPECT_TRUE(timer->IsClockRunning());
    EXPECT_EQ(timer->GetRecordingDataSet(), run);
    EXPECT_EQ(timer->GetBaseline(), mNow - 1000);
    TickAfter(*timer, 1000);
    EXPECT_EQ(Values(*run), Grid(2, 1.0));
}

TEST_F(ClockTimerTest, AReplayedRunShowsItsValuesUpToTheReplayTimeAndKeepsTheRest)
{
    auto timer = Make(1.0);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 3000);
    timer->EndRecording(DBL_MAX);
    const uint32_t recorded = run->GetCount();
    ASSERT_EQ(recorded, 4u);

    FakeReplayControl control;
    timer->AttachReplayControl(run->GetDataSetID(), &control);
    control.MoveTo(1.0);
    timer->OnReplayTimeUpdated(ZStoredValue(1.0));
    // The value exactly at the replay time still shows, so 1.0 leaves 0 and 1 visible.
    EXPECT_EQ(run->GetCount(), 2u);
    // The values beyond the replay time are hidden, not removed; the full access still counts all
    // four.
    EXPECT_EQ(ZDataSetFullReplayAccess(*run).GetFullCount(), recorded);
    timer->DetachReplayControl();
    EXPECT_EQ(Values(*run), Grid(4, 1.0));
}

// ---- Period ----

TEST_F(ClockTimerTest, PeriodsThatAreNotAboveZeroOrNotFiniteAreRefused)
{
    auto timer = Make(0.1, false, true);
    ZDataSet* dataSet = TimerDataSet(*timer, 2.0);
    ASSERT_NE(dataSet, nullptr);
    // A span of 2 s at 0.1 s has 20 steps and therefore 21 values.
    ASSERT_EQ(dataSet->GetCount(), 21u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each value is tried on the measurement, on the base and through the interface, since a
    // caller may come by any of these routes. A refusal must also leave the fixed-length data set
    // as it is, without rebuilding it.
    for (const double bad : {0.0, -0.0, -1.0, nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(timer->SetPeriod(bad));
        EXPECT_FALSE(timer->ZClockTimerBase::SetPeriod(bad));
        EXPECT_FALSE(static_cast<ZData::IClockTimerMeasurement&>(*timer).SetPeriod(bad));
        EXPECT_EQ(timer->GetPeriod(), 0.1);
        EXPECT_EQ(dataSet->GetCount(), 21u);
    }
}

TEST_F(ClockTimerTest, OpeningReadsThePeriodInEitherFormAndKeepsItWhenUnusable)
{
    // Without a true PeriodIsDouble the period is read as whole milliseconds: 250 opens as 0.25 s,
    // and 0.25 is no usable number. With TRUE or 1 it is read as seconds. An expected 0.1 outside
    // these readings means that the timer kept the period it had.
    struct Case
    {
        const char* isDouble; // null: no attribute
        const char* period;   // null: no attribute
        double expected;
    };
    const Case cases[] = {
        {nullptr, "250", 0.25},  {"TRUE", "0.25", 0.25}, {"1", "0.25", 0.25}, {"FALSE", "1500", 1.5},
        {nullptr, nullptr, 0.1}, {"TRUE", nullptr, 0.1}, {nullptr, "0", 0.1}, {nullptr, "-250", 0.1},
        {nullptr, "abc", 0.1},   {nullptr, "0.25", 0.1}, {"TRUE", "0", 0.1},  {"TRUE", "-0.5", 0.1},
        {"TRUE", "nan", 0.1},    {"TRUE", "inf", 0.1},   {"TRUE", "x", 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isDouble ? c.isDouble : "-") + " " + (c.period ? c.period : "-"));
        auto timer = Make(0.1);
        QDomDocument document;
        // Starting from a complete saved element leaves the two period attributes as the only
        // difference between the cases.
        QDomElement element = Saved(*timer, document);
        element.removeAttribute(QStringLiteral("PeriodIsDouble"));
        element.removeAttribute(QStringLiteral("Period"));
        if (c.isDouble != nullptr) {
            element.setAttribute(QStringLiteral("PeriodIsDouble"), QString::fromLatin1(c.isDouble));
        }
        if (c.period != nullptr) {
            element.setAttribute(QStringLiteral("Period"), QString::fromLatin1(c.period));
        }
        // An unusable period does not make opening fail.
        EXPECT_TRUE(timer->Open(element));
        EXPECT_EQ(timer->GetPeriod(), c.expected);
    }
}

// ---- The clock-timer measurement ----

TEST_F(ClockTimerTest, TheFactoryMakesRunTrackingOrFixedLengthTimersFromItsTwoFlags)
{
    ZDataRepository::CreateInstance();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ASSERT_NE(repository, nullptr);
    // The entry made here is what the lookup of the loading form further down finds; TearDown
    // takes it out again.
    ZClockTimerMeasurement::RegisterSourceClass();
    // The first flag asks for run tracking and the second for fixed length. With both at 0 the
    // timer does neither.
    struct Case
    {
        int32_t a;
        int32_t b;
        bool tracksRuns;
        bool fixedLength;
    };
    for (const Case& c : {Case{1, 0, true, false}, Case{0, 1, false, true}, Case{0, 0, false, false}}) {
        // Shows the two flags as one number: 10, 1 or 0.
        SCOPED_TRACE(c.a * 10 + c.b);
        ZDataToken token;
        repository->CreateClockTimerMeasurement(token, c.a, c.b);
        // The cast gives null for a source of another type, which the next check catches.
        auto* timer =
            dynamic_cast<ZClockTimerMeasurement*>(repository->GetDataSource(token.GetDataSourceID()));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->GetDataSourceType(), 1003);
        EXPECT_EQ(timer->GetDataSetsTrackRuns(), c.tracksRuns);
        EXPECT_EQ(timer->UsesFixedLengthDataSets(), c.fixedLength);
        EXPECT_EQ(timer->GetPeriod(), 0.1);
        EXPECT_EQ(timer->GetDataGroup(), 7);
        EXPECT_EQ(timer->GetNextGroupNumber(), 1u);
        EXPECT_EQ(timer->GetGenericType(), 1);
        EXPECT_EQ(timer->GetUnit(), UnitCode::Seconds);
        EXPECT_EQ(timer->GetBaseUnit(), UnitCode::Seconds);
        EXPECT_FALSE(timer->GetLongName().isEmpty());
    }
    // The loading form starts from the base's values until Open fills it.
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(DataMeasSourceType::ClockTimer);
    ASSERT_NE(maker, nullptr);
    ASSERT_TRUE(maker->mLoad);
    // Takes ownership of the bare pointer that the maker returns.
    std::unique_ptr<ZDataSource> loaded(maker->mLoad());
    auto* blank = dynamic_cast<ZClockTimerMeasurement*>(loaded.get());
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->GetEUID().isNull());
    // The loading form starts at 1.0, while the factory's timers start at 0.1, so a period that is
    // missing on opening depends on how the timer was made.
    EXPECT_EQ(blank->GetPeriod(), 1.0);
    EXPECT_EQ(blank->GetDataGroup(), 4095);
    EXPECT_EQ(blank->GetNextGroupNumber(), 0u);
    EXPECT_FALSE(blank->GetDataSetsTrackRuns());
    // The loaded source goes before the repository is destroyed.
    loaded.reset();
    ZDataRepository::DestroyInstance();
}

TEST_F(ClockTimerTest, TimerDataSetsAreNumberedAndNamedFromTheirTemplate)
{
    auto timer = Make(0.1, false, false);
    QUuid first;
    ZDataSet* one = TimerDataSet(*timer, 0.0, &first);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetDataGroupNumber(), 1);
    EXPECT_EQ(one->GetDataGroup(), 2);
    EXPECT_EQ(one->GetName(), QStringLiteral("Timer 1"));
    EXPECT_FALSE(one->IsReadOnly());
    EXPECT_EQ(one->GetIndVarType(), 1);
    EXPECT_EQ(one->GetCount(), 0u);
    QUuid second;
    // An empty template gives an empty name but still uses up number 2.
    timer->CreateTimerDataSet(second, QString());
    ZDataSet* two = timer->GetDataSet(second);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(two->GetDataGroupNumber(), 2);
    EXPECT_TRUE(two->GetName().isEmpty());
    EXPECT_EQ(timer->GetNextGroupNumber(), 3u);

    // A run-tracking timer leaves the caller's id alone and makes nothing.
    auto tracking = Make(0.1, true, false);
    const QUuid given = QUuid::createUuid();
    // Preset to a known id, because a null one could not show that the call left it alone.
    QUuid id = given;
    tracking->CreateTimerDataSet(id, QStringLiteral("Timer %1"), 2.0);
    EXPECT_EQ(id, given);
    EXPECT_EQ(tracking->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    // The refused call uses up no number either.
    EXPECT_EQ(tracking->GetNextGroupNumber(), 1u);
}

// Notes, in order, the data sets a clock timer announces and the names they carry then.
class TimerDataSetNotices : public ZEventHandlerHost
{
public:
    explicit TimerDataSetNotices(ZClockTimerMeasurement& timer) : mTimer(timer)
    {
        // Both events are followed from construction on, so the object has to exist before the
        // data set is created.
        timer.DataSetAdded.AddHandler(MakeDelegate(this, &TimerDataSetNotices::OnAdded));
        timer.DataSetRestored.AddHandler(MakeDelegate(this, &TimerDataSetNotices::OnRestored));
    }
    void OnAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs& args) { Note("added", args.mID); }
    // The timer raises this event once the name is in place, so it is noted as a renaming although
    // it is the event for restored data sets.
    void OnRestored(ZData::IDataMeasurement&, ZData::ZDataSetUndeletedEventArgs& args)
    {
        Note("renamed", args.mID);
    }
    // Looks the name up at the moment of the event, which is what shows whether the data set was
    // already named when it was announced.
    void Note(const char* what, const QUuid& id)
    {
        ZDataSet* dataSet = mTimer.GetDataSet(id);
        mNotes.push_back(QString::fromLatin1(what) + QLatin1Char(' ') +
                         (dataSet != nullptr ? dataSet->GetName() : QStringLiteral("<unknown>")));
    }

    ZClockTimerMeasurement& mTimer;
    QStringList mNotes;
};

TEST_F(ClockTimerTest, ATimerDataSetIsAnnouncedBeforeItIsNamed)
{
    auto timer = Make(0.1, false, false);
    TimerDataSetNotices notices(*timer);
    TimerDataSet(*timer, 0.0);
    // The first note ends in a blank because the name was still empty then.
    EXPECT_EQ(notices.mNotes, (QStringList{QStringLiteral("added "), QStringLiteral("renamed Timer 1")}));
}

TEST_F(ClockTimerTest, FixedLengthDataSetsKeepTheirSpanWhenThePeriodChanges)
{
    auto timer = Make(0.1, false, true);
    ZDataSet* dataSet = TimerDataSet(*timer, 2.0);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(Values(*dataSet), Grid(21, 0.1));
    ZDataSet* single = TimerDataSet(*timer, 0.0);
    EXPECT_EQ(Values(*single), Grid(1, 0.1));

    EXPECT_TRUE(timer->SetPeriod(0.5));
    // The span of 2 s stays and the number of values follows from it: 2 / 0.5 + 1 = 5. A set with
    // a span of 0 keeps its single value at any period.
    EXPECT_EQ(Values(*dataSet), Grid(5, 0.5));
    EXPECT_EQ(Values(*single), Grid(1, 0.5));
    EXPECT_EQ(timer->GetRunSamplePeriod(dataSet->GetDataSetID()), 0.5);
}

TEST_F(ClockTimerTest, WithoutFixedLengthAPeriodChangeEmptiesEveryDataSet)
{
    auto timer = Make(0.1, true, false);
    ZDataSet* run = Begin(*timer);
    TickAfter(*timer, 1000);
    timer->EndRecording(DBL_MAX);
    // 100 ms before the start plus the 1000 ms tick are eleven periods.
    ASSERT_EQ(run->GetCount(), 11u);

    // The same period again changes nothing and still answers true.
    EXPECT_TRUE(timer->SetPeriod(0.1));
    EXPECT_EQ(run->GetCount(), 11u);

    // The old values stand on a spacing of 0.1 and there is no fixed span to rebuild them from, so
    // the run is emptied and takes the new spacing.
    EXPECT_TRUE(timer->SetPeriod(0.2));
    EXPECT_EQ(run->GetCount(), 0u);
    EXPECT_EQ(run->GetIndependentInterval(), 0.2);
}

TEST_F(ClockTimerTest, ATriggeredStartSnapsToAWholeSpacingOfTheRun)
{
    struct Case
    {
        const char* name;
        double trigger;
        double preSpan;
        double expected;
        double tolerance;
    };
    // A trigger at 1.23 is 12.3 spacings of 0.1, which rounds to 12 and so to 1.2. The late one is
    // 60 billion spacings, far above 2^32, and its extra 0.04 is rounded off. Doubles near 6e9 lie
    // about a millionth apart, hence the wider tolerance.
    const Case cases[] = {
        {"trigger inside the run", 1.23, 0.0, 1.2, 1e-9},
        // Beyond a 32-bit count of spacings: rounded in double, not wrapped.
        {"late trigger", 6e9 + 0.04, 1e12, 6e9, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto timer = Make(0.1);
        ZDataSet* run = Begin(*timer, 4);
        TickAfter(*timer, 2000);
        ASSERT_EQ(run->GetCount(), 21u);
        timer->SetRecordingMode(c.trigger, c.preSpan, 1, 5.0);
        EXPECT_EQ(timer->GetRecordingMode(), 1);
        EXPECT_FALSE(timer->IsRecording());
        EXPECT_FALSE(run->HasPendingStartPoint());
        // The offset is the negative of the snapped start, so the axis reads 0 at that point.
        EXPECT_NEAR(run->GetIndependentOffset(), -c.expected, c.tolerance);
        EXPECT_TRUE(timer->HasRecordingEndLimit());
        EXPECT_EQ(run->GetEndLimit(), 5.0);
    }
}

TEST_F(ClockTimerTest, ManualRunsMarkTheirValuesAndTimersThatDoNotTrackRunsNeverStart)
{
    auto timer = Make(0.1);
    // Mode 2 is the manual one: the data set gets the preview mark, and the timer counts as
    // recording manually until the run ends.
    ZDataSet* manual = Begin(*timer, 2);
    ASSERT_NE(manual, nullptr);
    EXPECT_TRUE(manual->GetMarkPreview());
    EXPECT_TRUE(timer->IsRecordingManually());
    timer->EndRecording(DBL_MAX);
    EXPECT_FALSE(timer->IsRecordingManually());
    // A run in mode 1 after a manual one must not inherit the mark.
    ZDataSet* continuous = Begin(*timer, 1);
    EXPECT_FALSE(continuous->GetMarkPreview());
    EXPECT_FALSE(timer->IsRecordingManually());

    auto idle = Make(0.1, false, false);
    // Refused whatever the mode, and without leaving an empty data set behind.
    EXPECT_EQ(Begin(*idle, 2), nullptr);
    EXPECT_FALSE(idle->IsClockRunning());
    EXPECT_EQ(idle->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    EXPECT_FALSE(idle->IsRecordingManually());
}

TEST_F(ClockTimerTest, TheGenericRoutesMakeAndTakeNoDataSet)
{
    auto timer = Make(0.1, false, true);
    QUuid existing;
    ZDataSet* dataSet = TimerDataSet(*timer, 1.0, &existing);
    ASSERT_NE(dataSet, nullptr);

    QUuid id;
    // The id stays null, which tells the caller that nothing was made.
    timer->CreateDataSet(id, QStringLiteral("x"), 5, 1);
    EXPECT_TRUE(id.isNull());
    QUuid other;
    EXPECT_EQ(timer->GetOrCreateDataSet(1, 1, other), nullptr);
    // The id is a real data set of this timer and the call still neither selects it nor starts the
    // clock.
    timer->SetRecordingDataSet(existing, 1);
    EXPECT_EQ(timer->GetRecordingDataSet(), nullptr);
    EXPECT_FALSE(timer->IsClockRunning());
    EXPECT_EQ(timer->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
    // The fixed-length timer answers a fixed fine resolution and not its period, while the
    // run-tracking one below answers the period itself.
    EXPECT_EQ(timer->GetResolution(), 1e-8);
    EXPECT_EQ(Make(0.25)->GetResolution(), 0.25);
}

TEST_F(ClockTimerTest, SavingAndOpeningKeepsFlagsPeriodNumbersAndDataSets)
{
    // The period is written and read the same under a decimal-comma locale.
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    auto timer = Make(0.25, false, true);
    TimerDataSet(*timer, 2.0);
    TimerDataSet(*timer, 1.0);
    QDomDocument document;
    const QDomElement element = Saved(*timer, document);
    EXPECT_EQ(element.attribute(QStringLiteral("TracksRuns")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.attribute(QStringLiteral("UseFixedLengthDataSets")), QStringLiteral("TRUE"));
    // The two data sets took the numbers 1 and 2.
    EXPECT_EQ(element.attribute(QStringLiteral("NextGroupNumber")), QStringLiteral("3"));
    EXPECT_EQ(element.attribute(QStringLiteral("PeriodIsDouble")), QStringLiteral("TRUE"));
    // Written with a point although the locale uses a comma.
    EXPECT_EQ(element.attribute(QStringLiteral("Period")), QStringLiteral("0.25"));

    // Starts from the default constructor's values, so what is checked below was read from the
    // element.
    ZClockTimerMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetEUID(), timer->GetEUID());
    EXPECT_EQ(opened.GetPeriod(), 0.25);
    EXPECT_FALSE(opened.GetDataSetsTrackRuns());
    EXPECT_TRUE(opened.UsesFixedLengthDataSets());
    EXPECT_EQ(opened.GetNextGroupNumber(), 3u);
    EXPECT_EQ(opened.GetDataGroup(), 7);
    ASSERT_EQ(opened.GetDataSetCount(ZDataMeasurement::kAllDataSets), 2);
    // Group 2, number 1 is the first data set made above; 2 s at 0.25 s are nine values.
    const ZDataSet* reopened = opened.FindDataSetByGroup(2, 1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(Values(*reopened), Grid(9, 0.25));
    // Opening what the opened timer saves gives the same element again (the first save's data sets
    // have no symbol colour yet, which opening gives them).
    QDomDocument again;
    const QDomElement second = Saved(opened, again);
    ZClockTimerMeasurement twice;
    ASSERT_TRUE(twice.Open(second));
    QDomDocument third;
    // Compares the second save with the third, as the first one still differs in the colours.
    EXPECT_EQ(Canonical(Saved(twice, third)).toStdString(), Canonical(second).toStdString());

    // A missing or unreadable next number opens as 0.
    QDomElement bad = element.cloneNode(true).toElement();
    bad.setAttribute(QStringLiteral("NextGroupNumber"), QStringLiteral("many"));
    ZClockTimerMeasurement badNumber;
    ASSERT_TRUE(badNumber.Open(bad));
    // The unreadable number does not make opening fail.
    EXPECT_EQ(badNumber.GetNextGroupNumber(), 0u);
}

} // namespace
