/*
 * Computes least-squares polynomial smoothing weights and applies them to data. The weights come
 * from three steps: summing powers of the point offsets, solving the normal equations by LU
 * decomposition, and evaluating the resulting polynomial at each offset. The filter runs these at
 * degree 4 when a window is applied, then copies the weights into the order in which Weigh sums
 * them. Shifted windows near the ends get their weights on demand, kept per shape while the window
 * is small enough. Storage has to exist before a window can be applied.
 */
#include "core/numerics/SavitzkyGolay.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// Stands in for an exactly zero pivot (the single-precision value of 1e-20).
constexpr double kTinyPivot = 9.999999682655225e-21;

} // namespace

// Works in place: U ends up on and above the diagonal, L below it with its unit diagonal implied.
// index[j] records the row exchanged with row j, which LuBackSubstitute needs to permute the
// right-hand side the same way.
void LuDecompose(SgMatrix& a, int n, int* index, int& parity)
{
    double scale[kSavitzkyGolayMaxDegree + 2];
    parity = 1;
    for (int i = 1; i <= n; ++i) {
        double largest = 0.0;
        for (int j = 1; j <= n; ++j) {
            largest = std::max(largest, std::fabs(a[i][j]));
        }
        if (largest == 0.0) {
            qDebug() << "Singular matrix in routine LUDCMP";
        }
        // Pivots are compared relative to their row's largest entry, so a row multiplied by a big
        // factor gains no advantage: in a row (2, 8) the 2 counts as 0.25.
        scale[i] = 1.0 / largest;
    }
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < i; ++k) {
                sum -= a[i][k] * a[k][j];
            }
            a[i][j] = sum;
        }
        double best = 0.0;
        int pivotRow = j;
        for (int i = j; i <= n; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < j; ++k) {
                sum -= a[i][k] * a[k][j];
            }
            a[i][j] = sum;
            const double merit = scale[i] * std::fabs(sum);
            if (merit >= best) {
                best = merit;
                pivotRow = i;
            }
        }
        if (j != pivotRow) {
            for (int k = 1; k <= n; ++k) {
                std::swap(a[pivotRow][k], a[j][k]);
            }
            parity = -parity;
            // Only this entry needs updating, because later columns look for pivots strictly below
            // row j and never read scale[j] again.
            scale[pivotRow] = scale[j];
        }
        index[j] = pivotRow;
        if (a[j][j] == 0.0) {
            // Both the division just below and the one in LuBackSubstitute divide by this entry.
            a[j][j] = kTinyPivot;
        }
        if (j != n) {
            const double inverse = 1.0 / a[j][j];
            for (int i = j + 1; i <= n; ++i) {
                a[i][j] *= inverse;
            }
        }
    }
}

void LuBackSubstitute(const SgMatrix& a, int n, const int* index, double* b)
{
    // Leading zeros of the permuted right-hand side contribute nothing to forward substitution, so
    // the inner loop starts at the first non-zero entry. With no row exchanges, b = (0, 0, 1) does
    // no subtraction at all.
    int firstNonZero = 0;
    for (int i = 1; i <= n; ++i) {
        const int row = index[i];
        double sum = b[row];
        b[row] = b[i];
        if (firstNonZero != 0) {
            for (int j = firstNonZero; j < i; ++j) {
                sum -= a[i][j] * b[j];
            }
        } else if (sum != 0.0) {
            firstNonZero = i;
        }
        b[i] = sum;
    }
    // Back substitution through U runs from the last unknown upward, as each row needs the
    // unknowns after it.
    for (int i = n; i >= 1; --i) {
        double sum = b[i];
        for (int j = i + 1; j <= n; ++j) {
            sum -= a[i][j] * b[j];
        }
        b[i] = sum / a[i][i];
    }
}

