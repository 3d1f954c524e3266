#include "RawDatasheetBuilder.h"
#include "support/LogCapture.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawDatasheetConversion.h"

#include <QDomDocument>
#include <QMap>

#include <gtest/gtest.h>

namespace {

QDomElement Converted(QDomDocument& document, RawSensorDatasheet& sheet, const QString& path = QString())
{
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(element);
    QByteArray bytes;
    EXPECT_TRUE(sheet.WriteToBytes(bytes)) << std::hex << sheet.mErrorCode;
    EXPECT_TRUE(ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(path, bytes, element));
    return element;
}

TEST(RawDatasheetConversionTest, TagsAndCleanNumbersFollowTheirExamples)
{
    const std::pair<const char*, const char*> tags[] = {
        {"Sound Level (dBA)", "SoundLeveldBA"},
        {"\u0394t", "deltaUt"},
        {"% Transmittance", "percentTransmittance"},
        {"pH", "pH"},
        {"Conductivity (\u00b5S/cm)", "Conductivity\u00b5Scm"},
        {"\u03c9 \u03a9 \u03b8 \u03b1 \u03c3 \u03bb x\u00b2", "omegaLomegaUthetaLalphaLsigmaLlamdaLx\u00b2"},
    };
    for (const auto& t : tags) {
        EXPECT_EQ(MakeTagFromName(QString::fromUtf8(t.first), false), QString::fromUtf8(t.second)) << t.first;
    }
    EXPECT_EQ(MakeTagFromName(QStringLiteral("heart rate/min"), true), QStringLiteral("HeartRatePermin"));
    EXPECT_EQ(MakeTagFromName(QStringLiteral("% max"), true), QStringLiteral("PercentMax"));

    const std::pair<const char*, double> numbers[] = {
        {"0.30000001192", 0.3},
        {"2.99999", 3},
        {"-4.99999", -5},
        {"0.00001", 0},
        {"98765.4321", 98765.4321},
        {"0.12301", 0.123},
        {"0.0099999998", 0.01},
        {"x", 0},
        {"", 0},
    };
    for (const auto& n : numbers) {
        EXPECT_DOUBLE_EQ(CleanDatasheetNumber(QLatin1String(n.first)), n.second) << n.first;
    }
}

TEST(RawDatasheetConversionTest, RepeatedNamesBecomeAlternativeUnits)
{
    // Float parameters, so the accuracy carries single-precision noise.
    auto sheet = MakeRawDatasheet(20100, "2.00");
    sheet->mName = QStringLiteral("Temperature Probe");
    AddRawMeasurement(*sheet, 1, QStringLiteral("Temperature"), QStringLiteral("deg c")).mInternal = true;
    RawDatasheetMeasurement& first =
        AddRawMeasurement(*sheet, 2, QStringLiteral("Temperature"), QStringLiteral("K"));
    first.mZeroOnRead = true;
    first.mAccuracy = 0.0099999998;
    AddRawMeasurement(*sheet, 3, QStringLiteral("Temperature"), QStringLiteral("furlongs"));
    AddRawMeasurement(*sheet, 4, QStringLiteral("Light"), QString()).mDisplay = 0;
    QDomDocument document;
    const QDomElement sensor = Converted(document, *sheet, QStringLiteral("C:\\sds\\probe.sds"));
    EXPECT_EQ(sensor.attribute(QStringLiteral("FileName")), QStringLiteral("probe.sds"));
    EXPECT_EQ(sensor.attribute(QStringLiteral("Tag")), QStringLiteral("TemperatureProbe"));
    EXPECT_EQ(sensor.attribute(QStringLiteral("IconID")), QStringLiteral("0"));
    EXPECT_EQ(sensor.attribute(QStringLiteral("ZeroOnRead")), QStringLiteral("1"));
    EXPECT_FALSE(sensor.hasAttribute(QStringLiteral("Name")));

    struct Expected
    {
        int id;
        // Attributes that must be there with these values, and ones that must be absent.
        QMap<QString, QString> present;
        QStringList absent;
    } expected[] = {
        {1,
         {{"Internal", "1"}, {"NameTag", "Temperature"}, {"UnitType", "DegC"}, {"VisibleSds", "1"}},
         {"Visible", "InternalUnit", "SymbolTag", "Display", "Name", "Units", "ZeroOnRead"}},
        {2,
         {{"Visible", "1"},
          {"SymbolTag", ""},
          {"Display", "Graph"},
          {"ZeroOnRead", "1"},
          {"UnitType", "K"},
          {"Accuracy", "0.01"},
          {"Minimum", "0"},
          {"Maximum", "100"}},
         {"InternalUnit", "Internal", "ShortNameTag", "OffsetZero", "RoamexDisplay"}},
        {3,
         {{"InternalUnit", "1"}, {"NameTag", "Temperature"}, {"UnitType", "?? furlongs ??"}},
         {"Visible", "SymbolTag", "Display", "ShortNameTag"}},
        {4, {{"Visible", "1"}, {"UnitType", "Unitless"}, {"SymbolTag", ""}}, {"Display"}},
    };
    for (const Expected& e : expected) {
        const QDomElement m = FindMeasurementElement(sensor, e.id);
        ASSERT_FALSE(m.isNull());
        for (auto it = e.present.begin(); it != e.present.end(); ++it) {
            EXPECT_TRUE(m.hasAttribute(it.key())) << e.id << " " << qPrintable(it.key());
            EXPECT_EQ(m.attribute(it.key()), it.value()) << e.id << " " << qPrintable(it.key());
        }
        for (const QString& name : e.absent) {
            EXPECT_FALSE(m.hasAttribute(name)) << e.id << " " << qPrintable(name);
        }
    }

    // Without a measurement that zeroes on reading, the sensor has no flag; an empty path an empty name.
    auto plain = MakeRawDatasheet(100, "1.00");
    QDomDocument second;
    const QDomElement bare = Converted(second, *plain);
    EXPECT_FALSE(bare.hasAttribute(QStringLiteral("ZeroOnRead")));
    EXPECT_TRUE(bare.hasAttribute(QStringLiteral("FileName")));
    EXPECT_EQ(bare.attribute(QStringLiteral("FileName")), QString());
}

TEST(RawDatasheetConversionTest, ShortNamesAndParametersOfAnElementAreNormalised)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral(
        "<Sensor Name=\"S\"><Measurement ID=\"1\" Name=\"Force\" ShortName=\"F\" Params=\"1.0,,2.5\"/>"
        "<Measurement ID=\"2\" Name=\"Pull\" ShortName=\"Pull\" Params=\"\"/>"
        "<Measurement ID=\"3\" Name=\"Push\" ShortName=\"\"/>"
        "<Measurement ID=\"4\" Name=\"Hidden\" ShortName=\"H\" Internal=\"1\"/></Sensor>")));
    QDomElement sensor = document.documentElement();
    NormaliseRawDatasheetElement(QString(), sensor);
    const QDomElement force = FindMeasurementElement(sensor, 1);
    EXPECT_EQ(force.attribute(QStringLiteral("ShortNameTag")), QStringLiteral("F"));
    EXPECT_EQ(force.attribute(QStringLiteral("Params")), QStringLiteral("1,2.5"));
    EXPECT_FALSE(force.hasAttribute(QStringLiteral("ShortName")));
    const QDomElement pull = FindMeasurementElement(sensor, 2);
    EXPECT_FALSE(pull.hasAttribute(QStringLiteral("ShortNameTag")));
    EXPECT_TRUE(pull.hasAttribute(QStringLiteral("Params")));
    EXPECT_EQ(pull.attribute(QStringLiteral("Params")), QString());
    EXPECT_FALSE(FindMeasurementElement(sensor, 3).hasAttribute(QStringLiteral("ShortNameTag")));
    EXPECT_FALSE(FindMeasurementElement(sensor, 3).hasAttribute(QStringLiteral("Params")));
    EXPECT_FALSE(FindMeasurementElement(sensor, 4).hasAttribute(QStringLiteral("ShortNameTag")));
    EXPECT_EQ(FindMeasurementElement(sensor, 4).attribute(QStringLiteral("NameTag")),
              QStringLiteral("Hidden"));
}

