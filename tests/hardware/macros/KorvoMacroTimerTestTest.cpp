#include "hardware/macros/KorvoMacroTimerTest.h"

#include "hardware/macros/DerivedFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace DerivedFakes;

// One digital event of a case: kind, the fixture channel it comes from (-1 none), time, count value,
// and what the test should answer.
struct Step
{
    int kind;
    int channel;
    double time;
    int32_t count;
    bool reported;
    double result;
    double resultTime;
};

struct Case
{
    const char* text;
    std::vector<Step> steps;
};

// The fixture sensor's channels: ids 5 and 3, so that channel 1 has the lower id.
class TimerTestFixture : public ::testing::Test
{
protected:
    TimerTestFixture()
    {
        mChannels[0].mChannelID = 5;
        mChannels[1].mChannelID = 3;
        mChannels[2].mChannelID = 9;
        mSensor.mChannels = {&mChannels[0], &mChannels[1]};
        mMeasurement.mSensor = &mSensor;
    }

    void Run(const Case& c)
    {
        KorvoMacroTimerTest test(&mMeasurement);
        test.SetTests(QString::fromLatin1(c.text));
        test.Restart();
        test.BindChannels(true);
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << c.text << " event " << index++);
            const KorvoDigitalEvent event = MakeDigitalEvent(
                step.kind, step.channel < 0 ? nullptr : &mChannels[step.channel], step.time, step.count);
            ASSERT_EQ(test.Evaluate(event), step.reported);
            if (step.reported) {
                EXPECT_NEAR(test.GetResult(), step.result, 1e-12);
                EXPECT_NEAR(test.GetResultTime(), step.resultTime, 1e-12);
            }
        }
    }

    DerivedChannel mChannels[3];
    DerivedSensor mSensor;
    DerivedMeasurement mMeasurement;
};

TEST_F(TimerTestFixture, SequencesMatchTheirEventsAndReportTheChosenResult)
{
    const Case cases[] = {
        // Elapsed time between channel 0 and channel 1; channel 1 first does not start it.
        {"B0B1",
         {{1, 1, 0.90, 0, false, 0, 0}, {1, 0, 1.00, 0, false, 0, 0}, {1, 1, 1.25, 0, true, 0.25, 1.25}}},
        {"b0b1", {{1, 0, 1.00, 0, false, 0, 0}, {1, 1, 1.25, 0, true, 0.25, 1.25}}},
        // A wrong transition leaves the sequence where it was.
        {"B0U0Y0T2",
         {{1, 0, 2.0, 0, false, 0, 0}, {1, 0, 2.05, 0, false, 0, 0}, {2, 0, 2.1, 0, true, 0.1, 2.05}}},
        // Repeat: each completing event opens the next sequence.
        {"B0B0K1",
         {{1, 0, 1.0, 0, false, 0, 0}, {1, 0, 1.5, 0, true, 0.5, 1.5}, {1, 0, 2.25, 0, true, 0.75, 2.25}}},
        // A repeated one-event sequence never completes.
        {"B0K1", {{1, 0, 1.0, 0, false, 0, 0}}},
        {"B0S1", {{1, 0, 1.0, 0, true, 0.0, 1.0}, {1, 0, 2.0, 0, false, 0, 0}}},
        {"B0I1Y3", {{1, 0, 1.0, 0, false, 0, 0}, {1, 0, 2.0, 0, true, 2, 2.0}, {1, 0, 3.0, 0, false, 0, 0}}},
        {"B*Y1",
         {{1, 0, 1.0, 0, true, 1.0, 1.0}, {1, 1, 2.0, 0, true, 2.0, 2.0}, {2, 1, 3.0, 0, false, 0, 0}}},
        {"Z0Y4",
         {{1, 0, 1.0, 0, true, 1.0, 1.0}, {2, 0, 2.0, 0, true, 0.0, 2.0}, {1, 1, 3.0, 0, false, 0, 0}}},
        // Count events report their value and never advance the sequence.
        {"C0",
         {{3, 0, 1.0, 7, true, 7, 1.0},
          {3, 1, 2.0, 9, false, 0, 0},
          {3, 0, 3.0, 8, true, 8, 3.0},
          {1, 0, 4.0, 0, false, 0, 0}}},
        // An unknown letter is skipped; the pairs around it still count.
        {"B0X1B1", {{1, 0, 1.0, 0, false, 0, 0}, {1, 1, 1.5, 0, true, 0.5, 1.5}}},
        // The last channel's id (3) is below the first's (5): the elapsed time turns negative.
        {"B0B1G1", {{1, 0, 1.0, 0, false, 0, 0}, {1, 1, 1.25, 0, true, -0.25, 1.25}}},
        {"B0B1G2", {{1, 0, 1.0, 0, false, 0, 0}, {1, 1, 1.25, 0, true, 0.25, 1.25}}},
        {"B0U0Y2T1", {{1, 0, 1.0, 0, false, 0, 0}, {2, 0, 1.5, 0, true, 1.0, 1.0}}},
        {"B0U0Y5", {{1, 0, 1.0, 0, false, 0, 0}, {2, 0, 1.5, 0, true, 1.25, 1.5}}},
        {"B0Y9T9", {{1, 0, 1.0, 0, true, 0.0, 1.0}}},
        // Auto reset after two results: the count starts again.
        {"B0Y3A2",
         {{1, 0, 1.0, 0, true, 1, 1.0}, {1, 0, 2.0, 0, true, 2, 2.0}, {1, 0, 3.0, 0, true, 1, 3.0}}},
        // Channels learned from the events: the first seen becomes entry 0, the next entry 1.
        {"Q1B0B1",
         {{1, 2, 1.0, 0, false, 0, 0},
          {1, 1, 1.5, 0, true, 0.5, 1.5},
          {1, 1, 2.0, 0, false, 0, 0},
          {1, 2, 3.0, 0, false, 0, 0},
          {1, 1, 3.5, 0, true, 0.5, 3.5}}},
        // Starting over after a result forgets the learned channels and learns them again.
        {"Q1B0B1A1",
         {{1, 2, 1.0, 0, false, 0, 0},
          {1, 1, 1.5, 0, true, 0.5, 1.5},
          {1, 1, 2.0, 0, false, 0, 0},
          {1, 2, 2.5, 0, true, 0.5, 2.5}}},
        // Only a first transition teaches a channel, and it goes to every entry of that number.
        {"Q1B0U0",
         {{2, 1, 1.0, 0, false, 0, 0}, {1, 0, 2.0, 0, false, 0, 0}, {2, 0, 2.5, 0, true, 0.5, 2.5}}},
        // A final letter without its digit is dropped.
        {"B0B", {{1, 0, 1.0, 0, true, 0.0, 1.0}}},
        {"", {{1, 0, 1.0, 0, false, 0, 0}}},
        // An event kind that is neither a transition nor a count.
        {"B0", {{7, 0, 1.0, 0, false, 0, 0}, {1, 0, 2.0, 0, true, 0.0, 2.0}}},
        // A channel number beyond the sensor's channels stays unbound: any channel matches.
        {"B7", {{1, 2, 1.0, 0, true, 0.0, 1.0}}},
    };
    for (const Case& c : cases) {
        Run(c);
    }
}

