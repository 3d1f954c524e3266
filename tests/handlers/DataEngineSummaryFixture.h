/*
 * Puts sources of five kinds into the running engine's repository and asks the dispatcher for the
 * sensor summary. Add makes the source on the data-engine worker and hands its EUID back to the
 * test thread as text, ready to go into a request. Column pulls one member out of a listed answer,
 * so that a test can compare a whole list in one expectation.
 */
#pragma once

#include "SensorBusEngineRequests.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"

#include <string>
#include <vector>

// The running engine with the sources the summary and unit requests list, made on the data-engine worker
// as the calculator and the user-data requests make them.
class DataEngineSummaryFixture : public SensorBusRequestsTest
{
public:
    enum class Source
    {
        UserData,
        Calculation,
        ImmediateCalculation,
        ModelRange,
        SenseAndControl
    };

protected:
    // The new source's braced EUID.
    std::string Add(Source kind, const QString& name, const QString& unitText = QString())
    {
        QUuid id;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IRepository* repository = ZData::GetRepository();
            ZData::IDataSource* source = nullptr;
            switch (kind) {
            case Source::UserData:
                source = CreateUEDMeasurement(name, unitText, false, false, QUuid());
                break;
            case Source::Calculation:
                source = repository->CreateCalculationMeasurement(name);
                break;
            case Source::ImmediateCalculation:
                source = repository->CreateImmediateCalculation(name);
                break;
            case Source::ModelRange:
                source = repository->CreateModelRangeMeasurement(name, 0.0, 1.0, 10);
                break;
            case Source::SenseAndControl: {
                // This factory answers through the token, so the source itself has to be looked up
                // by the token's ID.
                ZDataToken token;
                repository->CreateSenseAndControlMeasurement(token, name, 1, 1, 1, QUuid());
                source = repository->GetDataSource(token.GetDataSourceID());
                break;
            }
            }
            // The factories with a token register their source themselves.
            if (source != nullptr && kind != Source::UserData && kind != Source::SenseAndControl) {
                repository->AddDataSource(source);
            }
            // Read while still on the worker; a source that was not made leaves a null id, which
            // fails the expectation below.
            id = source != nullptr ? source->GetEUID() : QUuid();
        });
        EXPECT_FALSE(id.isNull()) << name.toStdString();
        return id.toString(QUuid::WithBraces).toStdString();
    }

    // One member of every element of a list.
    static std::vector<JsonValue> Column(const JsonValue& list, const char* member)
    {
        std::vector<JsonValue> column;
        for (const JsonValue& element : list) {
            // A missing member becomes a null entry, so the column keeps one entry per element and
            // positions still match the list.
            column.push_back(element.contains(member) ? element[member] : JsonValue());
        }
        return column;
    }

    JsonValue SensorSummary(bool includeTime, const JsonValue& excluded = JsonValue::array())
    {
        return Ask("DataEngineHandler", "GetSensorSummary",
                   {{"sensorListIncludesTime", includeTime}, {"ExcludedMeasurementTypes", excluded}});
    }
};
