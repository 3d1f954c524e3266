/*
 * Feeds small datasheet texts to the sensor reader and checks what the sensor then reports:
 * periods, flags, measurement lists, calibration marks, sizes and gains. Measurement() and
 * SensorXml() build the text, and the fixture's Parse() turns it into a GroupedSensor whose group
 * membership the test picks, so group rules do not depend on the shipped data. Most tests then
 * just ask getters, while a few call setters or read the same sensor again. A recurring rule is
 * that a missing attribute takes a default, whereas one that is present but unreadable becomes
 * zero. The last test leaves the handmade texts and goes through the factory and the shipped
 * database.
 */
#include "hardware/sensors/SensorFakes.h"

#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/DatasheetSensorFactory.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include "support/CommaDecimalLocale.h"

#include <cmath>

namespace {

// A measurement element named by its Name attribute (the sensor element carries a Name, so
// measurements without a string of their tag keep their own).
QString Measurement(int id, const QString& name, const QString& more = QString())
{
    // The id goes in first; name and more are then put in by one call. That call fills both places
    // in a single pass, so a percent sign followed by a digit inside the name is not taken for a
    // placeholder.
    return QStringLiteral("<Measurement ID=\"%1\" Name=\"%2\" %3/>").arg(id).arg(name, more);
}

QString SensorXml(const QString& attributes, const QString& children = QString())
{
    // Name is already set here, so attributes must not bring a second one: XML allows an attribute
    // once per element. Tests about the name write their element out in full instead.
    return QStringLiteral("<Sensor Name=\"Probe\" %1>%2</Sensor>").arg(attributes, children);
}

TEST(SensorRateTest, RateTextsBecomePeriods)
{
    struct Case
    {
        // The period is in seconds: "20Hz" gives 1 / 20 = 0.05 and "2s" gives 2.0. Texts holding
        // neither "Hz" nor "s" ("", "quick", "z") fall back to 0.1. Once a unit is found, a number
        // that cannot be read gives 0.0: "fast" contains an s, "1kHz" leaves "1k" before its unit,
        // and "5,5s" has a comma. A zero rate also gives 0.0, not an infinite period.
        const char* text;
        double period;
    } const cases[] = {
        {"10Hz", 0.1},
        {"20Hz", 0.05},
        {"2s", 2.0},
        {"0s", 0.0},
        {"0Hz", 0.0},
        {"1kHz", 0.0},
        {"", 0.1},
        {"quick", 0.1},
        {"fast", 0.0},
        {"z", 0.1},
        {"Hz", 0.0},
        {"5,5s", 0.0},
        // Numbers out of range or below zero are no period.
        {"99999999999Hz", 0.0},
        {"-5s", 0.0},
        {"-20Hz", 0.0},
        {"1e3s", 0.0},
    };
    for (const Case& c : cases) {
        // The parser is static and needs no sensor or hardware root, which is why this test does
        // without the fixture. The text is streamed so that a failure names its row.
        EXPECT_DOUBLE_EQ(KorvoSensor::ParseRatePeriod(QString::fromLatin1(c.text)), c.period) << c.text;
    }
}

TEST_F(SensorTest, AnElementWithoutAttributesGivesTheDefaults)
{
    // With no rates given, the sample, default and minimum periods all take the 0.1 s that an
    // empty rate text yields. The maximum period is the exception and stays 0.0, so a missing
    // MinRate must not be read like the other rates.
    auto sensor = Parse(QStringLiteral("<Sensor/>"));
    EXPECT_EQ(sensor->GetSensorID(), 0);
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.1);
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(false), 0.1);
    EXPECT_DOUBLE_EQ(sensor->GetDefaultSamplePeriod(), 0.1);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, false), 0.1);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, true), 0.1);
    EXPECT_DOUBLE_EQ(sensor->GetMaximumPeriod(), 0.0);
    // A missing NumInputs means one input. An unreadable one means 0, as the test of hostile
    // numbers shows.
    EXPECT_EQ(sensor->GetInputCount(), 1);
    EXPECT_EQ(sensor->GetGain(), 0);
    EXPECT_FALSE(sensor->GetZeroOnStart());
    EXPECT_TRUE(sensor->GetMeasurements().isEmpty());
    EXPECT_EQ(sensor->GetSampleSize(), 0);
    EXPECT_FALSE(sensor->SupportsTrigger());
    EXPECT_EQ(sensor->GetStatusReadSize(), 0);
    EXPECT_TRUE(sensor->IsTurnedOn());
    // The element carries no identifier of this kind, yet the sensor must still have one.
    EXPECT_FALSE(sensor->GetEUID().isNull());
}

