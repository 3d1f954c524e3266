/*
 * Sends trigger requests for a graph of type 2 as its page would and compares the answers with
 * what arrives in the view model, the hardware's trigger state and the sensors. Requests leave
 * from the test thread, while the view model and the hardware are read inside RunOn on the data
 * engine's worker, and results come back through captured locals. The trigger state hangs on the
 * single hardware root, so two scopes in one test write to the same one. One test plugs two
 * sensors first; the others check the behaviour with no sensor behind the graph.
 */
#include "viewmodels/GraphRequestsTest.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/ISensor.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "support/WaitFor.h"
#include "viewmodels/graph/ScopeViewModel.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The page's trigger options with the given sample rate and post-trigger length.
JsonValue ScopeOptions(double rate, int rateUnit, double postTrigger = 0.02, int triggerMode = 2)
{
    return {{"SwitchingDataSource", "{00000000-0000-0000-0000-000000000000}"},
            {"Threshold", {{"UnitType", 1536}, {"Value", 1.5}}},
            {"TriggerMode", triggerMode},
            {"FrameMode", 1},
            {"DataLength", {{"PreTrigger", 0.01}, {"PostTrigger", postTrigger}}},
            {"OneShot", false},
            {"SampleRate", {{"Value", rate}, {"UnitType", rateUnit}}}};
}

// The cast is unchecked, so it relies on the root handing out its Korvo state. The tests call this
// inside RunOn, on the worker that also handles the state.
KorvoTriggerState* ScopeTriggerState()
{
    return static_cast<KorvoTriggerState*>(KorvoHardware::GetInstance()->GetTriggerState());
}

class ScopeViewModelTest : public GraphRequestsTest
{
protected:
    int GraphType() const override { return 2; }

    // Gives null when the graph under test is of another class, so GraphType and this cast have to
    // agree.
    ScopeViewModel* Scope() const { return dynamic_cast<ScopeViewModel*>(Object()); }
    // The kind of answer tells the outcome: an object for accepted options, null for options with
    // a missing or malformed member, and plain true when no options object was passed.
    JsonValue SetTrigger(const JsonValue& options)
    {
        return Request({{"Function", 19}, {"TriggerOptions", options}});
    }
    // Plugs a force sensor on each of the link's two ports and waits until the root made both.
    void PlugTwoForceSensors()
    {
        // Both ports are filled before the device goes on the bus, so the root meets a link that
        // already carries two sensors.
        mDevice->PlugSensor(0, 4103);
        mDevice->PlugSensor(1, 4103);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        ASSERT_TRUE(WaitFor(
            [&] {
                int count = 0;
                // The sensor list is counted on the worker. The local is read right after the
                // call, which works because RunOn returns once the lambda has run.
                RunOn(DataEngineController::GetWorker(),
                      [&] { count = KorvoHardware::GetInstance()->GetSensors().size(); });
                return count == 2;
            },
            20000));
    }
    // The first measurement of the root's sensor at that place, with its unit.
    static std::string ForceOf(int sensor, int& unit)
    {
        // The axis request needs both the measurement's id as text and its unit. The unit is
        // looked up in the repository under the same id, so the measurement must already be
        // registered there as a data source.
        std::string id;
        RunOn(DataEngineController::GetWorker(), [&] {
            const QUuid euid = KorvoHardware::GetInstance()
                                   ->GetSensors()
                                   .at(sensor)
                                   ->GetMeasurements(false)
                                   .front()
                                   ->GetEUID();
            id = euid.toString().toStdString();
            unit = ZData::GetRepository()->GetDataSource(euid)->GetUnit();
        });
        return id;
    }
};

