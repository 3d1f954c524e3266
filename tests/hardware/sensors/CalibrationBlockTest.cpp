/*
 * Checks the byte layout of a calibration block and what survives a trip through
 * WriteCalibrationBlock and ReadCalibrationBlock. A block of 488 bytes holds an 8-byte header,
 * four records of 112 bytes and, from byte 456, four doubles for the points. Some tests write a
 * known set and inspect raw bytes at fixed offsets; others damage a good block and check which
 * slots come back. The offsets are spelled out here so that a moved field fails even when writer
 * and reader still agree with each other.
 */
#include "CalibrationFakes.h"

#include "hardware/sensors/KorvoCalibrationBlock.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

constexpr int kRecordSize = KorvoCalibrationBlock::kRecordSize;

int RecordAt(int slot)
{
    return KorvoCalibrationBlock::kRecordOffset + kRecordSize * slot;
}

uint16_t U16At(const QByteArray& bytes, int offset)
{
    // There is no bounds check: two bytes must be left in the array from the offset on. The
    // position needs no alignment.
    return qFromLittleEndian<uint16_t>(bytes.constData() + offset);
}

double DoubleAt(const QByteArray& bytes, int offset)
{
    // The byte order is converted on the integer and the bits are then copied, so the value is
    // exact on a host of either byte order.
    const uint64_t bits = qFromLittleEndian<uint64_t>(bytes.constData() + offset);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

PolynomialCalibrationEntry MakeEntry(const QString& name, std::vector<double> coefficients,
                                     int32_t independent, int32_t dependent, qint64 milliseconds)
{
    return MakeCalibrationEntry(name, std::move(coefficients), independent, dependent, milliseconds);
}

// Slots 0, 1 and 3 filled (slot 3 with a 20-character name), slot 2 empty.
PolynomialCalibrationSet MakeStoredSet()
{
    PolynomialCalibrationSet set;
    // The name has exactly 16 characters and fills its field, which leaves no room for a closing
    // NUL. Eight coefficients are likewise the most that a record holds.
    set.Set(0, MakeEntry(QStringLiteral("Sixteen chars ok"),
                         {1.5, -2.25, 3e-7, 4.0, -5.5, 6.125, 7e10, -8e-12}, 256, 0xA00, 1700000000123));
    set.Set(1, MakeEntry(QString(), {0.25}, 512, 1280, 0));
    // A time of -86400000 ms, one day before the start of 1970, checks that the field is signed.
    set.Set(3, MakeEntry(QStringLiteral("Twenty characters!!!"), {9.0, 8.0}, 257, 1281, -86400000));
    return set;
}

void ExpectSameEntry(const PolynomialCalibrationEntry& read, const PolynomialCalibrationEntry& written)
{
    // The record keeps 16 UTF-16 units, so a longer name comes back cut, and the expected value
    // has to be cut too.
    EXPECT_EQ(read.mName, written.mName.left(16));
    EXPECT_EQ(read.mCoefficients, written.mCoefficients);
    EXPECT_EQ(read.mIndependentUnit, written.mIndependentUnit);
    EXPECT_EQ(read.mDependentUnit, written.mDependentUnit);
    EXPECT_EQ(read.mDateTime.toMSecsSinceEpoch(), written.mDateTime.toMSecsSinceEpoch());
}

TEST(CalibrationBlock, RoundTripKeepsEverySlotAndThePoints)
{
    const PolynomialCalibrationSet set = MakeStoredSet();
    const std::array<double, 4> points = {1.25, 10.5, 3.75, 31.0};
    const QByteArray bytes = WriteCalibrationBlock(set, &points);
    ASSERT_EQ(bytes.size(), 488);

    KorvoCalibrationBlock block;
    ASSERT_EQ(ReadCalibrationBlock(bytes, block), CalibrationBlockRead::Read);
    for (int slot : {0, 1, 3}) {
        // Asserted rather than expected, because the next line dereferences the slot, which is
        // undefined when it is empty.
        ASSERT_TRUE(block.mSlots[slot].has_value()) << slot;
        ExpectSameEntry(*block.mSlots[slot], *set.Find(slot));
    }
    EXPECT_FALSE(block.mSlots[2].has_value());
    EXPECT_EQ(block.mSlots[3]->mName, QStringLiteral("Twenty character"));
    ASSERT_TRUE(block.mPoints.has_value());
    EXPECT_EQ(*block.mPoints, points);
}

// The fields sit where a sensor that wrote them expects them.
TEST(CalibrationBlock, WritesTheFieldsAtTheirOffsets)
{
    const PolynomialCalibrationSet set = MakeStoredSet();
    const std::array<double, 4> points = {1.0, 2.0, 3.0, 4.0};
    const QByteArray bytes = WriteCalibrationBlock(set, &points);

    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xC5);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x74);
    EXPECT_EQ(U16At(bytes, 2), 488);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + 4), 0u);

    const int slot0 = RecordAt(0);
    EXPECT_EQ(U16At(bytes, slot0), 256);
    EXPECT_EQ(U16At(bytes, slot0 + 2), 0xA00);
    EXPECT_EQ(U16At(bytes, slot0 + 4), 8);
    EXPECT_EQ(U16At(bytes, slot0 + 6), 0);
    EXPECT_EQ(DoubleAt(bytes, slot0 + 8), 1.5);
    // The eighth coefficient starts at 8 + 7 * 8 = 64 and ends at 72, exactly where the creation
    // time begins.
    EXPECT_EQ(DoubleAt(bytes, slot0 + 8 + 7 * 8), -8e-12);
    EXPECT_EQ(qFromLittleEndian<qint64>(bytes.constData() + slot0 + 72), 1700000000123);
    EXPECT_EQ(U16At(bytes, slot0 + 80), 'S');
    EXPECT_EQ(U16At(bytes, slot0 + 80 + 15 * 2), 'k');

    // A short name ends with NUL; coefficients beyond the count are zero.
    const int slot3 = RecordAt(3);
    EXPECT_EQ(U16At(bytes, slot3 + 4), 2);
    EXPECT_EQ(DoubleAt(bytes, slot3 + 8 + 2 * 8), 0.0);
    EXPECT_EQ(U16At(bytes, RecordAt(1) + 80), 0);

    // The empty slot is all zero.
    EXPECT_EQ(bytes.mid(RecordAt(2), kRecordSize), QByteArray(kRecordSize, '\0'));
    EXPECT_EQ(DoubleAt(bytes, 456), 1.0);
    EXPECT_EQ(DoubleAt(bytes, 456 + 24), 4.0);
}

