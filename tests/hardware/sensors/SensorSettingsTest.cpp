/*
 * Checks how a sensor's settings travel between the live object and its XML element: what saving
 * writes, what opening reads back, and what missing or malformed attributes leave behind. Sensors
 * are parsed from a small datasheet template, changed through setters, saved into a document the
 * fixture holds, and opened into a second sensor parsed from the same text. Other tests skip the
 * saving half and open a hand-written element. The settings version, the loading flag and the
 * stored-names switch live outside the sensor, so tests that change them do so before the sensor
 * is opened.
 */
#include "hardware/sensors/SensorFakes.h"

#include "core/xml/XmlAttributes.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include "support/CommaDecimalLocale.h"

namespace {

// The sensor ID is left open because several rules depend on it. Measurement 1 is no ion
// measurement, 2 and 3 are visible ones, and 4 is marked Internal, so it stands last yet must not
// become the configured one. The rate of 10Hz is what the tests below see as a period of 0.1.
const QString kDatasheet =
    QStringLiteral("<Sensor ID=\"%1\" Name=\"Probe\" DefaultRate=\"10Hz\" ZeroOnStart=\"1\">"
                   "<Measurement ID=\"1\" Name=\"A\" Type=\"RawDigital\" DataSize=\"2\"/>"
                   "<Measurement ID=\"2\" Name=\"Ion\" IsISE=\"1\" Type=\"RawDigital\" DataSize=\"2\"/>"
                   "<Measurement ID=\"3\" Name=\"Ion 2\" IsISE=\"1\" Type=\"RawDigital\" DataSize=\"2\"/>"
                   "<Measurement ID=\"4\" Name=\"Hidden ion\" IsISE=\"1\" Internal=\"1\" Type=\"RawDigital\" "
                   "DataSize=\"2\"/>"
                   "</Sensor>");

class SensorSettingsTest : public SensorTest
{
protected:
    // Parses anew on each call, so two calls with the same id give separate objects built from one
    // datasheet text, which is how a saved element is tried on a fresh sensor.
    std::unique_ptr<GroupedSensor> Sensor(int32_t id = 4102, QSet<int32_t> groups = {})
    {
        return Parse(kDatasheet.arg(id), std::move(groups));
    }
    // The sensor's element of a fresh experiment document.
    QDomElement Saved(const KorvoSensor& sensor)
    {
        // Each call starts from an empty document, so an attribute from an earlier save cannot
        // satisfy a later check, nor break one that expects it to be absent.
        mSaved = QDomDocument();
        QDomElement element = mSaved.createElement(QStringLiteral("Sensor"));
        mSaved.appendChild(element);
        // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
        // function that returns void.
        EXPECT_TRUE(sensor.Save(element));
        return element;
    }

    // Keeps the tree behind the element that Saved returns, since a QDomElement is a handle onto
    // shared nodes and not a copy of them.
    QDomDocument mSaved;
};

TEST_F(SensorSettingsTest, SavedSettingsOpenIntoAFreshSensorOfTheSameDatasheet)
{
    auto sensor = Sensor();
    // The values set here differ from those of a fresh sensor (period 0.1, gain 0, zero-on-start
    // on), so a match after opening must come from the element. A result of 0 means the period was
    // accepted.
    ASSERT_EQ(sensor->SetSamplePeriod(0.25), 0);
    sensor->SetName(QStringLiteral("Left probe"));
    sensor->SetGain(2);
    sensor->SetZeroOnStart(false);
    sensor->SetTurnedOn(false);
    const QDomElement element = Saved(*sensor);

    EXPECT_EQ(element.attribute(QStringLiteral("ID")), QStringLiteral("4102"));
    EXPECT_EQ(element.attribute(QStringLiteral("SamplePeriod")), QStringLiteral("0.25"));
    EXPECT_EQ(element.attribute(QStringLiteral("Name")), QStringLiteral("Left probe"));
    EXPECT_EQ(element.attribute(QStringLiteral("EUID")), sensor->GetEUID().toString());
    EXPECT_EQ(element.attribute(QStringLiteral("SensorGain")), QStringLiteral("2"));
    // The saved switch has its own attribute name and the text FALSE, where the datasheet writes
    // ZeroOnStart as 1.
    EXPECT_EQ(element.attribute(QStringLiteral("SensorZeroOnStart")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.attribute(QStringLiteral("UserTurnedSensorOn")), QStringLiteral("FALSE"));
    // No timing configuration was set on this sensor, so both attributes stay out instead of being
    // written with a default.
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("UKTimingConfigurationType")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("UKTimingConfigurationMeasMask")));
    // The last enabled, visible ion measurement is the configured one.
    EXPECT_EQ(element.attribute(QStringLiteral("ConfiguredISEID")), QStringLiteral("3"));
    // The internal measurement is saved too, so all four appear, in datasheet order.
    const QDomNodeList children = element.elementsByTagName(QStringLiteral("Measurement"));
    ASSERT_EQ(children.size(), 4);
    for (int i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children.at(i).toElement().attribute(QStringLiteral("ID")), QString::number(i + 1));
    }

    auto opened = Sensor();
    ASSERT_TRUE(opened->Open(element));
    EXPECT_DOUBLE_EQ(opened->GetSamplePeriod(true), 0.25);
    EXPECT_EQ(opened->GetEUID(), sensor->GetEUID());
    EXPECT_EQ(opened->GetGain(), 2);
    EXPECT_FALSE(opened->GetZeroOnStart());
    EXPECT_FALSE(opened->IsTurnedOn());
    // Children are matched to measurements by ID, so measurement 2 takes over the EUID that was
    // saved for measurement 2.
    EXPECT_EQ(opened->FindMeasurement(2)->GetEUID(), sensor->FindMeasurement(2)->GetEUID());
}

