#include "data/UnitTableFixture.h"
#include "data/bundles/BundleFixture.h"
#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ValueTestingAdapters.h"
#include "experimentcontrol/ZCondition.h"
#include "experimentcontrol/ZRecoverableConditionDataSourceListener.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "support/FakeHardware.h"
#include "support/FakeSensorMeasurement.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace ConditionsTest {

using namespace Conditions;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// These two codes convert into one another only after LoadFixtureUnitTable has run: 1.5 in the
// first then becomes 150.0 in the second. Tests that don't load the table use them just as two
// different codes.
constexpr UnitType kMetres = 1280;
constexpr UnitType kCentimetres = 1281;

// Gives a value that still carries its number but is marked imaginary, so a test can show that the
// number is disregarded: Imaginary(2.0) does not equal a threshold of 2.0.
ZStoredValue Imaginary(double value)
{
    ZStoredValue stored(value);
    stored.SetAttribute(ZStoredValue::StateImaginary);
    return stored;
}

// StateValid is kept beside the extra flags, so such a value differs from an ordinary one by those
// flags alone, and a skipped value can be put down to them.
ZStoredValue Flagged(double value, uint32_t flags)
{
    ZStoredValue stored(value);
    stored.SetAttribute(ZStoredValue::StateValid | flags);
    return stored;
}

// ---- testers ----

struct TesterCase
{
    const char* name;
    int32_t behavior;
    double threshold;
    // Fed in this order to one and the same tester, because an edge behavior judges a value
    // together with the one before it.
    std::vector<ZStoredValue> values;
    // One answer per value, at the same index; the two lists must be equally long, since the
    // collected answers are compared as a whole.
    std::vector<bool> answers;
};

// Runs each sequence through a fresh tester and compares all its answers at once. The above and
// below kinds include the threshold itself, and differences as small as 1e-17 count as equality
// while 1e-15 does not.
TEST(ConditionTesterTest, AnswersEachValueOfASequenceAsItsBehaviorSays)
{
    const double t = 2.0;
    // A rise needs a previous value at or below the threshold and a present one at or above it.
    // With 2.0 as threshold, 1.0, 1.5, 3.0, 4.0 fires at 3.0 only, as 4.0 follows a value already
    // above; 2.0 twice fires on the second. The imaginary cases show that a tester does no
    // filtering of its own: "above" even answers true for a value without a number, which is why
    // callers check IsTestableValue first.
    const std::vector<TesterCase> cases = {
        {"equal passes above", kBehaviorIsAbove, t, {2.0, 1.0, 3.0}, {true, false, true}},
        {"equal passes below", kBehaviorIsBelow, t, {2.0, 1.0, 3.0}, {true, true, false}},
        {"equal passes equals", kBehaviorEquals, t, {2.0, 1.0, 3.0}, {true, false, false}},
        {"1e-17 counts as equal", kBehaviorEquals, 0.0, {1e-17, 1e-15}, {true, false}},
        {"1e-17 below still above", kBehaviorIsAbove, 0.0, {-1e-17, -1e-15}, {true, false}},
        {"first value only primes a rise", kBehaviorPositiveEdge, t, {3.0, 3.0}, {false, false}},
        {"rise fires on 3", kBehaviorPositiveEdge, t, {1.0, 3.0}, {false, true}},
        {"rise fires only when crossing",
         kBehaviorPositiveEdge,
         t,
         {1.0, 1.5, 3.0, 4.0},
         {false, false, true, false}},
        {"fall fires on 1", kBehaviorNegativeEdge, t, {3.0, 1.0}, {false, true}},
        {"on the threshold twice rises", kBehaviorPositiveEdge, t, {2.0, 2.0}, {false, true}},
        {"on the threshold twice falls", kBehaviorNegativeEdge, t, {2.0, 2.0}, {false, true}},
        {"imaginary reads as NaN: above", kBehaviorIsAbove, t, {Imaginary(1.0)}, {true}},
        {"imaginary reads as NaN: below", kBehaviorIsBelow, t, {Imaginary(1.0)}, {false}},
        {"imaginary reads as NaN: equals", kBehaviorEquals, t, {Imaginary(2.0)}, {false}},
        {"None accepts everything", kBehaviorNone, t, {kNaN, -1e300}, {true, true}},
        {"Immediate accepts everything", kBehaviorImmediate, t, {kNaN, 5.0}, {true, true}},
    };
    for (const TesterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ConditionTester> tester =
            ConditionTester::Create(c.behavior, ZStoredValue(c.threshold));
        // A missing tester ends the test here, before it is dereferenced below.
        ASSERT_NE(tester, nullptr);
        std::vector<bool> answers;
        for (const ZStoredValue& value : c.values) {
            answers.push_back(tester->Test(value));
        }
        EXPECT_EQ(answers, c.answers);
    }
}

// An edge tester starts over after Reset. Going from 1.0 to 3.0 would cross the threshold of 2.0,
// but with the Reset between them the 3.0 is again a first value and merely primes.
TEST(ConditionTesterTest, ResetPrimesAnEdgeAgainAndUnknownBehaviorsBuildNoTester)
{
    ValueRisesAboveTest rise(ZStoredValue(2.0));
    rise.Test(ZStoredValue(1.0));
    rise.Reset();
    EXPECT_FALSE(rise.Test(ZStoredValue(3.0)));
    // Codes outside the known behaviors yield a null tester, so whoever calls Create with a code
    // from elsewhere has to check the result.
    EXPECT_EQ(ConditionTester::Create(7, ZStoredValue(1.0)), nullptr);
    EXPECT_EQ(ConditionTester::Create(-1, ZStoredValue(1.0)), nullptr);
}

