/*
 * Computes running aggregates over a data set, one point at a time: each transform keeps state
 * that Accumulate updates and turns into an output for the current point. Reset must come before a
 * new pass, or values of the last pass leak into it. Min, max, count, sum, avg and stddev give an
 * empty y until a first point has counted. The peak and change filters instead answer kEvalNoValue
 * for points they hold back. Clone passes on just the construction argument, so a copy starts
 * without any accumulated state.
 */
#include "calc/evaluation/ZCalcAggregateTransforms.h"

#include "calc/language/ZCalcFunctionTable.h"

#include <cmath>
#include <limits>

namespace {
// Starting bounds for the peak search: an ordinary first y lies below +kLargest and above
// -kLargest, so it replaces both.
constexpr double kLargest = std::numeric_limits<double>::max();

// Shifts a plain id by the distance from Min to SingleMin. This holds only while the single-value
// ids keep the order and spacing of the plain ones.
std::uint32_t SingleOrPlain(bool singleValue, std::uint32_t plainId)
{
    return singleValue ? plainId + (CalcFunctionId::SingleMin - CalcFunctionId::Min) : plainId;
}
} // namespace

// The count decides whether there is an output, the extreme decides its number. The minimum over
// 5, 3, 4 gives 5, 3, 3 in turn.
std::uint32_t ZCalcExtremeTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    const ZStoredValue& y = input.y;
    if (Counts(y))
        ++mCount;
    if (!mExtreme.IsEmpty()) {
        if (mLowest ? y < mExtreme : y > mExtreme)
            mExtreme = y;
    } else if (IsUsableCalcValue(y)) {
        // The first usable value starts the comparison; until then a counted point gives the
        // number 0.
        mExtreme = y;
    }
    output.x = input.x;
    if (mCount == 0)
        output.y.Clear();
    else
        output.y = CalcValueWithNumber(y, mExtreme.IsEmpty() ? 0.0 : mExtreme.GetValue());
    return ResultStatus();
}

void ZCalcExtremeTransform::Reset()
{
    mCount = 0;
    mExtreme.Clear();
}

ZCalcMinimumTransform::ZCalcMinimumTransform(bool singleValue)
    : ZCalcExtremeTransform(SingleOrPlain(singleValue, CalcFunctionId::Min), singleValue, true)
{
}

ZCalcFunctionBaseTransform* ZCalcMinimumTransform::Clone() const
{
    return new ZCalcMinimumTransform(mSingleValue);
}

ZCalcMaximumTransform::ZCalcMaximumTransform(bool singleValue)
    : ZCalcExtremeTransform(SingleOrPlain(singleValue, CalcFunctionId::Max), singleValue, false)
{
}

ZCalcFunctionBaseTransform* ZCalcMaximumTransform::Clone() const
{
    return new ZCalcMaximumTransform(mSingleValue);
}

ZCalcCountTransform::ZCalcCountTransform(bool singleValue)
    : ZCalcFunctionTransformWDF(SingleOrPlain(singleValue, CalcFunctionId::Count), singleValue)
{
}

ZCalcFunctionBaseTransform* ZCalcCountTransform::Clone() const
{
    return new ZCalcCountTransform(mSingleValue);
}

std::uint32_t ZCalcCountTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    if (Counts(input.y))
        ++mCount;
    output.x = input.x;
    if (mCount == 0)
        output.y.Clear();
    else
        output.y = CalcValueWithNumber(input.y, mCount);
    return ResultStatus();
}

void ZCalcCountTransform::Reset()
{
    mCount = 0;
}

// Counts and adds in one step, so sum and average stay in line: 2, 4, 9 give the sums 2, 6, 15 and
// the averages 2, 3, 5.
std::uint32_t ZCalcRunningSumTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    if (Counts(input.y)) {
        ++mCount;
        mSum.AddAssign(input.y);
    }
    output.x = input.x;
    if (mCount == 0)
        output.y.Clear();
    else if (mAverage)
        output.y = ZStoredValue::DivideByScalar(mSum, mCount);
    else
        output.y = mSum;
    return ResultStatus();
}

