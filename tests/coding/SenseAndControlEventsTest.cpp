// The block editor's palette kept current on the running engine: block-coding view models made by the
// page's request hear the programmable units, their sensors, outputs and accessories, and typed-in
// measurements come and go, and raise their "Blockly" page events, which run as page scripts.
#include "coding/SenseAndControlFixture.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "viewmodels/ProbeViewModel.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Whether the event parameters hold that text under the key.
bool Holds(const JsonValue& params, const std::string& key, const std::string& text)
{
    return params.is_object() && params.contains(key) && params.at(key) == text;
}

class SenseAndControlEventsTest : public SenseAndControlTest
{
protected:
    static constexpr int32_t kSupplyType = 1073;
    static constexpr int32_t kZeroProbe = 4193;

    void SetUp() override
    {
        SenseAndControlTest::SetUp();
        AddDatasheets("coding-events.xml");
    }
    // The probe leaves the process-wide datasheets with the test; the interfaces go with the base's.
    void TearDown() override
    {
        RunOn(DataEngineController::GetWorker(), [] {
            QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
            QDomElement sensors = document.documentElement().firstChildElement(QStringLiteral("Sensors"));
            for (QDomElement e = sensors.firstChildElement(); !e.isNull();) {
                const QDomElement next = e.nextSiblingElement();
                if (e.attribute(QStringLiteral("ID")).toInt() == kZeroProbe) {
                    sensors.removeChild(e);
                }
                e = next;
            }
        });
        SenseAndControlTest::TearDown();
    }

    // Every page event raised so far, kept per source in the order raised.
    void Collect()
    {
        for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
            if (event["source"].is_string()) {
                mEvents[event["source"].get<std::string>()].push_back(
                    {{"name", event["name"]}, {"params", event["params"]}});
            }
        }
    }
    // The "Blockly" events of the view model since the last Forget.
    JsonValue Blockly(const std::string& viewModel)
    {
        Collect();
        JsonValue found = JsonValue::array();
        for (const JsonValue& event : mEvents[viewModel]) {
            if (event["name"].get<std::string>().rfind("Blockly", 0) == 0) {
                found.push_back(event);
            }
        }
        return found;
    }
    static Names NamesOf(const JsonValue& events)
    {
        Names names;
        for (const JsonValue& event : events) {
            names.push_back(event["name"].get<std::string>());
        }
        return names;
    }
    // Waits until the view model raised an event of that name whose parameters pass the check.
    bool Await(const std::string& viewModel, const char* name,
               const std::function<bool(const JsonValue&)>& accept = {})
    {
        return WaitFor(
            [&] {
                for (const JsonValue& event : Blockly(viewModel)) {
                    if (event["name"] == name && (!accept || accept(event.at("params")))) {
                        return true;
                    }
                }
                return false;
            },
            20000);
    }
    // Waits until the last name the view model gave the item (params[key] == id) under nameKey is name.
    bool AwaitLastName(const std::string& viewModel, const char* key, const std::string& id,
                       const char* nameKey, const std::string& name)
    {
        return WaitFor(
            [&] {
                std::string last;
                for (const JsonValue& event : Blockly(viewModel)) {
                    const JsonValue& p = event["params"];
                    if (Holds(p, key, id) && p.contains(nameKey) && p.at(nameKey).is_string()) {
                        last = p.at(nameKey).get<std::string>();
                    }
                }
                return last == name;
            },
            20000);
    }
    void Forget()
    {
        Collect();
        mEvents.clear();
    }
    // The view model's "Blockly" events raised by the work alone: it runs on the worker between the
    // polls, which raise nothing of their own meanwhile.
    JsonValue RaisedBy(const std::string& viewModel, const std::function<void()>& work)
    {
        Forget();
        QStringList scripts;
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            mSink.Take();
            work();
            scripts = mSink.Take();
        }));
        mEvents.clear();
        for (const JsonValue& event : EvaluatePageEvents(scripts)) {
            mEvents[event["source"].get<std::string>()].push_back(
                {{"name", event["name"]}, {"params", event["params"]}});
        }
        return Blockly(viewModel);
    }
    // A unit in reach of the dongle; its interface's braced EUID once the root linked it.
    std::string Link(const QString& name, int32_t type, const QVector<uint16_t>& ids,
                     const std::function<void(SimulatedWirelessSensor&)>& setUp = {})
    {
        if (AddLinkedUnit(name, type, ids, setUp) == nullptr) {
            return std::string();
        }
        std::string id;
        WaitFor(
            [&] {
                id = LinkedInterfaceId(name);
                return !id.empty();
            },
            20000);
        return id;
    }
    static bool OnWorker(const std::function<void()>& work)
    {
        return RunOn(DataEngineController::GetWorker(), work);
    }
    // The unit's own name, which the root reads once it is linked and which labels its interface.
    static std::function<void(SimulatedWirelessSensor&)> Named(const char* label)
    {
        const QByteArray text(label);
        return [text](SimulatedWirelessSensor& unit) {
            unit.Extras().SetName(0, std::vector<uint8_t>(text.begin(), text.end()));
        };
    }
    // The interface with that braced EUID; call on the worker.
    static Halyx::IInterface* InterfaceOf(const std::string& id)
    {
        return KorvoHardware::GetInstance()->FindInterfaceByUuid(
            QUuid::fromString(QString::fromStdString(id)));
    }
    // The root drops the unit as the page's disconnect request lets go of it.
    void Disconnect(const std::string& interfaceId)
    {
        EXPECT_EQ(Ask("SensorHandler", "disconnect", {{"interfaceEUID", interfaceId}}), JsonValue(true));
    }

    std::map<std::string, JsonValue> mEvents;
};