// The one-pass search of a block answers what testing the values one by one answers, for every kind,
// comparison values without a number included, and wherever in the block the first passing value lies.
TEST(ConditionTesterTest, SearchingABlockFindsTheValueThatTestingOneByOneFinds)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Candidates for the odd value: some without a usable number, some flagged, some infinite and
    // some close to 2.0. The sum 2.0 + 1e-17 rounds to exactly 2.0, while 2.0 - 1e-15 stays a
    // distinct double outside the tolerance.
    const std::vector<ZStoredValue> special = {kNaN,
                                               Imaginary(5.0),
                                               Flagged(5.0, 0x20000),
                                               Flagged(5.0, 0x20000000),
                                               ZStoredValue(),
                                               Flagged(5.0, 0x2),
                                               inf,
                                               -inf,
                                               2.0 + 1e-17,
                                               2.0 - 1e-15};
    // Relies on the behavior codes being consecutive from kBehaviorNone to kBehaviorEquals; a new
    // behavior placed after kBehaviorEquals would not be covered until this bound moves.
    for (int32_t behavior = kBehaviorNone; behavior <= kBehaviorEquals; ++behavior) {
        for (double threshold : {2.0, kNaN, inf, -inf, 0.0, 1e-16, -3e-16}) {
            // Numbers at the ends of the tolerance around the threshold and the doubles next to them.
            std::vector<ZStoredValue> odds = special;
            // For the threshold 2.0 the lower end is a double of its own, but the upper end falls
            // halfway to the next double and rounds back to 2.0, so nextafter supplies the first
            // double above. With a NaN threshold the ends are NaN as well; with an infinite one
            // they are that infinity, and stepping inwards gives the largest finite double.
            for (double end : {threshold - 2.220446049250313e-16, threshold + 2.220446049250313e-16}) {
                for (double d : {end, std::nextafter(end, inf), std::nextafter(end, -inf)}) {
                    odds.push_back(d);
                }
            }
            // Positions 0, 7, 14, 21, 28 and 35 put the odd value first in the block, among the
            // low values and among the high ones.
            for (size_t at = 0; at < 40; at += 7) {
                for (const ZStoredValue& odd : odds) {
                    // Values far below and far above, with one odd value placed at the position.
                    std::vector<ZStoredValue> block;
                    for (size_t i = 0; i < 40; ++i) {
                        // Without the odd value the block holds one rise, at index 20, and no
                        // fall. The odd value can move that: with threshold 2.0 and 2.0 placed at
                        // 0, the drop to -100 makes a fall at index 1; placed at 28, after 127, it
                        // is itself the fall.
                        block.push_back(i == at ? odd : ZStoredValue(i < 20 ? -100.0 : 100.0 + i));
                    }
                    // Two separate testers are needed because an edge tester remembers the last
                    // value it was given; sharing one would start the block search with the state
                    // left by the loop.
                    std::unique_ptr<ConditionTester> oneByOne = ConditionTester::Create(behavior, threshold);
                    std::unique_ptr<ConditionTester> searched = ConditionTester::Create(behavior, threshold);
                    // Stays -1 when nothing passes, which is also what FindFirstPassing has to
                    // return then. The loop below stops as soon as it is set, so later passing
                    // values don't overwrite the first.
                    int64_t expected = -1;
                    for (size_t i = 0; i < block.size() && expected < 0; ++i) {
                        // An untestable value must not reach the tester at all, not even with its
                        // answer ignored, or it would become the previous value of an edge. The
                        // order of the two operands ensures that.
                        if (IsTestableValue(block[i]) && oneByOne->Test(block[i])) {
                            expected = static_cast<int64_t>(i);
                        }
                    }
                    EXPECT_EQ(searched->FindFirstPassing(block.data(), static_cast<uint32_t>(block.size())),
                              expected)
                        << "behavior " << behavior << " threshold " << threshold << " at " << at << " value "
                        << odd.GetValue() << " attribute " << odd.GetAttribute();
                }
            }
        }
    }
}

// ---- value-testing adapters over a stand-in upstream ----

// The upstream end of a chain: values and times by index, flags given per value.
class SeriesUpstream : public ZDataAdapter
{
public:
    SeriesUpstream() : ZDataAdapter(10) {}
    std::vector<ZStoredValue> mValues;
    std::vector<double> mTimes;
    // Counts calls of GetValues, and mValueReads those of GetValue, so a test can tell whether an
    // adapter fetched a stretch in one go or value by value.
    int mBlockReads = 0;
    int mValueReads = 0;

    uint32_t GetCount() const override { return static_cast<uint32_t>(mValues.size()); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        // The overridden reads are const, so the counters are raised through a cast; that is
        // defined as long as no SeriesUpstream is itself declared const.
        ++const_cast<SeriesUpstream*>(this)->mValueReads;
        // An index past the end is no error here: the caller gets a default-constructed value and
        // the same return code 0 as for a good index.
        out = index < mValues.size() ? mValues[index] : ZStoredValue();
        return 0;
    }
    // The count n goes both ways: on entry the number wanted, on return the number delivered. The
    // loop still needs the wanted number, so n is overwritten after it. Asking for 4 values from
    // index 2 of 5 delivers 3.
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        ++const_cast<SeriesUpstream*>(this)->mBlockReads;
        out.clear();
        for (uint32_t i = first; i < first + n && i < mValues.size(); ++i) {
            out.push_back(mValues[i]);
        }
        n = static_cast<uint32_t>(out.size());
        return 0;
    }
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        // Times have their own list, and this read touches neither counter, so fetching the time
        // of a firing value does not disturb the read counts.
        out = index < mTimes.size() ? ZStoredValue(mTimes[index]) : ZStoredValue();
        return 0;
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Adds a value and its time without telling anyone. A test can thus lay out a whole series
    // first and then announce whichever stretch it wants through Change.
    void Append(const ZStoredValue& value, double time)
    {
        mValues.push_back(value);
        mTimes.push_back(time);
    }
    // Announces the stretch from first to last, both included: Change(0, 3) covers four values.
    // The indices are passed on unchecked, which lets the tests send a last index of -1 or one
    // below first.
    void Change(int32_t first, int32_t last, int32_t kind = DataChangeKind::Appended)
    {
        ZData::ZDataChangedEventArgs args(first, last, kind);
        mDataChangedEvent.Raise(*this, args);
    }
};

// The downstream end: counts the notifications that reach it.
class ChangeCounter : public ZDataAdapter
{
public:
    ChangeCounter() : ZDataAdapter(90) {}
    int mChanges = 0;
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Input; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

protected:
    // Counts notifications whatever their kind or range and does not pass them on, so the chain
    // ends here.
    void OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs&) override { ++mChanges; }
};

// A condition that passes values above 5 and notes when it fired.
class FiringCondition : public ZCondition
{
public:
    // Active from the start, because an adapter leaves the values unread while its condition is
    // inactive.
    FiringCondition() : ZCondition(QUuid()) { SetActive(true); }
    bool Test(const ZStoredValue& value) override
    {
        ++mTests;
        // Strictly above 5, and a NaN would compare false.
        return value.GetValue() > 5.0;
    }
    // Notes the time and changes nothing else: this condition stays active after firing, unlike a
    // start condition, which disarms itself. Any limit to one firing seen with it therefore comes
    // from the adapter.
    void Fire(double time) override { mFired.push_back(time); }
    int mTests = 0;
    std::vector<double> mFired;
};

struct AdapterCase
{
    const char* name;
    std::vector<ZStoredValue> values; // times are 10, 11, 12 ...
    // Passed to Change as they stand, so a case may give an empty or reversed stretch.
    int32_t first;
    int32_t last;
    int32_t kind;
    std::vector<double> fired; // the same for both adapters unless differs is set
    // A separate switch is needed because an empty softFired is an expectation in its own right,
    // namely that the soft trigger does not fire.
    bool softDiffers = false;
    std::vector<double> softFired = {};
};

