/*
 * Opens the experiment-control panel on a running engine, makes things happen on the engine's
 * worker and compares the events the panel sends to the page. A test starts the panel, with or
 * without the sensor announcement, then plugs simulated sensors or raises an event of the hardware
 * root, the experiment control, the repository or the camera manager. Reading the panel's events
 * also takes them out of its queue, so a read just before a step discards older events and the
 * next read shows what that step caused. Work on engine objects goes through RunOn with captured
 * references, which relies on the work being finished when the call returns.
 */
#include "ViewModelRequestsTest.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/RepositoryEventArgs.h"
#include "drivers/camera/CameraManager.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentfile/GMCounterBeeps.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "support/FakeHardware.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A wireless radiation counter that records the beep setting it is sent.
class EcEventsCounterInterface : public FakeHardwareInterface
{
public:
    // Values are kept in sending order, so a test can look at the last one after a connection or
    // clear the list and see that nothing more arrives.
    bool SendCounterCommand(int32_t value) override
    {
        mBeeps.push_back(value);
        return true;
    }
    QUuid GetEUID() const override { return mEuid; }
    std::vector<int32_t> mBeeps;
    // A fresh id per object lets the interfaceEUID in a page event be matched to exactly this
    // counter.
    QUuid mEuid = QUuid::createUuid();
};

// A sensor that remembers being made unusable.
class EcEventsSensor : public FakeHardwareSensor
{
public:
    using FakeHardwareSensor::FakeHardwareSensor;
    void SetEnabled(bool enabled) override { mEnabled = enabled; }
    bool IsEnabled() const override { return mEnabled; }
    // Starts usable, so finding it false after an event proves that handling the event called
    // SetEnabled(false).
    bool mEnabled = true;
};

// Gives an id in the text form used in the page's events, so that expected values compare as plain
// strings.
std::string EcEventsId(const QUuid& id)
{
    return id.toString().toStdString();
}

// Order and duplicates are kept, so comparing the result with a list checks the sequence and the
// number of events, not just their presence.
std::vector<std::string> EcEventNames(const JsonValue& events)
{
    std::vector<std::string> names;
    for (const JsonValue& event : events) {
        names.push_back(event["name"].get<std::string>());
    }
    return names;
}

// Collects the params of the matching events in their order of arrival. With no match the result
// is an empty array, not null, so it can be counted or compared with JsonValue::array() directly.
JsonValue EcEventsNamed(const JsonValue& events, const char* name)
{
    JsonValue named = JsonValue::array();
    for (const JsonValue& event : events) {
        if (event["name"] == name) {
            named.push_back(event["params"]);
        }
    }
    return named;
}

// Looks the active settings up anew on each call instead of keeping the pointer. The tests call it
// inside work run on the worker.
ZExperimentSettings* EcEventsSettings()
{
    return ZExperimentControl::GetInstance()->GetActiveSettings();
}

} // namespace

// The experiment-control panel on the running engine, with the simulated two-port sensor-bus link.
class ExperimentControlEventsTest : public ViewModelRequestsTest
{
protected:
    // The announcement opens the gate for the panel's sensor events, so tests about the time
    // before it pass false. The assertions here leave just this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void StartPanel(bool announce)
    {
        mPanel = Create(7);
        ASSERT_FALSE(mPanel.empty());
        if (announce) {
            ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { Panel()->AnnounceSensors(); }));
        }
        // Throws away what opening and announcing sent, so a test's first read starts from an
        // empty queue.
        EventsOf(mPanel);
    }
    // Finds the panel by its id on each call. The cast is unchecked and holds because mPanel comes
    // from Create(7), so StartPanel must have succeeded first.
    ExperimentControlViewModel* Panel() const
    {
        return static_cast<ExperimentControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(mPanel))));
    }
    // Every event of the panel until one of that name came (or the deadline passed).
    JsonValue CollectUntil(const char* name)
    {
        // Each poll empties the queue, so the batches have to be gathered here or events that came
        // before the awaited one would be lost. The result may also hold later events of the same
        // batch. After 20 seconds without the name it returns what came and reports no failure, so
        // callers check the result themselves.
        JsonValue events = JsonValue::array();
        WaitFor(
            [&] {
                for (const JsonValue& event : EventsOf(mPanel)) {
                    events.push_back(event);
                }
                return !EcEventsNamed(events, name).empty();
            },
            20000);
        return events;
    }
    // Raises a root event with the arguments on the worker, as the root's polls do.
    template <class Event, class Args> void RaiseOnRoot(Event Halyx::IHalyx::*event, Args args)
    {
        // The member pointer selects the event, so one helper serves events with different
        // argument types. The arguments are this function's own copy, which Raise can take by
        // reference while the worker runs.
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            Halyx::IHalyx& root = *Halyx::GetHalyx();
            (root.*event).Raise(root, args);
        }));
    }
    std::vector<QUuid> SensorIds()
    {
        // Copies the ids out while on the worker, so the test thread never touches the sensor
        // objects. The order is that of GetSensors, and tests take the front as the sensor plugged
        // first.
        std::vector<QUuid> ids;
        RunOn(DataEngineController::GetWorker(), [&] {
            for (const Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
                ids.push_back(sensor->GetEUID());
            }
        });
        return ids;
    }
    bool AwaitSensorCount(std::size_t count)
    {
        // A plugged sensor shows up some time after PlugSensor returns, so the count is polled. It
        // must match exactly; more sensors than asked for also end in a timeout.
        return WaitFor([&] { return SensorIds().size() == count; }, 20000);
    }

    std::string mPanel;
};

