/*
 * Turns a page's JSON requests about a table into changes to a data bundle, and turns bundle,
 * data-set and measurement events back into page events. HandleRequest checks the parameters and
 * picks a handler by function number; the handler answers through the response. The handlers share
 * mColumnMap, which leads from a page column to a bundle input. Columns are numbered from 0
 * without gaps, and a column's number and its input's number part ways once a column is inserted
 * in the middle, so neither may stand in for the other. Event subscriptions follow the columns:
 * connecting adds them, and reconnecting, deleting or destroying takes them off.
 */
#include "viewmodels/TableViewModel.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "viewmodels/TableViewModelRequests.h"

#include <QDebug>

using ExperimentControls::IExperimentControl;
using ExperimentControls::ZExperimentControlEventArgs;

namespace {

constexpr int32_t kRunGroupKind = 1;
// Sent through SetConnectError for a column the table lacks, a negative column, row or count, a
// list element that is not an object, and an inserted column for which the bundle gave no input.
constexpr int32_t kMalformed = 2000;
// As 32-bit values these two are what signed -2 and -1 convert to. RunNumberOf compares unsigned
// for that reason and reports both as run 0.
constexpr uint32_t kNoGroupA = 0xFFFFFFFEu;
constexpr uint32_t kNoGroupB = 0xFFFFFFFFu;

int32_t RunNumberOf(const ZData::IDataInfo& dataSet)
{
    const auto group = static_cast<uint32_t>(dataSet.GetDataGroupNumber());
    return group == kNoGroupA || group == kNoGroupB ? 0 : static_cast<int32_t>(group);
}

} // namespace

// Gives 0 both for a real 0 and for a value that does not read as an integer, so callers that must
// tell them apart check with TableHasKeys first.
int32_t TableInt(const JsonValue& params, const char* key)
{
    int32_t value = 0;
    return ViewModelTryInt(TableMember(params, key), value) ? value : 0;
}

// The text keys must hold JSON strings, not merely exist, because callers then index them directly
// and read them as std::string. An empty list of either kind passes.
bool TableHasKeys(const JsonValue& params, std::initializer_list<const char*> integers,
                  std::initializer_list<const char*> texts)
{
    int32_t value = 0;
    for (const char* key : integers) {
        if (!ViewModelTryInt(TableMember(params, key), value)) {
            return false;
        }
    }
    for (const char* key : texts) {
        const JsonValue* text = TableMember(params, key);
        if (text == nullptr || !text->is_string()) {
            return false;
        }
    }
    return true;
}

// Null is a normal answer here: no repository, a null source id, another source type, or a
// measurement that does not implement the user-entered interface. Callers use it as the test for
// whether a column needs the data-type subscription.
ZData::IUserEnteredDataMeasurement* TableUserEnteredMeasurement(const ZDataToken& token)
{
    const uint32_t type = token.GetDataSourceType();
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr || token.GetDataSourceID().isNull() ||
        (type != DataMeasSourceType::UserEnteredData && type != DataMeasSourceType::SenseAndControl)) {
        return nullptr;
    }
    return dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
        repository->GetDataMeasurement(token.GetDataSourceID()));
}

TableViewModel::TableViewModel(const QUuid& viewModelId) : ViewModelBase(viewModelId, 4)
{
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        ZData::IDataBundle* made = repository->CreateDataBundleND(this);
        mBundle = dynamic_cast<ZData::IDataBundlenD*>(made);
        // A bundle of another class is given back at once, since mBundle could not hold it and the
        // destructor would not find it. With mBundle null, HandleRequest returns before it looks
        // at any function.
        if (mBundle == nullptr && made != nullptr) {
            repository->DeleteDataBundle(made);
        }
    }
    if (mBundle != nullptr) {
        mBundle->SetAlignmentMode(2);
        mBundle->SetLengthMode(2);
        mBundle->DataStatsEvent.AddHandler(MakeDelegate(this, &TableViewModel::OnDataStatsComplete));
        // Subscribed from the start; OnExperimentControlChanged later takes this handler off and
        // puts it back as the experiment mode changes.
        mBundle->BundleDataChangedEvent.AddHandler(MakeDelegate(this, &TableViewModel::OnTableDataChanged));
        mBundle->InputDataSetChangedEvent.AddHandler(
            MakeDelegate(this, &TableViewModel::OnInputDataSetChanged));
    }
}