// Sends the same change through both adapters, one after the other, each with a condition of its
// own so that their firings are recorded apart.
TEST(ValueTestingAdapterTest, FireAtTheFirstTestableValueThatPassesWithItsOwnTime)
{
    // For the values 1.0, 6.0, 7.0 with times 10, 11, 12 the first one above 5 is 6.0, so exactly
    // one firing at 11.0 is expected although 7.0 passes too. In the case of the changed stretch
    // the 9.0 at index 0 would pass, but the change starts at index 1, so 6.0 at index 2 fires
    // with 12.0.
    const std::vector<AdapterCase> cases = {
        {"first passing fires", {1.0, 6.0, 7.0}, 0, 2, DataChangeKind::Appended, {11.0}},
        {"flag 0x20000 skipped", {Flagged(9.0, 0x20000), 6.0}, 0, 1, DataChangeKind::Appended, {11.0}},
        {"high flag skipped", {Flagged(9.0, 0x10000000), 6.0}, 0, 1, DataChangeKind::Appended, {11.0}},
        {"lower flags tested", {Flagged(9.0, 0x100)}, 0, 0, DataChangeKind::Appended, {10.0}},
        {"NaN skipped", {kNaN, 6.0}, 0, 1, DataChangeKind::Appended, {11.0}},
        {"imaginary skipped", {Imaginary(9.0), 6.0}, 0, 1, DataChangeKind::Appended, {11.0}},
        {"empty skipped", {ZStoredValue(), 6.0}, 0, 1, DataChangeKind::Appended, {11.0}},
        {"only the changed stretch", {9.0, 1.0, 6.0}, 1, 2, DataChangeKind::Appended, {12.0}},
        {"none passes", {1.0, 2.0}, 0, 1, DataChangeKind::Appended, {}},
        {"last index -1", {9.0}, 0, -1, DataChangeKind::Appended, {}},
        {"last below first", {9.0, 9.0}, 1, 0, DataChangeKind::Appended, {}},
        {"deletion: the condition adapter ignores it",
         {9.0},
         0,
         0,
         DataChangeKind::Deleted,
         {},
         true,
         {10.0}},
    };
    for (const AdapterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesUpstream upstream;
        for (size_t i = 0; i < c.values.size(); ++i) {
            upstream.Append(c.values[i], 10.0 + static_cast<double>(i));
        }
        FiringCondition startStop;
        FiringCondition trigger;
        ConditionTesterAdapter block(&startStop);
        auto* soft = new SoftTriggerAdapter(&trigger);
        block.SetUpstreamAdapter(&upstream);
        upstream.Change(c.first, c.last, c.kind);
        // Without this the second announcement would reach the block adapter as well and add a
        // further time to startStop.
        block.DisconnectUpstream();
        soft->SetUpstreamAdapter(&upstream);
        // The soft trigger tests nothing until it is armed, so this has to come before the change.
        soft->Arm();
        upstream.Change(c.first, c.last, c.kind);
        EXPECT_EQ(startStop.mFired, c.fired);
        EXPECT_EQ(trigger.mFired, c.softDiffers ? c.softFired : c.fired);
        // Firing uses up the arming: the adapter is still armed exactly when its condition
        // recorded no time.
        EXPECT_EQ(soft->IsArmed(), trigger.mFired.empty());
        // The adapter is still connected at this point; the upstream and the trigger are locals of
        // the same round and outlive it.
        delete soft;
    }
}

// Shows that the whole stretch is fetched with one GetValues call and no single reads, and that an
// inactive condition costs no read at all.
TEST(ValueTestingAdapterTest, BlockReadsOnceAndPerValueReadsEachWhileTheConditionIsActive)
{
    SeriesUpstream upstream;
    for (double v : {1.0, 2.0, 3.0, 6.0}) {
        // The value doubles as its time, so the firing of 6.0 is recorded as 6.0.
        upstream.Append(ZStoredValue(v), v);
    }
    FiringCondition condition;
    ConditionTesterAdapter block(&condition);
    block.SetUpstreamAdapter(&upstream);
    upstream.Change(0, 3);
    EXPECT_EQ(upstream.mBlockReads, 1);
    EXPECT_EQ(upstream.mValueReads, 0);
    // The second change must leave both the block count and the list of firings as they were: the
    // adapter asks for the condition's activity before it reads.
    condition.SetActive(false);
    upstream.Change(0, 3);
    EXPECT_EQ(condition.mFired, std::vector<double>{6.0});
    EXPECT_EQ(upstream.mBlockReads, 1);
    // A condition that went away while its bundle waited for release is not reached.
    condition.SetActive(true);
    // The condition is active again and 6.0 would pass, so the unchanged number of firings is due
    // to ForgetCondition alone. The adapter itself stays connected to its upstream.
    block.ForgetCondition();
    upstream.Change(0, 3);
    EXPECT_EQ(condition.mFired.size(), 1u);
}

// Follows the soft trigger through its states: unarmed, armed, then passing. Before the first
// firing it holds notifications back from the adapters below it; afterwards it lets them through,
// whether or not it is armed.
TEST(ValueTestingAdapterTest, SoftTriggerForwardsFromItsFirstFiringOnAndTellsOfItsDeletion)
{
    SeriesUpstream upstream;
    for (double v : {1.0, 6.0, 2.0, 7.0}) {
        // The times are 10, 60, 20 and 70, which makes them easy to tell from the values in the
        // firings checked below.
        upstream.Append(ZStoredValue(v), v * 10.0);
    }
    FiringCondition trigger;
    auto* soft = new SoftTriggerAdapter(&trigger);
    ChangeCounter downstream;
    soft->SetUpstreamAdapter(&upstream);
    downstream.SetUpstreamAdapter(soft);

    upstream.Change(1, 1);
    EXPECT_TRUE(trigger.mFired.empty()) << "not armed: nothing is tested";
    EXPECT_EQ(downstream.mChanges, 0);

    soft->Arm();
    // The value 1.0 does not pass the condition, so the adapter stays armed and still holds the
    // change back.
    upstream.Change(0, 0);
    EXPECT_EQ(downstream.mChanges, 0) << "armed but not yet fired: nothing passes";
    // The stretch holds 6.0, 2.0 and 7.0; the search ends at 6.0, whose time is 60, and 7.0 is not
    // reported in the same change.
    upstream.Change(1, 3);
    EXPECT_EQ(trigger.mFired, std::vector<double>{60.0});
    EXPECT_FALSE(soft->IsArmed());
    EXPECT_TRUE(soft->IsPassing());
    EXPECT_EQ(downstream.mChanges, 1) << "the change that fired is forwarded";
    upstream.Change(3, 3);
    EXPECT_EQ(trigger.mFired.size(), 1u) << "fired once until armed again";
    EXPECT_EQ(downstream.mChanges, 2);
    // Arming anew permits one more firing, this time for 7.0 at time 70.
    soft->Arm();
    upstream.Change(3, 3);
    EXPECT_EQ(trigger.mFired, (std::vector<double>{60.0, 70.0}));

    ZDataAdapterDescriptor descriptor;
    soft->GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mAdapterType, 1009);
    EXPECT_EQ(descriptor.mRank, 45);
    ConditionTesterAdapter block(&trigger);
    block.GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mAdapterType, 1008);
    EXPECT_EQ(descriptor.mRank, 45);

    struct DeletionWatch : ZEventHandlerHost
    {
        void OnDeleted(SoftTriggerAdapter&) { ++deleted; }
        int deleted = 0;
    } watch;
    // Attached before the adapter is taken out and deleted; the count of 1 at the end says that
    // removal and deletion together raise the event once.
    soft->mDeletedEvent.AddHandler(MakeDelegate(&watch, &DeletionWatch::OnDeleted));
    // The counter lets go first, so that nothing downstream is connected to the adapter when it is
    // removed and deleted.
    downstream.DisconnectUpstream();
    soft->RemoveFromChain();
    delete soft;
    EXPECT_EQ(watch.deleted, 1);
}

// ---- conditions on the repository's sources and bundles ----

// Counts Changed and notes the times of Triggered.
struct ConditionEvents : ZEventHandlerHost
{
    // Joins both events on construction, so changes made to the condition before that are not
    // counted. Tests build it after their preparations for this reason.
    explicit ConditionEvents(ICondition& condition)
    {
        condition.Changed.AddHandler(MakeDelegate(this, &ConditionEvents::OnChanged));
        condition.Triggered.AddHandler(MakeDelegate(this, &ConditionEvents::OnTriggered));
    }
    void OnChanged(ICondition&, ZConditionEventArgs&) { ++changed; }
    void OnTriggered(ICondition&, ZConditionTriggeredEventArgs& args)
    {
        fired.push_back(args.mTime.GetValue());
    }
    int changed = 0;
    std::vector<double> fired;
};