// Before the announcement, plugging a sensor must send interface events but none about the sensor.
// Afterwards, unplugging the same sensor must send the full set of removal events.
TEST_F(ExperimentControlEventsTest, SensorEventsWaitForTheAnnouncementWhileInterfaceEventsDoNot)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    std::string force;
    int unit = 0;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    QUuid interfaceId;
    // The link is the interface of type 3. Its id is made at run time, so it is looked up here for
    // the expected event below.
    RunOn(DataEngineController::GetWorker(), [&] {
        for (const Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
            if (interface->GetType() == 3) {
                interfaceId = interface->GetEUID();
            }
        }
    });

    // Read once and kept, because both the check for gated names and the interface comparison need
    // the same batch.
    const JsonValue before = EventsOf(mPanel);
    const std::vector<std::string> names = EcEventNames(before);
    for (const char* gated : {"SensorAdded", "SensorConnected", "MeasurementAdded", "SensorListChanged"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), gated), 0) << gated;
    }
    // The on-board interface the root makes once polling starts comes in its own time, added like the link.
    JsonValue interfaces = JsonValue::array();
    // Interface 23 may or may not have appeared by now. Its event is checked for content if
    // present but kept out of the exact comparison, which would otherwise depend on timing.
    for (const JsonValue& event : EcEventsNamed(before, "InterfaceChanged")) {
        if (event.value("interfaceID", 0) != 23) {
            interfaces.push_back(event);
        } else {
            EXPECT_EQ(
                event,
                (JsonValue{{"connected", true}, {"interfaceID", 23}, {"IsUsbConnected", 0}, {"reason", 0}}));
        }
    }
    // The link is reported twice: first when added, with reason 0 and no interfaceEUID, then when
    // connected, with reason 2 and its id. The comparison also fixes this order.
    const JsonValue expected =
        JsonValue::array({{{"connected", true}, {"interfaceID", 3}, {"IsUsbConnected", 1}, {"reason", 0}},
                          {{"connected", true},
                           {"interfaceID", 3},
                           {"interfaceEUID", EcEventsId(interfaceId)},
                           {"IsUsbConnected", 1},
                           {"reason", 2}}});
    EXPECT_EQ(interfaces, expected);

    // Once announced, the removal of the last sensor reaches the page and resets the target.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        Panel()->AnnounceSensors();
        // A non-null target and a common rate switched off are the opposite of what the removal
        // must leave, so the final checks cannot pass on values that were there before.
        EcEventsSettings()->SetTargetSensor(QUuid::fromString(QString::fromStdString(force)));
        EcEventsSettings()->SetUseCommonRate(false);
    }));
    mDevice->UnplugSensor(0);
    // Waiting ends with SensorRemoved, so the disconnection and the measurement's removal checked
    // below must have come before it or in the same batch.
    const JsonValue after = CollectUntil("SensorRemoved");
    ASSERT_EQ(EcEventsNamed(after, "SensorRemoved").size(), 1u);
    const JsonValue removed = EcEventsNamed(after, "SensorRemoved")[0];
    EXPECT_EQ(removed["name"], "ForceSensor");
    EXPECT_TRUE(removed.contains("SamplingOptions"));
    const JsonValue disconnected = EcEventsNamed(after, "SensorDisconnected");
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0]["SensorEUID"], removed["SensorEUID"]);
    const JsonValue measurement = EcEventsNamed(after, "MeasurementRemoved");
    ASSERT_EQ(measurement.size(), 1u);
    EXPECT_EQ(measurement[0], JsonValue({{"SensorEUID", removed["SensorEUID"]}, {"MeasurementEUID", force}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_TRUE(EcEventsSettings()->GetTargetSensor().isNull());
        EXPECT_TRUE(EcEventsSettings()->GetUseCommonRate());
    });
}