TEST(CalibrationBlock, WithoutPointsTheirPlaceStaysZero)
{
    const QByteArray bytes = WriteCalibrationBlock(MakeStoredSet(), nullptr);
    // Taking the tail without a length also checks that the block ends at 456 + 32 = 488.
    EXPECT_EQ(bytes.mid(456), QByteArray(32, '\0'));
}

// What cannot be read back is not written: the slot goes out empty, with a log line.
TEST(CalibrationBlock, UnstorableSlotsAreWrittenEmpty)
{
    struct Case
    {
        const char* mName;
        std::vector<double> mCoefficients;
        const char* mLog;
    } cases[] = {
        {"nine coefficients", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "9 coefficients"},
        {"not a number", {1.0, std::nan("")}, "not a finite number"},
        {"infinite", {std::numeric_limits<double>::infinity()}, "not a finite number"},
    };
    for (const Case& c : cases) {
        PolynomialCalibrationSet set;
        // The units and the name are set on purpose: the comparison with zeros then shows that the
        // whole record is dropped, not just its coefficients.
        set.Set(2, MakeEntry(QStringLiteral("x"), c.mCoefficients, 1, 2, 0));
        LogCapture log;
        const QByteArray bytes = WriteCalibrationBlock(set, nullptr);
        EXPECT_EQ(bytes.mid(RecordAt(2), kRecordSize), QByteArray(kRecordSize, '\0')) << c.mName;
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.mLog)))
            << c.mName << log.Lines().join('\n').toStdString();
    }
}