TEST_F(SensorTest, IdentityLimitsAndFlagsComeFromTheElement)
{
    // Rates and periods are inverse, so the names cross over: MaxRate 1000Hz becomes the minimum
    // period 0.001, MaxBurstRate 10000Hz becomes 0.0001 for bursts, and MinRate 600s becomes the
    // maximum period 600.
    auto sensor = Parse(SensorXml(QStringLiteral(
        "ID=\"4102\" Model=\"PX-2\" Class=\"3\" NumInputs=\"2\" DefaultRate=\"20Hz\" MaxRate=\"1000Hz\" "
        "MinRate=\"600s\" MaxBurstRate=\"10000Hz\" MaxBurstSamples=\"500\" Gain=\"100\" "
        "IsDigitalCounter=\"1\" "
        "SupportsTareCmd=\"1\" IsPhotogateTimer=\"1\" SupportsZeroOnStart=\"1\" FirstSampleAtT1=\"1\" "
        "SupportsRange=\"1\" SendZeroImmediately=\"1\" SendResetCmd=\"1\" ZeroOnRead=\"1\" ZeroOnStart=\"1\" "
        "SupportsTrigger=\"1\"")));
    EXPECT_EQ(sensor->GetSensorID(), 4102);
    EXPECT_EQ(sensor->GetDatasheetID(), 4102);
    EXPECT_EQ(sensor->GetModel(), QStringLiteral("PX-2"));
    EXPECT_EQ(sensor->GetDatasheetClass(), 3);
    EXPECT_EQ(sensor->GetInputCount(), 2);
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.05);
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(false), 0.05);
    EXPECT_DOUBLE_EQ(sensor->GetDefaultSamplePeriod(), 0.05);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, false), 0.001);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, true), 0.0001);
    EXPECT_DOUBLE_EQ(sensor->GetMaximumPeriod(), 600.0);
    EXPECT_EQ(sensor->GetMaxBurstSamples(), 500);
    EXPECT_EQ(sensor->GetGain(), 2);
    EXPECT_TRUE(sensor->IsDigitalCounter());
    EXPECT_TRUE(sensor->SupportsTareCmd());
    EXPECT_TRUE(sensor->IsPhotogateTimer());
    // ID 4102 counts as a plain sampled sensor in the group test below, so here it is the
    // attributes that take this standing away.
    EXPECT_FALSE(sensor->IsPlainSampledSensor());
    EXPECT_TRUE(sensor->SupportsZeroOnStart());
    EXPECT_TRUE(sensor->IsFirstSampleAtT1());
    EXPECT_TRUE(sensor->SupportsRange());
    EXPECT_TRUE(sensor->SendsZeroImmediately());
    EXPECT_TRUE(sensor->SendsResetCmd());
    EXPECT_TRUE(sensor->IsZeroOnRead());
    EXPECT_TRUE(sensor->GetZeroOnStart());
    EXPECT_TRUE(sensor->SupportsTrigger());
}

TEST_F(SensorTest, GainAndBurstRateReadAsTheDatasheetCodesThem)
{
    // Gain is kept as a power of ten: 10 gives 1, 100 gives 2, 1000 gives 3, and other values such
    // as 7 or x give 0. The burst period falls back to the one from MaxRate when MaxBurstRate is
    // missing or zero, so 50Hz gives 0.02. A burst rate of 100Hz takes over with 0.01, and with no
    // rates at all the 0.1 default remains.
    struct Case
    {
        const char* attributes;
        int32_t gain;
        double burst;
    } const cases[] = {
        {"Gain=\"10\" MaxRate=\"50Hz\"", 1, 0.02},
        {"Gain=\"1000\" MaxRate=\"50Hz\" MaxBurstRate=\"0s\"", 3, 0.02},
        {"Gain=\"7\" MaxRate=\"50Hz\" MaxBurstRate=\"100Hz\"", 0, 0.01},
        {"Gain=\"x\"", 0, 0.1},
    };
    for (const Case& c : cases) {
        auto sensor = Parse(SensorXml(QString::fromLatin1(c.attributes)));
        EXPECT_EQ(sensor->GetGain(), c.gain) << c.attributes;
        EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, true), c.burst) << c.attributes;
    }
}