class ConditionTest : public BundleTest
{
protected:
    // The conditions have joined events of sources, bundles and the repository, so they are
    // destroyed before the base fixture takes its part down.
    void TearDown() override
    {
        mConditions.clear();
        BundleTest::TearDown();
    }

    // Creates a condition that the fixture owns; the returned pointer is borrowed and stays good
    // until TearDown, since growing the vector moves the unique_ptr and not the object. T must
    // derive from ZCondition and have a default constructor.
    template <typename T> T* Make()
    {
        mConditions.push_back(std::make_unique<T>());
        return static_cast<T*>(mConditions.back().get());
    }
    ZCondition* MakePlain()
    {
        // ZCondition is built with an id and cannot go through Make; the null id serves because
        // these tests find the condition by pointer.
        mConditions.push_back(std::make_unique<ZCondition>(QUuid()));
        return mConditions.back().get();
    }

    // A sensor measurement of the repository backed by a hardware measurement of the sensor.
    FakeSensorMeasurement* AddSensorMeasurement(FakeHardwareSensor& sensor, int index = 0)
    {
        auto* measurement = new FakeSensorMeasurement(QUuid::createUuid());
        // Set before the measurement is added, so it has its sensor from the moment the repository
        // knows it. The pointer is borrowed from the caller's sensor, and a test may clear it to
        // imitate a measurement without hardware.
        measurement->mHardware = &sensor.At(index);
        mRepository->AddDataSource(measurement);
        return measurement;
    }
    ZDataBundle1D* BundleOn(const ZData::IDataSource* source)
    {
        ZDataBundle1D* bundle = Make1D();
        bundle->SetInputSource(0, TokenOf(source));
        return bundle;
    }
    // Lets a test compare the number of handlers before and after a step, which shows a handler
    // joined twice where HasJoined could not.
    static int Handlers(const ZEventBase& event) { return event.HandlerCount(); }

    std::vector<std::unique_ptr<ZCondition>> mConditions;
};

// An unknown id and an unsuitable source are refused with different codes, and both refusals leave
// the id null and raise nothing. A successful binding moves the condition's handlers from the old
// source to the new one.
TEST_F(ConditionTest, BindingToASourceChecksItAndJoinsOnlyTheNewSourcesEvents)
{
    ZCondition* condition = MakePlain();
    ConditionEvents events(*condition);
    ZSenseAndControlMeasurement* first = AddMeasurement();
    ZSenseAndControlMeasurement* second = AddMeasurement();
    ZData::IDataSource& a = *first->GetDataSourceInterface();
    ZData::IDataSource& b = *second->GetDataSourceInterface();

    EXPECT_EQ(condition->SetDataSourceId(QUuid::createUuid()), 4);
    ZDataToken constant;
    mRepository->CreateExperimentalConstant(constant, QStringLiteral("g"), ZStoredValue(9.81), true);
    EXPECT_EQ(condition->SetDataSourceId(constant.GetDataSourceID()), 3);
    EXPECT_TRUE(condition->GetDataSourceId().isNull());
    EXPECT_EQ(events.changed, 0);

    EXPECT_EQ(condition->SetDataSourceId(a.GetEUID()), 0);
    // Binding again to the same source is accepted and raises Changed as well, so the three
    // successful calls of this test give the count of 3 at its end.
    EXPECT_EQ(condition->SetDataSourceId(a.GetEUID()), 0);
    EXPECT_TRUE(condition->HasJoined(&a.DataSourceDeleted));
    EXPECT_TRUE(condition->HasJoined(&a.UnitChanged));
    // Taken after the double binding. That the count drops by exactly one on leaving shows that
    // the second binding did not add a second handler.
    const int deletedHandlers = Handlers(a.DataSourceDeleted);

    EXPECT_EQ(condition->SetDataSourceId(b.GetEUID()), 0);
    EXPECT_EQ(condition->GetDataSourceId(), b.GetEUID());
    EXPECT_FALSE(condition->HasJoined(&a.DataSourceDeleted));
    EXPECT_FALSE(condition->HasJoined(&a.UnitChanged));
    EXPECT_EQ(Handlers(a.DataSourceDeleted), deletedHandlers - 1);
    EXPECT_TRUE(condition->HasJoined(&b.DataSourceDeleted));
    EXPECT_EQ(events.changed, 3);
}