void SavitzkyGolayPowerSums(int nl, int nr, int m, double* sums)
{
    for (int p = 0; p <= 2 * m; ++p) {
        // The centre point has offset 0 and contributes only to power 0, where 0^0 counts as 1.
        // For nl = nr = 1 and m = 1 the sums are 3, 0 and 2.
        double s = (p == 0) ? 1.0 : 0.0;
        for (int k = 1; k <= nr; ++k) {
            s += std::pow(static_cast<double>(k), p);
        }
        for (int k = 1; k <= nl; ++k) {
            s += std::pow(static_cast<double>(-k), p);
        }
        sums[p] = s;
    }
}

void SolveSavitzkyGolay(const double* sums, int ld, int m, double* b)
{
    SgMatrix a = {};
    for (int p = 0; p <= 2 * m; ++p) {
        // Every entry on one anti-diagonal (i + j - 2 == p) holds the same power sum.
        const int lowest = std::max(0, p - m);
        // The bounds keep both i and p - i within 0..m. With m = 4 and p = 6, i runs from 2 to 4
        // and fills a[3][5], a[4][4] and a[5][3].
        for (int i = lowest; i <= std::min(m, p); ++i) {
            a[i + 1][p - i + 1] = sums[p];
        }
    }
    int index[kSavitzkyGolayMaxDegree + 2];
    int parity = 0;
    LuDecompose(a, m + 1, index, parity);
    for (int i = 0; i < kSavitzkyGolayMaxDegree + 2; ++i) {
        b[i] = 0.0;
    }
    // A unit right-hand side selects one column of the inverse matrix, which gives the weights for
    // the fitted coefficient of x^ld; order 0 is the fitted value at the centre.
    b[ld + 1] = 1.0;
    LuBackSubstitute(a, m + 1, index, b);
}

void FillSavitzkyGolayCoefficients(double* c, int np, int nl, int nr, int m, const double* b)
{
    for (int i = 1; i <= np; ++i) {
        c[i] = 0.0;
    }
    for (int k = -nl; k <= nr; ++k) {
        double sum = b[1];
        double power = 1.0;
        for (int j = 1; j <= m; ++j) {
            power *= k;
            sum += b[j + 1] * power;
        }
        // Maps offsets to the wrap-around layout. With np = 5, offset 0 goes to c[1], -2 to c[3]
        // and +1 to c[5].
        c[((np - k) % np) + 1] = sum;
    }
}

int ComputeSavitzkyGolayCoefficients(double* c, int np, int nl, int nr, int ld, int m)
{
    // Point counts beyond the widest window are refused too, so nl + nr + 1 cannot overflow.
    constexpr int kMaxSide = static_cast<int>(kSavitzkyGolayMaxWindow);
    if (m < 0 || m > kSavitzkyGolayMaxDegree || ld < 0 || ld > m || nl < 0 || nr < 0 || nl > kMaxSide ||
        nr > kMaxSide) {
        return -1;
    }
    if (np < nl + nr + 1) {
        return nl + nr + 1;
    }
    double sums[2 * kSavitzkyGolayMaxDegree + 1];
    SavitzkyGolayPowerSums(nl, nr, m, sums);
    double b[kSavitzkyGolayMaxDegree + 2];
    SolveSavitzkyGolay(sums, ld, m, b);
    FillSavitzkyGolayCoefficients(c, np, nl, nr, m, b);
    return 0;
}

void SavitzkyGolayFilter::EnsureCapacity(uint32_t size)
{
    if (size > kSavitzkyGolayMaxWindow) {
        return;
    }
    // Two halves of np + 2 doubles each; a 1-based set reaches index np, so it fits in its half.
    const uint32_t needed = (size | 1u) * 2u + 4u;
    if (mCapacity < needed) {
        mStorage = std::make_unique<double[]>(needed);
        mCapacity = needed;
        // The new storage holds no symmetric set: interior points weigh with zeros, as it does.
        if (mCentred != nullptr) {
            std::fill(mCentred, mCentred + mPointCount, 0.0);
        }
    }
}