TEST_F(SensorSettingsTest, StoredNamesAreReadOnlyWhenTheUserKeepsThem)
{
    auto sensor = Sensor();
    sensor->SetName(QStringLiteral("Left probe"));
    const QDomElement element = Saved(*sensor);
    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    // The locale settings are one shared instance, so the old value is kept and put back at the
    // end; otherwise later tests in the same process would run with the changed switch.
    const bool before = locale.GetUseStoredNames();
    for (bool stored : {false, true}) {
        locale.SetUseStoredNames(stored);
        auto opened = Sensor();
        // Read before opening, so the case with the switch off compares against what this very
        // sensor was called beforehand.
        const QString datasheetName = opened->GetName();
        opened->Open(element);
        EXPECT_EQ(opened->GetName(), stored ? QStringLiteral("Left probe") : datasheetName) << stored;
    }
    locale.SetUseStoredNames(before);
}

TEST_F(SensorSettingsTest, MissingAttributesLeaveTheSwitchesAndReadNumbersAsZero)
{
    // This sensor starts turned off and with zero-on-start on, so the checks after opening show
    // one switch kept in each position.
    auto sensor = Sensor(4102, {22});
    ASSERT_FALSE(sensor->IsTurnedOn());
    ASSERT_TRUE(sensor->GetZeroOnStart());
    // An absent number is not the same as an untouched setting: the missing period reads as 0 and
    // replaces the datasheet's 0.1, and the missing EUID leaves a null one.
    ASSERT_TRUE(sensor->Open(Element(QStringLiteral("<Sensor ID=\"4102\"/>"))));
    EXPECT_FALSE(sensor->IsTurnedOn());
    EXPECT_TRUE(sensor->GetZeroOnStart());
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.0);
    EXPECT_TRUE(sensor->GetEUID().isNull());
    EXPECT_EQ(sensor->GetTimingConfigurationType(), 32);
}

TEST_F(SensorSettingsTest, MeasurementChildrenOfUnknownIdsAreSkipped)
{
    auto sensor = Sensor();
    const QUuid kept = sensor->FindMeasurement(1)->GetEUID();
    const QUuid other = QUuid::createUuid();
    // ID 9 is a number no measurement has, and x is not a number at all. Opening still succeeds,
    // and neither child may pass its EUID on.
    ASSERT_TRUE(sensor->Open(Element(QStringLiteral("<Sensor ID=\"4102\" SamplePeriod=\"1\">"
                                                    "<Measurement ID=\"9\" EUID=\"%1\"/>"
                                                    "<Measurement ID=\"x\" EUID=\"%1\"/></Sensor>")
                                         .arg(other.toString()))));
    EXPECT_EQ(sensor->FindMeasurement(1)->GetEUID(), kept);
    // Looking at all the measurements, and not only the first, catches an EUID handed to the wrong
    // one.
    for (const Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        EXPECT_NE(measurement->GetEUID(), other);
    }
}

TEST_F(SensorSettingsTest, TimingSensorsKeepTheirDatasheetPeriod)
{
    // 1128 and 1129 ignore the stored 0.5 and stay at 0.1, while 4102 stands for the ordinary
    // sensor that takes it.
    for (int32_t id : {1128, 1129, 4102}) {
        auto sensor = Sensor(id);
        sensor->Open(Element(QStringLiteral("<Sensor SamplePeriod=\"0.5\"/>")));
        EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), id == 4102 ? 0.5 : 0.1) << id;
    }
}

