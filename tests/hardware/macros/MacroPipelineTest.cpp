/*
 * Runs complete macro lists from raw bytes to delivered pairs of time and value. A test adds
 * macros to a bench, from datasheet text or as objects, lets Resolve() link them, and then feeds
 * blocks whose further arguments are the sample interval, the start time and a single-read flag.
 * Settings such as the running average, limits and offset are changed on the macro between blocks.
 * Delivered() gathers the pairs of a measurement over all blocks so far, so later expectations in
 * a test include earlier pairs or look only at the last one.
 */
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMacroRawValue.h"
#include "hardware/macros/MacroSampleContext.h"

#include "MacroFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Notes, for every sample it computes, whether a single read was under way.
class ImmediateProbe : public KorvoMeasurementMacro
{
public:
    ImmediateProbe() : KorvoMeasurementMacro(nullptr, kMacroKindDerived, 0) {}
    void Compute() override
    {
        mSeen.push_back(IsImmediate());
        // The value is marked valid, so an empty delivery for the probe cannot be put down to an
        // invalid result.
        mValid = true;
        mValue = 1.0;
    }
    std::vector<bool> mSeen;
};

TEST(MacroPipeline, ChangeOfSignComesBeforeTheOffset)
{
    struct Case
    {
        bool changeSign;
        double expected;
    };
    // With the constant 5 and the offset 2, the plain case expects 5 - 2 = 3 and the case with the
    // sign changed expects -3.
    for (const Case& c : {Case{true, -3.0}, Case{false, 3.0}}) {
        MacroBench bench;
        KorvoMeasurementMacro* macro = bench.AddFromDatasheet(1, QStringLiteral("Type='Constant' Value='5'"));
        ASSERT_TRUE(bench.Resolve());
        macro->SetChangeSign(c.changeSign);
        macro->SetOffset(2.0);
        bench.Block({0});
        EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0.0, c.expected}})) << "change sign " << c.changeSign;
    }
}

TEST(MacroPipeline, ARunningAverageWaitsForAFullWindowThenSlides)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro =
        bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_TRUE(macro->SetRunningAverage(4));
    bench.mList.ResetAll();
    bench.Block({1, 2, 3, 4, 5, 6});
    // The first full window holds 1, 2, 3, 4 at times 0 to 3: its mean is 2.5 and its time is the
    // mean time, 1.5. Six samples fill a window of four three times.
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{1.5, 2.5}, {2.5, 3.5}, {3.5, 4.5}}));

    // A new run starts the window over.
    bench.mList.ResetAll();
    bench.Block({8, 8, 8}, 1.0, 10.0);
    // Still the three pairs from before: three samples do not fill the emptied window. Had the old
    // samples stayed in it, each 8 would have delivered another mean.
    EXPECT_EQ(bench.Delivered(1).size(), 3U);

    // A window too long to allocate is refused and the average stays as it was.
    LogCapture log;
    EXPECT_FALSE(macro->SetRunningAverage(std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(macro->GetRunningAverage(), 4);
    EXPECT_TRUE(log.Contains(QStringLiteral("Running average over 2147483647 samples refused")));

    // A window of one sample turns averaging off, which the getter reports as 0. The next sample
    // then passes with its own time and value.
    EXPECT_TRUE(macro->SetRunningAverage(1));
    EXPECT_EQ(macro->GetRunningAverage(), 0);
    bench.Block({9}, 1.0, 20.0);
    EXPECT_EQ(bench.Delivered(1).back(), (std::pair<double, double>{20.0, 9.0}));
}

TEST(MacroPipeline, LimitsClampAfterTheAverage)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro = bench.AddFromDatasheet(
        1, QStringLiteral("Type='RawDigital' DataSize='2' TwosComp='1' Limits='0,10'"));
    ASSERT_TRUE(bench.Resolve());
    // Read as signed 16-bit numbers, low byte first, these are 12, -1 and 5; the limits 0 to 10
    // turn them into 10, 0 and 5.
    bench.Block({12, 0, 0xFF, 0xFF, 5, 0});
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 10.0}, {1, 0.0}, {2, 5.0}}));

    // The mean of 12 and 14 is 13, clamped to 10; not the mean of two clamped values.
    macro->SetRunningAverage(2);
    // The upper limit is 12.5 here, so the mean 13 at time 5.5 is delivered as 12.5. Clamping 14
    // before averaging would give (12 + 12.5) / 2 = 12.25 instead, which tells the two orders
    // apart.
    macro->SetLimits(0.0, 12.5);
    bench.mList.ResetAll();
    bench.Block({12, 0, 14, 0}, 1.0, 5.0);
    EXPECT_EQ(bench.Delivered(1).back(), (std::pair<double, double>{5.5, 12.5}));
}