TEST_F(SenseAndControlEventsTest, UnitsAndTheirSensorComeAndGoInOrderForEveryEditor)
{
    const std::string first = CreateSenseAndControl();
    const std::string second = CreateSenseAndControl();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);

    // The LED unit with its probe built in; linked, it is told apart from the others by its label.
    const std::string brixel = Link(QStringLiteral("Brixel 111-222"), kBrixelType, {4101});
    ASSERT_FALSE(brixel.empty());
    ASSERT_TRUE(Await(first, "BlocklyMeasurementAdded"));
    // The motor unit holds a stored program that does not run; the editor asks once it is linked.
    const std::string actuon =
        Link(QStringLiteral("Actuon 333-444"), kActuonType, {0, 0}, [](SimulatedWirelessSensor& unit) {
            unit.Extras().SetResult(62, {0, 2, 1});
        });
    ASSERT_FALSE(actuon.empty());
    ASSERT_TRUE(Await(first, "BlocklyActuonStatusChanged"));
    Disconnect(brixel);
    ASSERT_TRUE(Await(first, "BlocklyBrixelRemoved"));

    // The second unit letters both; the letter renames the first unit's measurement and sensor.
    const JsonValue events = Blockly(first);
    EXPECT_EQ(NamesOf(events),
              (Names{"BlocklyBrixelAdded", "BlocklySensorAdded", "BlocklyMeasurementAdded",
                     "BlocklyMeasurementRenamed", "BlocklySensorRenamed", "BlocklyActuonAdded",
                     "BlocklyActuonChanged", "BlocklySensorRenamed", "BlocklyActuonConnected",
                     "BlocklyActuonStatusChanged", "BlocklyMeasurementRemoved", "BlocklySensorRemoved",
                     "BlocklyBrixelRemoved"}));
    for (const JsonValue& event : events) {
        const std::string name = event["name"].get<std::string>();
        const bool aboutActuon = name.find("Actuon") != std::string::npos;
        if (name.find("Brixel") != std::string::npos || aboutActuon) {
            EXPECT_TRUE(Holds(event["params"], "interfaceUUID", aboutActuon ? actuon : brixel))
                << event.dump();
        }
    }
    const JsonValue& status = events[8]["params"];
    EXPECT_EQ(status["codeUploaded"], 1);
    EXPECT_EQ(status["codeExecuting"], 0);
    // Both editors hear the same, each under its own id.
    EXPECT_EQ(Blockly(second), events);

    // Deleted by the page after their sources went, the editors leave every event they joined.
    for (const std::string& editor : {first, second}) {
        Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", editor}});
    }
    ASSERT_TRUE(OnWorker([&] {
        EXPECT_EQ(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(first))),
            nullptr);
    }));
    Forget();
    Disconnect(actuon);
    ASSERT_TRUE(WaitFor([&] { return LinkedInterfaceId(QStringLiteral("Actuon 333-444")).empty(); }, 20000));
    EXPECT_EQ(Blockly(first), JsonValue::array());
}

