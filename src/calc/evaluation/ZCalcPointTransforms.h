#pragma once

#include "calc/evaluation/ZCalcTransform.h"

// The point's x as its value.
class ZCalcTimeofTransform : public ZCalcFunctionTransform
{
public:
    ZCalcTimeofTransform();
    bool PreservesPoints() const override { return true; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
};

// 1 inside [low, high], 0 outside.
class ZCalcInRangeTransform : public ZCalcFunctionTransform
{
public:
    ZCalcInRangeTransform(double low, double high);
    bool PreservesPoints() const override { return true; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    ZStoredValue mLow;
    ZStoredValue mHigh;
};

// limit clamps y to [low, high]; filter drops the points outside.
class ZCalcFilterTransform : public ZCalcFunctionTransform
{
public:
    ZCalcFilterTransform(std::uint32_t functionId, double low, double high, bool drop);
    bool PreservesPoints() const override { return !mDrop; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    bool mDrop;
    ZStoredValue mLow;
    ZStoredValue mHigh;
};

// Drops the points before the interval and moves the rest back by it.
class ZCalcTimeFilterTransform : public ZCalcFunctionTransform
{
public:
    explicit ZCalcTimeFilterTransform(double interval);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    ZStoredValue mInterval;
};

// The x of the points whose y matches the target within a relative 1e-5.
class ZCalcTimeAtValueTransform : public ZCalcFunctionTransform
{
public:
    explicit ZCalcTimeAtValueTransform(double target);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    double mTarget;
};

// valueAt and timeAt: y or x of the n-th point, given at that point only.
class ZCalcIndexedTransform : public ZCalcFunctionTransform
{
public:
    ZCalcIndexedTransform(bool takeY, double n);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    bool mTakeY;
    bool mFound = false;
    double mTargetIndex;
    ZStoredValue mFoundValue;
};

// The last point seen so far, standing for the whole data set.
class ZCalcFinalValueTransform : public ZCalcFunctionTransform
{
public:
    ZCalcFinalValueTransform();
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;

private:
    std::uint32_t mNextPointIndex = 0;
    ZStoredValue mLastX = 0.0;
    ZStoredValue mLastY = 0.0;
};
