/*
 * Creates user-entered measurements, edits their cells, adds runs, and deletes or restores the
 * runs of those whose data follows run deletion. Handlers find a measurement by id through
 * FindUserData and leave the result unset or answer false when there is none. Deletion has a fixed
 * order: refuse if a run is being recorded, collect the ids, delete, then give back a first run.
 * The ids are looked up again at each step, because the objects behind them may change while runs
 * are deleted.
 */
#include "bridge/MeasurementDescriptionJson.h"
#include "core/ids/SharedEnums.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataEdit.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "handlers/engine/DataEngineHandlerMethods.h"

#include <QDebug>
#include <QList>

#include <vector>

namespace {

constexpr int32_t kRunNameString = 20202;
constexpr int32_t kAllDataSets = 13;
constexpr int32_t kRunGroupKind = 1;
// Run control deletes the data sets as the run's own: typed-in data is not kept as a copy.
constexpr int32_t kRunControlReason = 1;

// Both the type value and the cast must agree, so a measurement of another type gives null even if
// its class has the user data interface. Callers treat null as an unknown id.
ZData::IUserEnteredDataMeasurement* FindUserData(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(id) : nullptr;
    if (measurement == nullptr || measurement->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
        return nullptr;
    }
    return dynamic_cast<ZData::IUserEnteredDataMeasurement*>(measurement);
}

// The ids, not the objects: deleting runs raises events whose listeners may change the sources.
std::vector<QUuid> CollectUnprotectedUserData()
{
    std::vector<QUuid> ids;
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return ids;
    }
    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
    for (int i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        ZData::IDataSource* source = child != nullptr ? child->GetSource() : nullptr;
        if (source == nullptr || source->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
            continue;
        }
        auto* userData = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source);
        // Only measurements whose data sets are deleted along with the runs are collected. Those
        // set to keep their data are left out, and so are not emptied by hand or given a new first
        // run.
        if (userData != nullptr && userData->GetDataSetDeletionFollowsRuns()) {
            ids.push_back(source->GetEUID());
        }
    }
    return ids;
}

// Fills the number 1 into the localized run name. Both placeholder styles are handled by turning
// %d into %1 first: "Run %d" becomes "Run %1" and then "Run 1". Without the string table the name
// is empty.
QString FirstRunName()
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    QString name = strings != nullptr ? strings->GetQString(kRunNameString) : QString();
    name.replace(QLatin1String("%d"), QLatin1String("%1"));
    return name.replace(QLatin1String("%1"), QLatin1String("1"));
}

void RestoreFirstRun(const std::vector<QUuid>& ids)
{
    const QString name = FirstRunName();
    for (const QUuid& id : ids) {
        // Looks each id up again and skips those that no longer lead to a user-entered
        // measurement. The new data set's id is not needed here and is dropped.
        if (ZData::IUserEnteredDataMeasurement* measurement = FindUserData(id)) {
            QUuid dataSetId;
            measurement->CreateUserDataSet(dataSetId, name, 1);
        }
    }
}

// Every listed measurement gets its first run back as soon as one of them has no run left.
void RestoreFirstRunWhenOneIsEmpty(const std::vector<QUuid>& ids)
{
    for (const QUuid& id : ids) {
        ZData::IUserEnteredDataMeasurement* measurement = FindUserData(id);
        if (measurement != nullptr && measurement->GetDataSetCount(kAllDataSets) == 0) {
            // RestoreFirstRun already goes through the whole list, so the search stops at the
            // first empty measurement. With 2, 0 and 1 data sets, the second one triggers a single
            // pass over all three; going on could repeat it.
            RestoreFirstRun(ids);
            return;
        }
    }
}

// The recording goes on storing into its run: that run is not deleted from under it.
bool IsRecordingRun(int32_t runNumber)
{
    const ZExperimentControl* control = ZExperimentControl::FindInstance();
    if (control == nullptr) {
        return false;
    }
    const ZNumberedObjectID current = control->GetCurrentRunId();
    // A matching number alone is not enough: the current run may be finished, and it can then be
    // deleted.
    return current.GetNumber() == runNumber && control->IsRecordingInto(current);
}

void DeleteExperimentRun(int32_t runNumber)
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository != nullptr) {
        repository->DeleteRunByNumber(runNumber, false, kRunControlReason);
    }
}

