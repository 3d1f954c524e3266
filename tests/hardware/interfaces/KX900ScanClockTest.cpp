/*
 * Checks the arithmetic that turns the channels with sensors and a requested sample period into a
 * scan list, an achievable period, a rate command and a sensor-bus trigger block. A channel mask
 * goes into the scan list builder, and the analog clock takes such a list with the request to give
 * divider, spacing and period. The sample clock fills the list itself and picks its rule by the
 * channel in the query. It also remembers the last request, so the order of calls on one clock
 * matters. The tests call these calculations directly, with no device behind them.
 */
#include "hardware/interfaces/kx900/KX900SampleClock.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"
#include "hardware/interfaces/kx900/KX900Trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

// Order and repeats of the channels leave no trace in the mask, and an empty list gives 0. The
// order of the scan lists expected below therefore comes from the builder.
uint64_t KX900Mask(std::initializer_list<int> channels)
{
    uint64_t mask = 0;
    for (int c : channels) {
        mask |= KX900ScanList::Bit(c);
    }
    return mask;
}

TEST(KX900ScanList, PlacesChannelsOnTheirAdcAndCutsAtTheFirstEmptyPair)
{
    struct Case
    {
        bool large;
        std::initializer_list<int> sensors;
        std::vector<uint8_t> expected;
    };
    // Large lists come out in pairs: sensors 11 and 9 give (11, 14) and (22, 9), where 14 and 22
    // fill places no sensor asked for. Small lists have no such filling: {11} becomes {3}, and 13
    // adds nothing next to 2 and 5.
    const Case cases[] = {
        {true, {11, 9}, {11, 14, 22, 9}},
        {true, {4}, {4, 22}},
        {true, {41}, {4, 22}},            // a mirror brings its analog channel in
        {true, {7, 9, 5}, {7, 9, 5, 22}}, // 7 even, 9 odd, 5 anywhere
        {true, {20}, {}},                 // the fixed group outside the scan list
        {true, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {11, 14, 12, 13, 8, 9, 7, 10, 4, 5}},
        {false, {2, 3}, {2, 3}},
        {false, {11}, {3}},
        {false, {5, 2, 13}, {2, 5}},
        {false, {}, {}},
    };
    // One vector serves the rows, so Build has to replace what it finds: the row for channel 20
    // expects an empty list straight after {7, 9, 5, 22}.
    std::vector<uint8_t> list;
    for (const Case& c : cases) {
        KX900ScanList::Build(KX900ChannelMap::For(c.large), KX900Mask(c.sensors), list);
        EXPECT_EQ(list, c.expected) << (c.large ? "large " : "small ") << testing::PrintToString(c.sensors);
    }
}

TEST(KX900AnalogClock, TurnsARequestIntoDividerSpacingAndAchievedPeriod)
{
    struct Case
    {
        bool large;
        double period;
        std::vector<uint8_t> scanList;
        bool roundUp;
        double expected;
        int32_t divider;
        int64_t spacingNs;
    };
    // In the large rows with a period, divider × spacing × pairs gives it: 200 × 5000 ns × 1 = 1
    // ms, and 1 × 500 ns × 2 = 1 µs. In the small rows, two channels of the same parity take
    // longer: {2, 4} needs 2 µs where {2, 3} manages 1 µs.
    const Case cases[] = {
        {true, 1e-3, {4, 22}, false, 1e-3, 200, 5000},
        {true, 1e-6, {11, 14, 22, 9}, false, 1e-6, 1, 500}, // two pairs: 1 µs per scan
        {true, 1e-7, {11, 14, 22, 9}, false, 1e-6, 1, 500}, // faster than 1 MHz with pairs: held at 1 µs
        {true, 0, {4, 22}, false, 0, 1, 0},
        {false, 10e-6, {2}, false, 10e-6, 1, 0},
        {false, 1e-6, {2, 4}, false, 2e-6, 1, 0},
        {false, 1e-6, {2, 3}, false, 1e-6, 1, 0},
        {false, 0.5e-6, {2}, false, 0.5e-6, 1, 0},
        {false, 25e-6, {2, 3}, false, 20e-6, 1, 0}, // 24 µs is not a device rate
        {false, 25e-6, {2, 3}, true, 40e-6, 1, 0},  // nor is 26 µs
        {false, 0.25e-3, {2}, false, 0.25e-3, 5, 0},
    };
    for (const Case& c : cases) {
        // The halving is an integer division, so the one-entry list {2} passes 0 pairs and must
        // still give its period.
        const KX900AnalogClock clock = KX900AnalogClock::Compute(
            c.large, c.period, int32_t(c.scanList.size() / 2), c.roundUp, c.scanList);
        EXPECT_NEAR(clock.periodSeconds, c.expected, 1e-12) << c.period << (c.large ? " large" : " small");
        // The row with period 0 has no rate, so its divider and spacing are not compared.
        if (c.expected != 0) {
            EXPECT_EQ(clock.divider, c.divider) << c.period;
            EXPECT_EQ(clock.pairSpacingNs, c.spacingNs) << c.period;
        }
    }
}

