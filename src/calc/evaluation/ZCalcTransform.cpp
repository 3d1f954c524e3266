/*
 * Holds the default answers of the transform base, the point-order protocol of the running and
 * history transforms, and the ring of remembered points. Point 0 resets a transform, and after
 * that only the index following the last accepted one reaches Accumulate or Process; anything else
 * returns kEvalOutOfSequence. The ring is described by mHead, the oldest slot, and mCount, and
 * offsets from the oldest wrap through Slot.
 */
#include "calc/evaluation/ZCalcTransform.h"

#include <algorithm>
#include <limits>

// A false answer leaves restartIndex unwritten, so callers may read it only after true.
bool ZCalcFunctionBaseTransform::NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex)
{
    return false;
}

std::uint32_t ZCalcFunctionBaseTransform::EvaluateWithData(const std::uint8_t* angleMode, ZCalcNode* argument,
                                                           ZCalcEvaluationContext& context,
                                                           const ZCalcValuePair& input,
                                                           ZCalcValuePair& output)
{
    return kEvalNoValue;
}

bool ZCalcFunctionBaseTransform::AnswerComputedAhead(const std::uint8_t*, ZCalcNode*,
                                                     const ZCalcEvaluationContext&, int,
                                                     const ZCalcValuePair&, ZCalcValuePair&, std::uint32_t&)
{
    return false;
}

// Drops the reference and goes through the virtual Evaluate, so a derived class's own order check
// still applies.
std::uint32_t ZCalcFunctionBaseTransform::EvaluateWithReference(std::uint32_t pointIndex,
                                                                const ZStoredValue& reference,
                                                                const ZCalcValuePair& input,
                                                                ZCalcValuePair& output)
{
    return Evaluate(pointIndex, input, output);
}

bool ZCalcFunctionTransformWD::NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex)
{
    // Points 0 to mNextPointIndex - 1 are already folded in. After points 0 to 4 a change at 5
    // needs nothing, while a change at 3 means accumulating again from 0.
    if (mNextPointIndex == 0 || changedIndex >= mNextPointIndex)
        return false;
    restartIndex = 0;
    return true;
}

std::uint32_t ZCalcFunctionTransformWD::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                                 ZCalcValuePair& output)
{
    if (pointIndex == 0)
        Reset();
    else if (pointIndex != mNextPointIndex)
        return kEvalOutOfSequence;
    // Set after Reset and before Accumulate, so a point counts as taken whatever status it yields.
    // A refused point returns earlier and leaves the expected index as it was.
    mNextPointIndex = pointIndex + 1;
    return Accumulate(input, output);
}

std::uint32_t ZCalcFunctionTransformWHP::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                                  ZCalcValuePair& output)
{
    return StartPoint(pointIndex) ? Process(input, output) : kEvalOutOfSequence;
}

std::uint32_t ZCalcFunctionTransformWHP::EvaluateWithReference(std::uint32_t pointIndex,
                                                               const ZStoredValue& reference,
                                                               const ZCalcValuePair& input,
                                                               ZCalcValuePair& output)
{
    return StartPoint(pointIndex) ? ProcessWithReference(reference, input, output) : kEvalOutOfSequence;
}

void ZCalcPointHistory::SetCapacity(std::uint32_t capacity)
{
    Clear();
    mCapacity = capacity;
    // Slots are made as entries arrive: a huge capacity from a formula costs nothing until used.
    mSlots.clear();
}

void ZCalcPointHistory::Grow(std::uint32_t limit)
{
    // Doubles in 64 bits so that a large slot count cannot wrap. With a limit of 20 the sizes run
    // 8, 16, 20.
    const std::uint64_t doubled = std::max<std::uint64_t>(8, 2 * static_cast<std::uint64_t>(mSlots.size()));
    std::vector<ZCalcPointTriple> slots(static_cast<std::size_t>(std::min<std::uint64_t>(doubled, limit)));
    // Slot still reads the old slots and head here, so the swap and the head reset must follow the
    // copy.
    for (std::uint32_t i = 0; i < mCount; ++i)
        slots[i] = mSlots[Slot(i)];
    mSlots.swap(slots);
    mHead = 0;
}

void ZCalcPointHistory::Append(const ZCalcPointTriple& entry, std::uint32_t limit)
{
    // The caller guarantees mCount below limit; otherwise Grow could not make a free slot.
    if (mCount == mSlots.size())
        Grow(limit);
    mSlots[Slot(mCount)] = entry;
    ++mCount;
}

bool ZCalcPointHistory::Push(const ZCalcValuePair& pair)
{
    return PushWithReference(pair, pair.x);
}

bool ZCalcPointHistory::PushWithReference(const ZCalcValuePair& pair, const ZStoredValue& reference)
{
    // With no capacity nothing is kept, and the empty history already counts as full.
    if (mCapacity == 0)
        return true;
    const ZCalcPointTriple entry{pair.x, pair.y, reference};
    if (mCount < mCapacity) {
        Append(entry, mCapacity);
    } else {
        // Full: the newest takes the oldest's slot.
        mSlots[mHead] = entry;
        // The second oldest becomes the oldest. With three slots the head goes 0, 1, 2, 0.
        mHead = Slot(1);
    }
    return mCount == mCapacity;
}

void ZCalcPointHistory::PushUnlimited(const ZCalcValuePair& pair)
{
    if (mCount == std::numeric_limits<std::uint32_t>::max())
        return;
    Append({pair.x, pair.y, pair.x}, std::numeric_limits<std::uint32_t>::max());
    // Get refuses k at or past the capacity, so the capacity must keep up with the count.
    mCapacity = std::max(mCapacity, mCount);
}

bool ZCalcPointHistory::Get(std::uint32_t k, ZCalcPointTriple& entry) const
{
    if (k >= mCapacity || k >= mCount)
        return false;
    // The newest lies at offset mCount - 1. With five entries, k = 1 reads offset 3.
    entry = mSlots[Slot(mCount - 1 - k)];
    return true;
}

std::uint32_t ZCalcPointHistory::MergedFlags() const
{
    // The held entries lie in at most two runs of slots: from the head, then from slot 0.
    const std::uint32_t size = static_cast<std::uint32_t>(mSlots.size());
    // With 8 slots, head 6 and 5 entries, the first run is slots 6 and 7 and the second is slots 0
    // to 2.
    const std::uint32_t firstRun = std::min(mCount, size - std::min(mHead, size));
    std::uint32_t flags = 0;
    for (std::uint32_t i = 0; i < firstRun; ++i)
        flags |= mSlots[mHead + i].y.GetAttribute();
    for (std::uint32_t i = 0; i < mCount - firstRun; ++i)
        flags |= mSlots[i].y.GetAttribute();
    return flags & ZStoredValue::kFlagMask;
}

void ZCalcPointHistory::EraseBefore(std::uint32_t k)
{
    if (k >= mCount)
        return;
    // Entries 0 to k back survive. With five entries and k = 1, two are kept and the head moves to
    // offset 3; the slots stay allocated for reuse.
    const std::uint32_t kept = k + 1;
    mHead = Slot(mCount - kept);
    mCount = kept;
}