JsonValue RunListOf(ZData::IDataMeasurement& measurement)
{
    JsonValue runs = JsonValue::array();
    DataEngineRequests::WriteRunList(runs, measurement);
    return runs;
}

JsonValue Describe(ZData::IDataMeasurement& measurement)
{
    JsonValue object;
    BuildMeasurementJson(object, measurement, DataEngineRequests::HasAnyDataSet(measurement));
    return object;
}

void CreateUEDMeasurement(RequestContext& c)
{
    using namespace RequestParams;
    const std::string name = Text(c.params, "measurementName");
    const std::string unit = Text(c.params, "unitName");
    const bool copiesPrior = Bool(c.params, "getNewSetGetsPriorSetDataBool");
    const bool protect = Bool(c.params, "protectDataFromRunDeletion");
    // The id is optional. Without one, a null QUuid is passed on to the creating function.
    const JsonValue* idText = Optional(c.params, "measurementEUID", &JsonValue::is_string);
    const QUuid id = idText != nullptr ? DataEngineRequests::ParseId(*idText) : QUuid();

    // The leading :: selects the global function that makes the measurement, not this handler of
    // the same name.
    ZData::IUserEnteredDataMeasurement* measurement = ::CreateUEDMeasurement(
        QString::fromStdString(name), QString::fromStdString(unit), copiesPrior, protect, id);
    // On failure the result stays unset, so the answer holds no partial description.
    if (measurement == nullptr) {
        return;
    }
    JsonValue object = Describe(*measurement);
    object["runList"] = RunListOf(*measurement);
    c.response.result = std::move(object);
}

void GetDefaultUEDMeasurement(RequestContext& c)
{
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID"));
    if (ZData::IUserEnteredDataMeasurement* measurement = FindUserData(id)) {
        c.response.result = Describe(*measurement);
    }
}

void CreateNextUEDRun(RequestContext& c)
{
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID"));
    // A run number of 0 means that no run was made. The measurement is then not looked up, and the
    // result stays unset.
    const int32_t runNumber = ::CreateNextUEDRun(id);
    ZData::IUserEnteredDataMeasurement* measurement = runNumber != 0 ? FindUserData(id) : nullptr;
    if (measurement != nullptr) {
        c.response.result = {{"runList", RunListOf(*measurement)}, {"runNumber", runNumber}};
    }
}

// Writes or clears one cell of a run and answers whether that worked. The lookups form a chain,
// measurement, data set, read access, edit access, in which a null at one step makes the later
// ones null.
void SetUserEnteredDataValue(RequestContext& c)
{
    using namespace RequestParams;
    const QUuid id = DataEngineRequests::ParseId(Text(c.params, "measurementEUID"));
    const int32_t runNumber = Int(c.params, "runNumber");
    const int32_t index = Int(c.params, "dataIndex");
    const QString text = QString::fromStdString(Text(c.params, "stringValue"));

    // Starts as an error, so a missing measurement, run or edit access, or a row out of reach,
    // answers false without a branch of its own.
    uint32_t outcome = DataErrorCode::InvalidIndex;
    ZData::IUserEnteredDataMeasurement* measurement = FindUserData(id);
    ZData::IDataInfo* info =
        measurement != nullptr ? measurement->FindDataSet(kRunGroupKind, runNumber) : nullptr;
    const ZData::IDataRead* dataSet = info != nullptr ? info->GetDataRead() : nullptr;
    ZData::IDataEdit* edit =
        dataSet != nullptr ? measurement->GetOptionalDataAccess(info->GetDataSetID()) : nullptr;
    // A negative row would wrap to an index past any data set.
    const bool reachable =
        dataSet != nullptr && index >= 0 &&
        static_cast<uint64_t>(index) <= uint64_t{dataSet->GetCount()} + ZData::kTypedRowsPastTheEnd;
    // Only a row too far past the end is logged. A missing run or a negative row is refused
    // without a message.
    if (dataSet != nullptr && index >= 0 && !reachable) {
        qWarning().noquote() << QStringLiteral(
                                    "SetUserEnteredDataValue: row %1 refused, the run holds %2 rows")
                                    .arg(index)
                                    .arg(dataSet->GetCount());
    }
    if (edit != nullptr && reachable) {
        const auto row = static_cast<uint32_t>(index);
        // A text cell is kept in row order: its independent value is the row itself.
        outcome = text.isEmpty() ? edit->ClearDataAtIndex(row)
                                 : edit->SetStringDataAtIndex(row, ZStoredValue(static_cast<double>(row)),
                                                              ZStoredString(text));
    }
    c.response.result = outcome == DataErrorCode::NoError;
}

