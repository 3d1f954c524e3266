/*
 * Checks the pure functions that build and measure Korvo frames, with no driver or simulated
 * sensor involved. The expected frames, checksums and sizes are written out as literals, so a
 * change in byte order, rounding or a limit fails here before it reaches a transfer test. Most
 * tests are tables with one row on each side of a limit.
 */
#include "drivers/ble/KorvoWireFormats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(KorvoWireFormats, ChecksumIsOnesComplementOfByteSum)
{
    const Bytes empty;
    EXPECT_EQ(KorvoWire::BurstChecksum(empty.data(), 0), 0xFFFF);
    // 1 + 2 + 255 is 258, or 0x0102, whose complement is 0xFEFD.
    const Bytes small{1, 2, 0xFF};
    EXPECT_EQ(KorvoWire::BurstChecksum(small.data(), 3), static_cast<uint16_t>(~0x0102u));
    // The sum wraps at 65536: 300 bytes of 0xFF sum to 76500.
    const Bytes big(300, 0xFF);
    // 76500 - 65536 leaves 10964, or 0x2AD4, and its complement is 0xD52B.
    EXPECT_EQ(KorvoWire::BurstChecksum(big.data(), 300), static_cast<uint16_t>(~(76500u % 65536u)));
}

TEST(KorvoWireFormats, ProbeFramesCarryTheirModbusCrc)
{
    struct Case
    {
        // A read frame is six bytes with the register third and the count last, then the two CRC
        // bytes.
        uint8_t reg, count;
        Bytes frame;
    } cases[] = {
        {0x07, 2, {0x01, 0x03, 0x07, 0x00, 0x00, 0x02, 0xC5, 0x7F}},
        {0x09, 7, {0x01, 0x03, 0x09, 0x00, 0x00, 0x07, 0x07, 0x94}},
        {0x26, 4, {0x01, 0x03, 0x26, 0x00, 0x00, 0x04, 0x4F, 0x41}},
        {0x11, 4, {0x01, 0x03, 0x11, 0x00, 0x00, 0x04, 0x41, 0x35}},
    };
    for (const auto& c : cases) {
        const Bytes frame = KorvoWire::OdoReadFrame(c.reg, c.count);
        EXPECT_EQ(frame, c.frame) << int(c.reg);
        uint16_t received = 0, computed = 0;
        EXPECT_TRUE(KorvoWire::OdoCrcMatches(frame, received, computed));
    }
    const float coefficients[5] = {1.5f, -2.f, 0.f, 1e-3f, 42.f};
    const Bytes write = KorvoWire::OdoWriteFrame(0x0F, coefficients, 5);
    ASSERT_EQ(write.size(), 29u);
    // The header counts the same data twice: 10 registers and 20 bytes for five floats. With 7
    // header bytes and 2 CRC bytes that makes 29.
    EXPECT_EQ(Bytes(write.begin(), write.begin() + 7), (Bytes{0x01, 0x10, 0x0F, 0, 0, 10, 20}));
    EXPECT_EQ(KorvoWire::GetF32(write.data() + 7), 1.5f);
    uint16_t received = 0, computed = 0;
    EXPECT_TRUE(KorvoWire::OdoCrcMatches(write, received, computed));
    Bytes damaged = write;
    // Byte 9 lies within the first float, so one flipped data bit has to break the match.
    damaged[9] ^= 1;
    EXPECT_FALSE(KorvoWire::OdoCrcMatches(damaged, received, computed));
}

TEST(KorvoWireFormats, Co2FramesEndInTheirChecksum)
{
    EXPECT_EQ(KorvoWire::Co2Frame(0x87, 0), (Bytes{0xFF, 0x01, 0x87, 0, 0, 0, 0, 0, 0x78}));
    EXPECT_EQ(KorvoWire::Co2Frame(0xA0, 0), (Bytes{0xFF, 0x01, 0xA0, 0, 0, 0, 0, 0, 0x5F}));
    // The value goes high byte first. 0x01 + 0x88 + 0x07 + 0xD0 is 0x160; only 0x60 is kept, and
    // 0x100 - 0x60 is 0xA0.
    EXPECT_EQ(KorvoWire::Co2Frame(0x88, 0x07D0), (Bytes{0xFF, 0x01, 0x88, 0x07, 0xD0, 0, 0, 0, 0xA0}));
}