TEST(MacroPipeline, ASingleReadComputesButNeitherAveragesNorDelivers)
{
    MacroBench bench;
    KorvoMeasurementMacro* raw = bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ImmediateProbe* probe = bench.Add(2, std::make_unique<ImmediateProbe>());
    ASSERT_TRUE(bench.Resolve());
    raw->SetRunningAverage(3);
    bench.mList.ResetAll();

    // The value is computed and can be read from the macro, but it does not enter the averaging
    // window and reaches no measurement.
    bench.Block({7}, 1.0, 0.0, true);
    EXPECT_TRUE(raw->IsValid());
    EXPECT_EQ(raw->GetValue(), 7.0);
    EXPECT_EQ(raw->GetAverageCount(), 0);
    EXPECT_TRUE(bench.Delivered(1).empty());
    EXPECT_TRUE(bench.Delivered(2).empty());

    bench.Block({1}, 1.0, 1.0);
    // The probe saw the flag set during the single read and clear during the ordinary block. The
    // flag must not outlast its block, or later samples would go undelivered.
    EXPECT_EQ(probe->mSeen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(probe->IsImmediate());
    EXPECT_FALSE(MacroSampleContext::Get().mSingleRead);
}

TEST(MacroPipeline, AnInternalMeasurementReceivesNothing)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro =
        bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    bench.Measurement(1)->SetInternal(true);
    ASSERT_TRUE(bench.Resolve());
    bench.Block({3});
    // Only the delivery is suppressed; the macro still computes, so its value can be read
    // directly.
    EXPECT_EQ(bench.Calls(1), 0);
    EXPECT_EQ(macro->GetValue(), 3.0);
}

TEST(MacroPipeline, PeriodicAndZeroableFollowTheInputs)
{
    MacroBench bench;
    KorvoMeasurementMacro* raw = bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    KorvoMeasurementMacro* conv = bench.AddFromDatasheet(2, QStringLiteral("Type='LinearConv' Inputs='1'"));
    ASSERT_TRUE(bench.Resolve());
    EXPECT_TRUE(conv->IsPeriodic());
    EXPECT_TRUE(conv->IsZeroable());

    // The conversion is never changed itself: it turns non-periodic because its input did, while
    // being zeroable does not depend on that.
    EXPECT_TRUE(raw->SetPeriodic(false));
    EXPECT_FALSE(raw->IsPeriodic());
    EXPECT_FALSE(conv->IsPeriodic());
    EXPECT_FALSE(conv->AreInputsPeriodic());
    EXPECT_TRUE(conv->IsZeroable());
}

TEST(MacroPipeline, AMacroThatReadsItselfIsNotItsOwnObstacle)
{
    MacroBench bench;
    // The input list names the macro's own ID. Its own non-periodic state must not count as that
    // of an input, so the inputs still report periodic.
    KorvoMeasurementMacro* macro = bench.Add(1, std::make_unique<KorvoMacroLinearConv>(nullptr), {1});
    ASSERT_TRUE(bench.Resolve());
    macro->SetPeriodic(false);
    EXPECT_TRUE(macro->AreInputsPeriodic());
    EXPECT_EQ(bench.mList.GetMacros().size(), 1U);
}

TEST(MacroPipeline, ADigitalEventStepsEveryMacroWithoutRawBytes)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='2'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='Constant' Value='4'"));
    ASSERT_TRUE(bench.Resolve());
    KorvoDigitalEvent event;
    event.mTime = 3.0;
    event.mKind = 1;
    bench.mList.ProcessTimerEvent(event);
    // The event brings no raw bytes, so the raw field has nothing to decode, while the constant
    // needs none and delivers one pair.
    EXPECT_TRUE(bench.Delivered(1).empty());
    EXPECT_EQ(bench.Delivered(2).size(), 1U);
    // The event is a local object, so a pointer left in the shared context would dangle after this
    // test.
    EXPECT_EQ(MacroSampleContext::Get().mEvent, nullptr);
}

TEST(MacroPipeline, HeldOutputIsDeliveredWhenReleased)
{
    MacroBench bench;
    KorvoMeasurementMacro* macro =
        bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    ASSERT_TRUE(bench.Resolve());
    macro->SetupSampleBuffer(16, false);
    bench.Block({1, 2});
    // Both samples arrive in one call: the buffer gathers them and hands them over together at the
    // end of the block.
    EXPECT_EQ(bench.Calls(1), 1);

    bench.mList.SetHoldOutput(true);
    bench.Block({3}, 1.0, 2.0);
    EXPECT_EQ(bench.Calls(1), 1);
    // Releasing the hold delivers the kept pair by itself, without waiting for another block.
    bench.mList.SetHoldOutput(false);
    EXPECT_EQ(bench.Delivered(1), (MacroPairs{{0, 1}, {1, 2}, {2, 3}}));
}

} // namespace
