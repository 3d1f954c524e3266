#pragma once

#include "core/ids/ZDataToken.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/api/CurveFitParameter.h"
#include "data/api/IDataBundleOwner.h"
#include "data/analysis/ZSelection.h"
#include "viewmodels/ViewModelBase.h"

#include <QList>
#include <QMap>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class ZNumberFormatter;
class ZPhysicalQuantity;
class ZDataStatsResult;

namespace ZData {
class IDataBundle;
class IDataBundleCurveFit;
class IDataCurveFitFunction;
class ZBundleDataChangedEventArgs;
class ZDataBundleDeletedEventArgs;
class ZDataStatsEventArgs;
class ZFindNearestPointEventArgs;
class ZInputDataSetDeletedEventArgs;
class ZInterpolatedValuesResultArgs;
class ZSelectionUpdatedEventArgs;
} // namespace ZData

// One axis of a graph: the measurement it shows, its bounds and pixel scale, what auto-ranging has
// seen of the data, its locks and the plot area that draws it.
struct GraphAxis
{
    QUuid id;
    bool timeLike = false;
    ZDataToken token;
    double minimum = 1.7976931348623157e308;
    double maximum = -1.7976931348623157e308;
    ZStoredValue dataMinimum{1.7976931348623157e308};
    ZStoredValue dataMaximum{-1.7976931348623157e308};
    int32_t lastAutoRangedIndex = -1;
    double scale = 1.0;
    bool axisLocked = false;
    bool secondLock = false;
    bool absoluteMargins = false;
    bool pendingInitialScale = false;
    int64_t lastAutoRangeTime = 0;
    QUuid plotAreaId;
    int32_t appliedQuickCalc = -1;
};

// A pixel rectangle of the page that draws axes; y pixels count down from yFlipBase.
struct PlotArea
{
    QUuid id;
    int32_t xPixelOffset = 0;
    int32_t yPixelOffset = 0;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    int32_t yFlipBase = 0;
};

// The region selection of one data interface: an x range, a y range and the anchor index.
struct ZSelectionPair
{
    ZSelection xSelection;
    ZSelection ySelection;
    double anchorDataIndex = 0.0;
};

// New bounds of one axis, collected by the range operations and sent to the page in one event.
struct AxisBoundsChange
{
    QUuid id;
    double minimum = 0.0;
    double maximum = 0.0;
};
using AxisChangeMap = QMap<QUuid, AxisBoundsChange>;

// One element of a scale-to-fit request: a dependent axis and the data interfaces to fit it to.
struct ScaleToFitEntry
{
    QUuid axisId;
    QList<QUuid> dataInterfaceIds;
};

// The range a prediction drawn by the page needs to stay visible.
struct PredictionBounds
{
    QUuid axisId;
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
};

