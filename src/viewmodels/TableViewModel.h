#pragma once

#include "core/ids/ZDataToken.h"
#include "data/api/IDataBundleOwner.h"
#include "viewmodels/ViewModelBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>

namespace ZData {
class IDataBundlenD;
class IUserEnteredDataMeasurement;
class ZBundleDataChangedEventArgs;
class ZDataStatsEventArgs;
class ZDataTypeChangedEventArgs;
class ZInputDataSetChangedEventArgs;
} // namespace ZData

// The data table (type 4): each column shows one run of one measurement through one input of an
// n-input bundle; a column map keeps page column numbers apart from bundle input numbers so columns
// can be inserted and deleted without renumbering the inputs. Typed-in columns are edited in place.
class TableViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    explicit TableViewModel(const QUuid& viewModelId);
    ~TableViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement&) override {}
    void LoadFromXml(const QDomElement&) override {}
    void OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                    const ExperimentControls::ZExperimentControlEventArgs& args) override;
    virtual void OnDataStatsComplete(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args);

    QString GetOwnerName() const override { return QStringLiteral("TableViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    ZData::IDataBundlenD* GetBundle() const { return mBundle; }
    const std::map<uint32_t, uint32_t>& GetColumnMap() const { return mColumnMap; }

private:
    // Column operations.
    void InsertColumn(uint32_t column, JSONRPCResponse& response);
    void DeleteColumns(uint32_t first, uint32_t count, JSONRPCResponse& response);
    void DeleteColumn(uint32_t column);
    ZDataToken MakeColumnToken(const QUuid& measurementId, int32_t unitType, int32_t runNumber) const;
    void ConnectColumnToToken(uint32_t column, ZDataToken token, JsonValue& result);
    bool ConnectColumn(const JsonValue& item, JsonValue& result, int32_t function, JSONRPCResponse& response);
    void ConnectColumns(const JsonValue& list, int32_t function, JSONRPCResponse& response);
    void AddColumns(const JsonValue& list, JSONRPCResponse& response);
    int32_t CountInputsOfSource(const QUuid& id) const;
    // The column showing the input, or the column count when none does.
    uint32_t ColumnOfInput(uint32_t input) const;
    // The column's input; false (and a refusal in the response) for a column the table lacks.
    bool InputOfColumn(int32_t column, int32_t function, JSONRPCResponse& response, uint32_t& input) const;
    void OnTableDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnInputDataSetChanged(ZData::IDataBundle& bundle, ZData::ZInputDataSetChangedEventArgs& args);

    // Rows and statistics.
    void GetTableData(int32_t first, int32_t count, int32_t recordingMode, bool withStats,
                      JSONRPCResponse& response);
    void GetLastTableRows(int32_t count, int32_t recordingMode, bool withStats, JSONRPCResponse& response);
    void GetRows(uint32_t first, uint32_t count, bool withStats, JSONRPCResponse& response);
    void GetKeptRows(uint32_t first, uint32_t count, bool withStats, JSONRPCResponse& response);
    JsonValue GetTableDataStats() const;
    JsonValue GetColumnStats(uint32_t input) const;
    void SelectCells(const JsonValue& params, JSONRPCResponse& response);
    void KeepPreviewRow(JSONRPCResponse& response);

    // Typed-in data.
    // A typed-in column's row no further past its end than a table shows empty rows.
    bool IsTypedInCell(uint32_t input, int32_t row) const;
    void SetCellText(uint32_t input, int32_t row, const QString& text, JSONRPCResponse& response);
    void ClearCell(uint32_t input, int32_t row, JSONRPCResponse& response);
    void AddCellInfo(uint32_t input, int32_t row, JsonValue& result) const;
    void AddUserEnteredColumn(uint32_t column, JSONRPCResponse& response);
    void RenameColumnMeasurement(uint32_t input, const QString& name, JSONRPCResponse& response);
    void SetColumnUnitName(uint32_t input, const QString& unitText, JSONRPCResponse& response);
    void OnUserDataTypeChanged(ZData::IUserEnteredDataMeasurement& measurement,
                               ZData::ZDataTypeChangedEventArgs& args);

    std::map<uint32_t, uint32_t> mColumnMap; // column -> bundle input, keys 0 .. count-1
    ZData::IDataBundlenD* mBundle = nullptr; // owned; released to the repository
    QUuid mSelectionOwnerID;
};