// Files written before the settings had a version zeroed rotary sensors only where it was asked for.
TEST_F(SensorSettingsTest, OldFilesClearZeroOnStartExceptForTheRotarySensors)
{
    // The version and the model decide together: at version 0 sensor 1130 loses its stored TRUE
    // while the other four keep theirs, and at version 1 the same 1130 keeps it.
    struct Case
    {
        int32_t version;
        int32_t id;
        bool zeroOnStart;
    } const cases[] = {{0, 1130, false}, {0, 1131, true}, {0, 131, true},
                       {0, 206, true},   {0, 208, true},  {1, 1130, true}};
    // The version rule applies only while this flag is set, so it goes up before the loop and has
    // to come down before the last part of the test.
    mAccess->SetLoadingSettings(true);
    for (const Case& c : cases) {
        mAccess->SetSettingsVersion(c.version);
        auto sensor = Sensor(c.id);
        sensor->Open(Element(QStringLiteral("<Sensor SensorZeroOnStart=\"TRUE\"/>")));
        EXPECT_EQ(sensor->GetZeroOnStart(), c.zeroOnStart) << c.version << " " << c.id;
    }
    mAccess->SetLoadingSettings(false);

    // A sensor element opened outside the reading of saved hardware (a sensor the page adds) is no old
    // file: its zero-on-start stands, whatever version the root read last.
    mAccess->SetSettingsVersion(0);
    // Version, id and element equal those of the first case, so the loading flag alone makes the
    // difference.
    auto added = Sensor(1130);
    added->Open(Element(QStringLiteral("<Sensor SensorZeroOnStart=\"TRUE\"/>")));
    EXPECT_TRUE(added->GetZeroOnStart());
}

TEST_F(SensorSettingsTest, OpenIdentityReadsOnlyTheIdentity)
{
    auto sensor = Sensor();
    const QUuid euid = QUuid::createUuid();
    // The ID differs from the sensor's own 4102 and is adopted. The period and gain are there to
    // be ignored: reading them would turn 0.1 into 3 and 0 into 2.
    ASSERT_TRUE(sensor->OpenIdentity(Element(QStringLiteral("<Sensor ID=\"77\" EUID=\"%1\" Name=\"Events\" "
                                                            "SamplePeriod=\"3\" SensorGain=\"2\"/>")
                                                 .arg(euid.toString()))));
    EXPECT_EQ(sensor->GetSensorID(), 77);
    EXPECT_EQ(sensor->GetEUID(), euid);
    EXPECT_EQ(sensor->GetName(), QStringLiteral("Events"));
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.1);
    EXPECT_EQ(sensor->GetGain(), 0);
}

TEST_F(SensorSettingsTest, NumbersIgnoreADecimalComma)
{
    // Stays in force to the end of the test, so both the saving and the opening run under it.
    // Without the assertion, a machine lacking such a locale would pass without testing anything.
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    auto sensor = Sensor();
    sensor->SetSamplePeriod(0.05);
    const QDomElement element = Saved(*sensor);
    EXPECT_EQ(element.attribute(QStringLiteral("SamplePeriod")), QStringLiteral("0.05"));
    EXPECT_EQ(element.attribute(QStringLiteral("DistanceForFullRotation")), QStringLiteral("0"));
    auto opened = Sensor();
    opened->Open(element);
    EXPECT_DOUBLE_EQ(opened->GetSamplePeriod(true), 0.05);
}

// A period from a file that is not a number reads as 0, one below zero or not finite keeps the
// sensor's own.
TEST_F(SensorSettingsTest, HostileNumbersInTheFileAreRefused)
{
    // nan and inf parse as numbers but are not finite, so the datasheet's 0.1 stays. A comma makes
    // the text no number at all, which gives 0, and 0 is taken as a period.
    struct Case
    {
        const char* text;
        double period;
    } const cases[] = {{"nan", 0.1}, {"inf", 0.1}, {"-0.5", 0.1}, {"0,5", 0.0}, {"0.5", 0.5}};
    for (const Case& c : cases) {
        auto sensor = Sensor();
        // The other three attributes are bad in each case: a gain too large for 32 bits, a
        // resolution that is no number and a distance that is not finite. All three must end at 0.
        sensor->Open(Element(QStringLiteral("<Sensor SamplePeriod=\"%1\" SensorGain=\"99999999999\" "
                                            "SensorResolution=\"abc\" DistanceForFullRotation=\"nan\"/>")
                                 .arg(QLatin1String(c.text))));
        EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), c.period) << c.text;
        EXPECT_EQ(sensor->GetGain(), 0) << c.text;
        EXPECT_EQ(sensor->GetResolution(), 0) << c.text;
        EXPECT_DOUBLE_EQ(sensor->GetDistanceForFullRotation(), 0.0) << c.text;
    }
}

