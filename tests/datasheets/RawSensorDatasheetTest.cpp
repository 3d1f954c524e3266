/*
 * Tests the binary form of a sensor datasheet: its layout, its limits and the error code given for
 * each kind of damage. A test usually builds a model with MakeRawDatasheet and AddRawMeasurement,
 * turns it into bytes, sometimes edits them, and reads them into a second model. The main part
 * holds a header, the measurement records and a checksum; from format 2 on, an extension with its
 * own checksum follows. An edit under a checksum must be followed by Reseal, or the reader reports
 * the checksum and not the condition under test. Offsets are written as sums of field lengths, so
 * a layout change has to be carried through them.
 */
#include "RawDatasheetBuilder.h"

#include "datasheets/raw/ByteBufferCursor.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Puts a 32-bit value together from two 16-bit fields, low half first. The upper half is widened
// before the shift so that its top bit cannot land in the sign bit of an int. The offset needs
// four bytes behind it.
uint32_t Word(const QByteArray& bytes, int offset)
{
    return Field16(bytes, offset) | static_cast<uint32_t>(Field16(bytes, offset + 2)) << 16;
}

TEST(RawSensorDatasheetTest, SmallestDatasheetHasItsKnownBytes)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    sheet->mIcon = QByteArray(32, '\0');
    const QByteArray bytes = WrittenBytes(*sheet);
    // The name starts at byte 58 and "X" takes two bytes with its end mark. Twenty more bytes and
    // the four of the checksum make 84, the size also stored at byte 4. The extension size at byte
    // 6 is 0 for version 1.00.
    ASSERT_EQ(bytes.size(), 84);
    EXPECT_EQ(Field16(bytes, 4), 84);
    EXPECT_EQ(Field16(bytes, 6), 0);
    EXPECT_EQ(bytes.right(4), QByteArray::fromHex("49FDFFFF"));
    // The checksum is the inverted sum of the bytes: "abc" adds up to 97 + 98 + 99 = 294, or
    // 0x126, and inverting that gives 0xFFFFFED9. It is stored low byte first, so the ending
    // 49FDFFFF above is the word 0xFFFFFD49.
    EXPECT_EQ(RawSensorDatasheet::Checksum(reinterpret_cast<const uint8_t*>("abc"), 3), 0xFFFFFED9u);

    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    EXPECT_EQ(back.mId, 100);
    EXPECT_EQ(back.mModel, QStringLiteral("ABC"));
    EXPECT_EQ(back.mName, QStringLiteral("X"));
    EXPECT_EQ(back.mIcon.size(), 32);
    EXPECT_EQ(back.GetVersionNumber(), 0x10000u);
}

// One way to spoil a valid datasheet. The name becomes part of the test name, the function edits
// the bytes in place, and the error is the code the reader must give.
struct Refusal
{
    const char* name;
    std::function<void(QByteArray&)> damage;
    uint32_t error;
};

// Two measurements in a format-2 datasheet, so the extension can be damaged as well.
QByteArray TwoMeasurementBytes()
{
    // The command added below gives the extension a record besides those for the names.
    auto sheet = MakeRawDatasheet(100, "2.00");
    AddRawMeasurement(*sheet, 1, QStringLiteral("Temperature"), QStringLiteral("Deg C"));
    AddRawMeasurement(*sheet, 2, QStringLiteral("Voltage"), QStringLiteral("V"));
    sheet->mSupportedCommands.append(qMakePair(uint8_t(5), uint8_t(12)));
    return WrittenBytes(*sheet);
}

// Has no members of its own; it ties the parameter type to a suite name for TEST_P.
class RawDatasheetRefusalTest : public testing::TestWithParam<Refusal>
{
};

