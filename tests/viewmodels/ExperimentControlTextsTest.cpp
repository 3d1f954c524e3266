/*
 * Checks the script texts and page events of the experiment control panel: a text is mostly
 * evaluated as a JavaScript literal and compared as JSON, and the raw characters are searched
 * where evaluation would hide a difference. The first fixture builds the repository, page settings
 * and view model itself, feeds them fake sensors through Arrive and collects what the model sends
 * in a recording sink. Sensors have to reach both the fake root and the page settings, because the
 * texts draw on both. The second fixture works on the running engine, so its tests touch the model
 * only in jobs run on the engine's worker and then wait for the resulting events.
 */
#include "ViewModelRequestsTest.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/format/SharedFormatTexts.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IDataTimer.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZCondition.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "support/CommaDecimalLocale.h"
#include "support/FakeRateHardware.h"
#include "support/RecordingSink.h"
#include "support/TextStringsFiles.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <QJSEngine>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads a panel text the way the page does: as a script object literal. NaN comes back as null.
JsonValue PanelTextAsJson(const QString& text)
{
    // The inner parentheses keep the whole text one argument of JSON.stringify; without them a
    // comma at the top level of a malformed text would silently pass the rest as further
    // arguments.
    QJSEngine engine;
    const QJSValue result = engine.evaluate(QStringLiteral("JSON.stringify((") + text + QStringLiteral("))"));
    // Failures are reported with EXPECT because a fatal assertion cannot be used in a function
    // that returns a value. After an evaluation error the caller still gets a value, and its own
    // comparisons go on.
    EXPECT_FALSE(result.isError()) << text.toStdString() << ": " << result.toString().toStdString();
    JsonValue parsed;
    EXPECT_FALSE(ReadJson(result.toString().toStdString(), parsed).Failed()) << text.toStdString();
    return parsed;
}

// Only the last byte is set, so PanelUuid(1) sorts before PanelUuid(2), which the tests use to fix
// the order of sensors. The cast keeps the low eight bits: 0 and 256 would both give the null id.
QUuid PanelUuid(int last)
{
    return QUuid(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uchar>(last));
}

// The page texts carry ids in Qt's default form with braces, so expected values have to be built
// the same way.
std::string PanelBraced(const QUuid& id)
{
    return id.toString().toStdString();
}

// Expected form of a rate object: 0.5 s is value 0.5 with unit 256, and 20 Hz is value 20 with
// unit 7936. Condition thresholds use the same two keys, so their test borrows this helper.
JsonValue PanelRate(double value, int unit)
{
    return {{"Value", value}, {"UnitType", unit}};
}

// A measurement whose value labels and trigger support the test chooses.
class PanelMeasurement : public FakeHardwareMeasurement
{
public:
    // Returns false while there are no labels, so a measurement offers no choices until a test
    // fills mLabels. Labels and values pair up by position, so both lists should be given the same
    // length.
    bool GetValueLabels(QStringList& labels, std::vector<double>& values, bool& custom) const override
    {
        labels = mLabels;
        values = mValues;
        custom = false;
        return !mLabels.isEmpty();
    }
    bool SupportsTrigger() const override { return mTrigger; }

    QStringList mLabels;
    std::vector<double> mValues;
    bool mTrigger = false;
};

// A sensor with the zeroing, sign and preset switches the panel reports.
class PanelSensor : public FakeRateSensor
{
public:
    // The arguments are the fastest, slowest and default sampling periods in seconds; the expected
    // rates in the tests below derive from these three numbers.
    PanelSensor() : FakeRateSensor(0.001, 10.0, 0.5) {}
    bool SupportsZeroOnStart() const override { return mZeroable; }
    bool GetZeroOnStart() const override { return mZeroOnStart; }
    bool CanChangeSign() const override { return mHasSign; }
    bool GetChangeSign() const override { return mSign; }
    bool HasRotationPresets() const override { return mPresets; }
    QString GetChannelLabel() const override { return mLabel; }
    // Adds a measurement beside the one a new sensor already has. The id is the list size after
    // the push, so the first one added gets 2. The reference stays valid when more are added,
    // because the list holds pointers and not the objects; clearing mOwned ends it.
    PanelMeasurement& AddMeasurement()
    {
        mOwned.push_back(std::make_unique<PanelMeasurement>());
        mOwned.back()->mSensor = this;
        mOwned.back()->mID = static_cast<int32_t>(mOwned.size());
        return static_cast<PanelMeasurement&>(*mOwned.back());
    }

    bool mZeroable = false;
    bool mZeroOnStart = false;
    bool mHasSign = false;
    bool mSign = false;
    bool mPresets = false;
    QString mLabel;
};

