#pragma once

#include "data/storage/ZComputedStorage.h"
#include "data/storage/ZAttributeExceptionList.h"

#include <memory>

class ZDataCache;

// Equally spaced values start + i * interval, computed on every read: a run sampled at a fixed rate
// costs a few numbers and the attribute bits of the points that have any. Storage kind 1.
class ZIntervalCache final : public ZComputedStorage
{
public:
    static constexpr double kDefaultEpsilon = 1e-9;

    explicit ZIntervalCache(double interval = 0.0);

    // "CacheDataCount", "IntervalCacheStartValue", "IntervalCacheInterval", "CacheNumSigDigits",
    // "CacheEpsilon" (doubles at full precision) and the exception list as a child element.
    bool Save(QDomElement& element) override;
    // Unreadable numbers are refused with a log line; exception entries at or past the count are
    // dropped.
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::Interval; }
    bool HasFixedInterval() const override { return true; }
    double GetInterval() const override { return mInterval; }
    bool IsIncreasing() const override { return true; }
    void ClearPreviewMarks(int& first, int& last) override;
    void RemovePreviewRun(int& first, int& last) override;
    double GetEpsilon() const override { return mEpsilon; }
    void SetEpsilon(double epsilon) override { mEpsilon = epsilon; }
    IDataStorage* Clone() const override;
    void Clear() override;
    void SetValueCount(uint32_t count) override;
    uint32_t GetCount() const override { return mCount; }
    uint32_t GetRecordedCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue& value) const override;
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue& value) const override;
    int FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const override;
    int FindSortedPosition(const ZStoredValue& value, bool& found) const override;
    uint32_t AppendValue(const ZStoredValue& value) override;
    uint32_t AppendValues(const std::vector<ZStoredValue>& values) override;
    uint32_t AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                           uint32_t attributes) override;
    uint32_t InsertValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t SetLastValue(const ZStoredValue& value, bool preview) override;
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    void SetDataOffsetValue(double offset) override;
    bool SupportsDataOffset() const override { return true; }
    double GetDataOffsetValue() const override;
    uint32_t DeleteValue(uint32_t index) override;
    uint32_t DeleteRange(uint32_t first, uint32_t last) override;
    uint32_t Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    uint32_t Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    bool HasExcluded() const override;
    bool HasExcludedIn(uint32_t first, uint32_t last) const override;
    bool HasIncludedIn(uint32_t first, uint32_t last) const override;

    // Empties the cache as Clear does and takes a new interval; the digits stay.
    void ResetInterval(double interval);
    // A value cache holding the same values and bits in out, and 0; or the code of the storage that
    // could not take them all (with a log line), and out empty.
    uint32_t ConvertToValueCache(std::unique_ptr<ZDataCache>& out) const;

    const ZStoredValue& GetStartValue() const { return mStartValue; }
    int GetNumSigDigits() const { return mNumSigDigits; }
    const ZAttributeExceptionList& GetExceptions() const { return mExceptions; }

private:
    // The computed number at index, whether or not it lies below the count.
    double GridValue(int64_t index) const;
    // The grid index of a number counted from the start, -1 when it lies outside.
    int64_t IndexOf(double v) const;
    bool OnGrid(double v) const;
    // The last index a range call reaches: min(first + n - 1, count - 1).
    int64_t ClampLast(uint32_t first, uint64_t n) const;
    int64_t ClampLast(uint32_t last) const;
    // Counts grow by n only while they stay countable.
    bool CanGrowBy(uint64_t n) const;

    ZStoredValue mStartValue;
    double mInterval = 0.0;
    uint32_t mCount = 0;
    int32_t mNumSigDigits = 0;
    double mEpsilon = kDefaultEpsilon;
    ZAttributeExceptionList mExceptions;
};
