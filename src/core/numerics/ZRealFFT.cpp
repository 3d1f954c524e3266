#include "core/numerics/ZRealFFT.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// One stage of butterflies of the given span over z[first .. first + length - 1], a run of whole
// butterfly groups; the twiddle factors advance by the trigonometric recurrence.
void ButterflyStage(double* z, int first, int length, int span)
{
    const int step = 2 * span;
    const int last = first + length - 1;
    const double theta = 2.0 * M_PI / span;
    const double half = std::sin(0.5 * theta);
    const double wpr = -2.0 * half * half;
    const double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 0; m < span; m += 2) {
        for (int i = first + m; i <= last; i += step) {
            const int k = i + span;
            const double tr = wr * z[k] - wi * z[k + 1];
            const double ti = wr * z[k + 1] + wi * z[k];
            z[k] = z[i] - tr;
            z[k + 1] = z[i + 1] - ti;
            z[i] += tr;
            z[i + 1] += ti;
        }
        const double previous = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + previous * wpi + wi;
    }
}

// In-place complex FFT (positive exponent) of count complex values held as interleaved real and
// imaginary parts in z[1..2 * count].
void ComplexTransform(double* z, int count)
{
    const int n = 2 * count;
    int j = 1;
    for (int i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(z[j], z[i]);
            std::swap(z[j + 1], z[i + 1]);
        }
        int m = count;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Stages whose groups fit in a cache-sized block run block by block, so a long transform
    // passes over memory a few times instead of once per stage. Each butterfly is the same either
    // way, so the result does not depend on the block size.
    constexpr int kBlock = 8192;
    const int block = std::min(n, kBlock);
    for (int first = 1; first <= n; first += block) {
        for (int span = 2; span < block; span *= 2) {
            ButterflyStage(z, first, block, span);
        }
    }
    for (int span = block; span < n; span *= 2) {
        ButterflyStage(z, 1, n, span);
    }
}

// Turns the half-length complex transform of interleaved real samples into the transform of the
// real sequence: data[1] = X0, data[2] = X(N/2), data[2k + 1], data[2k + 2] = Re, Im of Xk.
void UnpackRealTransform(double* data, int length)
{
    const double theta = M_PI / (length / 2);
    const double half = std::sin(0.5 * theta);
    const double wpr = -2.0 * half * half;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    for (int i = 2; i <= length / 4; ++i) {
        const int i1 = 2 * i - 1;
        const int i2 = i1 + 1;
        const int i3 = length + 3 - i2;
        const int i4 = i3 + 1;
        const double h1r = 0.5 * (data[i1] + data[i3]);
        const double h1i = 0.5 * (data[i2] - data[i4]);
        const double h2r = 0.5 * (data[i2] + data[i4]);
        const double h2i = -0.5 * (data[i1] - data[i3]);
        data[i1] = h1r + wr * h2r - wi * h2i;
        data[i2] = h1i + wr * h2i + wi * h2r;
        data[i3] = h1r - wr * h2r + wi * h2i;
        data[i4] = -h1i + wr * h2i + wi * h2r;
        const double previous = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + previous * wpi + wi;
    }
    const double first = data[1];
    data[1] = first + data[2];
    data[2] = first - data[2];
}

} // namespace

void ZRealFFT::Transform(double* data, int length)
{
    const int halfLength = length / 2;
    if (halfLength < 2 || !IsPowerOfTwo(length)) {
        return;
    }
    ComplexTransform(data, halfLength);
    UnpackRealTransform(data, length);

    // Amplitudes overwrite the transform front to back: index k + 1 is written only after the
    // values it held (those of X((k + 1) / 2)) were read. X0 and X(N/2) are kept aside.
    const double scale = 2.0 / length;
    const double x0 = data[1];
    const double xHalf = data[2];
    for (int k = 1; k < halfLength; ++k) {
        const double re = data[2 * k + 1];
        const double im = data[2 * k + 2];
        data[k + 1] = scale * std::sqrt(re * re + im * im);
    }
    data[1] = std::fabs(x0) / length;
    data[halfLength + 1] = scale * std::fabs(xHalf);

    int peak = 1;
    double largest = 0.0;
    for (int i = 2; i <= halfLength + 1; ++i) {
        if (data[i] > largest) {
            largest = data[i];
            peak = i;
        }
    }
    data[0] = peak;
}

ZRealFFT::ZRealFFT(const QVector<QPointF>& points)
{
    const int count = points.size();
    if (count < kMinPoints) {
        return;
    }
    int n = kMaxLength;
    while (n > count) {
        n /= 2;
    }
    mLength = n;
    mBuffer.assign(n + 1, 0.0);
    double span = 0.0;
    for (int i = 0; i < n; ++i) {
        mBuffer[i + 1] = points[i].y();
        if (i > 0) {
            span += points[i].x() - points[i - 1].x();
        }
    }
    // The mean spacing of the n points used: n - 1 gaps.
    mSampleInterval = span / (n - 1);
    Transform(mBuffer.data(), n);
    mStatus = 0;
}

ZRealFFT::ZRealFFT(double* data, int length)
{
    Transform(data, length);
}

void ZRealFFT::GetPeaks(double* frequencies, double* amplitudes, int count) const
{
    double previousValue = DBL_MAX;
    int previousIndex = 0;
    for (int c = 0; c < count; ++c) {
        int best = 0;
        double bestValue = 0.0;
        for (int i = 1; i <= mLength / 2 && !mBuffer.empty(); ++i) {
            const double v = mBuffer[i];
            if (v < previousValue && std::abs(i - previousIndex) > 1 && (best == 0 || v > bestValue)) {
                best = i;
                bestValue = v;
            }
        }
        if (best == 0) {
            frequencies[c] = 0.0;
            amplitudes[c] = 0.0;
            continue;
        }
        frequencies[c] = (best - 1) / (mLength * mSampleInterval);
        amplitudes[c] = bestValue;
        previousValue = bestValue;
        previousIndex = best;
    }
}
