#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"

#include <cstdint>
#include <cstring>
#include <vector>

class ZCalcNode;

// A number the transforms may compute with: present, real, not NaN, no unusable flag.
inline bool IsUsableCalcValue(const ZStoredValue& value)
{
    return IsValidDataValue(value);
}

// A copy of value with state valid and this number, its flags kept.
inline ZStoredValue CalcValueWithNumber(const ZStoredValue& value, double number)
{
    return ZStoredValue::FromRaw(
        (value.GetAttribute() & ~ZStoredValue::kStateMask) | ZStoredValue::StateValid, number);
}

// A copy written attribute word then double, as the fields are read. A stored value is a packed
// 12-byte record: copied whole right after its fields were written, or read field by field right
// after a whole copy, its load cannot take the value from the pending stores and waits for them, at
// every point of a calculation's path.
inline ZStoredValue CopyByFields(const ZStoredValue& value)
{
    return ZStoredValue::FromRaw(value.GetAttribute(), value.GetValue());
}

// The bits of the double of a value its writer may have stored whole (the attribute with the
// double's low half, then the high half), read as those two halves: each lies within one pending
// store and is taken from it, where a load of the whole double would wait for both stores to land.
inline std::uint64_t NumberBitsByHalves(const ZStoredValue& value)
{
    static_assert(sizeof(ZStoredValue) == 12, "a stored value is a packed 12-byte record");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low half comes first");
    // Volatile, so that the compiler does not join the two loads into one; may_alias, as the halves
    // are read from a double.
    using Half = std::uint32_t __attribute__((may_alias));
    const auto* halves = reinterpret_cast<const volatile Half*>(&value) + 1;
    const std::uint32_t low = halves[0];
    const std::uint32_t high = halves[1];
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The double itself, read the same way.
inline double NumberByHalves(const ZStoredValue& value)
{
    const std::uint64_t bits = NumberBitsByHalves(value);
    double number = 0.0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
}

// The number a difference stands for: 0 when empty, NaN when imaginary.
inline double CalcNumberOf(const ZStoredValue& value)
{
    if (value.IsEmpty())
        return 0.0;
    return value.GetRealOrNaN();
}

// The common contract of the objects that compute data-set functions point by point: each maps one
// point's (x, y) to an output pair and a status, keeping what it needs between points.
class ZCalcFunctionBaseTransform
{
public:
    explicit ZCalcFunctionBaseTransform(std::uint32_t functionId) : mFunctionId(functionId) {}
    virtual ~ZCalcFunctionBaseTransform() = default;

    std::uint32_t GetFunctionId() const { return mFunctionId; }

    virtual bool IsStateful() const = 0;
    virtual bool IsAggregate() const = 0;
    virtual bool HasPointHistory() const = 0;
    virtual bool NeedsPointHistory() const = 0;
    virtual bool PreservesPoints() const { return false; }
    virtual bool UsesWholeData() const { return false; }
    virtual bool UsesReferenceInput() const { return false; }
    virtual bool NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex);
    virtual ZCalcFunctionBaseTransform* Clone() const = 0;
    // Transforms that read the whole data set (smooth) evaluate their argument at neighbouring points.
    virtual std::uint32_t EvaluateWithData(const std::uint8_t* angleMode, ZCalcNode* argument,
                                           ZCalcEvaluationContext& context, const ZCalcValuePair& input,
                                           ZCalcValuePair& output);
    // A point EvaluateWithData has already computed ahead, answered before its argument is evaluated;
    // false when the argument must be evaluated first. depthRoom is how many levels the argument may
    // still take without nesting too deeply.
    virtual bool AnswerComputedAhead(const std::uint8_t* angleMode, ZCalcNode* argument,
                                     const ZCalcEvaluationContext& context, int depthRoom,
                                     const ZCalcValuePair& input, ZCalcValuePair& output,
                                     std::uint32_t& status);
    virtual std::uint32_t EvaluateWithReference(std::uint32_t pointIndex, const ZStoredValue& reference,
                                                const ZCalcValuePair& input, ZCalcValuePair& output);
    virtual std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                   ZCalcValuePair& output) = 0;

protected:
    ZCalcFunctionBaseTransform(const ZCalcFunctionBaseTransform&) = default;

private:
    std::uint32_t mFunctionId;
};

// Base of the point transforms: no state between points.
class ZCalcFunctionTransform : public ZCalcFunctionBaseTransform
{
public:
    using ZCalcFunctionBaseTransform::ZCalcFunctionBaseTransform;
    bool IsStateful() const override { return false; }
    bool IsAggregate() const override { return false; }
    bool HasPointHistory() const override { return false; }
    bool NeedsPointHistory() const override { return false; }
};