TEST_F(ScopeViewModelTest, TriggerOptionsWithoutASensorAnswerTheRateInThePagesUnit)
{
    const struct
    {
        double rate;
        int unit;
        double answered;
    } cases[] = {
        {1000, 7936, 1000}, // hertz: applied as a 0.001 s period, answered in hertz again
        {0.01, 256, 0.01},  // seconds
        // Not a usable rate: nothing to apply, and nothing to report.
        {0, 7936, 0},
        {-5, 256, 0},
    };
    for (const auto& c : cases) {
        const JsonValue answer = SetTrigger(ScopeOptions(c.rate, c.unit));
        ASSERT_TRUE(answer.is_object()) << c.rate;
        // The rate makes a round trip through a period, 1000 to 1 / 1000 = 0.001 s and back to 1 /
        // 0.001, so it is compared with a tolerance.
        EXPECT_NEAR(answer["SampleRate"].get<double>(), c.answered, 1e-9) << c.rate;
        // With no sensor there are no limits to report. Both bounds are 0 for the usable rates
        // too, and the request still counts as successful.
        EXPECT_EQ(answer["FastestSampleRate"], 0) << c.rate;
        EXPECT_EQ(answer["SlowestSampleRate"], 0) << c.rate;
        EXPECT_EQ(answer["ReturnValue"], true) << c.rate;
    }
    // Without a dependent axis the hardware keeps its trigger measurement; the rest is programmed.
    RunOn(DataEngineController::GetWorker(), [] {
        // This is the state after the last case, whose rate of -5 was unusable. Mode, level and
        // post-trigger time are expected all the same, so a bad rate does not hold back the other
        // options.
        KorvoTriggerState* state = ScopeTriggerState();
        EXPECT_EQ(state->GetTriggerMeasurement(), nullptr);
        EXPECT_EQ(state->GetTriggerMode(), 2);
        EXPECT_DOUBLE_EQ(state->GetTriggerLevel(), 1.5);
        // The options ask for a pre-trigger length of 0.01, yet the hardware is expected to hold
        // 0.
        EXPECT_DOUBLE_EQ(state->GetPreTriggerTime(), 0.0);
        EXPECT_DOUBLE_EQ(state->GetPostTriggerTime(), 0.02);
        EXPECT_EQ(state->GetTriggerOption(), 0);
        EXPECT_TRUE(state->IsFastMonitor());
    });
}

TEST_F(ScopeViewModelTest, MalformedTriggerOptionsAreRefusedAndKeepTheOldOnes)
{
    // The accepted baseline is mode 3 with 0.3. The options refused below carry 0.9 or the default
    // 0.02 as post-trigger length, so a partly applied request would show in the final checks.
    ASSERT_TRUE(SetTrigger(ScopeOptions(50, 7936, 0.3, 3)).is_object());
    const auto withKey = [](const char* key, const JsonValue& value) {
        JsonValue options = ScopeOptions(10, 7936, 0.9, 4);
        options[key] = value;
        return options;
    };
    JsonValue withoutOneShot = ScopeOptions(10, 7936);
    withoutOneShot.erase("OneShot");
    // Each entry breaks one thing: a missing key, a number beyond 32 bits (4e10, -1e12), text in
    // place of a number, a threshold without its unit, or a number in place of an id.
    const JsonValue refused[] = {
        withoutOneShot,
        withKey("TriggerMode", 4e10),
        withKey("TriggerMode", "2"),
        withKey("Threshold", {{"Value", 1}}),
        withKey("DataLength", {{"PreTrigger", 0}, {"PostTrigger", "long"}}),
        withKey("SampleRate", {{"Value", 10}, {"UnitType", -1e12}}),
        withKey("SwitchingDataSource", 7),
    };
    for (const JsonValue& options : refused) {
        EXPECT_TRUE(SetTrigger(options).is_null()) << options.dump();
    }
    // Not an object: the request is answered with nothing.
    EXPECT_EQ(SetTrigger("options"), true);
    // Leaving the options out altogether is answered like passing text for them.
    EXPECT_EQ(Request({{"Function", 19}}), true);
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_EQ(Scope()->GetTriggerOptions().triggerMode, 3);
        EXPECT_DOUBLE_EQ(Scope()->GetTriggerOptions().postTriggerLength.GetValue().GetValue(), 0.3);
    });
}

