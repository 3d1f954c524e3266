/*
 * Checks from which source KLSNames takes each name: the string dictionary, the datasheet
 * localizer's language file or the resource strings of the shipped database. The fixture writes a
 * dictionary and a language file whose texts tell their origin, so "s11031" can only be a
 * dictionary string and "L2041" only a localizer name. Both are read from a temporary folder
 * through ZLocalizedStrings and DatasheetLocalizer, which have to be set up before KLSNames is
 * asked. The last test runs without the fixture, on the shipped dictionary and database.
 */
#include "bridge/KLSNames.h"

#include "core/format/SharedFormatTexts.h"
#include "core/strings/FixtureStringsFiles.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/LanguageFileBuilder.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/FakeHardware.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Dictionary strings are "s" and their id; the dictionary lacks 12106 and 30376 on purpose.
const int kDictionaryIds[] = {11029, 11031, 11043, 11045, 11046, 11047, 11048, 11049, 11050, 11051, 11053,
                              11054, 11057, 11058, 11060, 11061, 11062, 11063, 11068, 11147, 11148, 11149,
                              12045, 12113, 12258, 15002, 15003, 30331, 30374, 32023, 32024, 32057};

std::string Resource(const QString& text)
{
    return text.toStdString();
}

// The text SetUp writes for this id, so S(11031) is "s11031". It doesn't check that the id is in
// the dictionary; a missing one has to be expected as an empty name.
std::string S(int id)
{
    return "s" + std::to_string(id);
}

// Holds the folder, the files object and the localizer for as long as a test uses the names made
// from them.
class KLSNamesTest : public testing::Test
{
protected:
    // Loaded once for the whole suite, since no test here changes them; the dictionary and the
    // language file are made anew for each test.
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        InstallSharedFormatTexts();
    }

    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        // The dictionary of the test's bundle folder.
        ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("Strings")));
        // Starting with one entry lets each id of the loop be added with a comma in front, without
        // a special case for the first.
        QString json = QStringLiteral("{\"0\": \"9\"");
        for (int id : kDictionaryIds) {
            json += QStringLiteral(", \"%1\": \"s%1\"").arg(id);
        }
        json += QStringLiteral("}");
        QFile dictionary(mFolder.filePath(QStringLiteral("Strings/Tavik_enu.json")));
        ASSERT_TRUE(dictionary.open(QIODevice::WriteOnly));
        dictionary.write(json.toUtf8());
        dictionary.close();
        mFiles.bundle = mFolder.path();
        // The instance is dropped after the new files are installed, so the next use builds one
        // from this folder. Without that, strings loaded by an earlier test would still be served.
        ZLocalizedStrings::InstallFiles(&mFiles);
        ZLocalizedStrings::DestroyInstance();

        // Datasheet names of the language file, "L" and what they name.
        LanguageFileBuilder file;
        // Measurement and Unit entries belong to the Sensor named before them, so their place in
        // the chain matters. Some names are there to be passed over: 23012 and 23050 have one, yet
        // the tests expect another source to win.
        file.Language(0x0409, "English")
            .Sensor(21130, u"L21130")
            .Sensor(21131, u"L21131")
            .Sensor(23000, u"L23000")
            .Sensor(23012, u"L23012")
            .Sensor(23016, u"L23016")
            .Sensor(23050, u"L23050")
            .Sensor(2041, u"L2041")
            .Measurement(0, u"L2041m0")
            .Sensor(1130, u"L1130")
            .Measurement(0, u"L1130m0")
            .Measurement(1, u"L1130m1")
            .Measurement(2, u"L1130m2")
            .Sensor(1131, u"L1131")
            .Measurement(0, u"L1131m0")
            .Sensor(23002, u"L23002")
            .Measurement(0, u"L23002m0")
            .Measurement(4, u"L23002m4")
            .Sensor(23011, u"L23011")
            .Measurement(0, u"L23011m0")
            .Sensor(23008, u"L23008")
            .Measurement(1, u"L23008m1")
            .Sensor(256, u"L256")
            .Unit(0, u"L256u0")
            .Unit(1, u"L256u1")
            .Sensor(234, u"L234")
            .Unit(0, u"L234u0")
            .Unit(1, u"L234u1")
            .Sensor(3002, u"L3002")
            .Unit(0, u"L3002u0");
        const QString path = mFolder.filePath(QStringLiteral("datasheet.lang"));
        QFile language(path);
        ASSERT_TRUE(language.open(QIODevice::WriteOnly));
        language.write(reinterpret_cast<const char*>(file.Bytes().data()),
                       static_cast<qint64>(file.Bytes().size()));
        // Closed before the localizer opens the same path, so that all bytes are in the file.
        language.close();
        mLocalizer = std::make_unique<DatasheetLocalizer>(path.toStdString());
        // The language 0x0409 in its two parts: the low ten bits give 9, the bits above them give
        // 1.
        mLocalizer->LoadLanguage(9, 1);
        // Proves that the language file was read. Otherwise each missing localizer name would look
        // like a mistake in KLSNames.
        ASSERT_EQ(mLocalizer->GetSensorName(21130), "L21130");
        mNames = std::make_unique<KLSNames>(*mLocalizer);
    }

    // The reverse of SetUp: the strings instance goes while mFiles still exists, then the pointer
    // to mFiles is withdrawn before the fixture is destroyed.
    void TearDown() override
    {
        ZLocalizedStrings::DestroyInstance();
        ZLocalizedStrings::InstallFiles(nullptr);
    }

    QTemporaryDir mFolder;
    FixtureStringsFiles mFiles;
    std::unique_ptr<DatasheetLocalizer> mLocalizer;
    // Declared after the localizer it was built with, so it is destroyed first.
    std::unique_ptr<KLSNames> mNames;
};