// The localised name stands unless it is missing; then the element's own name, when it has one.
TEST_F(SensorTest, AMissingLocalisedNameGivesWayToTheElementsName)
{
    EXPECT_EQ(Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Home-made\"/>"))->GetName(),
              QStringLiteral("Home-made"));
    // An empty Name cannot stand in, so the marked text for a missing string, which starts with a
    // question mark, remains.
    EXPECT_TRUE(
        Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"\"/>"))->GetName().startsWith(QLatin1Char('?')));
    // The expected name is looked up instead of written out, so the test does not hang on the
    // wording of the strings. The assertion after it makes sure the string exists; without it the
    // last check would not prove that the localised name wins.
    const QString localised = ZHWResourceInfo::GetInstance()->GetSensorName(4102);
    ASSERT_FALSE(localised.isEmpty() || localised.startsWith(QLatin1Char('?')));
    EXPECT_EQ(Parse(QStringLiteral("<Sensor ID=\"4102\" Name=\"Home-made\"/>"))->GetName(), localised);
}

TEST_F(SensorTest, MeasurementsKeepTheDatasheetOrderAndTheFirstVisibleOneIsDefaultAndPreferred)
{
    // The internal measurement comes first and has the highest ID. This shows that the order is
    // that of the text, not of the IDs, and that the default choice skips internal entries.
    auto sensor =
        Parse(SensorXml(QStringLiteral("ID=\"4102\""),
                        Measurement(3, QStringLiteral("Hidden"), QStringLiteral("Internal=\"1\"")) +
                            Measurement(1, QStringLiteral("A")) + Measurement(2, QStringLiteral("B"))));
    EXPECT_EQ(Names(sensor->GetMeasurements()), (QStringList{"Hidden", "A", "B"}));
    // Passing false leaves the internal measurements out. Lookup by ID still finds them, as the
    // check for ID 3 shows.
    EXPECT_EQ(Names(sensor->GetMeasurements(false)), (QStringList{"A", "B"}));
    EXPECT_EQ(Names(sensor->GetVisibleMeasurements()), (QStringList{"A", "B"}));
    EXPECT_EQ(Names(sensor->GetDefaultMeasurements()), (QStringList{"A"}));
    EXPECT_EQ(Names(sensor->GetPreferredMeasurements()), (QStringList{"A"}));
    EXPECT_EQ(sensor->FindMeasurement(2)->GetName(), QStringLiteral("B"));
    EXPECT_EQ(sensor->GetMeasurementByID(3)->GetName(), QStringLiteral("Hidden"));
    EXPECT_EQ(sensor->FindMeasurement(9), nullptr);
    const Halyx::IMeasurement* b = sensor->FindMeasurement(2);
    EXPECT_EQ(sensor->GetMeasurementByEUID(b->GetEUID()), b);
    EXPECT_EQ(sensor->GetMeasurementByEUID(QUuid::createUuid()), nullptr);
    // Each measurement must point back to the sensor that read it, the hidden one included.
    for (const Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
        EXPECT_EQ(measurement->GetSensor(), sensor.get());
    }
}

