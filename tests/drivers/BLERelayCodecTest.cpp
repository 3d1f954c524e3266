/*
 * Checks the relay's byte format and the cutting of a byte stream into frames. A table of golden
 * frames fixes the layout: a big-endian length that does not count itself, a two-byte type, then
 * the fields. The codec tests encode and decode against that table and against damaged frames; the
 * reassembly tests feed streams in pieces through Append and take whole frames out with TakeFrame
 * until it asks for more.
 */
#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/common/RelayFrameReassembler.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <vector>

namespace {

QByteArray BleHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

RelayDeviceReport BleSampleReport()
{
    // The values differ in sign and kind so that swapped fields show, and 1.5 has an exact binary
    // form, 3FF8000000000000, which allows comparing with equality. inUse is left unset and is
    // expected to be false.
    RelayDeviceReport report;
    report.record.name = QStringLiteral("AB");
    report.record.interfaceType = 1030;
    report.record.rssi = -60;
    report.record.distance = 1.5;
    report.record.connected = true;
    report.record.nameFlagA = true;
    return report;
}

// One message of every type with the bytes it must become.
std::vector<std::pair<RelayMessage, QByteArray>> BleGoldenFrames()
{
    // Texts go out as big-endian UTF-16 after a count in bytes, so A is 00000002 0041. Integers
    // are big-endian too: 0x372A, the 14122 used further down, becomes 0000372A.
    RelaySendData send{QStringLiteral("A"), 0x372A, QByteArray::fromHex("010203"), 3, false};
    // An empty text has count 0, while a null one, as in the RelayDisconnect row, has count
    // FFFFFFFF; the two have to stay distinct on the wire.
    RelayDataReceived received{QStringLiteral(""), 0xFFFFFFFF, QByteArray(""), 0};
    return {
        {RelayStartScan{}, BleHex("00000002 0001")},
        {RelayStopScan{}, BleHex("00000002 0002")},
        {RelayAck{true}, BleHex("00000003 0003 01")},
        {BleSampleReport(), BleHex("00000021 0004 00000406 00000000 FFFFFFC4 3FF8000000000000 01 00 01 "
                                   "00000004 00410042")},
        {RelayConnect{QStringLiteral("AB")}, BleHex("0000000A 0005 00000004 00410042")},
        {RelayDisconnect{QString()}, BleHex("00000006 0006 FFFFFFFF")},
        {RelayDisconnected{QStringLiteral("A"), -1}, BleHex("0000000C 0007 00000002 0041 FFFFFFFF")},
        {RelayEnableNotifications{QStringLiteral("A"), 0x4A010203, true},
         BleHex("0000000D 0008 00000002 0041 4A010203 01")},
        {send, BleHex("00000018 0009 00000002 0041 0000372A 00000003 010203 00000003 00")},
        {received, BleHex("00000012 000A 00000000 FFFFFFFF 00000000 00000000")},
        {RelayCharacteristicError{QStringLiteral("A"), 14122, -1},
         BleHex("00000010 000B 00000002 0041 0000372A FFFFFFFF")},
        {RelayLinkError{QString::fromUtf8("\xE2\x82\xAC"), 1},
         BleHex("0000000C 000C 00000002 20AC 00000001")},
        {RelaySetLanguage{QString(), QStringLiteral("de")},
         BleHex("0000000E 000D FFFFFFFF 00000004 00640065")},
    };
}

TEST(BLERelayCodec, EveryMessageTypeEncodesToItsFrameAndDecodesBack)
{
    for (const auto& [message, golden] : BleGoldenFrames()) {
        int16_t type = 0;
        ASSERT_TRUE(RelayCodec::FrameType(golden, type));
        SCOPED_TRACE(RelayCodec::TypeName(type));
        // The wire number is the variant's position plus one: RelayStartScan has index 0 and type
        // 1, RelaySetLanguage index 12 and type 13. Reordering the alternatives of RelayMessage
        // would therefore break this check.
        EXPECT_EQ(type, int16_t(message.index() + 1));

        // Starts non-empty because Encode has to append and leave earlier bytes alone.
        QByteArray out("prefix");
        ASSERT_TRUE(RelayCodec::Encode(message, out));
        EXPECT_EQ(out, "prefix" + golden) << out.toHex().toStdString();

        RelayMessage decoded;
        ASSERT_EQ(RelayCodec::Decode(golden, decoded), RelayCodec::DecodeStatus::Ok);
        EXPECT_EQ(decoded.index(), message.index());
        // Null and empty texts and byte arrays survive: encoding the decoded message gives the same bytes.
        EXPECT_EQ(RelayCodec::Frame(decoded), golden);
    }
}

TEST(BLERelayCodec, DecodedFieldsMatchTheMessage)
{
    RelayDeviceReport report;
    ASSERT_EQ(RelayCodec::Decode(RelayCodec::Frame(BleSampleReport()), report), RelayCodec::DecodeStatus::Ok);
    EXPECT_EQ(report.record.name, QStringLiteral("AB"));
    EXPECT_EQ(report.record.interfaceType, 1030);
    EXPECT_EQ(report.record.rssi, -60);
    EXPECT_EQ(report.record.distance, 1.5);
    EXPECT_TRUE(report.record.connected);
    EXPECT_FALSE(report.record.inUse);
    EXPECT_TRUE(report.record.nameFlagA);

    // The emoji lies outside the 16-bit range and takes two UTF-16 units, at positions 4 and 5, so
    // the 14 units of the name need 28 bytes.
    const QString name = QString::fromUtf8("Temp\xF0\x9F\x98\x80 480-271");
    RelaySendData send{name, 0x4A010203, QByteArray(300, '\x7F'), 300, true};
    RelaySendData back;
    ASSERT_EQ(RelayCodec::Decode(RelayCodec::Frame(send), back), RelayCodec::DecodeStatus::Ok);
    EXPECT_EQ(back.name, name);
    EXPECT_TRUE(back.name.at(4).isHighSurrogate());
    EXPECT_EQ(back.charId, 0x4A010203u);
    EXPECT_EQ(back.data, send.data);
    EXPECT_EQ(back.size, 300);
    EXPECT_TRUE(back.ackRequested);
    EXPECT_TRUE(RelayCodec::Frame(RelayDisconnect{QString()}).size() == 10);
}

TEST(BLERelayCodec, BadFramesAreReportedWithoutReadingPastThem)
{
    struct Case
    {
        const char* what;
        QByteArray frame;
        RelayCodec::DecodeStatus status;
    };
    // Two rows show the order of checks: type 0x63 with a correct length is UnknownType, with a
    // wrong one Malformed, so the length is judged before the type. FFFFFFFE is even, so an
    // odd-count check does not catch it, and it is not the null marker FFFFFFFF; it has to fail
    // against the bytes left. Extra bytes after the last known field are accepted.
    const Case cases[] = {
        {"shorter than a header", BleHex("00000002 00"), RelayCodec::DecodeStatus::Malformed},
        {"length says more than came", BleHex("00000006 0005 0000"), RelayCodec::DecodeStatus::Malformed},
        {"length says less than came", BleHex("00000002 0001 00"), RelayCodec::DecodeStatus::Malformed},
        {"field missing", BleHex("00000002 0003"), RelayCodec::DecodeStatus::Malformed},
        {"text runs past the frame", BleHex("0000000A 0005 00000010 00410042"),
         RelayCodec::DecodeStatus::Malformed},
        {"text count near 4 GiB", BleHex("0000000A 0005 FFFFFFFE 00410042"),
         RelayCodec::DecodeStatus::Malformed},
        {"odd text count", BleHex("00000009 0005 00000003 004100"), RelayCodec::DecodeStatus::Malformed},
        {"data runs past the frame", BleHex("00000017 000A 00000002 0041 00000001 7FFFFFFF 010203 00000003"),
         RelayCodec::DecodeStatus::Malformed},
        {"unknown type", BleHex("00000003 0063 01"), RelayCodec::DecodeStatus::UnknownType},
        {"unknown type, bad length", BleHex("00000009 0063 01"), RelayCodec::DecodeStatus::Malformed},
        {"type zero", BleHex("00000002 0000"), RelayCodec::DecodeStatus::UnknownType},
        {"trailing bytes after the fields", BleHex("00000004 0003 01FF"), RelayCodec::DecodeStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to a type that no Ok row yields, so a failed decode that replaced the message
        // would show.
        RelayMessage message = RelayStopScan{};
        EXPECT_EQ(RelayCodec::Decode(c.frame, message), c.status);
        if (c.status != RelayCodec::DecodeStatus::Ok) {
            EXPECT_TRUE(std::holds_alternative<RelayStopScan>(message));
        }
    }
    // A reader of one type refuses a frame of another, whose fields would read as garbage.
    RelayAck ack{true};
    EXPECT_EQ(RelayCodec::Decode(RelayCodec::Frame(RelayConnect{QStringLiteral("AB")}), ack),
              RelayCodec::DecodeStatus::Malformed);
    EXPECT_TRUE(ack.result);
}

TEST(BLERelayCodec, DataSizeNeverPointsPastTheDataThatCame)
{
    struct Case
    {
        int32_t declared;
        int32_t decoded;
    };
    // Each message carries three bytes but declares its own size. The decoded size is held between
    // 0 and the bytes present: 1000 becomes 3, -5 becomes 0, while a smaller count such as 2 is
    // kept.
    for (const Case& c : {Case{3, 3}, Case{2, 2}, Case{1000, 3}, Case{-5, 0}}) {
        SCOPED_TRACE(c.declared);
        RelayDataReceived sent{QStringLiteral("A"), 1, QByteArray::fromHex("AABBCC"), c.declared};
        RelayDataReceived got;
        ASSERT_EQ(RelayCodec::Decode(RelayCodec::Frame(sent), got), RelayCodec::DecodeStatus::Ok);
        EXPECT_EQ(got.size, c.decoded);
        RelaySendData sentData{QStringLiteral("A"), 1, QByteArray::fromHex("AABBCC"), c.declared, false};
        RelaySendData gotData;
        ASSERT_EQ(RelayCodec::Decode(RelayCodec::Frame(sentData), gotData), RelayCodec::DecodeStatus::Ok);
        EXPECT_EQ(gotData.size, c.decoded);
    }
}

TEST(BLERelayCodec, AFrameTooLongForThePeerIsNotWritten)
{
    QByteArray out("kept");
    // The data alone fills the payload limit, so type, name and the other fields push it over.
    RelaySendData huge{QStringLiteral("A"), 1, QByteArray(RelayCodec::kMaxPayload, 'x'), 0, false};
    EXPECT_FALSE(RelayCodec::Encode(huge, out));
    EXPECT_EQ(out, QByteArray("kept"));
    EXPECT_TRUE(RelayCodec::Frame(huge).isEmpty());

    // The largest payload the peer takes is still written.
    const int fits = RelayCodec::kMaxPayload - 2 - 6 - 4 - 4 - 4 - 1;
    // The 21 bytes taken off are the type (2), the name with its count (6), the identifier (4),
    // the data count (4), the size (4) and the flag (1).
    RelaySendData largest{QStringLiteral("A"), 1, QByteArray(fits, 'x'), fits, false};
    const QByteArray frame = RelayCodec::Frame(largest);
    EXPECT_EQ(frame.size(), RelayCodec::kMaxPayload + 4);
    // Both ends have to agree on the limit: the longest frame Encode writes must not be a
    // BadLength to the reassembler.
    RelayFrameReassembler reassembler;
    reassembler.Append(frame);
    QByteArray taken;
    EXPECT_EQ(reassembler.TakeFrame(taken), RelayFrameReassembler::Result::Frame);
}

QByteArray BleAllGoldenBytes()
{
    QByteArray stream;
    for (const auto& entry : BleGoldenFrames()) {
        stream += entry.second;
    }
    return stream;
}

TEST(BLERelayReassembly, FramesComeOutWholeAndInOrderHoweverTheStreamIsSplit)
{
    const QByteArray stream = BleAllGoldenBytes();
    const auto golden = BleGoldenFrames();
    struct Split
    {
        const char* what;
        std::vector<int> cuts; // chunk sizes, repeated until the stream ends
    };
    const Split splits[] = {
        {"all at once", {stream.size()}}, {"byte by byte", {1}},      {"three bytes", {3}},
        {"header split", {2, 5, 7}},      {"odd sizes", {11, 1, 29}},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(split.what);
        RelayFrameReassembler reassembler;
        QVector<QByteArray> frames;
        int pos = 0;
        for (size_t i = 0; pos < stream.size(); ++i) {
            // The last chunk is cut to what is left: the stream has 217 bytes, so in steps of
            // three the 73rd chunk holds one byte.
            const int n = std::min(split.cuts[i % split.cuts.size()], stream.size() - pos);
            reassembler.Append(stream.constData() + pos, n);
            pos += n;
            QByteArray frame;
            RelayFrameReassembler::Result result;
            // One chunk can finish several frames, so frames are taken until none is complete; all
            // at once means 13 frames after a single Append. The loop also ends on BadLength,
            // which the check after it tells apart.
            while ((result = reassembler.TakeFrame(frame)) == RelayFrameReassembler::Result::Frame) {
                frames.append(frame);
            }
            ASSERT_EQ(result, RelayFrameReassembler::Result::NeedMore);
        }
        ASSERT_EQ(frames.size(), int(golden.size()));
        for (int i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i], golden[size_t(i)].second) << i;
        }
        EXPECT_EQ(reassembler.Buffered(), 0);
    }
}

