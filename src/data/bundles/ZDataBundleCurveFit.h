#pragma once

#include "data/api/IDataBundleCurveFit.h"
#include "data/bundles/ZDerivedDataBundle.h"

#include <functional>
#include <memory>

class ZCurveFit;

// The bundle of a fitted curve: it owns the curve-fit worker, relays its completion and progress as
// bundle events and answers the dependent value at any x with the fitted function. It holds no
// inputs and no points, so the pair, selection and editing operations of a two-axis bundle answer
// InvalidOperation, false, 0 or the empty selection and change nothing.
class ZDataBundleCurveFit : public ZDerivedDataBundle<ZData::IDataBundleCurveFit>
{
public:
    explicit ZDataBundleCurveFit(ZData::IDataBundleOwner* owner);
    ~ZDataBundleCurveFit() override;

    // Makes the repository's curve-fit factory build this class.
    static void RegisterBundleClass();

    int32_t GetBundleType() const override { return 4; }
    ZCurveFit* GetWorker() const { return mCurveFit.get(); }

    // ZData::IDataBundleCurveFit
    void SetSourceBundle(ZData::IDataBundle2D* source) override;
    QString GetIndependentSymbolName() const override;
    void SetFitFunction(ZData::IDataCurveFitFunction* function) override;
    void SetInitialParameters(const QVector<CurveFitParameter>& parameters) override;
    void SetFitResult(const QVector<CurveFitParameter>& parameters, int32_t status) override;
    QVector<CurveFitParameter> GetFitParameters() const override;
    bool GetSkipFlaggedPoints() const override;
    void SetSkipFlaggedPoints(bool skip) override;
    void SetCallLimit(int32_t limit) override;
    int32_t GetCallLimit() const override;
    int32_t GetFitStatus() const override;
    double GetMeanSquaredError() const override;
    double GetCorrelation() const override;
    int32_t GetParameterCount() const override;
    int32_t GetFitType() const override;
    QUuid GetSourceBundleID() const override;
    double GetSourceInputOffset(uint32_t input) const override;
    void CancelFit() override;
    bool IsFitRunning() const override;
    void StartFit() override;
    void NotifyFitComplete() override;
    void NotifyFitProgress(uint32_t progress) override;

    // The dependent value at x is the fitted function there: empty when that is not a number.
    uint32_t LookupDependentValue(const ZStoredValue& key, ZStoredValue& value) const override;

    // ZData::IDataBundle2D: no pairs of its own.
    uint32_t GetPointCount() const override { return 0; }
    uint32_t GetDataPointText(uint32_t, QString&, QString&) const override { return kRefused; }
    uint32_t GetDataPoint(uint32_t, ZStoredValue&, ZStoredValue&) const override { return kRefused; }
    uint32_t GetDataRange(uint32_t, uint32_t&, std::vector<ZStoredValue>&,
                          std::vector<ZStoredValue>&) const override
    {
        return kRefused;
    }
    uint32_t GetLastDataPoint(ZStoredValue&, ZStoredValue&) const override { return kRefused; }
    uint32_t SetInputValueText(uint32_t, uint32_t, const ZStoredValue&, const QString&) override
    {
        return kRefused;
    }
    uint32_t SetInputValue(uint32_t, uint32_t, const ZStoredValue&, const ZStoredValue&) override
    {
        return kRefused;
    }
    void SetCollectionMode(int32_t) override {}
    int32_t GetCollectionMode() const override { return 0; }
    bool HasConstantIndependentInterval() const override { return false; }
    double GetIndependentInterval() const override { return 0.0; }
    int32_t ConnectIndependentInput() override { return -1; }
    uint32_t TakeSnapshot(QUuid&, uint32_t, const QString&) override { return kRefused; }
    void StartNearestPointSearch(double, double, double, double, bool) override {}
    void StopNearestPointSearch() override {}
    void MakeWholeRangeSelection(ZSelection&, ZSelection&) override {}
    void MakeValueRangeSelections(uint32_t, const ZStoredValue&, const ZStoredValue&, ZSelection&, uint32_t,
                                  const ZStoredValue&, const ZStoredValue&, ZSelection&) override
    {
    }
    void SetSelections(uint32_t, ZSelection&, uint32_t, ZSelection&, bool) override {}
    void DeleteSelectionSets(const QUuid&, const QUuid&) override {}
    void RaiseSelectionActivationChanged(const ZSelection&) override {}