TEST_F(SensorTest, TheDefaultMeasurementFollowsTheSensorsRange)
{
    const QString abc = Measurement(1, QStringLiteral("A")) + Measurement(2, QStringLiteral("B")) +
                        Measurement(3, QStringLiteral("C"));
    // IDs 20100 and 30099 make the second measurement the default, while 20300, which lies between
    // them, takes the first. With a single measurement the range rule has no second one to choose
    // and A is taken. NoDefaultMeas leaves the list empty, and an explicit IsDefaultMeas on C
    // beats the range.
    struct Case
    {
        QString attributes;
        QString children;
        QStringList defaults;
    } const cases[] = {
        {QStringLiteral("ID=\"20100\""), abc, {"B"}},
        {QStringLiteral("ID=\"30099\""), abc, {"B"}},
        {QStringLiteral("ID=\"20300\""), abc, {"A"}},
        {QStringLiteral("ID=\"20100\""), Measurement(1, QStringLiteral("A")), {"A"}},
        {QStringLiteral("ID=\"20100\" NoDefaultMeas=\"1\""), abc, {}},
        {QStringLiteral("ID=\"20100\""),
         Measurement(1, QStringLiteral("A")) + Measurement(2, QStringLiteral("B")) +
             Measurement(3, QStringLiteral("C"), QStringLiteral("IsDefaultMeas=\"1\"")),
         {"C"}},
    };
    for (const Case& c : cases) {
        auto sensor = Parse(SensorXml(c.attributes, c.children));
        EXPECT_EQ(Names(sensor->GetDefaultMeasurements()), c.defaults) << c.attributes.toStdString();
    }
}

TEST_F(SensorTest, APreferredMeasurementOfTheDatasheetStands)
{
    // Default and preferred are chosen separately: the mark on B moves the preferred measurement
    // and leaves the default at A.
    auto sensor =
        Parse(SensorXml(QStringLiteral("ID=\"4102\""),
                        Measurement(1, QStringLiteral("A")) +
                            Measurement(2, QStringLiteral("B"), QStringLiteral("IsPreferredMeas=\"1\""))));
    EXPECT_EQ(Names(sensor->GetPreferredMeasurements()), (QStringList{"B"}));
    EXPECT_EQ(Names(sensor->GetDefaultMeasurements()), (QStringList{"A"}));
}

// What the measurements offer to calibrate or to zero by offset marks the sensor.
TEST_F(SensorTest, CalibrationKindsAndOffsetZeroOfTheMeasurementsMarkTheSensor)
{
    // Either the type UserCal or a UserCalType on another macro makes the sensor calibratable;
    // FactoryCal does not. A Polynomial type sets both calibration marks, and OffsetZero touches
    // neither of them.
    struct Case
    {
        const char* attributes;
        bool calibratable;
        bool polynomial;
        bool offsetZero;
    } const cases[] = {
        {"Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\"", false, false, false},
        {"Type=\"UserCal\" Inputs=\"1\"", true, false, false},
        {"Type=\"FactoryCal\" Inputs=\"1\"", false, false, false},
        {"Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\" UserCalType=\"Polynomial:1\"", true, true, false},
        {"Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\" UserCalType=\"Ysi\"", true, false, false},
        {"Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\" UserCalType=\"Constant\"", true, false, false},
        {"Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\" OffsetZero=\"1\"", false, false, true},
    };
    for (const Case& c : cases) {
        // The raw measurement with ID 1 is there to feed the second one, whose Inputs attribute
        // refers to it.
        auto sensor = Parse(SensorXml(
            QStringLiteral("ID=\"4102\""),
            Measurement(1, QStringLiteral("Raw"), QStringLiteral("Type=\"RawDigital\" DataSize=\"2\"")) +
                Measurement(2, QStringLiteral("Value"), QString::fromLatin1(c.attributes))));
        EXPECT_EQ(sensor->IsCalibratable(), c.calibratable) << c.attributes;
        EXPECT_EQ(sensor->IsPolynomialCalibratable(), c.polynomial) << c.attributes;
        EXPECT_EQ(sensor->HasOffsetZero(), c.offsetZero) << c.attributes;
    }
}