TEST_F(ScopeViewModelTest, FrameModeFollowsThePostTriggerLength)
{
    const struct
    {
        double postTrigger;
        // The limit of 0.5 itself belongs to mode 2. NaN pins the direction of the comparison: it
        // is not below 0.5, so it gets 2, while a test for "at least 0.5" would give it 1.
        int frameMode;
    } cases[] = {{0.49, 1}, {0.5, 2}, {0.0, 1}, {std::numeric_limits<double>::quiet_NaN(), 2}};
    RunOn(DataEngineController::GetWorker(), [&] {
        for (const auto& c : cases) {
            ScopeTriggerOptions options;
            options.postTriggerLength = ZDuration(c.postTrigger, UnitCode::Seconds);
            EXPECT_EQ(Scope()->ChooseFrameMode(options), c.frameMode) << c.postTrigger;
        }
    });
}

TEST_F(ScopeViewModelTest, ActiveSensorUpdatesSubscribeOnceAndAnswerEmpty)
{
    const auto handlers = [] {
        int count = 0;
        RunOn(DataEngineController::GetWorker(),
              [&] { count = ZExperimentControl::GetInstance()->RecordingAboutToStart.HandlerCount(); });
        return count;
    };
    // Other objects may be subscribed as well, so the checks compare with this count instead of
    // with fixed numbers.
    const int before = handlers();
    EXPECT_EQ(Request({{"Function", 44}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 44}}), JsonValue::object());
    // Two start requests add one handler, and the two stop requests that follow take away just
    // that one. Repeating either is harmless to the count.
    EXPECT_EQ(handlers(), before + 1);
    EXPECT_EQ(Request({{"Function", 45}}), JsonValue::object());
    EXPECT_EQ(Request({{"Function", 45}}), JsonValue::object());
    EXPECT_EQ(handlers(), before);
    EXPECT_EQ(Request({{"Function", 0}}), true);
    // Deleting the scope leaves no subscription behind.
    EXPECT_EQ(Request({{"Function", 44}}), JsonValue::object());
    Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", mGraph}});
    EXPECT_EQ(handlers(), before);
}

TEST_F(ScopeViewModelTest, TriggerOptionsAreSavedAndLoadingAppliesThemAndAnnouncesThem)
{
    ASSERT_TRUE(SetTrigger(ScopeOptions(200, 7936, 0.7, 3)).is_object());
    // A second scope takes the load, so the values checked on it must come from the XML and not
    // from the earlier request.
    const std::string other = Create(2);
    ASSERT_FALSE(other.empty());
    // Drops the events so far; the count at the end then covers the two loads alone.
    Events();
    RunOn(DataEngineController::GetWorker(), [&] {
        QDomDocument document;
        QDomElement saved = document.createElement(QStringLiteral("ViewModel"));
        document.appendChild(saved);
        Scope()->SaveToXml(saved);
        const QDomElement trigger = saved.firstChildElement(QStringLiteral("Trigger"));
        ASSERT_FALSE(trigger.isNull());
        // The rate is saved in the page's unit, 200 with 7936, and not as the period of 1 / 200 =
        // 0.005 s.
        EXPECT_EQ(trigger.attribute(QStringLiteral("TriggerSampleRate")), QStringLiteral("200"));
        EXPECT_EQ(trigger.attribute(QStringLiteral("TriggerSampleRateUnitType")), QStringLiteral("7936"));
        EXPECT_EQ(trigger.attribute(QStringLiteral("TriggerPostTriggerLength")), QStringLiteral("0.7"));

        auto* loaded = dynamic_cast<ScopeViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(other))));
        ASSERT_NE(loaded, nullptr);
        // The request above already left mode 3 in the shared state. Setting 0 first makes the 3
        // seen after loading proof that the load programmed the hardware.
        ScopeTriggerState()->SetTriggerMode(0);
        loaded->LoadFromXml(saved);
        EXPECT_EQ(loaded->GetTriggerOptions().triggerMode, 3);
        EXPECT_EQ(loaded->GetTriggerOptions().sampleRate.GetUnitType(), 7936);
        EXPECT_DOUBLE_EQ(loaded->GetTriggerOptions().sampleRate.GetValue().GetValue(), 200.0);
        EXPECT_FALSE(loaded->GetTriggerOptions().oneShot);
        EXPECT_EQ(ScopeTriggerState()->GetTriggerMode(), 3);

        // Without a "Trigger" element the options stay, and the page still hears of them.
        QDomElement bare = document.createElement(QStringLiteral("ViewModel"));
        loaded->LoadFromXml(bare);
        EXPECT_EQ(loaded->GetTriggerOptions().triggerMode, 3);
    });
    // One event per load, the one without a "Trigger" element included.
    EXPECT_EQ(EventsOf(other, "TriggerOptionsUpdated").size(), 2u);
}