TableViewModel::~TableViewModel()
{
    if (mBundle != nullptr) {
        mBundle->DataStatsEvent.RemoveHandler(MakeDelegate(this, &TableViewModel::OnDataStatsComplete));
        mBundle->BundleDataChangedEvent.RemoveHandler(
            MakeDelegate(this, &TableViewModel::OnTableDataChanged));
        mBundle->InputDataSetChangedEvent.RemoveHandler(
            MakeDelegate(this, &TableViewModel::OnInputDataSetChanged));
        // Per-column subscriptions on data sets and measurements go with the event-handler host.
        for (uint32_t input = 0; input < mBundle->GetInputCount(); ++input) {
            if (ZData::IDataInfo* dataSet = mBundle->GetInputDataInfo(input)) {
                // The cast to ViewModelBase matches the one used where the handler is added, so
                // that both sides build the delegate from the same object and method types. Keep
                // the two forms alike when changing either.
                dataSet->mSymbolChangedEvent.RemoveHandler(
                    MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged));
            }
            if (auto* measurement = TableUserEnteredMeasurement(mBundle->GetInputDataTokenAt(input))) {
                measurement->DataTypeChanged.RemoveHandler(
                    MakeDelegate(this, &TableViewModel::OnUserDataTypeChanged));
            }
        }
        // Comes last because the loop above still reads inputs, data sets and tokens from the
        // bundle.
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            repository->DeleteDataBundle(mBundle);
        }
        mBundle = nullptr;
    }
}

ViewModelBase* TableViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new TableViewModel(viewModelId);
}

// In the cases checked here, a missing or wrongly typed parameter leaves the response untouched,
// while a well-typed value out of range gets an error. An unknown function number is ignored like
// a missing one.
void TableViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    if (mBundle == nullptr || !ViewModelTryInt(TableMember(params, "Function"), function)) {
        return;
    }
    int32_t column = 0;
    uint32_t input = 0;
    switch (function) {
    case 1:
        // The current size is allowed and appends a column: with three columns, 3 passes and 4 is
        // refused.
        if (ViewModelTryInt(TableMember(params, "ColumnIndex"), column)) {
            // Inserting past the end would leave a gap in the column numbers.
            if (column < 0 || static_cast<std::size_t>(column) > mColumnMap.size()) {
                SetConnectError(response, function, kMalformed);
                return;
            }
            InsertColumn(static_cast<uint32_t>(column), response);
        }
        return;
    case 2: {
        int32_t count = 0;
        if (ViewModelTryInt(TableMember(params, "ColumnIndex"), column) &&
            ViewModelTryInt(TableMember(params, "NumColumns"), count)) {
            if (column < 0 || count < 0) {
                SetConnectError(response, function, kMalformed);
                return;
            }
            DeleteColumns(static_cast<uint32_t>(column), static_cast<uint32_t>(count), response);
        }
        return;
    }
    case 4:
        if (TableHasKeys(params, {"ColumnIndex", "UnitType", "RunNumber"}, {"MeasurementEUID"})) {
            JsonValue connection = JsonValue::object();
            // On false the response already carries the error set by InputOfColumn, so the
            // half-filled connection object is dropped.
            if (ConnectColumn(params, connection, function, response)) {
                response.result = connection;
            }
        }
        return;
    case 11:
    case 12: {
        const JsonValue* list = TableMember(params, "ConnectionInfoList");
        if (list == nullptr || !list->is_array()) {
            return;
        }
        if (function == 11) {
            ConnectColumns(*list, function, response);
        } else {
            AddColumns(*list, response);
        }
        return;
    }
    case 3:
        response.result = {{"TableDataStats", GetTableDataStats()}};
        return;
    case 5:
    case 6: {
        int32_t first = 0;
        int32_t count = 0;
        int32_t mode = 0;
        const JsonValue* stats = TableMember(params, "GetStatistics");
        // Function 6 needs no DataIndex: first stays 0 and so passes the range check it shares
        // with function 5.
        if ((function == 6 || ViewModelTryInt(TableMember(params, "DataIndex"), first)) &&
            ViewModelTryInt(TableMember(params, "NumPoints"), count) &&
            ViewModelTryInt(TableMember(params, "RecordingMode"), mode) && stats != nullptr &&
            stats->is_boolean()) {
            if (first < 0 || count < 0) {
                SetConnectError(response, function, kMalformed);
            } else if (function == 5) {
                GetTableData(first, count, mode, stats->get<bool>(), response);
            } else {
                GetLastTableRows(count, mode, stats->get<bool>(), response);
            }
        }
        return;
    }
    case 7:
    case 8: {
        int32_t row = 0;
        const JsonValue* text = TableMember(params, "StringValue");
        // StringValue is required only for function 7. For function 8 text may be null, and it is
        // not read on that path.
        if (!ViewModelTryInt(TableMember(params, "ColumnIndex"), column) ||
            !ViewModelTryInt(TableMember(params, "DataIndex"), row) ||
            (function == 7 && (text == nullptr || !text->is_string()))) {
            return;
        }
        if (InputOfColumn(column, function, response, input)) {
            if (function == 7) {
                SetCellText(input, row, QString::fromStdString(text->get<std::string>()), response);
            } else {
                ClearCell(input, row, response);
            }
        }
        return;
    }
    case 9:
        SelectCells(params, response);
        return;
    case 10:
        // Here column merely receives DataIndex to prove that an integer was sent; KeepPreviewRow
        // is not given the row.
        if (ViewModelTryInt(TableMember(params, "DataIndex"), column)) {
            KeepPreviewRow(response);
        }
        return;
    case 13:
        // InputOfColumn serves as the existence check; the handler itself takes the column number,
        // not the input found.
        if (ViewModelTryInt(TableMember(params, "ColumnIndex"), column) &&
            InputOfColumn(column, function, response, input)) {
            AddUserEnteredColumn(static_cast<uint32_t>(column), response);
        }
        return;
    case 14:
    case 15: {
        // Both functions share one path and differ only in the key that holds the new text. The
        // same key is checked and then read, so the lookup below cannot miss.
        const char* textKey = function == 14 ? "MeasurementName" : "UnitName";
        if (TableHasKeys(params, {"ColumnIndex"}, {"MeasurementEUID", textKey}) &&
            InputOfColumn(TableInt(params, "ColumnIndex"), function, response, input)) {
            const QString text = QString::fromStdString(params[textKey].get<std::string>());
            if (function == 14) {
                RenameColumnMeasurement(input, text, response);
            } else {
                SetColumnUnitName(input, text, response);
            }
        }
        return;
    }
    default:
        return;
    }
}