void SavitzkyGolayFilter::ApplySize(uint32_t size)
{
    mWindow = size;
    // An even size is widened to the next odd one: 6 gives 7 points with 3 on either side.
    mPointCount = static_cast<int>(size | 1u);
    mHalfWidth = static_cast<int>(size >> 1);
    ComputeSavitzkyGolayCoefficients(SymmetricSet(), mPointCount, mHalfWidth, mHalfWidth, 0, 4);
    // Every shape by its nl, then the centred set and the scratch row; or only those two.
    const std::size_t np = static_cast<std::size_t>(mPointCount);
    const std::size_t shapes = mPointCount <= kSavitzkyGolayKeptShapes ? np : 0;
    // For 21 points this is 23 rows of 21 weights. The assignment may move the array, so mCentred
    // is taken from it only afterwards.
    mOrdered.assign((shapes + 2) * np, 0.0);
    mShapeReady.assign(shapes, 0);
    double* centred = mOrdered.data() + shapes * np;
    Order(SymmetricSet(), mPointCount, mHalfWidth, mHalfWidth, centred);
    mCentred = centred;
}

bool SavitzkyGolayFilter::SetWindow(uint32_t size)
{
    if (size < 5 || size > kSavitzkyGolayMaxWindow) {
        return false;
    }
    if (size == mRequestedWindow && mStorage) {
        return true;
    }
    mRequestedWindow = size;
    if (size == mWindow && mStorage) {
        return true;
    }
    EnsureCapacity(size);
    ApplySize(size);
    return true;
}

void SavitzkyGolayFilter::SetWindow(uint32_t size, bool allocate)
{
    if (size > kSavitzkyGolayMaxWindow) {
        return;
    }
    if (allocate) {
        EnsureCapacity(size);
    }
    if (!mStorage) {
        return;
    }
    // Without a new allocation the storage may be too small for this window.
    if ((size | 1u) * 2u + 4u > mCapacity) {
        return;
    }
    ApplySize(size);
}

void SavitzkyGolayFilter::Order(const double* c, int np, int nl, int nr, double* ordered)
{
    ordered[0] = c[1];
    for (int k = 1; k <= nl; ++k) {
        ordered[k] = c[1 + k];
    }
    for (int k = 1; k <= nr; ++k) {
        ordered[nl + k] = c[np + 1 - k];
    }
}

const double* SavitzkyGolayFilter::OffCentreWeights(int nl, int nr)
{
    const int np = mPointCount;
    if (mOrdered.empty()) {
        return nullptr;
    }
    const bool kept = !mShapeReady.empty() && nl + nr + 1 == np;
    // A kept shape lives in row nl; anything else uses the last row, which the next such shape
    // overwrites, so that pointer must be used before another call.
    double* ordered = mOrdered.data() + (kept ? static_cast<std::size_t>(nl) : mOrdered.size() / np - 1) * np;
    if (kept && mShapeReady[static_cast<std::size_t>(nl)] != 0) {
        return ordered;
    }
    double* c = mStorage.get();
    if (ComputeSavitzkyGolayCoefficients(c, np, nl, nr, 0, 4) != 0) {
        return nullptr;
    }
    Order(c, np, nl, nr, ordered);
    if (kept) {
        mShapeReady[static_cast<std::size_t>(nl)] = 1;
    }
    return ordered;
}

double SavitzkyGolayFilter::ApplyOffCentre(int index, int nl, int nr, const double* data, int count)
{
    if (!mStorage || nl < 0 || nr < 0 || count < nl + nr + 1) {
        return 0.0;
    }
    // Callers may pass an index near or past the end; never read outside the data.
    if (index - nl < 0 || index + nr > count - 1) {
        return 0.0;
    }
    const double* w = mCentred;
    if (nl != mHalfWidth || nr != mHalfWidth) {
        w = OffCentreWeights(nl, nr);
    }
    return w != nullptr ? Weigh(w, data + index, nl, nr) : 0.0;
}
