/*
 * Pushes pairs straight into the sample buffers of two measurements and checks when, and in what
 * portions, they reach the measurements. Without a ring a pair goes through at once; with one,
 * delivery depends on capacity, pass-through, flushes and the trigger state both buffers share.
 * With a trigger measurement set, buffers collect, and the buffer of that measurement also looks
 * for the crossing. Delivery then starts only after the post-trigger phase is set and
 * FlushAfterTrigger() is called, with times counted from the trigger.
 */
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/MacroSampleBuffer.h"

#include "MacroFakes.h"

#include <gtest/gtest.h>

namespace {

// Buffers of two measurements (1 and 2) that share one trigger state.
class SampleBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int32_t id : {1, 2}) {
            KorvoMeasurementMacro* macro = bench.Add(id, std::make_unique<KorvoMacroNone>(nullptr));
            // Both buffers get the same state, so a trigger set through one measurement governs
            // the other as well.
            macro->GetSampleBuffer()->SetTriggerState(&trigger);
        }
    }
    MacroSampleBuffer& Buffer(int32_t id) { return *bench.Measurement(id)->GetMacro()->GetSampleBuffer(); }
    void PushAll(int32_t id, const MacroPairs& pairs)
    {
        for (const auto& pair : pairs) {
            Buffer(id).Push(pair.first, pair.second);
        }
    }
    // Call this before pushing, since crossings are looked for as pairs arrive. Naming one
    // measurement as the source also makes the other buffer hold its pairs back.
    void ArmOn(int32_t id, int32_t mode, double level, double pre = 0.0, double post = 10.0)
    {
        trigger.SetTriggerMeasurement(bench.Measurement(id));
        trigger.SetTriggerMode(mode);
        trigger.SetTriggerLevel(level);
        trigger.SetPreTriggerTime(pre);
        trigger.SetPostTriggerTime(post);
    }
    // What the root does once the trigger has fired.
    void EnterPostTrigger(int32_t id)
    {
        // The phase comes first: until it is set, the buffers hold their history back even on a
        // forced flush.
        trigger.SetPostTriggerPhase(true);
        Buffer(id).FlushAfterTrigger();
    }

    // Members are destroyed in reverse order, so this state outlives the bench whose buffers point
    // to it.
    KorvoTriggerState trigger;
    MacroBench bench;
};

TEST_F(SampleBufferTest, WithoutARingEveryPairIsDeliveredAtOnce)
{
    PushAll(1, {{0.0, 1.0}, {0.5, 2.0}});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0.0, 1.0}, {0.5, 2.0}}));
    EXPECT_EQ(bench.Calls(1), 2);
}

TEST_F(SampleBufferTest, PassThroughDeliversAFullRingInOneCallAndTheRestOnFlush)
{
    Buffer(1).SetCapacity(3);
    Buffer(1).SetPassThrough(true);
    PushAll(1, {{0, 0}, {1, 1}});
    EXPECT_EQ(bench.Calls(1), 0);
    // The third pair fills the ring and sends all three in one call; the fourth starts a new
    // filling and stays pending.
    PushAll(1, {{2, 2}, {3, 3}});
    EXPECT_EQ(bench.Calls(1), 1);
    EXPECT_EQ(Buffer(1).GetPending(), 1);
    Buffer(1).Flush(false);
    EXPECT_EQ(bench.Calls(1), 2);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST_F(SampleBufferTest, WithoutATriggerOnlyAFullRingOrAForcedFlushDelivers)
{
    Buffer(1).SetCapacity(2);
    PushAll(1, {{0, 0}});
    // Outside pass-through an unforced flush leaves a partly filled ring alone.
    Buffer(1).Flush(false);
    EXPECT_EQ(bench.Calls(1), 0);
    PushAll(1, {{1, 1}});
    EXPECT_EQ(bench.Calls(1), 1);
    PushAll(1, {{2, 2}});
    Buffer(1).Flush(true);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 0}, {1, 1}, {2, 2}}));
    // A forced flush also sets the count of accepted pairs back to 0.
    EXPECT_EQ(Buffer(1).GetAccepted(), 0);
}

