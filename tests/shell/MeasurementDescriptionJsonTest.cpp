/*
 * Checks the JSON that describes sensors and measurements, the display names in it, current values
 * with unit conversion and calibration, the counting of user-entered runs, and the sample period.
 * The fixture replaces process-wide state (staging path, label formats, description bridge,
 * language strings, repository) in SetUp and puts it back or clears it in TearDown, so tests do
 * not affect one another. Sensors come from the datasheets or from small fakes, measurements are
 * attached to their hardware, and the builders' output is compared as a whole, so a missing or an
 * extra key fails too.
 */
#include "bridge/MeasurementDescriptionJson.h"

#include "core/format/SharedFormatTexts.h"
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "hardware/sensors/DatasheetSensorFactory.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include "hardware/sensors/MeasurementFakes.h"
#include "support/StoredDataSets.h"
#include "support/TextStringsFiles.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QPair>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// U+200F, the Unicode right-to-left mark. It is invisible in printed text, so the expected strings
// below spell it out through this constant.
constexpr char16_t kMark = 0x200F;

// The bridge's names as a table the test fills; unknown ones are empty.
class FakeDescriptionBridge : public IDescriptionBridge
{
public:
    QString GetSensorName(int32_t sensorId) const override { return sensorNames.value(sensorId); }
    QString GetQualifiedSensorName(Halyx::ISensor* sensor) const override
    {
        // Looked up by sensor ID and not by object, so two sensors made with the same ID share one
        // qualified name.
        return sensor != nullptr ? qualifiedNames.value(sensor->GetSensorID()) : QString();
    }
    QString GetBuiltInMeasurementName(int32_t sensorId, int32_t measurementId) const override
    {
        return measurementNames.value({sensorId, measurementId});
    }
    QString GetUnitName(int32_t unitCode) const override { return unitNames.value(unitCode); }
    bool HasTwoPairedSensors(int32_t sensorId) const override { return twins.contains(sensorId); }
    bool ArePairedSensorsSplit(int32_t sensorId) const override { return split.contains(sensorId); }

    QMap<int32_t, QString> sensorNames;
    QMap<int32_t, QString> qualifiedNames;
    QMap<QPair<int32_t, int32_t>, QString> measurementNames;
    QMap<int32_t, QString> unitNames;
    QSet<int32_t> twins;
    QSet<int32_t> split;
};

// A hardware measurement whose value, unit and calibration input the test sets.
class FakeHardwareMeasurement : public Halyx::IMeasurement
{
public:
    FakeHardwareMeasurement(double value, int32_t unit) : value(value), unit(unit) {}
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 10.0; }
    double GetCurrentValue() const override { return value; }
    int32_t GetUnitType() const override { return unit; }
    // The same as the current unit, so a fake never asks for a conversion by itself; one happens
    // just when the test requests another unit.
    int32_t GetDefaultUnit() const override { return unit; }
    Halyx::IMeasurement* GetFirstInput() const override { return input; }
    Halyx::ISensor* GetSensor() const override { return sensor; }
    bool GetChannelFlag() const override { return freeTextQualifier; }

    double value;
    int32_t unit;
    // The measurement that a calibration works on. Left null, the measurement serves as its own
    // input: the fake with the value 4.0 is expected to report 4.0 as its calibrationY.
    Halyx::IMeasurement* input = nullptr;
    Halyx::ISensor* sensor = nullptr;
    bool freeTextQualifier = false;
};

// An interface with a name and, when it has one, the label of its connector.
class FakeInterface : public Halyx::IInterface
{
public:
    QString GetName() const override { return QStringLiteral("Box"); }
    int32_t GetType() const override { return 13; }
    // Follows from the text, so a test picks the case by setting deviceLabel or leaving it empty.
    // With "A" a port qualifier reads "Port A"; without a label the interface's name stands in and
    // it reads "Port Box".
    bool HasDeviceLabel() const override { return !deviceLabel.isEmpty(); }
    QString GetDeviceLabel() const override { return deviceLabel; }

    QString deviceLabel;
};

// A sensor of the plain hardware interface: connected, enabled and on unless the test says.
class FakeSensor : public Halyx::ISensor
{
public:
    QString GetName() const override { return QStringLiteral("Plain"); }
    int32_t GetSensorID() const override { return id; }
    Halyx::IInterface* GetInterface() const override { return owner; }
    // Differs on purpose from the "3" that the tests set on the measurement, so the expected text
    // shows which of the two labels was used.
    QString GetChannelLabel() const override { return QStringLiteral("Left"); }

