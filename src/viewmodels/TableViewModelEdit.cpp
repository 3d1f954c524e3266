/*
 * Changes what a table column holds: cells of typed-in columns, new typed-in columns, and the name
 * and unit of the source behind a column. Cell edits first pass IsTypedInCell, then go through
 * mBundle, and a zero code lets AddCellInfo add the cell's whereabouts to the answer. A new column
 * is built in the repository and then connected to the bundle, while name and unit changes go
 * straight to the input's data source. The methods use mBundle without a null check, so it must
 * exist before they are called.
 */
#include "viewmodels/TableViewModel.h"

#include "core/format/ZNumberFormatter.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "viewmodels/TableViewModelRequests.h"

namespace {

constexpr int32_t kInvalidIndex = 2;
constexpr int32_t kLongName = 2;
constexpr int32_t kRunGroupKind = 1;
constexpr int32_t kCustomGenericType = 1000;
constexpr int32_t kTypedDataDecides = 3;  // user data type: numbers or text, as typed
constexpr int32_t kRunNameString = 20202; // the run-name template, "%d" for the number

} // namespace

// Gate for both cell edits. With 10 values in the column, row 10 is the first empty one and 10 +
// kTypedRowsPastTheEnd the last accepted. The sum is taken in 64 bits so that it cannot wrap.
bool TableViewModel::IsTypedInCell(uint32_t input, int32_t row) const
{
    // A row far past the column's end would have the run's storages padded up to it.
    return row >= 0 && mBundle->IsInputConnected(input) &&
           TableUserEnteredMeasurement(mBundle->GetInputDataTokenAt(input)) != nullptr &&
           static_cast<uint64_t>(row) <=
               uint64_t{mBundle->GetInputValueCount(input)} + ZData::kTypedRowsPastTheEnd;
}

void TableViewModel::SetCellText(uint32_t input, int32_t row, const QString& text, JSONRPCResponse& response)
{
    // Stands unless the bundle is asked, so a refused cell answers with code 2 and no cell
    // details.
    int32_t error = kInvalidIndex;
    // Only typed-in columns are edited; a sensor's recorded values stay as measured.
    if (IsTypedInCell(input, row)) {
        error = static_cast<int32_t>(mBundle->SetInputValueText(
            input, static_cast<uint32_t>(row), ZStoredValue(static_cast<double>(row)), text));
    }
    response.result = {{"dataError", error}};
    if (error == 0) {
        // Echoes the text as it was passed in; it is not read back from the bundle.
        response.result["StringValue"] = text.toStdString();
        AddCellInfo(input, row, response.result);
    }
}

void TableViewModel::ClearCell(uint32_t input, int32_t row, JSONRPCResponse& response)
{
    int32_t error = kInvalidIndex;
    if (IsTypedInCell(input, row)) {
        error = static_cast<int32_t>(
            mBundle->ClearInputValues(input, static_cast<uint32_t>(row), static_cast<uint32_t>(row)));
    }
    response.result = {{"dataError", error}};
    if (error == 0) {
        AddCellInfo(input, row, response.result);
    }
}

// Adds to the caller's result and keeps the keys already there. RunNumber is left out when the
// repository or the data set cannot be found, so a reader of the answer cannot count on it.
void TableViewModel::AddCellInfo(uint32_t input, int32_t row, JsonValue& result) const
{
    const ZDataToken token = mBundle->GetInputDataTokenAt(input);
    result["MeasurementEUID"] = token.GetDataSourceID().toString().toStdString();
    ZData::IRepository* repository = ZData::GetRepository();
    if (const ZData::IDataInfo* dataSet =
            repository != nullptr ? repository->GetDataInfo(token.GetDataSourceID(), token.GetDataSetID())
                                  : nullptr) {
        result["RunNumber"] = dataSet->GetDataGroupNumber();
    }
    result["dataIndex"] = row;
}