    // What a fitted curve does not have: XML, inputs, alignment, selections, statistics.
    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }
    int32_t AddInput(const ZDataToken&) override { return -1; }
    void RemoveInput(uint32_t) override {}
    void SetInputSource(uint32_t, const ZDataToken&) override {}
    void DisconnectInput(uint32_t) override {}
    void SetInputMeasurement(uint32_t, const QUuid&) override {}
    void SetInputDataSet(uint32_t, const QUuid&) override {}
    void ReplaceInputSources(const QUuid&, const QUuid&, uint8_t) override {}
    void SetInputSelectionId(uint32_t, const QUuid&) override {}
    int32_t GetAlignmentMode() const override { return 0; }
    void SetAlignmentMode(int32_t) override {}
    int32_t GetBurstMode() const override { return 0; }
    void SetBurstMode(int32_t) override {}
    ZSelection GetInputSelection(uint32_t) override;
    ZSelection GetInputSelectionInRange(uint32_t, const ZStoredValue&, const ZStoredValue&) override;
    ZSelection GetInputSelectionAt(uint32_t, uint32_t, uint32_t) override;
    void UpdateSelection(uint32_t, const ZSelection&, bool) override {}
    void RemoveSelectionById(const QUuid&) override {}
    bool HasActiveSelection() override { return false; }
    uint32_t GetInputSelectionCount(uint32_t) const override { return 0; }
    QVector<ZSelection> GetInputSelections(uint32_t) const override { return {}; }
    void GetInputStatistics(uint32_t, ZDataStatsResult& result) const override
    {
        result = ZDataStatsResult();
    }
    void GetInputStatisticsList(uint32_t, QList<ZPhysicalQuantity>& out) override
    {
        out = ZDataStatsResult().mStatistics;
    }
    // Without inputs, the per-input reads and settings are refused like the other edits.
    uint32_t GetInputDisplayRange(uint32_t, double&, double&) const override { return kRefused; }
    uint32_t GetInputLiveValue(uint32_t, ZStoredValue&, ZStoredValue&) const override { return kRefused; }
    uint32_t GetInputStatsRange(uint32_t, ZStoredValue&, ZStoredValue&, bool&) const override
    {
        return kRefused;
    }
    uint32_t GetInputValueText(uint32_t, uint32_t, ZStoredString&) const override { return kRefused; }
    uint32_t GetInputValue(uint32_t, uint32_t, ZStoredValue&) const override { return kRefused; }
    uint32_t GetInputValueTexts(uint32_t, uint32_t, uint32_t&, std::vector<ZStoredString>&) const override
    {
        return kRefused;
    }
    uint32_t GetInputValues(uint32_t, uint32_t, uint32_t&, std::vector<ZStoredValue>&) const override
    {
        return kRefused;
    }
    uint32_t AreInputValuesEmpty(uint32_t, uint32_t, uint32_t, bool&) const override { return kRefused; }
    uint32_t SetInputUnit(uint32_t, UnitType) override { return kRefused; }
    uint32_t SetInputOffset(uint32_t, double) override { return kRefused; }
    uint32_t AdjustInputOffset(uint32_t, double) override { return kRefused; }
    uint32_t ResetInputAccuracy(uint32_t) override { return kRefused; }
    // The tests over all inputs answer false, not what holds of none.
    bool AreAllInputSourcesHidden() const override { return false; }
    bool AnyInputDataSetMarked() const override { return false; }
    bool AnyInputDataSetFlagged() const override { return false; }
    // Nothing to track: the modes read 0 and setting them changes nothing.
    uint32_t SetAllInputTrackingMode(int32_t) override { return 0; }
    int32_t GetAllInputTrackingMode() const override { return 0; }
    uint32_t SetAllInputsFixed(bool) override { return 0; }
    bool IsAllInputTrackingLatest() const override { return false; }
    void ClearInputTracking(uint32_t) override {}
    void SetInputTrackLatest(uint32_t) override {}
    void SetInputTrackingMode(uint32_t, int32_t) override {}
    int32_t GetInputTrackingMode(uint32_t) const override { return 0; }

protected:
    using WorkerMaker = std::function<std::unique_ptr<ZCurveFit>(ZData::IDataBundleCurveFit* owner)>;
    // With a worker of the caller's making, reporting to this bundle.
    ZDataBundleCurveFit(ZData::IDataBundleOwner* owner, const WorkerMaker& makeWorker);

private:
    static constexpr uint32_t kUndefinedResult = 11;

    std::unique_ptr<ZCurveFit> mCurveFit;
};
