/*
 * Checks the static firmware catalogue, the parsing of versions.txt into it, and the functions
 * that compare versions, decide on updates and normalise build dates. The catalogue is shared by
 * the whole process, so list tests use a fixture with a temporary resource folder and keep to one
 * order: write the list, read it, then look up the row. A successful read blocks later ones until
 * the catalogue is reset. The table packs a version with the major in the high 16 bits and the
 * minor in the low 16. The version and date tests need no folder.
 */
#include "FirmwareTestBench.h"
#include "firmware/FirmwareCatalog.h"

#include "support/LogCapture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using firmware_bench::VersionText;

FirmwareVersion V(int major, int minor)
{
    // The third and fourth parts are zero, so rows that need them spell out all four numbers
    // instead.
    return FirmwareVersion{major, minor, 0, 0};
}

// A firmware folder of our own in a temporary common resource folder, and a catalogue at its start
// values before and after each test.
class FirmwareCatalogTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // folder.
    void SetUp() override { ASSERT_TRUE(mFolder.Ready()); }
    void WriteVersions(const QByteArray& text)
    {
        // This assertion leaves only this helper. The calling test carries on and then fails on
        // the values it looks up.
        ASSERT_TRUE(mFolder.Write(QStringLiteral("Firmware/versions.txt"), text));
    }

    firmware_bench::FirmwareFolder mFolder;
};

TEST_F(FirmwareCatalogTest, TableHoldsEveryComponentOnceWithOnlyTheDatasheetsShipped)
{
    QSet<int32_t> ids;
    for (int i = 0; i < FirmwareCatalog::kRowCount; ++i) {
        // RowAt takes a position in the table, while FindCatalogEntry takes a component id.
        const FirmwareCatalogEntry row = FirmwareCatalog::RowAt(i);
        EXPECT_FALSE(ids.contains(row.id)) << row.id;
        ids.insert(row.id);
        // Wrapping the file name in a string compares its characters; two plain character pointers
        // would be compared by address.
        EXPECT_NE(std::string(row.file), "") << row.id;
        // 0x10000 is version 1.0: major 1 in the high half, minor 0 in the low half. The other
        // rows start at 0.0 until a version list is read.
        EXPECT_EQ(row.available, row.id == 17 ? 0x10000u : 0u) << row.id;
        // Both ends are zero exactly when their bitwise OR is zero, so one check covers the range.
        EXPECT_EQ(row.optionalFrom | row.optionalTo, 0u) << row.id;
    }
    EXPECT_EQ(ids.size(), FirmwareCatalog::kRowCount);
    // A position just past the end, or a negative one, yields an entry with id 0 rather than
    // reading outside the table. Id 0 is free for this, as the lookup further down finds no such
    // row.
    EXPECT_EQ(FirmwareCatalog::RowAt(FirmwareCatalog::kRowCount).id, 0);
    EXPECT_EQ(FirmwareCatalog::RowAt(-1).id, 0);

    // Sample rows pin the exact spelling. The space at the end of "Blood Pressure2 " belongs to
    // the name, and EXPECT_STREQ would fail without it.
    const struct
    {
        int32_t id;
        const char* file;
        const char* name;
    } rows[] = {
        {1, "Cordix.hex", "Cordix"},
        {12, "tavik_link_fpga.stp", "Tavik Link"},
        {17, "datasheets", "Datasheets"},
        {48, "FuncGenNco.jam", "Ampryx FPGA"},
        {1024, "Breezor3.hex", "Breezor3"},
        {1060, "WirelessForcePlatform.hex", "Force Platform 2D"},
        {1296, "WirelessBloodPressure2.hex", "Blood Pressure2 "},
        {1292, "WirelessWeather2.hex", "Weather"},
    };
    for (const auto& r : rows) {
        const std::optional<FirmwareCatalogEntry> row = FirmwareCatalog::FindCatalogEntry(r.id);
        ASSERT_TRUE(row.has_value()) << r.id;
        EXPECT_STREQ(row->file, r.file);
        EXPECT_STREQ(row->displayName, r.name);
    }
    EXPECT_FALSE(FirmwareCatalog::FindCatalogEntry(0).has_value());
    EXPECT_FALSE(FirmwareCatalog::FindCatalogEntry(21).has_value());
}