// Tells which models have a twin connected and which sound rates the computer offers.
class PanelRoot : public FakeRateRoot
{
public:
    // Answers by sensor model number and not by sensor, so listing a model in mTwins affects all
    // sensors of that model.
    bool HasTwoPairedSensors(int32_t id) const override { return mTwins.contains(id); }
    Halyx::SensorList GetVisibleSensorsWithData() const override { return mSensors; }
    void GetMicrophoneSampleRates(QVector<int32_t>& rates) const override { rates = mSoundRates; }
    // Searches the listed sensors in order and returns the first measurement with this id, or
    // null. A sensor that was not appended to mSensors cannot be found here, even if the page
    // settings know it.
    Halyx::IMeasurement* FindMeasurementByUuid(const QUuid& id) const override
    {
        for (Halyx::ISensor* sensor : mSensors) {
            if (Halyx::IMeasurement* found = FindIn(*sensor, id)) {
                return found;
            }
        }
        return nullptr;
    }
    static Halyx::IMeasurement* FindIn(const Halyx::ISensor& sensor, const QUuid& id)
    {
        for (Halyx::IMeasurement* measurement : sensor.GetMeasurements()) {
            if (measurement->GetEUID() == id) {
                return measurement;
            }
        }
        return nullptr;
    }
    // Empty by default, so a sensor text has an empty qualifier unless a test names its model
    // here.
    QVector<int32_t> mTwins;
    QVector<int32_t> mSoundRates = {8000, 44100};
};

// Counts the page settings' common-rate changes.
struct PanelRateChanges : ZEventHandlerHost
{
    void OnChanged(ZExperimentSettings&, ZExperimentSettings::SettingsArgs&) { ++count; }
    int count = 0;
};

} // namespace

// The panel beside a repository and the experiment control's page settings, over sensors the test makes.
class ExperimentControlTextsTest : public ::testing::Test
{
protected:
    // The string instance is dropped first so that texts loaded by an earlier test do not carry
    // over. Settings 7 must exist before they are made active, and they must be active before
    // Page() or Arrive is used, since both dereference the active settings without a check.
    void SetUp() override
    {
        SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
        InstallSharedFormatTexts();
        ZLocalizedStrings::DestroyInstance();
        ZDataRepository::CreateInstance();
        ZExperimentSettings::BuildStandardRates();
        mControl->CreateSettings(7, false);
        mControl->SetActiveSettings(7);
        mPanel = std::make_unique<ExperimentControlViewModel>(QUuid::createUuid());
    }
    // Goes in the reverse order of SetUp. The control is reset while the fake sensors still exist:
    // they are fixture members, freed only after TearDown, and the page settings were handed plain
    // pointers to them.
    void TearDown() override
    {
        mPanel.reset();
        mControl->Reset();
        ZDataRepository::DestroyInstance();
        ZLocalizedStrings::DestroyInstance();
    }

    static ZExperimentSettings* Page() { return ZExperimentControl::GetInstance()->GetActiveSettings(); }
    // A sensor the root lists and the page settings know; prepare runs before either sees it.
    PanelSensor& Arrive(int32_t sensorId, const std::function<void(PanelSensor&)>& prepare = {})
    {
        // The vector owns the sensors through pointers, so references returned by earlier calls
        // stay valid when it grows and a test can hold several sensors at once.
        mSensors.push_back(std::make_unique<PanelSensor>());
        PanelSensor& sensor = *mSensors.back();
        sensor.mSensorID = sensorId;
        // The settings are looked up by EUID later, so a test that picks its own EUID has to set
        // it here, before OnSensorAdded sees the sensor.
        if (prepare) {
            prepare(sensor);
        }
        mRoot.mSensors.append(&sensor);
        Page()->OnSensorAdded(&sensor);
        return sensor;
    }
    JsonValue SamplingOptions() { return PanelTextAsJson(mPanel->BuildSamplingOptionsText()); }
    // Taking empties the sink, so a second call returns only what was sent since. A test that also
    // wants the raw scripts must read Scripts() first.
    JsonValue Events() { return EvaluatePageEvents(mSink.Take()); }

    // Members are destroyed from the bottom up, so the panel goes first and the root last. The
    // root's list holds plain pointers into mSensors and owns nothing.
    PanelRoot mRoot;
    RecordingSink mSink;
    ZExperimentControl* mControl = ZExperimentControl::GetInstance();
    std::vector<std::unique_ptr<PanelSensor>> mSensors;
    std::unique_ptr<ExperimentControlViewModel> mPanel;
};

