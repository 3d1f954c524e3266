#pragma once

#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <cstdint>
#include <deque>
#include <utility>

// The signal processing of particular sensors: ultrasonic distance, a coding-node position, a counter
// time stamp, the ECG beat rate and the volume per breath.

// Base of the operations that yield at events of the signal rather than once per sample, and whose
// value cannot be tared.
class KorvoMacroOpSporadic : public KorvoMacroOperation
{
public:
    bool IsPeriodic() const override { return false; }
    bool IsZeroable() const override { return false; }
};

// Operands (echo round trip in microseconds, speed of sound): the distance to the target.
class KorvoMacroOpUSound : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;
    bool IsPeriodic() const override { return mEnabled; }
    bool IsZeroable() const override { return mEnabled; }

private:
    bool mEnabled = true;
    bool mHavePrevious = false;
    double mPreviousX = 0.0;
    double mPreviousEcho = 0.0;
};

// Operands (16-bit word, first scale, second scale): a high word holds the upper bits of the two
// steps, the low word completes them; yields the summed position with the first coordinate as mX.
class KorvoMacroOpBrixelPos : public KorvoMacroOpSporadic
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mSecondSum = 0.0;
    double mFirstSum = 0.0;
    int32_t mPendingFirst = 0;
    int32_t mPendingSecond = 0;
};

// Operands (counter word, scale): a word with bit 15 set carries the high part of the next count.
class KorvoMacroOpTimestamp : public KorvoMacroOpSporadic
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    int32_t mHighPart = 0;
};

// Operands (time of the latest beat, averaging time): beats per minute, averaged in whole numbers
// over the averaging time; rates outside 30 to 240 are dropped.
class KorvoMacroOpEKGBeat : public KorvoMacroOpSporadic
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    bool mFirst = true;
    double mLastBeat = 0.0;
    std::deque<std::pair<double, double>> mRates; // (rate, beat time), oldest first
};

// Operands (flow, volume, breaths to average): the mean volume change per breath, at the end of each
// inspiration.
class KorvoMacroOpPerBreathVolume : public KorvoMacroOpSporadic
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    double mPreviousFlow = 0.0;
    double mCrossingFlow = 0.0;
    int32_t mSamplesSinceCrossing = 0;
    bool mUpward = false;
    std::deque<double> mVolumes; // newest first
    int32_t mBreaths = 0;
};
