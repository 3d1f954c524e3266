/*
 * Smooths a signal by weighting its latest values with Savitzky-Golay coefficients, which gives
 * the fitted value at the middle one. KorvoMacroOpSmooth collects the values and hands a copy to
 * the one shared SavitzkyGolaySmoother. Because smooth operations share its window, each
 * evaluation compares that window with its own number of values and sets it anew before Apply()
 * when they differ.
 */
#include "hardware/macros/operations/KorvoMacroOpSmooth.h"

#include "core/numerics/SavitzkyGolay.h"

#include <cmath>

SavitzkyGolaySmoother& SavitzkyGolaySmoother::Shared()
{
    static SavitzkyGolaySmoother smoother;
    return smoother;
}

SavitzkyGolaySmoother::SavitzkyGolaySmoother()
{
    SetWindow(5);
}

void SavitzkyGolaySmoother::SetWindow(int32_t n)
{
    mWindow = n;
    mOddWindow = n | 1;
    mLeft = n / 2;
    mRight = n / 2;
    mCentredValid = n > 0 && Compute(mCentred, n, mLeft, mRight);
}

bool SavitzkyGolaySmoother::Compute(std::vector<double>& c, int32_t n, int32_t left, int32_t right) const
{
    // A polynomial of the degree through this few points reproduces them: no coefficients needed.
    if (n <= mDegree || n < 1 || static_cast<uint32_t>(n) >= kSavitzkyGolayMaxWindow) {
        return false;
    }
    const bool even = n % 2 == 0;
    const int32_t slots = even ? n + 1 : n;
    // Slots count from 1, so one extra element is needed. The list never shrinks, which is why the
    // slot count and not its size tells what is valid.
    if (c.size() < static_cast<size_t>(slots) + 1) {
        c.resize(static_cast<size_t>(slots) + 1);
    }
    if (ComputeSavitzkyGolayCoefficients(c.data(), slots, left, right, 0, mDegree) != 0) {
        return false;
    }
    if (!even) {
        return true;
    }
    // The even window on n + 1 slots: the outermost points lose weight and the rest make up for it.
    const double nd = static_cast<double>(n);
    int32_t changedA = -1;
    int32_t changedB = -1;
    double a = 0.0;
    if (left == 0) {
        changedA = 2;
        a = c[2];
        c[2] = 0.0;
    } else if (right == 0) {
        changedA = slots;
        a = c[slots];
        c[slots] = 0.0;
    } else {
        changedA = left + 1;
        changedB = left + 2;
        const double farLeft = c[changedA];
        const double farRight = c[changedB];
        // For n = 6 with 3 points on each side, slots 4 and 5 hold the farthest point of either
        // side, and each keeps 1 - 3/6 of its weight.
        c[changedA] *= 1.0 - left / nd;
        c[changedB] *= 1.0 - right / nd;
        a = (right / nd) * std::fabs(farRight) + (left / nd) * std::fabs(farLeft);
    }
    const double scale = 1.0 / (1.0 - a);
    for (int32_t slot = 1; slot <= slots; ++slot) {
        if (slot != changedA && slot != changedB) {
            c[slot] *= scale;
        }
    }
    return true;
}

double SavitzkyGolaySmoother::Apply(const double* values, int32_t count, int32_t left, int32_t right)
{
    if (left < 0 || right < 0 || count != left + right + 1) {
        return 0.0;
    }
    const double* c = nullptr;
    int32_t slots = 0;
    if (left == right && left == mLeft && mCentredValid) {
        c = mCentred.data();
        slots = mWindow % 2 == 0 ? mWindow + 1 : mWindow;
    } else if (left != right && Compute(mSkewed, mWindow, left, right)) {
        c = mSkewed.data();
        slots = mWindow % 2 == 0 ? mWindow + 1 : mWindow;
    } else {
        // Too few points for the degree: the fitted polynomial passes through the centre itself.
        return values[left];
    }
    // Coefficients are in wrap-around order: the centre in slot 1, the left points from slot 2
    // upwards, the right points from the last slot downwards. For five values the sum is c1*v2 +
    // c2*v1 + c3*v0 + c5*v3 + c4*v4.
    double result = c[1] * values[left];
    for (int32_t k = 1; k <= left; ++k) {
        result += c[1 + k] * values[left - k];
    }
    for (int32_t k = 1; k <= right; ++k) {
        result += c[slots + 1 - k] * values[left + k];
    }
    return result;
}

void KorvoMacroOpSmooth::Reset()
{
    mRecent.clear();
    // No evaluation asks for a window of 0, so the next one computes the coefficients afresh.
    SavitzkyGolaySmoother::Shared().SetWindow(0);
}

bool KorvoMacroOpSmooth::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // The window comes from the equation or a device: bounded before it sizes anything.
    int32_t window = 0;
    // The small addition keeps a computed window such as 6.9995 from being cut to 6.
    if (!TruncateToInt32(O(1) + 0.001, window) || window < 0) {
        window = 0;
    }
    window = std::min<int32_t>(window, static_cast<int32_t>(kSavitzkyGolayMaxWindow) - 1);
    mRecent.push_front(O(0));
    if (mRecent.size() > static_cast<size_t>(window)) {
        mRecent.pop_back();
    }
    const int32_t n = static_cast<int32_t>(mRecent.size());
    // A window of 0 drops the value just added and ends here. A window of 21 yields from the 10th
    // value on, with the fewer values as its window.
    if (n == 0 || n < window / 2) {
        return false;
    }
    SavitzkyGolaySmoother& smoother = SavitzkyGolaySmoother::Shared();
    if (n != smoother.GetWindow()) {
        smoother.SetWindow(n);
    }
    mScratch.assign(mRecent.begin(), mRecent.end());
    const int32_t left = n / 2;
    // An even count has no middle value, so the right side gets one point less: 6 values give 3
    // and 2, and the centre is the older of the two middle ones. The sides and the centre must add
    // up to n, or Apply() returns 0.
    const int32_t right = n % 2 == 0 ? n / 2 - 1 : n / 2;
    mX = T(1);
    mValue = smoother.Apply(mScratch.data(), n, left, right);
    return true;
}
