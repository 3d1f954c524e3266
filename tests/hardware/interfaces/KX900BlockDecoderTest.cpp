/*
 * Feeds hand-built stream blocks to KX900BlockDecoder and checks what reaches a recording sink. A
 * block is a four-byte header, with marker C3, a type byte and a length, followed by its payload;
 * the type decides whether the payload becomes analog values, digital results, sensor bus bytes, a
 * trigger or an error. The rig sets the scan list and settings before the first poll, because
 * analog codes carry no channel and are assigned by position. Source and decoder keep their state
 * between polls, so a test can cut a block in two or continue a series.
 */
#include "support/devices/KX900StreamParts.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900ScanList.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using KX900Stream::Block;
using KX900Stream::Digital;
using KX900Stream::Halves;
using KX900Stream::Words;

// A decoder of one model with its scan list set, a FIFO and a recording sink.
struct KX900DecoderRig
{
    explicit KX900DecoderRig(bool large, std::vector<uint8_t> scanList = {},
                             KX900AnalogSettings settings = {})
        : decoder(large)
    {
        decoder.Prepare(scanList, settings);
    }
    // Appends and then polls once, so bytes that poll leaves over stay in the source for the next
    // one. The result is false once the decoder has met a stream error.
    bool Feed(const std::vector<uint8_t>& bytes)
    {
        source.Append(bytes);
        return decoder.Poll(source, sink);
    }

    KX900BlockDecoder decoder;
    KX900FifoSource source;
    KX900RecordingSink sink;
};

TEST(KX900BlockDecoder, AnalogBlocksSplitByScanPositionInVoltsAndChannelUnits)
{
    KX900AnalogSettings settings;
    settings.gain[1] = 10; // channel 3
    KX900DecoderRig rig(false, {2, 3, 5}, settings);
    rig.sink.sensors = {2, 3, 5};
    // Two scans: code 0 is +10 V, 8192 is 0 V, 16384 is -10 V.
    const std::vector<uint8_t> block = Block(4, Halves({0, 0, 16384, 8192, 16384, 0}));
    // The header arrives in one poll, the payload in a later one.
    ASSERT_TRUE(rig.Feed({block.begin(), block.begin() + 6}));
    // The first six bytes are the header and one code of the payload. Nothing is delivered for
    // that single code; the header is remembered until the rest arrives.
    EXPECT_TRUE(rig.sink.values.empty());
    EXPECT_NE(rig.decoder.PendingHeader(), 0u);
    ASSERT_TRUE(rig.Feed({block.begin() + 6, block.end()}));

    // Codes go round the list 2, 3, 5, so channel 3 gets the second and fifth: +10 V and -10 V
    // divided by its gain of 10. Channel 5 has the fixed divisor 25.
    EXPECT_EQ(rig.sink.values[2], (std::vector<double>{10, 0}));
    EXPECT_EQ(rig.sink.values[3], (std::vector<double>{1, -1}));
    EXPECT_EQ(rig.sink.values[5], (std::vector<double>{-10.0 / 25, 10.0 / 25}));
    EXPECT_EQ(rig.decoder.PendingHeader(), 0u);
}

TEST(KX900BlockDecoder, LaterScanPairsAreAlignedInTimeAndOutputOnePairsVoltageWithCurrent)
{
    KX900AnalogSettings settings;
    // A spacing of 0.25 in a period of 1.0 means the second pair is sampled a quarter period late,
    // which gives the factor 0.75 in the expected values below.
    settings.pairSpacing = 0.25;
    settings.analogPeriod = 1.0;
    settings.adcOffset[0] = 0.5;
    std::vector<uint8_t> list;
    KX900ScanList::Build(KX900ChannelMap::For(true), KX900ScanList::Bit(11) | KX900ScanList::Bit(12), list);
    ASSERT_EQ(list, (std::vector<uint8_t>{11, 14, 12, 22}));
    KX900DecoderRig rig(true, list, settings);
    rig.sink.sensors = {11, 12};
    // Volts that multiples of 1.25 make exact codes; position 2 (channel 12) is converted by ADC 0 a
    // quarter of the period after position 0.
    const auto code = [](double volts) { return uint16_t((10 - volts) * 16384 / 20); };
    ASSERT_TRUE(
        rig.Feed(Block(4, Halves({code(2.5), code(-10), code(0), 0, code(2.5), code(-10), code(5), 0}))));
    // A separate block with a single scan, to show that the last value of the block before is kept
    // for the alignment.
    ASSERT_TRUE(rig.Feed(Block(4, Halves({code(2.5), code(-10), code(7.5), 0}))));

    // Channel 11: 1.5 × volts, current from position 1 with ADC 0's offset, ÷ 3.413.
    ASSERT_EQ(rig.sink.values[11].size(), 6u);
    // The ADC offset is taken off before scaling: (2.5 - 0.5) × 1.5 = 3.0.
    EXPECT_DOUBLE_EQ(rig.sink.values[11][0], 3.0);
    EXPECT_DOUBLE_EQ(rig.sink.values[11][1], -10.5 / 3.413);
    // Channel 12: the first value seeds itself, then each is moved a quarter back towards its
    // predecessor, across blocks too.
    EXPECT_EQ(rig.sink.values[12],
              (std::vector<double>{-0.5, (4.5 + 0.5) * 0.75 - 0.5, (7.0 - 4.5) * 0.75 + 4.5}));
}