// On failure this logs, writes the error into the response and leaves input as it was, so a caller
// only has to stop.
bool TableViewModel::InputOfColumn(int32_t column, int32_t function, JSONRPCResponse& response,
                                   uint32_t& input) const
{
    // The sign is tested before the cast, because -1 would turn into 4294967295 and be looked up
    // as a column.
    const auto found = column < 0 ? mColumnMap.end() : mColumnMap.find(static_cast<uint32_t>(column));
    if (found == mColumnMap.end()) {
        qWarning().noquote() << QStringLiteral("Table request %1 names column %2, which the table lacks")
                                    .arg(function)
                                    .arg(column);
        SetConnectError(response, function, kMalformed);
        return false;
    }
    input = found->second;
    return true;
}

// Searches the map backwards, from input to column. An input that no column maps to yields the
// map's size, one past the last column, so the result is not proof that the column exists.
uint32_t TableViewModel::ColumnOfInput(uint32_t input) const
{
    for (const auto& [column, mapped] : mColumnMap) {
        if (mapped == input) {
            return column;
        }
    }
    return static_cast<uint32_t>(mColumnMap.size());
}

void TableViewModel::InsertColumn(uint32_t column, JSONRPCResponse& response)
{
    // The input is added before the map is touched, so a negative result leaves the table as it
    // was.
    const int32_t added = mBundle->AddInput(ZDataToken());
    if (added < 0) {
        SetConnectError(response, 1, kMalformed);
        return;
    }
    // Runs from the top down so that no entry is overwritten before it has been moved. With 0→0,
    // 1→1, 2→2, inserting at 1 gives the new input 3: column 3 takes input 2, column 2 takes input
    // 1, and column 1 gets input 3.
    for (auto i = static_cast<uint32_t>(mColumnMap.size()); i > column; --i) {
        mColumnMap[i] = mColumnMap[i - 1];
    }
    mColumnMap[column] = static_cast<uint32_t>(added);
    response.result = {{"ColumnIndex", column}};
}