// The sensor name holds quotes, a closing script tag and a newline, each of which could end a
// literal or the page's script early; it has to come back unchanged.
TEST_F(ExperimentControlTextsTest, SamplingOptionsNameEverySensorAndKeepTheCommonRateInItsDisplayUnit)
{
    PanelSensor& quoted = Arrive(4103, [](PanelSensor& s) {
        s.mEUID = PanelUuid(2);
        s.mName = QStringLiteral("Force \"big\" </script>\n");
        s.mInGroup22 = true;
    });
    Page()
        ->GetSensorSettings()
        .value(quoted.GetEUID())
        ->SetSamplingRate(SamplingRate(0.1, UnitCode::Seconds));
    // A period of 0.05 s is shown as 20 Hz; the settings keep it so, and a second build agrees. Each
    // build stores the rate back, so the settings report a change each time.
    Page()->SetCommonRate(SamplingRate(0.05, UnitCode::Seconds));
    PanelRateChanges changes;
    Page()->CommonRateChanged.AddHandler(MakeDelegate(&changes, &PanelRateChanges::OnChanged));
    const QString first = mPanel->BuildSamplingOptionsText();
    EXPECT_EQ(Page()->GetCommonRate().GetUnitType(), UnitCode::Hertz);
    EXPECT_EQ(mPanel->BuildSamplingOptionsText(), first);
    // The delegate points at a local counter while the settings live on until TearDown, so it has
    // to be removed before the test body ends.
    Page()->CommonRateChanged.RemoveHandler(MakeDelegate(&changes, &PanelRateChanges::OnChanged));
    EXPECT_EQ(changes.count, 2);

    const JsonValue options = PanelTextAsJson(first);
    EXPECT_EQ(options["CommonSampleRate"], PanelRate(20, 7936));
    EXPECT_EQ(options["RecordingMode"], Page()->GetRecordingMode());
    EXPECT_EQ(options["TargetSensor"], PanelBraced(Page()->GetTargetSensor()));
    EXPECT_EQ(options["SoundSampleRates"], JsonValue::array({8000, 44100}));
    EXPECT_EQ(options["HasTimerMeasurements"], false);
    // Only the types are checked here, because these values follow from the page settings and not
    // from anything this test sets.
    for (const char* key : {"CanStartRecording", "UseCommonSampleRate", "CanUseCommonSampleRate"}) {
        EXPECT_TRUE(options[key].is_boolean()) << key;
    }
    for (const char* key : {"SlowestCommonSampleRate", "FastestCommonSampleRate"}) {
        EXPECT_TRUE(options[key]["Value"].is_number() && options[key]["UnitType"].is_number()) << key;
    }
    ASSERT_EQ(options["SensorsSamplingOptions"].size(), 1u);
    // In this list only the current rate is turned into its display unit: the 0.1 s set above
    // becomes 10 with unit 7936, while the sensor's limits and default stay the periods 10, 0.001
    // and 0.5 with unit 256.
    const JsonValue expected = {{"SensorEUID", PanelBraced(quoted.GetEUID())},
                                {"Name", "Force \"big\" </script>\n"},
                                {"Qualifier", ""},
                                {"SlowestSampleRate", PanelRate(10, 256)},
                                {"FastestSampleRate", PanelRate(0.001, 256)},
                                {"DefaultSampleRate", PanelRate(0.5, 256)},
                                {"CurrentRate", PanelRate(10, 7936)},
                                {"IsOnboard", true},
                                {"IsConnected", true},
                                {"CanChangeSampleRate", true},
                                {"Enabled", true}};
    EXPECT_EQ(options["SensorsSamplingOptions"][0], expected);
}

TEST_F(ExperimentControlTextsTest, TheSkippedTimerSetUpLeavesNoCommaAndTimersAreReported)
{
    // The first sensor by EUID is the one left out of the list.
    Arrive(23008, [](PanelSensor& s) { s.mEUID = PanelUuid(1); });
    const PanelSensor& listed = Arrive(4103, [](PanelSensor& s) { s.mEUID = PanelUuid(2); });
    const QString text = mPanel->BuildSamplingOptionsText();
    // Searched in the raw text because a script array may start with a comma: [, {...}] evaluates
    // without an error to a hole followed by the entry, so a syntax check would not notice the
    // stray separator.
    EXPECT_TRUE(text.contains(QStringLiteral("SensorsSamplingOptions: [{ SensorEUID: \"") +
                              listed.GetEUID().toString()))
        << text.toStdString();
    EXPECT_FALSE(text.contains(PanelUuid(1).toString()));

    // A photogate timer counts only while on and with a measurement to show.
    PanelSensor& timer = Arrive(23001, [](PanelSensor& s) { s.mPhotogateTimer = true; });
    EXPECT_TRUE(mPanel->HasTimerMeasurements());
    EXPECT_EQ(SamplingOptions()["HasTimerMeasurements"], true);
    timer.mTurnedOn = false;
    EXPECT_FALSE(mPanel->HasTimerMeasurements());
    // Turned on again so that the missing measurement is the only thing left that can make the
    // answer false.
    timer.mTurnedOn = true;
    timer.mOwned.clear();
    EXPECT_FALSE(mPanel->HasTimerMeasurements());
}

