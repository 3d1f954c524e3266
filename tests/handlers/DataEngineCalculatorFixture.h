#pragma once

#include "SensorBusEngineRequests.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

// The calculator's requests to the running engine, through the dispatcher on the data-engine worker,
// with a look at the repository behind them.
class CalculatorRequestsTest : public SensorBusRequestsTest
{
protected:
    JsonValue Calc(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Ask("DataEngineHandler", method, params);
    }
    JsonValue Edit() { return Calc("EditCalculations"); }

    // The page's text of an id: braced, lower case.
    static std::string Id(int n)
    {
        char text[40];
        std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012d}", n);
        return text;
    }

    // ParseCalculation of one line; extra members join (or replace) the usual ones.
    JsonValue Parse(int index, const std::string& equation, const std::string& id = std::string(),
                    const JsonValue& extra = JsonValue::object())
    {
        JsonValue info = {{"calcIndex", index},
                          {"calcUsesDegrees", false},
                          {"measurementEUID", id},
                          {"calcEquation", equation}};
        info.update(extra);
        return Calc("ParseCalculation", {{"parseCalcInfo", info}});
    }

    JsonValue Apply(const std::vector<std::string>& ids, const JsonValue& extra = JsonValue::object())
    {
        JsonValue infos = JsonValue::array();
        for (const std::string& id : ids) {
            infos.push_back({{"measurementEUID", id}});
        }
        JsonValue params = {{"calcPropertiesMap", JsonValue::object()}, {"parseCalcInfo", infos}};
        params.update(extra);
        return Calc("ApplyCalculations", params);
    }

    // A formula as the page shows it: the direction marks around names dropped.
    static std::string Plain(std::string text)
    {
        for (const char* mark : {"\xE2\x80\x8E", "\xE2\x80\x8F"}) {
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.erase(at, 3);
            }
        }
        return text;
    }
    static std::vector<std::string> Equations(const JsonValue& reply)
    {
        std::vector<std::string> equations;
        for (const JsonValue& info : reply.value("calcList", JsonValue::array())) {
            equations.push_back(Plain(info.value("calcEquation", std::string("?"))));
        }
        return equations;
    }
    static std::vector<int> Origins(const JsonValue& reply)
    {
        std::vector<int> origins;
        for (const JsonValue& info : reply.value("calcList", JsonValue::array())) {
            origins.push_back(info.value("originIndex", -10000));
        }
        return origins;
    }

    // The repository's view of a data source: its type (-1 when there is none), name and unit.
    struct SourceFacts
    {
        int type = -1;
        std::string name;
        std::string unit;
    };
    SourceFacts Source(const std::string& id)
    {
        SourceFacts facts;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataSource* source =
                ZData::GetRepository()->GetDataSource(QUuid(QString::fromStdString(id)));
            if (source != nullptr) {
                facts = {source->GetDataSourceType(), source->GetLongName().toStdString(),
                         source->GetUnitName().toStdString()};
            }
        });
        return facts;
    }
    // A user-entered data measurement of that name; its id.
    std::string AddUserData(const char* name)
    {
        std::string id;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZDataToken token;
            ZData::GetRepository()->CreateUserEnteredDataMeasurement(token, QString::fromLatin1(name), 1,
                                                                     false);
            id = token.GetDataSourceID().toString().toStdString();
        });
        return id;
    }
};
