/*
 * Derives values from running signals: rates of change, running sums, a maximum, held, limited and
 * filtered values, and a table lookup. An operation evaluates its operands through the base class,
 * updates what it keeps between samples and leaves its result in mX and mValue when it returns
 * true. A false return means no result for this sample, although the kept state may have moved on,
 * as with the first sample of a derivative. The count, interval and integral operations also
 * depend on the sample period of MacroSampleContext.
 */
#include "hardware/macros/operations/KorvoMacroOpStream.h"

#include "hardware/macros/MacroSampleContext.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

double SamplePeriod()
{
    return MacroSampleContext::Get().mSamplePeriod;
}

} // namespace

void KorvoMacroOpDerivative::Reset()
{
    mHavePrevious = false;
    mPreviousX = 0.0;
    mPreviousValue = 0.0;
}

bool KorvoMacroOpDerivative::Evaluate()
{
    if (!EvaluateChildren(1)) {
        return false;
    }
    // The operand's time, left in mX by EvaluateChildren(); it must be read before mX takes the
    // result's time.
    const double x = mX;
    const double value = O(0);
    const bool had = mHavePrevious;
    const double dx = x - mPreviousX;
    const double previousX = mPreviousX;
    const double previousValue = mPreviousValue;
    mHavePrevious = true;
    mPreviousX = x;
    mPreviousValue = value;
    if (!had) {
        return false;
    }
    // The slope belongs halfway between both samples: 3 at 1.0 and 4 at 1.2 yield 5 at 1.1.
    mX = (previousX + x) / 2.0;
    mValue = (value - previousValue) / dx;
    return true;
}

bool KorvoMacroOpCombine::Evaluate()
{
    // Operand order is priority: those after the first that yields are not evaluated in this pass.
    for (const auto& child : mChildren) {
        if (child->Evaluate()) {
            mX = child->mX;
            mValue = child->mValue;
            return true;
        }
    }
    return false;
}

void KorvoMacroOpChgFilter::Reset()
{
    mHaveLast = false;
    mLast = 0.0;
}

bool KorvoMacroOpChgFilter::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // Compares with the last value let through, not with the last sample, so a slow drift gets
    // through in the end. With a threshold of 0.5, the values 10.0, 10.3, 10.6 yield 10.0 and
    // 10.6.
    if (mHaveLast && !(std::fabs(mLast - O(1)) > O(0))) {
        return false;
    }
    mHaveLast = true;
    mLast = O(1);
    mX = T(1);
    mValue = O(1);
    return true;
}

bool KorvoMacroOpFilter::Evaluate()
{
    // Both limits are included; a value that is not a number fails the test and is dropped.
    if (!EvaluateChildren(3) || !(O(1) <= O(0) && O(0) <= O(2))) {
        return false;
    }
    mX = T(0);
    mValue = O(0);
    return true;
}

void KorvoMacroOpSum::Reset()
{
    mSum = 0.0;
}

bool KorvoMacroOpSum::Evaluate()
{
    if (!EvaluateChildren(1)) {
        return false;
    }
    mSum += O(0);
    mX = T(0);
    mValue = mSum;
    return true;
}

void KorvoMacroOpHeldPair::Reset()
{
    mHave = false;
    mStoredX = 0.0;
    mStoredValue = 0.0;
}

bool KorvoMacroOpLast::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    const bool had = mHave;
    // Saved before the new value overwrites it; the result is the previous value at the current
    // time.
    const double previous = mStoredValue;
    mHave = true;
    mStoredX = T(1);
    mStoredValue = O(1);
    if (!had) {
        return false;
    }
    mX = T(1);
    mValue = previous;
    return true;
}

bool KorvoMacroOpCache::Evaluate()
{
    if (EvaluateChild(0)) {
        mHave = true;
        mStoredX = T(0);
        mStoredValue = O(0);
    }
    // When the operand is silent, the stored pair is repeated with its old time.
    if (!mHave) {
        return false;
    }
    mX = mStoredX;
    mValue = mStoredValue;
    return true;
}

bool KorvoMacroOpLimit::Evaluate()
{
    if (!EvaluateChildren(3)) {
        return false;
    }
    mValue = O(0);
    // The lower limit is tested first and so wins for a value below both if the limits are
    // reversed. The time stays as EvaluateChildren() set it.
    if (O(0) < O(1)) {
        mValue = O(1);
    } else if (O(0) > O(2)) {
        mValue = O(2);
    }
    return true;
}

void KorvoMacroOpDiff::Reset()
{
    mAX = mAValue = mBX = mBValue = 0.0;
    mHaveA = mHaveB = false;
}

// The two signals may yield in different samples; each is held, a newer value replacing the older,
// until both are there. For 5 at 2.0 and 3 at 1.6 the result is 2 at 1.8, or 2 / 0.4 = 5 when the
// third operand is 1.
bool KorvoMacroOpDiff::Evaluate()
{
    if (EvaluateChild(0)) {
        mAX = T(0);
        mAValue = O(0);
        mHaveA = true;
    }
    if (EvaluateChild(1)) {
        mBX = T(1);
        mBValue = O(1);
        mHaveB = true;
    }
    if (!mHaveA || !mHaveB) {
        return false;
    }
    // Read before the stamp is set: a third operand that passes time would move it off the mid time.
    const bool perTime = ChildCount() > 2 && EvaluateChild(2) && O(2) == 1.0;
    double value = mAValue - mBValue;
    const double dx = mAX - mBX;
    mX = (mAX + mBX) / 2.0;
    // Discards both values so that the next result needs a new pair; the difference and times must
    // be taken before this.
    Reset();
    if (perTime) {
        value /= dx;
    }
    mValue = value;
    return true;
}

