/*
 * Checks how the experiment-control panel turns JSON sampling options into typed values, applies
 * them to the engine's settings and sensors, and changes sampling while bar graphs, scopes and
 * FFTs are open. The parsing and rate tests call free functions directly. The tests that touch
 * settings, hardware or the panel object do so inside RunOn on the data engine's worker, because
 * that state is shared through singletons. One group builds a panel on the stack and notifies it
 * by hand, while the scope group creates it through the dispatcher and then reads the events sent
 * to it. ControlPanelOptions supplies the valid document that the tests change one part at a time.
 */
#include "ViewModelRequestsTest.h"

#include "core/requests/RequestParams.h"
#include "data/api/IDataTimer.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "experimentfile/GMCounterBeeps.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "support/LogCapture.h"
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Serves both conditions. The two extra keys go to the start condition alone, so the stop
// condition also covers reading a condition that has no pre-record time.
JsonValue ControlPanelCondition(bool start)
{
    // Type carries a fraction although it is read as a whole number: 1.7 comes back as 1, so the
    // fraction is dropped rather than rounded or refused.
    JsonValue condition = {{"Enabled", true},
                           {"Type", 1.7},
                           {"TriggerMode", 4},
                           {"MeasurementEUID", "{00000000-0000-0000-0000-0000000000a1}"},
                           {"Threshold", {{"Value", 2.5}, {"UnitType", 3}}}};
    if (start) {
        condition["PreRecordTime"] = 0.5;
        condition["TriggerOnSensor"] = false;
    }
    return condition;
}

// An entry is a pair of EUID and details, not a keyed object, and the details repeat the EUID. The
// reader refuses an entry that is not such a pair.
JsonValue ControlPanelRateEntry(const char* euid, double value, int unit)
{
    return JsonValue::array(
        {euid, {{"SensorEUID", euid}, {"CurrentRate", {{"UnitType", unit}, {"Value", value}}}}});
}

// Sampling options as the panel sends them: every key present.
JsonValue ControlPanelOptions()
{
    // The rate list names the sensor ending in c3 twice, around the one ending in 01, so one
    // document covers both sorting and replacement: three entries give two rates, 01 first and c3
    // last. The explicit array call matters there, because a braced list of pairs that begin with
    // text would otherwise turn into an object, as the other literals here do.
    return {
        {"SamplingOptions",
         {{"StartCondition", ControlPanelCondition(true)},
          {"StopCondition", ControlPanelCondition(false)},
          {"CommonSampleRate", {{"UnitType", 7936}, {"Value", 20}}},
          {"RecordingMode", 2},
          {"UseCommonSampleRate", false},
          {"TargetSensor", "{00000000-0000-0000-0000-0000000000b2}"},
          {"SensorsSamplingOptions",
           JsonValue::array({ControlPanelRateEntry("{00000000-0000-0000-0000-0000000000c3}", 50, 7936),
                             ControlPanelRateEntry("{00000000-0000-0000-0000-000000000001}", 2, 256),
                             ControlPanelRateEntry("{00000000-0000-0000-0000-0000000000c3}", 1, 7937)})}}}};
}

} // namespace

TEST(ExperimentControlSamplingTest, ReadsEveryFieldOfTheSamplingOptions)
{
    const SamplingOptions options = ReadSamplingOptions(ControlPanelOptions());
    EXPECT_EQ(options.CommonRate.GetUnitType(), 7936);
    EXPECT_EQ(options.CommonRate.GetValue().GetRealOrNaN(), 20.0);
    EXPECT_EQ(options.RecordingMode, 2);
    EXPECT_FALSE(options.UseCommonSampleRate);
    EXPECT_EQ(options.TargetSensor,
              QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-0000000000b2}")));
    const ConditionOptions& start = options.StartCondition;
    EXPECT_TRUE(start.Enabled);
    EXPECT_EQ(start.Type, 1);
    EXPECT_EQ(start.TriggerMode, 4);
    EXPECT_EQ(start.MeasurementEUID,
              QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-0000000000a1}")));
    EXPECT_TRUE(start.Threshold.IsValid());
    EXPECT_EQ(start.Threshold.GetValue().GetRealOrNaN(), 2.5);
    EXPECT_EQ(start.Threshold.GetUnitType(), 3);
    EXPECT_EQ(start.PreRecordTime, 0.5);
    // The stop condition has no PreRecordTime key and reads as 0.0, whereas a start condition
    // without that key is refused in the next test.
    EXPECT_EQ(options.StopCondition.PreRecordTime, 0.0);
    // Ordered by EUID; a repeated EUID replaces the earlier entry.
    ASSERT_EQ(options.SensorRates.size(), 2);
    EXPECT_EQ(options.SensorRates.firstKey(),
              QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}")));
    const SensorSamplingOptions& last = options.SensorRates.last();
    EXPECT_EQ(last.CurrentRate.GetUnitType(), 7937);
    EXPECT_EQ(last.CurrentRate.GetValue().GetRealOrNaN(), 1.0);

    // A threshold that is not a number stays empty, and needs no unit.
    JsonValue params = ControlPanelOptions();
    params["SamplingOptions"]["StopCondition"]["Threshold"] = {{"Value", nullptr}};
    EXPECT_FALSE(ReadSamplingOptions(params).StopCondition.Threshold.IsValid());
}