struct BadBytes
{
    const char* name;
    QByteArray bytes;
    const char* error;
};

// Datasheets of our own making that are cut short, too large for their memory or that contradict
// themselves: each is refused for its reason, logged with the one line, and leaves the element as it was.
TEST(RawDatasheetConversionTest, DamagedDatasheetsAreRefusedWithALogLine)
{
    auto sheet = MakeRawDatasheet(100, "2.00");
    AddRawMeasurement(*sheet, 1, QStringLiteral("Temperature"), QStringLiteral("K"));
    const QByteArray good = WrittenBytes(*sheet);
    const int checksumAt = Field16(good, 4) - 4;
    auto with = [&](auto change) {
        QByteArray b = good;
        change(b);
        return b;
    };
    const BadBytes cases[] = {
        {"empty", QByteArray(), "0x81000003"},
        {"header only", good.left(8), "0x81000003"},
        {"cut in the record", good.left(checksumAt - 10), "0x81000003"},
        {"cut at the checksum", good.left(checksumAt), "0x81000004"},
        {"larger than its memory", with([](QByteArray& b) { Patch16(b, 2, 16); }), "0x81000006"},
        {"more than 32 measurements", with([](QByteArray& b) { Patch16(b, 24, 40); }), "0x81000001"},
        {"changed byte", with([](QByteArray& b) { b[60] = 'q'; }), "0x81000005"},
        {"size that lies", with([&](QByteArray& b) {
             Patch16(b, 4, checksumAt + 3);
             Reseal(b, checksumAt);
         }),
         "0x81000002"},
        {"extension past the end", with([&](QByteArray& b) {
             Patch16(b, 6, 4000);
             Reseal(b, checksumAt);
         }),
         "0x81000003"},
    };
    for (const BadBytes& c : cases) {
        LogCapture log;
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("Sensor"));
        EXPECT_FALSE(ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(QString(), c.bytes, element))
            << c.name;
        EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("***** Failed to parse raw datasheet data ***")})
            << c.name;
        RawSensorDatasheet model;
        EXPECT_FALSE(model.ReadFromBytes(c.bytes)) << c.name;
        EXPECT_EQ(QStringLiteral("0x%1").arg(model.mErrorCode, 8, 16, QLatin1Char('0')),
                  QLatin1String(c.error))
            << c.name;
        EXPECT_EQ(element.attributes().count(), 0) << c.name;
        EXPECT_FALSE(element.hasChildNodes()) << c.name;
    }
}

// Good bytes and a null element: nothing can hold the datasheet, so the caller must not build a sensor.
TEST(RawDatasheetConversionTest, ANullElementIsAFailure)
{
    auto sheet = MakeRawDatasheet(100, "1.00");
    AddRawMeasurement(*sheet, 1, QStringLiteral("Temperature"), QStringLiteral("K"));
    LogCapture log;
    QDomElement element;
    EXPECT_FALSE(
        ZDatasheetDatabase::GetInstance()->ConvertRawDatasheet(QString(), WrittenBytes(*sheet), element));
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to save datasheet to DOM")));
    EXPECT_TRUE(element.isNull());
}

} // namespace
