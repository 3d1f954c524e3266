/*
 * Turns raw sensor readings into measured quantities: an echo time into a distance, coded words
 * into a position or a time, beat times into a rate, and flow with volume into a mean breath. Each
 * Evaluate() needs its operands first and returns false when a sample only adds to what is
 * remembered. Results depend on that memory, so samples must come in order, and Reset() returns it
 * to the start for a new run.
 */
#include "hardware/macros/operations/KorvoMacroOpSensor.h"

#include "hardware/macros/MacroSampleContext.h"

#include <cmath>
#include <limits>

void KorvoMacroOpUSound::Reset()
{
    mHavePrevious = false;
    mPreviousX = 0.0;
    mPreviousEcho = 0.0;
}

bool KorvoMacroOpUSound::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    const double t = T(0);
    // Microseconds to seconds; the distance is half the round trip, so 5831 at 343 m/s gives about
    // 1.00 m.
    const double echo = O(0) / 1000000.0;
    const double speed = O(1);
    if (!mEnabled) {
        mX = t + echo / 2.0;
        mValue = speed * echo / 2.0;
        return true;
    }
    const double period = MacroSampleContext::Get().mSamplePeriod;
    if (period >= 0.5) {
        mX = t;
        mValue = speed * echo / 2.0;
        return true;
    }
    // Fast sampling: the echo of a moving target is corrected by the change since the last one.
    const bool had = mHavePrevious;
    const double previousX = mPreviousX;
    const double change = echo - mPreviousEcho;
    mHavePrevious = true;
    mPreviousX = t;
    mPreviousEcho = echo;
    // With a period of 0.05 s and an echo going from 0.010 to 0.012 s, the change is 0.002, the
    // denominator 0.102 and the factor about 0.980. The result carries the previous sample's time,
    // so the first sample only fills the memory.
    const double denominator = 2.0 * period + change;
    if (!had) {
        return false;
    }
    mX = previousX;
    mValue = (1.0 - change / denominator) * (echo * 0.5 * speed);
    return true;
}

void KorvoMacroOpBrixelPos::Reset()
{
    mSecondSum = 0.0;
    mFirstSum = 0.0;
    mPendingFirst = 0;
    mPendingSecond = 0;
}

bool KorvoMacroOpBrixelPos::Evaluate()
{
    int32_t raw = 0;
    if (!EvaluateChildren(3) || !TruncateToInt32(O(0), raw)) {
        return false;
    }
    const int32_t word = raw & 0xFFFF;
    // This word is skipped and leaves the pending upper bits as they are.
    if (word == 0xFFFF) {
        return false;
    }
    if ((word & 0x8000) != 0) {
        // Bits 0 to 11 become bits 11 to 22 of the first step, and bits 12 to 14 become bits 3 to
        // 5 of the second. The word 0x9001 leaves 2048 and 8 pending.
        mPendingFirst = (word & 0xFFF) << 11;
        mPendingSecond = (word >> 9) & 0x38;
        return false;
    }
    const int32_t first = mPendingFirst | (word & 0x7FF);
    int32_t second = mPendingSecond | ((word >> 12) & 7);
    // Bit 11 is the sign of the second step alone. After 0x9001, the word 0x2805 gives a first
    // step of 2048 + 5 = 2053 and a second of -(8 + 2) = -10.
    if ((word & 0x800) != 0) {
        second = -second;
    }
    // Cleared so that a following low word without its own high word counts as a small step.
    mPendingFirst = 0;
    mPendingSecond = 0;
    mFirstSum += first * O(1);
    mSecondSum += second * O(2);
    mX = mFirstSum;
    mValue = mSecondSum;
    return true;
}

void KorvoMacroOpTimestamp::Reset()
{
    mHighPart = 0;
}

bool KorvoMacroOpTimestamp::Evaluate()
{
    int32_t n = 0;
    if (!EvaluateChildren(2) || !TruncateToInt32(O(0), n)) {
        return false;
    }
    if ((n & 0x8000) != 0) {
        mHighPart = n & 0x7FFF;
        return false;
    }
    // The high part stays in force for later words until a new one replaces it: 0x8002 followed by
    // 100 gives 2 * 32768 + 100 = 65636, times the scale.
    mX = (static_cast<double>(n) + static_cast<double>(mHighPart) * 32768.0) * O(1);
    mValue = mX;
    return true;
}

