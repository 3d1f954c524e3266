#include "core/numerics/ZRealFFT.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace {

bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int Log2(int n)
{
    int log2 = 0;
    while ((1 << log2) < n) {
        ++log2;
    }
    return log2;
}

// A table built on first use for one power-of-two size and kept for the life of the process. The
// transform runs on whichever thread computes a spectrum, so building is guarded per size.
struct TableSlot
{
    std::once_flag once;
    std::vector<double> values;
};

const double* CachedTable(TableSlot* slots, int log2, void (*build)(int, std::vector<double>&))
{
    TableSlot& slot = slots[log2];
    std::call_once(slot.once, [&] { build(log2, slot.values); });
    return slot.values.data();
}

// For a radix-4 pass over s complex values: w^j, w^2j and w^3j for j < s / 4, w = exp(2 pi i / s),
// as six arrays (real parts of w^j, imaginary parts of w^j, then those of w^2j and w^3j).
void BuildPassTwiddles(int log2s, std::vector<double>& values)
{
    const int s = 1 << log2s;
    const int quarter = s / 4;
    values.resize(6 * static_cast<size_t>(quarter));
    for (int power = 1; power <= 3; ++power) {
        double* re = values.data() + 2 * (power - 1) * quarter;
        double* im = re + quarter;
        for (int j = 0; j < quarter; ++j) {
            const double angle = 2.0 * M_PI * (power * j) / s;
            re[j] = std::cos(angle);
            im[j] = std::sin(angle);
        }
    }
}

const double* PassTwiddles(int log2s)
{
    static TableSlot slots[32];
    return CachedTable(slots, log2s, BuildPassTwiddles);
}

// For the recombination of a real transform of N values: cos and sin of 2 pi k / N for
// k = 0 .. N / 4, as two arrays.
void BuildUnpackTwiddles(int log2N, std::vector<double>& values)
{
    const int n = 1 << log2N;
    const int count = n / 4 + 1;
    values.resize(2 * static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * M_PI * k / n;
        values[k] = std::cos(angle);
        values[count + k] = std::sin(angle);
    }
}

const double* UnpackTwiddles(int log2N)
{
    static TableSlot slots[32];
    return CachedTable(slots, log2N, BuildUnpackTwiddles);
}

// One decimation-in-frequency radix-4 pass (positive exponent) over s complex values held
// interleaved in z. The quarter for outputs 4m + q is stored at quarter position 0, 2, 1, 3 for
// q = 0, 1, 2, 3, so that passes of radix 4, 8 and 2 together leave the transform in bit-reversed order.
void Radix4Pass(double* z, int s, const double* twiddles)
{
    const int quarter = s / 4;
    double* z0 = z;
    double* z1 = z + 2 * quarter;
    double* z2 = z + 4 * quarter;
    double* z3 = z + 6 * quarter;
    const double* w1r = twiddles;
    const double* w1i = w1r + quarter;
    const double* w2r = w1i + quarter;
    const double* w2i = w2r + quarter;
    const double* w3r = w2i + quarter;
    const double* w3i = w3r + quarter;
    for (int j = 0; j < quarter; ++j) {
        const double a0r = z0[2 * j];
        const double a0i = z0[2 * j + 1];
        const double a1r = z1[2 * j];
        const double a1i = z1[2 * j + 1];
        const double a2r = z2[2 * j];
        const double a2i = z2[2 * j + 1];
        const double a3r = z3[2 * j];
        const double a3i = z3[2 * j + 1];
        const double t0r = a0r + a2r;
        const double t0i = a0i + a2i;
        const double t1r = a0r - a2r;
        const double t1i = a0i - a2i;
        const double t2r = a1r + a3r;
        const double t2i = a1i + a3i;
        const double t3r = a1r - a3r;
        const double t3i = a1i - a3i;
        // y0 = t0 + t2, y2 = t0 - t2, y1 = t1 + i t3, y3 = t1 - i t3; all but y0 take a twiddle.
        const double y2r = t0r - t2r;
        const double y2i = t0i - t2i;
        const double y1r = t1r - t3i;
        const double y1i = t1i + t3r;
        const double y3r = t1r + t3i;
        const double y3i = t1i - t3r;
        z0[2 * j] = t0r + t2r;
        z0[2 * j + 1] = t0i + t2i;
        z1[2 * j] = y2r * w2r[j] - y2i * w2i[j];
        z1[2 * j + 1] = y2r * w2i[j] + y2i * w2r[j];
        z2[2 * j] = y1r * w1r[j] - y1i * w1i[j];
        z2[2 * j + 1] = y1r * w1i[j] + y1i * w1r[j];
        z3[2 * j] = y3r * w3r[j] - y3i * w3i[j];
        z3[2 * j + 1] = y3r * w3i[j] + y3i * w3r[j];
    }
}