TEST_F(ExperimentControlTextsTest, SensorSamplingOptionsShowRatesInDisplayUnitsAndQualifyTwins)
{
    auto interface = std::make_unique<FakeHardwareInterface>();
    interface->mHasDeviceLabel = true;
    interface->mDeviceLabel = QStringLiteral("Bench \"A\"");
    PanelSensor& sensor = Arrive(4103, [&](PanelSensor& s) {
        s.mInterface = interface.get();
        s.mName = QStringLiteral("Force");
        s.mZeroable = true;
    });
    Page()
        ->GetSensorSettings()
        .value(sensor.GetEUID())
        ->SetSamplingRate(SamplingRate(0.1, UnitCode::Seconds));

    const QString text = mPanel->BuildSensorSamplingOptionsText(sensor);
    // The spacing belongs to the expected text. It is compared as characters here, since
    // evaluating the literal would drop it.
    EXPECT_TRUE(text.startsWith(QStringLiteral("{  SensorEUID: \""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(", IsOnboard:   false,"))) << text.toStdString();
    JsonValue options = PanelTextAsJson(text);
    // Unlike the list of all sensors, this text converts the limits and the default as well. The
    // 0.5 s default becomes 2 with unit 7936 and the fastest period, 0.001 s, becomes 1 with unit
    // 7937, while the slowest stays 10 s. The two zeroing switches are the numbers 1 and 0, not
    // booleans.
    const JsonValue expected = {{"SensorEUID", PanelBraced(sensor.GetEUID())},
                                {"SensorID", 4103},
                                {"Name", "Force"},
                                {"Qualifier", ""},
                                {"IsConnected", true},
                                {"IsTurnedOn", true},
                                {"IsOnboard", false},
                                {"SlowestSampleRate", PanelRate(10, 256)},
                                {"FastestSampleRate", PanelRate(1, 7937)},
                                {"DefaultSampleRate", PanelRate(2, 7936)},
                                {"CurrentRate", PanelRate(10, 7936)},
                                {"CanChangeSampleRate", true},
                                {"SupportsZeroing", 1},
                                {"MustZeroOnStart", 0}};
    EXPECT_EQ(options, expected);

    // Another sensor of the model is connected: the qualifier tells them apart.
    mRoot.mTwins = {4103};
    options = PanelTextAsJson(mPanel->BuildSensorSamplingOptionsText(sensor));
    EXPECT_EQ(options["Qualifier"], ", Bench \"A\"");
    // Without settings for it, the current rate is the default one.
    PanelSensor& timer = Arrive(23001, [](PanelSensor& s) { s.mPhotogateTimer = true; });
    options = PanelTextAsJson(mPanel->BuildSensorSamplingOptionsText(timer));
    // The fake's default period of 0.5 s shown as 2 Hz.
    EXPECT_EQ(options["CurrentRate"], PanelRate(2, 7936));
    EXPECT_EQ(options["CanChangeSampleRate"], false);
}

TEST_F(ExperimentControlTextsTest, CapabilitiesListConfigureItemsFromLabelsPresetsOrGains)
{
    struct Case
    {
        const char* what;
        int32_t sensorId;
        std::function<void(PanelSensor&)> prepare;
        JsonValue expected;
    };
    // The keys expected of any sensor. Since whole objects are compared, a case also fails when an
    // optional key such as ConfigureID or changeSign turns up where it does not belong.
    const JsonValue plain = {{"calibrateSensor", false}, {"configureSensor", false},
                             {"configureISE", false},    {"zeroSensor", false},
                             {"hasChangeSign", false},   {"hasConfigureItems", false}};
    // Overlays a case's differences on a copy of the plain answer: keys already there are replaced
    // and new ones are added, so plain itself stays usable for the next case.
    const auto with = [&plain](JsonValue changes) {
        JsonValue merged = plain;
        merged.update(changes);
        return merged;
    };
    // ConfigureID is the id of the measurement that has the labels, 2 here because a new sensor
    // already has measurement 1. It is -1 when the items come from presets or gains, which belong
    // to no measurement. The preset values are the sizes in the labels turned into metres: 79.8 mm
    // gives 0.0798.
    const Case cases[] = {
        {"plain", 4103, {}, plain},
        {"ion-selective", 2088, {}, with({{"configureISE", true}})},
        {"calibration and sign", 2041,
         [](PanelSensor& s) {
             s.mHasSign = true;
             s.mSign = true;
             s.mZeroable = true;
         },
         with({{"calibrateSensor", true},
               {"configureSensor", true},
               {"zeroSensor", true},
               {"hasChangeSign", true},
               {"changeSign", true}})},
        {"value labels", 4103,
         [](PanelSensor& s) {
             PanelMeasurement& m = s.AddMeasurement();
             // The quotes in the label check its escaping, and 1e-05 below checks that a value
             // written with an exponent still reads as a number.
             m.mLabels = QStringList{QStringLiteral("Low \"1\""), QStringLiteral("High")};
             m.mValues = {0.5, 1e-05};
         },
         with({{"hasConfigureItems", true},
               {"ConfigureID", 2},
               {"ConfigureItems", {"Low \"1\"", "High"}},
               {"ConfigureValues", {0.5, 1e-05}}})},
        {"presets", 1131, [](PanelSensor& s) { s.mPresets = true; },
         with({{"configureSensor", true},
               {"hasConfigureItems", true},
               {"ConfigureID", -1},
               {"ConfigureItems",
                {"Wheel (79.8 mm)", "Small pulley (30 mm)", "Medium pulley (90 mm)", "Large pulley (150 mm)",
                 "Extra large pulley (175 mm)"}},
               {"ConfigureValues", {0.0798, 0.03, 0.09, 0.15, 0.175}}})},
        {"gains",
         20100,
         {},
         with({{"hasConfigureItems", true},
               {"ConfigureID", -1},
               {"ConfigureItems", {"Gain 1x", "Gain 10x", "Gain 100x"}},
               {"ConfigureValues", {1, 10, 100}}})},
    };
    for (const Case& c : cases) {
        // Sensors from earlier cases stay listed. That does not disturb the comparison, because
        // the text describes only the sensor passed in.
        PanelSensor& sensor = Arrive(c.sensorId, c.prepare);
        EXPECT_EQ(PanelTextAsJson(mPanel->BuildSensorCapabilitiesText(sensor)), c.expected) << c.what;
    }
}

TEST(ExperimentControlTextsNumbers, TheUsersDecimalCommaNeverReachesThePage)
{
    CommaDecimalLocale comma;
    // The check means nothing without a locale that writes a decimal comma, so the test is skipped
    // on computers where none can be set.
    if (!comma.IsActive()) {
        GTEST_SKIP() << comma.Error().toStdString();
    }
    // With the user's comma the text would read {Value: 0,5, UnitType: 256}, which is not a valid
    // literal.
    EXPECT_EQ(BuildRateObjectText(SamplingRate(0.5, UnitCode::Seconds)),
              QStringLiteral("{Value: 0.5, UnitType: 256}"));
    // Numbers are written with six significant digits, so 1234567 goes out rounded as 1.23457e+06.
    EXPECT_EQ(BuildQuantityObjectText(ZPhysicalQuantity(1234567.0, 0)),
              QStringLiteral("{Value: 1.23457e+06, Units: 0}"));
}

TEST_F(ExperimentControlTextsTest, ScopeAndMeasurementTextsAreLiteralsOfTheirFields)
{
    // The null sensor id must still appear as a braced id of zeros and not as an empty string.
    const QString scope = mPanel->BuildScopeSamplingOptionsText(true, QUuid(), PanelUuid(3),
                                                                SamplingRate(20.0, UnitCode::Hertz));
    EXPECT_EQ(PanelTextAsJson(scope), JsonValue({{"Enabled", true},
                                                 {"SensorEUID", PanelBraced(QUuid())},
                                                 {"MeasurementEUID", PanelBraced(PanelUuid(3))},
                                                 {"SampleRate", PanelRate(20, 7936)}}));

    // A measurement nobody knows keeps every field empty but its EUID.
    const JsonValue unknown = PanelTextAsJson(BuildMeasurementOptionsText(DescribeMeasurement(PanelUuid(4))));
    EXPECT_EQ(unknown["MeasurementEUID"], PanelBraced(PanelUuid(4)));
    EXPECT_EQ(unknown["Name"], "");
    EXPECT_EQ(unknown["MinValue"], JsonValue({{"Value", 0}, {"Units", 0}}));

    // The hardware root's measurement, when the repository has none: its own name and limits.
    PanelSensor& sensor = Arrive(4103);
    FakeHardwareMeasurement& force = sensor.At(0);
    force.mName = QStringLiteral("Force \"pull\"");
    // This one unit has to show up three times: as DataUnit and as the unit of both limits. The
    // limits of -10 and 10 are the fake's own, since the test sets none.
    force.mUnitType = 0x0500;
    force.mISE = true;
    const JsonValue described =
        PanelTextAsJson(BuildMeasurementOptionsText(DescribeMeasurement(force.GetEUID())));
    EXPECT_EQ(described["Name"], "Force \"pull\"");
    EXPECT_EQ(described["SensorEUID"], PanelBraced(sensor.GetEUID()));
    EXPECT_EQ(described["MeasurementID"], 1);
    EXPECT_EQ(described["DataUnit"], 0x0500);
    EXPECT_EQ(described["MinValue"], JsonValue({{"Value", -10}, {"Units", 0x0500}}));
    EXPECT_EQ(described["MaxValue"], JsonValue({{"Value", 10}, {"Units", 0x0500}}));
    EXPECT_EQ(described["IsISEMeasurement"], true);
    EXPECT_EQ(described["CalibrationName"], "");
}

// In a right-to-left language an added measurement's name is marked as the page's measurement
// descriptions mark it: a sensor measurement's display name has its own marks and gets a second pair.
TEST_F(ExperimentControlTextsTest, AddedMeasurementsAreMarkedForRightToLeftLikeTheDescriptions)
{
    TextStringsFiles hebrew;
    hebrew.text = R"({"3": "heb"})";
    // The files are installed before the instance is dropped, so that the instance made at the
    // next lookup reads the Hebrew setting.
    ZLocalizedStrings::InstallFiles(&hebrew);
    ZLocalizedStrings::DestroyInstance();

    PanelSensor& sensor = Arrive(4103);
    FakeHardwareMeasurement& plain = sensor.At(0);
    plain.mName = QStringLiteral("Force (N)");
    PanelMeasurement& held = sensor.AddMeasurement();
    held.mName = QStringLiteral("Speed (m/s)");
    ZData::IRepository* repository = ZData::GetRepository();
    ASSERT_NE(repository, nullptr);
    // Adding a sensor may already have put its measurement in the repository, so the test makes
    // one only when it is absent. The hardware measurement is attached first, so the repository
    // never holds an entry without it.
    if (repository->GetSensorMeasurement(held.GetEUID()) == nullptr) {
        auto* measurement = new ZSensorMeasurement(held.GetEUID());
        ASSERT_TRUE(measurement->AttachHardwareMeasurement(&held));
        repository->AddDataSource(measurement);
    }
    const QString mark(QChar(0x200F));
    const QString twice = mark + mark;
    // Only the hardware root knows this one: its own name, marked once.
    const JsonValue rootOnly =
        PanelTextAsJson(BuildMeasurementOptionsText(DescribeMeasurement(plain.GetEUID())));

    mPanel->AnnounceSensors();
    // Throws away the events of the announcement, so that what is read below comes from the raise
    // alone.
    mSink.Take();
    Halyx::MeasurementAddedEventArgs added(&held, false);
    mRoot.MeasurementAdded.Raise(mRoot, added);
    const JsonValue events = EventsNamed(Events(), "MeasurementAdded");
    // The installed files are a local of this test, so they are taken out and the strings dropped
    // before the checks: the fatal assertion below could otherwise leave the test early with a
    // pointer to a dead object and a right-to-left language for later tests.
    ZLocalizedStrings::InstallFiles(nullptr);
    ZLocalizedStrings::DestroyInstance();

    // A mark goes before each parenthesis: "Force (N)" gets one before "(" and one before ")". The
    // measurement held by the repository has two at each place.
    EXPECT_EQ(rootOnly["Name"], (QStringLiteral("Force ") + mark + "(N" + mark + ")").toStdString());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["params"]["MeasurementOptions"]["Name"],
              (QStringLiteral("Speed ") + twice + "(m/s" + twice + ")").toStdString());
}