TEST(KX900AnalogClock, OutsideValuesNeverDivideByZeroOrOverflow)
{
    const std::vector<uint8_t> none;
    // NaN compares false with everything and can slip through a plain range check; infinity and
    // 1e300 fit no integer, and converting them to one is undefined behaviour. The 0 pairs below
    // add a possible zero divisor.
    const double periods[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -1.0, 1e300, 1e-300};
    for (bool large : {true, false}) {
        for (int pairs : {0, 1, 99}) {
            for (double p : periods) {
                const double result = KX900AnalogClock::Compute(large, p, pairs, true, none).periodSeconds;
                EXPECT_TRUE(std::isfinite(result)) << p << " pairs " << pairs;
                EXPECT_GE(result, 0);
            }
        }
    }
}

TEST(KX900SampleClock, AnswersByTheKindOfTheSensorsChannel)
{
    const KX900ChannelMap large = KX900ChannelMap::For(true);
    KX900SampleClock clock;
    std::vector<uint8_t> list;

    KX900PeriodQuery query;
    query.channel = 20; // fixed analog group, nothing in the scan list
    query.requested = 0.0123;
    // Compared exactly, since the request must come back unchanged; periods that are fitted to a
    // device rate get a tolerance.
    EXPECT_EQ(clock.SupportedPeriod(large, KX900Mask({20}), query, list), 0.0123);
    EXPECT_TRUE(list.empty());

    query.channel = 4;
    query.requested = 1e-3;
    EXPECT_NEAR(clock.SupportedPeriod(large, KX900Mask({4}), query, list), 1e-3, 1e-12);
    EXPECT_EQ(list, (std::vector<uint8_t>{4, 22}));
    // The request stays behind in the clock, where later requests are measured against it.
    EXPECT_EQ(clock.LastRequestedPeriod(), 1e-3);

    // Sensor-bus port in burst mode: the first burst period not below the minimum.
    query = {};
    query.channel = 1;
    query.requested = 1e-6;
    query.burstFlag = true;
    query.supportsTrigger = true;
    // supportsTrigger picks the minimum: with it entry 1 counts, and 3 µs leads to 4 µs; without
    // it entry 0 counts, and 20 µs is itself a burst period.
    query.minimumPeriod[1] = 3e-6;
    EXPECT_NEAR(clock.SupportedPeriod(large, 0, query, list), 4e-6, 1e-15);
    query.supportsTrigger = false;
    query.minimumPeriod[0] = 20e-6;
    EXPECT_NEAR(clock.SupportedPeriod(large, 0, query, list), 20e-6, 1e-15);

    // Digital channel: truncated to whole µs below 1 s, whole ms above.
    query = {};
    query.channel = 23;
    // 1234.5678 µs is cut to 1234 µs. The 2000.9 ms below is cut to 2000 ms, where rounding would
    // give 2001.
    query.requested = 0.0012345678;
    EXPECT_NEAR(clock.SupportedPeriod(large, 0, query, list), 0.001234, 1e-15);
    query.requested = 2.0009;
    EXPECT_NEAR(clock.SupportedPeriod(large, 0, query, list), 2.0, 1e-15);

    // The query still carries 2.0009, so the channel alone decides that nothing is cut. A channel
    // of -1 gives 0, not the request.
    query.channel = 35; // an output: unchanged
    EXPECT_EQ(clock.SupportedPeriod(large, 0, query, list), 2.0009);
    query.channel = -1;
    EXPECT_EQ(clock.SupportedPeriod(large, 0, query, list), 0);
    EXPECT_NEAR(KX900SampleClock::BurstPeriod(1.0), 0.1, 1e-15);
}