// Applies the steps in order to one condition, so each is judged against the state left by those
// before it; reordering them would change the expected counts.
TEST_F(ConditionTest, SettersRaiseChangedOnlyForARealChange)
{
    ZCondition* condition = MakePlain();
    ConditionEvents events(*condition);
    struct Step
    {
        const char* name;
        std::function<void()> apply;
        int changes;
    };
    // Thresholds are compared by their number alone: 1.5 in another unit is no change and leaves
    // the old unit in place, as the last check of the test confirms. Buffers are compared as
    // durations, so 1000 ms equals the 1 s already set. The sampling rate is stored without
    // raising the event.
    const std::vector<Step> steps = {
        {"threshold", [&] { condition->SetThreshold(ZPhysicalQuantity(1.5, kMetres)); }, 1},
        {"same number, other unit", [&] { condition->SetThreshold(ZPhysicalQuantity(1.5, kCentimetres)); },
         0},
        {"within 1e-9", [&] { condition->SetThreshold(ZPhysicalQuantity(1.5 + 1e-12, kMetres)); }, 0},
        {"offset", [&] { condition->SetOffset(ZPhysicalQuantity(2.0, 0)); }, 1},
        {"behavior", [&] { condition->SetBehavior(kBehaviorIsBelow); }, 1},
        {"behavior again", [&] { condition->SetBehavior(kBehaviorIsBelow); }, 0},
        {"buffers",
         [&] {
             condition->SetBuffers({ZDuration(1.0, 256), ZDuration(2.0, 256)});
         },
         1},
        {"same buffers in ms",
         [&] {
             condition->SetBuffers({ZDuration(1000.0, 257), ZDuration(2.0, 256)});
         },
         0},
        {"keep pre-data", [&] { condition->SetKeepPreData(true); }, 1},
        {"one-shot", [&] { condition->SetOneShot(true); }, 1},
        {"active", [&] { condition->SetActive(true); }, 1},
        {"frame mode", [&] { condition->SetFrameMode(2); }, 1},
        {"sampling rate", [&] { condition->SetSamplingRate(SamplingRate(10.0, 7936)); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The difference is checked, not the total, so a wrong count in one step does not spoil
        // the steps after it.
        const int before = events.changed;
        step.apply();
        EXPECT_EQ(events.changed - before, step.changes);
    }
    EXPECT_EQ(condition->GetThreshold().GetUnitType(), kMetres);
}

// A main bundle is accepted when a sensor or a calculation stands behind its watched input.
// Refused calls return 5 and raise nothing, which leaves a single Changed for the whole test.
TEST_F(ConditionTest, BundlesNeedASensorOrACalculationAndGiveTheTargetSensors)
{
    FakeHardwareSensor sensorA;
    FakeHardwareSensor sensorB;
    FakeSensorMeasurement* a = AddSensorMeasurement(sensorA);
    FakeSensorMeasurement* b = AddSensorMeasurement(sensorB);
    ZCondition* condition = MakePlain();
    // Set while there is no bundle yet; the main bundle shows the same mode once it has been
    // accepted. It also precedes the event counter, so it does not add to the count.
    condition->SetFrameMode(1);
    ConditionEvents events(*condition);

    ZDataBundle1D* main = BundleOn(a);
    ZDataBundle1D* plain = BundleOn(AddMeasurement()->GetDataSourceInterface());
    EXPECT_EQ(condition->SetDataBundle(nullptr, 0), 5);
    EXPECT_EQ(condition->SetDataBundle(plain, 0), 5) << "no sensor and no calculation behind it";
    EXPECT_EQ(condition->SetDataBundle(main, 0), 0);
    // The bundle that is already the main one is refused when given again.
    EXPECT_EQ(condition->SetDataBundle(main, 0), 5);
    EXPECT_EQ(main->GetBurstMode(), 1);

    ZDataBundle1D* further = BundleOn(b);
    // A further bundle's watched input is 1: the one-input bundle has none there.
    EXPECT_EQ(condition->AddDataBundle(further), 5);
    EXPECT_EQ(condition->AddDataBundle(nullptr), 5);
    // The refused further bundle must leave no trace, so its sensorB is missing from the targets.
    EXPECT_EQ(condition->GetTargetSensors(), (QVector<Halyx::ISensor*>{&sensorA}));
    EXPECT_EQ(condition->GetDataBundles(), (QList<ZData::IDataBundle*>{main}));
    EXPECT_EQ(events.changed, 1);

    Halyx::ISensor* found = nullptr;
    // The result tells the cases apart: 0 with the sensor found, 3 when the input does not exist
    // or its source is no sensor measurement, 5 without a bundle and 2 when the measurement has
    // lost its hardware. In that last case the output is null, so the sensor found earlier does
    // not linger.
    EXPECT_EQ(ZCondition::FindInputSensor(main, 0, found), 0);
    EXPECT_EQ(found, &sensorA);
    EXPECT_EQ(ZCondition::FindInputSensor(main, 3, found), 3);
    EXPECT_EQ(ZCondition::FindInputSensor(plain, 0, found), 3);
    EXPECT_EQ(ZCondition::FindInputSensor(nullptr, 0, found), 5);
    a->mHardware = nullptr;
    EXPECT_EQ(ZCondition::FindInputSensor(main, 0, found), 2);
    EXPECT_EQ(found, nullptr);

    // A deleted bundle leaves the condition without raising anything.
    DeleteBundle(main);
    EXPECT_TRUE(condition->GetDataBundles().isEmpty());
    EXPECT_EQ(events.changed, 1);
}

// Gives the source a value other than the default for nearly all settings, then checks that the
// copy takes them over without raising Changed.
TEST_F(ConditionTest, CopyTakesSettingsAndBundlesButKeepsItsOwnInputIndex)
{
    FakeHardwareSensor sensor;
    ZDataBundle1D* bundle = BundleOn(AddSensorMeasurement(sensor));
    ZCondition* source = MakePlain();
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    ASSERT_EQ(source->SetDataSourceId(watched->GetEUID()), 0);
    source->SetDataBundle(bundle, 0);
    source->SetThreshold(ZPhysicalQuantity(4.25, 0));
    source->SetOffset(ZPhysicalQuantity(-1.0, 0));
    source->SetBehavior(kBehaviorNegativeEdge);
    source->SetBuffers({ZDuration(0.5, 256), ZDuration(3.0, 256)});
    source->SetKeepPreData(true);
    source->SetActive(true);
    source->SetFrameMode(2);
    source->SetSamplingRate(SamplingRate(20.0, 7936));

    ZCondition* copy = MakePlain();
    ConditionEvents events(*copy);
    copy->CopyFrom(*source);
    EXPECT_EQ(events.changed, 0);
    EXPECT_EQ(copy->GetThreshold().GetValue().GetValue(), 4.25);
    EXPECT_EQ(copy->GetOffset().GetValue().GetValue(), -1.0);
    EXPECT_EQ(copy->GetBehavior(), kBehaviorNegativeEdge);
    EXPECT_EQ(copy->GetBuffers().second.GetValue().GetValue(), 3.0);
    EXPECT_TRUE(copy->GetKeepPreData());
    EXPECT_TRUE(copy->IsActive());
    EXPECT_EQ(copy->GetFrameMode(), 2u);
    EXPECT_EQ(copy->GetDataSourceId(), watched->GetEUID());
    EXPECT_EQ(copy->GetSamplingRate().GetValue().GetValue(), 20.0);
    ZData::IDataBundle* main = nullptr;
    // Starts at a value that is no valid index, so the check shows that GetDataBundle really wrote
    // it.
    int32_t index = -1;
    copy->GetDataBundle(main, index);
    EXPECT_EQ(main, bundle);
    EXPECT_EQ(index, 1) << "the main input index is not copied";
    EXPECT_TRUE(copy->HasJoined(&bundle->BundleDeletedEvent));
    // The id of the watched source is copied but the source's events are not joined; only the
    // bundle's deletion is followed by the copy.
    EXPECT_FALSE(copy->HasJoined(&watched->GetDataSourceInterface()->DataSourceDeleted));
}

// Each undoable deletion of the watched source puts a listener with the condition's settings on a
// stack. The top one alone is subscribed; when its source is undeleted, it restores binding and
// settings, leaves the stack and lets the next one listen.
TEST_F(ConditionTest, AnUndoneDeletionOfTheWatchedSourceBringsTheConditionBack)
{
    ZCondition* condition = MakePlain();
    ZSenseAndControlMeasurement* first = AddMeasurement();
    ZSenseAndControlMeasurement* second = AddMeasurement();
    ASSERT_EQ(condition->SetDataSourceId(first->GetEUID()), 0);
    condition->SetActive(true);
    condition->SetBehavior(kBehaviorIsBelow);
    // The sum is not exactly 0.3, so the equality check after the undo would expose any rounding
    // on the way.
    condition->SetThreshold(ZPhysicalQuantity(0.1 + 0.2, kMetres));
    condition->SetKeepPreData(true);
    condition->SetBuffers({ZDuration(1500.0, 257), ZDuration(2.0, 256)});
    ConditionEvents events(*condition);

    ASSERT_TRUE(mRepository->DeleteDataSource(first->GetEUID(), true));
    // The deletion itself unbinds and deactivates the condition; activity comes back only with the
    // undo.
    EXPECT_TRUE(condition->GetDataSourceId().isNull());
    EXPECT_FALSE(condition->IsActive());
    ASSERT_EQ(condition->GetRecoveryListenerCount(), 1);
    EXPECT_TRUE(condition->GetTopRecoveryListener()->IsSubscribed());

    // A second watched source deleted in turn: only the newest listener listens.
    ASSERT_EQ(condition->SetDataSourceId(second->GetEUID()), 0);
    // Differs from the behavior saved with the first source, so the checks below can tell which
    // listener did the restoring.
    condition->SetBehavior(kBehaviorEquals);
    ASSERT_TRUE(mRepository->DeleteDataSource(second->GetEUID(), true));
    ASSERT_EQ(condition->GetRecoveryListenerCount(), 2);
    // The first source does return to the repository here, but its listener is not subscribed, so
    // the condition misses it and keeps its null id.
    ASSERT_TRUE(mRepository->UndeleteDataSource(first->GetEUID()));
    EXPECT_TRUE(condition->GetDataSourceId().isNull()) << "the older listener waits";

    ASSERT_TRUE(mRepository->UndeleteDataSource(second->GetEUID()));
    EXPECT_EQ(condition->GetDataSourceId(), second->GetEUID());
    EXPECT_EQ(condition->GetBehavior(), kBehaviorEquals);
    ASSERT_EQ(condition->GetRecoveryListenerCount(), 1);
    EXPECT_TRUE(condition->GetTopRecoveryListener()->IsSubscribed()) << "the older one listens again";

    // The first source comes back through a fresh deletion and undo of it.
    ASSERT_TRUE(mRepository->DeleteDataSource(first->GetEUID(), true));
    ASSERT_TRUE(mRepository->UndeleteDataSource(first->GetEUID()));
    EXPECT_EQ(condition->GetDataSourceId(), first->GetEUID());
    EXPECT_TRUE(condition->IsActive());
    EXPECT_EQ(condition->GetBehavior(), kBehaviorIsBelow);
    EXPECT_EQ(condition->GetThreshold().GetValue().GetValue(), 0.1 + 0.2);
    EXPECT_TRUE(condition->GetKeepPreData());
    EXPECT_DOUBLE_EQ(condition->GetBuffers().first.GetValue().GetValue(), 1500.0)
        << "the pre-data number as it stood";
    EXPECT_EQ(condition->GetBuffers().first.GetUnitType(), 256);
    EXPECT_EQ(condition->GetRecoveryListenerCount(), 0);
    EXPECT_GT(events.changed, 0);
    EXPECT_TRUE(condition->HasJoined(&first->GetDataSourceInterface()->DataSourceDeleted));
}

// After an undoable deletion the source may still be deleted for good. The listener then has
// nothing left to wait for and must leave the source's events.
TEST_F(ConditionTest, ADeletionForGoodMakesTheListenerForgetTheSource)
{
    ZCondition* condition = MakePlain();
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    ASSERT_EQ(condition->SetDataSourceId(watched->GetEUID()), 0);
    ASSERT_TRUE(mRepository->DeleteDataSource(watched->GetEUID(), true));
    ASSERT_EQ(condition->GetRecoveryListenerCount(), 1);
    // The reference remains usable because the undoable deletion keeps the source object.
    ZData::IDataSource& source = *watched->GetDataSourceInterface();
    // The false marks a deletion that cannot be undone. The event is raised by hand, so the object
    // stays alive for the checks that follow.
    ZData::ZDataSourceDeletedEventArgs forGood(&source, false);
    source.DataSourceDeleted.Raise(source, forGood);
    // The listener stays on the condition's stack, merely emptied: its id is null and it is
    // subscribed to nothing.
    const ZRecoverableConditionDataSourceListener* listener = condition->GetTopRecoveryListener();
    EXPECT_TRUE(listener->GetSourceId().isNull());
    EXPECT_FALSE(listener->IsSubscribed());
    EXPECT_FALSE(listener->HasJoined(&source.DataSourceUndeleted));
}

// ---- start and stop conditions ----

TEST_F(ConditionTest, StartAndStopConditionsAreAlwaysOneShot)
{
    ZStartCondition* start = Make<ZStartCondition>();
    ZStopCondition* stop = Make<ZStopCondition>();
    EXPECT_TRUE(start->IsStart());
    EXPECT_FALSE(stop->IsStart());
    // The refusal is reported as 2 and the flag stays set. Opening from XML is different, as it
    // stores the flag directly.
    EXPECT_EQ(start->SetOneShot(false), 2);
    EXPECT_TRUE(start->IsOneShot());
    EXPECT_EQ(start->GetOwnerName(), QStringLiteral("Start/Stop condition."));
    EXPECT_TRUE(start->SetUseHardwareTriggering(true));
    EXPECT_TRUE(start->GetUseHardwareTriggering());
    stop->CopyFrom(*start);
    EXPECT_TRUE(stop->GetUseHardwareTriggering());
    // A copy takes over which of the two the other is.
    EXPECT_TRUE(stop->IsStart());
}

// One behavior with threshold 5 and offset 2, so the value 4 lies above the comparison value 3 and
// below the plain threshold; forgetting the offset would turn the answers for above and below
// around.
struct ArmCase
{
    const char* name;
    int32_t behavior;
    bool tester;           // a tester exists after arming
    bool passesFour;       // Test(4) with threshold 5 and offset 2 (comparison value 3)
    // Behaviors that compare nothing give 0.0 here, as their tester does not take over the
    // threshold.
    double comparison = 3; // when a tester exists
};

// Arming has an effect only on an active condition, and builds two things: the tester for the
// behavior and a bundle with a condition-testing adapter on the watched source. Disarm takes both
// away again and clears the active flag.
TEST_F(ConditionTest, ArmingBuildsTheTesterOfTheBehaviorAndTheTestBundle)
{
    const std::vector<ArmCase> cases = {
        {"None", kBehaviorNone, true, true, 0.0},
        {"Immediate: always true", kBehaviorImmediate, true, true, 0.0},
        {"PositiveEdge primes first", kBehaviorPositiveEdge, true, false},
        {"IsAbove", kBehaviorIsAbove, true, true},
        {"IsBelow", kBehaviorIsBelow, true, false},
        {"Equals", kBehaviorEquals, true, false},
        {"unknown: no tester, nothing passes", 42, false, false},
    };
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZStartCondition* start = Make<ZStartCondition>();
        ASSERT_EQ(start->SetDataSourceId(watched->GetEUID()), 0);
        start->SetThreshold(ZPhysicalQuantity(5.0, 0));
        start->SetOffset(ZPhysicalQuantity(2.0, 0));
        start->SetBehavior(c.behavior);
        // The first call comes before SetActive on purpose and must build nothing.
        start->Arm();
        EXPECT_EQ(start->GetTester(), nullptr) << "inactive: not armed";
        EXPECT_EQ(start->GetTestBundle(), nullptr);

        start->SetActive(true);
        start->Arm();
        ASSERT_EQ(start->GetTester() != nullptr, c.tester);
        if (c.tester) {
            // For the comparing behaviors this is 5 - 2 = 3.
            EXPECT_EQ(start->GetTester()->GetComparisonValue().GetValue(), c.comparison);
        }
        EXPECT_EQ(start->Test(ZStoredValue(4.0)), c.passesFour);
        ZData::IDataBundle* bundle = start->GetTestBundle();
        // The bundle is built for the unknown behavior too; there it is the missing tester that
        // keeps values from passing.
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->GetInputDataSource(0), watched->GetDataSourceInterface());
        ZDataAdapterDescriptor descriptor;
        EXPECT_TRUE(bundle->GetInputAdapterDescriptor(0, DataAdapterType::ConditionTester, descriptor));

        start->Disarm();
        EXPECT_FALSE(start->IsActive());
        EXPECT_EQ(start->GetTester(), nullptr);
        EXPECT_EQ(start->GetTestBundle(), nullptr);
        // False even for None and Immediate, which accept everything while armed: without a tester
        // no value passes.
        EXPECT_FALSE(start->Test(ZStoredValue(4.0)));
    }
}