TEST_F(KLSNamesTest, SensorNamesComeFromTheDictionaryTheLocalizerOrTheResourceStrings)
{
    // 23050 takes its name from the resource strings although the language file has "L23050". The
    // check for an empty text keeps the comparison below from passing with two empty names.
    const std::string gateState = Resource(ZHWResourceInfo::GetInstance()->GetSensorName(23050));
    ASSERT_FALSE(gateState.empty());
    // The source depends on the id: most built-in sensors use the dictionary, 23000 and 23016 the
    // localizer, 23051 and 23053 the resources. An id that none of them knows gives an empty name.
    const std::pair<int, std::string> cases[] = {
        {23001, S(11031)},
        {23002, S(11051)},
        {23003, S(11050)},
        {23004, S(11029)},
        {23005, S(11053)},
        {23006, S(11046)},
        {23007, S(11058)},
        {23008, S(11062)},
        {23009, S(11063)},
        {23010, S(11148)},
        {23011, S(11068)},
        {23014, S(11147)},
        {23015, S(30331)},
        {23018, S(32024)},
        {23019, S(32023)},
        // The motion set-ups carry the names of their plug-in sensors.
        {23012, "L21130"},
        {23013, "L21131"},
        {23050, gateState},
        {23051, Resource(ZHWResourceInfo::GetInstance()->GetSensorName(23051))},
        {23053, Resource(ZHWResourceInfo::GetInstance()->GetSensorName(23053))},
        {23000, "L23000"},
        {23016, "L23016"},
        {2041, "L2041"},
        {21130, "L21130"},
        {99, ""},
        {-1, ""},
    };
    for (const auto& [sensorId, name] : cases) {
        EXPECT_EQ(mNames->GetSensorName(sensorId), name) << sensorId;
    }
}

