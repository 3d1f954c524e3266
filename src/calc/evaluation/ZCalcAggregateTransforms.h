#pragma once

#include "calc/evaluation/ZCalcTransform.h"

// The running extreme of min and max.
class ZCalcExtremeTransform : public ZCalcFunctionTransformWDF
{
public:
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

protected:
    ZCalcExtremeTransform(std::uint32_t functionId, bool singleValue, bool lowest)
        : ZCalcFunctionTransformWDF(functionId, singleValue), mLowest(lowest)
    {
    }

private:
    bool mLowest;
    std::int32_t mCount = 0;
    ZStoredValue mExtreme;
};

class ZCalcMinimumTransform : public ZCalcExtremeTransform
{
public:
    explicit ZCalcMinimumTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
};

class ZCalcMaximumTransform : public ZCalcExtremeTransform
{
public:
    explicit ZCalcMaximumTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
};

class ZCalcCountTransform : public ZCalcFunctionTransformWDF
{
public:
    explicit ZCalcCountTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    std::int32_t mCount = 0;
};

// The running sum of sum and avg: an empty point empties it until the next start.
class ZCalcRunningSumTransform : public ZCalcFunctionTransformWDF
{
public:
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

protected:
    ZCalcRunningSumTransform(std::uint32_t functionId, bool singleValue, bool average)
        : ZCalcFunctionTransformWDF(functionId, singleValue), mAverage(average)
    {
    }

private:
    bool mAverage;
    std::int32_t mCount = 0;
    ZStoredValue mSum = 0.0;
};

class ZCalcSumTransform : public ZCalcRunningSumTransform
{
public:
    explicit ZCalcSumTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
};

class ZCalcAverageTransform : public ZCalcRunningSumTransform
{
public:
    explicit ZCalcAverageTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
};

// Sample standard deviation (n - 1), from a running mean and sum of squared deviations so that data
// far from zero keep their digits.
class ZCalcStandardDeviationTransform : public ZCalcFunctionTransformWDF
{
public:
    explicit ZCalcStandardDeviationTransform(bool singleValue);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    std::int32_t mCount = 0;
    // An empty point empties the deviation until the next start.
    bool mEmptied = false;
    // The counted points' flags, OR-ed.
    std::uint32_t mFlags = 0;
    // Real points: their number, mean and sum of squared deviations from the mean.
    std::int32_t mRealCount = 0;
    double mMean = 0.0;
    double mSquaredDeviations = 0.0;
    // An imaginary point adds its negative square to the squares and nothing to the sum.
    double mImaginarySquares = 0.0;
};

// The data set's first value at every point.
class ZCalcFirstTransform : public ZCalcFunctionTransformWD
{
public:
    ZCalcFirstTransform();
    ZCalcFunctionBaseTransform* Clone() const override;
    bool NeedsRestart(std::uint32_t changedIndex, std::uint32_t& restartIndex) override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    bool mSeen = false;
    ZStoredValue mFirst;
};

// Half the span of y over each stretch of x at least the window wide, given once per stretch.
class ZCalcPeakAmpTransform : public ZCalcFunctionTransformWD
{
public:
    explicit ZCalcPeakAmpTransform(double window);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    double mWindow;
    double mLastOutputX = 0.0;
    ZStoredValue mLow;
    ZStoredValue mHigh;
};

// Passes a point only when y moved by more than the threshold since the last point passed.
class ZCalcChangeFilterTransform : public ZCalcFunctionTransformWD
{
public:
    explicit ZCalcChangeFilterTransform(double threshold);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Accumulate(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    bool mHasPrevious = false;
    ZStoredValue mPrevious;
    double mThreshold;
};