TEST_F(SenseAndControlEventsTest, ProgramStatusesReadAsUploadedAndExecuting)
{
    const std::string editor = CreateSenseAndControl();
    const std::string actuon = Link(QStringLiteral("Actuon 333-444"), kActuonType, {0, 0});
    ASSERT_FALSE(actuon.empty());
    struct Case
    {
        int32_t status;
        const char* params; // null: nothing raised
    } cases[] = {
        {0, R"({"codeUploaded":true,"codeExecuting":false})"},
        {1, nullptr},
        {2, R"({"codeUploaded":false,"codeExecuting":false})"},
        {3, R"({"codeUploaded":true,"codeExecuting":true})"},
        {4, R"({"codeUploaded":true,"codeExecuting":false})"},
        {5, R"({"codeUploaded":true,"codeExecuting":false})"},
        {6, nullptr},
        {-1, nullptr},
    };
    for (const Case& c : cases) {
        const JsonValue events = RaisedBy(editor, [&] {
            Halyx::IHalyx& root = *KorvoHardware::GetInstance();
            Halyx::KorvocodeStatusChangedEventArgs args(InterfaceOf(actuon), c.status);
            root.KorvocodeStatusChanged.Raise(root, args);
        });
        if (c.params == nullptr) {
            EXPECT_EQ(events, JsonValue::array()) << c.status;
            continue;
        }
        JsonValue expected = JsonValue::parse(c.params);
        expected["interfaceUUID"] = actuon;
        EXPECT_EQ(events, JsonValue::array({{{"name", "BlocklyActuonStatusChanged"}, {"params", expected}}}))
            << c.status;
    }
}