TEST_P(RawDatasheetRefusalTest, IsRefusedWithItsErrorCode)
{
    QByteArray bytes = TwoMeasurementBytes();
    {
        // The untouched bytes must read first, so that a refusal below can be put down to the
        // damage alone. The extra scope keeps this model apart from the one that reads the damaged
        // bytes.
        RawSensorDatasheet good;
        ASSERT_TRUE(good.ReadFromBytes(bytes)) << std::hex << good.mErrorCode;
    }
    GetParam().damage(bytes);
    RawSensorDatasheet sheet;
    EXPECT_FALSE(sheet.ReadFromBytes(bytes));
    EXPECT_EQ(sheet.mErrorCode, GetParam().error) << std::hex << sheet.mErrorCode;
}

// The size at byte 4 counts the main checksum, so that checksum begins four bytes before the end
// of the main part. The result follows the size field as it stands at the time of the call, which
// matters when an entry has just patched it.
int MainChecksumOffset(const QByteArray& bytes)
{
    return Field16(bytes, 4) - 4;
}

// Size, limit and count entries are not resealed: their own codes are expected even though the
// checksum no longer fits, so these fields are judged before it. In the first entry the limit is
// raised to 9000 so that 8193 breaks just the fixed maximum of 8192. The last byte of the
// extension checksum is 0xFF for any extension a 16-bit size can describe, so setting it to 0 is a
// real change.
const Refusal kRefusals[] = {
    {"SizeAbove8192", [](QByteArray& b) { Patch16(b, 2, 9000), Patch16(b, 4, 8193); }, kDatasheetTooLarge},
    {"SizeAboveMaxDatasheet", [](QByteArray& b) { Patch16(b, 2, Field16(b, 4) - 1); }, kDatasheetTooLarge},
    {"MaxDatasheetZero", [](QByteArray& b) { Patch16(b, 2, 0); }, kDatasheetTooLarge},
    {"ThirtyThreeMeasurements", [](QByteArray& b) { Patch16(b, 24, 33); }, kDatasheetTooManyMeasurements},
    {"NameChanged", [](QByteArray& b) { b[58] = 'Y'; }, kDatasheetChecksumMismatch},
    {"SizeOneAbove",
     [](QByteArray& b) {
         Patch16(b, 4, Field16(b, 4) + 1);
         // The size is already one too high at this point, so the offset is too, and taking one
         // off gives the true place of the checksum. With S as the old size, S + 1 - 4 - 1 is S -
         // 4.
         Reseal(b, MainChecksumOffset(b) - 1);
     },
     kDatasheetSizeMismatch},
    {"CutInsideRecords", [](QByteArray& b) { b.truncate(100); }, kDatasheetRecordFailed},
    {"CutBeforeChecksum", [](QByteArray& b) { b.truncate(MainChecksumOffset(b)); },
     kDatasheetChecksumMissing},
    // More measurements announced than the bytes hold.
    {"CountAboveRecords",
     [](QByteArray& b) {
         // 32 is the highest count allowed, so the limit lets it through and the reader runs out
         // of records instead.
         Patch16(b, 24, 32);
         Reseal(b, MainChecksumOffset(b));
     },
     kDatasheetRecordFailed},
    {"ExtensionPastTheBytes",
     [](QByteArray& b) {
         // The extension size is in the header, under the main checksum, so the main part is
         // resealed although the extension is what fails.
         Patch16(b, 6, 0xFFFF);
         Reseal(b, MainChecksumOffset(b));
     },
     kDatasheetRecordFailed},
    {"ExtensionRecordPastItsEnd", [](QByteArray& b) { Patch16(b, Field16(b, 4) + 1, 0x7FFF); },
     kDatasheetRecordFailed},
    {"ExtensionChecksumChanged", [](QByteArray& b) { b[b.size() - 1] = 0; }, kDatasheetChecksumMismatch},
    {"ExtensionCutBeforeChecksum", [](QByteArray& b) { b.chop(4); }, kDatasheetChecksumMissing},
};