TEST_F(SampleBufferTest, CollectingKeepsOnlyTheLatestPairsAndDeliversNothing)
{
    // The source is measurement 2, so values above 100 in buffer 1 fire nothing. The huge
    // post-trigger time keeps the window from cutting off any pair later.
    ArmOn(2, 2, 100.0, 0.0, 1e9);
    Buffer(1).SetCapacity(16384);
    for (int i = 0; i < 40000; ++i) {
        Buffer(1).Push(i, i);
    }
    Buffer(1).Flush(true);
    EXPECT_EQ(bench.Calls(1), 0);
    EXPECT_EQ(Buffer(1).GetPending(), 16384);

    // A trigger time of 0 leaves the times unshifted, so they can be compared with the pushed
    // numbers: of 0 to 39999 the last 16384 remain, from 23616 on.
    trigger.SetTriggerTime(0.0);
    EnterPostTrigger(1);
    const MacroPairs delivered = bench.Delivered(1);
    ASSERT_EQ(delivered.size(), 16384U);
    EXPECT_EQ(delivered.front().first, 40000.0 - 16384.0);
    EXPECT_EQ(delivered.back().first, 39999.0);
    // The ring wrapped: oldest first, in two calls.
    EXPECT_EQ(bench.Calls(1), 2);
}

// The time is compared only when the case fires; otherwise it is a filler.
struct TriggerCase
{
    const char* name;
    int32_t mode;
    MacroPairs pairs;
    bool fires;
    double time;
};

class SoftwareTriggerTest : public SampleBufferTest, public ::testing::WithParamInterface<TriggerCase>
{
};