// The scope triggers on its first dependent axis's sensor and sets that sensor's period; a rate the
// sensor cannot take is ignored. When recording starts, only the shown sensor delivers data.
TEST_F(ScopeViewModelTest, TheShownSensorTriggersSamplesAtTheRateAndAloneDeliversData)
{
    PlugTwoForceSensors();
    int unit = 0;
    const std::string shown = ForceOf(0, unit);
    const std::string plot = AddPlotArea();
    // The axis ties the scope to the first sensor. It has to exist before the trigger request,
    // since the request looks for its sensor there.
    ASSERT_FALSE(AddDependentAxis(shown, unit, plot).empty());

    JsonValue options = ScopeOptions(100, 7936);
    options["SwitchingDataSource"] = shown;
    const JsonValue answer = SetTrigger(options);
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_NEAR(answer["SampleRate"].get<double>(), 100.0, 1e-9);
    EXPECT_GT(answer["SlowestSampleRate"].get<double>(), 0.0);
    EXPECT_GT(answer["FastestSampleRate"].get<double>(), 0.0);
    double period = 0;
    RunOn(DataEngineController::GetWorker(), [&] {
        Halyx::ISensor* sensor = KorvoHardware::GetInstance()->GetSensors().at(0);
        period = sensor->GetSamplePeriod(true);
        EXPECT_EQ(ScopeTriggerState()->GetTriggerMeasurement(), sensor->GetMeasurements(false).front());
    });
    // 100 in hertz is a period of 1 / 100 = 0.01 s, read back from the sensor itself.
    EXPECT_NEAR(period, 0.01, 1e-12);

    // A rate of no use leaves the sensor at its period, and the answer says which that is.
    const JsonValue kept = SetTrigger(ScopeOptions(-1, 7936));
    // The answer is worked out from the period still set: 1 / 0.01 = 100.
    EXPECT_NEAR(kept["SampleRate"].get<double>(), 100.0, 1e-9) << kept.dump();

    // Function 44 subscribes the scope to RecordingAboutToStart; without it the event raised below
    // would not reach the scope. The valid options are then sent again to replace those with the
    // rate of -1.
    ASSERT_EQ(Request({{"Function", 44}}), JsonValue::object());
    SetTrigger(options);
    RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        // The event is raised by hand, so the handlers run here on the worker without a recording
        // being started.
        control->RecordingAboutToStart.Raise(*control, ZEventArgs());
        const auto sensors = KorvoHardware::GetInstance()->GetSensors();
        EXPECT_TRUE(sensors.at(0)->IsEnabled());
        EXPECT_FALSE(sensors.at(1)->IsEnabled());
        for (Halyx::IMeasurement* measurement : sensors.at(0)->GetMeasurements(false)) {
            // The shown sensor stays enabled, but among its measurements just the one on the axis
            // may deliver; its siblings are switched off too.
            const bool isShown = measurement->GetEUID().toString().toStdString() == shown;
            EXPECT_EQ(static_cast<KorvoMeasurement*>(measurement)->IsDisabled(), !isShown);
        }
        for (Halyx::IMeasurement* measurement : sensors.at(1)->GetMeasurements(false)) {
            EXPECT_TRUE(static_cast<KorvoMeasurement*>(measurement)->IsDisabled());
        }
    });
}

} // namespace