// What one version list makes of a row: shipped version and optional range, each as major.minor.
TEST_F(FirmwareCatalogTest, VersionListSetsShippedVersionsAndOptionalRanges)
{
    // With reads of at most 255 characters, the first takes 255 spaces and the second starts with
    // the other 45, followed by the entry, which is therefore still found.
    const std::string longPadding(300, ' ');
    // Worked examples: "x:4.2" loses "x:" and gives 4.2, but ":4.2" keeps its colon, so the major
    // part ":4" is no number and counts as 0, giving 0.2. A range without an upper end leaves the
    // upper version at 0.0. In the row with three options, "-optional" is ignored and the last
    // "-opt-" one replaces 1.1 by 1.3 to 1.4.
    const struct
    {
        const char* name;
        QByteArray text;
        int32_t id;
        FirmwareVersion available, from, to;
    } cases[] = {
        {"version and range", "Cordix.hex 2.05 -opt-windows:1.10-1.19\n", 1, V(2, 5), V(1, 10), V(1, 19)},
        {"case ignored, first line wins", "cordix.HEX\t3.1\r\nCordix.hex 4.0\n", 1, V(3, 1), {}, {}},
        {"comment and lone name match nothing",
         "# Cordix.hex 2.0\nCordix.hex\nCordix.hex 1.2 # 9.9\n",
         1,
         V(1, 2),
         {},
         {}},
        {"text before a colon is dropped", "Roamex.hex x:4.2\n", 4, V(4, 2), {}, {}},
        {"a colon at the start stays", "Roamex.hex :4.2\n", 4, V(0, 2), {}, {}},
        {"no dot: major only", "Voltaro.S19 7\n", 7, V(7, 0), {}, {}},
        {"not a number", "Voltaro.S19 seven.x\n", 7, V(0, 0), {}, {}},
        {"open range", "usb.jam 1.3 -opt-all:2.5\n", 3, V(1, 3), V(2, 5), {}},
        {"bare option: empty range", "usb.jam 1.3 -opt-all\n", 3, V(1, 3), {}, {}},
        {"later option wins, others ignored",
         "usb.jam 1.3 -opt-all:1.1 -optional:3.0 -opt-nochrome:1.3-1.4\n", 3, V(1, 3), V(1, 3), V(1, 4)},
        {"option after a comment mark", "usb.jam 1.3 #-opt-all:1.1\n", 3, V(1, 3), {}, {}},
        {"rows share a file", "WirelessForcePlatform.hex 5.6\n", 1060, V(5, 6), {}, {}},
        {"datasheets listed", "datasheets 3.0\n", 17, V(3, 0), {}, {}},
        {"datasheets unlisted keep 1.0", "Cordix.hex 2.0\n", 17, V(1, 0), {}, {}},
        // A read takes at most 255 characters: the rest of a long line is a line of its own.
        {"long line continues",
         QByteArray::fromStdString(longPadding) + "Cordix.hex 6.1\n",
         1,
         V(6, 1),
         {},
         {}},
        {"no line feed at the end", "KX900.hex 2.3", 22, V(2, 3), {}, {}},
    };
    for (const auto& c : cases) {
        // Without the reset, the list read for the previous case would block this read and leave
        // its versions in the rows.
        FirmwareCatalog::Reset();
        WriteVersions(c.text);
        FirmwareCatalog::ReadVersionList();
        const std::optional<FirmwareCatalogEntry> row = FirmwareCatalog::FindCatalogEntry(c.id);
        ASSERT_TRUE(row.has_value()) << c.name;
        EXPECT_EQ(VersionText(FirmwareCatalog::Unpack(row->available)), VersionText(c.available)) << c.name;
        EXPECT_EQ(VersionText(FirmwareCatalog::Unpack(row->optionalFrom)), VersionText(c.from)) << c.name;
        EXPECT_EQ(VersionText(FirmwareCatalog::Unpack(row->optionalTo)), VersionText(c.to)) << c.name;
    }
}

TEST_F(FirmwareCatalogTest, VersionListIsReadOnceAndAMissingOrOversizedListChangesNothing)
{
    // No list has been written yet. This failed read must not count as the one read, or the good
    // list further down would be ignored.
    FirmwareCatalog::ReadVersionList();
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(1)->available, 0u);
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(17)->available, 0x10000u);

    // The entry's 15 bytes come on top of the limit, so the file is too large. Its first line is
    // valid, so a version still at 0 shows that the file is refused whole, not cut at the limit.
    QByteArray big = "Cordix.hex 2.0\n";
    big.append(QByteArray(int(FirmwareCatalog::kMaxVersionListBytes), '#'));
    WriteVersions(big);
    LogCapture log;
    FirmwareCatalog::ReadVersionList();
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(1)->available, 0u);
    EXPECT_TRUE(log.Contains(QStringLiteral("not read"))) << log.Lines().join('\n').toStdString();

    WriteVersions("Cordix.hex 2.0\nRoamex.hex 1.0\n");
    FirmwareCatalog::ReadVersionList();
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(1)->available, 0x20000u);
    // The second list would raise both rows to 3.0. They keep 2.0 and 1.0 because the previous
    // read succeeded.
    WriteVersions("Cordix.hex 3.0\nRoamex.hex 3.0\n");
    FirmwareCatalog::ReadVersionList();
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(1)->available, 0x20000u);
    EXPECT_EQ(FirmwareCatalog::FindCatalogEntry(4)->available, 0x10000u);
}

TEST(FirmwareVersionTest, PackedVersionsUnpackWithASignedMajor)
{
    // The high half 0xFFFF is read as a signed 16-bit number, -1, and the low half 0x0010 is 16.
    // The minor stays unsigned, so 0xFFFF there gives 65535.
    EXPECT_EQ(VersionText(FirmwareCatalog::Unpack(0xFFFF0010u)), VersionText(V(-1, 16)));
    EXPECT_EQ(VersionText(FirmwareCatalog::Unpack(0x0001FFFFu)), VersionText(V(1, 65535)));
}

