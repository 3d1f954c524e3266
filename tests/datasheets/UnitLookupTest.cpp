/*
 * Tests how the datasheet database resolves units: conversion factors, the units offered for a
 * measurement, default units, and the mapping between tags, codes and groups. Most tests write the
 * small XML document below into a DatasheetFolder, load a database from it and compare the answers
 * with codes worked out by hand. Codes are the group ID times 256 plus the unit ID. The lookups
 * differ in what they do to their output arguments on failure, and the tests fix that by filling
 * the arguments with marker values first.
 */
#include "DatasheetFolder.h"

#include <gtest/gtest.h>

namespace {

// Group 2 gives the codes 512 to 515, group 5 gives 1280, 1281, 1284 and 1285, and group 6 gives
// 1536 and 1537. The Group elements inside a UnitGroup are subsets, chosen by tag and Locale. The
// gaps are deliberate: NoScale, p0 and p1 have no Scale, and Length and Plain have no Default.
// Changing an ID here changes the expected numbers in the tests below.
const QByteArray kUnits = Document(R"(
  <Units>
    <UnitGroup ID="2" Tag="Temp" Default="C" USDefault="F">
      <Unit ID="0" Tag="C" Scale="1" Offset="0"/>
      <Unit ID="1" Tag="F" Scale="1.8" Offset="32"/>
      <Unit ID="2" Tag="K" Scale="1" Offset="273.15"/>
      <Unit ID="3" Tag="NoScale"/>
      <Group Tag="Temp" Units="C,F"/>
      <Group Tag="Temp" Locale="fra,deu" Units="C,K"/>
      <Group Tag="UsTemp" Locale="usc" Default="F"/>
      <Group Tag="UsTemp" Default="C"/>
      <Group Tag="Kelvin" Units="C,F" Default="K"/>
    </UnitGroup>
    <UnitGroup ID="5" Tag="Length">
      <Unit ID="0" Tag="m" Scale="1" Offset="0"/>
      <Unit ID="1" Tag="cm" Scale="100" Offset="0"/>
      <Unit ID="4" Tag="huge" Scale="1e300" Offset="0"/>
      <Unit ID="5" Tag="tiny" Scale="1e-300" Offset="0"/>
    </UnitGroup>
    <UnitGroup ID="6" Tag="Plain">
      <Unit ID="0" Tag="p0"/>
      <Unit ID="1" Tag="p1"/>
    </UnitGroup>
  </Units>
  <Sensors>
    <Sensor ID="10" Tag="S">
      <Measurement ID="1" UnitType="C" UnitGroup="UsTemp"/>
      <Measurement ID="2" UnitType="m"/>
      <Measurement ID="3" UnitType="p1"/>
      <Measurement ID="4" UnitType="unknown"/>
    </Sensor>
  </Sensors>)");

TEST(UnitLookupTest, ConvertsWithinAGroupOnly)
{
    ZDatasheetDatabase empty(QStringLiteral("/nonexistent/"));
    double scale = 0;
    double offset = 5;
    // A unit converts to itself with scale 1 and offset 0 even when the database holds no units,
    // as here where the folder does not exist.
    EXPECT_TRUE(empty.GetUnitConversion(513, 513, scale, offset));
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0.0);

    DatasheetFolder folder(kUnits);
    auto db = folder.Load();
    struct Case
    {
        // The result means target = source * scale + offset. From 512 to 513, 100 degrees C gives
        // 100 * 1.8 + 32 = 212 F; the way back divides both numbers by 1.8, so 212 / 1.8 - 32 /
        // 1.8 = 100. The refused pairs cross groups, lack a Scale, name a group or unit that does
        // not exist, or, for 1284 to 1285, have a ratio of 1e-300 / 1e300, which is too small for
        // a double.
        int32_t from;
        int32_t to;
        bool ok;
        double scale;
        double offset;
    } cases[] = {
        {1280, 1281, true, 100, 0},  {512, 513, true, 1.8, 32}, {513, 512, true, 1 / 1.8, -32 / 1.8},
        {512, 514, true, 1, 273.15}, {512, 1280, false, 0, 0},  {512, 515, false, 0, 0},
        {1536, 1537, false, 0, 0},   {2560, 2561, false, 0, 0}, {1284, 1285, false, 0, 0},
        {1280, 1289, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Marker values that no good case expects, so the check below can tell that a refused
        // conversion left both outputs alone.
        scale = -7;
        offset = -7;
        EXPECT_EQ(db->GetUnitConversion(c.from, c.to, scale, offset), c.ok) << c.from << " " << c.to;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(scale, c.scale) << c.from << " " << c.to;
            EXPECT_NEAR(offset, c.offset, 1e-9) << c.from << " " << c.to;
        } else {
            EXPECT_EQ(scale, -7);
            EXPECT_EQ(offset, -7);
        }
    }
}

