#pragma once

#include "core/values/ZPhysicalQuantity.h"
#include "data/api/IDataBundleFFT.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDerivedDataBundle.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <vector>

class ZNearestDataPoint;

// The bundle behind spectrum displays. A two-dimensional time bundle (master time and the measured
// quantity) gathers and aligns the samples; this bundle listens to it, transforms the latest samples
// and writes (frequency, amplitude) pairs into its own two inputs, which have no source and hold their
// values in their reference caches. Operations about the measured data go to the time bundle, those
// about the displayed data are answered from the spectrum. Lives on the data-engine worker.
class ZDataBundleFFT : public ZDerivedDataBundle<ZData::IDataBundleFFT>, public ZData::IDataBundleOwner
{
public:
    static constexpr uint32_t kSmallestSampleSize = 16;
    static constexpr uint32_t kLargestSampleSize = 8192;
    static constexpr uint32_t kSampleBufferLength = 2 * kLargestSampleSize;

    explicit ZDataBundleFFT(ZData::IDataBundleOwner* owner);
    ~ZDataBundleFFT() override;

    // Makes the repository's FFT-bundle factory build this class.
    static void RegisterBundleClass();

    // A size from a caller or a file as a power of two between 16 and 8192.
    static uint32_t ClampSampleSize(uint32_t size);

    ZDataInput* GetFrequencyOutput() const { return mFrequencyInput; }
    ZDataInput* GetAmplitudeOutput() const { return mAmplitudeInput; }
    double GetSamplingFrequency() const { return mSamplingFrequency; }
    double GetFrequencyResolution() const { return mFrequencyResolution; }
    double GetMaximumAmplitude() const { return mMaximumAmplitude; }
    double GetMinimumXAxis() const { return mMinimumXAxis; }
    double GetMaximumXAxis() const { return mMaximumXAxis; }
    uint32_t GetMaximumSampleSize() const { return mFFTMaximumSampleSize; }
    bool ShowsSelectionSpectrum() const { return mShowsSelectionSpectrum; }