TEST(FirmwareVersionTest, ComparisonsGoFromMajorToFourth)
{
    const struct
    {
        FirmwareVersion a, b;
        int order; // -1 a older, 0 equal, +1 a newer
    } cases[] = {
        {V(1, 2), V(1, 2), 0},           {V(1, 9), V(2, 0), -1},           {V(2, 0), V(1, 95), 1},
        {{1, 2, 0, 1}, {1, 2, 0, 0}, 1}, {{1, 2, 3, 0}, {1, 2, 4, 9}, -1}, {V(-1, 5), V(0, 0), -1},
    };
    for (const auto& c : cases) {
        const std::string name = VersionText(c.a) + " vs " + VersionText(c.b);
        EXPECT_EQ(IsVersionEqual(c.a, c.b), c.order == 0) << name;
        EXPECT_EQ(IsVersionOlder(c.a, c.b), c.order < 0) << name;
        EXPECT_EQ(IsVersionNewer(c.a, c.b), c.order > 0) << name;
        EXPECT_EQ(IsVersionNotOlder(c.a, c.b), c.order >= 0) << name;
        EXPECT_EQ(IsVersionNotNewer(c.a, c.b), c.order <= 0) << name;
    }

    const struct
    {
        FirmwareVersion version;
        const char* text;
        int result;
    } texts[] = {
        {V(1, 95), "1.9", 1},      {V(1, 9), "1.9", 0},      {V(1, 95), "2.0", -1}, {V(2, 0), "2", 0},
        {V(2, 0), "2..", 0},       {{2, 0, 1, 0}, "2.0", 1}, {V(0, 0), "x.y", 0},   {V(1, 0), "", 1},
        {V(3, 1), "3.1.0.0.7", 0}, {V(3, 1), "3.1.1", -1},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(CompareWithText(t.version, QString::fromLatin1(t.text)), t.result)
            << VersionText(t.version) << " vs " << t.text;
    }
}

TEST(FirmwareVersionTest, UpdateIsDueWhenOlderAndOutsideTheOptionalRange)
{
    // The range includes its upper end: 1.19 is optional, 1.20 is not. An empty upper end leaves
    // the range open, so 1.30 is optional from 1.10 on, but an empty lower end means no range at
    // all, so 1.30 is due despite the upper end 1.40. A current version equal to or newer than the
    // shipped one is neither.
    const struct
    {
        FirmwareVersion current, available, from, to;
        bool optional, due;
    } cases[] = {
        {V(1, 15), V(1, 20), V(1, 10), V(1, 19), true, false},
        {V(1, 5), V(1, 20), V(1, 10), V(1, 19), false, true},
        {V(1, 19), V(1, 20), V(1, 10), V(1, 19), true, false},
        {V(1, 20), V(1, 30), V(1, 10), V(1, 19), false, true},
        {V(1, 30), V(2, 0), V(1, 10), {}, true, false},
        {V(1, 30), V(2, 0), {}, V(1, 40), false, true},
        {V(2, 0), V(2, 0), {}, {}, false, false},
        {V(3, 0), V(2, 0), {}, {}, false, false},
        {V(0, 0), V(0, 0), {}, {}, false, false},
    };
    for (const auto& c : cases) {
        FirmwareComponent component;
        component.current = c.current;
        component.available = c.available;
        component.optionalFrom = c.from;
        component.optionalTo = c.to;
        const std::string name = VersionText(c.current) + " of " + VersionText(c.available);
        EXPECT_EQ(IsOptional(component), c.optional) << name;
        EXPECT_EQ(IsUpdateDue(component), c.due) << name;
    }
}

TEST(FirmwareVersionTest, BuildDatesAreNormalisedFromTheirMonth)
{
    // Text before the month is dropped, and text without a month gives an empty string. Packed
    // digits are split into day, year and time: "Jan52015103015" becomes day 5, year 2015,
    // 10:30:15. Short input is not rejected: a single seconds digit 1 becomes 10, and a missing
    // minute leaves "08::0".
    const struct
    {
        const char* text;
        const char* date;
    } cases[] = {
        {"Jan52015103015", "Jan 5 2015 10:30:15"},
        {"Jan15201510301", "Jan 15 2015 10:30:10"},
        {"B Mar 3 2016 10:00:00", "Mar 3 2016 10:00:00"},
        {"GDec12201608", "Dec 12 2016 08::0"},
        {"no date here", ""},
        {"", ""},
        // Months are searched in calendar order, not by position.
        {"Mar Jan", "Jan"},
        {"Jul", "Jul"},
        {"Jul7x", "Jul7x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseFirmwareDate(QString::fromLatin1(c.text)).toStdString(), std::string(c.date))
            << c.text;
    }
}

} // namespace