    // The ID of the force sensor used throughout these tests, so a default fake takes the same
    // name from the bridge.
    int32_t id = 4103;
    Halyx::IInterface* owner = nullptr;
};

// Real sensors from the shipped database, a fake bridge, the repository and a language of the
// test's choice.
class MeasurementDescriptionJsonTest : public testing::Test
{
protected:
    // Runs once for the suite, before the first SetUp; the tests share the loaded datasheets and
    // format texts and must leave them unchanged.
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        InstallSharedFormatTexts();
    }

    void SetUp() override
    {
        ASSERT_TRUE(mStaging.isValid());
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("data")));
        // The old path and, below, the old label formats are read before they are replaced,
        // because TearDown has nothing else to restore them from.
        mOldStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
        mOldLabels = GetLabelFormats();
        // Starts from the formats in use and changes three of them, so the rest keep their values.
        // The three differ in wording ("Port", "Ch" or nothing), which lets an expected name tell
        // which format built it.
        LabelFormatTexts labels = mOldLabels;
        labels.mPortFormat = QStringLiteral("%1, Port %2");
        labels.mChannelFormat = QStringLiteral("%1, Ch %2");
        labels.mFreePartFormat = QStringLiteral("%1, %2");
        SetLabelFormats(labels);
        // The bridge is a member of the fixture, so the global pointer is valid for one test at
        // most; TearDown has to clear it before the fixture goes.
        SetDescriptionBridge(&mBridge);
        UseLanguage(R"({"3": "enu", "14000": "Run time", "20202": "Trial %d"})");
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
    }
    void TearDown() override
    {
        // The repository goes first, while the bridge, the strings and the sensors that its
        // measurements refer to still exist.
        ZDataRepository::DestroyInstance();
        SetDescriptionBridge(nullptr);
        ZLocalizedStrings::DestroyInstance();
        ZLocalizedStrings::InstallFiles(nullptr);
        SetLabelFormats(mOldLabels);
        SetExperimentStagingPath(mOldStaging);
    }

    // Makes the text the language table in use; it replaces the earlier table instead of adding to
    // it. The old strings instance is destroyed after the new files are installed, so the next
    // lookup works with the new text, and a test can switch languages halfway through.
    void UseLanguage(const std::string& text)
    {
        mStrings.text = text;
        ZLocalizedStrings::InstallFiles(&mStrings);
        ZLocalizedStrings::DestroyInstance();
    }

    // Creates a new sensor on each call, even for an ID used before, so one can be disabled
    // without touching the other. The fixture keeps ownership and the returned pointer is good
    // until the test ends. An ID that cannot be made records a failure and gives null, so callers
    // check the result before going on.
    KorvoSensor* MakeSensor(int32_t id)
    {
        std::unique_ptr<KorvoSensor> sensor(DatasheetSensorFactory().NewSensor(id));
        EXPECT_NE(sensor, nullptr) << id;
        mSensors.push_back(std::move(sensor));
        return mSensors.back().get();
    }

    // A sensor measurement over the hardware measurement (the sensor's first when none is given), held
    // by the repository.
    ZSensorMeasurement* AddSensorMeasurement(KorvoSensor* sensor, Halyx::IMeasurement* hardware = nullptr)
    {
        if (hardware == nullptr && sensor != nullptr) {
            // value(0) gives null for a sensor without measurements, and the check below then
            // reports it instead of reading past the end of the list.
            hardware = sensor->GetMeasurements(false).value(0);
        }
        EXPECT_NE(hardware, nullptr);
        if (hardware == nullptr) {
            return nullptr;
        }
        auto* measurement = new ZSensorMeasurement(QUuid::createUuid());
        EXPECT_TRUE(measurement->AttachHardwareMeasurement(hardware));
        mRepository->AddDataSource(measurement);
        return measurement;
    }

    static JsonValue Parsed(const char* text) { return JsonValue::parse(text); }

    QTemporaryDir mStaging;
    QDir mOldStaging;
    LabelFormatTexts mOldLabels;
    FakeDescriptionBridge mBridge;
    TextStringsFiles mStrings;
    ZDataRepository* mRepository = nullptr;
    // Outlives the measurements built on these sensors: TearDown destroys the repository that
    // holds them, and this vector is emptied only afterwards, with the fixture.
    std::vector<std::unique_ptr<KorvoSensor>> mSensors;
};