// A sensor can mix its sources: 23002 takes measurement 0 from the language file and 1 from the
// dictionary. 23010 and 23012 borrow names from sensor 1130, and 23013 from 1131. 23011 joins two
// strings, so measurement 2 is "s12113s15002". Negative, too large and extreme measurement ids
// give an empty name, which guards the table lookups against running past their ends.
TEST_F(KLSNamesTest, MeasurementNamesOfBuiltInSensorsFollowTheirTables)
{
    struct Case
    {
        int sensorId;
        int measurementId;
        std::string name;
    } const cases[] = {
        {23001, 0, S(12045)},
        {23001, 1, S(12113)},
        {23001, 2, ""}, // string 12106 is missing
        {23002, 0, "L23002m0"},
        {23002, 1, S(12045)},
        {23003, 2, S(12113)},
        {23002, 4, "L23002m4"},
        {23004, 0, S(11043)},
        {23005, 1, S(12113)},
        {23006, 0, S(11057)},
        {23006, 1, S(11047)},
        {23007, 3, S(11060)},
        {23008, 0, S(11061)},
        {23008, 1, "L23008m1"},
        {23018, 2, S(11049)},
        {23019, 2, S(11048)},
        {23019, 6, S(32057)},
        {23015, 0, S(30374)},
        {23010, 0, S(11149)},
        {23010, 1, "L1130m1"},
        {23010, -1, ""},
        {23011, 2, S(12113) + S(15002)},
        {23011, 3, S(12113) + S(15003)},
        {23011, 0, "L23011m0"},
        {23012, 0, "L1130m0"},
        {23012, 2, "L1130m2"},
        {23013, 0, "L1131m0"},
        {23050, 0, ""},
        {23050, 5, ""},
        {23053, 0, ""},
        {2041, 0, "L2041m0"},
        {2041, 1, ""},
        {23019, 7, ""},
        {23019, -1, ""},
        {23001, INT_MIN, ""},
        {23007, INT_MAX, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mNames->GetBuiltInMeasurementName(c.sensorId, c.measurementId), c.name)
            << c.sensorId << "/" << c.measurementId;
    }
}

// The key is the string id of units that are named from the dictionary and 0 for all other cases.
// 7424 keeps its key 30376 even though the string is missing, so an empty name doesn't imply a key
// of 0. Units may also come from the language file: 1285 is the entry with index 1 under sensor
// 256, "L256u1".
TEST_F(KLSNamesTest, UnitNamesAndTheirTranslationKeys)
{
    const std::string resource11008 = Resource(ZHWResourceInfo::GetInstance()->GetUnitName(11008));
    struct Case
    {
        int unitCode;
        std::string name;
        int key;
    } const cases[] = {
        {4352, S(12258), 12258}, // hertz: a string id of its own
        {7424, "", 30376},       // its string is missing from the dictionary
        {11008, resource11008, 0},
        {1285, "L256u1", 0},
        {12032, "L234u1", 0},
        {10497, "L3002u0", 0},
        {4098, Resource(ZHWResourceInfo::GetInstance()->GetUnitName(4098)), 0},
        {6656, Resource(ZHWResourceInfo::GetInstance()->GetUnitName(6656)), 0},
        {1286, "", 0},
        {12345, "", 0}, // no standard unit
        {-7, "", 0},
    };
    for (const Case& c : cases) {
        // Not a key of any case, so a call that leaves the key unwritten is noticed, also where 0
        // is expected.
        int key = -99;
        EXPECT_EQ(mNames->GetUnitName(c.unitCode, key), c.name) << c.unitCode;
        EXPECT_EQ(key, c.key) << c.unitCode;
    }
}

// A sensor whose channel label the case sets; the label decides most of the location text.
class LabelledSensor : public FakeHardwareSensor
{
public:
    using FakeHardwareSensor::FakeHardwareSensor;
    QString GetChannelLabel() const override { return mLabel; }
    QString mLabel;
};

// An interface whose sub type the case sets; with 1 the label is shown as free text.
class SubTypedInterface : public FakeHardwareInterface
{
public:
    int32_t GetSubType() const override { return mSubType; }
    int32_t mSubType = 0;
};

