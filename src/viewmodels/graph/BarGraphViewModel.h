#pragma once

#include "viewmodels/graph/GraphViewModel.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {
class IDataBundlenD;
}

// The bar-graph display (type 11): a graph of manually kept samples where each point of a run is one
// bar with a text label on the x axis, and the bar being sampled shows live as a ghost bar. The labels
// live in a bundle of their own; a bar graph without measurements gets two process-wide defaults.
class BarGraphViewModel : public GraphViewModel
{
public:
    explicit BarGraphViewModel(const QUuid& viewModelId);
    ~BarGraphViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void PrepareForDelete() override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                    const ExperimentControls::ZExperimentControlEventArgs& args) override;
    QString GetOwnerName() const override { return QStringLiteral("BarGraphViewModel"); }

    void OnDataInterfaceDataChanged(ZData::IDataBundle& bundle,
                                    ZData::ZBundleDataChangedEventArgs& args) override;
    bool SetIndependentAxis(const QString& measurementIdText, int32_t unitType, bool& unitChanged) override;
    void ConnectToDataInterface(const QUuid& axisId, int32_t runNumber, JSONRPCResponse& response) override;
    void ScaleToFit(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                    const PredictionBounds* predictionBounds, const QUuid& lockedAxisId, double yMargin,
                    double xMargin, JSONRPCResponse& response) override;
    void GetRunNumbers(const QUuid& measurementId, JsonValue& array) const override;
    ZData::IDataBundle* CreateDataBundle() override;
    void ConfigureDataBundle(ZData::IDataBundle* bundle) override;
    bool UsesIndexForUserDataOnTime() const override { return false; }
    bool ConnectsRunsWithoutData() const override { return true; }
    ZData::IDataBundle* FindDataInterface(const QUuid& axisId, int32_t runNumber) const override;
    void GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last, ZStoredValue& xMin,
                              ZStoredValue& xMax, ZStoredValue& yMin, ZStoredValue& yMax) override;

    // The user-entered measurements a bar graph without measurements gets, shared by all bar graphs.
    static QUuid GetDefaultMeasurementX() { return sDefaultMeasurementEUIDX; }
    static QUuid GetDefaultMeasurementY() { return sDefaultMeasurementEUIDY; }
    ZData::IDataBundlenD* GetLabelBundle() const { return mXLabelBundle; }
    bool IsGhostBarVisible() const { return mGhostBarVisible; }

private:
    void ReadBars(const JsonValue& params, JSONRPCResponse& response);
    void SetUEDStringValues(const JsonValue& params, JSONRPCResponse& response);
    void GetXDataStrings(JSONRPCResponse& response);
    void InitializeBarAxes(const JsonValue& params, JSONRPCResponse& response);
    void CreateNextBarRun(JSONRPCResponse& response);
    void SetGhostBarVisible(const JsonValue& params, JSONRPCResponse& response);
    void OnXLabelsChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    // The number of bars: the labels the label bundle holds.
    uint32_t LabelCount() const;

    static QUuid sDefaultMeasurementEUIDX;
    static QUuid sDefaultMeasurementEUIDY;

    bool mGhostBarVisible = true;
    QString mXLabelFormat;
    bool mPreviewBarsAdded = false;
    ZData::IDataBundlenD* mXLabelBundle = nullptr; // owned; released to the repository
};