    // ---- IDataBundleOwner: the owner of the time bundle ----
    QString GetOwnerName() const override { return QStringLiteral("ZDataBundleFFT"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    // ---- IBundleDetail / kind ----
    int32_t GetBundleType() const override { return 3; }
    void SetBurstMode(int32_t mode) override;
    int32_t GetBurstMode() const override;

    // ---- forwarded to the time bundle ----
    int32_t GetAlignmentMode() const override;
    void SetAlignmentMode(int32_t mode) override;
    uint32_t SetAllInputsFixed(bool fixed) override;
    bool AnyInputDataSetMarked() const override;
    bool AnyInputDataSetFlagged() const override;
    void DisconnectInput(uint32_t input) override;
    bool ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor) override;
    void SetInputMeasurement(uint32_t input, const QUuid& sourceId) override;
    void SetInputDataSet(uint32_t input, const QUuid& dataSetId) override;
    void ClearInputTracking(uint32_t input) override;
    void SetInputTrackLatest(uint32_t input) override;
    bool IsInputTracking(uint32_t input) const override;
    void SetInputTrackingMode(uint32_t input, int32_t mode) override;
    int32_t GetInputTrackingMode(uint32_t input) const override;
    uint32_t SetAllInputTrackingMode(int32_t mode) override;
    int32_t GetAllInputTrackingMode() const override;
    bool InputHasSource(uint32_t input) const override;
    bool IsInputConnected(uint32_t input) const override;
    ZDataToken GetInputRecoverableToken(uint32_t input, bool recover) const override;
    ZDataToken GetInputDataTokenAt(uint32_t input) const override;
    void SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter) override;
    ZNumberFormatter GetInputNumberFormatter(uint32_t input) const override;
    ZNumberFormatter GetSourceNumberFormatter(uint32_t input) const override;
    void ResetInputNumberFormatter(uint32_t input) override;
    bool InputFollowsSourceFormatter(uint32_t input) const override;
    ZData::ISensorMeasurement* GetInputSensorMeasurement(uint32_t input) const override;
    ZData::IDataSource* GetInputSourceObject(uint32_t input) const override;
    ZData::IDataSource* GetInputDataSource(uint32_t input) const override;
    ZData::IDataInfo* GetInputDataInfo(uint32_t input) const override;
    void SetSelectionScope(const QUuid& scopeId) override;
    QUuid GetSelectionScopeId() const override;
    ZSelection GetInputSelection(uint32_t input) override;
    ZSelection GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                        const ZStoredValue& to) override;
    ZSelection GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last) override;
    void UpdateSelection(uint32_t input, const ZSelection& selection, bool flag) override;
    void RemoveSelectionById(const QUuid& id) override;
    bool HasActiveSelection() override;
    uint32_t GetInputSelectionCount(uint32_t input) const override;
    QVector<ZSelection> GetInputSelections(uint32_t input) const override;
    bool IsInputSelectionActive(uint32_t row, uint32_t input) const override;
    bool InputHasSelectedData(uint32_t input) const override;
    void SetInputSource(uint32_t input, const ZDataToken& token) override;

    // ---- the two outputs stay as they are ----
    int32_t AddInput(const ZDataToken&) override { return -1; }
    void RemoveInput(uint32_t) override {}
    void BeginInputChanges() override {}
    void EndInputChanges(bool) override {}

    // ---- answered from the spectrum ----
    int32_t GetAlignedCount() const override;
    uint32_t GetInputStatsRange(uint32_t input, ZStoredValue& minimum, ZStoredValue& maximum,
                                bool& fromSource) const override;
    void GetInputStatistics(uint32_t input, ZDataStatsResult& result) const override;
    // The list of the statistics above.
    void GetInputStatisticsList(uint32_t input, QList<ZPhysicalQuantity>& out) override
    {
        ZDataStatsResult result;
        GetInputStatistics(input, result);
        out = result.mStatistics;
    }
    UnitType GetInputUnit(uint32_t input) const override;
    uint32_t SetInputUnit(uint32_t input, UnitType unit) override;
    QString GetInputUnitString(uint32_t) const override { return QString(); }
    uint32_t GetInputSourceType(uint32_t input) const override;

    // ---- the two-dimensional interface: pairs of the spectrum ----
    uint32_t GetPointCount() const override;
    uint32_t GetDataPointText(uint32_t index, QString& x, QString& y) const override;
    uint32_t GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const override;
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override;
    uint32_t GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const override;
    // Delta f in the unit of the frequency axis.
    double GetIndependentInterval() const override;
    bool HasConstantIndependentInterval() const override { return true; }
    int32_t ConnectIndependentInput() override { return 0; }
    uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                               const QString& text) override
    {
        return ZDataBundle::SetInputValueText(input, index, independent, text);
    }
    uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                           const ZStoredValue& value) override
    {
        return ZDataBundle::SetInputValue(input, index, independent, value);
    }
    int32_t GetCollectionMode() const override { return 0; }
    void SetCollectionMode(int32_t) override {}
    // Writes the spectrum; after a sensor run also its time samples, whose own id is then written back.
    uint32_t TakeSnapshot(QUuid& dataSetId, uint32_t runNumber, const QString& nameTemplate) override;
    void StartNearestPointSearch(double x, double y, double xScale, double yScale, bool flag) override;
    void StopNearestPointSearch() override;

    // ---- the two-dimensional interface: the measured data's selections, on the time bundle ----
    void MakeWholeRangeSelection(ZSelection& x, ZSelection& y) override;
    void MakeValueRangeSelections(uint32_t inputA, const ZStoredValue& beginA, const ZStoredValue& endA,
                                  ZSelection& selectionA, uint32_t inputB, const ZStoredValue& beginB,
                                  const ZStoredValue& endB, ZSelection& selectionB) override;
    void SetSelections(uint32_t inputA, ZSelection& selectionA, uint32_t inputB, ZSelection& selectionB,
                       bool force) override;
    void DeleteSelectionSets(const QUuid& setA, const QUuid& setB) override;
    void RaiseSelectionActivationChanged(const ZSelection& selection) override;

    // ---- persistence ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- IDataBundleFFT ----
    void SetNormalization(bool normalize) override;
    void IncreaseSampleSize() override;
    void DecreaseSampleSize() override;
    uint32_t GetIdealSampleRequired() const override { return mFFTIdealSampleRequired; }
    bool GetNormalization() const override { return mNormalization; }
    uint32_t GetLastBuffPos() const override { return mLastBuffPos; }
    void SetDisplayRange(double minimumX, double maximumX, const ZStoredValue& samplingFrequency,
                         bool force) override;
    uint32_t GetBuffPosSize() const override { return mBuffPosSize; }
    bool IsRefining() const override { return mRefining; }
    uint32_t GetCurrentSampleRequired() const override { return mFFTCurrentSampleRequired; }
    void CycleUpdateMode() override;
    bool GetSpareOption() const override { return false; }
    uint32_t GetUpdateMode() const override { return mUpdateMode; }
    void RestartSpectrum() override;
    void RecomputeSpectrum() override;
    uint32_t GetDataAtFrequency(double frequency, ZStoredValue& x, ZStoredValue& y) override;
    void SetMaximumSampleSize(uint32_t maximum) override;
    bool SetIdealSampleRequired(uint32_t count) override;
    ZData::IDataBundle2D* GetTimeBundle() const override { return mTimeBundle; }

    // ---- spectrum steps (ZDataBundleFFTSpectrum.cpp) ----
    void OnTimeBundleDataChanged(ZData::IDataBundle& sender, ZData::ZBundleDataChangedEventArgs& args);
    bool LoadLatestSamples();
    bool LoadSelectedSamples();
    void ComputeSelectionSpectrum();
    // The transform over N points of the work array, then the publication of its result.
    void TransformAndPublish();
    void PublishSpectrum();