// Base of the running aggregates: points must come in order from 0.
class ZCalcFunctionTransformWD : public ZCalcFunctionBaseTransform
{
public:
    using ZCalcFunctionBaseTransform::ZCalcFunctionBaseTransform;
    bool IsStateful() const override { return true; }
    bool IsAggregate() const override { return true; }
    bool HasPointHistory() const override { return false; }
    bool NeedsPointHistory() const override { return false; }
    bool NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex) override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
    virtual std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) = 0;
    virtual void Reset() = 0;

protected:
    std::uint32_t mNextPointIndex = 0;
};

// Base of the six statistics, which may stand for the whole data set (single-value variants).
class ZCalcFunctionTransformWDF : public ZCalcFunctionTransformWD
{
public:
    ZCalcFunctionTransformWDF(std::uint32_t functionId, bool singleValue)
        : ZCalcFunctionTransformWD(functionId), mSingleValue(singleValue)
    {
    }
    bool IsSingleValue() const { return mSingleValue; }

protected:
    // Without the single-value flag every point counts, with it only usable ones.
    bool Counts(const ZStoredValue& y) const { return !mSingleValue || IsUsableCalcValue(y); }
    std::uint32_t ResultStatus() const { return mSingleValue ? kEvalWholeDataSet : kEvalValue; }

    bool mSingleValue;
};

// One remembered point of a history transform.
struct ZCalcPointTriple
{
    ZStoredValue x;
    ZStoredValue y;
    ZStoredValue z;
};

// The last points a history transform needs, kept in a ring so that a full history takes new points
// without allocating.
class ZCalcPointHistory
{
public:
    // Drops all entries.
    void SetCapacity(std::uint32_t capacity);
    std::uint32_t GetCapacity() const { return mCapacity; }
    void Clear()
    {
        mHead = 0;
        mCount = 0;
    }
    // Appends {x, y, x}, dropping the oldest beyond the capacity; true when exactly full.
    bool Push(const ZCalcValuePair& pair);
    bool PushWithReference(const ZCalcValuePair& pair, const ZStoredValue& reference);
    // Appends {x, y, x}; the capacity grows with the entries.
    void PushUnlimited(const ZCalcValuePair& pair);
    // Entry k back from the newest (0 = newest); false when k is at or past the capacity or the count.
    bool Get(std::uint32_t k, ZCalcPointTriple& entry) const;
    std::uint32_t GetCount() const { return mCount; }
    // The y values' attribute flags (state byte excluded) OR-ed together.
    std::uint32_t MergedFlags() const;
    // Drops every entry older than entry k back from the newest.
    void EraseBefore(std::uint32_t k);

private:
    void Append(const ZCalcPointTriple& entry, std::uint32_t limit);
    // The slot of the entry offset places after the oldest (offset below the slot count); a compare,
    // not a division, on the path every point takes.
    std::uint32_t Slot(std::uint32_t offset) const
    {
        const std::uint64_t slot = static_cast<std::uint64_t>(mHead) + offset;
        return static_cast<std::uint32_t>(slot >= mSlots.size() ? slot - mSlots.size() : slot);
    }
    // Makes room for more entries (at most limit slots), moving the oldest to slot 0.
    void Grow(std::uint32_t limit);

    std::uint32_t mCapacity = 0;
    // Slot of the oldest entry and the number held.
    std::uint32_t mHead = 0;
    std::uint32_t mCount = 0;
    std::vector<ZCalcPointTriple> mSlots;
};

// Base of the history transforms: points must come in order from 0.
class ZCalcFunctionTransformWHP : public ZCalcFunctionBaseTransform
{
public:
    using ZCalcFunctionBaseTransform::ZCalcFunctionBaseTransform;
    bool IsStateful() const override { return true; }
    bool IsAggregate() const override { return false; }
    bool HasPointHistory() const override { return true; }
    bool NeedsPointHistory() const override { return true; }
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
    std::uint32_t EvaluateWithReference(std::uint32_t pointIndex, const ZStoredValue& reference,
                                        const ZCalcValuePair& input, ZCalcValuePair& output) override;
    virtual std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                               ZCalcValuePair& output) = 0;
    virtual std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) = 0;
    virtual void Reset() = 0;

protected:
    // Restarts at point 0; false for a point out of sequence.
    bool StartPoint(std::uint32_t pointIndex)
    {
        if (__builtin_expect(pointIndex == 0, 0))
            Reset();
        else if (__builtin_expect(static_cast<std::int64_t>(pointIndex) != mNextPointIndex, 0))
            return false;
        mNextPointIndex = static_cast<std::int32_t>(pointIndex + 1);
        return true;
    }

    ZCalcPointHistory mHistory;
    std::int32_t mNextPointIndex = 0;
};