void KorvoMacroOpCount::Reset()
{
    mSum = 0.0;
    mIntervalEnd = 0.0;
}

bool KorvoMacroOpCount::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    mSum += O(0);
    const double end = T(0) + SamplePeriod();
    // Compares with the end of the current sample. With a period of 0.25 and an interval of 1.0,
    // the sample at 0.75 ends at 1.0 and completes the interval as its fourth.
    if (O(1) + mIntervalEnd > end) {
        return false;
    }
    mX = end;
    mValue = mSum;
    mSum = 0.0;
    // The next interval is measured from the actual end, not from a multiple of the interval
    // length.
    mIntervalEnd = end;
    return true;
}

void KorvoMacroOpGMIntervalCount::Reset()
{
    mSum = 0.0;
    mCounter = 0;
    mSamplesPerInterval = 0;
}

bool KorvoMacroOpGMIntervalCount::Evaluate()
{
    if (mSamplesPerInterval == 0) {
        // An interval without a usable period counts on without end (0 samples per interval).
        int32_t samples = 0;
        const double period = SamplePeriod();
        // The quotient is cut to whole samples: an interval of 10 with a period of 0.5 gives 20.
        // Without a usable period the attempt is repeated at the next evaluation.
        if (period > 0.0 && TruncateToInt32(mInterval / period, samples) && samples > 0) {
            mSamplesPerInterval = samples;
        }
    }
    if (!EvaluateChildren(1)) {
        return false;
    }
    if (mSamplesPerInterval == 1) {
        mX = T(0);
        mValue = O(0);
        return true;
    }
    // Cleared at the start of an interval rather than its end, so the last sample still yields the
    // full total. With 3 samples per interval, the values 1, 2, 3, 4 yield 1, 3, 6, 4.
    if (mCounter == 0) {
        mSum = 0.0;
    }
    ++mCounter;
    if (mCounter == mSamplesPerInterval) {
        mCounter = 0;
        qDebug(" ==> mCounter reset to 0, return true");
    }
    mSum += O(0);
    mX = T(0);
    mValue = mSum;
    return true;
}

void KorvoMacroOpIntegral::Reset()
{
    mIntegral = 0.0;
}

bool KorvoMacroOpIntegral::Evaluate()
{
    if (!EvaluateChildren(1)) {
        return false;
    }
    // Each sample adds a rectangle one nominal period wide, so 5 at 0.01 s adds 0.05. Time stamps
    // are not used, and a sample without a value adds nothing.
    mIntegral += SamplePeriod() * O(0);
    mX = T(0);
    mValue = mIntegral;
    return true;
}

void KorvoMacroOpMax::Reset()
{
    // Far below ordinary values, so that the first one replaces it, negative ones included.
    mMaximum = -1e200;
}

bool KorvoMacroOpMax::Evaluate()
{
    if (!EvaluateChildren(1)) {
        return false;
    }
    if (O(0) > mMaximum) {
        mMaximum = O(0);
    }
    mX = T(0);
    mValue = mMaximum;
    return true;
}

void KorvoMacroOpTable::Reset()
{
    mFilled = false;
    mTable.clear();
}

bool KorvoMacroOpTable::Evaluate()
{
    if (!mFilled) {
        // The pairs are read once; until every one has a value the table stays empty.
        if (!EvaluateChildren()) {
            return false;
        }
        mTable.clear();
        for (size_t i = 1; i < ChildCount(); ++i) {
            mTable.push_back(O(i));
        }
        mFilled = true;
    } else if (!EvaluateChild(0)) {
        // Once filled, only the looked-up operand is evaluated; changes in the pairs have no
        // effect until Reset().
        return false;
    }
    // Interpolation needs two complete pairs at least; this also keeps pairs - 2 below from
    // wrapping around.
    if (mTable.size() < 4 || mTable.size() % 2 != 0) {
        return false;
    }
    const size_t pairs = mTable.size() / 2;
    const double x = O(0);
    size_t i = 0;
    // Expects ascending x values. The search stops at the last segment, so values outside the
    // table continue the first or last line.
    while (i < pairs - 2 && !(x <= mTable[2 * (i + 1)])) {
        ++i;
    }
    const double x0 = mTable[2 * i];
    const double y0 = mTable[2 * i + 1];
    const double x1 = mTable[2 * i + 2];
    const double y1 = mTable[2 * i + 3];
    const double slope = (y1 - y0) / (x1 - x0);
    mX = T(0);
    // The line through the middle of the segment: for (0, 0), (10, 100), (20, 150) and x = 15 the
    // slope is 5 and the result 75 + (250 - 150) * 0.5 = 125.
    mValue = slope * x + ((y0 + y1) - slope * (x0 + x1)) * 0.5;
    return true;
}