void GetNonProtectedUEDList(RequestContext& c)
{
    c.response.result = DataEngineRequests::WriteNonProtectedUEDList();
}

// Restores first and lists afterwards, so the answer already shows the runs that were put back.
// When no measurement was empty, it is simply the current list.
void RestoreUEDDataSets(RequestContext& c)
{
    RestoreFirstRunWhenOneIsEmpty(CollectUnprotectedUserData());
    c.response.result = DataEngineRequests::WriteMeasurementsRunList();
}

// Deletes one run or all of them. Run 3 with highest 5 deletes only run 3, while run 0 with
// highest 5 deletes runs 5 down to 1. When both are 0, the single-run path is taken with run 0.
void DeleteNonProtectedUEDRuns(RequestContext& c)
{
    const int32_t runNumber = RequestParams::Int(c.params, "runNumber");
    const int32_t highest = RequestParams::Int(c.params, "highestRunNumber");
    const bool one = runNumber != 0 || highest == 0;
    // All or none, as the experiment's own deletes.
    for (int32_t run = one ? runNumber : highest; run >= (one ? runNumber : 1); --run) {
        if (IsRecordingRun(run)) {
            qWarning() << "DeleteNonProtectedUEDRuns: run" << run << "is being recorded; nothing deleted";
            c.response.result = false;
            return;
        }
    }
    // Collected before the deletion, so the same measurements are treated afterwards, whatever the
    // deletion changes in the summary.
    const std::vector<QUuid> unprotected = CollectUnprotectedUserData();
    if (one) {
        DeleteExperimentRun(runNumber);
        RestoreFirstRunWhenOneIsEmpty(unprotected);
    } else {
        for (int32_t run = highest; run >= 1; --run) {
            DeleteExperimentRun(run);
        }
        // Data sets that no run owned (made by hand) go too, so each starts again from one empty run.
        for (const QUuid& id : unprotected) {
            ZData::IUserEnteredDataMeasurement* measurement = FindUserData(id);
            if (measurement == nullptr || measurement->GetDataSetCount(kAllDataSets) == 0) {
                continue;
            }
            QList<QUuid> dataSets;
            // The ids are copied into a list first, because deleting changes the measurement's own
            // collection of data sets.
            measurement->GetDataSetIDs(dataSets, kAllDataSets);
            for (const QUuid& dataSet : dataSets) {
                measurement->DeleteUserDataSet(dataSet, false);
            }
        }
        // No test for an empty measurement is needed on this path, since the loop above has
        // removed the remaining data sets of the listed measurements.
        RestoreFirstRun(unprotected);
    }
    c.response.result = true;
}

const RequestMethodEntry kMethods[] = {
    {"RestoreUEDDataSets", &RestoreUEDDataSets},
    {"GetNonProtectedUEDList", &GetNonProtectedUEDList},
    {"SetUserEnteredDataValue", &SetUserEnteredDataValue},
    {"CreateUEDMeasurement", &CreateUEDMeasurement},
    {"GetDefaultUEDMeasurement", &GetDefaultUEDMeasurement},
    {"CreateNextUEDRun", &CreateNextUEDRun},
    {"DeleteNonProtectedUEDRuns", &DeleteNonProtectedUEDRuns},
};

} // namespace

// The length is taken from the table, so a handler added there is included.
RequestMethodList DataEngineUserDataMethods()
{
    return {kMethods, std::size(kMethods)};
}

namespace DataEngineRequests {

// Writes the ids as text in the braced form that QUuid::toString gives by default, the form also
// used for the id in GetMeasurementNameExists.
JsonValue WriteNonProtectedUEDList()
{
    JsonValue ids = JsonValue::array();
    for (const QUuid& id : CollectUnprotectedUserData()) {
        ids.push_back(id.toString().toStdString());
    }
    return ids;
}

} // namespace DataEngineRequests