TEST(ExperimentControlSamplingTest, MalformedSamplingOptionsAreRefused)
{
    const struct
    {
        const char* what;
        // Edits the valid document in place. The std::function type lets lambdas of different
        // types share one table.
        std::function<void(JsonValue&)> spoil;
    } cases[] = {
        {"no options", [](JsonValue& p) { p.erase("SamplingOptions"); }},
        {"options not an object", [](JsonValue& p) { p["SamplingOptions"] = JsonValue::array(); }},
        {"no target sensor", [](JsonValue& p) { p["SamplingOptions"].erase("TargetSensor"); }},
        {"mode as text", [](JsonValue& p) { p["SamplingOptions"]["RecordingMode"] = "2"; }},
        {"no pre-record time",
         [](JsonValue& p) { p["SamplingOptions"]["StartCondition"].erase("PreRecordTime"); }},
        {"threshold value without unit",
         [](JsonValue& p) {
             // A numeric value needs a unit. A null value without one is accepted, as the previous
             // test shows, because the threshold then simply stays empty.
             p["SamplingOptions"]["StopCondition"]["Threshold"] = {{"Value", 2}};
         }},
        {"rate entry not a pair",
         [](JsonValue& p) {
             JsonValue& list = p["SamplingOptions"]["SensorsSamplingOptions"];
             // Leaves the details object without its EUID partner. It is copied first because it
             // lives inside the element being overwritten.
             list[0] = JsonValue(list[0][1]);
         }},
        {"rate pair of one item",
         [](JsonValue& p) { p["SamplingOptions"]["SensorsSamplingOptions"][0] = JsonValue::array({"x"}); }},
        {"rate without value",
         [](JsonValue& p) {
             // The first index picks the second entry of the list, the next one the details half
             // of that pair.
             p["SamplingOptions"]["SensorsSamplingOptions"][1][1]["CurrentRate"].erase("Value");
         }},
    };
    for (const auto& item : cases) {
        // A fresh document for each row keeps one row's damage from causing the next row's
        // exception.
        JsonValue params = ControlPanelOptions();
        item.spoil(params);
        EXPECT_THROW(ReadSamplingOptions(params), RequestParamError) << item.what;
    }
}

TEST(ExperimentControlSamplingTest, RatesPickTheirDisplayUnit)
{
    // Rows give a value, its unit and the unit to show it in. 1 in unit 7936 stays there, but both
    // 0.999 and 1.0005 move to 256, so this is not a plain cutoff at 1. 1500 in 7936 moves up to
    // 7937, while 0.001 moves to 259. Larger units can also be left: 25 in 260 is shown in 256,
    // yet 2 in 260 stays.
    const struct
    {
        double value;
        int unit;
        int expected;
    } cases[] = {
        {1, 7936, 7936},  {0.999, 7936, 256}, {1.0005, 7936, 256}, {1500, 7936, 7937}, {2, 7936, 7936},
        {0.5, 7936, 256}, {0.001, 7936, 259}, {20, 7937, 7937},    {25, 260, 256},     {100001, 256, 256},
        {1, 256, 7936},   {2, 260, 260},      {5, 7938, 7938},     {3, 7939, 7939},    {0, 7936, 256},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(PickRateDisplayUnit(SamplingRate(item.value, item.unit)), item.expected)
            << item.value << " unit " << item.unit;
    }
    // NaN fails every ordered comparison, so no range check can match it. The result is then 256,
    // the same as for a zero rate.
    EXPECT_EQ(PickRateDisplayUnit(SamplingRate(std::numeric_limits<double>::quiet_NaN(), 7936)), 256);
}