// A mark goes directly before each parenthesis, opening or closing, so "Force (N)" gains two and
// "a(b)(c)" four. Text stays as it is when it contains U+00FF, when a closing parenthesis comes
// before the opening one, when the closing one is missing, and when there are no parentheses. A
// name that begins with the parenthesis is still marked.
TEST(MarkParenthesesForRightToLeftTest, MarksOnlyLatinNamesWithAnOpeningParenthesisFirst)
{
    const QString mark(QChar{kMark});
    const struct
    {
        QString text;
        QString marked;
    } cases[] = {
        {QStringLiteral("Force (N)"), QStringLiteral("Force ") + mark + "(N" + mark + ")"},
        {QStringLiteral("a(b)(c)"), "a" + mark + "(b" + mark + ")" + mark + "(c" + mark + ")"},
        {QString(QChar(0xFF)) + "(N)", QString(QChar(0xFF)) + "(N)"},
        {QStringLiteral("a)b(c"), QStringLiteral("a)b(c")},
        {QStringLiteral("Force (N"), QStringLiteral("Force (N")},
        {QStringLiteral("(N)"), mark + "(N" + mark + ")"},
        {QStringLiteral("Force"), QStringLiteral("Force")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkParenthesesForRightToLeft(c.text), c.marked) << c.text.toStdString();
    }
}

TEST_F(MeasurementDescriptionJsonTest, SensorDescriptionTakesItsStateAndTheBridgesName)
{
    // The quotes and the tag must arrive unchanged. The comparison is made on the JSON value and
    // not on its dumped text, so no escaping is expected here.
    mBridge.sensorNames[4103] = QStringLiteral("Force \"Pro\" </script>");
    mBridge.sensorNames[20300] = QStringLiteral("Output voltage");
    mBridge.qualifiedNames[4111] = QStringLiteral("Ranged voltage, Port 2");
    // Being in twins is what sends 4111 to the qualified name; the sensors with other IDs are
    // looked up by their plain name.
    mBridge.twins.insert(4111);

    KorvoSensor* force = MakeSensor(4103);
    KorvoSensor* disabledForce = MakeSensor(4103);
    disabledForce->SetEnabled(false);
    KorvoSensor* onboard = MakeSensor(20300);
    KorvoSensor* ranged = MakeSensor(4111);
    ranged->SetEnabled(false);
    KorvoSensor* unnamed = MakeSensor(4102);
    ASSERT_TRUE(force && disabledForce && onboard && ranged && unnamed);
    FakeSensor plugged; // the interface's defaults: plugged in, enabled and on

    // Sensors made from the database sit on no channel, so they are not plugged in.
    const struct
    {
        Halyx::ISensor* sensor;
        bool enabled;
        bool connected;
        bool turnedOff;
        bool onboard;
        QString name;
    } cases[] = {
        {force, true, false, false, false, mBridge.sensorNames[4103]},
        {&plugged, true, true, false, false, mBridge.sensorNames[4103]},
        {disabledForce, false, false, false, false, mBridge.sensorNames[4103]},
        // A sensor of the always-connected group counts as connected, even disabled.
        {ranged, false, true, false, false, mBridge.qualifiedNames[4111]},
        // The computer's own sensors start switched off.
        {onboard, true, false, true, true, mBridge.sensorNames[20300]},
        // No name from the bridge: the sensor's own.
        {unnamed, true, false, false, false, unnamed->GetName()},
    };
    for (const auto& c : cases) {
        // Starts as an array to show that the builder replaces whatever it is given; were the old
        // content kept, the result could not equal the expected object.
        JsonValue object = JsonValue::array({1, 2});
        BuildSensorJson(object, *c.sensor);
        const JsonValue expected = {
            {"enabled", c.enabled},
            {"isConnected", c.connected},
            {"isTurnedOff", c.turnedOff},
            {"sensorEUID", c.sensor->GetEUID().toString(QUuid::WithBraces).toStdString()},
            {"sensorId", c.sensor->GetSensorID()},
            {"sensorName", c.name.toStdString()},
            {"isOnboardSensor", c.onboard},
            {"canZero", c.sensor->SupportsZeroOnStart()},
        };
        EXPECT_EQ(object, expected) << c.sensor->GetSensorID();
    }

    // Several alike without a qualified name from the bridge: the sensor's full name.
    mBridge.qualifiedNames.clear();
    JsonValue object;
    // 4111 is still in twins, so the qualified name is asked for and comes back empty. The
    // fallback is then GetFullName, where the unnamed 4102 above, which has no twin, fell back to
    // GetName.
    BuildSensorJson(object, *ranged);
    EXPECT_EQ(object["sensorName"], ranged->GetFullName().toStdString());
}

