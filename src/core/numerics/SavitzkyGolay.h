#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Savitzky-Golay least-squares coefficients and a smoothing filter built on them.
//
// Coefficient arrays are 1-based, of length np, in wrap-around order: c[1] weighs the centre point,
// c[1 + k] the point k places to the left and c[np + 1 - k] the point k places to the right.

// Widest window the filter takes: its storage size and point counts stay far from overflowing.
constexpr uint32_t kSavitzkyGolayMaxWindow = 1u << 20;
// Largest polynomial degree the normal equations are built for.
constexpr int kSavitzkyGolayMaxDegree = 8;
// 1-based square matrix of the normal equations (rows and columns 1..9 used).
using SgMatrix = double[kSavitzkyGolayMaxDegree + 2][kSavitzkyGolayMaxDegree + 2];

// Fills c[1..np] for nl points to the left, nr to the right, derivative order ld (0 smooths) and
// degree m. Returns 0 on success; nl + nr + 1 (writing nothing) when np is smaller than that; -1
// (writing nothing) when the degree, the order or a point count is out of range (a side above
// kSavitzkyGolayMaxWindow points included).
int ComputeSavitzkyGolayCoefficients(double* c, int np, int nl, int nr, int ld, int m);
// The three steps of ComputeSavitzkyGolayCoefficients, for callers that keep what a step gives:
// sums[p] (p = 0..2m) of k^p over the offsets -nl..nr, summed 0, 1..nr, then -1..-nl;
void SavitzkyGolayPowerSums(int nl, int nr, int m, double* sums);
// the polynomial's weights b[1..m + 1] (b holds kSavitzkyGolayMaxDegree + 2 doubles) from those sums;
void SolveSavitzkyGolay(const double* sums, int ld, int m, double* b);
// c[1..np] from b.
void FillSavitzkyGolayCoefficients(double* c, int np, int nl, int nr, int m, const double* b);
// Crout LU decomposition with implicit partial pivoting of the 1-based n x n matrix a (n <= 9).
void LuDecompose(SgMatrix& a, int n, int* index, int& parity);
// Solves a x = b in place with a decomposed by LuDecompose.
void LuBackSubstitute(const SgMatrix& a, int n, const int* index, double* b);

// The points left (nl) and right (nr) of index in a window of 2 * halfWidth + 1 points, shifted
// inward near the ends of length points so that it keeps its number of points.
inline void GetShiftedWindow(int index, int length, int halfWidth, int& nl, int& nr)
{
    nl = halfWidth;
    nr = halfWidth;
    if (index < halfWidth) {
        nl = index;
        nr = 2 * halfWidth - index;
    } else if (index + halfWidth > length - 1) {
        const int overshoot = index + halfWidth - (length - 1);
        nl = halfWidth + overshoot;
        nr = halfWidth - overshoot;
        if (nr < 0) {
            nl += nr;
            nr = 0;
        }
    }
}

// Windows up to this many points keep the weights of every edge shape once met (np * np doubles).
constexpr int kSavitzkyGolayKeptShapes = 257;

// Smoothing filter of degree 4 over one window size; near the ends of the data the window shifts
// inside it so that it keeps its number of points.
class SavitzkyGolayFilter
{
public:
    // False for a window below 5 points or above kSavitzkyGolayMaxWindow.
    bool SetWindow(uint32_t size);
    // As SetWindow without the minimum and without recording the request; grows the storage only
    // when allocate is set and computes nothing while there is none (nor for a window above
    // kSavitzkyGolayMaxWindow).
    void SetWindow(uint32_t size, bool allocate);
    // Ignores sizes above kSavitzkyGolayMaxWindow.
    void EnsureCapacity(uint32_t size);
    bool GetEdgeWindow(int index, int length, int& nl, int& nr) const
    {
        if (length < mPointCount) {
            return false;
        }
        GetShiftedWindow(index, length, mHalfWidth, nl, nr);
        return true;
    }
    // The smoothed value at index from nl points to the left and nr to the right; 0 when that
    // window does not lie inside the data or no coefficients exist.
    double ApplyAt(int index, int nl, int nr, const double* data, int count)
    {
        // Interior points take the kept centred weights without leaving the caller's loop.
        if (nl == mHalfWidth && nr == mHalfWidth && mCentred != nullptr &&
            static_cast<int64_t>(index) - nl >= 0 && static_cast<int64_t>(index) + nr < count) {
            return Weigh(mCentred, data + index, nl, nr);
        }
        return ApplyOffCentre(index, nl, nr, data, count);
    }

    uint32_t Window() const { return mWindow; }
    int PointCount() const { return mPointCount; }
    int HalfWidth() const { return mHalfWidth; }

private:
    // w holds the weights in the order they are summed: the point itself, the nl points to its
    // left going outward, then the nr points to its right going outward.
    static double Weigh(const double* w, const double* point, int nl, int nr)
    {
        double sum = w[0] * point[0];
        // Unrolling keeps the order of the sum and lets more points' sums overlap.
#pragma GCC unroll 4
        for (int k = 1; k <= nl; ++k) {
            sum += w[k] * point[-k];
        }
        const double* right = w + nl;
#pragma GCC unroll 4
        for (int k = 1; k <= nr; ++k) {
            sum += right[k] * point[k];
        }
        return sum;
    }
    double ApplyOffCentre(int index, int nl, int nr, const double* data, int count);
    // The summation-ordered weights of the window nl, nr: kept per shape for windows of up to
    // kSavitzkyGolayKeptShapes points, else computed into scratch; null when they cannot be computed.
    const double* OffCentreWeights(int nl, int nr);
    static void Order(const double* c, int np, int nl, int nr, double* ordered);

    void ApplySize(uint32_t size);
    double* SymmetricSet() const
    {
        return mStorage.get() + mCapacity / 2;
    }

    uint32_t mRequestedWindow = 0;
    uint32_t mWindow = 0;
    int mPointCount = 0;
    int mHalfWidth = 0;
    uint32_t mCapacity = 0;
    // First half: scratch for one asymmetric set; from mCapacity / 2 on: the symmetric set.
    std::unique_ptr<double[]> mStorage;
    // Summation-ordered weights, np each: every window shape of np points by its nl (when the
    // shapes are kept), then the centred set, then scratch for a shape computed per call.
    std::vector<double> mOrdered;
    std::vector<uint8_t> mShapeReady;
    double* mCentred = nullptr;
};
