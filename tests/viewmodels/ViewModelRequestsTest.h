#pragma once

#include "handlers/SensorBusEngineRequests.h"
#include "viewmodels/ProbeViewModel.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "viewmodels/ViewModelHandler.h"
#include "support/StoredDataSets.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

// View models on the running engine: created and asked through the dispatcher, on typed-in
// measurements whose values the test appends, beside the simulated two-port sensor-bus link.
class ViewModelRequestsTest : public SensorBusRequestsTest
{
protected:
    // The two-port link, whose stream a recording reads.
    ViewModelRequestsTest() { mDevice = std::make_shared<SimulatedModulonDevice>(2, 2); }

    std::string Create(int type)
    {
        const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", type}});
        return made.is_object() && made["ViewModelID"].is_string() ? made["ViewModelID"].get<std::string>()
                                                                   : std::string();
    }
    JsonValue RequestTo(const std::string& viewModel, JsonValue params)
    {
        params["ViewModelID"] = viewModel;
        return Ask("ViewModelHandler", "ViewModelRequest", params);
    }
    // The last reply's result is written exactly as the JSON writer writes the value the page reads
    // from it: the same members in the same order, the same number forms.
    void ExpectLastResultWrittenAsItReads()
    {
        ASSERT_FALSE(mOutput.texts.empty());
        const std::string& text = mOutput.texts.back();
        std::string result;
        ASSERT_TRUE(WriteJson(mOutput.Parsed(mOutput.texts.size() - 1)["result"], result));
        EXPECT_NE(text.find("\"result\":" + result + ",\"jsonrpc\":"), std::string::npos) << text;
    }
    // A typed-in measurement in that unit with one run; its EUID.
    std::string TypedIn(const char* name, const char* unit = "cm")
    {
        const JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                      {{"measurementName", name},
                                       {"unitName", unit},
                                       {"getNewSetGetsPriorSetDataBool", false},
                                       {"protectDataFromRunDeletion", false}});
        const std::string id = created.is_object() && created["measurementEUID"].is_string()
                                   ? created["measurementEUID"].get<std::string>()
                                   : std::string();
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", id}});
        return id;
    }
    static ZData::IDataMeasurement* Measurement(const std::string& id)
    {
        return ZData::GetRepository()->GetDataMeasurement(QUuid::fromString(QString::fromStdString(id)));
    }
    static int UnitOf(const std::string& id)
    {
        int unit = -1;
        RunOn(DataEngineController::GetWorker(), [&] { unit = Measurement(id)->GetUnit(); });
        return unit;
    }
    // The measurement's latest run; null when it has none. Call on the engine's worker.
    static ZDataSet* LatestRun(const std::string& id)
    {
        const QList<ZDataSet*> sets = StoredDataSets(*Measurement(id), 13);
        ZDataSet* latest = nullptr;
        for (ZDataSet* set : sets) {
            latest =
                latest == nullptr || set->GetDataGroupNumber() > latest->GetDataGroupNumber() ? set : latest;
        }
        return latest;
    }
    // A new time-based measurement whose run 1 (the data set of that id) holds the (time, value) points; its
    // EUID goes to id. Call on the engine's worker.
    static ZDataSet* RecordRun(const QUuid& run, const std::vector<double>& times,
                               const std::vector<double>& values, std::string& id)
    {
        auto* repository = dynamic_cast<ZDataRepository*>(ZData::GetRepository());
        if (repository == nullptr) {
            ADD_FAILURE() << "no repository";
            return nullptr;
        }
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        repository->AddDataSource(source->GetDataSourceInterface());
        source->CreateDataSetWithStorages(1, 1, run, QStringLiteral("Run 1"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(run);
        for (size_t i = 0; dataSet != nullptr && i < times.size() && i < values.size(); ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(times[i]), ZStoredValue(values[i])), 0u);
        }
        id = source->GetEUID().toString().toStdString();
        return dataSet;
    }
    // Appends a value to the measurement's latest run, at the next index.
    static void Append(const std::string& id, double value)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZDataSet* latest = LatestRun(id);
            ASSERT_NE(latest, nullptr);
            static double index = 0;
            EXPECT_EQ(latest->AppendValue(ZStoredValue(++index), ZStoredValue(value)), 0u);
        }));
    }
    // Starts or ends a collection into run 1 of every measurement.
    static void Collect(bool on)
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [on] {
            if (on) {
                ZDataRepository::GetInstance()->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false,
                                                                DBL_MAX);
            } else {
                ZDataRepository::GetInstance()->EndCollection();
            }
        }));
    }
    // Plugs the device at 1-5 and waits until the root made its interface; the EUID of the first output of a
    // connected interface, empty when none came.
    std::string PlugOutputDevice(const std::shared_ptr<FakeUsbDevice>& device)
    {
        mBus->Plug(QStringLiteral("1-5"), device);
        std::string output;
        WaitFor(
            [&] {
                RunOn(DataEngineController::GetWorker(), [&] {
                    for (const Halyx::IInterface* interface : KorvoHardware::GetInstance()->GetInterfaces()) {
                        if (interface->IsConnected() && !interface->GetOutputs().isEmpty()) {
                            output = interface->GetOutputs().first()->GetEUID().toString().toStdString();
                        }
                    }
                });
                return !output.empty();
            },
            20000);
        return output;
    }
    // Plugs the force sensor; the EUID and unit of its measurement (empty and -1 when it did not come).
    void PlugForceMeasurement(std::string& force, int& unit)
    {
        force.clear();
        unit = -1;
        if (PlugForceSensor().empty()) {
            return;
        }
        RunOn(DataEngineController::GetWorker(), [&] {
            const QUuid id =
                KorvoHardware::GetInstance()->GetSensors().first()->GetMeasurements(false).front()->GetEUID();
            force = id.toString().toStdString();
            unit = ZData::GetRepository()->GetDataSource(id)->GetUnit();
        });
    }
    // Saves every view model into a new "ViewModels" section of the document, then clears the registry.
    static QDomElement SaveAndClearViewModels(QDomDocument& document)
    {
        QDomElement section = document.createElement(QStringLiteral("ViewModels"));
        document.appendChild(section);
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ViewModelHandler::GetInstance()->SaveViewModels(section);
            ViewModelHandler::GetInstance()->ClearViewModels();
        }));
        return section;
    }
    static void LoadViewModels(const QDomElement& section)
    {
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [&] { ViewModelHandler::GetInstance()->LoadViewModels(section); }));
    }
    // The events of that name the view model raises until at least one came or the deadline passed.
    JsonValue AwaitEventsOf(const std::string& viewModel, const char* name)
    {
        JsonValue events = JsonValue::array();
        WaitFor(
            [&] {
                for (const JsonValue& event : EventsOf(viewModel, name)) {
                    events.push_back(event);
                }
                return !events.empty();
            },
            20000);
        return events;
    }
    // The events of that view model since the last look (only those of one name when given), as
    // {name, params}.
    JsonValue EventsOf(const std::string& viewModel, const char* only = nullptr)
    {
        JsonValue mine = JsonValue::array();
        for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
            if (event["source"] == viewModel && (only == nullptr || event["name"] == only)) {
                mine.push_back({{"name", event["name"]}, {"params", event["params"]}});
            }
        }
        return mine;
    }
};