// The same kind of output on two supplies: each is named with its supply's label while there are two,
// and the one left is named plainly again.
TEST_F(SenseAndControlEventsTest, OutputsOnTwoInterfacesAreQualifiedAndRenamed)
{
    const std::string editor = CreateSenseAndControl();
    const std::string left = Link(QStringLiteral("Supply 111-222"), kSupplyType, {}, Named("Left"));
    ASSERT_FALSE(left.empty());
    ASSERT_TRUE(Await(editor, "BlocklyOutputAdded"));
    Forget();
    // A label with a quote, a placeholder and a backslash reaches the editor as it is.
    const std::string rightLabel = "R\"%2\\";
    const std::string right =
        Link(QStringLiteral("Supply 333-444"), kSupplyType, {}, Named(rightLabel.c_str()));
    ASSERT_FALSE(right.empty());

    // Each output's id with its plain and qualified names.
    struct Output
    {
        std::string id;
        std::string plain;
        std::string qualified;
    } leftOutput, rightOutput;
    ASSERT_TRUE(OnWorker([&] {
        for (auto [interfaceId, output] : {std::pair(left, &leftOutput), std::pair(right, &rightOutput)}) {
            Halyx::IOutput* found = InterfaceOf(interfaceId)->GetOutputs().value(0);
            ASSERT_NE(found, nullptr);
            output->id = found->GetEUID().toString().toStdString();
            output->plain = found->GetName().toStdString();
            output->qualified = found->GetDisplayName().toStdString();
        }
    }));
    ASSERT_NE(leftOutput.qualified, leftOutput.plain);
    const std::string supply =
        ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(kSupplyType).toStdString();
    // The unit's label comes once it is linked, so the names the editor holds last are what counts.
    const auto holds = [&](const char* key, const std::string& id, const char* nameKey,
                           const std::string& name) { return AwaitLastName(editor, key, id, nameKey, name); };
    const auto about = [](const std::string& key, const std::string& id) {
        return [key, id](const JsonValue& p) { return Holds(p, key, id); };
    };
    EXPECT_TRUE(Await(editor, "BlocklyOutputAdded", about("outputUUID", rightOutput.id)));
    EXPECT_TRUE(Await(editor, "BlocklyCodableInterfaceAdded", about("interfaceUUID", right)));
    EXPECT_TRUE(holds("outputUUID", leftOutput.id, "outputName", leftOutput.qualified));
    EXPECT_TRUE(holds("outputUUID", rightOutput.id, "outputName", rightOutput.qualified));
    EXPECT_TRUE(holds("interfaceUUID", left, "interfaceName", supply + ", Left"));
    EXPECT_TRUE(holds("interfaceUUID", right, "interfaceName", supply + ", " + rightLabel));

    Disconnect(right);
    ASSERT_TRUE(Await(editor, "BlocklyCodableInterfaceRemoved", about("interfaceUUID", right)));
    EXPECT_TRUE(Await(editor, "BlocklyOutputRemoved", about("outputUUID", rightOutput.id)));
    EXPECT_TRUE(holds("outputUUID", leftOutput.id, "outputName", leftOutput.plain));
    EXPECT_TRUE(holds("interfaceUUID", left, "interfaceName", supply));
}

// Two LED units with the same probe: while both are there, units and probes carry the units' labels.
TEST_F(SenseAndControlEventsTest, TwoUnitsOfAKindAndTheirProbesAreToldApart)
{
    const std::string editor = CreateSenseAndControl();
    const std::string one = Link(QStringLiteral("Brixel 111-222"), kBrixelType, {4101}, Named("One"));
    ASSERT_FALSE(one.empty());
    ASSERT_TRUE(Await(editor, "BlocklySensorAdded"));
    const std::string two = Link(QStringLiteral("Brixel 555-666"), kBrixelType, {4101}, Named("Two"));
    ASSERT_FALSE(two.empty());

    // Each unit's probe with its plain and qualified names.
    struct Probe
    {
        std::string id;
        std::string plain;
        std::string qualified;
    } probes[2];
    std::string brixel;
    ASSERT_TRUE(WaitFor(
        [&] {
            bool both = false;
            OnWorker([&] {
                brixel = ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(kBrixelType).toStdString();
                int found = 0;
                for (const std::string& unit : {one, two}) {
                    const QVector<Halyx::ISensor*> sensors = InterfaceOf(unit)->GetSensors();
                    if (!sensors.isEmpty()) {
                        probes[found++] = {sensors.first()->GetEUID().toString().toStdString(),
                                           sensors.first()->GetName().toStdString(),
                                           sensors.first()->GetFullName().toStdString()};
                    }
                }
                both = found == 2 && probes[1].qualified != probes[1].plain;
            });
            return both;
        },
        20000));
    EXPECT_TRUE(AwaitLastName(editor, "interfaceUUID", one, "interfaceName", brixel + ", One"));
    EXPECT_TRUE(AwaitLastName(editor, "interfaceUUID", two, "interfaceName", brixel + ", Two"));
    for (const Probe& probe : probes) {
        EXPECT_TRUE(AwaitLastName(editor, "SensorUUID", probe.id, "SensorName", probe.qualified))
            << probe.qualified;
    }

    // The one left is named by its type alone again.
    Disconnect(two);
    ASSERT_TRUE(Await(editor, "BlocklyBrixelRemoved",
                      [&](const JsonValue& p) { return Holds(p, "interfaceUUID", two); }));
    EXPECT_TRUE(AwaitLastName(editor, "interfaceUUID", one, "interfaceName", brixel));
}

