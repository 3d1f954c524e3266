/*
 * Writes small firmware files into a temporary folder, loads them through FirmwareImage and checks
 * the resulting bytes, version, page mask or error code. The text comes from the record builders,
 * or is typed by hand where a record has to be wrong. Tables of cases drive the record formats,
 * the version lookup and the binary files. Bank sets are loaded under a main.hex or set.hex that
 * does not exist, so the loader has to find the numbered files beside it. The last two tests need
 * no file and exercise header padding and hex decoding directly.
 */
#include "drivers/firmware/FirmwareImage.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace {

using firmware_records::CyacdRow;
using firmware_records::IntelHex;
using firmware_records::SRecord;

// Takes ints so that a case can list values above 0x7F without a narrowing error; the cast keeps
// the low eight bits. An empty list gives an empty array.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Byte i is (7i + seed) mod 256, so seed 1 gives 1, 8, 15 and seed 2 gives 2, 9, 16. Neighbouring
// bytes differ, so a row stored at a slightly wrong offset no longer compares equal.
QByteArray Pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((i * 7 + seed) & 0xFF));
    }
    return bytes;
}

// Each test object gets its own folder, so a file such as a.hex or versions.txt cannot leak from
// one case into the next, and the folder goes away with the object.
class FirmwareFolder : public ::testing::Test
{
protected:
    // Creates or replaces the file and returns its full path, ready to pass to a load. The QFile
    // closes when the function returns, so the contents are written out before the caller opens
    // the path.
    QString Write(const QString& name, const QByteArray& contents)
    {
        const QString path = mFolder.filePath(name);
        QFile file(path);
        // EXPECT and not ASSERT: ASSERT returns without a value and would not compile in a
        // function that returns a QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    QTemporaryDir mFolder;
};

// A record file loaded into a window: the image is the fill byte except where the segments say.
struct RecordCase
{
    // Becomes the suffix of the test's name through the lambda at the end of the table, so it must
    // be unique there and free of spaces and punctuation.
    const char* name;
    const char* file;
    QByteArray text;
    // Window start. For Intel hex and S-records the segment offsets count from here, so a record
    // at 0x202 with base 0x200 lands at offset 2.
    uint32_t base;
    uint32_t size;
    // A refusal case ends its initializer here, which leaves imageSize zero and segments empty;
    // the test returns before it would use them.
    int error;
    // Expected length after the cut, normally one past the highest byte stored: data at 0x202 and
    // 0x203 in a window at 0x200 gives 4. A blank line in an Intel hex file is the exception and
    // leaves the full window, 0x10 in that case.
    int imageSize;
    std::vector<std::pair<int, QByteArray>> segments;
};

// WithParamInterface adds only the parameter, because FirmwareFolder already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class FirmwareRecordFiles : public FirmwareFolder, public ::testing::WithParamInterface<RecordCase>
{
};

// The return value and mError have to agree: true goes with NoError, false with the code the case
// names. For an accepted file the whole image is compared, so a stray byte outside the segments
// fails as well.
TEST_P(FirmwareRecordFiles, LoadTheWindowOrRefuseTheFile)
{
    const RecordCase& c = GetParam();
    FirmwareImage image;
    // The base is handed over as a signed 32-bit value, so 0xFFFFFF00 goes in as -256, and
    // mBaseAddress is compared after the same cast. The 0xFF is the fill that must show wherever
    // no record wrote.
    const bool ok = image.Load(Write(c.file, c.text), int32_t(c.base), c.size, 0xFF);
    EXPECT_EQ(ok, c.error == FirmwareImageError::NoError);
    EXPECT_EQ(image.mError, c.error);
    if (c.error != FirmwareImageError::NoError) {
        return;
    }
    // A file loaded on its own leaves just the low four bits set; a bank set adds a higher bit for
    // a page such as 5.
    EXPECT_EQ(image.mPageMask, 0x0F);
    EXPECT_EQ(image.mBaseAddress, int32_t(c.base));
    // Built at the cut length and not at the window size, so the comparison also checks where the
    // image ends.
    QByteArray expected(c.imageSize, char(0xFF));
    for (const auto& [offset, bytes] : c.segments) {
        // Replaces as many fill bytes as the segment holds, so the expected length stays at
        // imageSize.
        expected.replace(offset, bytes.size(), bytes);
    }
    // Comparing hex text keeps a mismatch readable in the test output.
    EXPECT_EQ(image.mData.toHex(), expected.toHex());
}

// 0x120 is 288 bytes, the row length the accepted cases use; the row of four bytes in the table is
// refused.
const QByteArray kRow0 = Pattern(0x120, 1);
// One higher than kRow0 at every position, modulo 256, so two swapped rows cannot compare equal.
const QByteArray kRow1 = Pattern(0x120, 2);
// Goes ahead of the rows in the .cyacd cases. On its own it loads as an empty image without an
// error.
const QByteArray kCyacdHeader = "1E9602AA0100\n";

// An extended linear value of 0x0001 gives the base 0x10000, and a segment value of 0x1000 times
// 16 gives the same, so the byte at 0x10 after it lands at 0x10010. A .cyacd row lands at (row -
// start row) x 0x120: base 0x100 makes row 1 the start, so row 2 goes to 0x120, row 0 lies before
// the window, and row 0 of array 1 counts as row 256, far past 0x1000. The bad .cyacd checksum
// comes from turning array number 00 into 01 while keeping the old checksum.
INSTANTIATE_TEST_SUITE_P(
    Formats, FirmwareRecordFiles,
    ::testing::Values(
        RecordCase{"IntelHexDataInTheWindow",
                   "a.hex",
                   IntelHex(0, 0x202, Bytes({1, 2})) + IntelHex(1, 0, {}),
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   4,
                   {{2, Bytes({1, 2})}}},
        RecordCase{"IntelHexExtendedLinearAndSegment",
                   "a.hex",
                   IntelHex(4, 0, Bytes({0, 1})) + IntelHex(0, 0, Bytes({0x11})) +
                       IntelHex(2, 0, Bytes({0x10, 0})) + IntelHex(0, 0x10, Bytes({0x22})),
                   0x10000,
                   0x20,
                   FirmwareImageError::NoError,
                   0x11,
                   {{0, Bytes({0x11})}, {0x10, Bytes({0x22})}}},
        // The end record resets the upper address and reading goes on.
        RecordCase{"IntelHexEndRecordInTheMiddle",
                   "a.hex",
                   IntelHex(4, 0, Bytes({0, 1})) + IntelHex(1, 0, {}) + IntelHex(0, 0x200, Bytes({5})),
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   1,
                   {{0, Bytes({5})}}},
        RecordCase{"IntelHexOneBytePastTheEndIsSkippedWhole",
                   "a.hex",
                   IntelHex(0, 0x200, Bytes({1})) + IntelHex(0, 0x203, Bytes({2, 3})),
                   0x200,
                   4,
                   FirmwareImageError::NoError,
                   1,
                   {{0, Bytes({1})}}},
        // 0xFFFF0000 + 0xFFFF + 2 runs past 4 GiB: never wrapped to the window at 0.
        RecordCase{"IntelHexWrappingAddressIsSkipped",
                   "a.hex",
                   IntelHex(4, 0, Bytes({0xFF, 0xFF})) + IntelHex(0, 0xFFFF, Bytes({1, 2, 3})) +
                       IntelHex(1, 0, {}) + IntelHex(0, 4, Bytes({9})),
                   0,
                   0x10,
                   FirmwareImageError::NoError,
                   5,
                   {{4, Bytes({9})}}},
        // A window reaching past 4 GiB still takes no record that runs past it.
        RecordCase{"IntelHexRecordRunningPast4GiBIsSkipped",
                   "a.hex",
                   IntelHex(4, 0, Bytes({0xFF, 0xFF})) + IntelHex(0, 0xFF00, Bytes({6})) +
                       IntelHex(0, 0xFFFE, Bytes({1, 2, 3, 4})),
                   0xFFFFFF00u,
                   0x200,
                   FirmwareImageError::NoError,
                   1,
                   {{0, Bytes({6})}}},
        RecordCase{"IntelHexBlankLineKeepsTheWholeWindow",
                   "a.hex",
                   IntelHex(0, 0x201, Bytes({7})) + "\n",
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   0x10,
                   {{1, Bytes({7})}}},
        RecordCase{"IntelHexEmptyFile", "a.hex", "", 0x200, 0x10, FirmwareImageError::NoError, 0, {}},
        RecordCase{"IntelHexCrLfLineEnds",
                   "a.hex",
                   IntelHex(0, 0x200, Bytes({1})).replace("\n", "\r\n") +
                       IntelHex(0, 0x201, Bytes({2})).replace("\n", "\r\n"),
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   2,
                   {{0, Bytes({1, 2})}}},
        RecordCase{"IntelHexVersionHeaderIsPassed",
                   "a.hex",
                   "Version-0205\r\n" + IntelHex(0, 0x200, Bytes({1})),
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   1,
                   {{0, Bytes({1})}}},
        RecordCase{"IntelHexBadChecksum", "a.hex", ":020202000102F8\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"IntelHexCountLargerThanTheData", "a.hex", ":030202000102F7\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        // Characters after the checksum are not read.
        RecordCase{"IntelHexTrailingDigits",
                   "a.hex",
                   ":020202000102F700\n",
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   4,
                   {{2, Bytes({1, 2})}}},
        RecordCase{"SRecordTrailingDigits",
                   "a.s28",
                   "S10502000102F5FF\n",
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   2,
                   {{0, Bytes({1, 2})}}},
        RecordCase{"CyacdTrailingDigits",
                   "a.cyacd",
                   kCyacdHeader + CyacdRow(0, 0, kRow0).replace("\n", "00\n"),
                   0,
                   0x1000,
                   FirmwareImageError::NoError,
                   0x120,
                   {{0, kRow0}}},
        RecordCase{"IntelHexNotHex", "a.hex", ":02020200010ZF7\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"UnknownLine", "a.hex", IntelHex(0, 0x200, Bytes({1})) + "hello\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"SRecordAddressSizes",
                   "a.s28",
                   SRecord(0, 0, "hdr") + SRecord(1, 0x200, Bytes({0xA1, 0xA2})) +
                       SRecord(2, 0x210, Bytes({0xB0})) + SRecord(3, 0x220, Bytes({0xC0})) +
                       SRecord(5, 3, {}),
                   0x200,
                   0x100,
                   FirmwareImageError::NoError,
                   0x21,
                   {{0, Bytes({0xA1, 0xA2})}, {0x10, Bytes({0xB0})}, {0x20, Bytes({0xC0})}}},
        // Termination records are skipped; records after them still count.
        RecordCase{"SRecordTerminationsSkipped",
                   "a.s28",
                   SRecord(9, 0, {}) + SRecord(8, 0, {}) + SRecord(7, 0, {}) + SRecord(1, 0x200, Bytes({4})),
                   0x200,
                   0x10,
                   FirmwareImageError::NoError,
                   1,
                   {{0, Bytes({4})}}},
        RecordCase{"SRecordOutsideTheWindow",
                   "a.s28",
                   SRecord(2, 0x8000, Bytes({1})),
                   0x200,
                   0x100,
                   FirmwareImageError::NoError,
                   0,
                   {}},
        RecordCase{"SRecordTypeNotADigit", "a.s28", "SX0502000102F5\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"SRecordBadChecksum", "a.s28", "S10502000102F4\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"SRecordCountShorterThanTheLine", "a.s28", "S10402000102F5\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"SRecordNothingAfterTheType", "a.s28", "S1\n", 0x200, 0x10, FirmwareImageError::BadRecord},
        RecordCase{"SRecordShorterThanItsAddress", "a.s28", "S3030102FB\n", 0x200, 0x10,
                   FirmwareImageError::BadRecord},
        RecordCase{"CyacdRowsAt288ByteSteps",
                   "a.cyacd",
                   kCyacdHeader + CyacdRow(0, 1, kRow1) + CyacdRow(0, 0, kRow0),
                   0,
                   0x1000,
                   FirmwareImageError::NoError,
                   0x240,
                   {{0, kRow0}, {0x120, kRow1}}},
        // Rows count from the window's start row; array 1 lies 256 rows further on.
        RecordCase{"CyacdWindowStartRow",
                   "a.CYACD",
                   kCyacdHeader + CyacdRow(0, 0, kRow0) + CyacdRow(0, 2, kRow1) + CyacdRow(1, 0, kRow0),
                   0x100,
                   0x1000,
                   FirmwareImageError::NoError,
                   0x240,
                   {{0x120, kRow1}}},
        RecordCase{"CyacdEmptyAfterTheHeader",
                   "a.cyacd",
                   kCyacdHeader,
                   0,
                   0x1000,
                   FirmwareImageError::NoError,
                   0,
                   {}},
        RecordCase{"CyacdBlankLine", "a.cyacd", kCyacdHeader + CyacdRow(0, 0, kRow0) + "\n", 0, 0x1000,
                   FirmwareImageError::BadRecord},
        RecordCase{"CyacdShortRow", "a.cyacd", kCyacdHeader + CyacdRow(0, 0, Bytes({1, 2, 3, 4})), 0, 0x1000,
                   FirmwareImageError::BadRecord},
        RecordCase{"CyacdBadChecksum", "a.cyacd",
                   kCyacdHeader +
                       CyacdRow(0, 0, kRow0).replace(QByteArray(":"), QByteArray(":01")).remove(3, 2),
                   0, 0x1000, FirmwareImageError::BadRecord},
        RecordCase{"CyacdNotARow", "a.cyacd", kCyacdHeader + IntelHex(0, 0, kRow0.left(16)), 0, 0x1000,
                   FirmwareImageError::BadRecord}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// The capture is in place before the first load and spans both. The record at 0x10 lies below the
// window of 0x200 to 0x20F; it is counted in the log but does not make the load fail.
TEST_F(FirmwareFolder, RecordsOutsideTheWindowAndRefusedLinesAreLogged)
{
    LogCapture log;
    FirmwareImage image;
    EXPECT_TRUE(image.Load(Write("a.hex", IntelHex(0, 0x10, Bytes({1})) + IntelHex(0, 0x200, Bytes({2}))),
                           0x200, 0x10, 0));
    EXPECT_TRUE(log.Contains(QStringLiteral("1 records outside the window")));
    // The bytes 02, 02, 02, 00, 01 and 02 add up to 9, which calls for the checksum F7, so F8
    // refuses the line.
    EXPECT_FALSE(image.Load(Write("b.hex", ":020202000102F8\n"), 0x200, 0x10, 0));
    EXPECT_TRUE(log.Contains(QStringLiteral("line 1 refused: bad checksum")));
}

// The four data bytes of a type 5 record form the address with the highest byte first. The file
// has no data record at all, and the load still succeeds.
TEST_F(FirmwareFolder, IntelHexStartAddressIsKept)
{
    FirmwareImage image;
    EXPECT_TRUE(image.Load(Write("a.hex", IntelHex(5, 0, Bytes({0x12, 0x34, 0x56, 0x78}))), 0, 0x10, 0));
    EXPECT_EQ(image.mStartAddress, 0x12345678u);
}

// Load's window limit and the file limit are each tried one byte past their value. The tiny valid
// file shows that the window alone causes the first refusals, and the 0x10 window shows that the
// file size alone causes the later one.
TEST_F(FirmwareFolder, OversizeWindowsAndFilesAreRefusedBeforeAllocating)
{
    FirmwareImage image;
    const QString path = Write("a.hex", IntelHex(0, 0, Bytes({1})));
    EXPECT_FALSE(image.Load(path, 0, FirmwareImage::kMaxWindowSize + 1, 0));
    EXPECT_EQ(image.mError, FirmwareImageError::TooLarge);
    EXPECT_TRUE(image.mData.isEmpty());
    QByteArray buffer;
    // ReadRecords grows a short buffer to fit the window, so the size has to be checked first; the
    // buffer staying empty shows that no growth took place.
    EXPECT_FALSE(image.ReadRecords(path, buffer, 0, 0xFFFFFFFFu));
    EXPECT_EQ(image.mError, FirmwareImageError::TooLarge);
    EXPECT_TRUE(buffer.isEmpty());

    QFile big(mFolder.filePath("big.hex"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Setting the length avoids writing that much data from the test. The file is closed before
    // the loads open it by name.
    ASSERT_TRUE(big.resize(FirmwareImage::kMaxFileSize + 1));
    big.close();
    EXPECT_FALSE(image.Load(big.fileName(), 0, 0x10, 0));
    EXPECT_EQ(image.mError, FirmwareImageError::TooLarge);
    // The file limit holds here too, although LoadBinary takes no window.
    EXPECT_FALSE(image.LoadBinary(big.fileName()));
    EXPECT_EQ(image.mError, FirmwareImageError::TooLarge);
}

// The buffer starts empty, so it has to grow before the record can be stored. The bytes at 0x102
// and 0x103 land at offsets 2 and 3, and the cut leaves 4. Offsets 0 and 1 go unchecked, since the
// call passes no fill value.
TEST_F(FirmwareFolder, ReadRecordsGrowsAShortBufferAndCutsIt)
{
    FirmwareImage image;
    QByteArray buffer;
    EXPECT_TRUE(image.ReadRecords(Write("a.s28", SRecord(1, 0x102, Bytes({5, 6}))), buffer, 0x100, 0x100));
    EXPECT_EQ(buffer.mid(2), Bytes({5, 6}));
    EXPECT_EQ(buffer.size(), 4);
}

// A missing .hex name is not yet a failure for Load, which goes on to look for bank files; here
// there is no absent.h03 either.
TEST_F(FirmwareFolder, MissingFileWithoutBanksIsNotFound)
{
    FirmwareImage image;
    EXPECT_FALSE(image.Load(mFolder.filePath("absent.hex"), 0, 0x10, 0));
    EXPECT_EQ(image.mError, FirmwareImageError::FileNotFound);
    QByteArray buffer;
    EXPECT_FALSE(image.ReadRecords(mFolder.filePath("absent.hex"), buffer, 0, 0x10));
    EXPECT_EQ(image.mError, FirmwareImageError::FileNotFound);
}

// Version from the list beside the file, else the file's header. A listed name that only begins
// with the file name matches, its version text being what follows ("z 4.1": major 0, minor 1).
struct VersionCase
{
    const char* name;
    // A null array means that no versions.txt is written, while an empty but non-null one would
    // create an empty file.
    QByteArray list;
    const char* file;
    QByteArray contents;
    // Major number in the upper 16 bits, minor in the lower: 2.05 is (2 << 16) + 5, the minor
    // being read as a decimal number.
    int32_t version;
    // Tells whether the file itself has a version header, not where the version came from: it is
    // true even when the list wins or the header's digits are unusable.
    bool header;
};

class FirmwareVersions : public FirmwareFolder, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(FirmwareVersions, ListFirstThenHeader)
{
    const VersionCase& c = GetParam();
    if (!c.list.isNull()) {
        Write(QStringLiteral("versions.txt"), c.list);
    }
    const QString path = Write(c.file, c.contents);
    FirmwareImage image;
    // Starts at the opposite of the expected value, so the check fails if ReadVersion leaves the
    // flag untouched.
    bool header = !c.header;
    EXPECT_EQ(image.ReadVersion(path, &header), c.version);
    EXPECT_EQ(header, c.header);
    // Loading the file tells the same version.
    image.Load(path, 0, 0x10, 0);
    // Only the version counts here; whether the load itself succeeded is not checked.
    EXPECT_EQ(image.mVersion, c.version);
}

// The listed name matches regardless of case, with a tab or a space before the version. A header
// gives two decimal digits each to major and minor, so 0307 is 3 and 7. In 40000.70000 both parts
// read as zero, although 40000 would fit in 16 unsigned bits; shifted into the upper half it would
// exceed a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Lists, FirmwareVersions,
    ::testing::Values(
        VersionCase{"MajorAndMinor", "other.hex 9.9\nab.hex 2.05\n", "ab.hex", "", (2 << 16) + 5, false},
        VersionCase{"MajorOnly", "AB.HEX\t3\r\n", "ab.hex", "", 3 << 16, false},
        VersionCase{"LongerNameBeginningWithTheFileName", "ab.hexz 4.1\n", "ab.hex", "", 1, false},
        VersionCase{"ZeroLetsTheHeaderDecide", "ab.hex 0\n", "ab.hex", "Version-0307\n", (3 << 16) + 7, true},
        VersionCase{"ListBeatsTheHeader", "ab.hex 1.2\n", "ab.hex", "Version-0307\n", (1 << 16) + 2, true},
        VersionCase{"NoList", QByteArray(), "ab.hex", "Version-1210\r\n", (12 << 16) + 10, true},
        // Signs and numbers past 16 bits are no version numbers.
        VersionCase{"SignedOrHugeNumbersReadAsZero", "ab.hex -5.+2\nab.hex 99999.1\n", "ab.hex", "", 0,
                    false},
        VersionCase{"SignedHeaderDigits", QByteArray(), "ab.hex", "Version--3-1\n", 0, true},
        VersionCase{"HugeListedNumbers", "ab.hex 40000.70000\n", "ab.hex", "", 0, false},
        VersionCase{"NameOnlyIsNoMatch", "ab.hex", "ab.hex", "", 0, false},
        VersionCase{"NeitherListedNorHeader", "xy.hex 1.0\n", "ab.hex", "", 0, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// The flag starts true so that the call has to clear it. Version 0 is also what an unversioned
// file gives, so mError is what tells the two apart.
TEST_F(FirmwareFolder, ReadVersionOfAMissingFileIsNotFound)
{
    FirmwareImage image;
    bool header = true;
    EXPECT_EQ(image.ReadVersion(mFolder.filePath("absent.bin"), &header), 0);
    EXPECT_FALSE(header);
    EXPECT_EQ(image.mError, FirmwareImageError::FileNotFound);
}

struct BinaryCase
{
    const char* name;
    QByteArray contents;
    // What mData must hold: the contents without the version header line, or the contents
    // unchanged when nothing follows that line.
    QByteArray image;
    int32_t version;
};

class FirmwareBinaries : public FirmwareFolder, public ::testing::WithParamInterface<BinaryCase>
{
};

TEST_P(FirmwareBinaries, TheFileWithoutItsHeader)
{
    const BinaryCase& c = GetParam();
    FirmwareImage image;
    // Stands in for a value left from an earlier load; LoadBinary has to put the base back to 0.
    image.mBaseAddress = 5;
    ASSERT_TRUE(image.LoadBinary(Write("a.bin", c.contents)));
    EXPECT_EQ(image.mError, FirmwareImageError::NoError);
    EXPECT_EQ(image.mBaseAddress, 0);
    EXPECT_EQ(image.mData.toHex(), c.image.toHex());
    EXPECT_EQ(image.mVersion, c.version);
}

// The header line with its CR and LF takes 14 bytes, so the 16-byte file leaves two. The first of
// them is zero, which shows that the data is not cut there like a C string. A file with nothing
// but the header still yields its version.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareBinaries,
    ::testing::Values(BinaryCase{"Plain", Bytes({1, 2, 3}), Bytes({1, 2, 3}), 0},
                      BinaryCase{"Header", "Version-0102\r\n" + Bytes({0, 9}), Bytes({0, 9}), (1 << 16) + 2},
                      BinaryCase{"HeaderOnlyIsReadWhole", "Version-0102\r\n", "Version-0102\r\n",
                                 (1 << 16) + 2},
                      BinaryCase{"Empty", "", "", 0}),
    [](const ::testing::TestParamInfo<BinaryCase>& info) { return std::string(info.param.name); });

TEST_F(FirmwareFolder, MissingBinaryIsNotFound)
{
    FirmwareImage image;
    EXPECT_FALSE(image.LoadBinary(mFolder.filePath("absent.bin")));
    EXPECT_EQ(image.mError, FirmwareImageError::FileNotFound);
}

// Bank files: the common area 0x0000-0xBFFF and one page at 0xC000 each.
class FirmwareBanks : public FirmwareFolder
{
protected:
    // The digit follows "h0", so bank 3 becomes main.h03 and n has to stay below 10. Callers pass
    // the same common bytes for every bank of a set, because a set whose common areas differ is
    // refused.
    QString WriteBank(int n, const QByteArray& common, const QByteArray& page)
    {
        return Write(QStringLiteral("main.h0%1").arg(n),
                     IntelHex(0, 0x100, common) + IntelHex(0, 0xC000, page) + IntelHex(1, 0, {}));
    }
};

// Page n starts at 0xC000 + (n - 3) x 0x4000, so page 5 starts at 0x14000 and the image ends at
// 0x18000. The mask 0x2F is the low four bits plus bit 5; the absent page 4 has no bit but still
// takes up its 0x4000 bytes.
TEST_F(FirmwareBanks, PagesOfTheFilesFoundAndTheirMask)
{
    WriteBank(3, Bytes({1, 2}), Bytes({3}));
    WriteBank(5, Bytes({1, 2}), Bytes({5, 5}));
    FirmwareImage image;
    // The base of 0x3000 does not shift a bank image: the bytes addressed at 0x100 are expected at
    // offset 0x100.
    ASSERT_TRUE(image.Load(mFolder.filePath("main.hex"), 0x3000, 0x20000, 0xFF));
    EXPECT_EQ(image.mError, FirmwareImageError::NoError);
    EXPECT_EQ(image.mPageMask, 0x2F);
    ASSERT_EQ(image.mData.size(), 0x18000);
    EXPECT_EQ(image.mData.mid(0x100, 2), Bytes({1, 2}));
    // No record wrote this byte, and in the common area that reads as zero, while unwritten bytes
    // of a page read as the fill.
    EXPECT_EQ(image.mData.at(0), '\0');
    EXPECT_EQ(image.mData.mid(0xC000, 2), Bytes({3, 0xFF}));
    // The missing page holds the fill, and page 5 nothing of page 3.
    EXPECT_EQ(image.mData.mid(0x10000, 0x4000), QByteArray(0x4000, char(0xFF)));
    EXPECT_EQ(image.mData.mid(0x14000, 3), Bytes({5, 5, 0xFF}));
    EXPECT_EQ(image.mVersion, 0);
}

// Bank 3 has no version header, so the version can only come from bank 6. The mask is the low four
// bits plus bit 6, and the four page places from 3 to 6 end at 0x1C000 even though bank 6 carries
// no page data.
TEST_F(FirmwareBanks, VersionOfTheLastBank)
{
    WriteBank(3, Bytes({1}), Bytes({3}));
    Write(QStringLiteral("main.h06"), "Version-0104\n" + IntelHex(0, 0x100, Bytes({1})));
    FirmwareImage image;
    ASSERT_TRUE(image.Load(mFolder.filePath("main.hex"), 0, 0xB0000, 0xFF));
    EXPECT_EQ(image.mPageMask, 0x4F);
    EXPECT_EQ(image.mData.size(), 0x1C000);
    EXPECT_EQ(image.mVersion, (1 << 16) + 4);
}

// Each case breaks one condition: bank 3 has to be there, the common areas have to match, and a
// later bank has to parse as well as the first.
TEST_F(FirmwareBanks, RefusedSets)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, QByteArray>> files;
        int error;
    };
    const std::vector<Case> cases = {
        {"no first bank", {{4, IntelHex(0, 0, Bytes({1}))}}, FirmwareImageError::FileNotFound},
        {"common areas differ",
         {{3, IntelHex(0, 0x10, Bytes({1}))}, {4, IntelHex(0, 0x10, Bytes({2}))}},
         FirmwareImageError::BankMismatch},
        {"bad record in a bank",
         {{3, IntelHex(0, 0, Bytes({1}))}, {4, "junk\n"}},
         FirmwareImageError::BadRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a set.h03 or set.h04 from one cannot become part of
        // the next.
        QTemporaryDir folder;
        for (const auto& [n, text] : c.files) {
            // Declared inside the loop so that each file is closed before Load reads it.
            QFile file(folder.filePath(QStringLiteral("set.h0%1").arg(n)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        FirmwareImage image;
        EXPECT_FALSE(image.Load(folder.filePath("set.hex"), 0, 0x1000, 0));
        EXPECT_EQ(image.mError, c.error);
    }
}

// The length needed is the header's offset plus its length, and only a shorter image grows to it:
// 0x800 becomes 0xF0C, while 0x2000 already covers 0x1F88 and stays as it is.
TEST(FirmwareImage, HeadersBeyondAShortImageExtendItWithFF)
{
    struct Case
    {
        int size;
        uint32_t offset;
        uint32_t length;
        int expected;
    };
    const Case cases[] = {
        {0x800, FirmwareImage::kGeneration2HeaderOffset, FirmwareImage::kGeneration2HeaderLength, 0xF0C},
        {0x100, FirmwareImage::kUsbBridgeHeaderOffset, FirmwareImage::kUsbBridgeHeaderLength, 0x1F88},
        {0x10, FirmwareImage::kBleBridgeHeaderOffset, FirmwareImage::kBleBridgeHeaderLength, 0x40C},
        {0x2000, FirmwareImage::kUsbBridgeHeaderOffset, FirmwareImage::kUsbBridgeHeaderLength, 0x2000},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        // 0x11 differs from the 0xFF padding, so the checks can tell kept bytes from added ones.
        image.mData = QByteArray(c.size, '\x11');
        image.ExtendForHeader(c.offset, c.length);
        ASSERT_EQ(image.mData.size(), c.expected);
        EXPECT_EQ(image.mData.left(c.size), QByteArray(c.size, '\x11'));
        // Both sides are empty when the image did not grow.
        EXPECT_EQ(image.mData.mid(c.size), QByteArray(c.expected - c.size, char(0xFF)));
    }
}

// The last argument counts output bytes, not digits, so 3 reads six characters. Upper and lower
// case may mix; a character that is no hex digit, a space included, gives false.
TEST(FirmwareImage, HexToBytes)
{
    uint8_t out[3] = {};
    EXPECT_TRUE(HexToBytes("0aFf7C", out, 3));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 3), Bytes({0x0A, 0xFF, 0x7C}));
    EXPECT_FALSE(HexToBytes("0g", out, 1));
    EXPECT_FALSE(HexToBytes("1 ", out, 1));
}

} // namespace