TEST(KX900BlockDecoder, SummedSamplesDivideByTheirCountAndACountOfZeroIsDropped)
{
    // With one channel in the list, each sum after the leading count is a scan of its own.
    KX900DecoderRig rig(false, {2});
    rig.sink.sensors = {2};
    LogCapture log;
    ASSERT_TRUE(rig.Feed(Block(9, Words({0, 8192}))));
    EXPECT_TRUE(rig.sink.values.empty());
    EXPECT_TRUE(log.Contains("sum count of 0"));
    // 4 × 16384 divided by the count of 4 is code 16384, or -10 V; a sum of 0 is code 0, or +10 V.
    ASSERT_TRUE(rig.Feed(Block(9, Words({4, 4 * 16384, 0}))));
    EXPECT_EQ(rig.sink.values[2], (std::vector<double>{-10, 10}));
    EXPECT_TRUE(rig.sink.errors.empty());
}

TEST(KX900BlockDecoder, DigitalWordsBecomeEdgesEchoTimesAndCounts)
{
    KX900DecoderRig rig(true);
    rig.sink.sensors = {25, 26, 27, 28, 30};
    // Channels 27 and 28 share one sensor, which lets the decoder combine the two rotary readings.
    rig.sink.sensorOf = {{27, 1}, {28, 1}};
    rig.sink.rotary = {27, 28};
    rig.sink.firstSampleTime = {{26, 0.001}};
    ASSERT_TRUE(rig.Feed(Block(5, Words({
                                      Digital(0, 15, 0),      // epoch rollover
                                      Digital(1500000, 0, 1), // edge to state 1 on channel 23
                                      Digital(300, 2, 3),     // echo 300 µs, offset 329 µs: 0
                                      Digital(2000, 3, 3),    // echo on channel 26: 2000 - 1329
                                      Digital(100, 4, 2),     // rotary first channel: held
                                      Digital(40, 5, 2),      // rotary second channel: 100 - 40
                                      Digital(0x12345, 7, 2), // plain counter: low two bytes
                                      Digital(5, 13, 0),      // beyond the last digital channel
                                  }))));
    ASSERT_EQ(rig.sink.edges.size(), 1u);
    // The rollover adds 60 s to the 1500000 µs of the edge, giving 61.5 s.
    EXPECT_NEAR(rig.sink.edges[0].time, 61.5, 1e-9);
    EXPECT_EQ(rig.sink.edges[0].channel, 23);
    EXPECT_EQ(rig.sink.edges[0].state, 1);
    EXPECT_EQ(rig.decoder.DigitalEpochs(), 1);

    ASSERT_EQ(rig.sink.bytes[25].size(), 1u);
    EXPECT_EQ(KX900RecordingSink::AsWord(rig.sink.bytes[25][0]), 0u);
    // The echo offset is the fixed 329 µs plus this channel's first sample time of 0.001 s, so
    // 2000 - 1329 = 671. On channel 25, 300 - 329 would be negative and is held at 0.
    EXPECT_EQ(KX900RecordingSink::AsWord(rig.sink.bytes[26][0]), 671u);
    EXPECT_TRUE(rig.sink.bytes[27].empty());
    ASSERT_EQ(rig.sink.bytes[28].size(), 1u);
    EXPECT_EQ(KX900RecordingSink::AsWord(rig.sink.bytes[28][0]), 60u);
    ASSERT_EQ(rig.sink.bytes[30][0].size(), 2u);
    EXPECT_EQ(KX900RecordingSink::AsWord(rig.sink.bytes[30][0]), 0x2345u);
}