TEST_F(KLSNamesTest, QualifiedNamesSayWhereTheSensorSits)
{
    // The location starts with its own comma, so the qualified name is simply name plus location:
    // "s11031" and ", Ch 2". "Ch" is put before the label only when the sub type is 0 and there is
    // no device label. The device label itself appears only when the channel label is empty.
    struct Case
    {
        const char* what;
        bool hasInterface;
        int subType;
        QString deviceLabel;
        QString channelLabel;
        std::string qualified;
        QString location;
    } const cases[] = {
        {"channel", true, 0, QString(), "2", S(11031) + ", Ch 2", ", Ch 2"},
        {"free-text labels", true, 1, QString(), "Left", S(11031) + ", Left", ", Left"},
        {"device label beside a channel", true, 0, "Cart 4", "2", S(11031) + ", 2", ", 2"},
        {"device label alone", true, 0, "Cart 4", QString(), S(11031) + ", Cart 4", ", Cart 4"},
        {"nothing", true, 0, QString(), QString(), S(11031), QString()},
        {"no interface", false, 0, QString(), "3", S(11031) + ", Ch 3", ", Ch 3"},
        {"no interface, no label", false, 0, QString(), QString(), S(11031), QString()},
    };
    for (const Case& c : cases) {
        SubTypedInterface interface;
        interface.mSubType = c.subType;
        interface.mDeviceLabel = c.deviceLabel;
        // The flag follows the text, so an empty label counts as none.
        interface.mHasDeviceLabel = !c.deviceLabel.isEmpty();
        // The sensor keeps a pointer to the interface, which is declared first and so outlives it.
        LabelledSensor sensor(0, c.hasInterface ? &interface : nullptr);
        sensor.mSensorID = 23001;
        sensor.mLabel = c.channelLabel;
        EXPECT_EQ(mNames->GetQualifiedSensorName(&sensor), c.qualified) << c.what;
        EXPECT_EQ(KLSNames::GetSensorLocationLabel(&sensor), c.location) << c.what;
    }

    // A sensor without a name stays without one; no sensor has neither name nor place.
    LabelledSensor unnamed(0, nullptr);
    unnamed.mSensorID = 99;
    unnamed.mLabel = QStringLiteral("2");
    // The label "2" would give a location, but without a name the result stays empty instead of
    // reading ", Ch 2".
    EXPECT_EQ(mNames->GetQualifiedSensorName(&unnamed), "");
    EXPECT_EQ(mNames->GetQualifiedSensorName(nullptr), "");
    EXPECT_EQ(KLSNames::GetSensorLocationLabel(nullptr), QString());
}

TEST_F(KLSNamesTest, InterfaceIconsArePageRelativePictures)
{
    // The path is built from the id and the second argument alone: 424242 gets a picture name
    // although no datasheet has that id, so a returned path doesn't prove that the picture exists.
    EXPECT_EQ(KLSNames::GetInterfaceIconName(7, 1), QStringLiteral("./images/Icon7r.png"));
    EXPECT_EQ(KLSNames::GetInterfaceIconName(424242, 1), QStringLiteral("./images/Icon424242r.png"));
    // A datasheet without a discovery image, and no datasheet at all.
    EXPECT_EQ(KLSNames::GetInterfaceIconName(7, 0), QString());
    EXPECT_EQ(KLSNames::GetInterfaceIconName(424242, 0), QString());
}

// With the dictionary and the database that ship, the built-in sensors and their measurements are
// named as their datasheets name them.
TEST(KLSShippedNamesTest, BuiltInSensorsAreNamedAsTheirShippedDatasheets)
{
    LoadShippedDatasheets();
    FixtureStringsFiles files;
    files.bundle = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources");
    ZLocalizedStrings::InstallFiles(&files);
    ZLocalizedStrings::DestroyInstance();
    // Built without a localizer argument, unlike the fixture's, so no name from the test's own
    // language file can come in.
    const KLSNames names;
    const ZHWResourceInfo& resources = *ZHWResourceInfo::GetInstance();

    for (int sensorId : {23001, 23002, 23003, 23004, 23005, 23006, 23007, 23008, 23010, 23011, 23015, 23018,
                         23019, 23050, 23053}) {
        const std::string name = names.GetSensorName(sensorId);
        // Checked apart from the comparison, because two empty names would be equal and hide a
        // missing string.
        EXPECT_FALSE(name.empty()) << sensorId;
        EXPECT_EQ(name, Resource(resources.GetSensorName(sensorId))) << sensorId;
    }
    const std::pair<int, int> measurements[] = {{23004, 0}, {23005, 0}, {23006, 0}, {23007, 0}, {23007, 1},
                                                {23008, 0}, {23010, 0}, {23015, 0}, {23018, 0}, {23018, 1}};
    for (const auto& [sensorId, measurementId] : measurements) {
        const std::string name = names.GetBuiltInMeasurementName(sensorId, measurementId);
        EXPECT_FALSE(name.empty()) << sensorId << "/" << measurementId;
        EXPECT_EQ(name, Resource(resources.GetMeasurementName(sensorId, measurementId)))
            << sensorId << "/" << measurementId;
    }
    // Undone by hand because this test has no fixture: "files" is a local, and the strings must
    // let go of it before it ends. The checks above are all EXPECT, so a wrong name doesn't skip
    // this.
    ZLocalizedStrings::DestroyInstance();
    ZLocalizedStrings::InstallFiles(nullptr);
}

} // namespace