TEST_F(SenseAndControlEventsTest, ASensorTurnedOffLeavesThePaletteAndComesBackTurnedOn)
{
    const std::string editor = CreateSenseAndControl();
    const std::string actuon = Link(QStringLiteral("Actuon 333-444"), kActuonType, {kZeroProbe, 0});
    ASSERT_FALSE(actuon.empty());
    ASSERT_TRUE(Await(editor, "BlocklyMeasurementAdded"));
    Halyx::ISensor* probe = nullptr;
    std::string sensorId;
    std::string measurementId;
    ASSERT_TRUE(OnWorker([&] {
        probe = KorvoHardware::GetInstance()->FindSensorById(kZeroProbe);
        ASSERT_NE(probe, nullptr);
        sensorId = probe->GetEUID().toString().toStdString();
        measurementId = probe->GetMeasurements().value(0)->GetEUID().toString().toStdString();
    }));
    const auto rename = [&](const char* name) {
        return [&, name] {
            ZData::GetRepository()
                ->GetDataSource(QUuid::fromString(QString::fromStdString(measurementId)))
                ->SetLongName(QString::fromLatin1(name));
        };
    };
    const auto turn = [&](bool on) { return [&, on] { probe->SetTurnedOn(on); }; };

    JsonValue events = RaisedBy(editor, turn(false));
    EXPECT_EQ(NamesOf(events), (Names{"BlocklyZeroedSensorRemoved", "BlocklyMeasurementRemoved"}));
    EXPECT_EQ(events[0]["params"]["SensorUUID"], sensorId);
    EXPECT_EQ(events[1]["params"]["MeasurementEUID"], measurementId);
    // Off the palette, its renaming is not news to the editor.
    EXPECT_EQ(RaisedBy(editor, rename("Spin")), JsonValue::array());

    events = RaisedBy(editor, turn(true));
    EXPECT_EQ(NamesOf(events), (Names{"BlocklyZeroedSensorAdded", "BlocklyMeasurementAdded"}));
    EXPECT_EQ(events[0]["params"]["SensorUUID"], sensorId);
    EXPECT_EQ(events[1]["params"]["MeasurementEUID"], measurementId);
    events = RaisedBy(editor, rename("Twist"));
    EXPECT_EQ(NamesOf(events), (Names{"BlocklyMeasurementRenamed"}));
}

TEST_F(SenseAndControlEventsTest, OnlyTheAccessoryTypesBlocksDriveAreAnnounced)
{
    const std::string editor = CreateSenseAndControl();
    const std::string label = "A\"%2\\";
    const std::string actuon =
        Link(QStringLiteral("Actuon 333-444"), kActuonType, {0, 0}, Named(label.c_str()));
    ASSERT_FALSE(actuon.empty());
    using RootEvent = ZEvent<Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs&> Halyx::IHalyx::*;
    struct Case
    {
        RootEvent event;
        int32_t type;
        const char* raised; // null: nothing
    } cases[] = {
        {&Halyx::IHalyx::AccessoryAdded, 2, "BlocklyAccessoryAdded"},
        {&Halyx::IHalyx::AccessoryRenamed, 2, "BlocklyAccessoryRenamed"},
        {&Halyx::IHalyx::AccessoryRemoved, 2, "BlocklyAccessoryRemoved"},
        {&Halyx::IHalyx::AccessoryAdded, 5, "BlocklyAccessoryAdded"},
        {&Halyx::IHalyx::AccessoryRenamed, 5, "BlocklyAccessoryRenamed"},
        {&Halyx::IHalyx::AccessoryRemoved, 5, "BlocklyAccessoryRemoved"},
        {&Halyx::IHalyx::AccessoryAdded, 3, nullptr},
        {&Halyx::IHalyx::AccessoryRenamed, 3, nullptr},
        {&Halyx::IHalyx::AccessoryRemoved, 3, nullptr},
        {&Halyx::IHalyx::AccessoryAdded, 1, nullptr},
    };
    for (const Case& c : cases) {
        const JsonValue events = RaisedBy(editor, [&] {
            Halyx::IHalyx& root = *KorvoHardware::GetInstance();
            Halyx::AccessoryChangedEventArgs args(InterfaceOf(actuon), c.type);
            (root.*c.event).Raise(root, args);
        });
        if (c.raised == nullptr) {
            EXPECT_EQ(events, JsonValue::array()) << c.type;
            continue;
        }
        ASSERT_EQ(NamesOf(events), Names{c.raised}) << c.type;
        const JsonValue& params = events[0]["params"];
        EXPECT_EQ(params["accessoryUUID"], actuon);
        if (c.event == &Halyx::IHalyx::AccessoryRemoved) {
            EXPECT_EQ(params.size(), 1u);
        } else {
            EXPECT_EQ(params["accessoryType"], std::to_string(c.type));
            // Named after the unit's label, which is inserted once and as it is.
            const std::string name = params["accessoryName"].get<std::string>();
            EXPECT_EQ(name.find(label), name.size() - label.size()) << name;
        }
    }
}