TEST_F(SensorTest, OnlyMacrosThatMayChangeSignTakeTheSignSwitch)
{
    const QString conversion = QStringLiteral("Type=\"LinearConv\" Inputs=\"1\" Params=\"1,0\"");
    // Two conversions differ in nothing but CanChangeSign, so a difference after the switch can
    // come from that attribute alone.
    auto sensor = Parse(SensorXml(
        QStringLiteral("ID=\"4102\""),
        Measurement(1, QStringLiteral("Raw"), QStringLiteral("Type=\"RawDigital\" DataSize=\"2\"")) +
            Measurement(2, QStringLiteral("Force"), conversion + QStringLiteral(" CanChangeSign=\"1\"")) +
            Measurement(3, QStringLiteral("Other"), conversion)));
    EXPECT_TRUE(sensor->CanChangeSign());
    EXPECT_FALSE(sensor->GetChangeSign());
    // The sensor passes the switch on to its macros. Force takes it and Other must keep its sign,
    // or values that were never meant to flip would be negated.
    sensor->SetChangeSign(true);
    EXPECT_TRUE(sensor->GetChangeSign());
    EXPECT_TRUE(sensor->FindMeasurement(2)->GetMacro()->GetChangeSign());
    EXPECT_FALSE(sensor->FindMeasurement(3)->GetMacro()->GetChangeSign());
    sensor->SetChangeSign(false);
    EXPECT_FALSE(sensor->GetChangeSign());

    auto fixed = Parse(SensorXml(
        QStringLiteral("ID=\"4102\""),
        Measurement(1, QStringLiteral("Raw"), QStringLiteral("Type=\"RawDigital\" DataSize=\"2\""))));
    EXPECT_FALSE(fixed->CanChangeSign());
    // Without a macro that allows it, the request is dropped and the sensor goes on reporting
    // false.
    fixed->SetChangeSign(true);
    EXPECT_FALSE(fixed->GetChangeSign());
}

TEST_F(SensorTest, SupportedCommandsSetThePartsStatusAndTheRateCommand)
{
    // The status size comes from command 64: it is 2, not the 9 given for command 66. Command 64
    // by itself does not announce a rate command, as the second sensor shows.
    auto sensor =
        Parse(SensorXml(QStringLiteral("ID=\"4102\""),
                        Measurement(1, QStringLiteral("A")) +
                            QStringLiteral("<SupportedCmd ID=\"64\" Size=\"2\"/><SupportedCmd ID=\"65\"/>"
                                           "<SupportedCmd ID=\"66\" Size=\"9\"/>")));
    EXPECT_EQ(sensor->GetStatusReadSize(), 2);
    EXPECT_TRUE(sensor->HasSampleRateCommand());
    EXPECT_FALSE(sensor->FindMeasurement(1)->IsAvailable());

    // A status size past one byte cannot be read from any sensor.
    auto wide = Parse(SensorXml(QString(), QStringLiteral("<SupportedCmd ID=\"64\" Size=\"300\"/>")));
    // The size is refused, not cut down: keeping the low byte of 300 would give 300 - 256 = 44.
    EXPECT_EQ(wide->GetStatusReadSize(), 0);
    EXPECT_FALSE(wide->HasSampleRateCommand());
}

TEST_F(SensorTest, SensorGroupsSwitchGainsAndThePowerState)
{
    auto group6 = Parse(SensorXml(QStringLiteral("ID=\"4102\"")), {6});
    EXPECT_TRUE(group6->SupportsGain());
    EXPECT_EQ(group6->GetGainInputCount(), 1);
    EXPECT_EQ(group6->GetMaximumGain(), 100);

    // Group 3 alone does not grant gain. ID 243 has it on two inputs, while 244 in the same group
    // has none.
    auto twoInputs = Parse(SensorXml(QStringLiteral("ID=\"243\"")), {3});
    EXPECT_TRUE(twoInputs->SupportsGain());
    EXPECT_EQ(twoInputs->GetGainInputCount(), 2);
    EXPECT_TRUE(twoInputs->IsGroup3Member());

    auto otherGroup3 = Parse(SensorXml(QStringLiteral("ID=\"244\"")), {3});
    EXPECT_FALSE(otherGroup3->SupportsGain());

    // Members of group 22 start switched off, unlike the sensor without groups in the defaults
    // test, which starts switched on.
    auto onboard = Parse(SensorXml(QStringLiteral("ID=\"4102\"")), {22});
    EXPECT_FALSE(onboard->IsTurnedOn());
    EXPECT_FALSE(onboard->IsActive());
    EXPECT_TRUE(onboard->IsInGroup22());
    // Group 13, group 16 and ID 1128 each end the plain sampled standing on their own. Groups 3
    // and 6 together do not.
    EXPECT_FALSE(Parse(SensorXml(QStringLiteral("ID=\"4102\"")), {13})->IsPlainSampledSensor());
    EXPECT_FALSE(Parse(SensorXml(QStringLiteral("ID=\"4102\"")), {16})->IsPlainSampledSensor());
    EXPECT_FALSE(Parse(SensorXml(QStringLiteral("ID=\"1128\"")))->IsPlainSampledSensor());
    EXPECT_TRUE(Parse(SensorXml(QStringLiteral("ID=\"4102\"")), {3, 6})->IsPlainSampledSensor());
}