TEST_F(TimerTestFixture, UnknownLettersAndLoneLettersAreLogged)
{
    LogCapture log;
    KorvoMacroTimerTest test(&mMeasurement);
    EXPECT_TRUE(test.SetTests(QStringLiteral("B0X1N0B")));
    EXPECT_TRUE(log.Contains(QStringLiteral("SetTests: Unrecognized test 'X'")));
    EXPECT_FALSE(log.Contains(QStringLiteral("Unrecognized test 'N'")));
    EXPECT_EQ(test.GetTests().size(), 1u);
}

TEST_F(TimerTestFixture, RestartForgetsProgressAndBindingFollowsTheSensor)
{
    KorvoMacroTimerTest test(&mMeasurement);
    test.SetTests(QStringLiteral("B0B1Y3"));
    test.BindChannels(false);
    ASSERT_EQ(test.GetTests()[0].mChannel, &mChannels[0]);
    EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &mChannels[0], 1.0, 0)));
    test.Restart();
    // After the restart the sequence starts again at entry 0 and the count at 0.
    EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &mChannels[1], 2.0, 0)));
    EXPECT_FALSE(test.Evaluate(MakeDigitalEvent(1, &mChannels[0], 3.0, 0)));
    EXPECT_TRUE(test.Evaluate(MakeDigitalEvent(1, &mChannels[1], 3.5, 0)));
    EXPECT_EQ(test.GetResult(), 1.0);

    // The sensor moved: without force bound entries stay, with force they follow.
    mSensor.mChannels = {&mChannels[2], &mChannels[1]};
    test.BindChannels(false);
    EXPECT_EQ(test.GetTests()[0].mChannel, &mChannels[0]);
    test.BindChannels(true);
    EXPECT_EQ(test.GetTests()[0].mChannel, &mChannels[2]);

    // Without a sensor nothing is bound.
    KorvoMacroTimerTest unbound(nullptr);
    unbound.SetTests(QStringLiteral("B0"));
    unbound.BindChannels(true);
    EXPECT_EQ(unbound.GetTests()[0].mChannel, nullptr);
}

} // namespace