void ZCalcRunningSumTransform::Reset()
{
    mCount = 0;
    // The sum starts at a valid zero rather than cleared, because an empty sum would stay empty
    // however many points follow.
    mSum = ZStoredValue(0.0);
}

ZCalcSumTransform::ZCalcSumTransform(bool singleValue)
    : ZCalcRunningSumTransform(SingleOrPlain(singleValue, CalcFunctionId::Sum), singleValue, false)
{
}

ZCalcFunctionBaseTransform* ZCalcSumTransform::Clone() const
{
    return new ZCalcSumTransform(mSingleValue);
}

ZCalcAverageTransform::ZCalcAverageTransform(bool singleValue)
    : ZCalcRunningSumTransform(SingleOrPlain(singleValue, CalcFunctionId::Avg), singleValue, true)
{
}

ZCalcFunctionBaseTransform* ZCalcAverageTransform::Clone() const
{
    return new ZCalcAverageTransform(mSingleValue);
}

ZCalcStandardDeviationTransform::ZCalcStandardDeviationTransform(bool singleValue)
    : ZCalcFunctionTransformWDF(SingleOrPlain(singleValue, CalcFunctionId::StdDev), singleValue)
{
}

ZCalcFunctionBaseTransform* ZCalcStandardDeviationTransform::Clone() const
{
    return new ZCalcStandardDeviationTransform(mSingleValue);
}

// For 2, 4, 9 the mean runs 2, 3, 5 and the squared deviations 0, 2, 26, so the third output is
// the root of 26 / 2, about 3.61.
std::uint32_t ZCalcStandardDeviationTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    const ZStoredValue& y = input.y;
    if (Counts(y)) {
        ++mCount;
        if (y.IsEmpty()) {
            mEmptied = true;
        } else if (!mEmptied) {
            mFlags |= y.GetFlags();
            if (y.IsImaginary()) {
                // The square of an imaginary number is negative; its size is collected here and
                // subtracted when the variance is formed.
                mImaginarySquares += y.GetValue() * y.GetValue();
            } else {
                // Welford's update: deviations from the running mean, never the difference of two
                // large sums.
                ++mRealCount;
                const double delta = y.GetValue() - mMean;
                mMean += delta / mRealCount;
                mSquaredDeviations += delta * (y.GetValue() - mMean);
            }
        }
    }
    output.x = input.x;
    if (mCount == 0) {
        output.y.Clear();
    } else if (mCount == 1) {
        // One counted point leaves no n - 1 to divide by, so the deviation is set to 0 before the
        // formula is reached.
        output.y = CalcValueWithNumber(y, 0.0);
    } else if (mEmptied) {
        output.y.Clear();
    } else {
        // The sum of squares minus the squared sum over n, rewritten around the real points' mean;
        // with only real points it is the sum of squared deviations.
        const double n = mCount;
        const double real = mRealCount;
        double squares = mSquaredDeviations;
        // Imaginary points raise n without adding to the sum, which this term makes up for. Reals
        // 1 and 3 with one imaginary 2: 2 + 4 * 2 * 1 / 3 - 4 is about 0.67, and the variance
        // about 0.33.
        if (mRealCount != mCount)
            squares += mMean * mMean * real * (n - real) / n;
        squares -= mImaginarySquares;
        const double variance = squares / (n - 1.0);
        // A negative variance (only from imaginary points) gives the imaginary state through Sqrt.
        output.y = ZStoredValue::Sqrt(ZStoredValue::FromRaw(mFlags | ZStoredValue::StateValid, variance));
    }
    return ResultStatus();
}

void ZCalcStandardDeviationTransform::Reset()
{
    mCount = 0;
    mEmptied = false;
    mFlags = 0;
    mRealCount = 0;
    mMean = 0.0;
    mSquaredDeviations = 0.0;
    mImaginarySquares = 0.0;
}

ZCalcFirstTransform::ZCalcFirstTransform() : ZCalcFunctionTransformWD(CalcFunctionId::First) {}