// Arms twice without a Disarm between. If the second Arm kept the old "above" tester, 1e9 would
// still pass.
TEST_F(ConditionTest, AnUnknownBehaviorClearsTheTesterOfAnEarlierArming)
{
    ZStopCondition* stop = Make<ZStopCondition>();
    stop->SetActive(true);
    stop->SetBehavior(kBehaviorIsAbove);
    stop->Arm();
    ASSERT_NE(stop->GetTester(), nullptr);
    stop->SetBehavior(99);
    stop->Arm();
    EXPECT_EQ(stop->GetTester(), nullptr);
    EXPECT_FALSE(stop->Test(ZStoredValue(1e9)));
}

// Uses the real path: a data set takes new values, its notification reaches the adapter in the
// test bundle, and the condition fires and disarms itself.
TEST_F(ConditionTest, NewRecordedValuesFireTheArmedConditionOnceWithTheTimeOfTheFirstThatPasses)
{
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    ZDataSet* dataSet = AddRun(watched, 1, {0.0, 0.1}, {1.0, 2.0});
    ZStartCondition* start = Make<ZStartCondition>();
    ConditionEvents events(*start);
    ASSERT_EQ(start->SetDataSourceId(watched->GetEUID()), 0);
    start->SetBehavior(kBehaviorPositiveEdge);
    start->SetThreshold(ZPhysicalQuantity(2.5, 0));
    start->SetActive(true);
    start->Arm();
    ASSERT_NE(start->GetTestBundle(), nullptr);

    // Added one at a time, each with a notification of its own. Neither reaches 2.5, but 2.4
    // remains as the previous value for the next block.
    for (const auto& [time, value] : std::vector<std::pair<double, double>>{{0.2, 2.0}, {0.3, 2.4}}) {
        dataSet->AppendValue(ZStoredValue(time), ZStoredValue(value));
    }
    EXPECT_TRUE(events.fired.empty());
    // One notification with three values: the NaN is skipped, and 2.6 rises from the remembered
    // 2.4, so the time is 0.5. Had the tester forgotten 2.4 between notifications, 2.6 would only
    // have primed it.
    dataSet->AppendData({ZStoredValue(0.4), ZStoredValue(0.5), ZStoredValue(0.6)},
                        {ZStoredValue(kNaN), ZStoredValue(2.6), ZStoredValue(3.0)});
    EXPECT_EQ(events.fired, std::vector<double>{0.5});
    EXPECT_FALSE(start->IsActive());
    EXPECT_EQ(start->GetTestBundle(), nullptr);
    // Falling to 1.0 and climbing to 3.0 is a fresh rise, but the firing above ended the arming,
    // so nothing is recorded.
    dataSet->AppendValue(ZStoredValue(0.7), ZStoredValue(1.0));
    dataSet->AppendValue(ZStoredValue(0.8), ZStoredValue(3.0));
    EXPECT_EQ(events.fired.size(), 1u);
}