TEST_F(ExperimentControlTextsTest, TriggerListsOfferEveryOrOnlyTriggerCapableMeasurements)
{
    PanelSensor& sensor = Arrive(4103);
    sensor.At(0).mName = QStringLiteral("Force");
    PanelMeasurement& position = sensor.AddMeasurement();
    position.mName = QStringLiteral("Position");
    position.mTrigger = true;
    // Also internal, which must not keep the measurement out of either list.
    position.mInternal = true;

    JsonValue every = JsonValue::array();
    mPanel->BuildTriggerMeasurementList(sensor, false, every);
    ASSERT_EQ(every.size(), 2u);
    EXPECT_EQ(every[0], JsonValue({{"MeasurementEUID", PanelBraced(sensor.At(0).GetEUID())},
                                   {"MeasurementName", "Force"},
                                   {"SupportsTrigger", false},
                                   {"MeasurementUnit", ""}}));
    // Passed in as null and not as an array like the list above: the builder has to cope with
    // both.
    JsonValue capable;
    mPanel->BuildTriggerMeasurementList(sensor, true, capable);
    ASSERT_EQ(capable.size(), 1u);
    EXPECT_EQ(capable[0]["MeasurementName"], "Position");
}

TEST_F(ExperimentControlTextsTest, AnnouncingRaisesOneSensorAddedPerSensorWithItsRadioFlag)
{
    struct Case
    {
        int32_t sensorId;
        // The ids sit on both sides of each edge of the radio range: 2018 and 2999 are inside,
        // 2017 and 3000 just outside. The page gets the flag as a number.
        int ble;
    } const cases[] = {{2017, 0}, {2018, 1}, {2999, 1}, {3000, 0}};
    for (const Case& c : cases) {
        Arrive(c.sensorId);
    }
    EXPECT_FALSE(mPanel->SensorsAnnounced());
    EXPECT_TRUE(mPanel->AnnounceSensors());
    EXPECT_TRUE(mPanel->SensorsAnnounced());
    // Read before Events(), which empties the sink.
    const QStringList scripts = mSink.Scripts();
    ASSERT_EQ(scripts.size(), 4);
    EXPECT_TRUE(scripts[0].contains(QStringLiteral("{ SamplingOptions: {"))) << scripts[0].toStdString();
    const JsonValue events = EventsNamed(Events(), "SensorAdded");
    ASSERT_EQ(events.size(), 4u);
    // Events come in the order in which the sensors arrived. Each one carries the options of all
    // four sensors, so the list does not grow from event to event.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const JsonValue& params = events[i]["params"];
        EXPECT_EQ(events[i]["source"], PanelBraced(mPanel->GetViewModelID()));
        EXPECT_EQ(params["IsBLESensor"], cases[i].ble);
        EXPECT_EQ(params["SensorSamplingOptions"]["SensorID"], cases[i].sensorId);
        EXPECT_EQ(params["SamplingOptions"]["SensorsSamplingOptions"].size(), 4u);
    }
}