TEST(ExperimentControlSamplingTest, OnlyFinitePositiveTimeOrFrequencyRatesAreUsable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last row fails on its unit alone, since 5 is finite and positive. Zero is refused as
    // well as negative values, because it has no finite period.
    const struct
    {
        double value;
        int unit;
        bool usable;
    } cases[] = {
        {20, 7936, true},   {0.5, 256, true},   {3, 259, true},     {0, 7936, false}, {-2, 256, false},
        {nan, 7936, false}, {inf, 7936, false}, {-inf, 256, false}, {5, 3, false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(IsUsableSamplingRate(SamplingRate(item.value, item.unit)), item.usable)
            << item.value << " unit " << item.unit;
    }
}

TEST(SensorSettingsCollectionTest, CopiesAreIndependentOrderedAndOwnNothing)
{
    // The unique_ptrs own the settings for the whole test. A collection that deleted its pointers
    // would free them a second time.
    auto first = std::make_unique<ZSensorSettings>(0, nullptr);
    auto second = std::make_unique<ZSensorSettings>(0, nullptr);
    first->SetSamplingRate(SamplingRate(5.0, UnitCode::Hertz));
    second->SetSamplingRate(SamplingRate(2.0, UnitCode::Seconds));
    const QUuid high = QUuid::fromString(QStringLiteral("{f0000000-0000-0000-0000-000000000000}"));
    const QUuid low = QUuid::fromString(QStringLiteral("{10000000-0000-0000-0000-000000000000}"));

    ExperimentControls::SensorSettingsCollection collection;
    EXPECT_EQ(collection.ToDebugString(), QString());
    collection.insert(high, first.get());
    collection.insert(low, second.get());
    // The low EUID comes out first although it was inserted last, so the order comes from the key
    // and not from insertion. Each entry ends with a newline, including the last.
    EXPECT_EQ(collection.ToDebugString(),
              second->GetDebugText() + QLatin1Char('\n') + first->GetDebugText() + QLatin1Char('\n'));
    {
        ExperimentControls::SensorSettingsCollection copy(collection);
        copy.remove(high);
        // A null entry must be harmless both to hold and to destroy with the copy.
        copy.insert(QUuid::createUuid(), nullptr);
        // The copy lost one entry and gained one, so its size is 2 again as well. The contains
        // check below is what would reveal storage shared between the two.
        EXPECT_EQ(collection.size(), 2);
        EXPECT_TRUE(collection.contains(high));
        // The settings behind both are the same objects.
        copy[low]->SetSamplingRate(SamplingRate(4.0, UnitCode::Seconds));
    }
    EXPECT_EQ(second->GetSamplingRate().GetValue().GetRealOrNaN(), 4.0);
    // Destroyed copies deleted nothing: the settings are still usable.
    EXPECT_FALSE(first->GetDebugText().isEmpty());
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class CounterBeepPreferenceTest : public ViewModelRequestsTest
{
};

TEST_F(CounterBeepPreferenceTest, ThePagePreferenceSetsTheFlagAndOtherValuesLeaveIt)
{
    // Starting from true makes the first row, which sets false, a visible change.
    SetGMCounterBeepsEnabled(true);
    const struct
    {
        JsonValue params;
        JsonValue result;
        // The flag expected after the row has run. Rows depend on their order, since a row that
        // changes nothing expects the value left by the one before: the text "true" leaves false,
        // and the number 0 leaves true.
        bool flag;
    } cases[] = {
        {{{"Preferences", {{"GMCounterBeepsEnabled", false}}}}, JsonValue(), false},
        {{{"Preferences", {{"GMCounterBeepsEnabled", "true"}}}}, JsonValue(), false},
        {{{"Preferences", JsonValue::object()}}, JsonValue(), false},
        {{{"Preferences", {{"Other", 1}, {"GMCounterBeepsEnabled", true}}}}, JsonValue(), true},
        {{{"Preferences", {{"GMCounterBeepsEnabled", 0}}}}, JsonValue(), true},
        // Refused: no preferences object.
        {JsonValue::object(), JsonValue(), true},
        {{{"Preferences", true}}, JsonValue(), true},
    };
    for (const auto& item : cases) {
        // The reply is null whether the preference was taken, ignored or refused, so the flag
        // below is the real evidence.
        EXPECT_EQ(Ask("QRVHandler", "NotifyPreferencesChanged", item.params), item.result)
            << item.params.dump();
        EXPECT_EQ(GetGMCounterBeepsEnabled(), item.flag) << item.params.dump();
    }
}

class ExperimentControlViewModelTest : public ViewModelRequestsTest
{
protected:
    // Looks the settings up on each call instead of keeping the pointer. Call it on the engine's
    // worker, as the tests here do.
    static ZExperimentSettings* ControlPanelSettings()
    {
        return ZExperimentControl::GetInstance()->GetActiveSettings();
    }
};

TEST_F(ExperimentControlViewModelTest, BarGraphsAndScopesSwitchModesAndTheLastOneRestoresThem)
{
    // An ASSERT inside the lambda leaves just the lambda, not the test body, so code after RunOn
    // still runs when one fails.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ExperimentControlViewModel control(QUuid::createUuid());
        ZExperimentSettings* settings = ControlPanelSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetRecordingMode(), 1);
        EXPECT_EQ(settings->GetCommonRate().ToHertz().GetValue().GetRealOrNaN(), 20.0);

        // The second argument is the display type the panel counts by; 11 is a bar graph. The
        // first one moves the mode from 1 to 2, and the last one to go brings 1 back.
        ProbeViewModel bars1(QUuid::createUuid(), 11), bars2(QUuid::createUuid(), 11);
        control.OnViewModelCreated(&bars1);
        EXPECT_EQ(settings->GetRecordingMode(), 2);
        control.OnViewModelCreated(&bars2);
        // 3 is neither the stored mode nor the one bar graphs set, so a restore that comes too
        // early, or mode 2 being forced again, would show.
        settings->SetRecordingMode(3);
        control.OnViewModelDeleted(&bars1);
        EXPECT_EQ(settings->GetRecordingMode(), 3) << "a bar graph is left";
        control.OnViewModelDeleted(&bars2);
        EXPECT_EQ(settings->GetRecordingMode(), 1);
        EXPECT_EQ(control.GetBarGraphCount(), 0);

        // A scope and an FFT both count; only the last one restores the state cached by the first.
        ProbeViewModel scope(QUuid::createUuid(), 2), fft(QUuid::createUuid(), 8),
            table(QUuid::createUuid(), 4);
        // Types 2 and 8 raise the scope count, type 4 does not, hence a count of 2 after three
        // creations.
        control.OnViewModelCreated(&scope);
        control.OnViewModelCreated(&fft);
        control.OnViewModelCreated(&table);
        EXPECT_EQ(control.GetScopeCount(), 2);
        settings = ControlPanelSettings();
        // The change made during scope mode survives the deletions of the first scope and the
        // table. The FFT, as the last one counted, discards it and brings back mode 1.
        settings->SetRecordingMode(4);
        control.OnViewModelDeleted(&scope);
        control.OnViewModelDeleted(&table);
        EXPECT_EQ(ControlPanelSettings()->GetRecordingMode(), 4);
        control.OnViewModelDeleted(&fft);
        EXPECT_EQ(ControlPanelSettings()->GetRecordingMode(), 1);
        // A deletion it never saw created changes no count.
        control.OnViewModelDeleted(&scope);
        EXPECT_EQ(control.GetScopeCount(), 0);
    }));
}

