#pragma once

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataSymbol.h"
#include "core/ids/ZDataToken.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/adapters/ZDataAdapter.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/MeasurementEventArgs.h"

#include <QReadWriteLock>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

class IInputOwner;
class ZDataSet;
class ZDataStats;
class ZReferenceCache;
class ZUnitConverterAdapter;
namespace ZData {
class ZSingleValueChangedEventArgs;
class IDataBundle;
class IDataInfo;
class IDataMeasurement;
class IDataSource;
class IIndependentMeasurement;
class ISingleValueDataSource;
class IUserEnteredDataMeasurement;
} // namespace ZData

// One input of a bundle: the consumer end of an adapter chain over one data set of one data source,
// read in the input's unit. A single-value source gives its one value at every index. The input caches
// what its bundle aligns, guards and logs the edits it passes upstream, and mirrors the source's
// accuracy and statistics.
//
// Threads: connection, caches and notifications belong to the data-engine worker; reads may come from
// other threads. Every read holds the input's read lock for its whole length, and every change of the
// connection, the chain or the caches takes the write lock, so no input is deleted, relinked or given a
// new chain while a worker still reads it.
class ZDataInput : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 2147483647u;
    // Aligned values reach the write target in blocks of this many.
    static constexpr uint32_t kWriteCacheLimit = 10000;
    // The read window: small enough that the windows of eight inputs aligned together stay in a core's
    // own cache between their refills.
    static constexpr uint32_t kReadCacheSize = 2048;
    static constexpr uint32_t kReadBack = 100;
    // A reference entry of the write cache names a source index; it keeps the value's preview mark.
    // Interpolated values are cached as they are.
    static constexpr uint32_t kReferenceBit = 0x200u;
    static constexpr uint32_t kPreviewBit = 0x400u;
    static constexpr uint32_t kInterpolatedBit = 0x100u;

    explicit ZDataInput(IInputOwner* owner, int32_t index = -1);
    ~ZDataInput() override;

    int32_t GetIndex() const { return mIndex; }
    void SetIndex(int32_t index) { mIndex = index; }

    // ---- connection ----
    // Connects to the source's data set with that id (none when null or missing, the id kept as
    // pending); null disconnects. Video sources are ignored. keepChain keeps the adapters above the
    // data set's adapter when the source changes.
    void SetDataSource(ZData::IDataSource* source, const QUuid& dataSetId, bool keepChain = false);
    void DisconnectSource(bool keepChain);
    void ReleaseDataSet();
    void SetInfoOnly(bool infoOnly);
    // Passes a read-access kind to the chain's data-set adapter; the input's read cache starts over.
    void SetReadAccessKind(int32_t kind);
    bool IsInfoOnly() const { return mInfoOnly; }
    ZData::IDataSource* GetDataSource() const { return mSource; }
    const QUuid& GetDataSetID() const { return mDataSetId; }
    const QUuid& GetPendingDataSetID() const { return mPendingDataSetId; }
    ZDataSet* GetDataSet() const { return mDataSet; }
    ZData::IDataInfo* GetDataInfo() override;
    ZData::IDataInfo* GetDataInfo() const;
    bool IsSingleValue() const { return mSingleValue != nullptr; }
    // A data set to read, or a single value.
    bool CanRead() const { return mDataSet != nullptr || mSingleValue != nullptr; }
    // Edits reach a data set: the chain ends in a data-set adapter.
    bool CanEdit() const;
    // The source's token for the data set, in the input's unit; the empty token without a source.
    ZDataToken GetDataToken() const;
    // True for the token's source, for any source when the token names the generic source, and for no
    // source when the token has no EUID.
    bool MatchesSource(const ZDataToken& token) const;
    // The measurement's default latest data set; null without a measurement.
    QUuid GetLatestDataSetID() const;
    bool GetScratchEnded() const { return mScratchEnded; }
    void SetScratchEnded(bool ended) { mScratchEnded = ended; }

    // The unit values are read in; the source's current unit when none was set.
    UnitType GetUnit() const { return mConverter.GetConverterUnit(); }
    // False, unit unchanged, when the unit does not convert from the source's base unit.
    bool SetUnit(UnitType unit);
    ZStoredValue ToBaseUnit(ZStoredValue value) const
    {
        mConverter.ConvertToBaseUnit(value);
        return value;
    }
    ZStoredValue FromBaseUnit(ZStoredValue value) const
    {
        mConverter.ConvertFromBaseUnit(value);
        return value;
    }

    // ---- reads (front cache while one exists, else the chain) ----
    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // Passed on to the chain where the values come from it.
    void PrefetchValues(uint32_t first, uint32_t n) const override;
    // The input's own values from the chain, whatever its owner aligned into the front cache: the indexes
    // its edits and selection sets count in.
    uint32_t GetOwnValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    uint32_t GetOwnCount() const;
    // The input reads the token's data set (its source and data-set ids); under the read lock, for readers
    // on other threads.
    bool ReadsDataSet(const ZDataToken& token) const;
    // The chain's records as its end hands them out, converted in blocks when the unit converts.
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // The front cache's empty test with one, else the chain's.
    uint32_t AreValuesEmpty(uint32_t first, uint32_t n, bool& allEmpty) const;
    // The followed data set's independent variable (the measurement's without one) is time.
    bool IsTimeBased() const;
    // The measurement runs the followed data set (its default one without) on a time axis; a manual run
    // of a time-based data set is not.
    bool IsDataSetTimeBased() const;
    // True without a source; a calculated source is ready once its formula is valid.
    bool IsSourceReady() const;
    // 2 for a single value; the measurement's type for the followed (or default) data set; else 0.
    int32_t GetIndependentVariableType() const;
    // The source when it is of a kind that holds data sets, else null.
    ZData::IDataSource* GetDataSetSource() const;
    // The data set's symbol, else a single-value source's; false, symbol untouched, otherwise.
    bool GetSymbol(ZDataSymbol& symbol) const;
    // The data set is recorded into, or still being filled (data arriving or replay attached).
    bool IsRecording() const;
    bool IsDataArriving() const;
    // The measurement's live value and its reference, in the unit values are read in; a single-value
    // source gives its value in both. 8 without a source that has one.
    uint32_t GetLiveValue(ZStoredValue& value, ZStoredValue& reference) const;
    using ZDataAdapter::GetLiveValue;
    // The source's default display range, transformed as the chain transforms values.
    uint32_t GetDisplayRange(double& minimum, double& maximum) const;
    // Between the unit values are read in and the source's base unit.
    double ConvertToSourceUnit(double value) const;
    double ConvertToDisplayUnit(double value) const;
    // The data set's fixed independent interval; 0.0 when it has none (or info only).
    double GetSampleInterval() const;
    // The data set's dependent values are evenly spaced and every link keeps the source's quantity.
    bool HasDependentInterval() const;
    // That spacing in the unit values are read in; 0.0 without one.
    double GetDependentInterval() const;
    bool HasFrameAdapter() const;
    // The chain's frame as first upstream index and count; -1 and 0 without a frame adapter or before
    // its frame is placed. With trigger given, the frame's trigger value (0 without a frame).
    void GetFrameRange(int32_t& first, int32_t& count, double* trigger = nullptr) const;
    bool HasExcludedData() const;
    bool HasExcludedDataInRange(uint32_t first, uint32_t last) const;
    bool HasIncludedDataInRange(uint32_t first, uint32_t last) const;

    // ---- kept by the owner (the bundle), never read by the input itself ----
    // Type of the preview adapter the owner put on the chain; 0 for none.
    int32_t mPreviewAdapterType = 0;
    // The owner aligns the input into reference caches.
    bool mUsesReferenceCache = false;
    // Data-set tracking: 0 stays, 1 follows added data sets, 3 also moves to the latest on a deletion.
    int32_t mTrackingMode = 3;
    bool mHasSelectionAdapter = false;
    // A live-value preview applies to the input.
    bool mPreviewActive = false;
    QUuid mSelectionSetId;
    // Where the owner's interpolation found its lower neighbour; -1 when unknown.
    int32_t GetCurrentSourceIndex() const { return mCurrentSourceIndex; }
    void SetCurrentSourceIndex(int32_t index) { mCurrentSourceIndex = index; }

    // ---- number formatter ----
    const ZNumberFormatter& GetNumberFormatter() const { return mNumberFormatter; }
    bool FollowsSourceFormatter() const { return mFollowSourceFormatter; }
    void SetNumberFormatter(const ZNumberFormatter& formatter, bool followSource);
    void RefreshNumberFormatter();

    // ---- adapter ----
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Input; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
    // Places the adapter, then gives each accuracy input a copy when the adapter has one.
    void AddUpstreamAdapter(ZDataAdapter* adapter) override;
    // The input is always the downstream end.
    void AddDownstreamAdapter(ZDataAdapter*) override {}
    void RemoveFromChain() override {}
    // Relinks under the write lock and points the reference caches at the new upstream.
    void SetUpstreamAdapter(ZDataAdapter* upstream) override;
    // Runs an owner's change of the chain (a link taken out, new parameters, another unit) under the
    // write lock, so no reader sees it half done, then drops the values it made stale.
    void ChangeChain(const std::function<void()>& change);
    // The same for a change of one link's settings that leaves the values read so far as they are.
    void ChangeLinkSettings(const std::function<void()>& change);

    // ---- guarded edits: 2 for a bad index, 8 without a data set, 10 for time and index sources;
    // the data set's refusals are logged ----
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override;
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override;
    uint32_t RecoverDeletedDataBlock(const QUuid& id) override;
    uint32_t RecoverExcludedData(const QUuid& id) override;
    uint32_t ExludeData(QUuid& id, uint32_t first, uint32_t last);
    uint32_t IncludeDataRange(QUuid& id, uint32_t first, uint32_t last);

    // ---- reference caches and the write cache (the owner's alignment, engine worker) ----
    void CreateReferenceCaches(bool framed);
    void DeleteReferenceCaches();
    void ResetWriteTarget();
    void SwapReferenceCaches();
    uint32_t TrimReferenceCache(int32_t keepIndex);
    void ResetCachesLocked();
    void DiscardCachedValues();
    bool HasReferenceCaches() const;
    bool IsFramed() const { return mFramed; }
    // 0, or the error of a flush the append forced at the limit. Without a write target the cache is
    // bounded: an append to a full cache is refused with 10.
    uint32_t AppendToWriteCache(const ZStoredValue& value, int32_t sourceIndex = -1)
    {
        uint32_t code = 0;
        if (mWriteCache.size() >= kWriteCacheLimit && !FlushFullWriteCache(code)) {
            return code;
        }
        // The entry is built in place: a row costs one record, not a copy of the value passed through.
        const uint32_t attribute = value.GetAttribute();
        if (sourceIndex != -1 && (attribute & kInterpolatedBit) == 0) {
            mWriteCache.emplace_back(ZStoredValue::StateValid | kReferenceBit | (attribute & kPreviewBit),
                                     static_cast<double>(static_cast<uint32_t>(sourceIndex)));
        } else {
            // Field by field: the value was usually just written that way, and a whole-record load of
            // it would wait for both stores.
            mWriteCache.emplace_back() = ZStoredValue::FromRaw(attribute, value.GetValue());
        }
        return code;
    }
    // 0, or the write target's refusal: the pending values are dropped, the failure logged once, and
    // the last aligned index falls back to what the write target holds.
    uint32_t FlushWriteCache();
    uint32_t GetWriteCacheCount() const { return static_cast<uint32_t>(mWriteCache.size()); }
    uint32_t GetCachedCount() const;
    uint32_t MapSourceIndexToAligned(uint32_t sourceIndex) const;
    uint32_t MapAlignedIndexToSource(uint32_t alignedIndex, bool forward) const;
    int32_t GetLastAlignedIndex() const { return mLastAlignedIndex; }
    void SetLastAlignedIndex(int32_t index) { mLastAlignedIndex = index; }

    // ---- read cache (the owner's alignment, engine worker) ----
    // Values inside the read window are answered here; the rest refill the window first.
    uint32_t GetValueCached(uint32_t index, ZStoredValue& out)
    {
        const ptrdiff_t position = WindowPosition(index);
        if (position < 0) {
            return ReadValueCached(index, out);
        }
        out = WindowCopy(mReadValues[static_cast<size_t>(position)]);
        if (mConverter.IsConverting()) {
            mConverter.ConvertFromBaseUnit(out);
        }
        return 0;
    }
    uint32_t GetIndependentValueCached(uint32_t index, ZStoredValue& out)
    {
        const ptrdiff_t position = WindowPosition(index);
        if (position < 0) {
            return ReadIndependentValueCached(index, out);
        }
        out = WindowCopy(mReadIndependentValues[static_cast<size_t>(position)]);
        return 0;
    }
    // A time inside the read window is looked up there at once; any other goes the whole way.
    uint32_t GetValueAtIndependentCached(const ZStoredValue& x, int32_t& index, ZStoredValue& out)
    {
        // Rows ask for rising times: in a rising window the last search's answer or the one after
        // it is the window's lower bound, found with two or three comparisons.
        const size_t size = mReadIndependentValues.size();
        size_t p = mReadHint;
        if (mWindowRises && mReadCacheEnabled && p > 0 && p < size && mReadIndependentValues[p - 1] < x) {
            if (mReadIndependentValues[p] < x) {
                ++p;
            }
            if (p < size && !(mReadIndependentValues[p] < x)) {
                mReadHint = p;
                return WindowAnswer(x, p, index, out);
            }
        }
        if (!mReadCacheEnabled || mReadIndependentValues.empty() || x > mReadIndependentValues.back() ||
            x < mReadIndependentValues.front()) {
            return SearchValueAtIndependentCached(x, index, out);
        }
        const size_t position = WindowLowerBound(x);
        if (position >= mReadIndependentValues.size()) {
            return DataErrorCode::ValueNotFound;
        }
        return WindowAnswer(x, position, index, out);
    }
    // The read window's times from index on, when the window holds count of them with their values;
    // null when it does not.
    const ZStoredValue* GetWindowedIndependentValues(uint32_t index, uint32_t count) const
    {
        const ptrdiff_t position = WindowPosition(index);
        if (position < 0) {
            return nullptr;
        }
        const size_t end = static_cast<size_t>(position) + count;
        return end <= mReadValues.size() && end <= mReadIndependentValues.size()
                   ? mReadIndependentValues.data() + position
                   : nullptr;
    }
    uint32_t GetFirstIndependentValue(ZStoredValue& out)
    {
        if (!mReadCacheEnabled || mFirstIndependentValue.IsEmpty()) {
            return ReadFirstIndependentValue(out);
        }
        out = WindowCopy(mFirstIndependentValue);
        return 0;
    }
    uint32_t GetLastIndependentValue(ZStoredValue& out)
    {
        if (!mReadCacheEnabled || mLastIndependentValue.IsEmpty()) {
            return ReadLastIndependentValue(out);
        }
        out = WindowCopy(mLastIndependentValue);
        return 0;
    }
    bool IsReadCacheEnabled() const { return mReadCacheEnabled; }

    // ---- accuracy ----
    void InitAccuracyFromSource();
    void CreateErrorInput(int32_t kind);
    ZDataInput* GetErrorInput(int32_t kind);
    int32_t GetAccuracyType() const;
    int32_t GetLocalAccuracyType() const { return mAccuracyType; }
    void SetAccuracyType(int32_t type);
    double GetAccuracyValue(int32_t kind) const;
    double GetSourceAccuracyValue(int32_t type, int32_t kind) const;
    void SetAccuracyValue(int32_t kind, double value);
    double GetErrorAt(uint32_t index, int32_t kind) const;
    ZDataToken GetAccuracySourceToken(int32_t kind) const;
    ZDataToken GetLocalAccuracySourceToken(int32_t kind) const;
    void SetAccuracySourceToken(const ZDataToken& token, int32_t kind);
    void ReloadAccuracyFromSource();
    bool AreErrorBarsVisible() const { return mErrorBarsVisible; }
    void SetErrorBarsVisible(bool visible);
    bool FollowsSourceAccuracy() const { return mFollowSourceAccuracy; }
    // Only the flag, as a stored input restores it; the accuracy settings stay.
    void SetFollowsSourceAccuracy(bool follow) { mFollowSourceAccuracy = follow; }
    // The upper (0) or lower (1) accuracy input's formatter, the input created on demand; the input's
    // own formatter for other kinds.
    ZNumberFormatter GetNumberFormatterFor(int32_t kind);
    // Only when both accuracy inputs exist; they stop following their source's formatter.
    void SetErrorInputsNumberFormatter(const ZNumberFormatter& formatter);
    // Each accuracy input whose chain converts units shows the unit, when it converts.
    void SetErrorInputsUnit(UnitType unit);
    // The first link of that type up each accuracy input's chain goes (deleted when chain-owned).
    void RemoveErrorInputsAdapter(int32_t type);

    // ---- statistics (the input owns its ZDataStats; none while info-only) ----
    // Creates the statistics when missing and has them read this input, with the partner (the other
    // axis of a two-axis bundle, or null) as second coordinate.
    void EnableDataStats(ZData::IDataRead* partner);
    // The bundle whose selections and changes the statistics follow.
    void SetDataStatsBundle(ZData::IDataBundle* bundle);
    // Non-zero: values marked 0x400 are counted (a two-axis bundle passes 1).
    void SetDataStatsOption(int32_t option);
    void SetDataStatsSuspended(bool suspended);
    void DeleteDataStats();
    // Stops and deletes the worker; the statistics stay.
    void StopDataStats();
    // The statistics stop reading the partner before it goes away.
    void ReleaseDataStatsPartner(const ZData::IDataRead* partner);
    // Each starts again from record 0 (Start names the worker after the source).
    void RecalculateDataStats();
    void HoldDataStats();
    void ResetDataStats();
    void StartDataStats();
    // Complete statistics go to the owner at once; otherwise they come when the worker has them.
    void RequestDataStats();
    void GetDataStats(ZDataStatsResult& result) const;
    uint32_t GetStatsRange(ZStoredValue& minimum, ZStoredValue& maximum, bool& missing) const;
    ZDataStats* GetDataStatsObject() const { return mDataStats; }

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;
    void OnScratchBegun(ZData::IDataRead& sender) override;
    void OnScratchEnded(ZData::IDataRead& sender) override;
    void OnDataStats(ZData::IDataRead& sender, ZData::ZDataStatsEventArgs& args) override;