void TableViewModel::DeleteColumns(uint32_t first, uint32_t count, JSONRPCResponse& response)
{
    // Only columns the table has are deleted; the rest of the range is ignored.
    const auto size = static_cast<uint32_t>(mColumnMap.size());
    // Capping count at size first keeps the unsigned sum from wrapping for a huge count. With
    // three columns, first 1 and count 5, the sum is 1 + 3 = 4, the end becomes 3, and columns 2
    // and 1 go.
    const uint32_t end = first >= size ? first : std::min(size, first + std::min(count, size));
    // Highest column first: each deletion renumbers the columns above it, which would shift the
    // rest of the range if it ran upwards.
    for (uint32_t column = end; column > first; --column) {
        DeleteColumn(column - 1);
    }
    response.result = {{"success", true}, {"columnIndex", first}};
}

void TableViewModel::DeleteColumn(uint32_t column)
{
    const auto found = mColumnMap.find(column);
    if (found == mColumnMap.end()) {
        return;
    }
    const uint32_t input = found->second;
    mColumnMap.erase(found);
    // Token and data set are read before RemoveInput, since afterwards this index no longer stands
    // for the deleted column's input.
    const ZDataToken previous = mBundle->GetInputDataTokenAt(input);
    if (ZData::IDataInfo* dataSet = mBundle->GetInputDataInfo(input)) {
        dataSet->mSymbolChangedEvent.RemoveHandler(
            MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged));
    }
    mBundle->RemoveInput(input);
    if (auto* measurement = TableUserEnteredMeasurement(previous)) {
        // Counted after the removal, so 0 means that no other column shows this measurement and
        // the shared subscription can go.
        if (CountInputsOfSource(previous.GetDataSourceID()) == 0) {
            measurement->DataTypeChanged.RemoveHandler(
                MakeDelegate(this, &TableViewModel::OnUserDataTypeChanged));
        }
    }
    // Closes the gap in both numberings, as the inputs behind the removed one move down too. From
    // 0→0, 1→3, 2→1, 3→2, deleting column 2 with input 1 leaves 0→0, 1→2, 2→1.
    std::map<uint32_t, uint32_t> rebuilt;
    for (const auto& [d, e] : mColumnMap) {
        rebuilt[d > column ? d - 1 : d] = e > input ? e - 1 : e;
    }
    mColumnMap.swap(rebuilt);
}

// Picks the data set in this order: the master time gets the automatic data set whatever the run,
// and a positive run number gets the data set found for that run. Otherwise a null id is passed
// on, also when the run was not found; ConnectColumnToToken then fills in the column's earlier
// data set if the token still has none.
ZDataToken TableViewModel::MakeColumnToken(const QUuid& measurementId, int32_t unitType,
                                           int32_t runNumber) const
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return ZDataToken();
    }
    ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(measurementId);
    QUuid dataSetId;
    if (measurementId == repository->GetMasterTimeToken().GetDataSourceID()) {
        dataSetId = FixedIds::kAutomaticDataSetID;
    } else if (runNumber > 0 && measurement != nullptr) {
        if (const ZData::IDataInfo* dataSet = measurement->FindDataSet(kRunGroupKind, runNumber)) {
            dataSetId = dataSet->GetDataSetID();
        }
    }
    ZDataToken token = repository->GetTokenWithUnit(measurementId, dataSetId, unitType);
    // The source type is known only once a token exists, so user-entered data without a run number
    // gets a second token, made with its latest data set.
    if (token.GetDataSourceType() == DataMeasSourceType::UserEnteredData && runNumber < 1 &&
        measurement != nullptr) {
        token = repository->GetTokenWithUnit(measurementId, measurement->GetLatestDataSetID(kRunGroupKind),
                                             unitType);
    }
    return token;
}

// The caller must have checked the keys, as MeasurementEUID is read here directly. The result
// tells only whether the column exists; it does not report whether the id names a known
// measurement.
bool TableViewModel::ConnectColumn(const JsonValue& item, JsonValue& result, int32_t function,
                                   JSONRPCResponse& response)
{
    uint32_t input = 0;
    const int32_t column = TableInt(item, "ColumnIndex");
    if (!InputOfColumn(column, function, response, input)) {
        return false;
    }
    const QUuid id = QUuid::fromString(QString::fromStdString(item["MeasurementEUID"].get<std::string>()));
    const ZDataToken token = MakeColumnToken(id, TableInt(item, "UnitType"), TableInt(item, "RunNumber"));
    ConnectColumnToToken(static_cast<uint32_t>(column), token, result);
    return true;
}

