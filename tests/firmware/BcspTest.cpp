#include "firmware/Bcsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Result = Bcsp::Decoder::Result;

struct Decoded
{
    std::vector<Bcsp::Packet> packets;
    std::vector<Result> refusals;
};

Decoded FeedAll(const std::vector<std::vector<uint8_t>>& pieces)
{
    Bcsp::Decoder decoder;
    Bcsp::Packet packet;
    Decoded out;
    for (const auto& piece : pieces) {
        for (uint8_t byte : piece) {
            const Result result = decoder.Feed(byte, packet);
            if (result == Result::Packet) {
                out.packets.push_back(packet);
            } else if (result != Result::None && result != Result::Stray) {
                out.refusals.push_back(result);
            }
        }
    }
    return out;
}

std::vector<uint8_t> Frame(uint8_t sequence, uint8_t ack, bool reliable, uint8_t channel,
                           const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    EXPECT_TRUE(Bcsp::Encode(sequence, ack, reliable, channel, payload.data(), int(payload.size()), frame));
    return frame;
}

TEST(BcspTest, CrcMatchesTheReflectedCcittCheckValueSentBitReversed)
{
    const char* check = "123456789";
    // CRC-16 with the reflected 0x1021 polynomial from 0xFFFF gives 0x6F91; it travels bit-reversed.
    EXPECT_EQ(Bcsp::Crc(reinterpret_cast<const uint8_t*>(check), 9), 0x89F6);
}

TEST(BcspTest, FrameOfAKnownPacketIsByteExactAndEscaped)
{
    // Sequence 3, ack 5, reliable, channel 12, payload C0 DB 01.
    const std::vector<uint8_t> frame = Frame(3, 5, true, 12, {0xC0, 0xDB, 0x01});
    const uint8_t h0 = 0x80 | 0x40 | 5 << 3 | 3;
    const uint8_t h1 = 12 | 3 << 4;
    const uint8_t h2 = 0;
    const uint8_t h3 = uint8_t(~(h0 + h1 + h2));
    const uint8_t unescaped[] = {h0, h1, h2, h3, 0xC0, 0xDB, 0x01};
    const uint16_t crc = Bcsp::Crc(unescaped, 7);
    std::vector<uint8_t> expected = {0xC0, h0, h1, h2, h3, 0xDB, 0xDC, 0xDB, 0xDD, 0x01};
    for (uint8_t byte : {uint8_t(crc >> 8), uint8_t(crc)}) {
        if (byte == 0xC0 || byte == 0xDB) {
            expected.push_back(0xDB);
            expected.push_back(byte == 0xC0 ? 0xDC : 0xDD);
        } else {
            expected.push_back(byte);
        }
    }
    expected.push_back(0xC0);
    EXPECT_EQ(frame, expected);
}

TEST(BcspTest, StreamSplitAnywhereDecodesTheSamePackets)
{
    std::vector<uint8_t> payload;
    for (int i = 0; i < 300; ++i) {
        payload.push_back(uint8_t(i * 7 + 0xC0));
    }
    std::vector<uint8_t> stream = {0x11, 0x22}; // line noise before the first frame
    for (const auto& frame : {Frame(1, 2, true, 12, payload), Frame(0, 3, false, 0, {}),
                              Frame(7, 7, false, 1, {0xDA, 0xDC, 0xED, 0xED})}) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        const Decoded decoded = FeedAll({std::vector<uint8_t>(stream.begin(), stream.begin() + long(cut)),
                                         std::vector<uint8_t>(stream.begin() + long(cut), stream.end())});
        ASSERT_EQ(decoded.packets.size(), 3u) << "cut at " << cut;
        EXPECT_TRUE(decoded.refusals.empty());
        const Bcsp::Packet& first = decoded.packets[0];
        EXPECT_EQ(first.length, 300);
        EXPECT_EQ(std::memcmp(first.payload.data(), payload.data(), payload.size()), 0);
        EXPECT_EQ(first.sequence, 1);
        EXPECT_EQ(first.ack, 2);
        EXPECT_TRUE(first.reliable);
        EXPECT_TRUE(first.crcPresent);
        EXPECT_EQ(first.channel, 12);
        EXPECT_EQ(decoded.packets[1].length, 0);
        EXPECT_EQ(decoded.packets[1].ack, 3);
        EXPECT_EQ(decoded.packets[2].sequence, 7);
        EXPECT_EQ(decoded.packets[2].channel, 1);
    }
}

// A damaged frame is refused on its own; the good frame after it still arrives.
TEST(BcspTest, DamagedFramesAreDroppedAndTheNextFrameDecodes)
{
    const std::vector<uint8_t> good = Frame(2, 1, true, 12, {1, 2, 3});
    auto damaged = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> frame = good;
        frame[at] = value;
        return frame;
    };
    // A whole frame of 2049 payload bytes, header check and CRC right: longer than the record.
    const uint8_t h0 = 0x40, h1 = 0x1C, h2 = 0x80;
    std::vector<uint8_t> body = {h0, h1, h2, uint8_t(~(h0 + h1 + h2))};
    body.resize(body.size() + Bcsp::kMaxPayload + 1, 0x01);
    const uint16_t crc = Bcsp::Crc(body.data(), int(body.size()));
    body.push_back(uint8_t(crc >> 8));
    body.push_back(uint8_t(crc));
    std::vector<uint8_t> tooLong = {0xC0};
    for (uint8_t byte : body) {
        if (byte == 0xC0 || byte == 0xDB) {
            tooLong.push_back(0xDB);
            tooLong.push_back(byte == 0xC0 ? 0xDC : 0xDD);
        } else {
            tooLong.push_back(byte);
        }
    }
    tooLong.push_back(0xC0);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> frame;
        Result refusal;
    };
    const Case cases[] = {
        {"header check", damaged(4, uint8_t(good[4] ^ 0x01)), Result::Dropped},
        {"payload byte", damaged(5, uint8_t(good[5] ^ 0x80)), Result::BadCrc},
        {"bad escape", damaged(6, 0xDB), Result::Dropped},
        {"longer than the record", tooLong, Result::Dropped},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 6), Result::Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = FeedAll({c.frame, good});
        ASSERT_EQ(decoded.refusals.size(), 1u);
        EXPECT_EQ(decoded.refusals[0], c.refusal);
        ASSERT_EQ(decoded.packets.size(), 1u);
        EXPECT_EQ(decoded.packets[0].length, 3);
    }
}

TEST(BcspTest, PayloadLongerThanTheRecordIsNotEncoded)
{
    std::vector<uint8_t> payload(Bcsp::kMaxPayload + 1, 0xC0);
    std::vector<uint8_t> frame;
    EXPECT_FALSE(Bcsp::Encode(0, 0, true, 12, payload.data(), int(payload.size()), frame));
    EXPECT_TRUE(Bcsp::Encode(0, 0, true, 12, payload.data(), Bcsp::kMaxPayload, frame));
    EXPECT_LE(int(frame.size()), Bcsp::kMaxFrame);
    const Decoded decoded = FeedAll({frame});
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0].length, Bcsp::kMaxPayload);
}

} // namespace