// Follows two sensors of kind 4103 plugged one after the other: the first becomes the target
// without a qualifier, and the second makes the panel name the first again.
TEST_F(ExperimentControlEventsTest, TheFirstSensorBecomesTheTargetAndASecondOfItsKindRelabelsTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    std::string force;
    int unit = 0;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    // One sensor is plugged at this point, so the front entry is the one whose events are awaited
    // next.
    const QUuid first = SensorIds().front();
    JsonValue events = CollectUntil("SensorConnected");
    EXPECT_EQ(EcEventsNamed(events, "SensorAdded").size(), 1u);
    EXPECT_EQ(EcEventsNamed(events, "MeasurementAdded").size(), 1u);
    EXPECT_EQ(EcEventsNamed(events, "SensorIDNameChanged").size(), 0u) << "no twin yet";
    EXPECT_EQ(EcEventsNamed(events, "SensorConnected"), JsonValue::array({{{"name", "ForceSensor"},
                                                                           {"SensorEUID", EcEventsId(first)},
                                                                           {"CanStartRecording", true},
                                                                           {"SensorID", 4103},
                                                                           {"PromptForCal", 0},
                                                                           {"IsOnboardSensor", 0}}}));
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_EQ(EcEventsSettings()->GetTargetSensor(), first);
        // Switched off before the second sensor comes, so that if a common rate is possible then,
        // the last check passes just when the panel switched it on again.
        EcEventsSettings()->SetUseCommonRate(false);
    });

    // The second of a kind: added, then the first one is named again with its qualifier.
    mDevice->PlugSensor(1, 4103);
    ASSERT_TRUE(AwaitSensorCount(2));
    events = CollectUntil("SensorConnected");
    // Other events may come in between, so the list is reduced to these two names and just their
    // relative order is compared.
    std::vector<std::string> order;
    for (const std::string& name : EcEventNames(events)) {
        if (name == "SensorAdded" || name == "SensorIDNameChanged") {
            order.push_back(name);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"SensorAdded", "SensorIDNameChanged"}));
    const JsonValue renamed = EcEventsNamed(events, "SensorIDNameChanged");
    ASSERT_EQ(renamed.size(), 1u);
    // The event must carry the id of the sensor that was there before, not the new one. The
    // wording of the qualifier is left open; it just may not be empty.
    EXPECT_EQ(renamed[0]["sensorEUID"], EcEventsId(first));
    EXPECT_FALSE(renamed[0]["qualifier"].get<std::string>().empty());
    RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentSettings* settings = EcEventsSettings();
        EXPECT_EQ(settings->GetUseCommonRate(), settings->CanUseCommonRate());
    });
}

// Raises the repository's replacement event by hand for two plugged sensors, so the expected rates
// and events depend on nothing but the arguments.
TEST_F(ExperimentControlEventsTest, ReplacingASensorMeasurementHandsOnTheRateAndIsAnnouncedTwice)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    std::string force;
    int unit = 0;
    PlugForceMeasurement(force, unit);
    mDevice->PlugSensor(1, 4103);
    ASSERT_TRUE(AwaitSensorCount(2));
    QUuid measurements[2];
    QUuid sensors[2];
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Sensor and measurement are taken at the same index, so measurements[0] belongs to
        // sensors[0]. The rate checks below rely on this pairing.
        const auto all = KorvoHardware::GetInstance()->GetSensors();
        for (int i = 0; i < 2; ++i) {
            sensors[i] = all[i]->GetEUID();
            measurements[i] = all[i]->GetMeasurements(false).front()->GetEUID();
        }
        const auto& entries = EcEventsSettings()->GetSensorSettings();
        // value() gives a null pointer for a sensor without an entry, so both entries are checked
        // before their rates are set.
        ASSERT_NE(entries.value(sensors[0]), nullptr);
        ASSERT_NE(entries.value(sensors[1]), nullptr);
        // The two rates differ so that a handover is visible: replacing measurement 0 with
        // measurement 1 must bring the second sensor from 50 Hz to 5 Hz.
        entries.value(sensors[0])->SetSamplingRate(SamplingRate(5.0, UnitCode::Hertz));
        entries.value(sensors[1])->SetSamplingRate(SamplingRate(50.0, UnitCode::Hertz));
    }));
    EventsOf(mPanel);

    const QString name = QStringLiteral("Force 'B' \"2\"");
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZData::IRepository& repository = *ZData::GetRepository();
        ZData::ZDataSourceReplacedEventArgs args(measurements[0], measurements[1], 0, name);
        repository.DataSourceReplaced.Raise(repository, args);
        const SamplingRate rate =
            EcEventsSettings()->GetSensorSettings().value(sensors[1])->GetSamplingRate();
        EXPECT_EQ(rate.ToHertz().GetValue().GetRealOrNaN(), 5.0);
    }));
    const JsonValue events = EventsOf(mPanel);
    // The whole list is compared, so the options refresh has to come first and nothing else may be
    // sent along with it.
    EXPECT_EQ(EcEventNames(events), (std::vector<std::string>{"SamplingOptionsUpdated", "MeasurementReplaced",
                                                              "MeasurementReplaced"}));
    const JsonValue replaced = EcEventsNamed(events, "MeasurementReplaced");
    const std::string from = EcEventsId(measurements[0]), to = EcEventsId(measurements[1]);
    // Both announcements carry the same ids, once under measurement keys and once under data
    // source keys. The quotes in the name must arrive unchanged in both.
    EXPECT_EQ(replaced, JsonValue::array({{{"FromMeasurementID", from},
                                           {"ToMeasurementID", to},
                                           {"ToMeasurementName", name.toStdString()}},
                                          {{"FromDataSourceID", from},
                                           {"ToDataSourceID", to},
                                           {"ToMeasurementName", name.toStdString()}}}));

    // Sources that are no sensor measurements hand on nothing, but are still announced twice.
    const std::string typed = TypedIn("Length");
    // Drops whatever creating the typed-in source sent, so the last comparison sees the
    // replacement alone.
    EventsOf(mPanel);
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // The first replacement left this sensor at 5 Hz. Back at 50 Hz, an unchanged value
        // afterwards shows that the typed-in source handed on no rate.
        EcEventsSettings()
            ->GetSensorSettings()
            .value(sensors[1])
            ->SetSamplingRate(SamplingRate(50.0, UnitCode::Hertz));
        ZData::IRepository& repository = *ZData::GetRepository();
        ZData::ZDataSourceReplacedEventArgs args(QUuid::fromString(QString::fromStdString(typed)),
                                                 measurements[1], 0, name);
        repository.DataSourceReplaced.Raise(repository, args);
        const SamplingRate rate =
            EcEventsSettings()->GetSensorSettings().value(sensors[1])->GetSamplingRate();
        EXPECT_EQ(rate.ToHertz().GetValue().GetRealOrNaN(), 50.0);
    }));
    EXPECT_EQ(EcEventNames(EventsOf(mPanel)),
              (std::vector<std::string>{"MeasurementReplaced", "MeasurementReplaced"}));
}

