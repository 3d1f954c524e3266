#pragma once

#include "data/api/IDataBundleOwner.h"
#include "viewmodels/ViewModelBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>

namespace Halyx {
class IHalyx;
class ISensor;
class SensorEventArgs;
} // namespace Halyx

namespace ZData {
class IDataBundlenD;
class ZBundleDataChangedEventArgs;
class ZDataStatsEventArgs;
class ZInputDataSetChangedEventArgs;
} // namespace ZData

// The page's map: GPS longitude and latitude on inputs 0 and 1 of its own bundle, coloured by a third
// measurement of the same run on input 2, with a plot symbol per run that is saved with the experiment.
// Data-engine worker only.
class GISMapViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    static constexpr int32_t kType = 13;

    explicit GISMapViewModel(const QUuid& viewModelId);
    ~GISMapViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);
    // "circle", "diamond", "square"; empty for any other index.
    static QString GetRunSymbolName(int32_t index);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args) override;
    void OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                          ZData::ZDataSetDeletedEventArgs& args) override;

    void OnMapDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnMapInputDataSetChanged(ZData::IDataBundle& bundle, ZData::ZInputDataSetChangedEventArgs& args);
    void OnMapDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args);
    void OnGPSSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnGPSSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);

    QString GetOwnerName() const override { return QStringLiteral("GISMapViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    ZData::IDataBundlenD* GetBundle() const { return mBundle; }
    const std::map<int32_t, int32_t>& GetRunSymbols() const { return mRunSymbols; }
    int32_t GetNextRunSymbol() const { return mNextRunSymbol; }

private:
    void ConnectToGPSSensor(int32_t runNumber, JsonValue& result);
    void AttachMeasurement(const QUuid& id, int32_t unit, int32_t runNumber, JsonValue& result);
    void ReadMapData(int32_t runNumber, uint32_t first, uint32_t count, JsonValue& result);
    void ReadRunData(int32_t runNumber, JsonValue& result);
    void GetRunList(const QUuid& id, JsonValue& result);
    void GetCurrentLocation(JsonValue& result) const;
    // Sets inputs 0 and 1 from the GPS sensor's position measurements; false when it has none.
    void SetPositionInputs(Halyx::ISensor& sensor, const QUuid& runId, JsonValue* current);
    void AdvanceRunSymbol();
    int32_t RunOfInput(uint32_t input) const;
    void JoinRoot();
    void LeaveRoot();

    ZData::IDataBundlenD* mBundle = nullptr; // owned; deleted through the repository
    int32_t mNextRunSymbol = 0;
    std::map<int32_t, int32_t> mRunSymbols;
    Halyx::IHalyx* mRoot = nullptr; // the root whose sensor events we joined
};