// Creates the measurement, finds or makes its first run, then connects the column to that run.
// Without a repository the response stays untouched.
void TableViewModel::AddUserEnteredColumn(uint32_t column, JSONRPCResponse& response)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    const QString nameTemplate = strings->GetQString(32005);
    const QString unitText = strings->GetQString(11100);
    // The first number whose name no live measurement uses.
    int number = 1;
    QString name = nameTemplate.arg(number);
    // With the names for 1 and 2 taken, this stops at 3. The localized template must hold a %1
    // marker, since the number put there is what makes each try differ.
    while (repository->FindSourceByName(name, kLongName) != nullptr) {
        name = nameTemplate.arg(++number);
    }
    ZDataToken token;
    repository->CreateUserEnteredDataMeasurement(token, name, kTypedDataDecides, true, QUuid());
    int32_t run = 0;
    ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(token.GetDataSourceID());
    if (measurement != nullptr) {
        // A table column shows typed-in numbers with three decimals unless its formatter says otherwise.
        ZNumberFormatter formatter = measurement->GetNumberFormatter();
        if (formatter.GetOutputFormatMode() == 1 && formatter.GetFixedDecimals() == 0) {
            formatter.SetFixedDecimals(3);
            measurement->SetNumberFormatter(formatter);
        }
        measurement->SetCustomUnitString(unitText, false);
        ZData::IDataInfo* dataSet = nullptr;
        if (auto* typedIn = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(measurement)) {
            typedIn->SetDataSetCreationFollowsRuns(true);
            typedIn->SetDataSetDeletionFollowsRuns(false);
            typedIn->SetNewDataSetCopiesPriorDataSet(true);
            // An existing run is reused; a data set is created only when the measurement has none
            // of this kind.
            if (ZData::IDataRead* read = measurement->GetLatestDataRead(kRunGroupKind)) {
                dataSet = read->GetDataInfo();
            } else {
                QString runName = strings->GetQString(kRunNameString);
                // "Run %d" would become "Run %1", the marker style of QString::arg, and is handed
                // on with the number still unfilled.
                runName.replace(QLatin1String("%d"), QLatin1String("%1"));
                QUuid dataSetId;
                typedIn->CreateNextUserDataSet(dataSetId, runName);
                dataSet = measurement->GetDataInfo(dataSetId);
            }
        }
        if (dataSet != nullptr) {
            // Narrows the token from the new measurement to one run's data set. If no data set was
            // found, the column is connected with the earlier token and the answer gives run 0.
            token = dataSet->GetDataToken();
            run = dataSet->GetDataGroupNumber();
        }
    }
    JsonValue result = JsonValue::object();
    ConnectColumnToToken(column, token, result);
    result["MeasurementName"] = name.toStdString();
    result["UnitName"] = unitText.toStdString();
    result["RunNumber"] = run;
    response.result = result;
}

void TableViewModel::RenameColumnMeasurement(uint32_t input, const QString& name, JSONRPCResponse& response)
{
    ZData::IDataSource* source = mBundle->GetInputDataSource(input);
    ZData::IRepository* repository = ZData::GetRepository();
    bool success = false;
    if (source != nullptr && !name.isEmpty()) {
        // An unchanged name succeeds without a write or a repository lookup. Otherwise the name
        // must be free among the other sources, and an empty name is refused.
        if (name == source->GetLongName()) {
            success = true;
        } else if (repository != nullptr &&
                   !repository->IsNameInUseByOther(name, kLongName, source->GetEUID())) {
            source->SetLongName(name);
            success = true;
        }
    }
    response.result = success ? JsonValue{{"success", true}} : JsonValue{{"Error", true}, {"success", false}};
}

void TableViewModel::SetColumnUnitName(uint32_t input, const QString& unitText, JSONRPCResponse& response)
{
    ZData::IDataSource* source = mBundle->GetInputDataSource(input);
    if (source != nullptr) {
        source->SetGenericTypeWithCustomUnit(kCustomGenericType, unitText, false);
    }
    // Success means only that the input has a source; unlike a rename, an empty text is passed on
    // too.
    response.result = {{"success", source != nullptr}};
}
