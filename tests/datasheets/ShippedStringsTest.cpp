/*
 * Checks the string file and icons in the resources folder against the sensor database, so that an
 * entry added to one and forgotten in the other fails here. The fixture points the process-wide
 * resource path and language at the shipped data, loads the database and then the strings, and
 * puts both settings back afterwards. The tests walk the database's XML themselves and ask the
 * string lookup about the IDs they meet, so new sensors, measurements and units are covered
 * without touching the loops.
 */
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDomElement>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The string file and pictures that ship beside the program, over the shipped database, in English.
class ShippedStringsTest : public ::testing::Test
{
protected:
    ShippedStringsTest()
        : mResources(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources")),
          mDatabase(mResources + QStringLiteral("/Sensors/")), mStrings(QString(), &mDatabase)
    {
        // Both settings are global to the process, so they are saved before the first change;
        // otherwise tests that run later would see English and the shipped folder.
        mSavedResourcePath = GetCommonResourcePath();
        mSavedLanguage = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
        // Path and language are set before the two loads below, which then run with the shipped
        // folder and English in place.
        SetCommonResourcePath(mResources);
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        mDatabase.LoadDatabase();
        mStrings.ReloadStrings();
    }

    ~ShippedStringsTest() override
    {
        SetCommonResourcePath(mSavedResourcePath);
        ZLocaleSettings::GetInstance().SetLanguage(mSavedLanguage, 9, 1);
    }

    // An empty answer and one with a question mark both count as missing, so a shipped name may
    // not itself contain a question mark.
    static bool IsMissing(const QString& name) { return name.isEmpty() || name.contains(QLatin1Char('?')); }

    // The order of the members matters: the folder of mDatabase is built from mResources, and
    // mStrings is given the address of mDatabase, so it has to be built after it and destroyed
    // before it.
    QString mResources;
    QString mSavedResourcePath;
    QString mSavedLanguage;
    ZDatasheetDatabase mDatabase;
    ZHWResourceInfo mStrings;
};

TEST_F(ShippedStringsTest, EverySensorMeasurementAndUnitHasAnEnglishName)
{
    const QDomElement sensors =
        mDatabase.GetDocument().documentElement().firstChildElement(QStringLiteral("Sensors"));
    int sensorCount = 0;
    for (QDomElement sensor = sensors.firstChildElement(QStringLiteral("Sensor")); !sensor.isNull();
         sensor = sensor.nextSiblingElement(QStringLiteral("Sensor")), ++sensorCount) {
        const int32_t id = sensor.attribute(QStringLiteral("ID")).toInt();
        EXPECT_FALSE(IsMissing(mStrings.GetSensorName(id))) << id;
        EXPECT_FALSE(IsMissing(mStrings.GetSensorListName(id))) << id;
        EXPECT_TRUE(QFileInfo::exists(mStrings.GetSensorIconPath(id)))
            << mStrings.GetSensorIconPath(id).toStdString();
        for (QDomElement measurement = sensor.firstChildElement(QStringLiteral("Measurement"));
             !measurement.isNull();
             measurement = measurement.nextSiblingElement(QStringLiteral("Measurement"))) {
            const int32_t measurementId = measurement.attribute(QStringLiteral("ID")).toInt();
            // Internal measurements are never shown, and a string only they used would count as unused.
            const bool internal = measurement.attribute(QStringLiteral("Internal")) == QLatin1String("1");
            // Works in both directions: a shown measurement must have a name, and an internal one
            // must not.
            EXPECT_EQ(IsMissing(mStrings.GetMeasurementName(id, measurementId)), internal)
                << id << ":" << measurementId;
            int32_t unit = -1;
            EXPECT_TRUE(mStrings.GetMeasurementUnitCode(id, measurementId, unit));
            EXPECT_EQ(unit, mDatabase.FindUnitByTag(measurement.attribute(QStringLiteral("UnitType"))))
                << id << ":" << measurementId;
        }
    }
    // Guards against a loop that passes because it found nothing: without a Sensors element the
    // first child is null and the count stays 0. Adding or removing a shipped sensor means
    // changing this number.
    EXPECT_EQ(sensorCount, 65);

    const QDomElement units =
        mDatabase.GetDocument().documentElement().firstChildElement(QStringLiteral("Units"));
    for (QDomElement group = units.firstChildElement(QStringLiteral("UnitGroup")); !group.isNull();
         group = group.nextSiblingElement(QStringLiteral("UnitGroup"))) {
        for (QDomElement unit = group.firstChildElement(QStringLiteral("Unit")); !unit.isNull();
             unit = unit.nextSiblingElement(QStringLiteral("Unit"))) {
            // A unit code is the group's ID times 256 plus the unit's ID, so group 2, unit 0 gives
            // 512. Code 0, unit 0 of group 0, is left out of the name check.
            const int32_t code = group.attribute(QStringLiteral("ID")).toInt() * 256 +
                                 unit.attribute(QStringLiteral("ID")).toInt();
            if (code != 0) {
                EXPECT_FALSE(IsMissing(mStrings.GetUnitName(code))) << code;
            }
        }
    }
    // C2 B0 is the degree sign in UTF-8. The literal is split because a hex escape takes in as
    // many hex digits as follow, and the C would be read as part of it.
    EXPECT_EQ(mStrings.GetUnitName(512), QString::fromUtf8("\xC2\xB0"
                                                           "C"));
}

TEST_F(ShippedStringsTest, GenericMeasurementsAreNamedAndIndexed)
{
    QStringList tags;
    QList<int32_t> ids;
    ASSERT_TRUE(mDatabase.GetGenericMeasurementList(tags, ids));
    for (int i = 0; i < ids.size(); ++i) {
        // The two lists run in parallel; the tag only labels a failure.
        EXPECT_FALSE(IsMissing(mStrings.GetGenericMeasurementName(ids[i]))) << tags[i].toStdString();
    }
    int32_t unit = -1;
    ASSERT_TRUE(mStrings.GetGenericMeasurementDefaultUnit(5, unit));
    EXPECT_EQ(unit, 512);
    // Every localised unit name leads back to its own unit.
    const LocalizedNameIndex index = mStrings.GetUnitNameIndex();
    // A lower bound, so that an empty or nearly empty index cannot slip through the loop below.
    EXPECT_GE(index.size(), 40);
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        // Compares texts rather than codes, so two units that share one name would pass with
        // either code.
        EXPECT_EQ(mStrings.GetUnitName(it->mUnitCode), it.key());
    }
}

} // namespace
