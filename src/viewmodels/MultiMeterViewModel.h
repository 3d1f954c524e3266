#pragma once

#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "data/api/IDataBundleOwner.h"
#include "viewmodels/ViewModelBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataStatsResult;

namespace ZData {
class IDataBundle;
class IDataBundle1D;
class ZDataStatsEventArgs;
class ZBundleDataChangedEventArgs;
class ZInputDataSetChangedEventArgs;
} // namespace ZData

// One bar as the model answers it to the page.
struct MultiMeterBarInfo
{
    QUuid mMeasurementID;
    QUuid mDataSetID;
    int32_t mRunNumber = 0;
    QString mValueText;
    double mValue = 0.0;
    QString mStatisticText;
    ZColor mColor{0xFF000000};
    int32_t mSymbolShape = -1;
};

// The one-input bundle of the meters (multimeter, digits meter): aligned by index, each input its own
// length, live values shown before they are recorded, 25 of them. Null without a repository.
ZData::IDataBundle1D* CreateMeterBundle(ZData::IDataBundleOwner* owner);
// The body of a meter's "DataInterfaceMeasurementChanged" / "DataInterfaceDataSetChanged" event: the
// bundle's id, the measurement and the run of the bundle's input data set (0 without one or without a
// measurement).
QString MeterMeasurementEventText(const ZData::IDataBundle& bundle, const QUuid& measurementId);
// "Statistics:[...]" of a meter's "StatisticsChanged" event: each valid statistic as text (counts as
// whole numbers, the others in the input's number format), an invalid one empty.
QString MeterStatisticsText(const ZData::IDataBundle& bundle, const ZDataStatsResult& result);

// The multimeter display (type 12): a row of bars on one value axis, each the latest value of one
// measurement from its own meter bundle; the first bar with a measurement is followed closely.
class MultiMeterViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    MultiMeterViewModel(const QUuid& viewModelId, int32_t viewModelType);
    ~MultiMeterViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    int32_t GetViewModelType() const override { return 12; }
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                  ZData::ZInputDataSourceChangedEventArgs& args) override;

    QString GetOwnerName() const override { return QStringLiteral("MultiMeterViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    void ConnectBarToData(const JsonValue& ids, const JsonValue& units, int32_t runNumber,
                          bool initialization, JSONRPCResponse& response);
    bool ConnectBar(int32_t index, const ZDataToken& token, MultiMeterBarInfo* record);
    ZDataToken MakeBarToken(const QUuid& measurementId, const QUuid& dataSetId, UnitType unit) const;
    void ReadMeterValues(bool withStatistic, int32_t statisticIndex, JSONRPCResponse& response);
    bool ReadBar(int32_t index, bool withStatistic, int32_t statisticIndex, MultiMeterBarInfo& record);
    QString GetStatisticString(int32_t index, int32_t statisticIndex) const;
    void DisconnectBars(JSONRPCResponse& response);
    void RescaleAxisForUnitChange(UnitType oldUnit, UnitType newUnit, bool rescan);
    void RaiseAxisBoundsChanged() const;
    int32_t IndexOfBundle(const ZData::IDataBundle* bundle) const;

private:
    void AddBar();
    void FollowBar(ZData::IDataBundle1D* bundle, bool on);
    void OnBarDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnInputDataSetChanged(ZData::IDataBundle& bundle, ZData::ZInputDataSetChangedEventArgs& args);
    void OnDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args);
    // Fills the record from the bar's input data set; false when the input has none.
    bool FillFromDataSet(int32_t index, MultiMeterBarInfo& record) const;
    // "DataInterfaceMeasurementChanged" (or the data-set event) for a bar with that measurement and the run
    // of its input data set.
    void RaiseMeasurementChanged(
        int32_t index, const QUuid& measurementId,
        const QString& eventName = QStringLiteral("DataInterfaceMeasurementChanged")) const;
    void SetAxisBounds(const JsonValue& params, int32_t function, JSONRPCResponse& response);
    void SetAxisLocked(const JsonValue& params, JSONRPCResponse& response);
    void RequestConnectBarToData(const JsonValue& params, JSONRPCResponse& response);
    void RequestReadMeterValues(const JsonValue& params, JSONRPCResponse& response);

    std::vector<ZData::IDataBundle1D*> mBundles; // owned through the repository; only grows
    int32_t mBarCount = 0;
    int32_t mConnectedIndex = -1;
    QUuid mAxisID;
    bool mAxisLocked = false;
    double mAxisMinimum = 0.0;
    double mAxisMaximum = 0.0;
};