// The experiment control and the hardware root can both report a hardware error, and the panel
// splits the codes between them so that one error is not shown twice.
TEST_F(ExperimentControlEventsTest, HardwareErrorsReachThePageOnceWhicheverEventCarriesThem)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    // fromRoot selects the event to raise. The root's event has no code of its own, so code is 0
    // in those rows, while the page still gets ErrorCode 13. Hardware code 8 is dropped from the
    // control and taken from the root; code 2 is taken from the control and dropped from the root.
    const struct
    {
        bool fromRoot;
        int32_t code;
        int32_t hardwareCode;
        JsonValue expected; // null: nothing raised
    } cases[] = {
        {false, 9, 0, {{"ErrorCode", 9}}},
        {false, 13, 2, {{"ErrorCode", 13}, {"HWErrorCode", 2}}},
        // The root's own error event reports these.
        {false, 13, 8, JsonValue()},
        {false, 13, 10, JsonValue()},
        {true, 0, 8, {{"ErrorCode", 13}, {"HWErrorCode", 8}}},
        {true, 0, 7, {{"ErrorCode", 13}, {"HWErrorCode", 7}}},
        {true, 0, 2, JsonValue()},
        {true, 0, 11, JsonValue()},
    };
    for (const auto& item : cases) {
        if (item.fromRoot) {
            RaiseOnRoot(&Halyx::IHalyx::HardwareError, Halyx::ErrorEventArgs(item.hardwareCode, 3, false));
        } else {
            ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
                ZExperimentControl& control = *ZExperimentControl::GetInstance();
                control.ErrorOccurred.Raise(control,
                                            ExperimentControls::ZExperimentControlErrorEventArgs(
                                                item.code, item.hardwareCode, QStringLiteral("failed")));
            }));
        }
        // Reading after each raise keeps the cases apart, so an event sent for one row cannot
        // satisfy the next.
        const JsonValue raised = EcEventsNamed(EventsOf(mPanel), "HardwareError");
        // A null expectation becomes an empty array, so "nothing raised" and "exactly one event"
        // go through the same comparison.
        const JsonValue expected =
            item.expected.is_null() ? JsonValue::array() : JsonValue::array({item.expected});
        EXPECT_EQ(raised, expected) << item.fromRoot << " " << item.code << " " << item.hardwareCode;
    }
}

TEST_F(ExperimentControlEventsTest, RunsAreAnnouncedAndOnlyRenamesOfKnownRunsReachThePage)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    // Quotes, a backslash and apostrophes would break a badly escaped message, so the name has to
    // come back from the page event exactly as written.
    const QString renamed = QStringLiteral("Run \"A\" \\ 'b'");
    int32_t run = 0;
    // A run's name is stored as one of its parameters, so renaming means setting that parameter.
    // The lambda reads run when called and must not be used before the run is created.
    auto rename = [&](const QString& name) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZDataRepository::GetParameterControl()->SetRunParameterValueByNumber(
                static_cast<uint32_t>(run), FixedIds::kRunNameParameterID, name);
        }));
    };
    QString firstName;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        run = ZExperimentControl::GetInstance()->CreateRun();
        firstName = ZExperimentControl::GetInstance()->GetRunNameByNumber(run);
    }));
    ASSERT_GT(run, 0);
    JsonValue events = EventsOf(mPanel);
    const JsonValue created = EcEventsNamed(events, "RunCreated");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["RunNumber"], run);
    EXPECT_EQ(created[0]["RunName"], firstName.toStdString());
    EXPECT_EQ(EcEventsNamed(events, "RunRenamed").size(), 0u) << "the run's first name comes with RunCreated";

    rename(renamed);
    // An exact comparison: one rename gives one event, with the new name and the run's number.
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "RunRenamed"),
              JsonValue::array({{{"RunNumber", run}, {"RunName", renamed.toStdString()}}}));

    // After a reset the panel knows no run: renames wait for the run's creation.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { Panel()->OnSubsystemReset(); }));
    rename(QStringLiteral("Later"));
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "RunRenamed").size(), 0u);

    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl& control = *ZExperimentControl::GetInstance();
        // The deletion is expected on the page although the reset made the panel forget the run,
        // so RunDeleted does not depend on the known runs as RunRenamed does.
        control.DeleteRun(control.GetRunIds().value(run), false, 0, QUuid());
    }));
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "RunDeleted"), JsonValue::array({{{"RunNumber", run}}}));
}