TEST_F(ExperimentControlViewModelTest, SamplingOptionsReachTheSettingsAndSensorsUnlessTheirRatesAreUnusable)
{
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ExperimentControlViewModel control(QUuid::createUuid());
        // Relies on the force sensor plugged above being first in the hardware's list.
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->GetSensors().first();
        const QUuid euid = sensor->GetEUID();
        ZExperimentSettings* settings = ControlPanelSettings();
        ASSERT_TRUE(settings->GetSensorSettings().contains(euid));
        ZSensorSettings* sensorSettings = settings->GetSensorSettings().value(euid);

        // A requested rate comes with what the hardware knows of its sensor; an unknown one without.
        JsonValue described = ControlPanelOptions();
        // The temporary string behind c_str lives until the end of this statement, long enough for
        // the entry to be built from it.
        described["SamplingOptions"]["SensorsSamplingOptions"].push_back(
            ControlPanelRateEntry(euid.toString().toStdString().c_str(), 5, 7936));
        const SamplingOptions read = ReadSamplingOptions(described);
        const SensorSamplingOptions& known = read.SensorRates.value(euid);
        EXPECT_FALSE(known.SensorName.isEmpty());
        EXPECT_EQ(known.SensorName, SensorPanelName(*sensor));
        EXPECT_TRUE(known.IsConnected);
        EXPECT_EQ(known.IsTurnedOn, sensor->IsTurnedOn());
        // The slowest rate pairs with the longest period and the fastest with the shortest. They
        // are compared as stored, without conversion to hertz, so these limits hold periods, while
        // CurrentRate keeps the requested 5.
        EXPECT_DOUBLE_EQ(known.SlowestRate.GetValue().GetRealOrNaN(), sensor->GetMaximumPeriod());
        EXPECT_DOUBLE_EQ(known.FastestRate.GetValue().GetRealOrNaN(), sensor->GetMinimumPeriod(true, false));
        EXPECT_DOUBLE_EQ(known.DefaultRate.GetValue().GetRealOrNaN(), sensor->GetDefaultSamplePeriod());
        EXPECT_DOUBLE_EQ(known.CurrentRate.GetValue().GetRealOrNaN(), 5.0);
        const SensorSamplingOptions& unknown = read.SensorRates.value(
            QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}")));
        EXPECT_TRUE(unknown.SensorName.isEmpty());
        EXPECT_FALSE(unknown.IsConnected);
        EXPECT_DOUBLE_EQ(unknown.CurrentRate.GetValue().GetRealOrNaN(), 2.0);

        // Rows build on each other, because an unusable rate leaves the last good one in place.
        // Common rate and sensor rate are judged separately: in the second row 0 keeps the common
        // rate at 10 while the sensor still moves from 50 to 25. The next three rows change
        // nothing, and the last shows that usable rates are taken again afterwards.
        const struct
        {
            double common;
            double sensorHz;
            double expectedCommonHz;
            double expectedSensorHz;
        } cases[] = {
            {10, 50, 10, 50},
            {0, 25, 10, 25},
            {-5, 0, 10, 25},
            {std::numeric_limits<double>::quiet_NaN(), -3, 10, 25},
            {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 10, 25},
            {2, 5, 2, 5},
        };
        for (const auto& item : cases) {
            JsonValue params = ControlPanelOptions();
            JsonValue& options = params["SamplingOptions"];
            // NaN and infinity reach the reader as doubles held in memory; JSON text could not
            // carry them.
            options["CommonSampleRate"] = {{"UnitType", 7936}, {"Value", item.common}};
            // Mode 1 and disabled conditions keep the rows about rates alone.
            options["RecordingMode"] = 1;
            options["StartCondition"]["Enabled"] = false;
            options["StopCondition"]["Enabled"] = false;
            options["SensorsSamplingOptions"] = JsonValue::array(
                {ControlPanelRateEntry(euid.toString().toStdString().c_str(), item.sensorHz, 7936)});
            // Applying succeeds even when a rate in the options is skipped.
            EXPECT_TRUE(control.ApplySamplingOptions(ReadSamplingOptions(params)));
            EXPECT_DOUBLE_EQ(settings->GetCommonRate().ToHertz().GetValue().GetRealOrNaN(),
                             item.expectedCommonHz)
                << item.common;
            EXPECT_DOUBLE_EQ(sensorSettings->GetSamplingRate().ToHertz().GetValue().GetRealOrNaN(),
                             item.expectedSensorHz)
                << item.sensorHz;
            // The rate must reach the sensor itself and not just its stored settings. The sensor
            // counts in seconds per sample, so 50 hertz is a period of 0.02.
            EXPECT_DOUBLE_EQ(sensor->GetSamplePeriod(false), 1.0 / item.expectedSensorHz) << item.sensorHz;
        }
        EXPECT_FALSE(settings->GetUseCommonRate());
        EXPECT_EQ(settings->GetRecordingMode(), 1);

        // With a scope open only the common rate is switched off.
        ProbeViewModel scope(QUuid::createUuid(), 2);
        control.OnViewModelCreated(&scope);
        JsonValue params = ControlPanelOptions();
        params["SamplingOptions"]["UseCommonSampleRate"] = true;
        // Set to true first, so that the false below can come only from applying the options,
        // which themselves ask for true.
        settings->SetUseCommonRate(true);
        EXPECT_TRUE(control.ApplySamplingOptions(ReadSamplingOptions(params)));
        EXPECT_FALSE(settings->GetUseCommonRate());
        // The options ask for mode 2 and a common rate of 20 hertz. Both are ignored while the
        // scope is open, leaving mode 1 and the 2 hertz from the last table row.
        EXPECT_EQ(settings->GetRecordingMode(), 1);
        EXPECT_DOUBLE_EQ(settings->GetCommonRate().ToHertz().GetValue().GetRealOrNaN(), 2.0);
        control.OnViewModelDeleted(&scope);
    }));
}