void KorvoMacroOpEKGBeat::Reset()
{
    mFirst = true;
    mLastBeat = 0.0;
    mRates.clear();
}

bool KorvoMacroOpEKGBeat::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    const double beat = O(0);
    const double averaging = O(1);
    const double rate = 60.0 / (beat - mLastBeat);
    // Stored even when the rate is dropped, so the next interval starts at the latest beat. The
    // first beat after Reset() has no predecessor, and its rate is ignored.
    mLastBeat = beat;
    // A rate that is no number (repeated beat times, a NaN beat) is out of range too.
    if (mFirst || !(rate >= 30.0 && rate <= 240.0)) {
        mFirst = false;
        return false;
    }
    double result = rate;
    if (averaging != 0.0) {
        mRates.emplace_back(rate, beat);
        while (!mRates.empty() && beat - mRates.front().second > averaging) {
            mRates.pop_front();
        }
        // A negative averaging time drops even this beat.
        if (mRates.empty()) {
            return false;
        }
        // Whole beats per minute, as the rates were always averaged.
        int64_t sum = 0;
        for (const auto& entry : mRates) {
            sum += static_cast<int32_t>(entry.first);
        }
        // Both the rates and their mean are cut to whole numbers: 72.9 and 75.8 give (72 + 75) / 2
        // = 73.
        result = static_cast<double>(sum / static_cast<int64_t>(mRates.size()));
    }
    mX = beat;
    mValue = result;
    return true;
}

void KorvoMacroOpPerBreathVolume::Reset()
{
    mPreviousFlow = 0.0;
    mCrossingFlow = 0.0;
    mSamplesSinceCrossing = 0;
    mUpward = false;
    mVolumes.clear();
    mBreaths = 0;
}

bool KorvoMacroOpPerBreathVolume::Evaluate()
{
    // A sample without flow, volume or count would stand in as a stale value: it is skipped.
    if (!EvaluateChildren(3)) {
        return false;
    }
    // The first positive count holds until Reset(); later changes of the operand are ignored.
    if (mBreaths == 0) {
        int32_t breaths = 0;
        if (TruncateToInt32(O(2), breaths) && breaths > 0) {
            mBreaths = breaths;
        }
    }
    const double flow = O(0);
    const bool crossing = (flow >= 0.0 && mPreviousFlow < 0.0) || (flow < 0.0 && mPreviousFlow >= 0.0);
    if (crossing) {
        mCrossingFlow = flow;
        mUpward = flow >= 0.0;
        // A value above 0 also marks a crossing that still waits for its volume.
        mSamplesSinceCrossing = 1;
    } else if (mSamplesSinceCrossing > 0 && mSamplesSinceCrossing < std::numeric_limits<int32_t>::max()) {
        ++mSamplesSinceCrossing;
    }
    bool yielded = false;
    // The volume is taken only when the flow has moved more than 0.2 away from its value at the
    // crossing, so jitter around zero adds none. Another crossing before that starts the wait
    // again.
    if (mSamplesSinceCrossing > 0 && std::fabs(flow - mCrossingFlow) > 0.2) {
        if (!mVolumes.empty() && mVolumes.size() >= 2 * static_cast<size_t>(mBreaths)) {
            mVolumes.pop_back();
        }
        mVolumes.push_front(O(1));
        // Yields only after a downward crossing, averaging the differences of neighbouring
        // volumes: 2.6, 2.1, 2.5, 2.1 (newest first) give (0.5 + 0.4) / 2 = 0.45.
        if (!mUpward && mVolumes.size() >= 2) {
            const size_t pairs = mVolumes.size() / 2;
            double total = 0.0;
            for (size_t i = 0; i < pairs; ++i) {
                total += mVolumes[2 * i] - mVolumes[2 * i + 1];
            }
            mValue = total / static_cast<double>(pairs);
            yielded = true;
        }
        mSamplesSinceCrossing = 0;
    }
    mPreviousFlow = flow;
    mX = T(1);
    return yielded;
}