// GoogleTest needs these names to be unique and free of spaces, which new entries in the table
// must respect.
INSTANTIATE_TEST_SUITE_P(Damaged, RawDatasheetRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Twenty parameters go beyond the sixteen kept for inputs, to show that type 5 is bounded just by
// what its body length can express.
TEST(RawSensorDatasheetTest, TypeFiveMacroCarriesEveryParameterItsBodyHolds)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    RawDatasheetMeasurement& m = AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
    m.mMacro.mType = 5;
    m.mMacro.mInputs = {1};
    for (int i = 0; i < 20; ++i) {
        m.mMacro.mParameters.append(i);
    }
    QByteArray bytes;
    ASSERT_TRUE(sheet->WriteToBytes(bytes)) << std::hex << sheet->mErrorCode;
    // Adds up the start of the name, the name "X", the fixed fields after it, then the record's
    // id, its name "A", its units "V" and the macro type byte. That leads to byte 87, and it holds
    // as long as the sensor name, measurement name and units stay one character long.
    const int bodyLengthAt = 58 + 2 + 20 + 2 + 2 + 2 + 1;
    // The body has two bytes before the parameters and four for each of them, so 82 here.
    ASSERT_EQ(static_cast<uint8_t>(bytes[bodyLengthAt]), 2 + 20 * 4);
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    EXPECT_EQ(back.mMeasurements[0]->mMacro.mParameters, m.mMacro.mParameters);
}

TEST(RawSensorDatasheetTest, ThirtyTwoMeasurementsAreAcceptedAndThirtyThreeNotWritten)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    // Raises the sensor's own size limit to the fixed maximum, so that the number of measurements
    // is what this test runs into.
    sheet->mMaxDatasheet = 8192;
    // IDs are added from high to low, so finding ID 1 at the front afterwards also shows the
    // sorting at full count.
    for (uint16_t id = 32; id >= 1; --id) {
        AddRawMeasurement(*sheet, id, QStringLiteral("M%1").arg(id), QStringLiteral("V"));
    }
    const QByteArray bytes = WrittenBytes(*sheet);
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    ASSERT_EQ(back.mMeasurements.size(), 32u);
    EXPECT_EQ(back.mMeasurements.front()->mId, 1);
    AddRawMeasurement(*sheet, 33, QStringLiteral("M33"), QStringLiteral("V"));
    QByteArray more;
    // The writer applies the same limit as the reader and gives the same code, so it does not
    // produce a datasheet that could not be read back.
    EXPECT_FALSE(sheet->WriteToBytes(more));
    EXPECT_EQ(sheet->mErrorCode, kDatasheetTooManyMeasurements);
}

TEST(RawSensorDatasheetTest, MeasurementsComeOutInAscendingId)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    for (uint16_t id : {5, 1, 3}) {
        AddRawMeasurement(*sheet, id, QStringLiteral("M%1").arg(id), QStringLiteral("V"));
    }
    const QByteArray bytes = WrittenBytes(*sheet);
    // This looks at the model that was written, not the one read back: writing sorts the model's
    // own list, so an index taken before the call may mean another measurement after it.
    EXPECT_EQ(sheet->mMeasurements[0]->mId, 1);
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes));
    QList<int> ids;
    for (const auto& m : back.mMeasurements) {
        ids << m->mId;
    }
    EXPECT_EQ(ids, (QList<int>{1, 3, 5}));
    // The first record is written first whatever the model's order was.
    EXPECT_EQ(Field16(bytes, 58 + 2 + 20), 1);

    // Records that share an id keep their order, so a datasheet written back reads the same.
    AddRawMeasurement(back, 3, QStringLiteral("second 3"), QStringLiteral("V"));
    RawSensorDatasheet twice;
    ASSERT_TRUE(twice.ReadFromBytes(WrittenBytes(back)));
    QStringList names;
    for (const auto& m : twice.mMeasurements) {
        names << m->mName;
    }
    EXPECT_EQ(names, (QStringList{"M1", "M3", "second 3", "M5"}));
}