// The panel and displays made and deleted through the dispatcher, as the page does it.
class ExperimentControlScopeTest : public ExperimentControlViewModelTest
{
protected:
    // The base must be set up before the panel can be created through the dispatcher.
    void SetUp() override
    {
        ExperimentControlViewModelTest::SetUp();
        mPanel = Create(7);
        ASSERT_FALSE(mPanel.empty());
        // Reading the events also takes them, so a test starts counting from zero; the number is
        // kept for the test that checks it.
        mCreationUpdates = EventsOf(mPanel, "SamplingOptionsUpdated").size();
        bool isPanel = false;
        RunOn(DataEngineController::GetWorker(), [&] { isPanel = Panel() != nullptr; });
        ASSERT_TRUE(isPanel) << "type 7 makes the experiment-control panel";
    }
    void Delete(const std::string& viewModel)
    {
        Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", viewModel}});
    }
    // The panel itself; call on the engine's worker.
    ExperimentControlViewModel* Panel() const
    {
        // The cast gives null for a view model of another type, which SetUp uses to prove that
        // type 7 made the panel.
        return dynamic_cast<ExperimentControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(mPanel))));
    }
    static bool DataTimerFollowsNoSensor()
    {
        // Stays false if the lambda does not run, so a test expecting true fails instead of
        // passing by accident.
        bool independent = false;
        RunOn(DataEngineController::GetWorker(), [&] {
            independent =
                ZDataRepository::GetInstance()->GetRunControl()->GetDataTimer()->IsHardwareIndependent();
        });
        return independent;
    }
    // Plugs the force sensor: its EUID (null when it did not come) and its measurement's.
    QUuid PlugForce(std::string& measurement)
    {
        // The helper reports a unit as well, which callers of this method have no use for.
        int unit = -1;
        PlugForceMeasurement(measurement, unit);
        QUuid sensor;
        if (!measurement.empty()) {
            RunOn(DataEngineController::GetWorker(),
                  [&] { sensor = KorvoHardware::GetInstance()->GetSensors().first()->GetEUID(); });
        }
        return sensor;
    }
    static double PeriodOf(const QUuid& sensor)
    {
        // No real period is negative, so -1 fails the comparisons if the lambda does not run. The
        // sensor must be known to the hardware, as the lookup result is used directly.
        double period = -1.0;
        RunOn(DataEngineController::GetWorker(), [&] {
            period = KorvoHardware::GetInstance()->FindSensorByUuid(sensor)->GetSamplePeriod(false);
        });
        return period;
    }

    std::string mPanel;
    size_t mCreationUpdates = 0;
};

