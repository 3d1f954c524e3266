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