TEST(RawSensorDatasheetTest, ParameterNumbersAreFloatOnlyForTwoIdRanges)
{
    // The cases sit at the edges: 20000 and 30999 use floats, while 19999, 21000 and 29999 use
    // fixed point.
    struct Case
    {
        uint16_t id;
        bool fixedPoint;
    } cases[] = {{20000, false}, {30999, false}, {19999, true}, {21000, true}, {29999, true}};
    for (const Case& c : cases) {
        auto sheet = MakeRawDatasheet(c.id, "1.00");
        AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V")).mAccuracy = 1.99999;
        const QByteArray bytes = WrittenBytes(*sheet);
        // Id, name, units, macro type and length, flags byte: then the accuracy.
        const uint32_t stored = Word(bytes, 58 + 2 + 20 + 2 + 2 + 2 + 2 + 1);
        // In fixed point 1.99999 times 65536 is 131071.3, kept as 131071 or 0x1FFFF. As a
        // single-precision float it lies 84 steps below 2.0, and 0x40000000 less 84 is 0x3FFFFFAC.
        EXPECT_EQ(stored, c.fixedPoint ? 0x0001FFFFu : 0x3FFFFFAC) << c.id;
        RawSensorDatasheet back;
        ASSERT_TRUE(back.ReadFromBytes(bytes));
        EXPECT_EQ(back.mFixedPoint, c.fixedPoint);
        // The tolerance has to be wider than one fixed-point step, about 0.000015.
        EXPECT_NEAR(back.mMeasurements[0]->mAccuracy, 1.99999, 1e-4);
    }
}

// The same flags byte 0x80 is read in two ways. In version 1.05 it leaves the three visible and
// Roamex flags on and the offset flag off; in 2.00 it means just the offset flag.
TEST(RawSensorDatasheetTest, FlagsByteDependsOnTheVersion)
{
    struct Case
    {
        const char* version;
        bool visibleSds, roamexDefault, roamexDisplay, offsetZero;
    } cases[] = {{"1.05", true, true, true, false}, {"2.00", false, false, false, true}};
    for (const Case& c : cases) {
        auto sheet = MakeRawDatasheet(100, c.version);
        AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
        QByteArray bytes = WrittenBytes(*sheet);
        // The macro added here has an empty body, so the flags byte comes directly after the
        // macro's type and length bytes.
        const int flagsAt = 58 + 2 + 20 + 2 + 2 + 2 + 2;
        bytes[flagsAt] = static_cast<char>(0x80);
        Reseal(bytes, MainChecksumOffset(bytes));
        // Of the two cases only format 2 has an extension, whose checksum is in the last four
        // bytes of the buffer.
        if (c.version[0] == '2') {
            Reseal(bytes, bytes.size() - 4, Field16(bytes, 4));
        }
        RawSensorDatasheet back;
        ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
        const RawDatasheetMeasurement& m = *back.mMeasurements[0];
        EXPECT_EQ(m.mVisibleSds, c.visibleSds) << c.version;
        EXPECT_EQ(m.mRoamexDefault, c.roamexDefault) << c.version;
        EXPECT_EQ(m.mRoamexDisplay, c.roamexDisplay) << c.version;
        EXPECT_EQ(m.mOffsetZero, c.offsetZero) << c.version;
        EXPECT_FALSE(m.mInternal);
    }
}