// A radix-4 step without twiddles on the complex values at a, a + stride, a + 2 stride, a + 3 stride
// (doubles), written to the same offsets from y in the order y0, y2, y1, y3; y may equal a.
void Butterfly4(const double* a, double* y, int stride)
{
    const double t0r = a[0] + a[2 * stride];
    const double t0i = a[1] + a[2 * stride + 1];
    const double t1r = a[0] - a[2 * stride];
    const double t1i = a[1] - a[2 * stride + 1];
    const double t2r = a[stride] + a[3 * stride];
    const double t2i = a[stride + 1] + a[3 * stride + 1];
    const double t3r = a[stride] - a[3 * stride];
    const double t3i = a[stride + 1] - a[3 * stride + 1];
    y[0] = t0r + t2r;
    y[1] = t0i + t2i;
    y[stride] = t0r - t2r;
    y[stride + 1] = t0i - t2i;
    y[2 * stride] = t1r - t3i;
    y[2 * stride + 1] = t1i + t3r;
    y[3 * stride] = t1r + t3i;
    y[3 * stride + 1] = t1i - t3r;
}

// The last pass when it is of radix 4: a 4-point transform of each group of four, no twiddles.
void LastRadix4Pass(double* z, int n)
{
    for (int g = 0; g < 2 * n; g += 8) {
        Butterfly4(z + g, z + g, 2);
    }
}

// The last two passes when three halvings remain: an 8-point transform of each group of eight, in
// bit-reversed order, with the twiddles of eight points written out.
void LastRadix8Pass(double* z, int n)
{
    const double c = std::sqrt(0.5);
    for (int g = 0; g < 2 * n; g += 16) {
        double* p = z + g;
        // The radix-4 step over 0, 2, 4, 6 (no twiddles) and over 1, 3, 5, 7, whose outputs then take
        // the twiddles of w = exp(2 pi i / 8): w^2 = i, w = c (1 + i), w^3 = c (-1 + i).
        double e[16];
        Butterfly4(p, e, 4);
        Butterfly4(p + 2, e + 2, 4);
        const double y2r = e[6];
        e[6] = -e[7];
        e[7] = y2r;
        const double y1r = e[10];
        e[10] = c * (y1r - e[11]);
        e[11] = c * (y1r + e[11]);
        const double y3r = e[14];
        e[14] = -c * (y3r + e[15]);
        e[15] = c * (y3r - e[15]);
        for (int k = 0; k < 16; k += 4) {
            p[k] = e[k] + e[k + 2];
            p[k + 1] = e[k + 1] + e[k + 3];
            p[k + 2] = e[k] - e[k + 2];
            p[k + 3] = e[k + 1] - e[k + 3];
        }
    }
}

// The last pass when it is of radix 2: sum and difference of each pair.
void LastRadix2Pass(double* z, int n)
{
    for (int g = 0; g < 2 * n; g += 4) {
        double* p = z + g;
        const double sr = p[0] + p[2];
        const double si = p[1] + p[3];
        p[2] = p[0] - p[2];
        p[3] = p[1] - p[3];
        p[0] = sr;
        p[1] = si;
    }
}

// Sub-transforms of up to this many complex values (32 KB) run pass after pass while they stay in
// the first-level cache; larger ones take one pass and split into four.
constexpr int kLog2InCache = 11;

// Complex FFT (positive exponent) of 2^log2n interleaved values in z, natural order in,
// bit-reversed order out. Each butterfly is the same whatever the order of passes, so the result
// does not depend on the block size.
void DifTransform(double* z, int log2n)
{
    const int n = 1 << log2n;
    if (log2n > kLog2InCache) {
        Radix4Pass(z, n, PassTwiddles(log2n));
        for (int part = 0; part < 4; ++part) {
            DifTransform(z + 2 * part * (n / 4), log2n - 2);
        }
        return;
    }
    int log2s = log2n;
    for (; log2s >= 4; log2s -= 2) {
        const int s = 1 << log2s;
        const double* twiddles = PassTwiddles(log2s);
        for (int g = 0; g < n; g += s) {
            Radix4Pass(z + 2 * g, s, twiddles);
        }
    }
    if (log2s == 3) {
        LastRadix8Pass(z, n);
    } else if (log2s == 2) {
        LastRadix4Pass(z, n);
    } else if (log2s == 1) {
        LastRadix2Pass(z, n);
    }
}