TEST_F(SensorTest, DigitalTimingSensorsKeepTheirMeasurementsToThemselves)
{
    // The last ID is the counterexample. All four others are timing sensors, but just 1128 and
    // 1129 turn their measurements internal; 266 and 2055 leave them visible.
    for (int32_t id : {1128, 1129, 266, 2055, 4102}) {
        auto sensor =
            Parse(SensorXml(QStringLiteral("ID=\"%1\"").arg(id), Measurement(1, QStringLiteral("Gate"))));
        const bool timing = id == 1128 || id == 1129 || id == 266 || id == 2055;
        EXPECT_EQ(sensor->IsDigitalTimingSensor(), timing) << id;
        EXPECT_EQ(sensor->FindMeasurement(1)->IsInternal(), id == 1128 || id == 1129) << id;
    }
}

TEST_F(SensorTest, RawMacrosSetTheSampleSizeInListOrder)
{
    auto sensor = Parse(SensorXml(
        QStringLiteral("ID=\"4102\""),
        Measurement(1, QStringLiteral("Raw"), QStringLiteral("Type=\"RawDigital\" DataSize=\"2\"")) +
            Measurement(2, QStringLiteral("Scaled"),
                        QStringLiteral("Type=\"LinearConv\" Inputs=\"1\" Params=\"2,1\"")) +
            Measurement(3, QStringLiteral("Second"), QStringLiteral("Type=\"RawDigital\" DataSize=\"4\""))));
    // Raw fields alone add to the sample: 2 + 4 = 6. The conversion between them takes no bytes,
    // though it does count among the three macros.
    EXPECT_EQ(sensor->GetSampleSize(), 6);
    EXPECT_EQ(sensor->GetMacroList()->GetMacros().size(), 3u);
    EXPECT_EQ(sensor->GetRawMeasurementIndex(sensor->FindMeasurement(1)), 0);
    // The index counts raw measurements, not list places, so the third entry has index 1. One that
    // is not raw gives -1.
    EXPECT_EQ(sensor->GetRawMeasurementIndex(sensor->FindMeasurement(3)), 1);
    EXPECT_EQ(sensor->GetRawMeasurementIndex(sensor->FindMeasurement(2)), -1);
}

TEST_F(SensorTest, ConstantsAreToldApartFromDataMeasurements)
{
    // Three kinds stand side by side: a data measurement, a visible constant and a hidden one. The
    // hidden constant must appear in neither the data list nor the constant lists.
    auto sensor = Parse(SensorXml(
        QStringLiteral("ID=\"4102\""),
        Measurement(1, QStringLiteral("Raw"), QStringLiteral("Type=\"RawDigital\" DataSize=\"2\"")) +
            Measurement(2, QStringLiteral("Speed of sound"),
                        QStringLiteral("Type=\"Constant\" Value=\"343\"")) +
            Measurement(3, QStringLiteral("Hidden constant"),
                        QStringLiteral("Type=\"Constant\" Value=\"1\" Hidden=\"1\""))));
    QStringList data;
    for (const Halyx::IMeasurementInfo* info : sensor->GetDataMeasurementInfos()) {
        data.append(info->GetName());
    }
    EXPECT_EQ(data, (QStringList{"Raw"}));
    EXPECT_EQ(Names(sensor->GetConstants()), (QStringList{"Speed of sound"}));
    EXPECT_EQ(sensor->GetConstantInfos().size(), 1);
}