TEST(UnitLookupTest, SubsetForTheLanguageWinsOverTheSubsetForAll)
{
    DatasheetFolder folder(kUnits);
    auto db = folder.Load();
    QList<int32_t> codes;
    int32_t defaultUnit = 0;
    db->SetLanguageCode(QStringLiteral("fra"));
    ASSERT_TRUE(db->GetMeasurementUnits(QStringLiteral("F"), QStringLiteral("Temp"), codes, defaultUnit));
    // Both Temp subsets fit by tag, and the one listing fra wins although it comes second in the
    // file. It has no Default, so the group's C (512) is the default, not the measurement's own F.
    EXPECT_EQ(codes, (QList<int32_t>{512, 514}));
    EXPECT_EQ(defaultUnit, 512);
    // The language can be changed on a loaded database; the next lookup follows it without another
    // load.
    db->SetLanguageCode(QStringLiteral("enu"));
    ASSERT_TRUE(db->GetMeasurementUnits(QStringLiteral("F"), QStringLiteral("Temp"), codes, defaultUnit));
    EXPECT_EQ(codes, (QList<int32_t>{512, 513}));

    // The subset's default is taken even when the subset leaves it out.
    ASSERT_TRUE(db->GetMeasurementUnits(QStringLiteral("C"), QStringLiteral("Kelvin"), codes, defaultUnit));
    EXPECT_EQ(codes, (QList<int32_t>{512, 513}));
    // K is 514, which is not among the two codes returned, so a caller cannot count on finding the
    // default in the list.
    EXPECT_EQ(defaultUnit, 514);
    // Without a subset every unit; without a group default the measurement's own unit.
    ASSERT_TRUE(db->GetMeasurementUnits(QStringLiteral("cm"), QString(), codes, defaultUnit));
    EXPECT_EQ(codes, (QList<int32_t>{1280, 1281, 1284, 1285}));
    EXPECT_EQ(defaultUnit, 1281);

    // Unlike a refused conversion, an unknown unit tag overwrites the outputs: the codes left from
    // the call before are cleared and the default becomes -1.
    EXPECT_FALSE(db->GetMeasurementUnits(QStringLiteral("furlong"), QString(), codes, defaultUnit));
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_EQ(defaultUnit, -1);
}

TEST(UnitLookupTest, MeasurementDefaultsFollowSubsetsThenGroupThenFirstUnit)
{
    DatasheetFolder folder(kUnits);
    auto db = folder.Load();
    struct Case
    {
        int32_t measurement;
        bool found;
        int32_t defaultUnit;
        // Measurement 1 uses the UsTemp subsets: C (512) from the one without a Locale, F (513)
        // from the one for usc. Measurements 2 and 3 have neither subset nor group default and get
        // the first unit of the group, so 3 yields 1536 although its own unit p1 is 1537.
        // Measurement 4 has an unknown unit, fails and leaves both outputs at -5.
        int32_t usDefaultUnit;
    } cases[] = {{1, true, 512, 513}, {2, true, 1280, 1280}, {3, true, 1536, 1536}, {4, false, -5, -5}};
    for (const Case& c : cases) {
        int32_t defaultUnit = -5;
        int32_t usDefaultUnit = -5;
        EXPECT_EQ(db->GetMeasurementDefaultUnits(10, c.measurement, defaultUnit, usDefaultUnit), c.found)
            << c.measurement;
        EXPECT_EQ(defaultUnit, c.defaultUnit) << c.measurement;
        EXPECT_EQ(usDefaultUnit, c.usDefaultUnit) << c.measurement;
    }
    int32_t a = -5;
    int32_t b = -5;
    // Sensor 11 is not in the document, so the lookup fails before any measurement is considered.
    EXPECT_FALSE(db->GetMeasurementDefaultUnits(11, 1, a, b));
}

