#pragma once

#include "core/ids/ZDataToken.h"
#include "data/api/IDataBundleOwner.h"
#include "viewmodels/ViewModelBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {
class IDataBundle1D;
class ZBundleDataChangedEventArgs;
class ZDataStatsEventArgs;
class ZInputDataSetChangedEventArgs;
} // namespace ZData

// The digits display (types 5, 6 and 14): the latest value of one measurement as text and number with
// its unit, or one of its statistics; type 14 also shows the latest value of an auxiliary measurement.
class DigitsMeterViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    DigitsMeterViewModel(const QUuid& viewModelId, int32_t viewModelType);
    ~DigitsMeterViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                  ZData::ZInputDataSourceChangedEventArgs& args) override;

    QString GetOwnerName() const override { return QStringLiteral("DigitsMeterViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    // The statistics-list index of a page statistic flag; 4 (the count) for an unknown flag.
    static int32_t StatisticFlagToIndex(int32_t flag);
    // The token for a measurement and run; removed is true when the id names a removed measurement.
    ZDataToken MakeInputToken(const QUuid& measurementId, const QUuid& runId, UnitType unit,
                              bool& removed) const;
    void ConnectInput(const ZDataToken& token, bool auxiliary, bool removed, JSONRPCResponse& response);

private:
    void RequestConnect(const JsonValue& params, int32_t function, JSONRPCResponse& response);
    void RequestCurrentValue(const JsonValue& params, JSONRPCResponse& response);
    void RequestStatistics(JSONRPCResponse& response);
    void AnswerCurrentValue(bool includeUnitName, JSONRPCResponse& response) const;
    void AnswerStatisticValue(int32_t statisticIndex, JSONRPCResponse& response) const;
    JsonValue GetStatisticsNumbers() const;
    QString GetInputUnitName(ZData::IDataBundle1D* bundle) const;
    void Follow(ZData::IDataBundle1D* bundle, bool on);
    void OnDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnInputDataSetChanged(ZData::IDataBundle& bundle, ZData::ZInputDataSetChangedEventArgs& args);
    void OnDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args);

    ZData::IDataBundle1D* mBundle = nullptr;    // through the repository; deleted by this model
    ZData::IDataBundle1D* mAuxBundle = nullptr; // the same; type 14 only, made on first use
    int32_t mPendingStatistics = 0;
};
