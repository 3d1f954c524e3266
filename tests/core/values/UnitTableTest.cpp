#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitTable.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QDomDocument LoadFixture()
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets.xml"));
    QDomDocument doc;
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(doc.setContent(&file));
    return doc;
}

// Stands in for the datasheet database: the fixture document, one listed sensor measurement
// (sensor 1, measurement 0: mm, US in) and names built from the code.
class FakeDatasheets : public IUnitInfoSource
{
public:
    FakeDatasheets() : mDocument(LoadFixture()) { SetUnitInfoSource(this); }
    ~FakeDatasheets() override { SetUnitInfoSource(nullptr); }

    QDomDocument GetDocument() const override { return mDocument; }
    bool GetMeasurementDefaultUnits(int sensorId, int measurementId, UnitType& defaultUnit,
                                    UnitType& usDefaultUnit) const override
    {
        if (sensorId != 1 || measurementId != 0) {
            return false;
        }
        defaultUnit = 1282;
        usDefaultUnit = 1284;
        return true;
    }
    QString GetUnitName(UnitType code) const override { return QStringLiteral("name%1").arg(code); }

private:
    QDomDocument mDocument;
};

void ExpectRecord(UnitType code, UnitType expectedCode, double scale, double offset)
{
    const UnitRecord r = GetUnitRecord(code);
    EXPECT_EQ(r.mUnitType, expectedCode) << code;
    EXPECT_DOUBLE_EQ(r.mScale, scale) << code;
    EXPECT_DOUBLE_EQ(r.mOffset, offset) << code;
}

QList<UnitType> Codes(const QList<UnitChoice>& units)
{
    QList<UnitType> codes;
    for (const UnitChoice& u : units) {
        codes.append(u.mUnitType);
    }
    return codes;
}

TEST(UnitTable, CustomUnitExistsWithoutAnyUnitsSection)
{
    ClearUnitTable();
    LoadUnitTable(QDomDocument());
    ExpectRecord(UnitCode::Custom, UnitCode::Custom, 1.0, 0.0);
    ExpectRecord(1281, UnitCode::None, 1.0, 0.0);
    QList<UnitChoice> units{{1, QString()}};
    GetUnitsInGroup(UnitCode::Custom, units);
    EXPECT_EQ(Codes(units), QList<UnitType>{UnitCode::Custom});
    // A special code's group is −1: no default stored there.
    EXPECT_EQ(GetGroupDefaultUnit(UnitCode::Custom), -1);
}

TEST(UnitTable, RecordsAndGroupDefaultsFromTheDocument)
{
    FakeDatasheets datasheets;
    LoadUnitTable();

    ExpectRecord(1281, 1281, 100.0, 0.0);
    ExpectRecord(1793, 1793, 1.0, -273.15);
    ExpectRecord(1794, 1794, 1.8, -459.67);
    ExpectRecord(3328, 3328, 0.0, 0.0); // no Scale or Offset
    ExpectRecord(99999, UnitCode::None, 1.0, 0.0);

    struct Case
    {
        UnitType code;
        UnitType groupDefault;
        UnitType groupUSDefault;
    };
    const Case cases[] = {
        {1280, 1281, 1284}, // "cm", US "in"
        {1536, 1536, 1536}, // default names index 0: no entry, the group code answers
        {1537, 1536, 1536}, //
        {1792, 1793, 1794}, // temperature
        {2560, 2561, 2560}, // no default of its own, but group 11's "Deg" lands here
        {2816, 2816, 2816}, // group 11 itself keeps none; unknown US tag ignored
        {3328, 3329, 3328}, // the later "cm" (group 13) replaced group 5's for this lookup
        {7937, 7936, 7936}, // default is the index-0 unit
        {258, 256, 256},    //
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetGroupDefaultUnit(c.code), c.groupDefault) << c.code;
        EXPECT_EQ(GetGroupUSDefaultUnit(c.code), c.groupUSDefault) << c.code;
    }

    // Bad IDs were skipped, the rest of their group kept.
    ExpectRecord(3584, 3584, 1.0, 0.0);
    ExpectRecord(300 * 256, UnitCode::None, 1.0, 0.0);
}

TEST(UnitTable, GroupListsStopAtTheFirstGap)
{
    FakeDatasheets datasheets;
    LoadUnitTable();
    QList<UnitChoice> units;
    GetUnitsInGroup(1284, units);
    EXPECT_EQ(Codes(units), (QList<UnitType>{1280, 1281, 1282}));
    EXPECT_EQ(units[1].mName, QStringLiteral("name1281"));
    GetUnitsInGroup(1792, units);
    EXPECT_EQ(Codes(units), (QList<UnitType>{1792, 1793, 1794}));
}

TEST(UnitTable, SensorDefaultsAndPreferences)
{
    FakeDatasheets datasheets;
    LoadUnitTable();
    EXPECT_EQ(GetDefaultUnit(1, 0, 1280), 1282);
    EXPECT_EQ(GetUSDefaultUnit(1, 0, 1280), 1284);
    // Not listed in the datasheets: the group defaults.
    EXPECT_EQ(GetDefaultUnit(2, 0, 1280), 1281);
    EXPECT_EQ(GetUSDefaultUnit(2, 0, 1280), 1284);

    const UnitChoice preferred = GetPreferredUnit(1, 0, 1280, 1);
    EXPECT_EQ(preferred.mUnitType, 1284);
    EXPECT_EQ(preferred.mName, QStringLiteral("name1284"));
    EXPECT_EQ(GetPreferredUnit(1, 0, 1280, 7).mUnitType, 1280);
    EXPECT_EQ(GetGroupPreferredUnit(1792, 0).mUnitType, 1793);
    EXPECT_EQ(GetGroupPreferredUnit(1792, 1).mUnitType, 1794);
    EXPECT_EQ(GetGroupPreferredUnit(1792, 2).mUnitType, 1792);
}

TEST(UnitTable, UnitNamesWithoutDatasheets)
{
    EXPECT_EQ(GetLocalizedUnitName(0x0203), QStringLiteral("unit2:3"));
    EXPECT_EQ(GetLocalizedUnitName(0), QString());
    EXPECT_EQ(GetLocalizedUnitName(-1), QString());
    EXPECT_EQ(GetLocalizedUnitName(0x80FF), QString());
    EXPECT_EQ(GetDefaultUnit(1, 0, 1280), GetGroupDefaultUnit(1280));
}

} // namespace
