#pragma once

#include "core/ids/SharedEnums.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/ZPhysicalQuantity.h"
#include "data/api/IDataBundle1D.h"
#include "data/api/IDataBundleHistogram.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDerivedDataBundle.h"

#include <QList>
#include <QReadWriteLock>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class ZNearestDataPointHistogram;

// Leaves the elements a vector grows by unwritten, for buffers that are written before they are read.
template <class T> struct DefaultInitAllocator : std::allocator<T>
{
    template <class U> struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The histogram of one measurement: its values, read from an internal one-input bundle (the source
// bundle, made through the repository and owned for the histogram's whole life), counted into bins of
// equal width. Input 0 holds each bin's lower edge, input 1 its count; both are the histogram's own
// inputs, rewritten by every recount. Questions about the measurement go to the source bundle, whose
// events reach the histogram's subscribers as if the histogram held the input itself. Everything runs
// on the data-engine worker; only the nearest-bar search has a thread of its own.
class ZDataBundleHistogram : public ZDerivedDataBundle<ZData::IDataBundleHistogram>,
                             public ZData::IDataBundleOwner
{
public:
    // More bins than this are not made: the histogram then holds none.
    static constexpr uint32_t kMaxBinCount = 1000000u;

    explicit ZDataBundleHistogram(ZData::IDataBundleOwner* owner);
    ~ZDataBundleHistogram() override;

    // Makes the repository's histogram factory build this class.
    static void RegisterBundleClass();

    ZData::IDataBundle1D* GetSourceBundle() const { return mSourceBundle; }
    uint32_t GetBinCount() const { return mBinCount; }
    const std::vector<int32_t>& GetCounts() const { return mCounts; }
    const ZDataStatsResult& GetHistogramStatistics() const { return mHistogramStatistics; }

    // ---- IDataBundleOwner of the source bundle ----
    QString GetOwnerName() const override;
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    // ---- IDataBundleHistogram ----
    double GetBinWidth() const override { return mBinWidth; }
    void SetBinWidth(double width) override;
    int32_t GetBinMode() const override;
    void SetBinMode(int32_t mode) override;
    void SetStackBase(const QVector<ZStoredValue>& base) override;
    uint32_t GetBin(uint32_t index, ZStoredValue& position, ZStoredValue& count) const override;
    void SetBarPlacement(uint32_t barCount, uint32_t barIndex) override;
    void ClearStackBase() override;
    void Touch() override {}
    void SetMinimumBinValue(double value) override;
    void SetMaximumBinValue(double value) override { mMaximumBinValue = value; }
    double GetTopBinEdge() const override { return mTopBinEdge; }
    double GetMaximumBinValue() const override { return mMaximumBinValue; }
    double GetMinimumBinValue() const override { return mMinimumBinValue; }
    double GetDataMaximum() const override { return mDataMaximum; }
    double GetDataMinimum() const override { return mDataMinimum; }
    void SetDoNotBinData(bool off) override { mDoNotBinData = off; }
    bool GetDoNotBinData() const override { return mDoNotBinData; }
    void SetNormalizationDivisor(double divisor) override;
    double GetNormalizationDivisor() const override { return mNormalizationDivisor; }
    bool HasBinRange() const override { return mHasBinRange; }
    double GetDataLowerEdge() const override { return mDataLowerEdge; }
    bool HasMaximumBinValue() const override { return mMaximumValid; }
    void Rebin() override;
    int32_t GetNearestPointAtTop() const override;
    void SetNearestPointAtTop(int32_t value) override;
    uint32_t GetBarPoints(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                          QVector<ZStoredValue>& ys, bool atTop) const override;
    uint32_t GetStackedTops(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                            QVector<ZStoredValue>& ys) const override;
    void SetNormalization(bool on) override;
    bool GetNormalization() const override { return mNormalize; }

    // ---- pairs of the two-axis interface, answered from the bins ----
    uint32_t GetPointCount() const override;
    uint32_t GetDataPointText(uint32_t index, QString& x, QString& y) const override;
    uint32_t GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const override;
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override;
    uint32_t GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const override;
    uint32_t TakeSnapshot(QUuid& dataSetId, uint32_t runNumber, const QString& nameTemplate) override;
    void StartNearestPointSearch(double x, double y, double xScale, double yScale, bool skip) override;
    void StopNearestPointSearch() override;
    uint32_t GetInputValueCount(uint32_t) const override { return mBinCount; }
    void GetInputStatistics(uint32_t input, ZDataStatsResult& result) const override;
    // The list of the statistics above.
    void GetInputStatisticsList(uint32_t input, QList<ZPhysicalQuantity>& out) override
    {
        ZDataStatsResult result;
        GetInputStatistics(input, result);
        out = result.mStatistics;
    }
    int32_t GetBundleType() const override { return 5; }

    // ---- ISavable ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- passed to the source bundle (ZDataBundleHistogramDelegation.cpp) ----
    // Whatever the index, the measurement goes to the source bundle's input; then a recount.
    void SetInputSource(uint32_t input, const ZDataToken& token) override;
    void DisconnectInput(uint32_t input) override;
    bool AddInputAdapter(uint32_t input, ZDataAdapter* adapter) override;
    void SetInputDataSet(uint32_t input, const QUuid& dataSetId) override;
    void ClearInputTracking(uint32_t input) override;
    void SetInputTrackLatest(uint32_t input) override;
    bool IsInputTracking(uint32_t input) const override;
    void SetInputTrackingMode(uint32_t input, int32_t mode) override;
    int32_t GetInputTrackingMode(uint32_t input) const override;
    uint32_t SetAllInputTrackingMode(int32_t mode) override;
    int32_t GetAllInputTrackingMode() const override;
    uint32_t SetAllInputsFixed(bool fixed) override;
    bool IsAllInputTrackingLatest() const override;
    bool InputHasSource(uint32_t input) const override;
    bool IsInputConnected(uint32_t input) const override;
    ZDataToken GetInputDataTokenAt(uint32_t input) const override;
    ZDataToken GetInputDataToken(uint32_t input) const override;
    ZDataToken GetInputRecoverableToken(uint32_t input, bool recover) const override;
    ZDataToken GetInputSourceToken(uint32_t input) const override;
    bool ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor) override;
    QString GetInputUnitString(uint32_t input) const override;
    UnitType GetInputUnit(uint32_t input) const override;
    void SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter) override;
    ZNumberFormatter GetInputNumberFormatter(uint32_t input) const override;
    ZNumberFormatter GetSourceNumberFormatter(uint32_t input) const override;
    void ResetInputNumberFormatter(uint32_t input) override;
    uint32_t GetInputSourceType(uint32_t input) const override;
    ZData::ISensorMeasurement* GetInputSensorMeasurement(uint32_t input) const override;
    ZData::IDataSource* GetInputDataSource(uint32_t input) const override;
    ZData::IDataInfo* GetInputDataInfo(uint32_t input) const override;
    void SetSelectionScope(const QUuid& scopeId) override;
    QUuid GetSelectionScopeId() const override;
    ZSelection GetInputSelection(uint32_t input) override;
    ZSelection GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                        const ZStoredValue& to) override;
    ZSelection GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last) override;
    bool HasActiveSelection() override;
    void SetBurstMode(int32_t mode) override;
    int32_t GetBurstMode() const override;

    // ---- fixed answers: bins have no alignment, selections or edits of their own ----
    int32_t GetAlignmentMode() const override { return 0; }
    void SetAlignmentMode(int32_t) override {}
    int32_t AddInput(const ZDataToken&) override { return -1; }
    void SetInputMeasurement(uint32_t, const QUuid&) override {}
    void BeginInputChanges() override {}
    void EndInputChanges(bool) override {}
    bool AnyInputDataSetMarked() const override { return false; }
    bool AnyInputDataSetFlagged() const override { return false; }
    uint32_t GetInputDisplayRange(uint32_t, double&, double&) const override { return 0; }
    void UpdateSelection(uint32_t, const ZSelection&, bool) override {}
    void RemoveSelectionById(const QUuid&) override {}
    uint32_t GetInputSelectionCount(uint32_t) const override { return 0; }
    QVector<ZSelection> GetInputSelections(uint32_t) const override { return {}; }
    bool IsInputSelectionActive(uint32_t, uint32_t) const override { return true; }
    bool InputHasSelectedData(uint32_t) const override { return true; }

    // ---- the rest of the two-axis interface: the base refuses the edits of rows ----
    uint32_t SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                               const QString& text) override;
    uint32_t SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                           const ZStoredValue& value) override;
    void SetCollectionMode(int32_t) override {}
    int32_t GetCollectionMode() const override { return ZDataBundle::GetCollectionMode(); }
    bool HasConstantIndependentInterval() const override { return true; }
    double GetIndependentInterval() const override { return 0.0; }
    int32_t ConnectIndependentInput() override { return 0; }
    void MakeWholeRangeSelection(ZSelection&, ZSelection&) override {}
    void MakeValueRangeSelections(uint32_t, const ZStoredValue&, const ZStoredValue&, ZSelection&, uint32_t,
                                  const ZStoredValue&, const ZStoredValue&, ZSelection&) override
    {
    }
    void SetSelections(uint32_t, ZSelection&, uint32_t, ZSelection&, bool) override {}
    void DeleteSelectionSets(const QUuid&, const QUuid&) override {}
    void RaiseSelectionActivationChanged(const ZSelection&) override {}