TEST_F(MeasurementDescriptionJsonTest, MeasurementDescriptionOfEachKindOfSource)
{
    KorvoSensor* force = MakeSensor(4103);
    ASSERT_NE(force, nullptr);
    ZSensorMeasurement* sensorMeasurement = AddSensorMeasurement(force);
    ASSERT_NE(sensorMeasurement, nullptr);
    const UnitType forceUnit = sensorMeasurement->GetUnit();
    // The bridge knows this one unit, so the sensor's row expects "newton". The other rows expect
    // the unit name of the source itself, which is what is used when the bridge has no name.
    mBridge.unitNames[forceUnit] = QStringLiteral("newton");

    ZTimeMeasurement runTime(QUuid::createUuid(), false);
    ZTimeMeasurement dateTime(QUuid::createUuid(), true);
    ZUserEnteredDataMeasurement typed(QUuid::createUuid(), 2, 0, true);
    typed.SetLongName(QStringLiteral("Colour"));
    typed.SetShortName(QStringLiteral("C"));
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();

    const struct
    {
        ZData::IDataSource* source;
        std::string name;
        std::string shortName;
        bool enabled;
        int32_t independentType;
        int32_t dataType;
        std::string unitName;
    } cases[] = {
        {sensorMeasurement, sensorMeasurement->GetLongName().toStdString(),
         sensorMeasurement->GetShortName().toStdString(), sensorMeasurement->IsReadyToRecord(), 0, 1,
         "newton"},
        {&runTime, "Run time", resources->GetMeasurementString(QStringLiteral("time")).toStdString(), true,
         runTime.GetIndependentKind(), runTime.GetDataType(), runTime.GetUnitName().toStdString()},
        {&dateTime, resources->GetMeasurementString(QStringLiteral("DateTimeMeas")).toStdString(),
         resources->GetMeasurementString(QStringLiteral("DateTimeMeasSN")).toStdString(), true,
         dateTime.GetIndependentKind(), dateTime.GetDataType(), dateTime.GetUnitName().toStdString()},
        // Typed data that is not numbers goes as text.
        {&typed, "Colour", "C", true, 0, 2, typed.GetUnitName().toStdString()},
    };
    // Guards the table: the flag in the constructor must really give two different kinds of time,
    // or the rows for run time and for date and time would test the same case twice.
    ASSERT_EQ(runTime.GetIndependentKind(), 1);
    ASSERT_NE(dateTime.GetIndependentKind(), 1);
    for (const auto& c : cases) {
        // The stale key must be gone afterwards: this builder starts the object anew, unlike
        // BuildMeasurementValueJson, which adds to what is there.
        JsonValue object = {{"stale", true}};
        // The last argument comes back as measurementHasRuns. It is true for the typed data and
        // false for the rest, so both values are covered.
        BuildMeasurementJson(object, *c.source, c.source == &typed);
        // One unit is expected under both unitType and defaultUnitId.
        const int32_t unit = c.source->GetUnit();
        const JsonValue expected = {
            {"measurementName", c.name},
            {"shortMeasName", c.shortName},
            {"measurementEUID", c.source->GetEUID().toString(QUuid::WithBraces).toStdString()},
            {"measurementHasRuns", c.source == &typed},
            {"unitName", c.unitName},
            {"unitType", unit},
            {"defaultUnitId", unit},
            {"enabled", c.enabled},
            {"IndependentType", c.independentType},
            {"GenericMeasType", c.source->GetGenericType()},
            {"measurementType", c.source->GetDataSourceType()},
            {"measurementDataType", c.dataType},
        };
        EXPECT_EQ(object, expected) << c.name;
    }
}

