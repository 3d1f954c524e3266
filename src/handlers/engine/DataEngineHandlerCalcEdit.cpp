/*
 * Runs the calculator's edit as a transaction: lines are changed in an edit scope and reach the
 * main scope only by a commit. EditCalculations opens the edit and lists its lines,
 * ApplyCalculations commits it, and CancelCalculations drops it. SyncCalculations does the whole
 * round in one request, placing a list of formulas and committing them. Both committing paths meet
 * in CommitCalculationEdits, which cleans the edit scope, commits, and then gives the measurements
 * their units and properties. The line numbering, parsed names and unit texts of the running edit
 * live in the DataEngineHandler instance, which the line-by-line requests share.
 */
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcExpressionSettings.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentfile/JsonNumberWriters.h"
#include "handlers/engine/DataEngineCalculator.h"
#include "handlers/engine/DataEngineHandler.h"
#include "handlers/engine/DataEngineHandlerMethods.h"

#include <string>

namespace {

using ZCalcParserLib::ICalculationExpressionAccess;

// A line with this validity is not given a fresh measurement id when it is described.
constexpr int kNoFormulaValidity = 4;
// Reported instead of 0 when a formula is valid by itself but its result no longer fits the kind
// of its committed data source.
constexpr int kResultTypeMismatchValidity = 47;
// The rendering the calculator shows a formula in.
constexpr int kCalculatorTextFlags = 40;
// The unit text a new calculation without a unit gets.
constexpr int kNewCalculationUnitString = 11100;
constexpr int32_t kGenericTypeCustom = 1000;

// Both ends belong to the range: 1000 and 1017 pass, 999 and 1018 do not.
bool IsDataMeasurementType(int32_t type)
{
    return type >= 1000 && type <= 1017;
}

// Null stands for a missing repository as well as a null id, which is not looked up at all.
// Callers treat null as having no source to work on.
ZData::IDataSource* FindSource(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !id.isNull() ? repository->GetDataSource(id) : nullptr;
}

// A constant (c=3) takes no data source in the calculations: one made for it would stay behind with no
// formula.
bool NeedsDataSource(ICalculationExpressionAccess& line)
{
    const ZCalculationSupport::ICalculationExpression* expression = line.GetExpression();
    return expression != nullptr && expression->NeedsDataSource();
}

// A data source for a kept line that has none yet, of the kind its result needs.
void CreateDataSourceFor(ICalculationExpressionAccess& line, const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    const QString name = line.GetSymbolName(false);
    const int resultType = line.GetResultType();
    ZData::IDataSource* source = nullptr;
    // The result type picks the kind of source: single value first, then data, and the last branch
    // takes whatever is neither.
    if (DataEngineRequests::IsSingleValueResult(resultType)) {
        source = repository->CreateImmediateCalculation(name, id);
    } else if (DataEngineRequests::IsDataResult(resultType)) {
        source = repository->CreateCalculationMeasurement(name, id);
    } else {
        source = repository->CreateModelRangeMeasurement(name, 0, 0, 0);
    }
    // Making a source and adding it to the repository are two steps; a source that could not be
    // made is skipped without an error.
    if (source != nullptr) {
        repository->AddDataSource(source);
    }
}

// Drops blank lines (but the last) and lines that assign nothing; makes the data sources of new
// calculations. With prepForSync, originMap receives each kept line's origin index.
void CleanEditScope(ZCalcScopeContainer& edit, const QList<QUuid>& ids, bool prepForSync,
                    QMap<int32_t, int32_t>& originMap)
{
    // n and last shrink with each removal, and j steps back so that the line that moved up is
    // looked at too. For the lines "a=1", blank, "b=2", blank: j=1 is removed, n becomes 3, last 2
    // and j 0; the next round sees "b=2" at 1, and the blank at 2 is now the last and ends the
    // loop.
    int n = edit.GetExpressionCount();
    int last = n - 1;
    for (int j = 0; j < n; ++j) {
        ICalculationExpressionAccess* line = edit.GetExpressionAccess(j);
        bool removed = false;
        if (edit.IsBlankLine(j)) {
            if (j == last) {
                break;
            }
            removed = edit.RemoveExpression(j, false, nullptr);
        } else if (line == nullptr || line->GetAssignedSymbol() == nullptr) {
            removed = edit.RemoveExpression(j, false, nullptr);
        } else if (prepForSync) {
            // The key is the line's position after the removals so far. In the example above "b=2"
            // is entered under 1, where it stands once the blank is gone.
            originMap[j] = line->GetOriginIndex();
        }
        if (removed) {
            --n;
            --last;
            --j;
        }
        // After a removal this looks at the line before, whose data source exists already.
        if (j < 0 || j >= ids.size() || ids[j].isNull()) {
            continue;
        }
        line = edit.GetExpressionAccess(j);
        // Only a formula with validity 0 gets a source, and only if the id has none yet; that
        // keeps a second pass over the same line from making another.
        if (line != nullptr && line->GetValidity() == 0 && NeedsDataSource(*line) &&
            FindSource(ids[j]) == nullptr) {
            CreateDataSourceFor(*line, ids[j]);
        }
    }
}

// Goes through the parsed names from newest to oldest and describes the first whose main-scope
// symbol has an existing source. Names without one, such as constants, are passed over. It reads
// the main scope, so it has to run after the commit. JSON null means that no name qualified.
JsonValue DescribeLastParsedCalculation()
{
    ZCalcScopeContainer* main = DataEngineRequests::CalculatorScope(DataEngineRequests::kMainScope);
    if (main == nullptr) {
        return JsonValue();
    }
    const QStringList& names = DataEngineHandler::GetInstance().mParsedCalcNames;
    for (int i = names.size() - 1; i >= 0; --i) {
        const ZCalcSymbol* symbol = main->FindLocalSymbol(names[i].toUtf8().constData());
        if (symbol == nullptr || symbol->mSourceId.isNull()) {
            continue;
        }
        if (ZData::IDataSource* source = FindSource(symbol->mSourceId)) {
            return DataEngineRequests::DescribeWithListRule(*source);
        }
    }
    return JsonValue();
}

void EditCalculations(RequestContext& c)
{
    ZCalcManager* manager = ZCalcManager::GetInstance();
    if (manager != nullptr) {
        // Refused while an edit is open: the page then goes on with that edit.
        manager->BeginTransaction(DataEngineRequests::kMainScope, true, 0);
    }
    DataEngineHandler& handler = DataEngineHandler::GetInstance();
    // These values belong to one edit. They are reset before the list below is written, because
    // WriteCalculationInfo would otherwise put unit texts of an earlier edit over those of the
    // sources.
    handler.mInsertedLineCount = 0;
    handler.mParsedCalcNames.clear();
    handler.mAutoDefinedNames.clear();
    handler.mCalcUnitNames.clear();

    ZCalcScopeContainer* edit = DataEngineRequests::CalculatorScope(DataEngineRequests::kEditScope);
    // A non-null edit scope implies a manager, since CalculatorScope returns null without one;
    // hence manager is used here without its own test.
    if (edit != nullptr && edit->GetExpressionCount() == 0 && manager->GetParser() != nullptr) {
        // The calculator always shows a line to type into.
        manager->GetParser()->ParseAndStoreExpression(QString(), DataEngineRequests::kEditScope, 0, false,
                                                      QUuid(), nullptr);
    }

    JsonValue result = JsonValue::object();
    DataEngineRequests::WriteCalculationList(false, -1, false, {}, result);
    result["sensorDataList"] = DataEngineRequests::WriteSensorDataList(true, -1, {});
    JsonValue userData = JsonValue::array();
    // The same array is passed for both lists, so the page gets the user data as one list.
    DataEngineRequests::WriteUserDataLists(true, userData, userData);
    result["userDataList"] = std::move(userData);
    c.response.result = std::move(result);
}

void ApplyCalculations(RequestContext& c)
{
    const JsonValue& properties = RequestParams::Object(c.params, "calcPropertiesMap");
    const JsonValue& parseInfo = RequestParams::Array(c.params, "parseCalcInfo");
    const bool prepForSync = DataEngineRequests::OptionalBool(c, "prepForSync", false);
    const bool returnCalcInfo = DataEngineRequests::OptionalBool(c, "returnCalcInfo", false);
    QList<QUuid> ids;
    QMap<QUuid, QString> units;
    // The parameters are read completely before anything is committed; an element that is no
    // object ends the request with the edit scope still unchanged.
    for (const JsonValue& element : parseInfo) {
        if (!element.is_object()) {
            throw RequestParamError("parseCalcInfo", "\"parseCalcInfo\" must hold objects");
        }
        const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(element, "measurementEUID"));
        // Appended even when null: ids is matched to the lines by position, and leaving one out
        // would shift the ids that follow.
        ids.append(id);
        // Without a unitName the id gets no entry in units, and the commit then leaves the custom
        // unit of its source alone.
        if (const JsonValue* unit = RequestParams::Optional(element, "unitName", &JsonValue::is_string)) {
            units.insert(id, QString::fromStdString(unit->get<std::string>()));
        }
    }
    JsonValue reply = JsonValue::object();
    DataEngineRequests::CommitCalculationEdits(ids, properties, units, prepForSync, returnCalcInfo, reply);
    c.response.result = std::move(reply);
}