// An added sensor sets the page's target and common rate by how many sampling sensors are on and
// whether a radiation counter's is among them.
TEST_F(ExperimentControlTextsTest, AnAddedSensorChoosesTheTargetByTheSensorsThatAreOn)
{
    // Names a target by its role, because the EUIDs exist only once a case has made its sensors.
    // First is the first of the sensors that were there before the added one.
    enum Target
    {
        None,
        Added,
        First
    };
    const struct
    {
        const char* what;
        // Sensors already present, which are left turned on. With 2 of them and addedOn set, the
        // added sensor is the third one on.
        int others;
        bool firstOnCounter;
        bool addedOn;
        bool commonBefore;
        Target targetBefore;
        Target targetAfter;
        // If set, the common rate must end up on exactly when the settings allowed it just before
        // the event; otherwise it must stay as it was.
        bool commonTurnedOn;
    } cases[] = {
        {"the only one on", 0, false, true, true, None, Added, false},
        {"none on", 0, false, false, true, None, None, false},
        {"the second one on", 1, false, true, false, None, None, true},
        {"the third one on", 2, false, true, false, First, First, false},
        {"beside a counter", 1, true, true, true, None, Added, false},
        {"the third beside a counter", 2, true, true, true, None, Added, false},
        {"beside a counter, own rates", 1, true, true, false, None, None, false},
    };
    FakeHardwareInterface counter;
    counter.mType = 1064;
    for (const auto& c : cases) {
        // Clears the previous case in a fixed order: the settings forget the sensors, the root's
        // list is emptied, and only then are the sensors freed, because both hold plain pointers
        // to them.
        for (Halyx::ISensor* gone : mRoot.mSensors) {
            Page()->OnSensorRemoved(gone);
        }
        mRoot.mSensors.clear();
        mSensors.clear();
        std::vector<PanelSensor*> others;
        for (int i = 0; i < c.others; ++i) {
            others.push_back(&Arrive(100, [&](PanelSensor& s) {
                s.mInterface = i == 0 && c.firstOnCounter ? &counter : nullptr;
            }));
        }
        PanelSensor& added = Arrive(100, [&](PanelSensor& s) { s.mTurnedOn = c.addedOn; });
        // The list of others is touched only for First, so the cases with no other sensor never
        // ask an empty vector for its front.
        const auto id = [&](Target target) {
            return target == Added ? added.GetEUID() : target == First ? others.front()->GetEUID() : QUuid();
        };
        // A single sensor that is on cannot share a common rate; the counter's cases need it.
        Page()->SetUseCommonRate(c.commonBefore);
        Page()->SetTargetSensor(id(c.targetBefore));
        // Read back rather than taken from the table, since the settings may refuse the common
        // rate, as they do with a single sensor that is on.
        const bool commonBefore = Page()->GetUseCommonRate();
        if (c.firstOnCounter) {
            ASSERT_EQ(commonBefore, c.commonBefore) << c.what;
        }
        ASSERT_EQ(Page()->GetTargetSensor(), id(c.targetBefore)) << c.what;
        // Taken before the event, because handling it may change the settings this answer depends
        // on.
        const bool canUseCommon = Page()->CanUseCommonRate();

        mPanel->AnnounceSensors();
        Halyx::SensorEventArgs args(&added);
        mRoot.SensorAdded.Raise(mRoot, args);
        EXPECT_EQ(Page()->GetTargetSensor(), id(c.targetAfter)) << c.what;
        EXPECT_EQ(Page()->GetUseCommonRate(), c.commonTurnedOn ? canUseCommon : commonBefore) << c.what;
        // The announcement sends one event for each listed sensor, the added one included, and the
        // raise sends one more: with 2 others that is 3 + 1 = 4.
        EXPECT_EQ(EventsNamed(Events(), "SensorAdded").size(), c.others + 2u) << c.what;
    }
}

