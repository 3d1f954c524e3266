#include "hardware/api/ICustomTimer.h"
#include "hardware/macros/KorvoMacroCustomTimer.h"

#include "hardware/macros/DerivedFakes.h"
#include "hardware/macros/MacroFakes.h"

#include <gtest/gtest.h>

namespace {

using namespace DerivedFakes;

// Timer measurements of a sensor on two digital channels (ids 5 and 3), fed through its macro list.
class TimerListTest : public ::testing::Test
{
protected:
    TimerListTest()
    {
        mFirst.mChannelID = 5;
        mSecond.mChannelID = 3;
        mBench.mSensor->SetChannels({&mFirst, &mSecond});
    }

    void Event(int kind, DerivedChannel& channel, double time)
    {
        mBench.mList.ProcessTimerEvent(MakeDigitalEvent(kind, &channel, time, 0));
    }

    DerivedChannel mFirst;
    DerivedChannel mSecond;
    MacroBench mBench;
};

TEST_F(TimerListTest, DatasheetTimerTestsAndCustomTimersReportEventResults)
{
    // The datasheet's test binds its channel numbers to the sensor's channels at reset.
    mBench.AddFromDatasheet(1, QStringLiteral("TimerTest='B0B1'"));
    auto* timer =
        dynamic_cast<Halyx::ICustomTimer*>(mBench.AddFromDatasheet(2, QStringLiteral("Type='CustomTimer'")));
    ASSERT_NE(timer, nullptr);
    timer->AddTest(&mFirst, 1);
    timer->AddTest(&mFirst, 2);
    ASSERT_TRUE(mBench.Resolve());
    mBench.mList.ResetAll();

    // A raw block carries no event: timers yield nothing.
    mBench.Block({});
    mBench.Block({1, 2}, 0.1);
    Event(1, mSecond, 0.5);
    Event(1, mFirst, 1.0);
    Event(2, mFirst, 1.5);
    Event(1, mSecond, 1.75);
    EXPECT_EQ(mBench.Delivered(1), (MacroPairs{{1.75, 0.75}}));
    EXPECT_EQ(mBench.Delivered(2), (MacroPairs{{1.5, 0.5}}));

    // A new run starts both sequences again.
    Event(1, mFirst, 2.0);
    mBench.mList.ResetAll();
    Event(2, mFirst, 2.5);
    Event(1, mSecond, 3.0);
    EXPECT_EQ(mBench.Delivered(1).size(), 1u);
    EXPECT_EQ(mBench.Delivered(2).size(), 1u);
}

TEST_F(TimerListTest, AnUnboundTestNumberMatchesAnyChannel)
{
    // The sensor has two channels: number 4 binds none.
    mBench.AddFromDatasheet(1, QStringLiteral("TimerTest='B4Y1'"));
    ASSERT_TRUE(mBench.Resolve());
    mBench.mList.ResetAll();
    Event(1, mSecond, 0.5);
    Event(1, mFirst, 1.0);
    EXPECT_EQ(mBench.Delivered(1), (MacroPairs{{0.5, 0.5}, {1.0, 1.0}}));
}

TEST_F(TimerListTest, ATimerTestGivenToALiveMacroTakesOverItsValues)
{
    KorvoMeasurementMacro* macro = mBench.AddFromDatasheet(1, QStringLiteral("Type='Constant' Value='7'"));
    ASSERT_TRUE(mBench.Resolve());
    mBench.Block({0});
    EXPECT_TRUE(macro->IsPeriodic());

    EXPECT_TRUE(macro->SetTimerTest(QStringLiteral("B1Y1")));
    mBench.mList.ResetAll();
    // From now on only events give values: raw blocks none, and entry 1 is the sensor's second channel.
    mBench.Block({0}, 1.0, 1.0);
    Event(1, mFirst, 1.5);
    Event(1, mSecond, 2.0);
    EXPECT_EQ(mBench.Delivered(1), (MacroPairs{{0.0, 7.0}, {2.0, 2.0}}));
    EXPECT_FALSE(macro->IsPeriodic());
    EXPECT_FALSE(macro->IsZeroable());
}

TEST(DerivedMacroList, EachKindAnswersPeriodicAndZeroableByItsOwnRule)
{
    MacroBench bench;
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='1'"));
    // Values from digital events: neither periodic nor zeroable.
    bench.AddFromDatasheet(2, QStringLiteral("TimerTest='B0B1'"));
    struct Case
    {
        const char* attributes;
        // Over the raw input, then over the timer input.
        bool periodic[2];
        bool zeroable[2];
    };
    const Case cases[] = {
        {"Type='Derivative' Params='1'", {true, false}, {true, false}},
        {"Type='Derivative' Params='2'", {true, false}, {false, false}},
        {"Type='Period'", {false, false}, {true, false}},
        {"Type='Rate'", {false, false}, {true, false}},
        // An encoder that reports every sample is periodic whatever it reads.
        {"Type='RotaryPos'", {true, true}, {true, false}},
        {"Type='USoundPos'", {true, false}, {true, false}},
        {"Type='Temperature' Params='5'", {true, false}, {true, false}},
    };
    std::vector<std::pair<const Case*, KorvoMeasurementMacro*>> made;
    int32_t id = 10;
    for (const Case& c : cases) {
        for (const int32_t input : {1, 2}) {
            made.emplace_back(
                &c, bench.AddFromDatasheet(
                        id++, QStringLiteral("%1 Inputs='%2'").arg(QLatin1String(c.attributes)).arg(input)));
        }
    }
    ASSERT_TRUE(bench.Resolve());
    for (size_t i = 0; i < made.size(); ++i) {
        const Case& c = *made[i].first;
        const KorvoMeasurementMacro* macro = made[i].second;
        SCOPED_TRACE(testing::Message() << c.attributes << " over input " << (i % 2) + 1);
        EXPECT_EQ(macro->IsPeriodic(), c.periodic[i % 2]);
        EXPECT_EQ(macro->IsZeroable(), c.zeroable[i % 2]);
    }
}

TEST(DerivedMacroList, DerivedMacrosComputeFromRawFieldsWithTheBlockPeriod)
{
    MacroBench bench;
    // Declared before their inputs: the list orders them after.
    bench.AddFromDatasheet(3, QStringLiteral("Type='RotaryPos' Inputs='1' Params='360,1440'"));
    bench.AddFromDatasheet(4, QStringLiteral("Type='Rate' Inputs='1' Params='1,1'"));
    bench.AddFromDatasheet(5, QStringLiteral("Type='Temperature' Inputs='2' Params='5'"));
    bench.AddFromDatasheet(6, QStringLiteral("Type='TwoInputVector' Inputs='1,3'"));
    bench.AddFromDatasheet(1, QStringLiteral("Type='RawDigital' DataSize='2' TwosComp='1'"));
    bench.AddFromDatasheet(2, QStringLiteral("Type='RawDigital' DataSize='2'"));
    ASSERT_TRUE(bench.Resolve());
    bench.mList.ResetAll();

    // Four samples of (4 counts, 2500 mV), 0.25 s apart.
    std::vector<uint8_t> block;
    for (int i = 0; i < 4; ++i) {
        block.insert(block.end(), {0x04, 0x00, 0xC4, 0x09});
    }
    bench.Block(block, 0.25);
    EXPECT_EQ(bench.Delivered(3), (MacroPairs{{0.0, 1.0}, {0.25, 2.0}, {0.5, 3.0}, {0.75, 4.0}}));
    // One gate of 1 s: 1 / (0.25 x 16 x 0.25).
    EXPECT_EQ(bench.Delivered(4), (MacroPairs{{0.75, 1.0}}));
    const MacroPairs temperatures = bench.Delivered(5);
    ASSERT_EQ(temperatures.size(), 4u);
    EXPECT_NEAR(temperatures[0].second, 25.000091976321926, 1e-9);
    const MacroPairs magnitudes = bench.Delivered(6);
    ASSERT_EQ(magnitudes.size(), 4u);
    EXPECT_DOUBLE_EQ(magnitudes[2].second, 5.0);
}

} // namespace