int ReverseBits(int value, int bits)
{
    int reversed = 0;
    for (int b = 0; b < bits; ++b) {
        reversed = (reversed << 1) | ((value >> b) & 1);
    }
    return reversed;
}

// Puts 2^log2n interleaved complex values into bit-reversed order. Long arrays go by pairs of
// tiles of 16 x 16 values (rows of 16 consecutive values), so each cache line is read and written
// once instead of once per value.
void BitReverse(double* z, int log2n)
{
    constexpr int kLog2Tile = 4;
    constexpr int kTile = 1 << kLog2Tile;
    const int n = 1 << log2n;
    if (log2n < 2 * kLog2Tile + 2) {
        for (int i = 0, j = 0; i < n; ++i) {
            if (i < j) {
                std::swap(z[2 * i], z[2 * j]);
                std::swap(z[2 * i + 1], z[2 * j + 1]);
            }
            int bit = n >> 1;
            while (j & bit) {
                j ^= bit;
                bit >>= 1;
            }
            j |= bit;
        }
        return;
    }
    int reverseTile[kTile];
    for (int c = 0; c < kTile; ++c) {
        reverseTile[c] = ReverseBits(c, kLog2Tile);
    }
    const int middleBits = log2n - 2 * kLog2Tile;
    const size_t rowStride = static_cast<size_t>(2) << (log2n - kLog2Tile);
    double first[2 * kTile * kTile];
    double second[2 * kTile * kTile];
    // Index (a, b, c) with a, c of kLog2Tile bits takes the value at (reverse c, reverse b, reverse a).
    const auto gather = [&](double* tile, int b) {
        const double* base = z + 2 * static_cast<size_t>(b) * kTile;
        for (int a = 0; a < kTile; ++a) {
            std::copy(base + a * rowStride, base + a * rowStride + 2 * kTile, tile + 2 * kTile * a);
        }
    };
    const auto scatter = [&](const double* tile, int b) {
        double* base = z + 2 * static_cast<size_t>(b) * kTile;
        for (int a = 0; a < kTile; ++a) {
            double* row = base + a * rowStride;
            for (int c = 0; c < kTile; ++c) {
                const double* from = tile + 2 * (kTile * reverseTile[c] + reverseTile[a]);
                row[2 * c] = from[0];
                row[2 * c + 1] = from[1];
            }
        }
    };
    for (int b = 0; b < (1 << middleBits); ++b) {
        const int reversed = ReverseBits(b, middleBits);
        if (reversed < b) {
            continue;
        }
        gather(first, b);
        if (reversed == b) {
            scatter(first, b);
            continue;
        }
        gather(second, reversed);
        scatter(second, b);
        scatter(first, reversed);
    }
}

// Turns the complex transform Z of the n / 2 interleaved real samples (natural order) into the
// transform X of the n real samples: X(k) = F + w^k G and X(n/2 - k) = conj(F - w^k G), with
// F = (Z(k) + conj Z(n/2 - k)) / 2, G = (Z(k) - conj Z(n/2 - k)) / 2i and w = exp(2 pi i / n).
// Complex slot k then holds X(k) for k = 1 .. n/2 - 1; slot 0 holds X(0), X(n/2) as two reals.
void UnpackRealTransform(double* z, int log2n)
{
    const int half = 1 << (log2n - 1);
    const int count = half / 2 + 1;
    const double* wr = UnpackTwiddles(log2n);
    const double* wi = wr + count;
    for (int k = 1; k <= half / 2; ++k) {
        double* lo = z + 2 * k;
        double* hi = z + 2 * (half - k);
        const double fr = 0.5 * (lo[0] + hi[0]);
        const double fi = 0.5 * (lo[1] - hi[1]);
        const double gr = 0.5 * (lo[1] + hi[1]);
        const double gi = -0.5 * (lo[0] - hi[0]);
        const double ur = wr[k] * gr - wi[k] * gi;
        const double ui = wr[k] * gi + wi[k] * gr;
        lo[0] = fr + ur;
        lo[1] = fi + ui;
        hi[0] = fr - ur;
        hi[1] = ui - fi;
    }
    const double first = z[0];
    z[0] = first + z[1];
    z[1] = first - z[1];
}

} // namespace

void ZRealFFT::Transform(double* data, int length)
{
    const int halfLength = length / 2;
    if (halfLength < 2 || !IsPowerOfTwo(length)) {
        return;
    }
    const int log2Length = Log2(length);
    DifTransform(data + 1, log2Length - 1);
    BitReverse(data + 1, log2Length - 1);
    UnpackRealTransform(data + 1, log2Length);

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