// Checks that handling a reset does not subscribe the panel a second time, which would show as
// every later event arriving twice.
TEST_F(ExperimentControlEventsTest, AnEngineResetIsAnnouncedAndLeavesOneSubscriptionPerHandler)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    // Two rounds, because a subscription left over from the first reset could double the Reset
    // event of the second.
    for (int reset = 0; reset < 2; ++reset) {
        ASSERT_TRUE(
            RunOn(DataEngineController::GetWorker(), [&] { DataEngineController::ResetSubsystemsNow(); }));
        const JsonValue resets = EcEventsNamed(EventsOf(mPanel), "Reset");
        EXPECT_EQ(resets, JsonValue::array({JsonValue::object()})) << reset;
    }
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // The handler is called once more directly, on top of the two full resets. One error and
        // one new run must then still give one event each.
        Panel()->OnSubsystemReset();
        ZExperimentControl& control = *ZExperimentControl::GetInstance();
        control.ErrorOccurred.Raise(
            control, ExperimentControls::ZExperimentControlErrorEventArgs(9, 0, QStringLiteral("x")));
        control.CreateRun();
    }));
    const JsonValue events = EventsOf(mPanel);
    EXPECT_EQ(EcEventsNamed(events, "HardwareError").size(), 1u);
    EXPECT_EQ(EcEventsNamed(events, "RunCreated").size(), 1u);
}

// Connects a fake counter under both preference values and checks the command it receives as well
// as the event the page gets.
TEST_F(ExperimentControlEventsTest, AConnectingCounterGetsTheBeepPreference)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    EcEventsCounterInterface counter;
    counter.mType = 1064;
    // On comes first, then off, so the last recorded command must change from 1 to 0. A handler
    // that sent a fixed value would fail one of the rounds.
    for (const bool beeps : {true, false}) {
        EXPECT_TRUE(Ask("QRVHandler", "NotifyPreferencesChanged",
                        {{"Preferences", {{"GMCounterBeepsEnabled", beeps}}}})
                        .is_null());
        RaiseOnRoot(&Halyx::IHalyx::InterfaceConnected, Halyx::InterfaceEventArgs(&counter));
        ASSERT_FALSE(counter.mBeeps.empty());
        EXPECT_EQ(counter.mBeeps.back(), beeps ? 1 : 0);
        EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "InterfaceChanged"),
                  JsonValue::array({{{"connected", true},
                                     {"interfaceID", 1064},
                                     {"interfaceEUID", EcEventsId(counter.mEuid)},
                                     {"IsUsbConnected", 0},
                                     {"reason", 2}}}));
    }
    // The loop ends with the preference off. With it on again, the empty list below is down to the
    // interface's type and not to the preference.
    SetGMCounterBeepsEnabled(true);
    // Another interface type gets no counter command; an event without interface only says its first words.
    counter.mType = 22;
    counter.mBeeps.clear();
    RaiseOnRoot(&Halyx::IHalyx::InterfaceConnected, Halyx::InterfaceEventArgs(&counter));
    EXPECT_TRUE(counter.mBeeps.empty());
    // Drops the events of the type 22 connection, so the comparison below sees the disconnection
    // alone.
    EventsOf(mPanel);
    RaiseOnRoot(&Halyx::IHalyx::InterfaceDisconnected, Halyx::InterfaceEventArgs(nullptr));
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "InterfaceChanged"),
              JsonValue::array({{{"connected", false}}}));
}

TEST_F(ExperimentControlEventsTest, OnlyAnEmptiedExtraPortOfTheUniversalInterfaceIsAPlugChange)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    FakeHardwareInterface universal, other;
    universal.mType = 22;
    other.mType = 3;
    FakeHardwareSensor sensor;
    // A change is raised when three things hold together: the interface has type 22, the channel
    // is 6 or 7 and no sensor sits in it. The other rows each break one of these, and the last has
    // a channel without an interface.
    const struct
    {
        Halyx::IInterface* interface;
        int32_t channel;
        bool occupied;
        bool raised;
    } cases[] = {
        {&universal, 6, false, true},  {&universal, 7, false, true}, {&universal, 6, true, false},
        {&universal, 5, false, false}, {&other, 6, false, false},    {nullptr, 6, false, false},
    };
    for (const auto& item : cases) {
        FakeInterfaceChannel channel;
        channel.mInterface = item.interface;
        channel.mChannelID = item.channel;
        channel.mSensor = item.occupied ? &sensor : nullptr;
        // Unplugging and plugging are both raised for each row, so a matching row expects 2 events
        // and any other row 0.
        RaiseOnRoot(&Halyx::IHalyx::ChannelUnplugged, Halyx::ChannelEventArgs(&channel));
        RaiseOnRoot(&Halyx::IHalyx::ChannelPlugged, Halyx::ChannelEventArgs(&channel));
        const JsonValue raised = EcEventsNamed(EventsOf(mPanel), "ChannelPlugChanged");
        EXPECT_EQ(raised.size(), item.raised ? 2u : 0u) << item.channel << " " << item.occupied;
        for (const JsonValue& params : raised) {
            EXPECT_EQ(params, JsonValue::object());
        }
    }
    // An event without a channel must be ignored, not dereferenced.
    RaiseOnRoot(&Halyx::IHalyx::ChannelPlugged, Halyx::ChannelEventArgs(nullptr));
    EXPECT_TRUE(EcEventsNamed(EventsOf(mPanel), "ChannelPlugChanged").empty());
}

