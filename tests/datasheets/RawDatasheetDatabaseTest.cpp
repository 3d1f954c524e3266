#include "RawDatasheetBuilder.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "datasheets/raw/RawDatasheetConversion.h"
#include "support/XmlCanonical.h"

#include <QDomDocument>
#include <QFile>
#include <QHash>

#include <memory>

#include <gtest/gtest.h>

namespace {

// The English texts of the tags our database uses, as its string file would give them.
RawDatasheetNames EnglishNames()
{
    static const QHash<QString, QString> texts{
        {"TemperatureProbe", "Temperature Probe"},
        {"VoltageProbe", "Voltage Probe"},
        {"ForceSensor", "Force Sensor"},
        {"MotionDetector", "Motion Detector"},
        {"GasPressureSensor", "Gas Pressure Sensor"},
        {"LightSensor", "Light Sensor"},
        {"RawVoltage", "Raw Voltage"},
        {"DegC", QString::fromUtf8("\u00b0C")},
        {"mps", "m/s"},
        {"ms2", "m/s^2"},
    };
    auto text = [](const QString& tag) { return texts.value(tag, tag); };
    return RawDatasheetNames{text, text, text, text, text, text, text};
}

QDomDocument Load(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    QDomDocument document;
    EXPECT_TRUE(document.setContent(&file)) << qPrintable(path);
    return document;
}

QList<QDomElement> Sensors(const QDomDocument& document)
{
    QList<QDomElement> sensors;
    const QDomElement section = document.documentElement().firstChildElement(QStringLiteral("Sensors"));
    for (QDomElement s = section.firstChildElement(QStringLiteral("Sensor")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("Sensor"))) {
        sensors << s;
    }
    return sensors;
}

// The shipped sensors that plug into a sensor-bus port: sensor group 1 of the shipped database.
bool IsPlugIn(const QDomElement& sensor)
{
    static const std::unique_ptr<ZDatasheetDatabase> shipped = [] {
        auto database = std::make_unique<ZDatasheetDatabase>(
            QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/"));
        database->LoadDatabase();
        return database;
    }();
    return shipped->IsSensorInGroup(sensor.attribute(QStringLiteral("ID")).toInt(), 1);
}

// A database entry as the authored form of a raw datasheet: constants, which raw datasheets cannot
// carry, are left out, and the datasheet memory is the largest there is.
QDomElement AsRawSource(const QDomElement& entry)
{
    QDomElement source = entry.cloneNode(true).toElement();
    source.setAttribute(QStringLiteral("MaxDatasheet"), RawSensorDatasheet::kMaxSize);
    for (QDomElement m = source.firstChildElement(QStringLiteral("Measurement")); !m.isNull();) {
        const QDomElement next = m.nextSiblingElement(QStringLiteral("Measurement"));
        if (m.attribute(QStringLiteral("Type")) == QLatin1String("Constant")) {
            source.removeChild(m);
        }
        m = next;
    }
    return source;
}

TEST(RawDatasheetDatabaseTest, EverySensorOfOurDatabaseRoundTripsToItsNormalisedForm)
{
    const QDomDocument database =
        Load(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/datasheets.xml"));
    const QDomDocument normalised =
        Load(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/raw-normalised.xml"));
    const QList<QDomElement> expected = Sensors(normalised);
    // The plug-in sensors, which carry raw datasheets; built-in ones never do.
    QList<QDomElement> entries;
    for (const QDomElement& entry : Sensors(database)) {
        if (IsPlugIn(entry)) {
            entries << entry;
        }
    }
    ASSERT_FALSE(entries.isEmpty());
    ASSERT_EQ(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QString id = entries[i].attribute(QStringLiteral("ID"));
        RawSensorDatasheet sheet;
        ASSERT_TRUE(sheet.ReadXml(AsRawSource(entries[i]), EnglishNames())) << qPrintable(id);
        QByteArray bytes;
        ASSERT_TRUE(sheet.WriteToBytes(bytes)) << qPrintable(id) << std::hex << sheet.mErrorCode;

        QDomDocument document;
        QDomElement converted = document.createElement(QStringLiteral("Sensor"));
        ASSERT_TRUE(ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(
            QStringLiteral("sds/") + id + QStringLiteral(".sds"), bytes, converted));
        EXPECT_EQ(Canonical(converted).toStdString(), Canonical(expected[i]).toStdString()) << qPrintable(id);

        // The normalised form is where the round trip rests: authored again, it comes back unchanged;
        // except for the light sensor, whose clipped maximum loses one more fixed-point step each pass.
        if (id == QLatin1String("4106")) {
            continue;
        }
        RawSensorDatasheet again;
        ASSERT_TRUE(again.ReadXml(AsRawSource(expected[i]), EnglishNames())) << qPrintable(id);
        ASSERT_TRUE(again.WriteToBytes(bytes));
        QDomElement twice = document.createElement(QStringLiteral("Sensor"));
        ASSERT_TRUE(ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(
            QStringLiteral("sds/") + id + QStringLiteral(".sds"), bytes, twice));
        EXPECT_EQ(Canonical(twice).toStdString(), Canonical(expected[i]).toStdString()) << qPrintable(id);
    }
}

// With the English strings we ship, a raw datasheet made from an entry names it back with the entry's
// own sensor, measurement and unit tags.
TEST(RawDatasheetDatabaseTest, ShippedEnglishStringsLeadBackToTheEntrysTags)
{
    const QString folder = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/");
    ZDatasheetDatabase database(folder);
    ASSERT_GT(database.LoadDatabase(), 0u);
    ZHWResourceInfo strings(folder + QStringLiteral("DatasheetStrings_enu.txt"), &database);
    strings.ReloadStrings();
    const RawDatasheetNames names = RawDatasheetNames::FromResourceStrings(strings);
    // Where the shipped texts do not lead back: a unit text outside ASCII returns from the 8-bit form
    // with a replacement character, which the unit-text table knows only after the degree sign; "lx"
    // is not in that table; the measurement "Voltage" is named "Potential".
    const QHash<QString, QString> unitsLost{{"ms2", QStringLiteral("?? m/s\uFFFD ??")},
                                            {"lux", QStringLiteral("?? lx ??")}};
    const QHash<QString, QString> namesLost{{"Voltage", QStringLiteral("Potential")}};

    for (const QDomElement& entry : Sensors(database.GetDocument())) {
        if (!IsPlugIn(entry)) {
            continue;
        }
        const QString id = entry.attribute(QStringLiteral("ID"));
        RawSensorDatasheet sheet;
        ASSERT_TRUE(sheet.ReadXml(AsRawSource(entry), names)) << qPrintable(id);
        QByteArray bytes;
        ASSERT_TRUE(sheet.WriteToBytes(bytes)) << qPrintable(id);
        QDomDocument document;
        QDomElement converted = document.createElement(QStringLiteral("Sensor"));
        ASSERT_TRUE(database.ConvertRawDatasheet(QString(), bytes, converted)) << qPrintable(id);
        EXPECT_EQ(converted.attribute(QStringLiteral("Tag")), entry.attribute(QStringLiteral("Tag")));
        for (QDomElement m = entry.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
            if (m.attribute(QStringLiteral("Type")) == QLatin1String("Constant")) {
                continue;
            }
            const QString measurement = m.attribute(QStringLiteral("ID"));
            const QDomElement back = FindMeasurementElement(converted, measurement.toInt());
            const QString name = m.attribute(QStringLiteral("NameTag"));
            EXPECT_EQ(back.attribute(QStringLiteral("NameTag")), namesLost.value(name, name))
                << qPrintable(id + QLatin1Char(':') + measurement);
            const QString unit = m.attribute(QStringLiteral("UnitType"));
            EXPECT_EQ(back.attribute(QStringLiteral("UnitType")), unitsLost.value(unit, unit))
                << qPrintable(id + QLatin1Char(':') + measurement);
        }
    }
}

} // namespace