TEST_F(SensorSettingsTest, TheConfiguredIonMeasurementIsTheLastEnabledOneThatIsNotInternal)
{
    // With nothing disabled 3 is saved, since 4 is internal. Disabling 3 falls back to 2, and
    // disabling both leaves no candidate, so the attribute is absent and not written as 0.
    struct Case
    {
        QVector<int32_t> disabled;
        const char* configured; // null: no attribute
    } const cases[] = {{{}, "3"}, {{3}, "2"}, {{2, 3}, nullptr}};
    for (const Case& c : cases) {
        auto sensor = Sensor();
        for (const int32_t id : c.disabled) {
            sensor->FindMeasurement(id)->SetDisabled(true);
        }
        const QDomElement element = Saved(*sensor);
        EXPECT_EQ(element.hasAttribute(QStringLiteral("ConfiguredISEID")), c.configured != nullptr)
            << c.disabled.size();
        if (c.configured != nullptr) {
            EXPECT_EQ(element.attribute(QStringLiteral("ConfiguredISEID")), QLatin1String(c.configured));
        }
    }
}

TEST_F(SensorSettingsTest, ATimingConfigurationIsSavedWithItsMaskAndOpenedAgain)
{
    auto sensor = Sensor(987654);
    // Two different numbers, so a type and mask swapped on the way out or in would show.
    sensor->SetTimingConfiguration(3, 6);
    const QDomElement element = Saved(*sensor);
    EXPECT_EQ(element.attribute(QStringLiteral("UKTimingConfigurationType")), QStringLiteral("3"));
    EXPECT_EQ(element.attribute(QStringLiteral("UKTimingConfigurationMeasMask")), QStringLiteral("6"));
    auto opened = Sensor(987654);
    ASSERT_TRUE(opened->Open(element));
    EXPECT_EQ(opened->GetTimingConfigurationType(), 3);
    EXPECT_EQ(opened->GetTimingConfigurationMask(), 6);
}

// The saved resolution and distance reach the position macros of the models that have them.
TEST_F(SensorSettingsTest, OpeningARotarySensorAppliesItsResolutionAndDistance)
{
    // Both position measurements start with a first parameter of 1, so a 1 after opening means the
    // macro was left alone.
    const QString rotary =
        QStringLiteral("<Sensor ID=\"%1\" Name=\"Rotary\">"
                       "<Measurement ID=\"1\" Type=\"RawDigital\" DataSize=\"4\" Internal=\"1\"/>"
                       "<Measurement ID=\"7\" Type=\"RotaryPos\" Inputs=\"1\" Params=\"1,1\"/>"
                       "<Measurement ID=\"11\" Type=\"RotaryPos\" Inputs=\"1\" Params=\"1,1\"/></Sensor>");
    const QString saved =
        QStringLiteral("<Sensor SensorResolution=\"720\" DistanceForFullRotation=\"0.36\"/>");
    // For 23013 both saved values count: 360 / 720 = 0.5 and 0.36 / 360 = 0.001. 1131 takes only
    // the distance, unscaled, and 987654 takes neither.
    struct Case
    {
        int32_t id;
        double degreesPerCount; // p0 of measurement 11
        double distanceScale;   // p0 of measurement 7
    } const cases[] = {{23013, 0.5, 0.001}, {1131, 1.0, 0.36}, {987654, 1.0, 1.0}};
    for (const Case& c : cases) {
        auto sensor = Parse(rotary.arg(c.id));
        ASSERT_TRUE(sensor->Open(Element(saved)));
        EXPECT_DOUBLE_EQ(sensor->FindMeasurement(11)->GetMacro()->GetParam(0), c.degreesPerCount) << c.id;
        EXPECT_DOUBLE_EQ(sensor->FindMeasurement(7)->GetMacro()->GetParam(0), c.distanceScale) << c.id;
    }
}

// Switches are true only for "TRUE" or "1"; an empty attribute leaves them as they were.
TEST_F(SensorSettingsTest, SwitchesReadTheirTextStrictly)
{
    // Each text with content starts from the state it must change, so lower-case true has to
    // switch off what was on. The empty text is tried from both states to show that it changes
    // neither.
    struct Case
    {
        const char* text;
        bool before;
        bool after;
    } const cases[] = {{"TRUE", false, true}, {"1", false, true},   {"FALSE", true, false},
                       {"true", true, false}, {"yes", true, false}, {"", true, true},
                       {"", false, false}};
    for (const Case& c : cases) {
        auto sensor = Sensor();
        sensor->SetZeroOnStart(c.before);
        sensor->SetTurnedOn(c.before);
        // QString::arg replaces each occurrence of the marker, so both switches get the same text.
        sensor->Open(Element(QStringLiteral("<Sensor SensorZeroOnStart=\"%1\" UserTurnedSensorOn=\"%1\"/>")
                                 .arg(QLatin1String(c.text))));
        EXPECT_EQ(sensor->GetZeroOnStart(), c.after) << c.text << " " << c.before;
        EXPECT_EQ(sensor->IsTurnedOn(), c.after) << c.text << " " << c.before;
    }
}

} // namespace