void CancelCalculations(RequestContext& c)
{
    ZCalcManager* manager = ZCalcManager::GetInstance();
    c.response.result = manager != nullptr && manager->CancelTransaction();
    // Numbering starts over, so the first line inserted in the next edit gets -1 again.
    DataEngineHandler::GetInstance().mInsertedLineCount = 0;
}

// Drops what a failed sync made: its open edit and the measurements it created for lines that never
// reached the calculations.
void AbandonSync(const QList<QUuid>& createdIds)
{
    if (ZCalcManager* manager = ZCalcManager::GetInstance()) {
        manager->CancelTransaction();
    }
    DataEngineHandler::GetInstance().mInsertedLineCount = 0;
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        // The list holds only ids this sync added to the repository itself, so measurements that
        // existed before are not deleted.
        for (const QUuid& id : createdIds) {
            repository->DeleteDataSource(id, false);
        }
    }
}

void SyncCalculations(RequestContext& c)
{
    const JsonValue& list = RequestParams::Array(c.params, "calcList");
    const JsonValue* propertiesParam =
        RequestParams::Optional(c.params, "calcPropertiesMap", &JsonValue::is_object);
    // An empty object stands in for a missing map, so the commit can search it without a special
    // case.
    const JsonValue properties = propertiesParam != nullptr ? *propertiesParam : JsonValue::object();

    ZCalcManager* manager = ZCalcManager::GetInstance();
    if (manager != nullptr) {
        manager->BeginTransaction(DataEngineRequests::kMainScope, false, 0);
    }
    DataEngineHandler::GetInstance().mInsertedLineCount = 0;

    QList<QUuid> ids;
    QList<QUuid> created;
    try {
        // k is the line each element is placed on: the list order decides, starting at 0. The
        // element's calcIndex is used only to find the line that receives its originIndex.
        int32_t k = 0;
        for (const JsonValue& element : list) {
            if (!element.is_object()) {
                throw RequestParamError("calcList", "\"calcList\" must hold objects");
            }
            const bool degrees = RequestParams::Bool(element, "calcUsesDegrees");
            const int32_t calcIndex = RequestParams::Int(element, "calcIndex");
            const std::string equation = RequestParams::Text(element, "calcEquation");
            const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(element, "measurementEUID"));
            ids.append(id);
            // No origin is passed, so an empty line is filled by insertion and the line gets an
            // inserted, negative origin. The returned description is not needed here.
            DataEngineRequests::PlaceParsedCalculation(id, k, DataEngineRequests::kNoOriginIndex, degrees,
                                                       QString::fromStdString(equation));
            const int32_t origin =
                RequestParams::IntOr(element, "originIndex", DataEngineRequests::kNoOriginIndex);
            ZCalcScopeContainer* edit = DataEngineRequests::CalculatorScope(DataEngineRequests::kEditScope);
            if (origin != DataEngineRequests::kNoOriginIndex && edit != nullptr) {
                if (ICalculationExpressionAccess* line = edit->GetExpressionAccess(calcIndex)) {
                    // Replaces the origin given while placing, so that the line refers to the
                    // main-scope line the page named.
                    line->SetOriginIndex(origin);
                }
            }
            // Fetched after placing, because what the formula parsed to decides whether it needs a
            // data source. If the line cannot be read back, a source is made anyway.
            ICalculationExpressionAccess* placed = edit != nullptr ? edit->GetExpressionAccess(k) : nullptr;
            ZData::IRepository* repository = ZData::GetRepository();
            // A text that is no id names no measurement: the commit gives that line an id of its own. The
            // repository would refuse a second source of an id that another kind of source has.
            if (repository != nullptr && !id.isNull() && repository->GetDataSource(id) == nullptr &&
                (placed == nullptr || NeedsDataSource(*placed))) {
                // calcName is read only when a source is to be made, so other elements are not
                // held to having one.
                const QString name = QString::fromStdString(RequestParams::Text(element, "calcName"));
                if (ZData::IDataSource* source = repository->CreateCalculationMeasurement(name, id)) {
                    repository->AddDataSource(source);
                    // Recorded only after the source was added, so AbandonSync has exactly the
                    // additions to undo.
                    created.append(id);
                }
            }
            ++k;
        }
    } catch (...) {
        AbandonSync(created);
        throw;
    }
    JsonValue reply = JsonValue::object();
    const bool success = DataEngineRequests::CommitCalculationEdits(ids, properties, {}, false, false, reply);
    c.response.result = JsonValue{{"success", success}};
}