TEST_F(SenseAndControlEventsTest, ATypedInMeasurementIsFollowedUntilItIsDeleted)
{
    const std::string editor = CreateSenseAndControl();
    const std::string id = CreateTypedIn("Height");
    ASSERT_FALSE(id.empty());
    const auto about = [&](const JsonValue& p) { return Holds(p, "MeasurementEUID", id); };
    EXPECT_TRUE(Await(editor, "BlocklyMeasurementAdded", about));
    Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", id}});
    EXPECT_TRUE(Await(editor, "BlocklyDataSetListUpdated", about));

    // Each run deleted updates the list; the last one leaves it empty, and still the editor hears of it.
    const QUuid uuid = QUuid::fromString(QString::fromStdString(id));
    JsonValue events = RaisedBy(editor, [&] {
        auto* typedIn =
            dynamic_cast<ZData::IUserEnteredDataMeasurement*>(ZData::GetRepository()->GetDataSource(uuid));
        ASSERT_NE(typedIn, nullptr);
        QList<QUuid> runs;
        typedIn->GetDataSetIDs(runs, 13);
        ASSERT_EQ(runs.size(), 2);
        for (const QUuid& run : runs) {
            typedIn->DeleteUserDataSet(run, false);
        }
    });
    ASSERT_EQ(NamesOf(events), (Names{"BlocklyDataSetListUpdated", "BlocklyDataSetListUpdated"}));
    EXPECT_EQ(events[0]["params"]["DataSetList"].size(), 1u);
    EXPECT_EQ(events[1]["params"], JsonValue({{"MeasurementEUID", id}, {"DataSetList", JsonValue::array()}}));

    const auto rename = [&](const char* name) {
        return [&, name] {
            ZData::IRepository* repository = ZData::GetRepository();
            ZData::IDataSource* source = repository->GetDataSource(uuid);
            (source != nullptr ? source : repository->GetDeletedDataSource(uuid))->SetLongName(name);
        };
    };
    events = RaisedBy(editor, rename("Depth"));
    EXPECT_EQ(NamesOf(events), (Names{"BlocklyMeasurementRenamed"}));
    events = RaisedBy(editor, [&] { EXPECT_TRUE(ZData::GetRepository()->DeleteDataSource(uuid, true)); });
    ASSERT_EQ(NamesOf(events), (Names{"BlocklyMeasurementRemoved"}));
    EXPECT_TRUE(about(events[0]["params"]));
    // Deleted, its renaming is nothing to the editor.
    EXPECT_EQ(RaisedBy(editor, rename("Width")), JsonValue::array());
}

} // namespace
