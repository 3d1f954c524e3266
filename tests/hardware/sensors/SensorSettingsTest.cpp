#include "hardware/sensors/SensorFakes.h"

#include "core/xml/XmlAttributes.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include "support/CommaDecimalLocale.h"

namespace {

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
    std::unique_ptr<GroupedSensor> Sensor(int32_t id = 4102, QSet<int32_t> groups = {})
    {
        return Parse(kDatasheet.arg(id), std::move(groups));
    }
    // The sensor's element of a fresh experiment document.
    QDomElement Saved(const KorvoSensor& sensor)
    {
        mSaved = QDomDocument();
        QDomElement element = mSaved.createElement(QStringLiteral("Sensor"));
        mSaved.appendChild(element);
        EXPECT_TRUE(sensor.Save(element));
        return element;
    }

    QDomDocument mSaved;
};

TEST_F(SensorSettingsTest, SavedSettingsOpenIntoAFreshSensorOfTheSameDatasheet)
{
    auto sensor = Sensor();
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
    EXPECT_EQ(element.attribute(QStringLiteral("SensorZeroOnStart")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.attribute(QStringLiteral("UserTurnedSensorOn")), QStringLiteral("FALSE"));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("UKTimingConfigurationType")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("UKTimingConfigurationMeasMask")));
    // The last enabled, visible ion measurement is the configured one.
    EXPECT_EQ(element.attribute(QStringLiteral("ConfiguredISEID")), QStringLiteral("3"));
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
    EXPECT_EQ(opened->FindMeasurement(2)->GetEUID(), sensor->FindMeasurement(2)->GetEUID());
}

TEST_F(SensorSettingsTest, StoredNamesAreReadOnlyWhenTheUserKeepsThem)
{
    auto sensor = Sensor();
    sensor->SetName(QStringLiteral("Left probe"));
    const QDomElement element = Saved(*sensor);
    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const bool before = locale.GetUseStoredNames();
    for (bool stored : {false, true}) {
        locale.SetUseStoredNames(stored);
        auto opened = Sensor();
        const QString datasheetName = opened->GetName();
        opened->Open(element);
        EXPECT_EQ(opened->GetName(), stored ? QStringLiteral("Left probe") : datasheetName) << stored;
    }
    locale.SetUseStoredNames(before);
}

TEST_F(SensorSettingsTest, MissingAttributesLeaveTheSwitchesAndReadNumbersAsZero)
{
    auto sensor = Sensor(4102, {22});
    ASSERT_FALSE(sensor->IsTurnedOn());
    ASSERT_TRUE(sensor->GetZeroOnStart());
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
    ASSERT_TRUE(sensor->Open(Element(QStringLiteral("<Sensor ID=\"4102\" SamplePeriod=\"1\">"
                                                    "<Measurement ID=\"9\" EUID=\"%1\"/>"
                                                    "<Measurement ID=\"x\" EUID=\"%1\"/></Sensor>")
                                         .arg(other.toString()))));
    EXPECT_EQ(sensor->FindMeasurement(1)->GetEUID(), kept);
    for (const Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        EXPECT_NE(measurement->GetEUID(), other);
    }
}

TEST_F(SensorSettingsTest, TimingSensorsKeepTheirDatasheetPeriod)
{
    for (int32_t id : {1128, 1129, 4102}) {
        auto sensor = Sensor(id);
        sensor->Open(Element(QStringLiteral("<Sensor SamplePeriod=\"0.5\"/>")));
        EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), id == 4102 ? 0.5 : 0.1) << id;
    }
}

// Files written before the settings had a version zeroed rotary sensors only where it was asked for.
TEST_F(SensorSettingsTest, OldFilesClearZeroOnStartExceptForTheRotarySensors)
{
    struct Case
    {
        int32_t version;
        int32_t id;
        bool zeroOnStart;
    } const cases[] = {{0, 1130, false}, {0, 1131, true}, {0, 131, true},
                       {0, 206, true},   {0, 208, true},  {1, 1130, true}};
    mAccess->SetLoadingSettings(true);
    for (const Case& c : cases) {
        mAccess->SetSettingsVersion(c.version);
        auto sensor = Sensor(c.id);
        sensor->Open(Element(QStringLiteral("<Sensor SensorZeroOnStart=\"TRUE\"/>")));
        EXPECT_EQ(sensor->GetZeroOnStart(), c.zeroOnStart) << c.version << " " << c.id;
    }
    mAccess->SetLoadingSettings(false);
}

TEST_F(SensorSettingsTest, OpenIdentityReadsOnlyTheIdentity)
{
    auto sensor = Sensor();
    const QUuid euid = QUuid::createUuid();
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
    struct Case
    {
        const char* text;
        double period;
    } const cases[] = {{"nan", 0.1}, {"inf", 0.1}, {"-0.5", 0.1}, {"0,5", 0.0}, {"0.5", 0.5}};
    for (const Case& c : cases) {
        auto sensor = Sensor();
        sensor->Open(Element(QStringLiteral("<Sensor SamplePeriod=\"%1\" SensorGain=\"99999999999\" "
                                            "SensorResolution=\"abc\" DistanceForFullRotation=\"nan\"/>")
                                 .arg(QLatin1String(c.text))));
        EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), c.period) << c.text;
        EXPECT_EQ(sensor->GetGain(), 0) << c.text;
        EXPECT_EQ(sensor->GetResolution(), 0) << c.text;
        EXPECT_DOUBLE_EQ(sensor->GetDistanceForFullRotation(), 0.0) << c.text;
    }
}

} // namespace