TEST(KX900BlockDecoder, TimedAndDifferenceValuesReachOnlyChannelsThatExist)
{
    KX900DecoderRig rig(false);
    rig.sink.sensors = {2, 5, 7};
    LogCapture log;
    // The words are pairs of channel and signed value in thousandths, so -2500 on channel 7 is
    // -2.5. Channels 99 and -1 do not exist, and their pairs are passed over without an error.
    ASSERT_TRUE(rig.Feed(Block(10, Words({7, uint32_t(-2500), 99, 1000, uint32_t(-1), 1000}))));
    ASSERT_EQ(rig.sink.bytes[7].size(), 1u);
    EXPECT_EQ(KX900RecordingSink::AsDouble(rig.sink.bytes[7][0]), -2.5);

    // A difference block starts with its divisor, followed by channel, start and end for each
    // entry; a divisor of 0 discards the whole block but decoding goes on.
    ASSERT_TRUE(rig.Feed(Block(11, Words({0, 5, 0, 16384}))));
    EXPECT_TRUE(rig.sink.bytes[5].empty());
    EXPECT_TRUE(log.Contains("divisor of 0"));
    // ((end - start) / d) × 2^-14 × 10, channel 5 scaled ÷ 25; start above end stays signed.
    ASSERT_TRUE(rig.Feed(Block(11, Words({2, 5, 0, 16384, 2, 16384, 0, 40, 0, 1}))));
    ASSERT_EQ(rig.sink.bytes[5].size(), 1u);
    // 16384 / 2 × 2^-14 × 10 = 5, then ÷ 25 = 0.2. Channel 2 has start and end swapped and no such
    // divisor, hence -5.0; channel 40 does not exist.
    EXPECT_NEAR(KX900RecordingSink::AsDouble(rig.sink.bytes[5][0]), 0.2, 1e-12);
    EXPECT_NEAR(KX900RecordingSink::AsDouble(rig.sink.bytes[2][0]), -5.0, 1e-12);
    EXPECT_TRUE(rig.sink.errors.empty());
}

TEST(KX900BlockDecoder, TriggerAndSensorBusBlocksGoToTheirReceivers)
{
    KX900DecoderRig rig(false);
    rig.sink.sensors = {1};
    std::vector<uint8_t> stream;
    for (const auto& block : {Block(1, {1, 2, 3, 4, 5}), Block(0, {9, 9}), Block(3, {7}),
                              Block(6, Words({321})), Block(7, {}), Block(40, {1, 2, 3})}) {
        stream.insert(stream.end(), block.begin(), block.end());
    }
    LogCapture log;
    ASSERT_TRUE(rig.Feed(stream));
    EXPECT_EQ(rig.sink.sensorBus[1], (std::vector<uint8_t>{1, 2, 3, 4, 5})); // unpadded
    EXPECT_EQ(rig.sink.sensorBus.size(), 1u); // port 0 has no sensor, the small model has no port 3
    EXPECT_EQ(rig.sink.triggerPositions, (std::vector<uint32_t>{321}));
    EXPECT_EQ(rig.sink.triggers, 1);
    // The logged word is the block's header: length 0003, type 28 (40 in decimal) and marker c3.
    EXPECT_TRUE(log.Contains("Unsupported data request: 000328c3"));
    // The payload of the unknown block has been consumed too, otherwise its bytes would be read as
    // the next header.
    EXPECT_EQ(rig.source.BytesAvailable(), 0);
}