// The column must be in the map, since at() throws otherwise; ConnectColumn makes sure of that
// through InputOfColumn. The result object is filled with what was connected, which can differ
// from the request.
void TableViewModel::ConnectColumnToToken(uint32_t column, ZDataToken token, JsonValue& result)
{
    const uint32_t input = mColumnMap.at(column);
    // Taken before SetInputSource replaces it; needed both for keeping the run and for dropping
    // the old measurement's subscription at the end.
    const ZDataToken previous = mBundle->GetInputDataTokenAt(input);
    ZData::IRepository* repository = ZData::GetRepository();
    if (token.GetDataSetID().isNull() && repository != nullptr) {
        // A measurement change keeps the column's run.
        token = repository->GetTokenWithUnit(token.GetDataSourceID(), previous.GetDataSetID(),
                                             token.GetUnitType());
    }
    // Must happen before the source changes, because GetInputDataInfo then returns the new data
    // set and the old one would keep the handler.
    if (ZData::IDataInfo* old = mBundle->GetInputDataInfo(input)) {
        old->mSymbolChangedEvent.RemoveHandler(
            MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged));
    }
    mBundle->SetInputSource(input, token);
    // Only the data set id decides. A column connected by an explicit run number gets
    // SetInputTrackLatest just like one connected without a run.
    if (token.GetDataSetID() == FixedIds::kAutomaticDataSetID) {
        mBundle->ClearInputTracking(input);
    } else {
        mBundle->SetInputTrackLatest(input);
    }
    result["MeasurementEUID"] = token.GetDataSourceID().toString().toStdString();
    result["UnitType"] = token.GetUnitType();
    result["ColumnIndex"] = column;
    // The run number comes from the data set now on the input, not from the request. Without a
    // data set the key is left out.
    if (ZData::IDataInfo* dataSet = mBundle->GetInputDataInfo(input)) {
        result["RunNumber"] = RunNumberOf(*dataSet);
        dataSet->mSymbolChangedEvent.AddHandler(
            MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged));
    }
    const auto typeHandler = MakeDelegate(this, &TableViewModel::OnUserDataTypeChanged);
    if (auto* measurement = TableUserEnteredMeasurement(token)) {
        result["measurementDataType"] = measurement->GetDataType() == 1 ? 1 : 2;
        result["DataSourceType"] = token.GetDataSourceType();
        // The input already has its new source, so a count of 1 means this is the only column
        // showing the measurement. Further columns share that one subscription.
        if (CountInputsOfSource(token.GetDataSourceID()) == 1) {
            measurement->DataTypeChanged.AddHandler(typeHandler);
        }
    }
    // Checked after the new source is in place: reconnecting a column to the same measurement
    // leaves the count at 1 or more, and the handler stays.
    if (auto* measurement = TableUserEnteredMeasurement(previous)) {
        if (CountInputsOfSource(previous.GetDataSourceID()) == 0) {
            measurement->DataTypeChanged.RemoveHandler(typeHandler);
        }
    }
}

void TableViewModel::ConnectColumns(const JsonValue& list, int32_t function, JSONRPCResponse& response)
{
    // Every element is checked first, so a malformed list changes nothing.
    for (const JsonValue& item : list) {
        if (!item.is_object()) {
            SetConnectError(response, function, kMalformed);
            return;
        }
    }
    JsonValue results = JsonValue::array();
    bool success = true;
    // Nothing in the loop may return early, or EndInputChanges would be missed; unusable elements
    // are passed over with continue instead.
    mBundle->BeginInputChanges();
    for (const JsonValue& item : list) {
        // An element lacking a key gets no entry and does not lower success. Of three elements,
        // one without UnitType and one naming an absent column, the answer holds two entries and
        // success is false.
        if (!TableHasKeys(item, {"ColumnIndex", "UnitType", "RunNumber"}, {"MeasurementEUID"})) {
            continue;
        }
        JsonValue entry = JsonValue::object();
        // Catches the error of a single column so that it shows up as false in that column's entry
        // and not as an error for the whole request.
        JSONRPCResponse refusal;
        const bool connected = ConnectColumn(item, entry, function, refusal);
        entry["success"] = connected;
        success = success && connected;
        results.push_back(entry);
    }
    mBundle->EndInputChanges(false);
    response.result = {{"ColumnResults", results}, {"success", success}};
}