// Blocks from the device are outside input: what cannot be used is refused or skipped, with a log line.
TEST(CalibrationBlock, HostileBlocksAreRefusedOrSkipped)
{
    // No points are given here, but the zeros in their place are finite, so the intact block
    // reports points as present; a reader cannot tell unset points from zero ones.
    const QByteArray good = WriteCalibrationBlock(MakeStoredSet(), nullptr);
    struct Case
    {
        const char* mName;
        std::function<void(QByteArray&)> mChange;
        CalibrationBlockRead mResult;
        // Slots that come back (the others are skipped); points usable.
        std::vector<int> mSlots;
        bool mPoints;
        const char* mLog; // empty: nothing needs saying
    } cases[] = {
        {"intact", [](QByteArray&) {}, CalibrationBlockRead::Read, {0, 1, 3}, true, ""},
        {"one byte short",
         [](QByteArray& b) { b.chop(1); },
         CalibrationBlockRead::Short,
         {},
         false,
         "refused"},
        {"empty", [](QByteArray& b) { b.clear(); }, CalibrationBlockRead::Short, {}, false, "refused"},
        {"foreign magic",
         [](QByteArray& b) { PutBlockU16(b, 0, 0); },
         CalibrationBlockRead::ForeignMagic,
         {},
         false,
         ""},
        {"longer than a block",
         [](QByteArray& b) { b.append(QByteArray(100, '\x7f')); },
         CalibrationBlockRead::Read,
         {0, 1, 3},
         true,
         ""},
        {"wrong length field",
         [](QByteArray& b) { PutBlockU16(b, 2, 12); },
         CalibrationBlockRead::Read,
         {0, 1, 3},
         true,
         ""},
        {"count 9",
         [](QByteArray& b) { PutBlockU16(b, RecordAt(1) + 4, 9); },
         CalibrationBlockRead::Read,
         {0, 3},
         true,
         "coefficient count 9"},
        {"count 65535",
         [](QByteArray& b) { PutBlockU16(b, RecordAt(0) + 4, 0xFFFF); },
         CalibrationBlockRead::Read,
         {1, 3},
         true,
         "coefficient count 65535"},
        {"NaN coefficient",
         [](QByteArray& b) { PutBlockDouble(b, RecordAt(3) + 16, std::nan("")); },
         CalibrationBlockRead::Read,
         {0, 1},
         true,
         "not a finite number"},
        {"infinite coefficient",
         [](QByteArray& b) { PutBlockDouble(b, RecordAt(0) + 8, -std::numeric_limits<double>::infinity()); },
         CalibrationBlockRead::Read,
         {1, 3},
         true,
         "not a finite number"},
        {"NaN beyond the count is never read",
         [](QByteArray& b) { PutBlockDouble(b, RecordAt(1) + 16, std::nan("")); },
         CalibrationBlockRead::Read,
         {0, 1, 3},
         true,
         ""},
        {"NaN point",
         [](QByteArray& b) { PutBlockDouble(b, 456 + 8, std::nan("")); },
         CalibrationBlockRead::Read,
         {0, 1, 3},
         false,
         "points skipped"},
        {"extreme creation time",
         [](QByteArray& b) {
             // An extreme time must not cost the whole slot, so slot 0 is still expected back; its
             // date is not compared.
             qToLittleEndian<qint64>(std::numeric_limits<qint64>::max(), b.data() + RecordAt(0) + 72);
         },
         CalibrationBlockRead::Read,
         {0, 1, 3},
         true,
         ""},
    };
    for (const Case& c : cases) {
        // Damage goes into a copy, so that one case does not affect the next.
        QByteArray bytes = good;
        c.mChange(bytes);
        KorvoCalibrationBlock block;
        LogCapture log;
        EXPECT_EQ(ReadCalibrationBlock(bytes, block), c.mResult) << c.mName;
        // Skipping works per slot: a bad record must leave its neighbours readable, so the slots
        // that should survive are checked along with the one that should not.
        for (int slot = 0; slot < 4; ++slot) {
            const bool expected = std::find(c.mSlots.begin(), c.mSlots.end(), slot) != c.mSlots.end();
            EXPECT_EQ(block.mSlots[slot].has_value(), expected) << c.mName << " slot " << slot;
        }
        EXPECT_EQ(block.mPoints.has_value(), c.mPoints) << c.mName;
        // With an empty text the log is left unchecked, so the case makes no statement about it.
        if (*c.mLog != '\0') {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.mLog)))
                << c.mName << ": " << log.Lines().join('\n').toStdString();
        }
    }
}

// UTF-16 names: a NUL ends them early, and code units beyond the ASCII range survive.
TEST(CalibrationBlock, NamesAreUtf16UpToTheFirstNul)
{
    PolynomialCalibrationSet set;
    // The literal is split because a hex escape takes in as many hex digits as follow: without the
    // breaks, the C after \xb0 and the 1 after \x96 would become part of the escape.
    set.Set(0, MakeEntry(QString::fromUtf8("Kal \xc2\xb0"
                                           "C \xe2\x84\x96"
                                           "1"),
                         {1.0}, 0, 0, 0));
    QByteArray bytes = WriteCalibrationBlock(set, nullptr);
    KorvoCalibrationBlock block;
    ASSERT_EQ(ReadCalibrationBlock(bytes, block), CalibrationBlockRead::Read);
    EXPECT_EQ(block.mSlots[0]->mName, QString::fromUtf8("Kal \xc2\xb0"
                                                        "C \xe2\x84\x96"
                                                        "1"));

    // Offset 80 + 2 * 3 is the fourth name unit, the blank after Kal. The units behind it stay in
    // the bytes, so the read has to stop at the NUL.
    PutBlockU16(bytes, RecordAt(0) + 80 + 2 * 3, 0);
    // The same block object is filled again, so the second read has to replace the first name.
    ASSERT_EQ(ReadCalibrationBlock(bytes, block), CalibrationBlockRead::Read);
    EXPECT_EQ(block.mSlots[0]->mName, QStringLiteral("Kal"));
}

} // namespace
