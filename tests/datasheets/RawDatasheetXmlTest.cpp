/*
 * Tests how a sensor datasheet moves between XML and the in-memory model. ReadXml takes the source
 * form, where names and units are tags resolved through the lookups from TestNames, and WriteXml
 * produces the database form with the resolved texts. Several tests build a Sensor element from a
 * string, read it into a fresh model and check the fields or the attributes written back. The last
 * test also goes through the binary form, so the rounding and ordering done there show up in the
 * XML. Elements refer into their QDomDocument, so the tests keep the document in a local variable
 * beside them.
 */
#include "RawDatasheetBuilder.h"

#include <QDomDocument>
#include <QMap>

#include <gtest/gtest.h>

namespace {

// English names "E:" + tag, localised ones "L:" + tag, so each lookup shows which one was used.
RawDatasheetNames TestNames()
{
    // The prefix is captured as a pointer to a string literal, so the returned functions stay
    // usable after TestNames has returned. "Position" gives a text with two place markers, which
    // lets a test see which of them the ordinal fills; another tag just gets the prefix, as in
    // "E:Probe".
    auto named = [](const char* prefix) {
        return [prefix](const QString& tag) {
            return tag == QLatin1String("Position") ? QString(QLatin1String(prefix) + "Position %1 of %2")
                                                    : QLatin1String(prefix) + tag;
        };
    };
    RawDatasheetNames names;
    // The English sensor and measurement lookups share "E:", so that prefix shows the language but
    // not which of the two ran. The localised ones can be told apart by LS, LM and LG.
    names.englishSensor = named("E:");
    names.localisedSensor = named("LS:");
    names.englishMeasurement = named("E:");
    names.localisedMeasurement = named("LM:");
    names.localisedGenericMeasurement = named("LG:");
    names.englishUnit = named("EU:");
    names.localisedUnit = named("LU:");
    return names;
}

// Parses into the caller's document, because the returned element refers into that tree instead of
// holding a copy of it.
QDomElement Parse(QDomDocument& document, const QString& xml)
{
    // EXPECT is used because the ASSERT macros need a function that returns void. A parse error is
    // therefore recorded while the calling test carries on.
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

QDomElement SensorWith(QDomDocument& document, const QString& measurements, const QString& extra = QString())
{
    // The two-argument arg() fills both markers in one pass, so a "%1" inside the inserted texts
    // would not be replaced by the second one. ID 100 lies outside the id ranges that store
    // parameters as floats.
    return Parse(document,
                 QStringLiteral("<Sensor ID=\"100\" MaxDatasheet=\"512\" Tag=\"Probe\" %1>%2</Sensor>")
                     .arg(extra, measurements));
}

// Covers how the list attributes are cleaned up. Empty entries are dropped, so "1.5,,2" gives two
// parameters. CalFlags count only when exactly four entries remain: "1,0,1" leaves all four flags
// false, while "1,0,,1,1" gives true, false, true, true.
TEST(RawDatasheetXmlTest, MacroAttributesReadIntoTheModel)
{
    QDomDocument document;
    const QDomElement sensor = SensorWith(
        document, QStringLiteral("<Measurement ID=\"1\" Type=\"Rate\" Params=\"1.5,,2\" Inputs=\"4\"/>"
                                 "<Measurement ID=\"2\" Type=\"TwoInputCombo\" Inputs=\"%1\"/>"
                                 "<Measurement ID=\"3\" Type=\"UserCal\" CalFlags=\"1,0,1\"/>"
                                 "<Measurement ID=\"4\" Type=\"UserCal\" CalFlags=\"1,0,,1,1\"/>"
                                 "<Measurement ID=\"5\" Type=\"RawAnalog\" DataSize=\"2\"/>"
                                 "<Measurement ID=\"6\" Type=\"Direct\" DataSize=\"9\"/>")
                      .arg(QStringLiteral("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20")));
    RawSensorDatasheet sheet;
    ASSERT_TRUE(sheet.ReadXml(sensor, TestNames()));
    // ASSERT stops the test here if a measurement is absent, since the lines below index the list
    // without a check of their own.
    ASSERT_EQ(sheet.mMeasurements.size(), 6u);
    const RawMeasurementMacro& rate = sheet.mMeasurements[0]->mMacro;
    // The type name "Rate" stands for a pair of numbers in the model, type 4 with subtype 2.
    EXPECT_EQ(rate.mType, 4);
    EXPECT_EQ(rate.mSubtype, 2);
    EXPECT_EQ(rate.mParameters, (QList<double>{1.5, 2}));
    EXPECT_EQ(rate.mInputs, QList<int>{4});
    // Twenty inputs are given and the first sixteen are kept, so the last one left is 16 and not
    // 20.
    EXPECT_EQ(sheet.mMeasurements[1]->mMacro.mInputs.size(), 16);
    EXPECT_EQ(sheet.mMeasurements[1]->mMacro.mInputs.last(), 16);
    EXPECT_EQ(sheet.mMeasurements[2]->mMacro.mCalFlags, (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(sheet.mMeasurements[3]->mMacro.mCalFlags, (std::array<bool, 4>{true, false, true, true}));
    EXPECT_EQ(sheet.mMeasurements[4]->mMacro.mDataSize, 2);
    // A DataSize of 2 is kept as given, but 9 is read as 4.
    EXPECT_EQ(sheet.mMeasurements[5]->mMacro.mDataSize, 4);
}

// Type names must match the table exactly, including case. "Unknown" is what WriteXml puts out for
// a type it has no name for, and it is not accepted on the way back in.
TEST(RawDatasheetXmlTest, OnlyATypeOutsideTheTableRejectsTheSensor)
{
    struct Case
    {
        const char* name;
        QString measurement;
    } cases[] = {
        {"lower-case type", QStringLiteral("<Measurement ID=\"2\" Type=\"rate\"/>")},
        {"written-only type", QStringLiteral("<Measurement ID=\"2\" Type=\"Unknown\"/>")},
        {"no type", QStringLiteral("<Measurement ID=\"2\"/>")},
    };
    for (const Case& c : cases) {
        QDomDocument document;
        // The valid measurement comes first to show that reading stops at the bad one. ReadXml
        // returns false but leaves the first measurement in the model, so a caller must go by the
        // result and not by whether the model is empty.
        const QDomElement sensor =
            SensorWith(document, QStringLiteral("<Measurement ID=\"1\" Type=\"Direct\"/>") + c.measurement);
        RawSensorDatasheet sheet;
        EXPECT_FALSE(sheet.ReadXml(sensor, TestNames())) << c.name;
        EXPECT_EQ(sheet.mMeasurements.size(), 1u) << c.name;
    }

    // Any number of parameters is taken, malformed ones as 0.
    QDomDocument document;
    const QDomElement sensor = SensorWith(
        document,
        QStringLiteral(
            "<Measurement ID=\"2\" Type=\"Smooth\" Params=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,x\"/>"));
    RawSensorDatasheet sheet;
    ASSERT_TRUE(sheet.ReadXml(sensor, TestNames()));
    // Sixteen numbers and the "x" make seventeen entries. Parameters have no cut at sixteen as the
    // inputs do, and the unreadable entry keeps its place as 0 instead of being dropped like an
    // empty one.
    ASSERT_EQ(sheet.mMeasurements[0]->mMacro.mParameters.size(), 17);
    EXPECT_EQ(sheet.mMeasurements[0]->mMacro.mParameters.last(), 0.0);
}

// Ordinal 2 replaces "%1" and leaves "%2" standing, and Ordinal 0 replaces nothing. Units come
// from the same tag here but are left without the ordinal.
TEST(RawDatasheetXmlTest, NamesComeFromTheTagsAndTakeTheOrdinal)
{
    QDomDocument document;
    const QDomElement sensor = SensorWith(
        document,
        QStringLiteral("<Measurement ID=\"1\" Type=\"Direct\" NameTag=\"Position\" UnitType=\"Position\" "
                       "ShortNameTag=\"Pos\" Ordinal=\"2\"/>"
                       "<Measurement ID=\"2\" Type=\"Direct\" NameTag=\"Position\" Ordinal=\"0\"/>"));
    RawSensorDatasheet sheet;
    ASSERT_TRUE(sheet.ReadXml(sensor, TestNames()));
    EXPECT_EQ(sheet.mName, QStringLiteral("E:Probe"));
    EXPECT_EQ(sheet.mLocalisedName, QStringLiteral("LS:Probe"));
    const RawDatasheetMeasurement& m = *sheet.mMeasurements[0];
    EXPECT_EQ(m.mName, QStringLiteral("E:Position 2 of %2"));
    // The localised name comes from the generic measurement lookup (LG) in this case, while the
    // localised short name further down comes from the ordinary one (LM).
    EXPECT_EQ(m.mLocalisedName, QStringLiteral("LG:Position 2 of %2"));
    EXPECT_EQ(m.mUnits, QStringLiteral("EU:Position %1 of %2"));
    EXPECT_EQ(m.mLocalisedUnits, QStringLiteral("LU:Position %1 of %2"));
    EXPECT_EQ(m.mShortName, QStringLiteral("E:Pos"));
    EXPECT_EQ(m.mLocalisedShortName, QStringLiteral("LM:Pos"));
    EXPECT_EQ(sheet.mMeasurements[1]->mName, QStringLiteral("E:Position %1 of %2"));
}

TEST(RawDatasheetXmlTest, SensorAttributesReadAndWriteBack)
{
    // A rate is held in one word. The top bit marks a period in seconds and the low bits hold the
    // count, so "10s" is 0x8000000A; without that bit the count is in Hz, so "50Hz" is 50. "500ms"
    // gets the seconds bit with a count of 0 and is written as "0s", while "s" and "fast" become 0
    // and are written as "0Hz".
    struct Rate
    {
        const char* text;
        uint32_t word;
        const char* written;
    } rates[] = {{"50Hz", 50, "50Hz"}, {"10s", 0x8000000A, "10s"}, {"500ms", 0x80000000, "0s"},
                 {"s", 0, "0Hz"},      {"2s", 0x80000002, "2s"},   {"fast", 0, "0Hz"}};
    for (const Rate& r : rates) {
        QDomDocument document;
        RawSensorDatasheet sheet;
        ASSERT_TRUE(sheet.ReadXml(
            SensorWith(document, QString(), QStringLiteral("MinRate=\"%1\"").arg(QLatin1String(r.text))),
            TestNames()));
        EXPECT_EQ(sheet.mMinRate, r.word) << r.text;
        QDomElement out = document.createElement(QStringLiteral("Sensor"));
        sheet.WriteXml(out);
        EXPECT_EQ(out.attribute(QStringLiteral("MinRate")), QLatin1String(r.written)) << r.text;
    }

    QDomDocument document;
    // Six digits and 58 zeros make 64 hex digits, which is 32 bytes. The second byte is ff, a
    // value that would show up a sign or digit order mistake.
    const QString icon = QStringLiteral("00ff10") + QString(58, QLatin1Char('0'));
    RawSensorDatasheet sheet;
    ASSERT_TRUE(sheet.ReadXml(SensorWith(document, QString(),
                                         QStringLiteral("Version=\"2.00xyz\" Model=\"  M1 \" Icon=\"%1\" "
                                                        "MaxRate=\"1000Hz\" DefaultRate=\"2s\" Latency=\"7\"")
                                             .arg(icon)),
                              TestNames()));
    // The major number sits in the upper 16 bits and the minor in the lower, so "2.00xyz" reads as
    // 0x20000 with the trailing letters ignored.
    EXPECT_EQ(sheet.GetVersionNumber(), 0x20000u);
    EXPECT_EQ(sheet.mModel, QStringLiteral("M1"));
    ASSERT_EQ(sheet.mIcon.size(), 32);
    EXPECT_EQ(static_cast<uint8_t>(sheet.mIcon[1]), 0xFF);
    sheet.mSupportedCommands = {qMakePair(uint8_t(5), uint8_t(12)), qMakePair(uint8_t(9), uint8_t(0))};
    AddRawMeasurement(sheet, 1, QStringLiteral("A"), QStringLiteral("V"));
    QDomElement out = document.createElement(QStringLiteral("Sensor"));
    ASSERT_TRUE(sheet.WriteXml(out));
    // The minor part is kept as a number and not as text, so "2.00" is written as "2.0" and,
    // further down, "1.05" as "1.5".
    EXPECT_EQ(out.attribute(QStringLiteral("Version")), QStringLiteral("2.0"));
    EXPECT_EQ(out.attribute(QStringLiteral("Icon")), icon);
    EXPECT_EQ(out.attribute(QStringLiteral("MaxRate")), QStringLiteral("1000Hz"));
    EXPECT_EQ(out.attribute(QStringLiteral("DefaultRate")), QStringLiteral("2s"));
    EXPECT_EQ(out.attribute(QStringLiteral("FloatParams")), QStringLiteral("0"));
    QStringList children;
    for (QDomElement c = out.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        // Tag, ID and Size are joined into one string per child: "SupportedCmd512" is command 5
        // with size 12, and "SupportedCmd90" is command 9 with size 0. A measurement has no Size,
        // so just its ID follows the tag. The list also pins the order, measurements before
        // commands.
        children << c.tagName() + c.attribute(QStringLiteral("ID")) + c.attribute(QStringLiteral("Size"));
    }
    EXPECT_EQ(children, (QStringList{"Measurement1", "SupportedCmd512", "SupportedCmd90"}));

    // A short icon text leaves the icon empty, which the database form writes as zeros.
    QDomDocument second;
    // The same model is read into again, with 63 digits where 64 are needed. The icon from the
    // first read must go, or the old picture would be written with the new sensor.
    ASSERT_TRUE(sheet.ReadXml(
        SensorWith(second, QString(), QStringLiteral("Icon=\"%1\" Version=\"1.05\"").arg(QString(63, 'f'))),
        TestNames()));
    EXPECT_TRUE(sheet.mIcon.isEmpty());
    QDomElement zeros = second.createElement(QStringLiteral("Sensor"));
    sheet.WriteXml(zeros);
    EXPECT_EQ(zeros.attribute(QStringLiteral("Icon")), QString(64, QLatin1Char('0')));
    EXPECT_EQ(zeros.attribute(QStringLiteral("Version")), QStringLiteral("1.5"));
}

TEST(RawDatasheetXmlTest, MeasurementDatabaseFormHasEveryField)
{
    // ID 20001 lies in a range whose numbers are stored as floats, which is why FloatParams is
    // expected as 1 here and as 0 for sensor 100 above.
    auto sheet = MakeRawDatasheet(20001, "2.00");
    RawDatasheetMeasurement& m = AddRawMeasurement(*sheet, 3, QStringLiteral("Force"), QStringLiteral("N"));
    m.mMacro.mType = 4;
    // Type 4 has no name for subtype 99, so the element says "Unknown". The same word is expected
    // for display 9.
    m.mMacro.mSubtype = 99;
    m.mMacro.mInputs = {1};
    // Numbers are written with six significant digits, so 0.1234567 comes out as 0.123457.
    m.mMacro.mParameters = {0.1234567, 2};
    m.mInternal = true;
    m.mAccuracy = 0.5;
    m.mPrecision = 3;
    m.mDisplay = 9;
    QDomDocument document;
    QDomElement out = document.createElement(QStringLiteral("Sensor"));
    ASSERT_TRUE(sheet->WriteXml(out));
    EXPECT_EQ(out.attribute(QStringLiteral("FloatParams")), QStringLiteral("1"));
    const QDomElement e = FindMeasurementElement(out, 3);
    // VisibleSds, Maximum and Minimum are not set in this test; their values are what a
    // measurement made by AddRawMeasurement starts with.
    const QMap<QString, QString> expected{
        {"Type", "Unknown"}, {"Params", "0.123457,2"}, {"Inputs", "1"},        {"ID", "3"},
        {"Name", "Force"},   {"Units", "N"},           {"VisibleSds", "1"},    {"Internal", "1"},
        {"ZeroOnRead", "0"}, {"Accuracy", "0.5"},      {"Precision", "3"},     {"Display", "Unknown"},
        {"Maximum", "100"},  {"Minimum", "0"},         {"RoamexDefault", "0"}, {"RoamexDisplay", "0"},
        {"OffsetZero", "0"}, {"TypicalMin", "0"},      {"TypicalMax", "0"},
    };
    const QDomNamedNodeMap attributes = e.attributes();
    // The count rules out extra attributes and the loop checks the expected ones. An absent
    // attribute reads as an empty string and fails the comparison, so the two checks together fix
    // the exact set.
    EXPECT_EQ(attributes.count(), expected.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(e.attribute(it.key()), it.value()) << qPrintable(it.key());
    }
}

// An ID must be a whole number to match, so "3x" is passed over and not taken as 3. The Other
// element has the right ID but the wrong tag. An ID that is not there gives a null element.
TEST(RawDatasheetXmlTest, FindMeasurementElementSkipsIdsThatAreNotIntegers)
{
    QDomDocument document;
    const QDomElement sensor =
        Parse(document, QStringLiteral("<Sensor><Measurement ID=\"3x\" N=\"a\"/><Other ID=\"3\"/>"
                                       "<Measurement ID=\"3\" N=\"b\"/></Sensor>"));
    EXPECT_EQ(FindMeasurementElement(sensor, 3).attribute(QStringLiteral("N")), QStringLiteral("b"));
    EXPECT_TRUE(FindMeasurementElement(sensor, 4).isNull());
}

TEST(RawDatasheetXmlTest, SourceFormThroughBytesGivesTheDatabaseForm)
{
    QDomDocument document;
    // Measurement 2 is listed before measurement 1 on purpose, and it takes measurement 1 as its
    // input. Writing the bytes sorts by ID, so the input has to be found again by ID and not by
    // position.
    const QDomElement sensor = Parse(
        document,
        QStringLiteral(
            "<Sensor ID=\"1500\" MaxDatasheet=\"1024\" Class=\"2\" Version=\"2.01\" Model=\"T-1\" "
            "Tag=\"Thermo\" MinRate=\"1Hz\" MaxRate=\"100Hz\" DefaultRate=\"10Hz\" Warmup=\"3\">"
            "<Measurement ID=\"2\" Type=\"LinearConv\" Inputs=\"1\" Params=\"0.01,-5\" NameTag=\"Temp\" "
            "UnitType=\"DegC\" VisibleSds=\"1\" Display=\"Meter\" Minimum=\"-40\" Maximum=\"125\" "
            "Accuracy=\"0.25\" Precision=\"1\"/>"
            "<Measurement ID=\"1\" Type=\"RawAnalog\" DataSize=\"2\" NameTag=\"Raw\" Internal=\"1\" "
            "ZeroOnRead=\"1\"/></Sensor>"));
    RawSensorDatasheet source;
    ASSERT_TRUE(source.ReadXml(sensor, TestNames()));
    QByteArray bytes;
    ASSERT_TRUE(source.WriteToBytes(bytes)) << std::hex << source.mErrorCode;
    RawSensorDatasheet read;
    ASSERT_TRUE(read.ReadFromBytes(bytes)) << std::hex << read.mErrorCode;
    QDomElement out = document.createElement(QStringLiteral("Sensor"));
    ASSERT_TRUE(read.WriteXml(out));
    // The bytes carry the resolved name and not the tag, so the text from TestNames is still there
    // although the second model was filled without any lookups.
    EXPECT_EQ(out.attribute(QStringLiteral("Name")), QStringLiteral("E:Thermo"));
    EXPECT_EQ(out.attribute(QStringLiteral("Version")), QStringLiteral("2.1"));
    EXPECT_EQ(out.attribute(QStringLiteral("Warmup")), QStringLiteral("3"));
    const QDomElement raw = FindMeasurementElement(out, 1);
    EXPECT_EQ(raw.attribute(QStringLiteral("Type")), QStringLiteral("RawAnalog"));
    EXPECT_EQ(raw.attribute(QStringLiteral("DataSize")), QStringLiteral("2"));
    EXPECT_EQ(raw.attribute(QStringLiteral("Internal")), QStringLiteral("1"));
    EXPECT_EQ(raw.attribute(QStringLiteral("ZeroOnRead")), QStringLiteral("1"));
    const QDomElement temp = FindMeasurementElement(out, 2);
    EXPECT_EQ(temp.attribute(QStringLiteral("Type")), QStringLiteral("LinearConv"));
    // Sensor 1500 stores its numbers in steps of 1/65536. 0.01 times 65536 is 655.36, kept as 655,
    // and 655/65536 is 0.00999451. Both -5 and 0.25 fit a step exactly and come back unchanged.
    EXPECT_EQ(temp.attribute(QStringLiteral("Params")), QStringLiteral("0.00999451,-5"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Inputs")), QStringLiteral("1"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Name")), QStringLiteral("E:Temp"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Units")), QStringLiteral("EU:DegC"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Display")), QStringLiteral("Meter"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Minimum")), QStringLiteral("-40"));
    EXPECT_EQ(temp.attribute(QStringLiteral("Accuracy")), QStringLiteral("0.25"));
    // Index 0 is measurement 1 after the sorting. The input is a plain pointer into the model's
    // own list, so it must not be used once that model is gone.
    EXPECT_EQ(read.mMeasurements[1]->mMacro.mInputMeasurement, read.mMeasurements[0].get());
}

} // namespace