TEST_F(MeasurementDescriptionJsonTest, NamesOfBuiltInSensorsChannelsAndRightToLeftLanguages)
{
    KorvoSensor* gate = MakeSensor(23001);
    KorvoSensor* force = MakeSensor(4103);
    ASSERT_TRUE(gate && force);
    ZSensorMeasurement* gateMeasurement = AddSensorMeasurement(gate);
    ZSensorMeasurement* forceMeasurement = AddSensorMeasurement(force);
    ASSERT_TRUE(gateMeasurement && forceMeasurement);
    // The bridge's table is keyed by sensor and measurement ID together, so the measurement's ID
    // is read from the attached hardware instead of being written out here.
    const int32_t gateMeasurementId = gateMeasurement->GetHardwareMeasurement()->GetID();
    const int32_t forceMeasurementId = forceMeasurement->GetHardwareMeasurement()->GetID();
    mBridge.measurementNames[{23001, gateMeasurementId}] = QStringLiteral("Gate state (G)");
    // Only built-in sensors take the bridge's measurement name.
    mBridge.measurementNames[{4103, forceMeasurementId}] = QStringLiteral("Not this one");

    EXPECT_EQ(GetMeasurementDisplayName(*gateMeasurement), QStringLiteral("Gate state (G)"));
    EXPECT_EQ(GetMeasurementDisplayName(*forceMeasurement), forceMeasurement->GetLongName());
    // The short name does not come from the bridge, even for a built-in sensor that has a name
    // there.
    EXPECT_EQ(GetMeasurementShortDisplayName(*gateMeasurement), gateMeasurement->GetShortName());

    // The measurement's qualifier: the first case that applies.
    FakeInterface labelled;
    labelled.deviceLabel = QStringLiteral("A");
    FakeInterface unlabelled;
    // "Left" is the label of the sensor's channel, "3" that of the measurement, and "A" or "Box"
    // names the interface. So 2502, split and on an unlabelled interface, gives "Speed, Left, Port
    // Box", while 4103, split and on the labelled one, gives "Speed, Port A". Without a split, the
    // free-text flag turns 4103 into "Speed, 3". 2501 without an interface falls back to "Speed,
    // Ch 3", and a hidden label leaves "Speed".
    const struct
    {
        int32_t sensorId;
        Halyx::IInterface* owner;
        bool split;
        bool freeText;
        bool shown;
        QString qualified;
    } cases[] = {
        {2501, &labelled, false, false, true, QStringLiteral("Speed, Left")},
        {2502, &unlabelled, true, false, true, QStringLiteral("Speed, Left, Port Box")},
        {4103, &labelled, true, false, true, QStringLiteral("Speed, Port A")},
        {4103, &unlabelled, false, true, true, QStringLiteral("Speed, 3")},
        {2501, nullptr, false, false, true, QStringLiteral("Speed, Ch 3")},
        {4103, &labelled, false, false, false, QStringLiteral("Speed")},
    };
    for (const auto& c : cases) {
        FakeSensor sensor;
        sensor.id = c.sensorId;
        sensor.owner = c.owner;
        FakeHardwareMeasurement hardware(1.0, UnitCode::Unitless);
        hardware.sensor = &sensor;
        hardware.freeTextQualifier = c.freeText;
        // The set is replaced for each row, so a split from the row before does not carry over.
        mBridge.split = c.split ? QSet<int32_t>{c.sensorId} : QSet<int32_t>{};
        // Declared after the sensor and the hardware it points to, so it is destroyed before them.
        // It is not given to the repository, which would keep it beyond this round of the loop.
        ZSensorMeasurement measurement(QUuid::createUuid());
        ASSERT_TRUE(measurement.AttachHardwareMeasurement(&hardware));
        measurement.SetChannelLabel(QStringLiteral("3"));
        measurement.SetShowChannelLabel(c.shown);
        EXPECT_EQ(QualifySensorMeasurementName(measurement, QStringLiteral("Speed"), false), c.qualified)
            << c.qualified.toStdString();
    }

    // The 24-hour-clock flag does not make a language right to left.
    UseLanguage(R"({"3": "enu", "10": "True"})");
    // This table has no name for the gate, yet the result is the same as before, since the name
    // comes from the bridge. A right-to-left language would have put marks around "(G)".
    EXPECT_EQ(GetMeasurementDisplayName(*gateMeasurement), QStringLiteral("Gate state (G)"));

    // Right to left: the qualified name is marked, and the description marks it once more.
    UseLanguage(R"({"3": "heb"})");
    // One mark from building the display name and one from the description, so two stand before
    // "(G" and two before the closing parenthesis.
    const QString twice = QString(QChar{kMark}) + QChar{kMark};
    JsonValue object;
    BuildMeasurementJson(object, *gateMeasurement, false);
    EXPECT_EQ(object["measurementName"],
              (QStringLiteral("Gate state ") + twice + "(G" + twice + ")").toStdString());
}