// The graph display (type 10): one shared x axis, dependent y axes, and per shown run a two-input
// data interface whose points the model maps to pixels, selects, fits and ranges for the page.
// Base of the bar graph, scope and FFT displays. Lives on the data-engine worker.
class GraphViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    GraphViewModel(const QUuid& viewModelId);
    GraphViewModel(const QUuid& viewModelId, int32_t viewModelType);
    ~GraphViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    // ViewModelBase
    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    void OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                    const ExperimentControls::ZExperimentControlEventArgs& args) override;

    // IDataBundleOwner
    QString GetOwnerName() const override { return QStringLiteral("GraphViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    // --- lifecycle and shared operations (GraphViewModel.cpp) ---
    virtual void ResetGraphState();
    virtual ZData::IDataBundle* CreateDataBundle();
    virtual void ConfigureDataBundle(ZData::IDataBundle* bundle);
    virtual bool UsesIndexForUserDataOnTime() const { return true; }
    virtual bool ConnectsRunsWithoutData() const { return false; }
    virtual ZData::IDataBundle* FindDataInterface(const QUuid& axisId, int32_t runNumber) const;
    virtual int32_t AddPlotArea(QUuid& plotAreaId);
    virtual void RemoveCurveFit(const QUuid& id);
    virtual void ApplyAxisUnit(const QUuid& axisId, UnitType unitType);
    virtual int32_t CountAxesUsingMeasurement(const QUuid& measurementId) const;
    void ExpandAxisToData(GraphAxis& axis, double lowMargin, double highMargin, AxisChangeMap& changes);
    bool GetLockedAxis(QUuid& firstId, int32_t& count) const;
    QUuid FindAxisOfDataInterface(const QUuid& dataInterfaceId) const;

    // --- data interfaces, points and slopes (GraphViewModelPoints.cpp) ---
    virtual void ConnectToDataInterface(const QUuid& axisId, int32_t runNumber, JSONRPCResponse& response);
    virtual void FindNearestPoint(const QUuid& axisId, const QUuid& dataInterfaceId, double x, double y,
                                  bool getSlope, JSONRPCResponse& response);
    virtual void RequestInterpolatedValues(const QUuid& dataInterfaceId, double x, JSONRPCResponse& response);
    virtual void ClearSelection(const QUuid& axisId, const QUuid& dataInterfaceId, JSONRPCResponse& response);
    virtual void RemoveSelection(ZData::IDataBundle* bundle);
    virtual void GetAnchorPoint(const QUuid& axisId, const QUuid& dataInterfaceId, bool getSlope,
                                JSONRPCResponse& response);
    virtual void GetDataEndPoints(const QUuid& axisId, const QUuid& dataInterfaceId,
                                  JSONRPCResponse& response);
    virtual void GetDataPoint(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t index, bool rescale,
                              bool xLocked, bool yLocked, bool getSlope, bool clamp,
                              JSONRPCResponse& response);
    virtual void FindFlaggedDataPoint(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t index,
                                      bool searchForward, bool rescale, bool xLocked, bool yLocked,
                                      bool getSlope, JSONRPCResponse& response);
    virtual void GetMiddleDataPoint(const QUuid& dataInterfaceId, JsonValue& object);
    virtual void GetRunNumbers(const QUuid& measurementId, JsonValue& array) const;
    void GetAxisRunList(const QUuid& axisId, JSONRPCResponse& response);
    virtual void AddSlope(const QUuid& dataInterfaceId, int32_t index, double x, double y, JsonValue& object);
    double ComputeSlope(ZData::IDataBundle* bundle, int32_t index, double x, double y) const;
    static void AddPointJson(uint32_t index, double x, double y, const QString& xText, const QString& yText,
                             JsonValue& object);
    void FormatDeltaValues(const QUuid& dataInterfaceId, double deltaX, double deltaY,
                           JSONRPCResponse& response);
    virtual void GetStatisticsText(const QUuid& dataInterfaceId, const ZDataStatsResult& result,
                                   QStringList& texts, QList<double>& values);
    virtual QString FormatStatisticText(int32_t labelId, const ZNumberFormatter& formatter,
                                        const ZPhysicalQuantity& quantity);
    virtual void AddStatisticsValues(ZData::IDataBundle* bundle, JsonValue& object);
    virtual void GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last,
                                      ZStoredValue& xMin, ZStoredValue& xMax, ZStoredValue& yMin,
                                      ZStoredValue& yMax);
    virtual ZStoredValue GetFirstDependentValue(ZData::IDataBundle* bundle);

    // --- reading and data-change notifications (GraphViewModelReading.cpp) ---
    virtual int32_t ReadData(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t beginIndex,
                             uint32_t maximumPoints, int32_t lastPixelX, int32_t lastPixelY,
                             uint32_t pixelPointCount, JSONRPCResponse& response);
    virtual int32_t SetPlotAreaSize(const QUuid& plotAreaId, int32_t xPixelOffset, int32_t yPixelOffset,
                                    int32_t pixelHeight, int32_t pixelWidth);
    virtual void RaiseDataInterfaceDataChanged(ZData::IDataBundle* bundle, bool modified, bool preRecording,
                                               int32_t count);
    virtual void OnInputDataSetDeleted(ZData::IDataBundle& bundle,
                                       ZData::ZInputDataSetDeletedEventArgs& args);
    virtual void RemoveDataInterface(const QUuid& dataInterfaceId);
    void RaiseDataInterfacesDeleted(const QUuid& axisId, const QList<QUuid>& dataInterfaceIds);

    // --- axes (GraphViewModelAxes.cpp) ---
    virtual void SetIndependentAxisLocked(const QString& measurementIdText, int32_t unitType,
                                          JsonValue& answer);
    virtual bool SetIndependentAxis(const QString& measurementIdText, int32_t unitType, bool& unitChanged);
    virtual void SetDependentAxisLocked(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                        const QUuid& plotAreaId, int32_t appliedQC,
                                        JSONRPCResponse& response);
    virtual QUuid UpdateDependentAxis(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                      const QUuid& plotAreaId, int32_t appliedQC, bool& measurementChanged,
                                      bool& unitChanged, bool& qcChanged, JsonValue& runList);
    virtual QUuid UpdateDependentAxisQuietly(const QUuid& axisId, const QUuid& measurementId,
                                             int32_t unitType, const QUuid& plotAreaId, int32_t appliedQC);
    virtual void SetDependentAxis(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                  const QUuid& plotAreaId, int32_t appliedQC, JSONRPCResponse& response);
    virtual void DeleteDependentAxis(const QUuid& axisId);
    virtual void SetAxisBounds(const QUuid& axisId, double minimum, double maximum,
                               JSONRPCResponse& response);
    virtual int32_t DeletePlotArea(const QUuid& plotAreaId);
    virtual QUuid CreateDependentAxis(const QUuid& axisId);
    bool SetAxisRange(GraphAxis* axis, double minimum, double maximum);
    bool SetAxisRangeById(const QUuid& axisId, double minimum, double maximum);
    void ShareAxisRange(const GraphAxis& reference, AxisChangeMap& changes);
    void RaiseAxisBoundsChanged(AxisChangeMap& changes);
    bool EnsurePointVisible(const QUuid& axisId, double x, double y, bool xLocked, bool yLocked,
                            AxisChangeMap& changes);
    void SetAxisLocked(const JsonValue& params, JSONRPCResponse& response);
    void SetOriginLocked(const JsonValue& params, JSONRPCResponse& response);
    // The independent axis when the id is its (non-null) id, else the dependent axis; null when none.
    GraphAxis* FindAxis(const QUuid& axisId);

    // --- analysis tools (GraphViewModelAnalysis.cpp) ---
    virtual void SetStatistics(const QUuid& axisId, const QUuid& dataInterfaceId, uint32_t flags,
                               bool midPoint, JSONRPCResponse& response);
    virtual void OnStatisticsComplete(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args);
    virtual void SetCurveFit(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t curveFitType,
                             bool midPoint, JSONRPCResponse& response);
    virtual void InitCurveFitParameters(ZData::IDataCurveFitFunction* function, int32_t curveFitType,
                                        QVector<CurveFitParameter>& parameters);
    virtual void OnCurveFitDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    virtual void SelectRegion(const QUuid& axisId, const QUuid& dataInterfaceId, double startX, double startY,
                              double endX, double endY, JSONRPCResponse& response);
    virtual void OnSelectionUpdated(ZData::IDataBundle& bundle, ZData::ZSelectionUpdatedEventArgs& args);
    virtual void OnNearestPointFound(ZData::IDataBundle& bundle, ZData::ZFindNearestPointEventArgs& args);
    void OnInterpolatedValues(ZData::IDataBundle& bundle, ZData::ZInterpolatedValuesResultArgs& args);
    int32_t FindNextIndependentValue(const ZStoredValue& currentX, int32_t stepDirection,
                                     const QList<QUuid>& dataInterfaceIds, ZStoredValue& newX,
                                     QString& newXText, uint32_t& newIndex, bool& hasNext);

    // --- auto-ranging and scale to fit (GraphViewModelAutoRange.cpp) ---
    virtual void OnDataInterfaceDataChanged(ZData::IDataBundle& bundle,
                                            ZData::ZBundleDataChangedEventArgs& args);
    virtual void ScaleToFit(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                            const PredictionBounds* predictionBounds, const QUuid& lockedAxisId,
                            double yMargin, double xMargin, JSONRPCResponse& response);

    // Read-only views for the subclasses and tests.
    const GraphAxis& GetIndependentAxis() const { return mIndependentAxis; }
    const QMap<QUuid, GraphAxis>& GetDependentAxes() const { return mDependentAxes; }
    const QMap<QUuid, PlotArea>& GetPlotAreas() const { return mPlotAreas; }
    ZData::IDataBundle* GetDataInterface(const QUuid& dataInterfaceId) const
    {
        return mDataInterfaces.value(dataInterfaceId, nullptr);
    }

protected:
    QReadWriteLock mLock; // write only; not recursive
    QMap<QUuid, PlotArea> mPlotAreas;
    GraphAxis mIndependentAxis;
    QMap<QUuid, GraphAxis> mDependentAxes;
    QMap<QUuid, ZData::IDataBundle*> mDataInterfaces; // released to the repository, never deleted here
    QMap<QUuid, QList<QUuid>> mAxisDataInterfaces;
    QUuid mOwnerUID;
    QMap<QUuid, ZSelectionPair*> mSelections; // owned
    QMap<QUuid, uint32_t> mStatisticsFlags;
    QMap<QUuid, ZData::IDataBundleCurveFit*> mCurveFits; // released to the repository
    bool mOriginLocked = false;
    bool mScaleToFitIncludesZero = false;
    bool mStatisticsEnabled = false;
    bool mDisableInitialScaleToFit = false;
    bool mInitializing = false;

private:
    // Private helpers, one block per source file; a file adds its declarations inside its own block.

    // [requests]
    void RequestSetIndependentAxis(const JsonValue& params, JSONRPCResponse& response);
    void RequestFindDataInterfaceForRun(const JsonValue& params, JSONRPCResponse& response);
    // [/requests]

    // [lifecycle]
    // Pixels per axis unit; the previous scale when the range is not positive and finite.
    static double PixelScale(double pixels, double minimum, double maximum, double previous);
    // The first data interface of the axis whose dependent input reads that run.
    ZData::IDataBundle* FindRunDataInterface(const QUuid& axisId, int32_t runNumber) const;
    // [/lifecycle]

    // [points]
    // ConnectToDataInterface under the held lock: the answer, or a connect-error code.
    int32_t ConnectDataInterfaceLocked(const QUuid& axisId, int32_t runNumber, JsonValue& answer);
    // The row GetAnchorPoint answers for a bundle of count > 0 rows.
    virtual int32_t FindAnchorIndex(ZData::IDataBundle* bundle, const GraphAxis& axis, int32_t count) const;
    // [/points]

    // [reading]
    // One block of the pairs being read, kept from read to read; ReadData alone uses them.
    std::vector<ZStoredValue> mPageXs;
    std::vector<ZStoredValue> mPageYs;
    // [/reading]

    // [axes]
    // Puts the axis's current bounds into the change map, replacing an older entry of it.
    static void RecordAxisChange(AxisChangeMap& changes, const GraphAxis& axis);
    // Pixels per unit from the bounds, once the plot area has a size.
    static void UpdateAxisScale(GraphAxis& axis, double pixelLength);
    // Widens the axis by 5 % of its range past a value outside it; false when nothing moved.
    // Releases the axis's data interfaces and tells the page which went.
    void RemoveAxisDataInterfaces(const QUuid& axisId);
    bool ShowValueOnAxis(GraphAxis& axis, double value, bool independent, AxisChangeMap& changes);
    // [/axes]

    // [analysis]
    // The fit functions of the curve-fit bundles (a bundle only borrows its function), by data
    // interface; a function is freed only once its bundle is gone or has let go of it.
    struct CurveFitFunctionEntry
    {
        ZData::IDataBundleCurveFit* bundle = nullptr; // null once the bundle is deleted
        std::unique_ptr<ZData::IDataCurveFitFunction> function;
    };
    class CurveFitFunctions
    {
    public:
        CurveFitFunctions();
        CurveFitFunctions(const CurveFitFunctions&) = delete;
        CurveFitFunctions& operator=(const CurveFitFunctions&) = delete;
        ~CurveFitFunctions();
        // Stops the entry's fit, detaches and frees its function.
        void Release(const QUuid& dataInterfaceId);
        void Keep(const QUuid& dataInterfaceId, ZData::IDataBundleCurveFit* bundle,
                  std::unique_ptr<ZData::IDataCurveFitFunction> function);
        void Forget(const ZData::IDataBundle* bundle);

    private:
        std::map<QUuid, CurveFitFunctionEntry> mEntries;
    };
    CurveFitFunctions mCurveFitFunctions;
    void OnCurveFitBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs& args);
    // [/analysis]

    // [auto-range]
    // Milliseconds since the epoch, read for the throttle of automatic expansion.
    virtual int64_t AutoRangeClockMs() const;
    void ExpandToNewData(ZData::IDataBundle& bundle, const ZData::ZBundleDataChangedEventArgs& args,
                         GraphAxis& axis, AxisChangeMap& changes);
    bool IndependentAxisShowsText() const;
    // What one scale-to-fit pass shares: how x is gathered and the x range gathered so far.
    struct FitState
    {
        FitState(GraphViewModel& graph, const PredictionBounds* bounds);
        void GatherIndependent(const ZData::IDataBundle& bundle);
        bool InArea(const QUuid& plotAreaId) const
        {
            return hasPredictionArea && predictionArea == plotAreaId;
        }

        bool byIndex = false;
        bool xLocked = false;
        const PredictionBounds* prediction = nullptr;
        bool hasPredictionArea = false;
        QUuid predictionArea;
        double xLow = 1.7976931348623157e308;
        double xHigh = -1.7976931348623157e308;
    };
    void FitIndependentAxis(double low, double high, double margin, AxisChangeMap& changes);
    void FitEachAxis(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                     const PredictionBounds* predictionBounds, double yMargin, double xMargin,
                     AxisChangeMap& changes);
    void FitAxesTogether(const QList<ScaleToFitEntry>& entries, const PredictionBounds* predictionBounds,
                         double yMargin, double xMargin, AxisChangeMap& changes);
    // [/auto-range]
};