TEST_F(ExperimentControlScopeTest, ScopeModeLastsFromTheFirstScopeOrFftToTheLast)
{
    QUuid onboard;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->AddSensorById(20300);
        ASSERT_NE(sensor, nullptr);
        ASSERT_TRUE(sensor->IsInGroup22());
        onboard = sensor->GetEUID();
    }));
    // Finds the sensor again by EUID on the worker at each call, instead of sharing a pointer
    // between threads.
    const auto onboardEnabled = [&] {
        bool enabled = false;
        RunOn(DataEngineController::GetWorker(),
              [&] { enabled = KorvoHardware::GetInstance()->FindSensorByUuid(onboard)->IsEnabled(); });
        return enabled;
    };

    const struct
    {
        // Display types in order of creation: 2 is a scope, 8 an FFT. The mixes show that either
        // kind can begin or end scope mode, and that one FFT alone is enough. A row deletes all
        // its displays, so the next begins outside scope mode.
        std::vector<int> types;
    } cases[] = {{{2, 2}}, {{2, 8}}, {{8, 2, 8}}, {{8}}};
    for (const auto& item : cases) {
        std::vector<std::string> views;
        for (int type : item.types) {
            views.push_back(Create(type));
            ASSERT_FALSE(views.back().empty());
        }
        const JsonValue entered = EventsOf(mPanel, "EnteredScopeMode");
        // One event, however many displays were opened: the later ones join a mode that is already
        // on.
        ASSERT_EQ(entered.size(), 1u) << item.types.size();
        // The fallback is the opposite of what is expected, so a missing key fails too. The check
        // on leaving does the same with true.
        EXPECT_EQ(entered[0]["params"]["ScopeSamplingOptions"].value("Enabled", false), true);
        EXPECT_TRUE(DataTimerFollowsNoSensor());
        EXPECT_FALSE(onboardEnabled()) << "the computer's own sensors rest in scope mode";

        // A scope left the trigger armed; leaving scope mode must not keep it.
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            Halyx::IFrameMode* trigger = KorvoHardware::GetInstance()->GetTriggerState();
            // These three values differ from the ones expected after scope mode, so the later
            // checks prove a reset and not just untouched defaults.
            trigger->SetTriggerMode(3);
            trigger->SetFastMonitor(true);
            trigger->SetPostTriggerTime(2.0);
        }));
        // Stops before the last display, whose deletion is tested apart. Adding 1 to i avoids
        // subtracting from an unsigned size, and with a single display the body is skipped.
        for (size_t i = 0; i + 1 < views.size(); ++i) {
            Delete(views[i]);
            EXPECT_TRUE(EventsOf(mPanel, "QuitScopeMode").empty()) << "a scope or FFT is left";
            EXPECT_TRUE(DataTimerFollowsNoSensor());
        }
        Delete(views.back());
        const JsonValue quit = EventsOf(mPanel, "QuitScopeMode");
        ASSERT_EQ(quit.size(), 1u);
        EXPECT_EQ(quit[0]["params"]["ScopeSamplingOptions"].value("Enabled", true), false);
        EXPECT_FALSE(DataTimerFollowsNoSensor());
        EXPECT_TRUE(onboardEnabled());
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            auto* trigger = dynamic_cast<KorvoTriggerState*>(KorvoHardware::GetInstance()->GetTriggerState());
            ASSERT_NE(trigger, nullptr);
            EXPECT_EQ(trigger->GetTriggerMode(), 1);
            EXPECT_FALSE(trigger->IsFastMonitor());
            EXPECT_EQ(trigger->GetTriggerMeasurement(), nullptr);
            EXPECT_EQ(trigger->GetPostTriggerTime(), 0.0);
            EXPECT_EQ(Panel()->GetScopeCount(), 0);
        }));
    }
}