ZCalcFunctionBaseTransform* ZCalcFirstTransform::Clone() const
{
    return new ZCalcFirstTransform();
}

// The output depends on point 0 alone, so a change at a later index needs no new pass and leaves
// restartIndex untouched.
bool ZCalcFirstTransform::NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex)
{
    if (changedIndex != 0)
        return false;
    restartIndex = 0;
    return true;
}

// The first value is caught here by point index, because Accumulate does not know which point it
// is given. A pass therefore has to go through point 0.
std::uint32_t ZCalcFirstTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                            ZCalcValuePair& output)
{
    if (pointIndex == 0) {
        mSeen = true;
        mFirst = input.y;
    }
    return Accumulate(input, output);
}

std::uint32_t ZCalcFirstTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    output.x = input.x;
    output.y = mFirst;
    return kEvalValue;
}

void ZCalcFirstTransform::Reset()
{
    mSeen = false;
    mFirst.Clear();
}

ZCalcPeakAmpTransform::ZCalcPeakAmpTransform(double window)
    : ZCalcFunctionTransformWD(CalcFunctionId::PeakAmp), mWindow(window)
{
    // mLow and mHigh have no starting bounds of their own in the class; without this call the
    // first comparisons would run against default values.
    Reset();
}

ZCalcFunctionBaseTransform* ZCalcPeakAmpTransform::Clone() const
{
    return new ZCalcPeakAmpTransform(mWindow);
}

// With a window of 10, points (4, 1) and (10, 5) give nothing at x = 4 and (5 - 1) / 2 = 2 at x =
// 10. The first stretch is measured from x = 0.
std::uint32_t ZCalcPeakAmpTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    const ZStoredValue& y = input.y;
    if (y < mLow)
        mLow = y;
    if (y > mHigh)
        mHigh = y;
    const double x = input.x.GetRealOrNaN();
    // Written as a negated test so that a NaN x, for which the comparison is false, gives no
    // value. The point's y has already widened the span.
    if (!(mWindow <= x - mLastOutputX))
        return kEvalNoValue;
    output.x = input.x;
    output.y = CalcValueWithNumber(y, CalcNumberOf(ZStoredValue::Subtract(mHigh, mLow)) * 0.5);
    mLastOutputX = x;
    // The point that closes a stretch is not carried over; the next stretch starts from fresh
    // bounds.
    mLow = ZStoredValue(kLargest);
    mHigh = ZStoredValue(-kLargest);
    return kEvalValue;
}

void ZCalcPeakAmpTransform::Reset()
{
    mLastOutputX = 0.0;
    mLow = ZStoredValue(kLargest);
    mHigh = ZStoredValue(-kLargest);
}

ZCalcChangeFilterTransform::ZCalcChangeFilterTransform(double threshold)
    : ZCalcFunctionTransformWD(CalcFunctionId::ChgFilter),
      mThreshold(threshold == 0.0 ? std::numeric_limits<double>::epsilon() : std::fabs(threshold))
{
}

// Passing the adjusted threshold is harmless: it is already positive, so the constructor leaves it
// as it is.
ZCalcFunctionBaseTransform* ZCalcChangeFilterTransform::Clone() const
{
    return new ZCalcChangeFilterTransform(mThreshold);
}

// With a threshold of 1, the values 5, 5.5, 6, 6.2 pass 5 and 6.2; a change equal to the threshold
// is held back.
std::uint32_t ZCalcChangeFilterTransform::Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    if (mHasPrevious) {
        const double change = CalcNumberOf(ZStoredValue::Subtract(mPrevious, input.y));
        if (mThreshold >= std::fabs(change))
            return kEvalNoValue;
    }
    // Stored only for points that pass, so a slow drift adds up until it exceeds the threshold.
    mPrevious = input.y;
    mHasPrevious = true;
    output = input;
    return kEvalValue;
}

void ZCalcChangeFilterTransform::Reset()
{
    mHasPrevious = false;
    mPrevious.Clear();
}