// Accessory events obey the same gate as sensor events: the first one here comes before the
// announcement and must leave the queue empty.
TEST_F(ExperimentControlEventsTest, AccessoriesAreReportedWithTheirInterfaceOnceAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    FakeHardwareInterface cart;
    cart.mDeviceLabel = QStringLiteral("Cart \"7\"");
    RaiseOnRoot(&Halyx::IHalyx::AccessoryConnected, Halyx::AccessoryChangedEventArgs(&cart, 2));
    EXPECT_TRUE(EventsOf(mPanel).empty());

    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { Panel()->AnnounceSensors(); }));
    RaiseOnRoot(&Halyx::IHalyx::AccessoryConnected, Halyx::AccessoryChangedEventArgs(&cart, 2));
    // Uses 5 where the connection used 2, so the checks show that deviceType is taken from each
    // event's own arguments.
    RaiseOnRoot(&Halyx::IHalyx::AccessoryDisconnected, Halyx::AccessoryChangedEventArgs(&cart, 5));
    const JsonValue events = EventsOf(mPanel);
    ASSERT_EQ(EcEventNames(events),
              (std::vector<std::string>{"AccessoryConnected", "AccessoryDisconnected"}));
    for (const JsonValue& event : events) {
        const JsonValue& params = event["params"];
        // The name has to contain the interface's label but may hold more text around it, so it is
        // searched and not compared.
        EXPECT_NE(params["name"].get<std::string>().find("Cart \"7\""), std::string::npos) << params.dump();
        // The arguments name no device of their own, so the page gets the null id in text form and
        // an empty output id.
        EXPECT_EQ(params["deviceID"], EcEventsId(QUuid()));
        EXPECT_EQ(params["outputID"], "");
    }
    EXPECT_EQ(events[0]["params"]["deviceType"], 2);
    // refCount belongs to the disconnection; a connection must leave the key out instead of
    // sending zero.
    EXPECT_FALSE(events[0]["params"].contains("refCount"));
    EXPECT_EQ(events[1]["params"]["deviceType"], 5);
    EXPECT_EQ(events[1]["params"]["refCount"], 0);
}

TEST_F(ExperimentControlEventsTest, AChangedCameraListIsAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        CameraManager& cameras = *CameraManager::GetInstance();
        cameras.mCameraListChanged.Raise(cameras);
    }));
    // Comparing the full list shows that the camera change sends this one event and nothing beside
    // it.
    EXPECT_EQ(EventsOf(mPanel),
              JsonValue::array({{{"name", "CamerasChanged"}, {"params", JsonValue::object()}}}));
}

// Plays a file opening by raising its start and completion events around runs and a sensor that
// already exist, after clearing what the panel knew of them.
TEST_F(ExperimentControlEventsTest, AnOpenedFileWithOneSensorUsesItsRateAndMakesItsRunsRenamable)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    std::string force;
    int unit = 0;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    const QUuid sensor = SensorIds().front();
    int32_t runs[2] = {0, 0};
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl& control = *ZExperimentControl::GetInstance();
        runs[0] = control.CreateRun();
        runs[1] = control.CreateRun();
        // What a reset leaves: no run known to the panel, no target.
        Panel()->OnSubsystemReset();
        // With the target emptied, finding the sensor as target after completion proves that
        // opening the file chose it.
        EcEventsSettings()->SetTargetSensor(QUuid());
        // The case under test is a single sensor, so the number of settings entries is checked
        // before the file events are raised.
        ASSERT_EQ(EcEventsSettings()->GetSensorSettings().size(), 1);
        control.FileOpenStarted.Raise(control, ZEventArgs());
        control.FileOpenCompleted.Raise(control, ZEventArgs());
        EXPECT_EQ(EcEventsSettings()->GetTargetSensor(), sensor);
        EXPECT_FALSE(EcEventsSettings()->GetUseCommonRate());
        // A rename is ignored for runs the panel does not know, so the event expected below shows
        // that opening taught it the runs. The second run is used to show that more than the first
        // was picked up.
        ZDataRepository::GetParameterControl()->SetRunParameterValueByNumber(
            static_cast<uint32_t>(runs[1]), FixedIds::kRunNameParameterID, QStringLiteral("Opened"));
    }));
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "RunRenamed"),
              JsonValue::array({{{"RunNumber", runs[1]}, {"RunName", "Opened"}}}));
}