TEST_F(MeasurementDescriptionJsonTest, CurrentValueInTheRequestedUnit)
{
    FakeHardwareMeasurement raw(0.75, UnitCode::Unitless);
    FakeHardwareMeasurement notANumber(std::nan(""), UnitCode::Unitless);
    FakeHardwareMeasurement seconds(2.5, UnitCode::Seconds);
    // A calibrated measurement: it reads 2.5 s, and the calibration behind it works on the raw
    // 0.75.
    seconds.input = &raw;
    FakeHardwareMeasurement uncalibrated(4.0, UnitCode::Seconds);
    FakeHardwareMeasurement broken(1.0, UnitCode::Seconds);
    broken.input = &notANumber;
    ZSensorMeasurement* measurement = AddSensorMeasurement(nullptr, &seconds);
    ZSensorMeasurement* plain = AddSensorMeasurement(nullptr, &uncalibrated);
    ZSensorMeasurement* brokenInput = AddSensorMeasurement(nullptr, &broken);
    ASSERT_TRUE(measurement && plain && brokenInput);
    mBridge.unitNames[UnitCode::Milliseconds] = QStringLiteral("millis");
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    // Set up like the formatter expected for calibrationYFormatted, with five significant figures.
    // That text does not follow the measurement's own number format, which applies to valueString.
    ZNumberFormatter calibration;
    calibration.SetOutputFormatMode(2);
    calibration.SetSignificantFigures(5);
    JsonValue none = {{"kept", 1}};
    // Without a measurement the object still gets a null ID, an empty unit name and "0.0". The
    // calibration keys stay out although calibration is asked for, and the key that was there
    // before is kept.
    BuildMeasurementValueJson(none, nullptr, UnitCode::Seconds, true, false);
    EXPECT_EQ(none, JsonValue({{"kept", 1},
                               {"measurementEUID", QUuid().toString(QUuid::WithBraces).toStdString()},
                               {"unitName", ""},
                               {"valueString", "0.0"}}));

    const struct
    {
        ZSensorMeasurement* measurement;
        int32_t unit;
        bool withCalibration;
        QString unitName;
        double value;
        // Empty means that the calibration keys must be absent, whereas a held null means that
        // calibrationY must be present with the value null. The last row needs the second.
        std::optional<JsonValue> calibrationY; // with the formatted text of calibrationInput
        double calibrationInput;
    } cases[] = {
        {measurement, UnitCode::Seconds, false, measurement->GetUnitName(), 2.5, {}, 0.0},
        // Converted, named by the bridge; the calibration works on the raw input.
        {measurement, UnitCode::Milliseconds, true, QStringLiteral("millis"), 2500.0, 0.75, 0.75},
        // A unit of another group cannot take the value; the unit is named by the datasheets.
        {plain, UnitCode::Hertz, true, resources->GetUnitName(UnitCode::Hertz), std::nan(""), 4.0, 4.0},
        // A calibration input without a number gives null, never a bare NaN token.
        {brokenInput, UnitCode::Seconds, true, brokenInput->GetUnitName(), 1.0, nullptr, std::nan("")},
    };
    // In the second row 2.5 s is requested in milliseconds, so valueString is the measurement's
    // format of 2500, while calibrationY stays at the raw 0.75: the requested unit does not touch
    // the calibration. In the third, seconds cannot become hertz, so valueString is the text for a
    // value that is not a number, yet calibrationY is still 4.0.
    for (const auto& c : cases) {
        JsonValue expected = {
            {"kept", 1},
            {"measurementEUID", c.measurement->GetEUID().toString(QUuid::WithBraces).toStdString()},
            {"unitName", c.unitName.toStdString()},
            {"valueString", c.measurement->GetNumberFormatter().FormatValue(c.value).toStdString()}};
        if (c.calibrationY) {
            expected["calibrationY"] = *c.calibrationY;
            expected["calibrationYFormatted"] = calibration.FormatValue(c.calibrationInput).toStdString();
        }
        JsonValue object = {{"kept", 1}};
        BuildMeasurementValueJson(object, c.measurement, c.unit, c.withCalibration, false);
        EXPECT_EQ(object, expected) << expected.dump();
    }

    // Without scientific notation, a large value is written out.
    seconds.value = 1e12;
    JsonValue automatic;
    JsonValue written;
    // The hardware's value was changed after it was attached, and both calls see it because the
    // value is read when the JSON is built. The two differ in the last argument alone, which turns
    // scientific notation off.
    BuildMeasurementValueJson(automatic, measurement, UnitCode::Seconds, false, false);
    BuildMeasurementValueJson(written, measurement, UnitCode::Seconds, false, true);
    // Works on a copy, so the measurement's own formatter keeps its setting.
    ZNumberFormatter noScientific = measurement->GetNumberFormatter();
    noScientific.SetSNThresholdAllowed(false);
    EXPECT_EQ(written["valueString"], noScientific.FormatValue(1e12).toStdString());
    // Makes sure that 1e12 is large enough for the setting to matter; with a smaller value both
    // texts could be equal and the check above would prove nothing.
    EXPECT_NE(written["valueString"], automatic["valueString"]);
}