TEST(KX900SampleClock, RoundsTowardsTheDirectionOfARepeatedRequest)
{
    const KX900ChannelMap small = KX900ChannelMap::For(false);
    // The three calls must share this clock, as the direction of rounding depends on what it was
    // asked before.
    KX900SampleClock clock;
    std::vector<uint8_t> list;
    KX900PeriodQuery query;
    query.channel = 2;
    query.requested = 25e-6;
    // Larger than anything asked before: up (26 µs, which the device runs at 40 µs).
    EXPECT_NEAR(clock.SupportedPeriod(small, KX900Mask({2}), query, list), 40e-6, 1e-12);
    // The same 25 µs again, now with 40 µs in force, goes down to 24 µs, which runs at 20 µs. The
    // 23 µs after it is below the last request and goes down to 22 µs.
    query.currentPeriod = 40e-6;
    EXPECT_NEAR(clock.SupportedPeriod(small, KX900Mask({2}), query, list), 20e-6, 1e-12);
    query.requested = 23e-6;
    EXPECT_NEAR(clock.SupportedPeriod(small, KX900Mask({2}), query, list), 22e-6, 1e-12);
}

TEST(KX900SampleClock, RateCommandIsWholeSamplesASecondAndSkippedWithoutARate)
{
    uint8_t command[5] = {};
    // 1 / 0.01 s is 100 samples a second, low byte first after the 'A'. A period of 2 s gives half
    // a sample a second, which becomes rate 0 but is still a command.
    ASSERT_TRUE(KX900SampleClock::RateCommand(0.01, command));
    EXPECT_EQ(std::vector<uint8_t>(command, command + 5), (std::vector<uint8_t>{'A', 100, 0, 0, 0}));
    ASSERT_TRUE(KX900SampleClock::RateCommand(2.0, command));
    EXPECT_EQ(std::vector<uint8_t>(command, command + 5), (std::vector<uint8_t>{'A', 0, 0, 0, 0}));
    // 1e-12 s would be 1e12 samples a second, more than four bytes can hold.
    for (double period : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), 1e-12}) {
        EXPECT_FALSE(KX900SampleClock::RateCommand(period, command)) << period;
    }
}

TEST(KX900SensorBusTrigger, BlocksAndCapturesStayInsideTheirLimits)
{
    uint8_t block[KX900SensorBusTrigger::kBlockBytes];
    KX900SensorBusTrigger::SwitchedOff(block);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 10),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}));

    // 600 pre-trigger samples: held at 512 and nothing after; negative slope swaps mode 2 for 3.
    KX900SensorBusTrigger::Armed(2.0, -10.0, 100.0, 0.6, 0.1, 0.001, 3, 2, block);
    // Byte 0 is 2.0 × -10 + 100 = 80. At 1 ms a sample, 0.6 s makes the 600 samples, stored as
    // 0x0200 in bytes 2-3, low byte first.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 10),
              (std::vector<uint8_t>{80, 0, 0x00, 0x02, 0, 0, 0xFF, 0xFF, 0x13, 0}));
    // 300 + 300 samples: the post-trigger count gives way; mode 1.
    KX900SensorBusTrigger::Armed(1.0, 1.0, 0.0, 0.3, 0.3, 0.001, 0, 1, block);
    EXPECT_EQ(block[2] | block[3] << 8, 300);
    EXPECT_EQ(block[4] | block[5] << 8, 212);
    EXPECT_EQ(block[8], 0x90);

    uint8_t answer[12] = {0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0}; // h = 1000
    KX900SensorBusTrigger::Capture capture;
    ASSERT_TRUE(KX900SensorBusTrigger::PlanCapture(answer, 12, 0.001, 0.1, 0.2, 2, capture));
    // The window is 100 + 200 samples ending at 1000, so it starts at 700; the time is 1000 ×
    // 0.001 - 0.2 = 0.8 s. The count is in bytes, 300 × 2 = 600, and the command carries -600
    // (0xFDA8) and 600 (0x0258).
    EXPECT_EQ(capture.triggerIndex, 1000);
    EXPECT_NEAR(capture.triggerTime, 0.8, 1e-9);
    EXPECT_EQ(capture.sampleIndex, 700);
    EXPECT_EQ(capture.count, 600);
    EXPECT_EQ(std::vector<uint8_t>(capture.command, capture.command + 5),
              (std::vector<uint8_t>{0x0C, 0xA8, 0xFD, 0x58, 0x02}));

    // 512 samples of 16 bytes would be 8192 bytes: only the 256 samples that fit the buffer are read.
    ASSERT_TRUE(KX900SensorBusTrigger::PlanCapture(answer, 12, 0.001, 0.3, 0.3, 16, capture));
    EXPECT_EQ(capture.count, KX900SensorBusTrigger::kCaptureBufferBytes);
    // An answer of 9 bytes is refused, and so is a sample period of 0.
    EXPECT_FALSE(KX900SensorBusTrigger::PlanCapture(answer, 9, 0.001, 0.3, 0.3, 2, capture));
    EXPECT_FALSE(KX900SensorBusTrigger::PlanCapture(answer, 12, 0.0, 0.3, 0.3, 2, capture));
}

} // namespace