TEST_F(ExperimentControlEventsTest, ASensorIsQualifiedOnlyWhileItHasATwin)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    std::string force;
    int unit = 0;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    EventsOf(mPanel);
    // Raises SensorChanged for the front sensor or with no sensor at all. The sensor is fetched on
    // the worker at the time of the raise.
    auto raiseChanged = [&](bool withSensor) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            Halyx::IHalyx& root = *Halyx::GetHalyx();
            Halyx::SensorEventArgs args(withSensor ? root.GetSensors().front() : nullptr);
            root.SensorChanged.Raise(root, args);
        }));
    };
    raiseChanged(false);
    raiseChanged(true);
    const std::string first = EcEventsId(SensorIds().front());
    // Without a sensor the event still goes out, with empty params; a sensor without a twin gets
    // an empty qualifier. The array also fixes the order of the two raises above.
    EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "SensorIDNameChanged"),
              JsonValue::array({JsonValue::object(), {{"sensorEUID", first}, {"qualifier", ""}}}));

    mDevice->PlugSensor(1, 4103);
    ASSERT_TRUE(AwaitSensorCount(2));
    // Plugging the twin already renames the first sensor, so those events are dropped to count
    // just the one raised next.
    EventsOf(mPanel);
    raiseChanged(true);
    const JsonValue renamed = EcEventsNamed(EventsOf(mPanel), "SensorIDNameChanged");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["sensorEUID"], first);
    EXPECT_FALSE(renamed[0]["qualifier"].get<std::string>().empty());
}

// Follows the root's list of ignored device names while a sensor on a named interface connects,
// disconnects and is removed.
TEST_F(ExperimentControlEventsTest, APairableSensorsInterfaceIsRememberedUntilItsSensorGoes)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    FakeHardwareInterface wireless;
    wireless.mName = QStringLiteral("Wireless \"unit\"");
    // The interface is declared first because the sensor keeps a pointer to it, and locals are
    // destroyed in reverse order.
    FakeHardwareSensor pairable(1, &wireless);
    pairable.mSensorID = 2042;
    pairable.mName = QStringLiteral("Probe \"x\"");
    // Asks the root itself whether the name is listed, on the worker, so the check does not lean
    // on the panel's events.
    auto remembered = [&] {
        bool listed = false;
        RunOn(DataEngineController::GetWorker(),
              [&] { listed = Halyx::GetHalyx()->IsIgnoredDeviceName(wireless.mName); });
        return listed;
    };
    // The two connections in a row are followed by a single disconnection that must already clear
    // the name, so connections are not counted. The last step shows that a removal clears it too,
    // without a disconnection before it.
    const struct
    {
        ZEvent<Halyx::IHalyx&, Halyx::SensorEventArgs&> Halyx::IHalyx::*event;
        const char* pageEvent;
        bool listedAfter;
    } steps[] = {
        {&Halyx::IHalyx::SensorConnected, "SensorConnected", true},
        {&Halyx::IHalyx::SensorConnected, "SensorConnected", true},
        {&Halyx::IHalyx::SensorDisconnected, "SensorDisconnected", false},
        {&Halyx::IHalyx::SensorConnected, "SensorConnected", true},
        {&Halyx::IHalyx::SensorRemoved, "SensorRemoved", false},
    };
    for (const auto& step : steps) {
        RaiseOnRoot(step.event, Halyx::SensorEventArgs(&pairable));
        EXPECT_EQ(remembered(), step.listedAfter) << step.pageEvent;
        const JsonValue raised = EcEventsNamed(EventsOf(mPanel), step.pageEvent);
        ASSERT_EQ(raised.size(), 1u) << step.pageEvent;
        EXPECT_EQ(raised[0]["name"], "Probe \"x\"");
        EXPECT_EQ(raised[0]["SensorEUID"], EcEventsId(pairable.mEUID));
    }
}