TEST(KorvoWireFormats, BurstSizesFollowTheLink)
{
    struct Case
    {
        // A link of 21 leaves 19 data bytes, and nothing exceeds 128. Links of 20 and 0 both give
        // 16.
        int link, packet;
    } packets[] = {{20, 16}, {0, 16}, {21, 19}, {130, 128}, {131, 128}, {140, 128}};
    for (const auto& c : packets)
        EXPECT_EQ(KorvoWire::BurstPacketSize(c.link), c.packet) << c.link;

    struct Block
    {
        // Blocks larger than 256 need the extended form and no cable. The direction then selects
        // the link size that counts: receive towards the host, send away from it. With 40 on the
        // relevant side the block is 512 bytes, while 33 or 30 there falls back to 256.
        bool toHost, extended, cabled;
        int send, receive, bytes;
    } blocks[] = {
        {true, false, false, 140, 140, 256}, {true, true, true, 140, 140, 256},
        {true, true, false, 20, 140, 1024},  {true, true, false, 20, 40, 512},
        {true, true, false, 20, 33, 256},    {false, true, false, 40, 20, 512},
        {false, true, false, 30, 20, 256},   {false, true, false, 66, 20, 1024},
    };
    for (const auto& b : blocks)
        EXPECT_EQ(KorvoWire::BurstBlockSize(b.toHost, b.extended, b.cabled, b.send, b.receive), b.bytes)
            << b.toHost << b.extended << b.cabled << " " << b.send << "/" << b.receive;
}

TEST(KorvoWireFormats, TunnelResendListStaysInsideBufferAndSequenceSpace)
{
    std::bitset<KorvoWire::kTunnelSequences> received;
    received.set(0);
    received.set(2);
    // 40 bytes at 18 per packet are sequences 0, 1 and 2, and only 1 is not marked as received.
    EXPECT_EQ(KorvoWire::MissingTunnelSequences(received, 40, 40, 18), (Bytes{1}));
    // A device that claims more than the caller asked for is held to the buffer.
    EXPECT_EQ(KorvoWire::MissingTunnelSequences(received, 60000, 40, 18), (Bytes{1}));
    // However large the buffer, only 256 sequence numbers exist and at most 17 are asked for again.
    std::bitset<KorvoWire::kTunnelSequences> none;
    const Bytes many = KorvoWire::MissingTunnelSequences(none, 1 << 20, 1 << 20, 1);
    ASSERT_EQ(many.size(), 17u);
    EXPECT_EQ(many.front(), 0);
    EXPECT_EQ(many.back(), 16);
    std::bitset<KorvoWire::kTunnelSequences> all;
    all.set();
    EXPECT_TRUE(KorvoWire::MissingTunnelSequences(all, 1 << 20, 1 << 20, 1).empty());
    EXPECT_TRUE(KorvoWire::MissingTunnelSequences(none, -5, 40, 18).empty());
}

TEST(KorvoWireFormats, DisplayTextFitsOnePacket)
{
    struct Case
    {
        // Eight bytes of the packet are not available for text, so 20 leaves 12 and 8 leaves none.
        // The limit stops at 25, which is also the answer for a packet size below 8.
        int packet, limit;
    } cases[] = {{20, 12}, {8, 0}, {34, 25}, {33, 25}, {30, 22}, {7, 25}, {140, 25}};
    for (const auto& c : cases)
        EXPECT_EQ(KorvoWire::DisplayTextLimit(c.packet), c.limit) << c.packet;
}

} // namespace
