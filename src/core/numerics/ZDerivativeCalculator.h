#pragma once

#include <cstddef>

#include <QPointF>
#include <QString>

#include <vector>

// Calculator numbering of the derivative algorithms.
enum DerivativeAlgorithm
{
    kDerivativeKorvoLegacy = 0,
    kDerivativeAveraging = 1,
    kDerivativeSavitzkyGolay = 2,
    kDerivativeDivavev = 3,
    kDerivativeKorvoCalculatorLegacy = 4,
};

// "Korvo Legacy", "Averaging", ... for the calculator numbering; "unknown" otherwise.
QString GetDerivativeAlgorithmName(int algorithm);
// The averaging slope of a window from its two halves' means: their difference over the half's
// distance at the window's mean spacing, from the oldest x to the newest. spacings is the window's
// point count less one and halfCount the half's distance in points, both whole numbers.
inline double DerivativeSlopeOfMeans(double newerMean, double olderMean, double oldestX, double newestX,
                                     double spacings, double halfCount)
{
    const double spacing = (newestX - oldestX) / spacings;
    return (newerMean - olderMean) / (spacing * halfCount);
}

// The same for a window of n points (n >= 2).
inline double DerivativeSlopeOfMeans(double newerMean, double olderMean, double oldestX, double newestX,
                                     int n)
{
    return DerivativeSlopeOfMeans(newerMean, olderMean, oldestX, newestX, n - 1, n / 2);
}

// The averaging slope of n points (n >= 2): the newer half's mean minus the older half's, over the
// half's distance at the window's mean spacing. x and y hold the n - 1 older points, stride doubles
// apart; the newest comes apart, so that a caller adding it need not read it back.
inline double DerivativeAveragingSlope(const double* x, const double* y, std::ptrdiff_t stride, int n,
                                       double newestX, double newestY)
{
    const int e = n - 1;
    const int h = n / 2;
    const int m = (n + 1) / 2;
    double upper = 0.0;
    for (int i = h; i < e; ++i) {
        upper += y[i * stride];
    }
    upper += newestY;
    // Never the newest point: the older half ends before it.
    double lower = 0.0;
    const int lowerEnd = (n % 2 == 1) ? h : h - 1;
    for (int i = 0; i <= lowerEnd; ++i) {
        lower += y[i * stride];
    }
    return DerivativeSlopeOfMeans(upper / m, lower / m, x[0], newestX, n);
}

// The span forced into the algorithm's limits; logs "%1 Forcing span = %2" when it had to change it.
int ValidateDerivativeSpan(int algorithm, int requested);
// First-derivative weights of a cubic Savitzky-Golay fit, oldest point first, already divided by
// their norm; null for any length other than 5, 7, 9, 11 and 13.
const double* SavitzkyGolayDerivativeWeights(int length);

// Streaming numerical derivative: points go in one at a time, and once the sliding window holds
// enough of them every added point yields one (x, dy/dx) sample.
class ZDerivativeCalculator
{
public:
    ZDerivativeCalculator();

    void SetAlgorithm(int algorithm);
    // Kind 2 marks the derivative of an acceleration; only the tail steps read it.
    void SetKind(int kind);
    void SetSpan(int span);
    void SetAdaptive(bool adaptive);
    void SetCentred(bool centred);
    int GetSpan() const { return mSpan; }
    int GetAlgorithm() const { return mAlgorithm; }

    void Reset();
    bool AddPoint(const QPointF& point, QPointF& out);
    // Keeps producing values from a shrinking window once no new point arrives.
    bool AddTailPoint(QPointF& out);
    int HeldPointCount() const { return static_cast<int>(mPoints.size() - mBegin); }

private:
    void UpdateHalfSpan();
    double Slope(int n) const;
    const QPointF* Window() const { return mPoints.data() + mBegin; }
    // Drops the window's oldest point; the points stay contiguous.
    void DropOldest();

    bool mAdaptive = false;
    bool mCentred = false;
    int mAlgorithm = kDerivativeAveraging;
    int mKind = 0;
    int mSpan = 3;
    int mHalfSpan = 0;
    // The window, oldest first, from mBegin on: dropped points stay in front until they outnumber
    // the held ones, so sliding costs amortised constant time.
    std::vector<QPointF> mPoints;
    std::size_t mBegin = 0;
};

// Two calculators configured alike that differentiate two y series over the same x.
class ZDerivativeCalculatorPair
{
public:
    void Configure(int span, bool centred, bool adaptive);
    // True only when both calculators produced a value.
    bool AddPoint(double x, double y1, double y2, QPointF& out1, QPointF& out2);

private:
    ZDerivativeCalculator mFirst;
    ZDerivativeCalculator mSecond;
};
