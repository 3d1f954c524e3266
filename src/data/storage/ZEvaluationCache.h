#pragma once

#include "data/storage/ZComputedStorage.h"
#include "data/storage/ZUnmarkedStorage.h"

namespace ZCalculationSupport {
class ICalculationExpression;
}

// The dependent storage of a calculation shown over a range: it holds no values and evaluates the
// calculation's formula at whatever independent value it is asked for. Storage kind 5.
class ZEvaluationCache final : public ZUnmarkedStorage<ZComputedStorage>
{
public:
    static constexpr double kDefaultEpsilon = 1e-7;
    // The tolerance of a cache read from XML without "CacheEpsilon".
    static constexpr double kOpenedEpsilon = 1e-8;

    // The expression belongs to the calculated measurement; null leaves the cache without one.
    explicit ZEvaluationCache(ZCalculationSupport::ICalculationExpression* expression = nullptr);

    // "CacheEpsilon".
    bool Save(QDomElement& element) override;
    // "CacheEpsilon", 1e-8 when missing; an unreadable one is refused with a log line.
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::Evaluation; }
    bool HasFixedInterval() const override { return false; }
    double GetInterval() const override { return 0.0; }
    bool IsIncreasing() const override { return false; }
    void ClearPreviewMarks(int& first, int& last) override { first = last = -1; }
    void RemovePreviewRun(int& first, int& last) override { first = last = -1; }
    double GetEpsilon() const override { return mEpsilon; }
    void SetEpsilon(double epsilon) override { mEpsilon = epsilon; }
    // A cache with the default tolerance and no expression.
    IDataStorage* Clone() const override { return new ZEvaluationCache(); }
    void Clear() override {}
    void SetValueCount(uint32_t) override {}
    uint32_t GetCount() const override { return 0; }
    uint32_t GetRecordedCount() const override { return 0; }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t, int&, std::vector<ZStoredString>&) const override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t GetValues(uint32_t, int&, std::vector<ZStoredValue>&) const override
    {
        return DataErrorCode::InvalidOperation;
    }
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue&) const override { return -1; }
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue&) const override { return -1; }
    // There are no indexes to find; an error code here would read as an index.
    int FindNearestIndex(const ZStoredValue&, bool, bool) const override { return -1; }
    int FindSortedPosition(const ZStoredValue&, bool& found) const override;
    uint32_t AppendValue(const ZStoredValue&) override { return DataErrorCode::InvalidOperation; }
    uint32_t AppendValues(const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t AppendDoubles(const double*, const double*, uint32_t, int, uint32_t) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::InvalidOperation; }
    uint32_t SetLastValue(const ZStoredValue&, bool) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceValues(uint32_t, const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    void SetDataOffsetValue(double) override {}
    bool SupportsDataOffset() const override { return false; }
    double GetDataOffsetValue() const override { return 0.0; }
    uint32_t DeleteValue(uint32_t) override { return DataErrorCode::InvalidOperation; }
    uint32_t DeleteRange(uint32_t, uint32_t) override { return DataErrorCode::InvalidOperation; }
    // 8 without an expression, 12 when the formula gives no valid value at the input.
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& result) override;

    ZCalculationSupport::ICalculationExpression* GetExpression() const { return mExpression; }

private:
    double mEpsilon = kDefaultEpsilon;
    // Not owned: the calculated measurement keeps it and replaces the segment before it goes.
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr;
};