// Asked before the file could be read, the database still names the units once it has read it; a group
// given twice answers with its first element that has the unit.
TEST(UnitLookupTest, UnitTagsFollowTheFileOnceItIsRead)
{
    DatasheetFolder folder;
    ZDatasheetDatabase db(folder.Path());
    db.LoadDatabase();
    // This early question matters: if the empty answer were remembered, the same question after
    // the second load would fail.
    EXPECT_EQ(db.GetUnitTag(513), QString());
    folder.Write(Document(R"(
  <Units>
    <UnitGroup ID="2"><Unit ID="1" Tag="F"/></UnitGroup>
    <UnitGroup ID="2"><Unit ID="1" Tag="Later"/><Unit ID="2" Tag="K"/></UnitGroup>
  </Units>)"));
    db.LoadDatabase();
    // Unit 1 is in both elements for group 2 and the first one wins; unit 2 is only in the second
    // and is still found; unit 0 is in neither and gives an empty tag.
    EXPECT_EQ(db.GetUnitTag(513), QStringLiteral("F"));
    EXPECT_EQ(db.GetUnitTag(514), QStringLiteral("K"));
    EXPECT_EQ(db.GetUnitTag(512), QString());
}

TEST(UnitLookupTest, TagsAndCodes)
{
    DatasheetFolder folder(kUnits);
    auto db = folder.Load();
    EXPECT_EQ(db->FindUnitByTag(QStringLiteral("cm")), 1281);
    EXPECT_EQ(db->FindUnitByTag(QStringLiteral("furlong")), -1);
    EXPECT_EQ(db->GetUnitTag(513), QStringLiteral("F"));
    // 516 would be unit 4 of group 2, which the document does not have.
    EXPECT_EQ(db->GetUnitTag(516), QString());
    EXPECT_EQ(db->GetUnitTag(-1), QString());
    EXPECT_EQ(db->GetUnitGroupIdByTag(QStringLiteral("Length")), 5);
    // Tags are compared with regard to case.
    EXPECT_EQ(db->GetUnitGroupIdByTag(QStringLiteral("length")), -1);
    EXPECT_EQ(db->GetUnitGroupIdOfUnitTag(QStringLiteral("K")), 2);
    EXPECT_EQ(db->GetUnitGroupIdOfUnitTag(QStringLiteral("none")), -1);

    QStringList tags;
    QList<int32_t> codes;
    QString defaultTag = QStringLiteral("kept");
    EXPECT_FALSE(db->GetUnitGroupUnits(QStringLiteral("None"), tags, codes, defaultTag));
    EXPECT_EQ(defaultTag, QStringLiteral("kept"));
    ASSERT_TRUE(db->GetUnitGroupUnits(QStringLiteral("Temp"), tags, codes, defaultTag));
    EXPECT_EQ(defaultTag, QStringLiteral("C"));
    // Asking for the group by its tag ignores the subsets: NoScale (515) is listed although no
    // Temp subset names it.
    EXPECT_EQ(codes, (QList<int32_t>{512, 513, 514, 515}));
}

TEST(UnitLookupTest, UnitTextsOfRawDatasheets)
{
    const QString replacement(QChar(0xFFFD));
    const struct
    {
        QString text;
        // The spelling is matched without regard to case, and an empty text means a unit without
        // dimension. U+FFFD is what text decoding leaves for a byte it cannot read, and before a C
        // it is taken as the degree sign. A text that is not known comes back between question
        // marks instead of as an empty tag, so it stays visible.
        QString tag;
    } cases[] = {
        {QString(), QStringLiteral("Unitless")},
        {QStringLiteral("volts"), QStringLiteral("V")},
        {QStringLiteral("VOLTS"), QStringLiteral("V")},
        {QStringLiteral("cubic feet"), QStringLiteral("ft3")},
        {replacement + QStringLiteral("C"), QStringLiteral("DegC")},
        {QStringLiteral("MicroC"), QStringLiteral("MicroC")},
        {QStringLiteral("deg"), QStringLiteral("Deg")},
        {QStringLiteral("N/m") + QChar(0x00B2), QStringLiteral("Nm") + QChar(0x00B2)},
        {QStringLiteral("furlong"), QStringLiteral("?? furlong ??")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZDatasheetDatabase::LookupUnitTag(c.text), c.tag) << c.text.toStdString();
    }
}

} // namespace