private:
    // ---- recount and statistics (ZDataBundleHistogram.cpp; the reading of values in
    // ZDataBundleHistogramReading.cpp) ----
    // Sums of the values that count, value i of the source in lane i % 4, and their extremes.
    struct SumLanes
    {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        double squares[4] = {0.0, 0.0, 0.0, 0.0};
        double lowest = std::numeric_limits<double>::max();
        double highest = -std::numeric_limits<double>::max();
    };
    // Bins that values are counted into while they are read: value v in bin (v - lowest) / width,
    // truncated, in four sets of counters in turn (the same set four times unless many values go to
    // few bins). Missed once a value lay outside the bins.
    struct Tally
    {
        double lowest = 0.0;
        double width = 1.0;
        uint32_t binCount = 0;
        // Counters past the bins in each set, which values above them may reach.
        uint32_t spare = 0;
        int32_t* sets[4] = {nullptr, nullptr, nullptr, nullptr};
        bool missed = false;
        // Counts values [0, n), all of which count, and with a range adds their extremes to it.
        void Count(const double* values, size_t n, SumLanes* range);
    };
    // Takes count records, the first being value `index` of the source: those that count are written
    // to counted from n on and added to the lanes' sums. The new end of counted.
    static size_t TakeValues(const ZStoredValue* records, size_t count, uint32_t index, double* counted,
                             size_t n, SumLanes& lanes);
    // TakeValues of records that are all plain and finite (all count), written to counted from 0 on;
    // false, lanes unchanged, when not all are.
    static bool TakePlainValues(const ZStoredValue* records, size_t count, uint32_t index, double* counted,
                                SumLanes& lanes);
    // A tally into counts of that many bins and spare counters for about that many values (the other
    // sets in mMoreCounts), and the sets added into the first, a value in a spare counter marking it
    // missed.
    Tally PrepareTally(double lowest, double width, uint32_t binCount, uint32_t spare, int32_t* counts,
                       size_t values);
    static void MergeTally(Tally& tally);
    // Reads the source's values from mReadCount on, in place where the source stores them, keeping those that
    // count with their extremes and sums; with a tally, counting them too.
    void ReadSourceValues(Tally* tally);
    // Reads and counts what the source holds past the values read: from the kept counts (appended) or
    // from none, into the bins of the last count while those stay, else again once the bins are placed.
    void ReadAndCount(bool appended);
    // Appends what the source holds past the values read; the kept counts grow unless the bins change.
    void CountAppendedValues();
    // Places the bins over the extremes read (raising the range events); the number of bins.
    uint32_t PlaceBins();
    // Makes the counts of that many bins (the counts read are mWorkCounts when `counted`, else
    // mCountedValues from index `from` on are counted: from 0 into empty counts, else into the kept
    // counts of the same bins) and rewrites the outputs.
    void CountIntoBins(uint32_t binCount, size_t from, bool counted);
    void RecomputeStatistics();
    void RaiseRangeEvent(ZEvent<ZData::IDataBundle&, double>& event, double value);
    void ClearOutputs();
    // The height of bin index with count c (normalization, stack base); T the number counted.
    double HeightOf(uint32_t bin, double count) const;
    bool HasStackEntry(uint32_t bin) const { return bin < static_cast<uint32_t>(mStackBase.size()); }
    double StackEntry(uint32_t bin) const { return mStackBase[static_cast<int>(bin)].GetRealOrNaN(); }
    double CountedTotal() const;
    // Positions of bins start onward (count in and out) and, when wanted, their counts.
    uint32_t ReadBins(uint32_t start, uint32_t& count, std::vector<ZStoredValue>& positions,
                      std::vector<ZStoredValue>* counts) const;

    // ---- source-bundle events (ZDataBundleHistogramDelegation.cpp) ----
    void JoinSourceEvents();
    void JoinSetInputEvents();
    void OnSourceDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args);
    void OnSourceDataSourceDeleted(ZData::IDataBundle&, ZData::ZInputDataSourceDeletedEventArgs& args);
    void OnSourceDataSourceDeletedAsCounts(ZData::IDataBundle&,
                                           ZData::ZInputDataSourceDeletedEventArgs& args);
    void OnSourceDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args);
    void OnSourceDataSourceRestored(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args);
    void OnSourceDataSetAdded(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    void OnSourceDataSetRestored(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    void OnSourceDataSourceChanged(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args);
    void OnSourceDataSetChanged(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args);
    void OnSourceFormatterChanged(ZData::IDataBundle&, ZData::ZInputNumberFormatterChangedEventArgs& args);
    void OnSourceDataSourceReplaced(ZData::IDataBundle&, ZData::ZInputDataSourceReplacedEventArgs& args);
    void OnSourceSourceUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args);
    void OnSourceUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args);
    void OnSourceSelection(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) {}
    void OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args);
    // The source bundle's input 0 answers for these histogram inputs.
    static bool IsMeasurementInput(uint32_t input) { return input <= 1; }

    // The nearest-bar search reads the bins on its own thread: what it reads (bin count and counts, the
    // stack base, mode, placement, width, normalization, statistics) changes under the write lock. The
    // outputs have locks of their own.
    mutable QReadWriteLock mBinLock;
    ZDataInput* mBinPositionInput = nullptr;                   // input 0; the input list owns it
    ZDataInput* mBinCountInput = nullptr;                      // input 1; the input list owns it
    ZNearestDataPointHistogram* mNearestPointFinder = nullptr; // owned; made on first use
    ZData::IDataBundle1D* mSourceBundle = nullptr;             // owned; released through the repository
    uint32_t mBinCount = 0;
    double mBinWidth = 1.0;
    std::vector<int32_t> mCounts;
    QVector<ZStoredValue> mStackBase;
    int32_t mBinMode = 1;
    uint32_t mBarCount = 0;
    uint32_t mBarIndex = 0;
    double mMinimumBinValue = 0.0;
    double mMaximumBinValue = 0.0;
    bool mMinimumValid = false;
    double mDataMinimum = 0.0;
    double mDataMaximum = 0.0;
    double mTopBinEdge = 0.0;
    bool mHasBinRange = false;
    bool mMaximumValid = false;
    bool mRebinning = false;
    int32_t mNearestPointAtTop = 0;
    ZDataStatsResult mHistogramStatistics;
    QList<ZPhysicalQuantity> mCountAxisStatistics;
    uint64_t mTallestBar = 0;
    bool mNormalize = false;
    bool mDoNotBinData = false;
    double mNormalizationDivisor = 1.0;
    bool mRaisingRangeEvent = false;
    double mDataLowerEdge = 0.0;
    // The source's values [0, mReadCount) of the data named by mReadToken have been read: those that
    // count are kept in order, with their sums and extremes (fixed lanes: a sum is the same whether the
    // values came at once or block by block).
    uint32_t mReadCount = 0;
    ZDataToken mReadToken;
    std::vector<double, DefaultInitAllocator<double>> mCountedValues;
    SumLanes mLanes;
    // Counts made while reading: mWorkCounts the first set of the tally, mMoreCounts the other three.
    std::vector<int32_t> mWorkCounts;
    std::vector<int32_t> mMoreCounts;
    double mSum = 0.0;
    double mSumOfSquares = 0.0;
    // The layout mCounts were counted in; false when they cannot be added to.
    bool mCountsKept = false;
    double mCountedLowest = 0.0;
    double mCountedWidth = 0.0;
};
