#include "core/numerics/SavitzkyGolay.h"

#include <QDebug>

#include <cmath>

namespace {

// Stands in for an exactly zero pivot (the single-precision value of 1e-20).
constexpr double kTinyPivot = 9.999999682655225e-21;

} // namespace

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
            scale[pivotRow] = scale[j];
        }
        index[j] = pivotRow;
        if (a[j][j] == 0.0) {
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
    const uint32_t needed = (size | 1u) * 2u + 4u;
    if (mCapacity < needed) {
        mStorage = std::make_unique<double[]>(needed);
        mCapacity = needed;
    }
}

void SavitzkyGolayFilter::ApplySize(uint32_t size)
{
    mWindow = size;
    mPointCount = static_cast<int>(size | 1u);
    mHalfWidth = static_cast<int>(size >> 1);
    ComputeSavitzkyGolayCoefficients(SymmetricSet(), mPointCount, mHalfWidth, mHalfWidth, 0, 4);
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

void GetShiftedWindow(int index, int length, int halfWidth, int& nl, int& nr)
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

bool SavitzkyGolayFilter::GetEdgeWindow(int index, int length, int& nl, int& nr) const
{
    if (length < mPointCount) {
        return false;
    }
    GetShiftedWindow(index, length, mHalfWidth, nl, nr);
    return true;
}

double SavitzkyGolayFilter::ApplyAt(int index, int nl, int nr, const double* data, int count)
{
    if (!mStorage || nl < 0 || nr < 0 || count < nl + nr + 1) {
        return 0.0;
    }
    // Callers may pass an index near or past the end; never read outside the data.
    if (index - nl < 0 || index + nr > count - 1) {
        return 0.0;
    }
    const double* c = SymmetricSet();
    if (nl != mHalfWidth || nr != mHalfWidth) {
        if (ComputeSavitzkyGolayCoefficients(mStorage.get(), mPointCount, nl, nr, 0, 4) != 0) {
            return 0.0;
        }
        c = mStorage.get();
    }
    double sum = c[1] * data[index];
    for (int k = 1; k <= nl; ++k) {
        sum += c[1 + k] * data[index - k];
    }
    for (int k = 1; k <= nr; ++k) {
        sum += c[mPointCount + 1 - k] * data[index + k];
    }
    return sum;
}

bool SavitzkyGolayFilter::Smooth(const double* data, int count, double* out)
{
    if (!mStorage || count < mPointCount || data == out) {
        return false;
    }
    const int half = mHalfWidth;
    for (int i = 0; i < half; ++i) {
        int nl = 0;
        int nr = 0;
        GetShiftedWindow(i, count, half, nl, nr);
        out[i] = ApplyAt(i, nl, nr, data, count);
    }
    // Interior points term by term over a run of points: each point's sum takes the terms in
    // ApplyAt's order, while the points of the run are independent and share each weight.
    // Runs short enough that their results stay in the first-level cache.
    constexpr int kRun = 512;
    const double* c = SymmetricSet();
    const int end = count - half;
    for (int first = half; first < end; first += kRun) {
        const int last = std::min(first + kRun, end);
        for (int i = first; i < last; ++i) {
            out[i] = c[1] * data[i];
        }
        for (int k = 1; k <= half; ++k) {
            const double w = c[1 + k];
            for (int i = first; i < last; ++i) {
                out[i] += w * data[i - k];
            }
        }
        for (int k = 1; k <= half; ++k) {
            const double w = c[mPointCount + 1 - k];
            for (int i = first; i < last; ++i) {
                out[i] += w * data[i + k];
            }
        }
    }
    for (int i = std::max(end, half); i < count; ++i) {
        int nl = 0;
        int nr = 0;
        GetShiftedWindow(i, count, half, nl, nr);
        out[i] = ApplyAt(i, nl, nr, data, count);
    }
    return true;
}