TEST_F(ExperimentControlTextsTest, TheRunListIsEmptyWithoutRuns)
{
    // Raised without announcing the sensors first: the update does not depend on that step.
    mPanel->RaiseSamplingOptionsUpdated();
    const QStringList scripts = mSink.Scripts();
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_TRUE(scripts[0].contains(QStringLiteral(",RunInfos: [],CurrentRun: 0")))
        << scripts[0].toStdString();
    const JsonValue events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "SamplingOptionsUpdated");
    EXPECT_TRUE(events[0]["params"]["SamplingOptions"].is_object());
}

// The panel on the running engine, reached through the dispatcher, with the force sensor of the link.
class ExperimentControlTextsEngineTest : public ViewModelRequestsTest
{
protected:
    // Gives null when the id belongs to a view model of another class. The tests call it inside a
    // job on the data engine's worker and use the result only there.
    ExperimentControlViewModel* Panel(const std::string& id)
    {
        return dynamic_cast<ExperimentControlViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(id))));
    }
};

TEST_F(ExperimentControlTextsEngineTest, ARunNamedWithQuotesReachesThePageIntact)
{
    const std::string panel = Create(7);
    ASSERT_FALSE(panel.empty());
    ExperimentControlViewModel* model = nullptr;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { model = Panel(panel); }));
    ASSERT_NE(model, nullptr);
    // Besides quotes and a closing script tag, the name ends in U+2028, which older script engines
    // treat as a line end inside a string literal.
    const QString name = QStringLiteral("Trial \"1\" </script> 'a'\u2028");
    int32_t run = 0;
    // Called to discard what was sent so far, so that exactly one update is left to wait for.
    EventsOf(panel);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Creating the run, naming it and raising the update happen in one job on the worker, in
        // this order, so the text is built when the name is already stored.
        run = ZExperimentControl::GetInstance()->CreateRun();
        ZDataRepository::GetParameterControl()->SetRunParameterValueByNumber(
            static_cast<uint32_t>(run), FixedIds::kRunNameParameterID, name);
        model->RaiseSamplingOptionsUpdated();
    }));
    const JsonValue events = AwaitEventsOf(panel, "SamplingOptionsUpdated");
    ASSERT_EQ(events.size(), 1u);
    const JsonValue& params = events[0]["params"];
    EXPECT_EQ(params["RunInfos"], JsonValue::array({{{"runNumber", run}, {"runName", name.toStdString()}}}));
    EXPECT_EQ(params["CurrentRun"], run);
}