private:
    // The reader the input's reads go to: the chain while it ends in a data-set or constant adapter,
    // else the followed data set itself; null when there is none.
    const ZData::IDataRead* Reader() const;
    bool ChainEndsInData() const;
    void UpdateReadCacheEnabled();
    int32_t SourceType() const;
    // The chain's unit-conversion link, or null.
    const ZUnitConverterAdapter* ChainUnitConverter() const;
    // Base unit to the unit values are read in (the chain's conversion, then the input's own), and back.
    void ToDisplayUnit(ZStoredValue& value) const;
    void ToSourceUnit(ZStoredValue& value) const;
    // One value from the single-value source or the reader, in the input's unit.
    template <class Read> uint32_t ReadOne(ZStoredValue& out, Read read) const;
    // A block from the reader, in the input's unit; the lock is held.
    uint32_t ReadValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const;
    // 0 when a text read may go on; upstreamText when the chain's own texts answer it.
    uint32_t TextRoute(bool& upstreamText) const;
    // The guard, the edit passed upstream, and a log line when the data set refuses it.
    template <class Edit, class Where>
    uint32_t GuardedEdit(bool badIndex, bool checkSourceType, const char* text, Edit edit, Where where);
    // Formats a value with the input's formatter; an empty value gives an empty text.
    void FormatValue(const ZStoredValue& value, ZStoredString& out) const;

    // The connection itself, under the write lock.
    void ConnectSource(ZData::IDataSource* source, const QUuid& dataSetId, bool keepChain);
    // The owner's independent measurements follow the input's new source or data set.
    void UpdateAssociations(const ZDataToken& oldToken, bool sourceChanged, bool dataSetChanged);
    void Unsubscribe();
    void ConnectDataSet(const QUuid& id);
    void DropDataSet();
    void OnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataCleared(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args);
    void OnDataSetDestroyed(ZDataSet& dataSet, ZData::ZDataSetDeletedEventArgs& args);
    void OnMeasurementDataSetDeleted(ZData::IDataMeasurement& measurement,
                                     ZData::ZDataSetDeletedEventArgs& args);
    void OnMeasurementDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args);
    void OnMeasurementDataSetUndeleted(ZData::IDataMeasurement& measurement,
                                       ZData::ZDataSetUndeletedEventArgs& args);
    // Passed on to the owner as they come.
    void OnSourceTypeChanging(ZData::IDataSource& source, ZData::ZDataSourceTypeChangingArgs& args);
    void OnIndependentVariableTypeChanged(ZData::IDataMeasurement& measurement,
                                          ZData::ZIndependentVariableTypeChangedEventArgs& args);
    void OnDataTypeChanged(ZData::IUserEnteredDataMeasurement& measurement,
                           ZData::ZDataTypeChangedEventArgs& args);
    // A data set that appears under the id the input reads is read again.
    void Reconnect(const QUuid& id);
    void OnSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args);
    void OnBaseUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);
    void OnDisplayUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);
    void OnSourceNumberFormatterChanged(ZData::IDataSource& source,
                                        ZData::ZNumberFormatterChangedEventArgs& args);
    void OnSourceErrorChanged(ZData::IDataSource& source, ZData::ZErrorChangedEventArgs& args);
    void OnSingleValueChanged(ZData::ISingleValueDataSource& source,
                              ZData::ZSingleValueChangedEventArgs& args);
    // The data changed: cached values that may be stale go, the owner and the input's readers hear it.
    void DataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args);

    // Caches; the callers hold the write lock.
    void ResetCaches();
    void DiscardCachedValuesUnlocked();
    // Empties the read cache and the cached first and last independent values.
    void ClearReadWindow();
    uint32_t _FlushWriteCache();
    // Flushes a full write cache before an append; false (code 10) when there is no write target.
    bool FlushFullWriteCache(uint32_t& code);
    uint32_t FillReadCache(uint32_t index);
    // Field by field: callers read the value straight back, and a load that spans the two halves of a
    // whole-record copy waits for both stores.
    static ZStoredValue WindowCopy(const ZStoredValue& value)
    {
        return ZStoredValue::FromRaw(value.GetAttribute(), value.GetValue());
    }
    // The value stored at x when the window's lower bound position holds x.
    uint32_t WindowAnswer(const ZStoredValue& x, size_t position, int32_t& index, ZStoredValue& out)
    {
        if (mReadIndependentValues[position] > x || position >= mReadValues.size()) {
            return DataErrorCode::ValueNotFound;
        }
        out = WindowCopy(mReadValues[position]);
        if (mConverter.IsConverting()) {
            mConverter.ConvertFromBaseUnit(out);
        }
        index = mReadCacheStart + static_cast<int32_t>(position);
        return 0;
    }
    // Where the read window holds both values of a source index; -1 when it does not.
    ptrdiff_t WindowPosition(uint32_t index) const
    {
        if (!mReadCacheEnabled || mReadCacheStart < 0 || index < static_cast<uint32_t>(mReadCacheStart)) {
            return -1;
        }
        const size_t position = index - static_cast<uint32_t>(mReadCacheStart);
        return position < mReadValues.size() && position < mReadIndependentValues.size()
                   ? static_cast<ptrdiff_t>(position)
                   : -1;
    }
    uint32_t ReadValueCached(uint32_t index, ZStoredValue& out);
    uint32_t ReadIndependentValueCached(uint32_t index, ZStoredValue& out);
    // The whole lookup: the next window, the source's search and a refill around what it found.
    uint32_t SearchValueAtIndependentCached(const ZStoredValue& x, int32_t& index, ZStoredValue& out);
    // The first and last independent values read and kept while the read cache is enabled.
    uint32_t ReadFirstIndependentValue(ZStoredValue& out);
    uint32_t ReadLastIndependentValue(ZStoredValue& out);
    // Position of the first windowed time not below x, searched from where the last search ended.
    // Alignment asks for ascending times, so the answer is mostly at or just after the last one: a
    // few steps from there replace the bisection of the whole window. Either way the result is the
    // window's lower bound.
    size_t WindowLowerBound(const ZStoredValue& x)
    {
        constexpr size_t kSteps = 8;
        const auto begin = mReadIndependentValues.begin();
        const auto end = mReadIndependentValues.end();
        const size_t hint = std::min(mReadHint, mReadIndependentValues.size());
        auto it = begin + static_cast<ptrdiff_t>(hint);
        if (hint == 0 || *(it - 1) < x) {
            for (size_t step = 0; step < kSteps && it != end && *it < x; ++step) {
                ++it;
            }
            if (it != end && *it < x) {
                it = std::lower_bound(it, end, x);
            }
        } else {
            it = std::lower_bound(begin, it - 1, x);
        }
        mReadHint = static_cast<size_t>(it - begin);
        return mReadHint;
    }
    void DeleteCachesUnlocked();
    // Step 1 to 3 of every guarded edit: 0 when the edit may pass upstream.
    uint32_t GuardEdit(bool badIndex, bool checkSourceType) const;
    void LogEditError(const char* text, uint32_t code, const QString& where) const;

    // Accuracy inputs get a copy of each adapter of the chain.
    // A new accuracy input: same owner, index 0, tracking mode 0.
    ZDataInput* NewErrorInput() const;
    void CopyChainTo(ZDataInput& target);
    void NotifyErrorOptions(bool accuracyChanged, int32_t kind, double value, int32_t type);
    // The input's statistics, created unless info-only (then null).
    ZDataStats* EnsureDataStats();
    // The data set's recording and provisional flags and id, into a statistics payload.
    void FillDataSetState(ZDataStatsResult& result) const;

    IInputOwner* mOwner; // the bundle; not owned
    int32_t mIndex;
    ZNumberFormatter mNumberFormatter;
    bool mFollowSourceFormatter = true;
    ZDataStats* mDataStats = nullptr;                           // owned
    ZData::IDataSource* mSource = nullptr;                      // not owned
    ZData::IDataMeasurement* mMeasurement = nullptr;            // mSource as a measurement, or null
    ZData::ISingleValueDataSource* mSingleValue = nullptr;      // mSource as a single-value source, or null
    ZData::IUserEnteredDataMeasurement* mUserEntered = nullptr; // mSource as user-entered data, or null
    QUuid mDataSetId;
    QUuid mPendingDataSetId;
    ZDataSet* mDataSet = nullptr; // owned by the measurement
    bool mDirectDataSet = false;  // the input listens to the data set itself (no data-set adapter)
    ZUnitConverter mConverter;
    int32_t mCurrentSourceIndex = -1;
    bool mScratchEnded = true;
    bool mInfoOnly = false;
    ZDataInput* mMinAccuracyInput = nullptr; // owned
    ZDataInput* mMaxAccuracyInput = nullptr; // owned
    bool mFollowSourceAccuracy = true;

    ZReferenceCache* mFrontCache = nullptr;  // owned
    ZReferenceCache* mWriteTarget = nullptr; // owned when not the front cache
    bool mFramed = false;
    int32_t mLastAlignedIndex = -1;
    bool mReadCacheEnabled = false;
    std::vector<ZStoredValue> mReadValues;
    std::vector<ZStoredValue> mReadIndependentValues;
    ZStoredValue mFirstIndependentValue;
    ZStoredValue mLastIndependentValue;
    int32_t mReadCacheStart = -1;
    size_t mReadHint = 0;
    // Every windowed time is a usable number, none below the one before: the tolerant comparisons
    // then split the window in two at any time, so a search may start anywhere.
    bool mWindowRises = false;
    std::vector<ZStoredValue> mWriteCache;
    bool mFlushErrorReported = false;
    mutable QReadWriteLock mLock{QReadWriteLock::Recursive};

    double mMinAccuracy[3] = {0.0, 0.0, 0.0};
    double mMaxAccuracy[3] = {0.0, 0.0, 0.0};
    ZDataToken mMinAccuracySourceToken;
    ZDataToken mMaxAccuracySourceToken;
    int32_t mAccuracyType = 0;
    bool mErrorBarsVisible = false;
};