TEST_P(SoftwareTriggerTest, FiresAtTheFirstCrossingInsideThePreTriggerWindow)
{
    const TriggerCase& c = GetParam();
    // With a pre-trigger time of 0.5, pairs earlier than 0.5 cannot fire, because the history
    // before them would be too short.
    ArmOn(1, c.mode, 1.0, 0.5);
    Buffer(1).SetCapacity(64);
    PushAll(1, c.pairs);
    EXPECT_EQ(trigger.IsTriggered(), c.fires);
    if (c.fires) {
        EXPECT_EQ(trigger.GetTriggerTime(), c.time);
    }
    // Finding the trigger delivers nothing by itself; that waits for the post-trigger phase.
    EXPECT_EQ(bench.Calls(1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    MacroSampleBuffer, SoftwareTriggerTest,
    ::testing::Values(
        TriggerCase{"RisingBeforeTheWindowIsIgnored", 2, {{0.25, 0.0}, {0.375, 2.0}, {0.5, 3.0}}, false, 0},
        TriggerCase{"RisingFromBelow",
                    2,
                    {{0.25, 0.0}, {0.375, 2.0}, {0.5, 0.5}, {0.625, 1.5}, {0.75, 3.0}},
                    true,
                    0.625},
        TriggerCase{"RisingFromExactlyTheLevel", 2, {{0.5, 1.0}, {0.625, 1.25}}, true, 0.625},
        TriggerCase{"RisingToExactlyTheLevelDoesNot", 2, {{0.5, 0.0}, {0.625, 1.0}}, false, 0},
        TriggerCase{"Falling", 3, {{0.5, 2.0}, {0.625, 1.0}, {0.75, 0.5}}, true, 0.75},
        TriggerCase{"FallingIgnoresRising", 3, {{0.5, 0.0}, {0.625, 2.0}}, false, 0},
        TriggerCase{
            "AnyOtherModeFiresAtTheFirstEligiblePair", 0, {{0.25, 5.0}, {0.5, 5.0}, {0.625, 5.0}}, true, 0.5},
        TriggerCase{"TheFirstPairHasNoPredecessor", 0, {{0.75, 5.0}}, false, 0}),
    [](const ::testing::TestParamInfo<TriggerCase>& info) { return info.param.name; });

TEST_F(SampleBufferTest, OnlyTheTriggerSourceDetectsAndOnlyWithoutAHardwareTrigger)
{
    ArmOn(1, 2, 1.0);
    Buffer(1).SetCapacity(8);
    Buffer(2).SetCapacity(8);
    // This would be a rising crossing, but buffer 2 does not belong to the trigger measurement.
    PushAll(2, {{0.0, 0.0}, {1.0, 2.0}});
    EXPECT_FALSE(trigger.IsTriggered());

    // While the hardware trigger is armed, even the source buffer does not test its values.
    trigger.SetHardwareTriggerArmed(true);
    PushAll(1, {{0.0, 0.0}, {1.0, 2.0}});
    EXPECT_FALSE(trigger.IsTriggered());

    trigger.SetHardwareTriggerArmed(false);
    // There are crossings at 3.0 and 5.0; the first one stays the trigger time.
    PushAll(1, {{2.0, 0.0}, {3.0, 2.0}, {4.0, 0.0}, {5.0, 2.0}});
    EXPECT_TRUE(trigger.IsTriggered());
    EXPECT_EQ(trigger.GetTriggerTime(), 3.0);
}

TEST_F(SampleBufferTest, AfterTheTriggerTheWindowIsCutAndTimesShifted)
{
    ArmOn(1, 2, 1.0, 0.25, 0.5);
    Buffer(1).SetCapacity(64);
    MacroPairs pairs;
    // Fifteen pairs from 0 to 1.75, all zero except the one at time 1.0, which makes the only
    // rising crossing. The window reaches from 0.75 to 1.5, the pair at 1.625 is the first past
    // it, and the pair at 1.75 is dropped.
    for (int i = 0; i <= 14; ++i) {
        pairs.emplace_back(0.125 * i, i == 8 ? 2.0 : 0.0);
    }
    PushAll(1, pairs);
    ASSERT_TRUE(trigger.IsTriggered());
    ASSERT_EQ(trigger.GetTriggerTime(), 1.0);

    EnterPostTrigger(1);
    // From 0.25 s before the trigger to the first pair past 0.5 s after it.
    const MacroPairs expected = {{-0.25, 0.0}, {-0.125, 0.0}, {0.0, 2.0}, {0.125, 0.0},
                                 {0.25, 0.0},  {0.375, 0.0},  {0.5, 0.0}, {0.625, 0.0}};
    EXPECT_EQ(bench.Delivered(1), expected);
    EXPECT_EQ(Buffer(1).GetPending(), 0);
    // Reaching past the post-trigger time completes the sensor's capture.
    EXPECT_TRUE(bench.mSensor->IsPreTriggerDelivered());
    // Cleared by hand so that the next pair past the window can be seen to set it again.
    bench.mSensor->SetPreTriggerDelivered(false);

    // Later pairs are shifted; the first one past the window is no longer delivered.
    PushAll(1, {{1.25, 3.0}});
    Buffer(1).Flush(true);
    EXPECT_EQ(bench.Delivered(1).back(), (std::pair<double, double>{0.25, 3.0}));
    EXPECT_FALSE(bench.mSensor->IsPreTriggerDelivered());
    PushAll(1, {{1.75, 4.0}});
    Buffer(1).Flush(true);
    EXPECT_EQ(bench.Delivered(1).size(), expected.size() + 1);
    EXPECT_TRUE(bench.mSensor->IsPreTriggerDelivered());
}

TEST_F(SampleBufferTest, OtherBuffersHoldTheirHistoryUntilThePostTriggerPhase)
{
    ArmOn(1, 2, 1.0, 2.0);
    Buffer(2).SetCapacity(8);
    PushAll(2, {{0.0, 7.0}, {1.0, 8.0}});
    Buffer(2).Flush(true);
    EXPECT_EQ(bench.Calls(2), 0);
    // The trigger is set by hand, as the source buffer gets no pairs here. Being triggered is not
    // enough: the next forced flush still delivers nothing.
    trigger.SetTriggered(true);
    trigger.SetTriggerTime(1.0);
    Buffer(2).Flush(true);
    EXPECT_EQ(bench.Calls(2), 0);
    EnterPostTrigger(2);
    EXPECT_EQ(bench.Delivered(2), (MacroPairs{{-1.0, 7.0}, {0.0, 8.0}}));
}

TEST_F(SampleBufferTest, APassThroughRingDeliversOnlyItsTriggerWindowAfterTheTrigger)
{
    ArmOn(2, 2, 1.0, 0.5, 1.0);
    Buffer(1).SetCapacity(8);
    Buffer(1).SetPassThrough(true);
    // With the trigger at 2.0 the window runs from 1.5 to 3.0. The pair at 3.5, the first one past
    // it, is still delivered and the one at 4.0 is not; each time is then reduced by 2.0.
    PushAll(1, {{1.0, 1.0}, {1.5, 2.0}, {2.0, 3.0}, {2.5, 4.0}, {3.0, 5.0}, {3.5, 6.0}, {4.0, 7.0}});
    EXPECT_EQ(bench.Calls(1), 0);
    trigger.SetTriggered(true);
    trigger.SetTriggerTime(2.0);
    EnterPostTrigger(1);
    // The pair before the window is left out at the front, not the last kept pairs at the back.
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{-0.5, 2.0}, {0.0, 3.0}, {0.5, 4.0}, {1.0, 5.0}, {1.5, 6.0}}));
    EXPECT_EQ(Buffer(1).GetPending(), 0);
    EXPECT_TRUE(bench.mSensor->IsPreTriggerDelivered());
}