TEST_F(ExperimentControlTextsEngineTest, TheForceSensorIsAnnouncedAndDescribedWithTheBridgesNames)
{
    const std::string panel = Create(7);
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    EventsOf(panel);
    // The page's own request for the announcement: after it the model reports its sensors as
    // announced and the force sensor's event arrives.
    EXPECT_EQ(RequestTo(panel, {{"Function", 15}}), JsonValue({{"ReturnValue", true}}));
    JsonValue described;
    JsonValue triggers = JsonValue::array();
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ExperimentControlViewModel* model = Panel(panel);
        // A fatal assertion here leaves only the lambda, not the test, so the checks after the job
        // still run and would find empty results.
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->SensorsAnnounced());
        described = PanelTextAsJson(BuildMeasurementOptionsText(
            DescribeMeasurement(QUuid::fromString(QString::fromStdString(force)))));
        model->BuildTriggerMeasurementList(*KorvoHardware::GetInstance()->GetSensors().first(), false,
                                           triggers);
    }));
    const JsonValue events = AwaitEventsOf(panel, "SensorAdded");
    ASSERT_EQ(events.size(), 1u);
    const JsonValue& sensor = events[0]["params"]["SensorSamplingOptions"];
    EXPECT_EQ(sensor["SensorID"], 4103);
    EXPECT_FALSE(sensor["Name"].get<std::string>().empty());
    EXPECT_EQ(events[0]["params"]["IsBLESensor"], 0);
    ASSERT_EQ(events[0]["params"]["SamplingOptions"]["SensorsSamplingOptions"].size(), 1u);
    // The list of all sensors and the sensor's own description are built separately and must agree
    // on the name.
    EXPECT_EQ(events[0]["params"]["SamplingOptions"]["SensorsSamplingOptions"][0]["Name"], sensor["Name"]);

    EXPECT_EQ(described["MeasurementEUID"], force);
    EXPECT_EQ(described["DataUnit"], unit);
    EXPECT_FALSE(described["Name"].get<std::string>().empty());
    EXPECT_FALSE(described["UnitName"].get<std::string>().empty());
    ASSERT_FALSE(triggers.empty());
    EXPECT_EQ(triggers[0]["MeasurementEUID"], force);
    EXPECT_FALSE(triggers[0]["MeasurementUnit"].get<std::string>().empty());
}

TEST_F(ExperimentControlTextsEngineTest, ConditionsReportTheirTypeTriggerModeAndPreRecordTime)
{
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZDataRepository* repository = ZDataRepository::GetInstance();
        const QUuid timer = repository->GetRunControl()->GetDataTimer()->GetEUID();
        const QUuid builtInTime = repository->GetMasterTimeToken().GetDataSourceID();
        const QUuid watched = PanelUuid(9);
        // The table below tells the data timer from the repository's built-in time, so its rows
        // would contradict each other if both had the same id.
        ASSERT_NE(timer, builtInTime);
        struct Case
        {
            QUuid source;
            // True builds the text of a start condition, false that of a stop condition; the same
            // source can be reported differently in the two.
            bool start;
            int32_t behavior;
            // 0 stands for a condition on time and 1 for one on a measurement. No source at all
            // counts as time. The built-in time counts as time only in a stop condition, where it
            // is reported under the data timer's id; in a start condition it keeps its own id and
            // type 1.
            int type;
            QUuid reported;
            // The behavior held to the range 2 to 5: 0 and 1 become 2, 6 becomes 5, and the values
            // between pass unchanged.
            int mode;
        } const cases[] = {
            {watched, true, 6, 1, watched, 5},    {watched, true, 0, 1, watched, 2},
            {watched, false, 1, 1, watched, 2},   {watched, true, 3, 1, watched, 3},
            {timer, true, 4, 0, timer, 4},        {QUuid(), false, 5, 0, QUuid(), 5},
            {builtInTime, false, 2, 0, timer, 2}, {builtInTime, true, 2, 1, builtInTime, 2},
        };
        for (const Case& c : cases) {
            Conditions::ZCondition condition(c.source);
            condition.SetBehavior(c.behavior);
            condition.SetThreshold(ZPhysicalQuantity(2.5, 0x0500));
            const JsonValue text = PanelTextAsJson(BuildConditionText(condition, c.start));
            EXPECT_EQ(text["Type"], c.type) << c.behavior;
            EXPECT_EQ(text["MeasurementEUID"], PanelBraced(c.reported)) << c.behavior;
            EXPECT_EQ(text["TriggerMode"], c.mode) << c.behavior;
            EXPECT_EQ(text["Threshold"], PanelRate(2.5, 0x0500));
            // A stop condition must leave these two keys out altogether, not send them empty.
            EXPECT_EQ(text.contains("PreRecordTime"), c.start);
            EXPECT_EQ(text.contains("TriggerOnSensor"), c.start);
        }

        // The pre-record time counts only while pre-start data is kept; an imaginary threshold is NaN.
        Conditions::ZCondition start(watched);
        // The first duration is the time before the start. It is 1.5 s from here on, yet the text
        // reports 0 until SetKeepPreData(true), so the stored time survives while the switch is
        // off.
        start.SetBuffers({ZDuration(1.5, UnitCode::Seconds), ZDuration(0.0, UnitCode::Seconds)});
        start.SetThreshold(ZPhysicalQuantity(ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 4.0), 0));
        EXPECT_EQ(PanelTextAsJson(BuildConditionText(start, true))["PreRecordTime"], 0);
        start.SetKeepPreData(true);
        const QString kept = BuildConditionText(start, true);
        EXPECT_EQ(PanelTextAsJson(kept)["PreRecordTime"], 1.5);
        // Looked up in the raw text because JSON has no NaN: after evaluation the threshold would
        // be null, whatever had made it so.
        EXPECT_TRUE(kept.contains(QStringLiteral("Threshold: { Value: NaN, UnitType: 0}")))
            << kept.toStdString();
    }));
}
