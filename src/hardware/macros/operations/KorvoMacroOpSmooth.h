#pragma once

#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <cstdint>
#include <deque>
#include <vector>

// The Savitzky-Golay smoother of degree 4 that every smooth operation shares (one for the program,
// used on the data-engine worker only). Even windows are approximated on the next odd one with the
// two outermost points half weighted.
class SavitzkyGolaySmoother
{
public:
    static SavitzkyGolaySmoother& Shared();

    // Stores the window (0 forgets it) and computes its centred coefficients.
    void SetWindow(int32_t n);
    int32_t GetWindow() const { return mWindow; }
    // The smoothed centre of values[0 .. left + right], the centre at values[left], the newer points
    // before it; 0 unless the count is exactly left + right + 1.
    double Apply(const double* values, int32_t count, int32_t left, int32_t right);

private:
    SavitzkyGolaySmoother();
    // Fills coefficients (slots 1 ..) for the window n with left and right points; false when
    // the window cannot carry a polynomial of the degree.
    bool Compute(std::vector<double>& coefficients, int32_t n, int32_t left, int32_t right) const;

    int32_t mWindow = 0;
    int32_t mOddWindow = 0;
    int32_t mLeft = 0;
    int32_t mRight = 0;
    int32_t mDegree = 4;
    bool mCentredValid = false;
    std::vector<double> mCentred;
    std::vector<double> mSkewed;
};

// Operands (signal, window): the signal smoothed over its latest window values, centred on the middle
// one; nothing until half a window has arrived.
class KorvoMacroOpSmooth : public KorvoMacroOperation
{
public:
    void Reset() override;
    bool Evaluate() override;

private:
    std::deque<double> mRecent; // newest first
    std::vector<double> mScratch;
};