TEST(RawSensorDatasheetTest, FormatTwoExtensionRoundTrips)
{
    auto sheet = MakeRawDatasheet(100, "2.10");
    sheet->mLanguageId = 0x0407;
    // The escape takes exactly four hex digits, so the text goes on with "hler" after it. The
    // letter lies outside ASCII, which the extension has to carry unharmed.
    sheet->mLocalisedName = QStringLiteral("Temperaturf\u00fchler");
    RawDatasheetMeasurement& m =
        AddRawMeasurement(*sheet, 2, QStringLiteral("Temperature"), QStringLiteral("Deg C"));
    m.mLocalisedName = QStringLiteral("Temperatur");
    m.mLocalisedUnits = QStringLiteral("\u00b0C");
    m.mLocalisedShortName = QStringLiteral("T");
    m.mInternal = m.mZeroOnRead = true;
    m.mMacro.mType = 7;
    m.mMacro.mInputs = {2};
    m.mMacro.mCalFlags = {true, false, true, true};
    // These values are whole multiples of 1/65536, so fixed point keeps them exactly and the lists
    // can be compared without a tolerance.
    m.mMacro.mParameters = {1, -2.5, 0.25, 3};
    sheet->mSupportedCommands = {qMakePair(uint8_t(5), uint8_t(12)), qMakePair(uint8_t(9), uint8_t(0))};
    const QByteArray bytes = WrittenBytes(*sheet);
    ASSERT_EQ(sheet->mErrorCode, 0u);
    EXPECT_EQ(bytes.size(), sheet->mSize + sheet->mExtSize);

    RawSensorDatasheet back;
    // Bytes after the extension are ignored: the reader goes by the sizes in the header and not by
    // the length of the buffer.
    ASSERT_TRUE(back.ReadFromBytes(bytes + QByteArray("trailing")));
    EXPECT_EQ(back.mLanguageId, 0x0407);
    EXPECT_EQ(back.mLocalisedName, sheet->mLocalisedName);
    EXPECT_EQ(back.mSupportedCommands, sheet->mSupportedCommands);
    const RawDatasheetMeasurement& r = *back.mMeasurements[0];
    // No short name is set in this test; what comes back is the first three letters of
    // "Temperature".
    EXPECT_EQ(r.mShortName, QStringLiteral("Tem"));
    EXPECT_EQ(r.mLocalisedUnits, QStringLiteral("\u00b0C"));
    EXPECT_EQ(r.mLocalisedShortName, QStringLiteral("T"));
    EXPECT_TRUE(r.mInternal && r.mZeroOnRead && r.mVisibleSds);
    EXPECT_EQ(r.mMacro.mCalFlags, m.mMacro.mCalFlags);
    EXPECT_EQ(r.mMacro.mParameters, m.mMacro.mParameters);
    // A macro may take its input from its own measurement.
    EXPECT_EQ(r.mMacro.mInputMeasurement, &r);

    // Without a language and commands only the short-name record is written.
    auto bare = MakeRawDatasheet(100, "2.00");
    WrittenBytes(*bare);
    // The record has no content, so it is a type byte and a 16-bit length, and the extension
    // checksum adds four bytes.
    EXPECT_EQ(bare->mExtSize, 7);
}

TEST(RawSensorDatasheetTest, OlderVersionsIgnoreTheExtension)
{
    auto sheet = MakeRawDatasheet(100, "2.00");
    AddRawMeasurement(*sheet, 1, QStringLiteral("Temperature"), QStringLiteral("Deg C"));
    QByteArray bytes = WrittenBytes(*sheet);
    // The version text is replaced by one of equal length, so no offset moves. The extension and
    // its size stay in the bytes, and the version alone makes the reader pass over them.
    bytes.replace(10, 4, "1.05");
    Reseal(bytes, MainChecksumOffset(bytes));
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    // "@" is what these fields hold when no extension has been read.
    EXPECT_EQ(back.mMeasurements[0]->mShortName, QStringLiteral("@"));
    EXPECT_EQ(back.mMeasurements[0]->mLocalisedName, QStringLiteral("@"));
}

TEST(RawSensorDatasheetTest, TypeFiveTakesItsParameterCountFromTheBodyLength)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    RawDatasheetMeasurement& m = AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
    m.mMacro.mType = 5;
    m.mMacro.mInputs = {1};
    m.mMacro.mParameters = {1.5, 2};
    QByteArray bytes = WrittenBytes(*sheet);
    const int bodyLengthAt = 58 + 2 + 20 + 2 + 2 + 2 + 1;
    EXPECT_EQ(bytes.at(bodyLengthAt), 10);
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes));
    EXPECT_EQ(back.mMeasurements[0]->mMacro.mParameters, (QList<double>{1.5, 2}));

    // Reading the new bytes into the same model must also clear the old parameters. The length is
    // now 2, just the bytes before the parameters.
    m.mMacro.mParameters.clear();
    bytes = WrittenBytes(*sheet);
    EXPECT_EQ(bytes.at(bodyLengthAt), 2);
    ASSERT_TRUE(back.ReadFromBytes(bytes));
    EXPECT_TRUE(back.mMeasurements[0]->mMacro.mParameters.isEmpty());
}