TEST_F(ConditionTest, TheThresholdFollowsTheSourceUnitAndTheConditionFollowsAReplacedSource)
{
    // The table must be loaded before the source's unit changes, as the factor between the two
    // units comes from it.
    LoadFixtureUnitTable();
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    watched->SetUnit(kMetres);
    ZStartCondition* start = Make<ZStartCondition>();
    ASSERT_EQ(start->SetDataSourceId(watched->GetEUID()), 0);
    start->SetThreshold(ZPhysicalQuantity(1.5, kMetres));
    start->SetOffset(ZPhysicalQuantity(0.5, 0));
    watched->SetUnit(kCentimetres);
    EXPECT_DOUBLE_EQ(start->GetThreshold().GetValue().GetValue(), 150.0);
    EXPECT_EQ(start->GetThreshold().GetUnitType(), kMetres) << "the unit code stays";
    EXPECT_EQ(start->GetOffset().GetValue().GetValue(), 0.5) << "the offset is not converted";

    ZSenseAndControlMeasurement* replacement = AddMeasurement();
    // The condition moves to the replacement by itself, with no call on the condition.
    mRepository->ReplaceDataSource(watched->GetEUID(), replacement->GetEUID(), 0);
    EXPECT_EQ(start->GetDataSourceId(), replacement->GetEUID());
    // Has no source, so a replacement elsewhere must not give it one.
    ZStopCondition* unrelated = Make<ZStopCondition>();
    mRepository->ReplaceDataSource(replacement->GetEUID(), watched->GetEUID(), 0);
    EXPECT_TRUE(unrelated->GetDataSourceId().isNull());
}

// The comparison happens in the base unit, whatever unit the source shows: 5 cm less 2 cm is 3 cm,
// which is 0.03 in metres.
TEST_F(ConditionTest, TheComparisonValueIsThresholdMinusOffsetInTheSourcesBaseUnit)
{
    LoadFixtureUnitTable();
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    watched->SetGenericTypeAndBaseUnit(watched->GetGenericType(), kMetres, true, false);
    // The expected 0.03 holds for metres as base unit only, so the test stops if the source did
    // not take it.
    ASSERT_EQ(watched->GetBaseUnit(), kMetres);
    watched->SetUnit(kCentimetres);
    ZStopCondition* stop = Make<ZStopCondition>();
    ASSERT_EQ(stop->SetDataSourceId(watched->GetEUID()), 0);
    stop->SetThreshold(ZPhysicalQuantity(5.0, kCentimetres));
    stop->SetOffset(ZPhysicalQuantity(2.0, kCentimetres));
    stop->SetBehavior(kBehaviorIsAbove);
    stop->SetActive(true);
    stop->Arm();
    ASSERT_NE(stop->GetTester(), nullptr);
    EXPECT_DOUBLE_EQ(stop->GetTester()->GetComparisonValue().GetValue(), 0.03);
}

// ---- the experiment XML ----

QDomElement SaveToElement(ICondition& condition, QDomDocument& document)
{
    // The element is appended to the document so that document.toString() later contains it. An
    // XML document has one root element, so each call needs an empty document. The returned
    // element is a handle to that same node, not a copy.
    QDomElement element = document.createElement(QStringLiteral("StartCondition"));
    document.appendChild(element);
    EXPECT_TRUE(condition.Save(element));
    return element;
}