TEST(BLERelayReassembly, AFrameOverThreeReadsComesOutOnceWhenItsLastByteArrives)
{
    const QByteArray connect = BleHex("0000000A 0005 00000004 00410042");
    const QByteArray ack = BleHex("00000003 0003 01");
    RelayFrameReassembler reassembler;
    QByteArray frame;
    reassembler.Append(connect.left(3));
    EXPECT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::NeedMore);
    // Now 11 of the 14 bytes are in. Length, type and text count are known, yet three bytes of the
    // name are missing, so nothing comes out.
    reassembler.Append(connect.mid(3, 8));
    EXPECT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::NeedMore);
    // The last byte of the first frame and the whole of a second in one read.
    reassembler.Append(connect.mid(11) + ack);
    ASSERT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::Frame);
    EXPECT_EQ(frame, connect);
    ASSERT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::Frame);
    EXPECT_EQ(frame, ack);
    EXPECT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::NeedMore);
}

TEST(BLERelayReassembly, ALengthOfZeroNegativeOrOverTheLimitStopsTheStream)
{
    struct Case
    {
        const char* what;
        const char* head;
        RelayFrameReassembler::Result result;
    };
    // FFFFFFFE is -2 as a signed number. 00010000 is 65536, the largest length accepted, and
    // 00010001 is one more. An allowed length only waits for its bytes, and three bytes are too
    // few to judge.
    const Case cases[] = {
        {"zero", "00000000 0003 01", RelayFrameReassembler::Result::BadLength},
        {"negative", "FFFFFFFE 0003 01", RelayFrameReassembler::Result::BadLength},
        {"over 64 KiB", "00010001 0003 01", RelayFrameReassembler::Result::BadLength},
        {"64 KiB waits for its bytes", "00010000 0003 01", RelayFrameReassembler::Result::NeedMore},
        {"three bytes wait", "000000", RelayFrameReassembler::Result::NeedMore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelayFrameReassembler reassembler;
        // A good frame first: it still comes out, then the stream stops at the bad length.
        reassembler.Append(BleHex("00000002 0001") + BleHex(c.head));
        QByteArray frame;
        ASSERT_EQ(reassembler.TakeFrame(frame), RelayFrameReassembler::Result::Frame);
        // Asking again must not change anything: the result repeats and the bytes stay buffered,
        // seven in the zero case, until Clear drops them.
        const int left = reassembler.Buffered();
        EXPECT_EQ(reassembler.TakeFrame(frame), c.result);
        EXPECT_EQ(reassembler.TakeFrame(frame), c.result);
        EXPECT_EQ(reassembler.Buffered(), left);
        reassembler.Clear();
        EXPECT_EQ(reassembler.Buffered(), 0);
    }
}

TEST(BLERelayReassembly, RandomSplitsOfARandomStreamDecodeToTheSameMessages)
{
    // The fixed seed gives the same stream and the same cuts on each run, so a failure can be
    // repeated.
    QRandomGenerator random(56);
    QByteArray stream;
    QVector<QByteArray> sent;
    for (int i = 0; i < 300; ++i) {
        // Sizes run from 0 to 599, so empty data is possible and each frame stays far below the
        // payload limit.
        QByteArray data(int(random.bounded(0, 600)), Qt::Uninitialized);
        for (char& b : data) {
            b = char(random.bounded(256));
        }
        const QByteArray frame = RelayCodec::Frame(
            RelayDataReceived{QStringLiteral("dev %1").arg(i), random.generate(), data, data.size()});
        sent.append(frame);
        stream += frame;
    }
    RelayFrameReassembler reassembler;
    QVector<QByteArray> got;
    for (int pos = 0; pos < stream.size();) {
        const int n = std::min(int(random.bounded(1, 900)), stream.size() - pos);
        reassembler.Append(stream.mid(pos, n));
        pos += n;
        QByteArray frame;
        while (reassembler.TakeFrame(frame) == RelayFrameReassembler::Result::Frame) {
            RelayDataReceived message;
            ASSERT_EQ(RelayCodec::Decode(frame, message), RelayCodec::DecodeStatus::Ok);
            got.append(frame);
        }
    }
    // Equal lists mean the same count, order and bytes, so a lost, doubled or merged frame fails
    // here.
    EXPECT_EQ(got, sent);
}

} // namespace