TEST_F(ExperimentControlEventsTest, WhatAnAddedSensorAnnouncesDependsOnItsKindAndTheScopes)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    // Stands for an open scope. It is handed to the panel's created and deleted handlers directly,
    // just for the rows that need it.
    ProbeViewModel scope(QUuid::createUuid(), 2);
    // The first rows vary the sensor's kind: a photogate or sensor 23008 announces
    // CanRecordChanged in place of SensorAdded. The later rows vary on-board and scope: sensor 100
    // becomes unusable just when both are true, and sensor 2014 stays usable even then.
    const struct
    {
        int32_t sensorId;
        bool photogate;
        bool onboard;
        bool scopeOpen;
        const char* announced;
        bool staysUsable;
    } cases[] = {
        {100, false, false, false, "SensorAdded", true},
        {2500, false, false, false, "SensorAdded", true},
        {100, true, false, false, "CanRecordChanged", true},
        {23008, false, false, false, "CanRecordChanged", true},
        // With a scope open an on-board sensor is set aside, except the sound input.
        {100, false, true, false, "SensorAdded", true},
        {100, false, true, true, "SensorAdded", false},
        {100, false, false, true, "SensorAdded", true},
        {2014, false, true, true, "SensorAdded", true},
    };
    for (const auto& item : cases) {
        EcEventsSensor sensor;
        sensor.mSensorID = item.sensorId;
        sensor.mPhotogateTimer = item.photogate;
        sensor.mInGroup22 = item.onboard;
        if (item.scopeOpen) {
            ASSERT_TRUE(
                RunOn(DataEngineController::GetWorker(), [&] { Panel()->OnViewModelCreated(&scope); }));
        }
        // Opening the scope may send events of its own, so they are dropped before the sensor is
        // added.
        EventsOf(mPanel);
        RaiseOnRoot(&Halyx::IHalyx::SensorAdded, Halyx::SensorEventArgs(&sensor));
        const JsonValue events = EventsOf(mPanel);
        const std::string what = std::to_string(item.sensorId) + (item.scopeOpen ? " in scope mode" : "");
        const JsonValue announced = EcEventsNamed(events, item.announced);
        ASSERT_EQ(announced.size(), 1u) << what;
        if (std::string(item.announced) == "SensorAdded") {
            // The flag covers the ids from 2018 to 2999: sensor 2500 gives 1, while 100 and 2014
            // give 0.
            EXPECT_EQ(announced[0]["IsBLESensor"], item.sensorId >= 2018 && item.sensorId <= 2999 ? 1 : 0)
                << what;
            EXPECT_TRUE(announced[0]["CanStartRecording"].is_boolean()) << what;
            EXPECT_TRUE(EcEventsNamed(events, "CanRecordChanged").empty()) << what;
        } else {
            // CanStartRecording is a number in this event but a boolean in SensorAdded, so the
            // type is checked in both branches.
            EXPECT_TRUE(announced[0]["CanStartRecording"].is_number()) << what;
            EXPECT_TRUE(EcEventsNamed(events, "SensorAdded").empty()) << what;
        }
        EXPECT_EQ(sensor.mEnabled, item.staysUsable) << what;
        // The scope is closed again within the same round, so the next row starts without one.
        if (item.scopeOpen) {
            ASSERT_TRUE(
                RunOn(DataEngineController::GetWorker(), [&] { Panel()->OnViewModelDeleted(&scope); }));
        }
    }
}

TEST_F(ExperimentControlEventsTest, SensorStateAndMeasurementEventsNameTheirObjectsUnlessInternal)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(true));
    FakeHardwareSensor sensor(2);
    sensor.mName = QStringLiteral("Probe </script>");
    // The sensor has two measurements and the second is internal, so the loop below can compare
    // both kinds on the same sensor.
    sensor.At(1).mInternal = true;
    const std::string sensorId = EcEventsId(sensor.mEUID);
    RaiseOnRoot(&Halyx::IHalyx::SensorTurnedOn, Halyx::SensorEventArgs(&sensor));
    RaiseOnRoot(&Halyx::IHalyx::SensorTurnedOff, Halyx::SensorEventArgs(&sensor));
    const JsonValue toggled = EcEventsNamed(EventsOf(mPanel), "SensorToggled");
    ASSERT_EQ(toggled.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(toggled[i]["name"], "Probe </script>");
        EXPECT_EQ(toggled[i]["ID"], sensorId);
        // Turning on was raised first, so entry 0 must say false and entry 1 true.
        EXPECT_EQ(toggled[i]["TurnedOff"], i == 1);
        EXPECT_TRUE(toggled[i].contains("SamplingOptions"));
    }

    for (int index = 0; index < 2; ++index) {
        Halyx::IMeasurement* measurement = &sensor.At(index);
        RaiseOnRoot(&Halyx::IHalyx::MeasurementAdded, Halyx::MeasurementAddedEventArgs(measurement, false));
        RaiseOnRoot(&Halyx::IHalyx::MeasurementRemoved,
                    Halyx::MeasurementRemovedEventArgs(measurement, false));
        const JsonValue events = EventsOf(mPanel);
        const bool internal = index == 1;
        EXPECT_EQ(EcEventsNamed(events, "MeasurementAdded").size(), internal ? 0u : 1u);
        // For index 0 the event names the sensor and the measurement; for the internal one at
        // index 1 neither adding nor removing may reach the page.
        EXPECT_EQ(EcEventsNamed(events, "MeasurementRemoved"),
                  internal ? JsonValue::array()
                           : JsonValue::array({{{"SensorEUID", sensorId},
                                                {"MeasurementEUID", EcEventsId(sensor.At(index).mEUID)}}}));
    }
}

TEST_F(ExperimentControlEventsTest, OnlyTheHeatersCalibrationAndCooldownCommandsRefreshTheOptions)
{
    ASSERT_NO_FATAL_FAILURE(StartPanel(false));
    FakeHardwareInterface heater;
    heater.mType = 1065;
    // The range goes past both ends of the refreshing commands 6 to 9, so 5 and 10 check the
    // borders. Events are read in each round, which ties a refresh to its own command.
    for (int32_t command = 0; command <= 10; ++command) {
        RaiseOnRoot(&Halyx::IHalyx::MeltTempCommand,
                    Halyx::MeltTempCommandEventArgs(&heater, command, -1, 0));
        const bool refreshed = command >= 6 && command <= 9;
        EXPECT_EQ(EcEventsNamed(EventsOf(mPanel), "SamplingOptionsUpdated").size(), refreshed ? 1u : 0u)
            << command;
    }
}