TEST_F(MeasurementDescriptionJsonTest, UserEnteredMeasurementsStartWithRunOneAndCountOn)
{
    // The new measurement already holds one data set, which is why the next run created below is
    // number 2. It can be found by its ID right away, without the test adding it to the
    // repository.
    ZData::IUserEnteredDataMeasurement* created =
        CreateUEDMeasurement(QStringLiteral("Height"), QStringLiteral("cm"), true, true, QUuid());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetDataSetCount(1), 1);
    EXPECT_EQ(created->GetUnitName(), QStringLiteral("cm"));
    EXPECT_TRUE(created->GetDataSetCreationFollowsRuns());
    EXPECT_FALSE(created->GetDataSetDeletionFollowsRuns());
    EXPECT_TRUE(created->GetNewDataSetCopiesPriorDataSet());

    // The return value is the number of the run just created, so four calls after the first run
    // give 2 to 5.
    for (int32_t expected : {2, 3, 4, 5}) {
        EXPECT_EQ(CreateNextUEDRun(created->GetEUID()), expected);
    }
    const QList<ZDataSet*> runs = StoredDataSets(*created, 1);
    ASSERT_EQ(runs.size(), 5);
    // The name is the language table's "Trial %d" filled with the run number, and the newest run
    // stands last in the list.
    EXPECT_EQ(runs.last()->GetName(), QStringLiteral("Trial 5"));

    KorvoSensor* force = MakeSensor(4103);
    ASSERT_NE(force, nullptr);
    ZSensorMeasurement* sensorMeasurement = AddSensorMeasurement(force);
    ASSERT_NE(sensorMeasurement, nullptr);
    // Runs count from 1, so 0 means that none was created: here because the measurement is not
    // user-entered, and in the next line because the ID belongs to nothing.
    EXPECT_EQ(CreateNextUEDRun(sensorMeasurement->GetEUID()), 0);
    EXPECT_EQ(CreateNextUEDRun(QUuid::createUuid()), 0);
}

TEST_F(MeasurementDescriptionJsonTest, PeriodOfTheSensorBehindAMeasurement)
{
    KorvoSensor* force = MakeSensor(4103);
    ASSERT_NE(force, nullptr);
    ZSensorMeasurement* measurement = AddSensorMeasurement(force);
    ASSERT_NE(measurement, nullptr);

    // The old key must disappear: the result is replaced by an object that holds the period alone.
    JsonValue result = {{"old", 1}};
    SetMeasurementPeriodResult(measurement->GetEUID(), result);
    EXPECT_EQ(result, JsonValue({{"Period", force->GetSamplePeriod(true)}}));

    // The result still holds the sensor's period from the first call, so this also shows that an
    // unknown ID overwrites it with 0 instead of leaving the old value.
    SetMeasurementPeriodResult(QUuid::createUuid(), result);
    EXPECT_EQ(result, Parsed(R"({"Period": 0})"));
}

} // namespace