TEST(RawSensorDatasheetTest, NonAsciiLatinUnitsDoNotSurviveTheEightBitForm)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QString(QChar(0xB5)) + QLatin1Char('m'));
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(WrittenBytes(*sheet)));
    // A single byte 0xB5 is not valid UTF-8, and U+FFFD is the character Qt puts in for what it
    // cannot decode. The localised units of format 2 do keep such characters, as the round trip
    // test shows.
    EXPECT_EQ(back.mMeasurements[0]->mUnits, QString(QChar(0xFFFD)) + QLatin1Char('m'));
}

TEST(RawSensorDatasheetTest, TooLongMacroTextIsRefusedOnWriting)
{
    // The body length is one byte.
    auto sheet = MakeRawDatasheet(100, "1.00");
    RawDatasheetMeasurement& m = AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
    m.mMacro.mType = 6;
    // 255 characters would fit a one-byte length by themselves, but the body needs one byte more
    // than the text, so 254 is the longest accepted. The second write also shows that a failed one
    // leaves the model usable.
    m.mMacro.mText = QString(255, QLatin1Char('x'));
    QByteArray bytes;
    EXPECT_FALSE(sheet->WriteToBytes(bytes));
    m.mMacro.mText.chop(1);
    ASSERT_TRUE(sheet->WriteToBytes(bytes));
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes));
    EXPECT_EQ(back.mMeasurements[0]->mMacro.mText, m.mMacro.mText);
}

TEST(RawSensorDatasheetTest, DatasheetLargerThanTheWorkingBufferFailsAndIsCut)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    for (uint16_t id = 1; id <= 10; ++id) {
        // Ten names of 1000 characters outgrow the buffer while the records are being written, so
        // the code is that of a failed record and not that of a too large datasheet. The output
        // may hold a cut datasheet, so callers must go by the return value.
        AddRawMeasurement(*sheet, id, QString(1000, QLatin1Char('n')), QStringLiteral("V"));
    }
    QByteArray bytes;
    EXPECT_FALSE(sheet->WriteToBytes(bytes));
    EXPECT_EQ(sheet->mErrorCode, kDatasheetRecordFailed);
    EXPECT_LE(bytes.size(), RawSensorDatasheet::kMaxSize);
}

} // namespace

namespace {

TEST(RawSensorDatasheetTest, MacroBodyLengthDoesNotBoundWhatItsTypeReads)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    RawDatasheetMeasurement& m = AddRawMeasurement(*sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
    m.mMacro.mType = 4;
    m.mMacro.mSubtype = 7;
    m.mMacro.mInputs = {1};
    // Fewer parameters than the type reads are filled with zeros, so the bytes read back.
    m.mMacro.mParameters = {2.5};
    QByteArray bytes = WrittenBytes(*sheet);
    const int bodyLengthAt = 58 + 2 + 20 + 2 + 2 + 2 + 1;
    // Type 4 has three bytes before its parameters and subtype 7 takes two of them, so the length
    // is 11 although just one was set.
    EXPECT_EQ(bytes.at(bodyLengthAt), 3 + 2 * 4);
    RawSensorDatasheet back;
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    EXPECT_EQ(back.mMeasurements[0]->mMacro.mParameters, (QList<double>{2.5, 0}));

    // Other types read their tabled parameters whatever the body length says.
    bytes[bodyLengthAt] = 3 + 4;
    Reseal(bytes, MainChecksumOffset(bytes));
    ASSERT_TRUE(back.ReadFromBytes(bytes)) << std::hex << back.mErrorCode;
    EXPECT_EQ(back.mMeasurements[0]->mMacro.mParameters, (QList<double>{2.5, 0}));
}

} // namespace
