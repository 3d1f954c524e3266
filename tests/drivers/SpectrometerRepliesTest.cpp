/*
 * Checks the byte formats exchanged with spectrometers of three protocols, using literal bytes and
 * no device. The product number selects the protocol, the status layout and the scaling of a
 * spectrum, so the same bytes can decode differently from one model to the next. Parsers that can
 * refuse a reply return a bool and write through a reference. The tests give that output a known
 * value beforehand, to show that a refusal leaves it alone.
 */
#include "drivers/spectrometer/SpectrometerReplies.h"

#include <gtest/gtest.h>

using namespace SpectrometerWire;

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Works on its own copy, so one good reply can serve several damaged cases.
QByteArray Flipped(QByteArray bytes, int index, uint8_t mask = 0x01)
{
    bytes[index] = static_cast<char>(bytes[index] ^ mask);
    return bytes;
}

} // namespace

TEST(SpectrometerReplies, FramesAreBuiltAndCheckedByteForByte)
{
    // The integration request for 1000 microseconds, raised to the 4000 the device takes.
    const QByteArray request = BuildFrame(0x03, FramedIntegrationPayload(1000));
    // The fourth byte, 0d, is the whole length of 13: five header bytes, five of payload, two of
    // CRC and the closing 7e. The time 4000 is 0fa0, sent high byte first in three bytes with the
    // top bit set, hence 800fa0.
    EXPECT_EQ(request, Hex("aa00000d03800fa0011149227e"));

    const QByteArray reply = BuildFrame(0x07, "C0:1\n");
    // A reply is read by its size alone: its payload runs from the sixth byte to the last three.
    const QByteArray tail = reply.right(3);
    // The 13-byte reply holds 13 - 5 - 3 = 5 payload bytes. Three trailing bytes stretch that to
    // 8, so the real CRC and terminator come out as data. Eight bytes are the least accepted.
    // Flipping byte 2 makes the length field 010d, or 269, without changing the result.
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool accepted;
        QByteArray payload;
    } cases[] = {
        {"whole frame", reply, true, "C0:1\n"},
        {"trailing bytes", reply + "xyz", true, "C0:1\n" + tail},
        {"empty payload", BuildFrame(0x03, QByteArray()), true, QByteArray()},
        {"eight bytes", reply.left(8), true, QByteArray()},
        {"seven bytes", reply.left(7), false, QByteArray()},
        {"five bytes", reply.left(5), false, QByteArray()},
        {"bad CRC", Flipped(reply, reply.size() - 3), true, "C0:1\n"},
        {"bad terminator", Flipped(reply, reply.size() - 1), true, "C0:1\n"},
        {"length field past the bytes", Flipped(reply, 2), true, "C0:1\n"},
    };
    for (const Case& c : cases) {
        // The marker tells a refused frame, which must not touch the output, from an accepted
        // empty one, which must clear it.
        QByteArray payload = "untouched";
        EXPECT_EQ(ParseFrame(c.bytes, payload), c.accepted) << c.what;
        EXPECT_EQ(payload, c.accepted ? c.payload : QByteArray("untouched")) << c.what;
    }
}

TEST(SpectrometerReplies, RequestEncodings)
{
    // Framed times are held between 4000 and 1000000 (0f4240) and made even, so 100001 goes out as
    // 0186a0, or 100000. Bulk times follow the command byte 02 low byte first: four bytes of
    // microseconds for 0x1022, two of whole milliseconds for 0x1014, where 123999 is cut to 123,
    // or 7b.
    struct Case
    {
        const char* what;
        QByteArray encoded;
        QByteArray expected;
    } cases[] = {
        {"framed time below the floor", FramedIntegrationPayload(1000), Hex("800fa00111")},
        {"framed time above the ceiling", FramedIntegrationPayload(2000000), Hex("8f42400111")},
        {"framed time has its lowest bit cleared", FramedIntegrationPayload(100001), Hex("8186a00111")},
        {"negative framed time", FramedIntegrationPayload(-5), Hex("800fa00111")},
        {"bulk time in microseconds", IntegrationCommand(0x1022, 100000), Hex("02a0860100")},
        {"bulk time in milliseconds", IntegrationCommand(0x1014, 123999), Hex("027b00")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoded.toHex(), c.expected.toHex()) << c.what;
    }
}