TEST(KX900BlockDecoder, StreamErrorsStopDecodingAndShortBlocksAreDropped)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> stream;
        bool overflow;
        bool readError;
        std::vector<KX900StreamError::Enum> errors;
    };
    std::vector<uint8_t> badMarker = Block(4, Halves({1, 2}));
    badMarker[0] = 0xC2;
    // Cut to the header and one of its four codes. By itself this would just wait for more data,
    // so the errors in the two cases using it come from the source's flags.
    std::vector<uint8_t> halfBlock = Block(4, Halves({1, 2, 3, 4}));
    halfBlock.resize(6);
    // A trigger block appended as a probe: whether it is counted shows if decoding went on past
    // the block under test.
    const std::vector<uint8_t> afterwards = Block(7, {});
    const auto then = [&](std::vector<uint8_t> first) {
        first.insert(first.end(), afterwards.begin(), afterwards.end());
        return first;
    };
    const Case cases[] = {
        {"bad marker", then(badMarker), false, false, {KX900StreamError::InvalidHeader}},
        {"device overflow", then(Block(8, {})), false, false, {KX900StreamError::DeviceOverflow}},
        {"sensor disconnect",
         then(Block(12, Words({3}))),
         false,
         false,
         {KX900StreamError::SensorDisconnected}},
        {"fifo overflow", halfBlock, true, false, {KX900StreamError::FifoOverflow}},
        {"read error", halfBlock, false, true, {KX900StreamError::ReadError}},
        {"short disconnect", then(Block(12, {1, 2})), false, false, {}},
        {"short trigger position", then(Block(6, {})), false, false, {}},
        {"short sums", then(Block(9, {1})), false, false, {}},
        {"short differences", then(Block(11, {})), false, false, {}},
    };
    for (const Case& c : cases) {
        KX900DecoderRig rig(true, {4, 22});
        rig.sink.sensors = {4};
        rig.source.overflow = c.overflow;
        rig.source.readError = c.readError;
        const bool running = rig.Feed(c.stream);
        // An error makes the poll return false, while a block too short for its type is dropped
        // and the poll still returns true.
        EXPECT_EQ(running, c.errors.empty()) << c.name;
        EXPECT_EQ(rig.sink.errors, c.errors) << c.name;
        // A dropped block leaves the stream in step: the block after it is decoded.
        EXPECT_EQ(rig.sink.triggers, c.errors.empty() ? 1 : 0) << c.name;
        EXPECT_TRUE(rig.sink.triggerPositions.empty()) << c.name;
        EXPECT_EQ(rig.decoder.PendingHeader(), c.errors.empty() ? 0u : rig.decoder.PendingHeader()) << c.name;
    }
}

TEST(KX900BlockDecoder, OnePollStopsAtItsTimeBudgetAndTheNextGoesOn)
{
    KX900DecoderRig rig(true);
    int64_t now = 0;
    // Each reading moves the clock on by 30, so the budget runs out after a fixed number of
    // readings, independent of the machine's speed.
    rig.decoder.SetClock([&now] { return now += 30; });
    std::vector<uint8_t> stream;
    for (int i = 0; i < 10; ++i) {
        const auto block = Block(7, {});
        stream.insert(stream.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(rig.Feed(stream));
    EXPECT_GT(rig.sink.triggers, 0);
    EXPECT_LT(rig.sink.triggers, 10);
    // Polls without appending anything, so the remaining blocks must come from the source. A total
    // of exactly 10 shows that none was lost or decoded twice where a poll stopped.
    while (rig.source.BytesAvailable() > 0) {
        ASSERT_TRUE(rig.decoder.Poll(rig.source, rig.sink));
    }
    EXPECT_EQ(rig.sink.triggers, 10);
}

TEST(KX900BlockDecoder, AnalogPositionsWithoutAChannelDeliverNothing)
{
    // No scan list at all: nothing to split the codes by.
    KX900DecoderRig unprepared(true);
    unprepared.sink.sensors = {4};
    ASSERT_TRUE(unprepared.Feed(Block(4, Halves({1, 2, 3, 4}))));
    // Summed blocks depend on the scan list as well; here a count of 1 and a sum of 2 are dropped,
    // and the poll still succeeds.
    ASSERT_TRUE(unprepared.Feed(Block(9, Words({1, 2}))));
    EXPECT_TRUE(unprepared.sink.values.empty());

    // The empty marker of the large model's list is ordinal 22, which is a channel of its own.
    KX900DecoderRig rig(true, {4, 22});
    rig.sink.sensors = {4, 22};
    // Code 8192 is 0 V for channel 4. Code 0 would be +10 V, but it sits at the marker's position
    // and must not reach channel 22, although a sensor is present there.
    ASSERT_TRUE(rig.Feed(Block(4, Halves({8192, 0}))));
    EXPECT_EQ(rig.sink.values[4], (std::vector<double>{0}));
    EXPECT_EQ(rig.sink.values.count(22), 0u);
}

} // namespace