const RequestMethodEntry kCalcEditMethods[] = {
    {"EditCalculations", &EditCalculations},
    {"ApplyCalculations", &ApplyCalculations},
    {"CancelCalculations", &CancelCalculations},
    {"SyncCalculations", &SyncCalculations},
};

} // namespace

RequestMethodList DataEngineCalcEditMethods()
{
    return {kCalcEditMethods, std::size(kCalcEditMethods)};
}

namespace DataEngineRequests {

// Null if there is no manager; callers test this one result for both a missing manager and a
// missing scope.
ZCalcScopeContainer* CalculatorScope(int scopeKind)
{
    ZCalcManager* manager = ZCalcManager::GetInstance();
    return manager != nullptr ? manager->GetScopeContainer(scopeKind) : nullptr;
}

// Describes one line for the page. The measurement id comes from the main-scope line it was copied
// from, else from the line itself, else from defaultId, else it is newly created; a line with
// kNoFormulaValidity and no other id is written without one. Because an id may be created here,
// describing the same line twice can give two different ids.
JsonValue WriteCalculationInfo(int32_t index, int32_t origin, ICalculationExpressionAccess& line,
                               const QUuid& defaultId)
{
    const ZCalcExpressionSettings* settings = line.GetSettings();
    const QString equation = line.GetText(kCalculatorTextFlags);
    const int validity = line.GetValidity();
    const int resultType = line.GetResultType();

    // A line of the edit scope speaks for the main-scope line it was copied from.
    QUuid id = line.GetDataSourceId();
    const ZCalcSymbol* symbol = line.GetAssignedSymbol();
    if (symbol != nullptr && symbol->mScopeKind == kEditScope) {
        ZCalcScopeContainer* main = CalculatorScope(kMainScope);
        if (ICalculationExpressionAccess* mainLine =
                main != nullptr ? main->GetExpressionAccess(line.GetOriginIndex()) : nullptr) {
            id = mainLine->GetDataSourceId();
        }
    }

    bool referenced = false;
    QString unit;
    if (id.isNull()) {
        if (!defaultId.isNull()) {
            id = defaultId;
        } else if (validity != kNoFormulaValidity) {
            id = ZExperimentUIDManager::GetInstance()->CreateUID();
        }
    } else if (ZData::IDataSource* source = FindSource(id)) {
        referenced = source->GetUsageCount() > 0;
        unit = source->GetUnitName();
    }
    const QMap<QUuid, QString>& unitNames = DataEngineHandler::GetInstance().mCalcUnitNames;
    // Looked up after the id is settled, so a unit that ParseCalculation stored under the page's
    // own id is found even when the line has no source yet. It takes precedence over the source's
    // unit.
    const auto given = unitNames.constFind(id);
    if (given != unitNames.constEnd()) {
        unit = given.value();
    }

    int writtenValidity = validity;
    // Inserted lines have negative origins and are not tested; the mismatch matters only for lines
    // that stand for a committed one.
    if (validity == 0 && origin >= 0) {
        // The committed source cannot hold the new kind of result.
        if (ZData::IDataSource* source = FindSource(id)) {
            // Both sides must agree. A source of type 1005 holds data, so if IsDataResult is now
            // false for the formula, 47 is written instead of 0.
            if (IsDataResult(resultType) != IsDataMeasurementType(source->GetDataSourceType())) {
                writtenValidity = kResultTypeMismatchValidity;
            }
        }
    }

    JsonValue info = JsonValue::object();
    info["calcIndex"] = index;
    if (origin != kNoOriginIndex) {
        info["originIndex"] = origin;
    }
    info["calcEquation"] = equation.toStdString();
    info["calcValidity"] = writtenValidity;
    info["calcIsMeasurement"] = IsDataResult(resultType);
    SetNumberWithText(info, "calcValue", "calcStringValue", line.GetValue());
    info["calcReferenced"] = referenced;
    // This is the line's own origin index, which can differ from originIndex above when the caller
    // passed an origin from a map.
    info["calcPropertiesID"] = line.GetOriginIndex();
    info["calcUsesDegrees"] = settings != nullptr && settings->mUsesDegrees;
    if (equation.contains(QLatin1Char('='))) {
        info["calcName"] = line.GetSymbolName(false).toStdString();
    }
    if (!id.isNull()) {
        info["measurementEUID"] = id.toString().toStdString();
    }
    if (!unit.isEmpty()) {
        info["unitName"] = unit.toStdString();
    }
    // For validity 2 and 20 the page gets the symbol's name, for 6 and 32 the line's status text;
    // other values carry no nameErrorString.
    if ((validity == 2 || validity == 20) && symbol != nullptr && symbol->HasName()) {
        info["nameErrorString"] = symbol->mName;
    } else if (validity == 6 || validity == 32) {
        info["nameErrorString"] = line.GetStatusText().toStdString();
    }
    return info;
}

// Writes the lines of the main or the edit scope into object. An entry in originMap for a position
// overrides the line's own origin index; newVariables tells the page that more than the line it
// sent may have changed.
void WriteCalculationList(bool newVariables, int32_t calcIndex, bool main,
                          const QMap<int32_t, int32_t>& originMap, JsonValue& object)
{
    JsonValue list = JsonValue::array();
    if (ZCalcScopeContainer* scope = CalculatorScope(main ? kMainScope : kEditScope)) {
        // For "a=1", blank, blank the count goes from 3 to 2, and three blank lines alone leave 1.
        // The test on listed > 1 keeps the index of the second-last line from going below 0.
        int listed = scope->GetExpressionCount();
        // Of the blank lines at the end only one is shown.
        while (listed > 1 && scope->IsBlankLine(listed - 1) && scope->IsBlankLine(listed - 2)) {
            --listed;
        }
        for (int i = 0; i < listed; ++i) {
            ICalculationExpressionAccess* line = scope->GetExpressionAccess(i);
            if (line == nullptr) {
                continue;
            }
            list.push_back(
                WriteCalculationInfo(i, originMap.value(i, line->GetOriginIndex()), *line, QUuid()));
        }
    }
    object["calcList"] = std::move(list);
    if (newVariables) {
        object["newCalcVarsInserted"] = true;
        object["calcIndex"] = calcIndex;
    }
}

// The order matters: the edit scope is cleaned before the commit takes it over, and units and
// properties follow because they need the sources the commit made. Among those, the generic unit
// comes first, then the page's properties, then the page's unit names, so that the page's values
// are applied last. The steps after the commit do not depend on success, which is only reported in
// the reply and as the return value.
bool CommitCalculationEdits(const QList<QUuid>& ids, const JsonValue& propertiesMap,
                            const QMap<QUuid, QString>& unitMap, bool prepForSync, bool returnCalcInfo,
                            JsonValue& reply)
{
    QMap<int32_t, int32_t> originMap;
    if (ZCalcScopeContainer* edit = CalculatorScope(kEditScope)) {
        CleanEditScope(*edit, ids, prepForSync, originMap);
    }

    ZCalcManager* manager = ZCalcManager::GetInstance();
    QMap<int, QUuid> createdIds;
    const bool success = manager != nullptr && manager->CommitTransaction(ids, createdIds);

    for (auto entry = createdIds.constBegin(); entry != createdIds.constEnd(); ++entry) {
        ZData::IDataSource* source = FindSource(entry.value());
        // Only a new source without a base unit gets the default unit text; one that has a base
        // unit keeps it.
        if (source != nullptr && source->GetBaseUnit() == UnitCode::None) {
            source->SetGenericTypeWithCustomUnit(
                kGenericTypeCustom, ZLocalizedStrings::GetInstance()->GetQString(kNewCalculationUnitString),
                false);
        }
    }
    for (auto entry = createdIds.constBegin(); entry != createdIds.constEnd(); ++entry) {
        // JSON object keys are text, so the created entry with key 2 is looked up as "2".
        const auto properties = propertiesMap.find(std::to_string(entry.key()));
        if (properties != propertiesMap.end() && properties->is_object()) {
            JsonValue profile;
            ApplyMeasurementProperties(entry.value(), *properties, profile);
        }
    }
    // Covers every id the page gave a unit for, not only the newly created ones; ids without a
    // source are skipped.
    for (auto entry = unitMap.constBegin(); entry != unitMap.constEnd(); ++entry) {
        if (ZData::IDataSource* source = FindSource(entry.key())) {
            source->SetCustomUnitString(entry.value(), false);
        }
    }

    reply["success"] = success;
    if (prepForSync) {
        // After the commit the main scope is listed, with the origins collected from the edit
        // scope during cleaning, so the page can match its old lines to the committed ones.
        WriteCalculationList(false, -1, true, originMap, reply);
    }
    if (returnCalcInfo) {
        JsonValue info = DescribeLastParsedCalculation();
        // The member is left out, not written as null, when no parsed name has a source.
        if (!info.is_null()) {
            reply["calcMeasurementInfo"] = std::move(info);
        }
    }
    return success;
}

} // namespace DataEngineRequests
