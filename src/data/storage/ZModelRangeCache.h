#pragma once

#include "data/storage/ZComputedStorage.h"
#include "data/storage/ZAttributeExceptionList.h"

// The values from a begin to an end value in a number of steps or with an increment, computed on
// every read: the independent axis of model curves. Writes are accepted and ignored; only the
// attribute marks change. Storage kind 2.
class ZModelRangeCache final : public ZComputedStorage
{
public:
    static constexpr double kDefaultEpsilon = 1e-8;

    // Names the increment form of the constructor apart from the steps form.
    struct Increment
    {
        double value = 0.0;
    };

    // Numbers 0, flag clear: the state before Open.
    ZModelRangeCache() = default;
    // Two points, begin and end.
    ZModelRangeCache(double begin, double end);
    // (end - begin) / steps apart; 0 steps gives the end alone.
    ZModelRangeCache(double begin, double end, uint32_t steps);
    // Steps of the increment from begin towards end; the last value is the end when the grid reaches
    // it within the epsilon, else the last grid point.
    ZModelRangeCache(double begin, double end, Increment increment);

    // Begin, end, steps, increment and epsilon at full precision, the "last is end" flag, and the
    // exception list as a child element.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::ModelRange; }
    bool HasFixedInterval() const override { return true; }
    double GetInterval() const override { return mIncrement; }
    bool IsIncreasing() const override { return mEnd > mBegin; }
    void ClearPreviewMarks(int& first, int& last) override;
    void RemovePreviewRun(int& first, int& last) override;
    double GetEpsilon() const override { return mEpsilon; }
    void SetEpsilon(double epsilon) override { mEpsilon = epsilon; }
    IDataStorage* Clone() const override;
    void Clear() override { mExceptions.Clear(); }
    void SetValueCount(uint32_t) override {}
    uint32_t GetCount() const override { return mSteps + 1; }
    uint32_t GetRecordedCount() const override { return mSteps + 1; }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue& value) const override;
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue& value) const override;
    int FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const override;
    int FindSortedPosition(const ZStoredValue&, bool& found) const override;
    uint32_t AppendValue(const ZStoredValue&) override { return DataErrorCode::NoError; }
    uint32_t AppendValues(const std::vector<ZStoredValue>&) override { return DataErrorCode::NoError; }
    uint32_t AppendDoubles(const double*, const double*, uint32_t, int, uint32_t) override
    {
        return DataErrorCode::NoError;
    }
    uint32_t InsertValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::NoError; }
    uint32_t SetLastValue(const ZStoredValue&, bool) override { return DataErrorCode::NoError; }
    uint32_t ReplaceValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::NoError; }
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::NoError;
    }
    uint32_t ReplaceValues(uint32_t, const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::NoError;
    }
    void SetDataOffsetValue(double) override {}
    bool SupportsDataOffset() const override { return false; }
    double GetDataOffsetValue() const override { return 0.0; }
    uint32_t DeleteValue(uint32_t) override { return DataErrorCode::NoError; }
    uint32_t DeleteRange(uint32_t, uint32_t) override { return DataErrorCode::NoError; }
    uint32_t Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    uint32_t Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    bool HasExcluded() const override;
    bool HasExcludedIn(uint32_t first, uint32_t last) const override;
    bool HasIncludedIn(uint32_t first, uint32_t last) const override;

    double GetBegin() const { return mBegin; }
    double GetEnd() const { return mEnd; }
    uint32_t GetSteps() const { return mSteps; }
    double GetIncrement() const { return mIncrement; }
    bool GetLastIsEnd() const { return mLastIsEnd; }
    const ZAttributeExceptionList& GetExceptions() const { return mExceptions; }

private:
    double GridValue(int64_t index) const;
    // The value at index steps: the end, or the last grid point when it stops short of the end.
    double LastValue() const;
    double ValueAt(int64_t index) const;
    // The rounded grid position of a number, -1 when it has none.
    int64_t RoundedIndex(double v) const;
    int64_t ClampLast(uint32_t last) const;
    // Steps that keep steps + 1 a 32-bit count.
    static uint32_t ClampSteps(double steps);

    double mBegin = 0.0;
    double mEnd = 0.0;
    double mIncrement = 0.0;
    uint32_t mSteps = 0;
    double mEpsilon = kDefaultEpsilon;
    bool mLastIsEnd = false;
    ZAttributeExceptionList mExceptions;
};