// Datasheets also come from the sensors themselves: nothing in them may break the reader.
TEST_F(SensorTest, HostileNumbersReadAsNothing)
{
    // A number must be readable as a whole: "12abc" is 0, not 12. The texts nan and inf matter
    // because Qt's number conversion accepts them, and a period that is not finite would spoil
    // later arithmetic. Note that these inputs give 0, not the defaults 1 and 0.1 of missing
    // attributes.
    auto sensor = Parse(SensorXml(QStringLiteral(
        "ID=\"12abc\" NumInputs=\"99999999999\" Class=\"-\" MaxBurstSamples=\"1e9\" Gain=\"0x10\" "
        "SupportsTrigger=\"-1\" DefaultRate=\"nanHz\" MaxRate=\"infs\"")));
    EXPECT_EQ(sensor->GetSensorID(), 0);
    EXPECT_EQ(sensor->GetInputCount(), 0);
    EXPECT_EQ(sensor->GetDatasheetClass(), 0);
    EXPECT_EQ(sensor->GetMaxBurstSamples(), 0);
    EXPECT_EQ(sensor->GetGain(), 0);
    EXPECT_FALSE(sensor->SupportsTrigger());
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.0);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, false), 0.0);
}

TEST_F(SensorTest, ManyMeasurementsAreReadWithoutLoss)
{
    QString children;
    // With one byte per measurement the sample size equals the count. 2000 is well past one byte,
    // so a total kept in eight bits would show up as 208.
    for (int i = 1; i <= 2000; ++i) {
        children += Measurement(i, QStringLiteral("M%1").arg(i),
                                QStringLiteral("Type=\"RawDigital\" DataSize=\"1\""));
    }
    auto sensor = Parse(SensorXml(QStringLiteral("ID=\"4102\""), children));
    EXPECT_EQ(sensor->GetMeasurements().size(), 2000);
    EXPECT_EQ(sensor->GetSampleSize(), 2000);
    EXPECT_EQ(sensor->FindMeasurement(2000)->GetName(), QStringLiteral("M2000"));
}

TEST_F(SensorTest, RatesDoNotFollowADecimalComma)
{
    // The locale has to be in force before the text is parsed. The assertion stops the test where
    // no such locale can be set, since it would otherwise pass without testing anything.
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    auto sensor = Parse(SensorXml(QStringLiteral("DefaultRate=\"4Hz\" MaxRate=\"2s\"")));
    EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(true), 0.25);
    EXPECT_DOUBLE_EQ(sensor->GetMinimumPeriod(false, false), 2.0);
}

// A second reading of an element replaces the first; nothing of the first stays behind.
TEST_F(SensorTest, ReadingAgainReplacesTheMeasurements)
{
    auto sensor = Parse(SensorXml(QStringLiteral("ID=\"4102\""),
                                  Measurement(1, QStringLiteral("A")) + Measurement(2, QStringLiteral("B"))));
    // ParseDatasheet is called on the existing sensor because Parse() would make a new one. The
    // default list is checked as well, since it must be chosen anew and not keep A from the first
    // reading.
    ASSERT_TRUE(sensor->ParseDatasheet(
        Element(SensorXml(QStringLiteral("ID=\"4102\""), Measurement(5, QStringLiteral("E"))))));
    EXPECT_EQ(Names(sensor->GetMeasurements()), (QStringList{"E"}));
    EXPECT_EQ(Names(sensor->GetDefaultMeasurements()), (QStringList{"E"}));
}

TEST_F(SensorTest, TheFactoryMakesSensorsOfTheDatabaseOnly)
{
    DatasheetSensorFactory factory;
    QDomElement element;
    int32_t known = 0;
    // The first of these IDs that the database knows is used. Stopping there matters: element must
    // still hold that sensor's entry when its measurements are counted below.
    for (int32_t id : {4101, 4102, 4103}) {
        if (ZDatasheetDatabase::GetInstance()->GetSensorElement(id, element)) {
            known = id;
            break;
        }
    }
    ASSERT_NE(known, 0);
    // The factory hands over a raw pointer, and the test takes ownership of it here.
    std::unique_ptr<KorvoSensor> sensor(factory.NewSensor(known));
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), known);
    // The count from the element includes internal measurements, which fits GetMeasurements()
    // without an argument.
    EXPECT_EQ(sensor->GetMeasurements().size(),
              element.elementsByTagName(QStringLiteral("Measurement")).size());
    // An ID the database lacks gives a null pointer and not an empty sensor, so callers have to
    // check the result.
    EXPECT_EQ(factory.NewSensor(987654), nullptr);
}

} // namespace