TEST_F(SampleBufferTest, CapacityReusesShrinksAndFreesTheRing)
{
    Buffer(1).SetCapacity(8);
    PushAll(1, {{0, 0}});
    // A change of capacity empties the ring: the pair at time 0 is discarded, not delivered, and
    // never appears below.
    Buffer(1).SetCapacity(2);
    EXPECT_EQ(Buffer(1).GetCapacity(), 2);
    EXPECT_EQ(Buffer(1).GetPending(), 0);
    PushAll(1, {{1, 1}, {2, 2}});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{1, 1}, {2, 2}}));

    // Capacity 0 removes the ring, and the next pair is delivered at once.
    Buffer(1).SetCapacity(0);
    EXPECT_FALSE(Buffer(1).HasRing());
    PushAll(1, {{3, 3}});
    EXPECT_EQ(bench.Delivered(1).size(), 3U);
}

} // namespace

namespace {

// A measurement the engine did not make: it carries no values a trigger could test.
class ForeignMeasurement : public Halyx::IMeasurement
{
public:
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 1.0; }
};

TEST_F(SampleBufferTest, OnlyAMeasurementOfASensorCanBeTheTrigger)
{
    ForeignMeasurement foreign;
    for (bool configure : {false, true}) {
        SCOPED_TRACE(configure);
        // Armed again in each pass, so that both ways of setting the foreign measurement start
        // from a valid one.
        ArmOn(1, 1, 0.5);
        ASSERT_EQ(trigger.GetTriggerMeasurement(), bench.Measurement(1));
        if (configure) {
            EXPECT_TRUE(trigger.ConfigureTrigger(1, &foreign, false, 0.5, 0.0, 1.0));
        } else {
            EXPECT_TRUE(trigger.SetTriggerMeasurement(&foreign));
        }
        // Both calls return true, yet the earlier measurement is not kept: the trigger ends up
        // with none.
        EXPECT_EQ(trigger.GetTriggerMeasurement(), nullptr);
    }
}

} // namespace