TEST_F(ExperimentControlScopeTest, ScopeModeDrivesEachActiveSensorAtItsFastestScopeRateOnce)
{
    std::string force;
    const QUuid plugged = PlugForce(force);
    ASSERT_FALSE(plugged.isNull());
    QUuid fastFree;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Samples as fast as anything lets it: the scope's 20 kHz is its limit.
        fastFree = KorvoHardware::GetInstance()->AddSensorById(20300)->GetEUID();
        ControlPanelSettings()->SetRecordingMode(1);
    }));
    // Without this the later check for 0.001 could pass although the scope changed nothing.
    ASSERT_NE(PeriodOf(plugged), 0.001);

    // The plugged force sensor bursts at 1 kHz, which the scope allows; the log names the rate in hertz.
    std::string scope;
    {
        // The block limits the capture to the creation of the scope, which is when the rate is
        // logged.
        LogCapture log;
        scope = Create(2);
        EXPECT_TRUE(log.Contains(
            QStringLiteral("ExperimentControlViewModel::AdjustSampleRateForScope : 1000.000000 Hertz")))
            << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.001);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const SamplingRate rate =
            ControlPanelSettings()->GetSensorSettings().value(plugged)->GetSamplingRate();
        // The same rate in three forms: 1.0 in unit 7937 here, 1000 hertz in the log and a period
        // of 0.001 seconds on the sensor.
        EXPECT_EQ(rate.GetUnitType(), 7937);
        EXPECT_DOUBLE_EQ(rate.GetValue().GetRealOrNaN(), 1.0);
        Panel()->AdjustSampleRateForScope(fastFree);
        // A sensor gone between listing and adjusting is skipped.
        Panel()->AdjustSampleRateForScope(QUuid::createUuid());
        // Plays the part of a rate chosen by the user after scope mode began. It must outlast both
        // the applied options and the second display below.
        KorvoHardware::GetInstance()->FindSensorByUuid(plugged)->SetSamplePeriod(0.1);
    }));
    // The period of the 20 kHz limit: 1 / 20000 = 0.00005 seconds.
    EXPECT_DOUBLE_EQ(PeriodOf(fastFree), 0.00005);

    // The user's later choice stands: applied options and a second scope re-apply the current rate.
    SamplingRate common;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        common = ControlPanelSettings()->GetCommonRate();
        // Turned on so that the options applied next have something to switch off, even though
        // they ask for it to stay on.
        ControlPanelSettings()->SetUseCommonRate(true);
    }));
    JsonValue apply = ControlPanelOptions();
    // Function 19 hands the sampling options to the panel, here through the dispatcher like a
    // request from the page.
    apply["Function"] = 19;
    apply["SamplingOptions"]["UseCommonSampleRate"] = true;
    // 7 hertz must not be taken: with a scope open the common rate stays as remembered above.
    apply["SamplingOptions"]["CommonSampleRate"] = {{"UnitType", 7936}, {"Value", 7}};
    RequestTo(mPanel, apply);
    const std::string second = Create(8);
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.1);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentSettings* settings = ControlPanelSettings();
        EXPECT_EQ(settings->GetRecordingMode(), 1);
        EXPECT_EQ(settings->GetCommonRate().ToDebugString(), common.ToDebugString());
        EXPECT_FALSE(settings->GetUseCommonRate());
    }));

    // After a recording in scope mode a sensor that comes later keeps its rate.
    JsonValue start = ControlPanelOptions();
    // Function 3 starts the recording and 4 ends it. Even a finished recording counts from then
    // on, until scope mode is left.
    start["Function"] = 3;
    start["RunningCode"] = false;
    start["RemoteRecording"] = false;
    ASSERT_EQ(RequestTo(mPanel, start).value("isSamplingStarted", false), true);
    RequestTo(mPanel, {{"Function", 4}});
    QUuid later;
    double laterPeriod = 0.0;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_EQ(Panel()->GetScopeRecordingCount(), 1);
        EXPECT_FALSE(KorvoHardware::GetInstance()->FindSensorByUuid(fastFree)->IsEnabled())
            << "the end of a recording leaves the computer's own sensors resting";
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->AddSensorById(20300);
        later = sensor->GetEUID();
        // Read before the adjustment, to compare with afterwards. The recording count is now 1, so
        // the call that follows must leave the new sensor alone.
        laterPeriod = sensor->GetSamplePeriod(true);
        Panel()->AdjustSampleRateForScope(later);
    }));
    // Shows that the sensor does not already sit at the scope's fastest period; otherwise the
    // unchanged rate below would prove nothing.
    EXPECT_NE(laterPeriod, 0.00005);
    EXPECT_DOUBLE_EQ(PeriodOf(later), laterPeriod);

    // Scope mode begun afresh adjusts every sensor again; leaving it lets every measurement's data through.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Disabled on purpose so that leaving scope mode has something to enable again.
        KorvoHardware::GetInstance()->FindSensorByUuid(plugged)->GetMeasurements(false).front()->SetDisabled(
            true);
    }));
    Delete(scope);
    Delete(second);
    ASSERT_EQ(EventsOf(mPanel, "QuitScopeMode").size(), 1u);
    const std::string again = Create(2);
    // The plugged sensor had been left at 0.1. Its return to 0.001 shows that leaving scope mode
    // forgets which sensors were already adjusted.
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.001);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_TRUE(KorvoHardware::GetInstance()
                        ->FindSensorByUuid(plugged)
                        ->GetMeasurements(false)
                        .front()
                        ->IsEnabled());
        EXPECT_EQ(Panel()->GetScopeRecordingCount(), 0);
        // The same call on the same sensor did nothing earlier. With the recording count back at 0
        // it now takes effect.
        Panel()->AdjustSampleRateForScope(later);
    }));
    EXPECT_DOUBLE_EQ(PeriodOf(later), 0.00005);
    Delete(again);
}

TEST_F(ExperimentControlScopeTest, DisplaysOtherThanScopesTellThePageTheSamplingOptions)
{
    EXPECT_EQ(mCreationUpdates, 1u) << "the panel is told of its own creation";
    // Reading takes the events, so a call counts those since the previous one. An extra call would
    // change what the next check sees.
    const auto updates = [&] { return EventsOf(mPanel, "SamplingOptionsUpdated").size(); };
    const auto recordingMode = [] {
        int32_t mode = -1;
        RunOn(DataEngineController::GetWorker(), [&] { mode = ControlPanelSettings()->GetRecordingMode(); });
        return mode;
    };

    const std::string table = Create(4);
    EXPECT_EQ(updates(), 1u);
    const std::string scope = Create(2);
    // Entering scope mode has its own event, so the general update is not sent as well.
    EXPECT_EQ(updates(), 0u);
    Delete(table);
    // Deleting a table is silent while a scope is open.
    EXPECT_EQ(updates(), 0u);
    // Leaving scope mode reads the cached state back like an opened file, and the page hears that once.
    Delete(scope);
    EXPECT_EQ(updates(), 1u);

    // Bar graphs sample manually; the last one brings the stored mode back when it differs.
    const struct
    {
        const char* what;
        // Mode put in place just before the last bar graph goes. With 2 the stored mode 1 differs,
        // so it is restored and the page gets one update; with 1 there is nothing to restore and
        // no update.
        int32_t modeBeforeLastGoes;
        size_t updatesAtLast;
        int32_t modeAfter;
    } cases[] = {
        {"manual mode left as the bars set it", 2, 1, 1},
        {"the stored mode already back", 1, 0, 1},
    };
    for (const auto& item : cases) {
        const std::string bars = Create(11);
        EXPECT_EQ(updates(), 1u) << item.what;
        EXPECT_EQ(recordingMode(), 2) << item.what;
        // The second bar graph exists before the first is deleted, so the count does not reach
        // zero and neither step sends an update.
        const std::string moreBars = Create(11);
        Delete(bars);
        EXPECT_EQ(updates(), 0u) << item.what;
        EXPECT_EQ(recordingMode(), 2) << item.what;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [&] { ControlPanelSettings()->SetRecordingMode(item.modeBeforeLastGoes); }));
        Delete(moreBars);
        EXPECT_EQ(updates(), item.updatesAtLast) << item.what;
        EXPECT_EQ(recordingMode(), item.modeAfter) << item.what;
    }
}