private:
    // The time samples the spectrum was computed from, copied for a snapshot: they become a data set of
    // the measured source in the FFT-snapshot group under the spectrum snapshot's id.
    uint32_t CopyTimeSamples(CopiedBlock& samples);
    // The time bundle's events relayed as this bundle's own.
    void SubscribeTimeBundle();
    void SubscribeTimeBundleSources();
    void UnsubscribeTimeBundle();
    void OnTimeSourceDeleted(ZData::IDataBundle&, ZData::ZInputDataSourceDeletedEventArgs& args);
    void OnTimeSourceRestored(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args);
    void OnTimeDataSetAdded(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    void OnTimeSourceChanged(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args);
    void OnTimeDataSetChanged(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    void OnTimeFormatterChanged(ZData::IDataBundle&, ZData::ZInputNumberFormatterChangedEventArgs& args);
    void OnTimeDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args);
    void OnTimeDataSetRestored(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    // Selection events of the time bundle (ZDataBundleFFTSpectrum.cpp).
    void OnTimeSelectionAdded(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    void OnTimeSelectionUpdated(ZData::IDataBundle& sender, ZData::ZSelectionUpdatedEventArgs& args);
    void OnTimeSelectionActivated(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    void OnTimeSelectionDeactivated(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    void OnTimeSelectionRemoved(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    bool IsFromTimeBundle(const ZData::IDataBundle& sender) const;
    void ShowSelectionSpectrumIfSelected();
    void OnNearestPointFound(ZData::IDataBundle& sender, ZData::ZFindNearestPointEventArgs& args);
    ZNearestDataPoint* EnsureNearestPointFinder();
    // The frequency axis from the interval between two time values; false (axis kept) when the
    // interval is not positive and finite.
    bool SetFrequencyAxis(double previousTime, double lastTime);
    // N grows or shrinks towards the target size, stepping back to the nearer neighbour.
    void GrowSampleSizeTowards(uint32_t target, uint32_t maximum);
    void ShrinkSampleSizeTowards(uint32_t target);
    // After a change of N: the refinement starts over and the spectrum follows.
    void AfterSampleSizeChange(uint32_t previous, bool recomputeSelection);
    uint32_t GetOutputCount() const;
    uint32_t ReadDataAtPosition(bool computable, double position, ZStoredValue& x, ZStoredValue& y) const;

    ZDataInput* mFrequencyInput = nullptr;            // input 0; owned through the input list
    ZDataInput* mAmplitudeInput = nullptr;            // input 1; owned through the input list
    ZData::IDataBundle2D* mTimeBundle = nullptr;      // the repository's; given back by the destructor
    ZNearestDataPoint* mNearestPointFinder = nullptr; // owned; made on the first nearest-point request
    bool mSubscribedToSources = false;

    // Spectrum state.
    std::unique_ptr<double[]> mSampleBuffer; // kSampleBufferLength values; [1..N] samples, then amplitudes
    uint32_t mFFTMinimumSampleSize = kSmallestSampleSize;
    uint32_t mFFTMaximumSampleSize = kLargestSampleSize;
    uint32_t mFFTIdealSampleRequired = 512;
    uint32_t mFFTCurrentSampleRequired = kSmallestSampleSize;
    uint32_t mBuffPosSize = 0;
    uint32_t mLastBuffPos = 0;
    bool mRefining = true;
    bool mSampleSizeChanged = false;
    uint32_t mUpdateMode = 3;
    double mSamplingFrequency = 10.0;
    double mFrequencyResolution = 0.0;
    double mMaximumAmplitude = 0.0;
    bool mNormalization = false;
    double mTargetBinCount = 220.0;
    double mMinimumXAxis = 0.0;
    double mMaximumXAxis = 100.0;
    double mFrequencyUnitScale = 1.0;
    UnitType mIndependentAxisUnitType = 7936;
    bool mShowsSelectionSpectrum = false;
    bool mOutOfMemory = false;
    QList<ZPhysicalQuantity> mFrequencyStatistics;
    QList<ZPhysicalQuantity> mAmplitudeStatistics;
    QList<ZPhysicalQuantity> mNormalizedAmplitudeStatistics;
    // Scratch of the reads and the publication, kept between spectra.
    std::vector<ZStoredValue> mReadTimes;
    std::vector<ZStoredValue> mReadValues;
    std::vector<ZStoredValue> mPublishedValues;
    // N and delta f of the frequencies last written into the frequency output.
    uint32_t mWrittenFrequencySize = 0;
    double mWrittenFrequencyStep = 0.0;
};
