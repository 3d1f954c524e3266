#include "hardware/interfaces/ble/BLELogBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes LogBlock(uint8_t tag, const Bytes& payload)
{
    Bytes out{tag, static_cast<uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes LogPeriod(uint8_t channel, uint32_t us)
{
    return LogBlock(4, {channel, uint8_t(us), uint8_t(us >> 8), uint8_t(us >> 16), uint8_t(us >> 24)});
}

Bytes LogJoin(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Writes down what the walk hands out, as short texts in order.
class BLELogRecordingSink : public BLELog::ISink
{
public:
    std::vector<int> sampleSizes{2, 3};
    std::vector<std::string> events;
    int abortAfter = -1;

    bool Aborted() const override { return abortAfter >= 0 && static_cast<int>(events.size()) >= abortAfter; }
    void OnVersion(int version) override { events.push_back("version " + std::to_string(version)); }
    void OnStartTime(int64_t ms) override { events.push_back("start " + std::to_string(ms)); }
    void OnStartOffset(uint32_t ms) override { events.push_back("offset " + std::to_string(ms)); }
    void OnTrigger(const BLELog::Trigger& t, const std::vector<uint32_t>& periods) override
    {
        events.push_back("trigger " + std::to_string(t.index) + " pre " + std::to_string(t.pre) + " of " +
                         std::to_string(periods.size()));
    }
    int ChannelSampleSize(int c) const override
    {
        return c < static_cast<int>(sampleSizes.size()) ? sampleSizes[static_cast<size_t>(c)] : -1;
    }
    void OnSamples(int c, const uint8_t* bytes, int count) override
    {
        std::string text = "samples " + std::to_string(c) + ":";
        for (int i = 0; i < count; ++i)
            text += " " + std::to_string(bytes[i]);
        events.push_back(text);
    }
    void ApplyPeriods(const std::vector<uint32_t>& periods) override
    {
        std::string text = "periods";
        for (uint32_t p : periods)
            text += " " + std::to_string(p);
        events.push_back(text);
    }
    void OnUnknown(const BLELog::Block& b) override { events.push_back("unknown " + std::to_string(b.tag)); }
    void OnMalformed(const BLELog::Block& b) override
    {
        events.push_back("malformed " + std::to_string(b.tag));
    }
};

std::vector<std::string> BLELogWalk(const Bytes& image, bool metadataOnly = false, int channels = 2,
                                    std::vector<int> sizes = {2, 3})
{
    BLELogRecordingSink sink;
    sink.sampleSizes = std::move(sizes);
    BLELog::ParseImage(image.data(), static_cast<int>(image.size()), metadataOnly, channels, sink);
    return sink.events;
}

using Events = std::vector<std::string>;

TEST(BLELogBlocks, PeriodsApplyInBlockOrderWhenAnotherBlockClosesTheList)
{
    // Channel bytes are informational: the first period goes to channel 0 whatever it says.
    EXPECT_EQ(BLELogWalk(LogJoin({LogPeriod(1, 100), LogPeriod(0, 200), LogBlock(3, {0})})),
              (Events{"periods 100 200"}));
    // A version block between two periods applies the first on its own; the second starts a new list.
    EXPECT_EQ(BLELogWalk(LogJoin({LogPeriod(0, 100), LogBlock(1, {7}), LogPeriod(1, 200), LogBlock(3, {0})})),
              (Events{"version 7", "periods 100", "periods 200"}));
    // Periods still pending at the end of the image are never applied.
    EXPECT_EQ(BLELogWalk(LogPeriod(0, 100)), Events{});
}

TEST(BLELogBlocks, ChannelBytesBecomeWholeSamplesAcrossBlocks)
{
    const Bytes image =
        LogJoin({LogBlock(65, {1, 2, 3, 4, 5, 6, 7}), LogBlock(64, {9, 9}), LogBlock(65, {8, 9})});
    EXPECT_EQ(BLELogWalk(image), (Events{"samples 1: 1 2 3 4 5 6", "samples 0: 9 9", "samples 1: 7 8 9"}));
    // A sample size of 0 cannot split anything: the channel's bytes are dropped.
    EXPECT_EQ(BLELogWalk(LogBlock(64, {1, 2, 3}), false, 1, {0}), Events{});
    // Channels without a sensor, beyond the count, and partial samples at the end give nothing.
    EXPECT_EQ(BLELogWalk(LogJoin({LogBlock(66, {1, 2}), LogBlock(68, {1, 2}), LogBlock(64, {5})}), false, 3,
                         {2, 2, -1}),
              Events{});
}

TEST(BLELogBlocks, LengthByteZeroCarries256BytesAndBlocksMustFit)
{
    Bytes big{64, 0};
    for (int i = 0; i < 256; ++i)
        big.push_back(static_cast<uint8_t>(i));
    const Events events = BLELogWalk(LogJoin({big, LogBlock(1, {3})}), false, 1, {128});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "version 3");

    // A block reaching past the valid bytes ends the walk; earlier blocks count.
    const Bytes cut = LogJoin({LogBlock(1, {1}), Bytes{64, 10, 1, 2}});
    EXPECT_EQ(BLELogWalk(cut), Events{"version 1"});
    EXPECT_EQ(BLELogWalk(Bytes{1}), Events{});
}

TEST(BLELogBlocks, FieldsAreReadLittleEndianAndShortPayloadsAreSkipped)
{
    const Bytes image =
        LogJoin({LogBlock(2, {0x10, 0x32, 0x54, 0x76, 0x98, 0x01, 0, 0}), LogBlock(5, {0xE8, 0x03, 0, 0}),
                 LogPeriod(0, 1000), LogBlock(6, {1, 0, 2, 0x00, 0x08, 10, 0, 20, 0}), LogBlock(2, {1, 2}),
                 LogBlock(6, {1}), LogBlock(0x7F, {1})});
    EXPECT_EQ(BLELogWalk(image), (Events{"start 1754331886096", "offset 1000", "trigger 0 pre 10 of 1",
                                         "periods 1000", "malformed 2", "malformed 6", "unknown 127"}));
}

TEST(BLELogBlocks, MetadataStopsAtTheFirstSampleBlockWithoutSamples)
{
    const Bytes image = LogJoin(
        {LogPeriod(0, 5000), LogBlock(66, {1, 2}), LogBlock(64, {1, 2}), LogBlock(3, {0}), LogBlock(1, {9})});
    // Channel 2 has no sensor, so its block does not end the walk; channel 0's does, after the periods.
    EXPECT_EQ(BLELogWalk(image, true, 3, {2, 2, -1}), (Events{"periods 5000"}));
}

TEST(BLELogBlocks, AbortEndsTheWalkBeforeTheNextBlock)
{
    BLELogRecordingSink sink;
    sink.abortAfter = 1;
    const Bytes image = LogJoin({LogBlock(1, {1}), LogBlock(1, {2})});
    BLELog::ParseImage(image.data(), static_cast<int>(image.size()), false, 1, sink);
    EXPECT_EQ(sink.events, Events{"version 1"});
}

} // namespace