TEST_F(ExperimentControlScopeTest, AppliedOptionsArmTheConditionsTheyEnable)
{
    std::string force;
    ASSERT_FALSE(PlugForce(force).isNull());
    QUuid timer;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // The data timer is the source a condition watches when it is set on time, so its EUID is
        // what the last row expects.
        timer = ZDataRepository::GetInstance()->GetRunControl()->GetDataTimer()->GetEUID();
    }));
    const QUuid measurement = QUuid::fromString(QString::fromStdString(force));

    const struct
    {
        const char* what;
        bool enabled;
        double type;
        // Rows run in order on the same settings. The unknown type 5 expects the measurement set
        // by the row before it, and a disabled condition expects a null source.
        QUuid expectedSource;
        bool expectedActive;
    } cases[] = {
        {"on the measurement", true, 1, measurement, true},
        {"unknown kind keeps the last", true, 5, measurement, true},
        {"cleared", false, 1, QUuid(), false},
        {"on the time", true, 0, timer, true},
    };
    for (const auto& item : cases) {
        JsonValue apply = ControlPanelOptions();
        apply["Function"] = 19;
        // Both conditions get the same values, so differences checked later come from start and
        // stop being handled differently.
        for (const char* which : {"StartCondition", "StopCondition"}) {
            JsonValue& condition = apply["SamplingOptions"][which];
            condition["Enabled"] = item.enabled;
            condition["Type"] = item.type;
            condition["MeasurementEUID"] = force;
            condition["Threshold"] = {{"Value", 2.5}, {"UnitType", 256}};
        }
        // Keeps a fraction to show the cut to whole seconds: 1.7 is stored as 1.0, not rounded to
        // 2.
        apply["SamplingOptions"]["StartCondition"]["PreRecordTime"] = 1.7;
        RequestTo(mPanel, apply);
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZExperimentSettings* settings = ControlPanelSettings();
            const ZStartStopCondition* start = settings->GetStartCondition();
            const ZStartStopCondition* stop = settings->GetStopCondition();
            for (const ZStartStopCondition* condition : {start, stop}) {
                EXPECT_EQ(condition->IsActive(), item.expectedActive) << item.what;
                EXPECT_EQ(condition->GetDataSourceId(), item.expectedSource) << item.what;
            }
            // Matches the first row alone, the one that is enabled with a known measurement type.
            if (item.type == 1 && item.enabled) {
                // The 4 is the TriggerMode that ControlPanelCondition puts into the options.
                EXPECT_EQ(start->GetBehavior(), 4);
                // Only the start keeps data from before it fired, in whole seconds.
                EXPECT_TRUE(start->GetKeepPreData());
                EXPECT_EQ(start->GetBuffers().first.GetValue().GetRealOrNaN(), 1.0);
                EXPECT_FALSE(stop->GetKeepPreData());
            }
        }));
    }
}

TEST_F(ExperimentControlScopeTest, AScopeLoadedFromAFileKeepsTheSensorsRates)
{
    std::string force;
    const QUuid plugged = PlugForce(force);
    ASSERT_FALSE(plugged.isNull());
    const auto setPeriod = [&](double seconds) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            KorvoHardware::GetInstance()->FindSensorByUuid(plugged)->SetSamplePeriod(seconds);
        }));
    };

    Create(2);
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.001);
    // Declared here because the saved section is an element of this document and is needed until
    // the views are loaded again.
    QDomDocument document;
    const QDomElement section = SaveAndClearViewModels(document);
    EXPECT_EQ(EventsOf(mPanel, "QuitScopeMode").size(), 1u);

    // The file's rates are the user's: loading the scope takes them as already chosen.
    setPeriod(0.2);
    LoadViewModels(section);
    EXPECT_EQ(EventsOf(mPanel, "EnteredScopeMode").size(), 1u);
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.2);
    JsonValue apply = ControlPanelOptions();
    apply["Function"] = 19;
    // Applying options is another point where rates could be adjusted. The loaded scope must still
    // leave the sensor at 0.2, and the options name other sensors than this one.
    RequestTo(mPanel, apply);
    EXPECT_DOUBLE_EQ(PeriodOf(plugged), 0.2);
}