// Appends empty columns first and then connects them through ConnectColumns. The object check is
// made here as well, because the one in ConnectColumns would come only after the columns had been
// added.
void TableViewModel::AddColumns(const JsonValue& list, JSONRPCResponse& response)
{
    for (const JsonValue& item : list) {
        if (!item.is_object()) {
            SetConnectError(response, 12, kMalformed);
            return;
        }
    }
    for (const JsonValue& item : list) {
        int32_t column = 0;
        if (!ViewModelTryInt(TableMember(item, "ColumnIndex"), column)) {
            continue;
        }
        // Elements must name the next free column in turn: a table of two columns takes 2, then 3,
        // then 4. At the first one out of turn the work stops before any connecting, and columns
        // appended up to then remain.
        if (column < 0 || static_cast<std::size_t>(column) != mColumnMap.size()) {
            response.result = {{"success", false}};
            return;
        }
        const int32_t added = mBundle->AddInput(ZDataToken());
        if (added < 0) {
            response.result = {{"success", false}};
            return;
        }
        mColumnMap[static_cast<uint32_t>(column)] = static_cast<uint32_t>(added);
    }
    ConnectColumns(list, 12, response);
}

// Counts columns by measurement and not by run, so two runs of one measurement count as two.
// Callers use it after changing an input, to spot the first or the last column of a source.
int32_t TableViewModel::CountInputsOfSource(const QUuid& id) const
{
    int32_t count = 0;
    for (uint32_t input = 0; mBundle != nullptr && input < mBundle->GetInputCount(); ++input) {
        const ZData::IDataSource* source = mBundle->GetInputDataSource(input);
        count += source != nullptr && source->GetEUID() == id ? 1 : 0;
    }
    return count;
}

void TableViewModel::OnTableDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs&)
{
    RaiseViewModelEvent(QStringLiteral("BundleDataChanged"), QString());
}

void TableViewModel::OnExperimentControlChanged(IExperimentControl&, const ZExperimentControlEventArgs& args)
{
    // Settings changes come through the same handler without a mode; they change nothing here.
    if (mBundle == nullptr || args.mNewMode < 0) {
        return;
    }
    // Equals the delegate that the constructor subscribed, so the first switch to a running mode
    // also takes off that original subscription.
    const auto handler = MakeDelegate(this, &TableViewModel::OnTableDataChanged);
    // While an experiment runs the page polls for rows instead.
    if (args.mNewMode == 0) {
        mBundle->BundleDataChangedEvent.AddHandler(handler);
    } else {
        mBundle->BundleDataChangedEvent.RemoveHandler(handler);
    }
}

void TableViewModel::OnInputDataSetChanged(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
{
    const int32_t run = args.mNewDataSet != nullptr ? RunNumberOf(*args.mNewDataSet) : 0;
    // The event names a bundle input, but the page knows only columns, so the number is translated
    // before it is sent.
    const uint32_t column = ColumnOfInput(static_cast<uint32_t>(args.mInputIndex));
    const auto symbolHandler =
        MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged);
    if (args.mNewDataSet != nullptr) {
        args.mNewDataSet->mSymbolChangedEvent.AddHandler(symbolHandler);
    }
    // When old and new are the same data set the removal is skipped, as it would undo the
    // subscription just made above.
    if (args.mOldDataSet != nullptr && args.mOldDataSet != args.mNewDataSet) {
        args.mOldDataSet->mSymbolChangedEvent.RemoveHandler(symbolHandler);
    }
    RaiseViewModelEvent(QStringLiteral("InputDataSetChanged"),
                        QStringLiteral("ColumnIndex:%1,RunNumber:%2").arg(JsNumber(column), JsNumber(run)));
}

// Names the measurement and no column, so one event serves all columns showing it. The new type is
// passed on as it comes, whereas ConnectColumnToToken reports anything other than 1 as 2.
void TableViewModel::OnUserDataTypeChanged(ZData::IUserEnteredDataMeasurement& measurement,
                                           ZData::ZDataTypeChangedEventArgs& args)
{
    RaiseViewModelEvent(QStringLiteral("UEDDataTypeChanged"),
                        QStringLiteral("MeasurementEUID:'%1',measurementDataType:%2")
                            .arg(JsEscape(measurement.GetEUID().toString()), JsNumber(args.mNewType)));
}
