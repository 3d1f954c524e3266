#pragma once

#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <cstdint>
#include <vector>

// Operations whose state lives across the samples of a run: sums, integrals, caches, filters,
// derivatives, differences of two streams, interval counts and a lookup table.

// Slope between the previous and the current value of its operand, at the mean of their times.
class KorvoMacroOpDerivative : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;
    bool IsZeroable() const override { return false; }

private:
    bool mHavePrevious = false;
    double mPreviousX = 0.0;
    double mPreviousValue = 0.0;
};

// The first operand that yields, tried in order.
class KorvoMacroOpCombine : public KorvoMacroOperation
{
public:
    bool Evaluate() override;
};

// Operands (threshold, signal): the signal whenever it moved more than the threshold from the last
// value passed on.
class KorvoMacroOpChgFilter : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;
    bool IsPeriodic() const override { return false; }

private:
    bool mHaveLast = false;
    double mLast = 0.0;
};

// Operands (value, low, high): the value while low <= value <= high.
class KorvoMacroOpFilter : public KorvoMacroOperation
{
public:
    bool Evaluate() override;
    bool IsPeriodic() const override { return false; }
};

// Running sum of its operand since the reset.
class KorvoMacroOpSum : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mSum = 0.0;
};

// Base of the operations that hold one (time, value) pair from an earlier sample.
class KorvoMacroOpHeldPair : public KorvoMacroOperation
{
public:
    void Reset() override;

protected:
    bool mHave = false;
    double mStoredX = 0.0;
    double mStoredValue = 0.0;
};

// Operands (any, signal): the signal's value at the previous evaluation.
class KorvoMacroOpLast : public KorvoMacroOpHeldPair
{
public:
    bool Evaluate() override;
};

// The latest value of its operand, repeated while the operand is silent.
class KorvoMacroOpCache : public KorvoMacroOpHeldPair
{
public:
    bool Evaluate() override;
};

// Operands (value, low, high): the value clamped to [low, high].
class KorvoMacroOpLimit : public KorvoMacroOperation
{
public:
    bool Evaluate() override;
};

// Operands (a, b[, per time]): a - b once both have arrived, possibly in different samples, at the
// mean of their times; divided by the difference of their times when the third operand is 1.
class KorvoMacroOpDiff : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mAX = 0.0;
    double mAValue = 0.0;
    bool mHaveA = false;
    double mBX = 0.0;
    double mBValue = 0.0;
    bool mHaveB = false;
};

// Operands (value, interval in seconds): the sum of the values of each interval, at its end.
class KorvoMacroOpCount : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mSum = 0.0;
    double mIntervalEnd = 0.0;
};

// Running count of the current interval of a Geiger-Mueller counter; the interval is the
// equation's parameter and survives resets.
class KorvoMacroOpGMIntervalCount : public KorvoMacroOperation
{
public:
    void SetParameter(double number) override { mInterval = number; }
    void Reset() override;
    bool Evaluate() override;
    double GetInterval() const { return mInterval; }

private:
    double mInterval = 0.0;
    double mSum = 0.0;
    int32_t mCounter = 0;
    int32_t mSamplesPerInterval = 0;
};

// Sum of the period times its operand since the reset.
class KorvoMacroOpIntegral : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mIntegral = 0.0;
};

// Largest value of its operand since the reset.
class KorvoMacroOpMax : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mMaximum = -1e200;
};

// Operands (x, x1, y1, x2, y2, ...): y at x on the straight segments through the pairs, the first and
// last segment extended. The pairs are read once after each reset.
class KorvoMacroOpTable : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    bool mFilled = false;
    std::vector<double> mTable;
};