TEST(SpectrometerReplies, TextsAndSerialNumbers)
{
    QString text = "untouched";
    EXPECT_FALSE(ParseInformation(Hex("05"), text));
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(ParseInformation(Hex("0501"), text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ParseInformation(QByteArray("\x05\x01") + "350.5\0junk", text));
    EXPECT_EQ(text, "350.5");
    EXPECT_TRUE(ParseInformation(QByteArray("\x05\x01") + QByteArray(40, 'x'), text));
    EXPECT_EQ(text, QString(16, 'x'));
    EXPECT_EQ(ParseFramedInformation(QByteArray(200, 'y')), QString(127, 'y'));

    // Serial numbers come back without a success flag, so an empty string means none was found. A
    // framed reply needs SN: and a later CR within its first 63 characters: after 58 spaces the CR
    // sits at index 66, out of reach.
    struct Case
    {
        const char* what;
        QString parsed;
        QString expected;
    } cases[] = {
        {"vendor from byte 0", ParseSerialNumber(QByteArray("SN42\0\0", 6), 0), "SN42"},
        {"bulk skips the command byte", ParseSerialNumber(QByteArray("\x08SN42\0", 6), 1), "SN42"},
        {"no zero: at most 63", ParseSerialNumber(QByteArray(64, 'z'), 0), QString(63, 'z')},
        {"empty reply", ParseSerialNumber(QByteArray(), 1), ""},
        {"framed", ParseFramedSerialNumber("ID SN:AB123\r\n"), "AB123"},
        {"framed without SN:", ParseFramedSerialNumber("ID AB123\r\n"), ""},
        {"framed without a later CR", ParseFramedSerialNumber("ID SN:AB123\n"), ""},
        {"framed CR beyond 63 characters", ParseFramedSerialNumber(QByteArray(58, ' ') + "SN:AB123\r"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parsed, c.expected) << c.what;
    }
}

TEST(SpectrometerReplies, StatusLayouts)
{
    SpectrometerStatus status;
    // Fields are low byte first: 0008 is 0x0800, or 2048 pixels, and 6400 is 100 milliseconds,
    // reported as 100000 microseconds.
    ASSERT_TRUE(ParseStatus(0x1014, Hex("000864000102010001"), status));
    EXPECT_EQ(status.pixelCount, 2048);
    EXPECT_EQ(status.integrationTime, 100000);
    EXPECT_TRUE(status.lampEnabled);
    EXPECT_EQ(status.triggerMode, 2);
    EXPECT_EQ(status.acquisitionState, 3);
    EXPECT_FALSE(status.timerFlag);
    EXPECT_FALSE(status.highSpeed);

    // Here the time takes four bytes and is already in microseconds. The status object is reused,
    // so old values such as the lit lamp must be overwritten.
    ASSERT_TRUE(ParseStatus(0x1022, Hex("000fa0860100000103080005000001"), status));
    EXPECT_EQ(status.pixelCount, 3840);
    EXPECT_EQ(status.integrationTime, 100000);
    EXPECT_FALSE(status.lampEnabled);
    EXPECT_EQ(status.triggerMode, 1);
    EXPECT_EQ(status.acquisitionState, 3);
    EXPECT_EQ(status.packetsPerSpectrum, 8);
    EXPECT_EQ(status.packetCount, 5);
    EXPECT_TRUE(status.highSpeed);

    // Replies too short for their layout leave the status alone.
    EXPECT_FALSE(ParseStatus(0x1014, Hex("0008640001020100"), status));
    EXPECT_FALSE(ParseStatus(0x1022, Hex("000fa08601000001030800050000"), status));
    // Left over from the last good parse; the refused replies were one byte short, 8 of 9 and 14
    // of 15.
    EXPECT_EQ(status.pixelCount, 3840);
}

TEST(SpectrometerReplies, SpectrumConversions)
{
    // Words are low byte first and scaled so that the largest reading is 100: 0fff gives 4095 /
    // 40.95. HR4000 words are first shifted by 8192 within 14 bits, so 0000 becomes 8192, 1fff
    // becomes 16383 and 2000 becomes 0.
    struct Case
    {
        const char* what;
        uint16_t product;
        QByteArray bytes;
        QVector<double> expected; // empty: refused
    } cases[] = {
        {"HR4000 offset words", 0x1012, Hex("0000ff1f0020"), {8192 / 163.83, 100.0, 0.0}},
        {"maker's twelve bits", 0x0020, Hex("ff0f0000"), {100.0, 0.0}},
        {"framed twelve bits, odd byte dropped", 0x8866, Hex("ff0f7e"), {100.0}},
        {"sixteen bits", 0x1022, Hex("ff7f0100"), {100.0, 1 / 327.67}},
        {"no whole word", 0x1022, Hex("01"), {}},
        {"nothing", 0x1022, QByteArray(), {}},
        {"more words than pixels", 0x1022, QByteArray(2 * 3841, '\0'), {}},
    };
    for (const Case& c : cases) {
        QVector<double> values{-1.0};
        const int32_t pixels = FindModel(c.product)->pixelCount;
        EXPECT_EQ(ConvertSpectrum(c.product, pixels, c.bytes, values), !c.expected.isEmpty()) << c.what;
        if (c.expected.isEmpty()) {
            EXPECT_EQ(values, QVector<double>{-1.0}) << c.what;
            continue;
        }
        ASSERT_EQ(values.size(), c.expected.size()) << c.what;
        for (int i = 0; i < values.size(); ++i) {
            EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << c.what << " pixel " << i;
        }
    }

    // Blocks of 64 low bytes, then the 64 high bytes; a partial block stays zero.
    QByteArray blocked(2 * 64 + 3, '\0');
    // The 131 bytes yield 131 / 2 = 65 values, 64 of them from the full block. Pixel 5 joins the
    // bytes at 5 and 64 + 5 into 0x0210, or 528. The 7f at 128 lies in the partial block, so pixel
    // 64 reads 0.
    blocked[5] = '\x10';
    blocked[64 + 5] = '\x02';
    blocked[128] = '\x7f';
    QVector<double> values(80, -1.0);
    ASSERT_TRUE(ConvertSpectrum(0x1014, 2048, blocked, values));
    ASSERT_EQ(values.size(), 65);
    EXPECT_DOUBLE_EQ(values[5], (2 * 256 + 16) / 40.96);
    EXPECT_DOUBLE_EQ(values[6], 0.0);
    EXPECT_DOUBLE_EQ(values[64], 0.0);
}

TEST(SpectrometerReplies, ModelTable)
{
    struct Case
    {
        uint16_t product;
        const char* name;
        SpectrometerProtocol protocol;
    } cases[] = {
        {0x1014, "USB650", SpectrometerProtocol::BulkCommands},
        {0x1030, "Amadeus", SpectrometerProtocol::BulkCommands},
        {0x0020, "Korvo", SpectrometerProtocol::VendorRequests},
        {0x8866, "Brolight", SpectrometerProtocol::FramedPackets},
        {0x1000, nullptr, SpectrometerProtocol::None},
    };
    for (const Case& c : cases) {
        const SpectrometerModel* model = FindModel(c.product);
        EXPECT_EQ(ProtocolFor(c.product), c.protocol) << c.product;
        // A null name marks a product that must be absent from the table.
        ASSERT_EQ(model != nullptr, c.name != nullptr) << c.product;
        if (model != nullptr) {
            EXPECT_STREQ(model->name, c.name);
        }
    }
}