// Saves a condition, opens the result in a second one and saves that again; the two documents must
// have the same text. Values such as 1.0 / 3.0 and 0.1 + 0.2 come back exactly only if they are
// written with enough digits.
TEST_F(ConditionTest, SavedConditionsReadBackExactly)
{
    ZSenseAndControlMeasurement* watched = AddMeasurement();
    ZStartCondition* start = Make<ZStartCondition>();
    ASSERT_EQ(start->SetDataSourceId(watched->GetEUID()), 0);
    start->SetActive(true);
    start->SetKeepPreData(true);
    // The first length is given in milliseconds: 250 is written as 0.25, and saving alters the
    // condition's own buffer accordingly.
    start->SetBuffers({ZDuration(250.0, 257), ZDuration(1.0 / 3.0, 256)});
    start->SetThreshold(ZPhysicalQuantity(0.1 + 0.2, 0));
    start->SetOffset(ZPhysicalQuantity(-1234567.891, 0));
    start->SetBehavior(kBehaviorNegativeEdge);
    start->SetUseHardwareTriggering(true);

    QDomDocument document;
    QDomElement element = SaveToElement(*start, document);
    EXPECT_EQ(element.attribute(QStringLiteral("Behavior")), QStringLiteral("NegativeEdge"));
    EXPECT_EQ(element.attribute(QStringLiteral("PreDataLength")), QStringLiteral("0.25"));
    EXPECT_EQ(element.attribute(QStringLiteral("Active")), QStringLiteral("1"));
    EXPECT_EQ(start->GetBuffers().first.GetUnitType(), 256) << "converted to seconds in place";

    ZStartCondition* read = Make<ZStartCondition>();
    ASSERT_TRUE(read->Open(element));
    EXPECT_TRUE(read->IsActive());
    EXPECT_TRUE(read->GetKeepPreData());
    EXPECT_EQ(read->GetBuffers().first.GetValue().GetValue(), 0.25);
    EXPECT_EQ(read->GetBuffers().second.GetValue().GetValue(), 1.0 / 3.0);
    EXPECT_EQ(read->GetThreshold().GetValue().GetValue(), 0.1 + 0.2);
    EXPECT_EQ(read->GetOffset().GetValue().GetValue(), -1234567.891);
    EXPECT_EQ(read->GetBehavior(), kBehaviorNegativeEdge);
    EXPECT_TRUE(read->GetUseHardwareTriggering());
    EXPECT_EQ(read->GetDataSourceId(), watched->GetEUID());
    EXPECT_TRUE(read->HasJoined(&watched->GetDataSourceInterface()->DataSourceDeleted));
    // Opening joins the deletion event but not the unit event, whereas SetDataSourceId joins both.
    EXPECT_FALSE(read->HasJoined(&watched->GetDataSourceInterface()->UnitChanged));

    QDomDocument again;
    // This call also fills the second document, which the next check compares, so the two lines
    // must stay in this order.
    EXPECT_EQ(SaveToElement(*read, again).attributes().count(), element.attributes().count());
    EXPECT_EQ(again.toString(), document.toString());
}

struct OpenCase
{
    const char* name;
    // Pasted as it is into the start tag, so it has to be well-formed attribute text.
    const char* attributes;
    int32_t behavior;
    double threshold;
    bool oneShot;
    bool active;
};

// The expected values include the defaults wherever an attribute is missing, empty or malformed:
// behavior None, threshold 0, one-shot set and not active. Opening still succeeds in those cases.
TEST_F(ConditionTest, OpeningTakesOlderFilesNamesAndCodesAndLeavesWhatIsMissing)
{
    // A behavior may stand as a name or as its code: "5" is read as IsBelow, and an unknown name
    // gives None. For flags a number other than 0 counts as set, so Active="7" is true, while
    // "yes" is no number and leaves the default.
    const std::vector<OpenCase> cases = {
        {"six-digit file", R"(Threshold="0.333333" Behavior="IsAbove" OneShot="0")", kBehaviorIsAbove,
         0.333333, false, false},
        {"exponent form", R"(Threshold="1.23457e+08" Behavior="Equals")", kBehaviorEquals, 1.23457e+08, true,
         false},
        {"bad behavior name", R"(Behavior="***Bad value***" Active="1")", kBehaviorNone, 0.0, true, true},
        {"behavior as a number", R"(Behavior="5" Active="7")", kBehaviorIsBelow, 0.0, true, true},
        {"malformed numbers keep the defaults", R"(Threshold="x1" Active="yes")", kBehaviorNone, 0.0, true,
         false},
        {"empty attributes are skipped", R"(Threshold="" Behavior="" OneShot="")", kBehaviorNone, 0.0, true,
         false},
        {"NaN", R"(Threshold="nan")", kBehaviorNone, kNaN, true, false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        ASSERT_TRUE(
            document.setContent(QStringLiteral("<StartCondition %1/>").arg(QLatin1String(c.attributes))));
        ZStartCondition* start = Make<ZStartCondition>();
        ASSERT_TRUE(start->Open(document.documentElement()));
        EXPECT_EQ(start->GetBehavior(), c.behavior);
        const double threshold = start->GetThreshold().GetValue().GetValue();
        // NaN is unequal even to itself, so this case needs a check of its own.
        if (std::isnan(c.threshold)) {
            EXPECT_TRUE(std::isnan(threshold));
        } else {
            EXPECT_EQ(threshold, c.threshold);
        }
        EXPECT_EQ(start->IsOneShot(), c.oneShot) << "stored directly, even for a start condition";
        EXPECT_EQ(start->IsActive(), c.active);
    }
    ZStartCondition* start = Make<ZStartCondition>();
    // A null element is the one input here that Open refuses.
    EXPECT_FALSE(start->Open(QDomElement()));
}

// A length is taken over if it is finite, not negative and not excessive: 0 and 1e6 pass, 1e308
// does not although it is finite. A refused length leaves the earlier one in place and does not
// make Open fail.
TEST_F(ConditionTest, DataLengthsFromAFileMustBeUsable)
{
    const struct
    {
        const char* text;
        double expected; // the length kept; 2 is the one set before opening
    } cases[] = {
        {"0.5", 0.5}, {"0", 0.0}, {"1e6", 1.0e6}, {"-1", 2.0}, {"nan", 2.0}, {"inf", 2.0}, {"1e308", 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ZStartCondition* start = Make<ZStartCondition>();
        // Preset to 2, which no accepted case uses, so a kept length can be told from one read
        // from the file.
        start->SetBuffers({ZDuration(2.0, 256), ZDuration(2.0, 256)});
        QDomDocument document;
        ASSERT_TRUE(document.setContent(
            QStringLiteral(R"(<StartCondition PreDataLength="%1" PostDataLength="%1"/>)").arg(c.text)));
        ASSERT_TRUE(start->Open(document.documentElement()));
        EXPECT_EQ(start->GetBuffers().first.GetValue().GetValue(), c.expected);
        EXPECT_EQ(start->GetBuffers().second.GetValue().GetValue(), c.expected);
    }
}

// Unlike SetDataSourceId, which refuses an unknown id, Open keeps it and waits on the repository's
// DataSourceAdded event until a source with that id arrives.
TEST_F(ConditionTest, ASourceOpenedBeforeTheRepositoryHoldsItIsJoinedWhenItIsAdded)
{
    const QUuid id = QUuid::createUuid();
    QDomDocument document;
    ASSERT_TRUE(document.setContent(
        QStringLiteral(R"(<StopCondition Behavior="IsBelow" DataSource="%1"/>)").arg(id.toString())));
    ZStopCondition* stop = Make<ZStopCondition>();
    ASSERT_TRUE(stop->Open(document.documentElement()));
    EXPECT_EQ(stop->GetDataSourceId(), id);
    EXPECT_TRUE(stop->HasJoined(&mRepository->DataSourceAdded));

    // A source with a different id must not end the waiting.
    AddMeasurement();
    EXPECT_TRUE(stop->HasJoined(&mRepository->DataSourceAdded)) << "another source";
    // Built with the id the condition already holds; that match is what lets the condition
    // recognise it on being added.
    auto* watched = new ZSenseAndControlMeasurement(id, 1, kTimeType, kTimeType);
    mRepository->AddDataSource(watched->GetDataSourceInterface());
    // Once the source is found the condition stops listening for additions and follows that
    // source's deletion instead.
    EXPECT_FALSE(stop->HasJoined(&mRepository->DataSourceAdded));
    EXPECT_TRUE(stop->HasJoined(&watched->GetDataSourceInterface()->DataSourceDeleted));
}

} // namespace ConditionsTest
