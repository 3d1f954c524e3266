#include "core/numerics/ZRealFFT.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_FFT_AVX_PASS 1
#endif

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
template <typename T> struct TableSlot
{
    std::once_flag once;
    std::vector<T> values;
};

template <typename T> const T* CachedTable(TableSlot<T>* slots, int log2, void (*build)(int, std::vector<T>&))
{
    TableSlot<T>& slot = slots[log2];
    std::call_once(slot.once, [&] { build(log2, slot.values); });
    return slot.values.data();
}

// One complex value. With SSE2 it is one register (real part low), so each addition is one
// instruction; each operation rounds exactly as the same sum or product written on real and
// imaginary parts does, so both forms give the same bits.
#if defined(__SSE2__)
struct Complex
{
    __m128d v;
};

inline Complex Load(const double* p)
{
    return {_mm_loadu_pd(p)};
}

inline void Store(double* p, Complex a)
{
    _mm_storeu_pd(p, a.v);
}

inline Complex operator+(Complex a, Complex b)
{
    return {_mm_add_pd(a.v, b.v)};
}

inline Complex operator-(Complex a, Complex b)
{
    return {_mm_sub_pd(a.v, b.v)};
}

inline Complex Scaled(Complex a, double factor)
{
    return {_mm_mul_pd(a.v, _mm_set1_pd(factor))};
}

// i a = (-im, re).
inline Complex TimesI(Complex a)
{
    return {_mm_xor_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_set_pd(0.0, -0.0))};
}

// (re, -im).
inline Complex Conjugate(Complex a)
{
    return {_mm_xor_pd(a.v, _mm_set_pd(-0.0, 0.0))};
}

// a w for a twiddle stored as (wr, wr, -wi, wi): (re wr - im wi, im wr + re wi).
inline Complex Twiddled(Complex a, const double* w)
{
    return {_mm_add_pd(_mm_mul_pd(a.v, _mm_loadu_pd(w)),
                       _mm_mul_pd(_mm_shuffle_pd(a.v, a.v, 1), _mm_loadu_pd(w + 2)))};
}

// scale |a| and scale |b|, each modulus the square root of re re + im im.
inline void StoreModuli(Complex a, Complex b, double scale, double* toA, double* toB)
{
    const __m128d re = _mm_unpacklo_pd(a.v, b.v);
    const __m128d im = _mm_unpackhi_pd(a.v, b.v);
    const __m128d moduli =
        _mm_mul_pd(_mm_set1_pd(scale), _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im))));
    _mm_storel_pd(toA, moduli);
    _mm_storeh_pd(toB, moduli);
}
#else
struct Complex
{
    double re;
    double im;
};

inline Complex Load(const double* p)
{
    return {p[0], p[1]};
}

inline void Store(double* p, Complex a)
{
    p[0] = a.re;
    p[1] = a.im;
}

inline Complex operator+(Complex a, Complex b)
{
    return {a.re + b.re, a.im + b.im};
}

inline Complex operator-(Complex a, Complex b)
{
    return {a.re - b.re, a.im - b.im};
}

inline Complex Scaled(Complex a, double factor)
{
    return {a.re * factor, a.im * factor};
}

inline Complex TimesI(Complex a)
{
    return {-a.im, a.re};
}

inline Complex Conjugate(Complex a)
{
    return {a.re, -a.im};
}

inline Complex Twiddled(Complex a, const double* w)
{
    return {a.re * w[0] + a.im * w[2], a.im * w[1] + a.re * w[3]};
}

inline void StoreModuli(Complex a, Complex b, double scale, double* toA, double* toB)
{
    *toA = scale * std::sqrt(a.re * a.re + a.im * a.im);
    *toB = scale * std::sqrt(b.re * b.re + b.im * b.im);
}
#endif

// A twiddle exp(i angle) as Twiddled reads it.
void PutTwiddle(double angle, double* w)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    w[0] = c;
    w[1] = c;
    w[2] = -s;
    w[3] = s;
}

constexpr int kTwiddleSize = 4;

// For a radix-4 pass over s complex values: w^j, w^2j and w^3j for j < s / 4, w = exp(2 pi i / s),
// side by side for each j.
void BuildPassTwiddles(int log2s, std::vector<double>& values)
{
    const int s = 1 << log2s;
    const int quarter = s / 4;
    values.resize(3 * kTwiddleSize * static_cast<size_t>(quarter));
    for (int j = 0; j < quarter; ++j) {
        for (int power = 1; power <= 3; ++power) {
            PutTwiddle(2.0 * M_PI * (power * j) / s, values.data() + kTwiddleSize * (3 * j + power - 1));
        }
    }
}

const double* PassTwiddles(int log2s)
{
    static TableSlot<double> slots[32];
    return CachedTable(slots, log2s, BuildPassTwiddles);
}

// For the recombination of a real transform of N values: exp(2 pi i k / N) for k = 0 .. N / 4.
void BuildUnpackTwiddles(int log2N, std::vector<double>& values)
{
    const int n = 1 << log2N;
    const int count = n / 4 + 1;
    values.resize(kTwiddleSize * static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        PutTwiddle(2.0 * M_PI * k / n, values.data() + kTwiddleSize * k);
    }
}

const double* UnpackTwiddles(int log2N)
{
    static TableSlot<double> slots[32];
    return CachedTable(slots, log2N, BuildUnpackTwiddles);
}

// A radix-4 step without twiddles on the complex values at a, a + stride, a + 2 stride, a + 3 stride
// (doubles), in the order y0, y2, y1, y3.
void Butterfly4(const double* a, int stride, Complex* y)
{
    const Complex a0 = Load(a);
    const Complex a1 = Load(a + stride);
    const Complex a2 = Load(a + 2 * stride);
    const Complex a3 = Load(a + 3 * stride);
    const Complex t0 = a0 + a2;
    const Complex t1 = a0 - a2;
    const Complex t2 = a1 + a3;
    const Complex it3 = TimesI(a1 - a3);
    // y0 = t0 + t2, y2 = t0 - t2, y1 = t1 + i t3, y3 = t1 - i t3.
    y[0] = t0 + t2;
    y[1] = t0 - t2;
    y[2] = t1 + it3;
    y[3] = t1 - it3;
}

// One decimation-in-frequency radix-4 pass (positive exponent) over s complex values held
// interleaved in z. The quarter for outputs 4m + q is stored at quarter position 0, 2, 1, 3 for
// q = 0, 1, 2, 3, so that passes of radix 4, 8 and 2 together leave the transform in bit-reversed order.
void Radix4Pass(double* z, int s, const double* twiddles)
{
    const int quarter = s / 4;
    for (int j = 0; j < quarter; ++j) {
        double* a = z + 2 * j;
        Complex y[4];
        Butterfly4(a, 2 * quarter, y);
        // All but y0 take a twiddle: y2 that of w^2j, y1 of w^j, y3 of w^3j.
        const double* w = twiddles + 3 * kTwiddleSize * j;
        Store(a, y[0]);
        Store(a + 2 * quarter, Twiddled(y[1], w + kTwiddleSize));
        Store(a + 4 * quarter, Twiddled(y[2], w));
        Store(a + 6 * quarter, Twiddled(y[3], w + 2 * kTwiddleSize));
    }
}

#if defined(LUMORA_FFT_AVX_PASS)
// Twiddle columns of j and j + 1 side by side.
__attribute__((target("avx"))) inline __m256d TwiddleColumns(const double* w)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(w)), _mm_loadu_pd(w + 3 * kTwiddleSize),
                                1);
}

__attribute__((target("avx"))) inline __m256d TwiddledPair(__m256d a, const double* w)
{
    return _mm256_add_pd(_mm256_mul_pd(a, TwiddleColumns(w)),
                         _mm256_mul_pd(_mm256_permute_pd(a, 0x5), TwiddleColumns(w + 2)));
}

// Radix4Pass on two values of each quarter at a time, in 256-bit registers for processors that have
// them. Each lane takes the same operations in the same order, so the bits are those of Radix4Pass.
__attribute__((target("avx"))) void Radix4PassAvx(double* z, int s, const double* twiddles)
{
    const int quarter = s / 4;
    const __m256d negateReal = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    for (int j = 0; j < quarter; j += 2) {
        double* a = z + 2 * j;
        const __m256d a0 = _mm256_loadu_pd(a);
        const __m256d a1 = _mm256_loadu_pd(a + 2 * quarter);
        const __m256d a2 = _mm256_loadu_pd(a + 4 * quarter);
        const __m256d a3 = _mm256_loadu_pd(a + 6 * quarter);
        const __m256d t0 = _mm256_add_pd(a0, a2);
        const __m256d t1 = _mm256_sub_pd(a0, a2);
        const __m256d t2 = _mm256_add_pd(a1, a3);
        const __m256d it3 = _mm256_xor_pd(_mm256_permute_pd(_mm256_sub_pd(a1, a3), 0x5), negateReal);
        const double* w = twiddles + 3 * kTwiddleSize * j;
        _mm256_storeu_pd(a, _mm256_add_pd(t0, t2));
        _mm256_storeu_pd(a + 2 * quarter, TwiddledPair(_mm256_sub_pd(t0, t2), w + kTwiddleSize));
        _mm256_storeu_pd(a + 4 * quarter, TwiddledPair(_mm256_add_pd(t1, it3), w));
        _mm256_storeu_pd(a + 6 * quarter, TwiddledPair(_mm256_sub_pd(t1, it3), w + 2 * kTwiddleSize));
    }
}
#endif

using PassFunction = void (*)(double*, int, const double*);

// The radix-4 pass for this processor, chosen once.
PassFunction ChosenRadix4Pass()
{
#if defined(LUMORA_FFT_AVX_PASS)
    static const PassFunction chosen = [] {
        // The first transform may run from another static initialiser, before the library's own.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") ? Radix4PassAvx : Radix4Pass;
    }();
    return chosen;
#else
    return Radix4Pass;
#endif
}

// The last pass when it is of radix 4: a 4-point transform of each group of four, no twiddles.
void LastRadix4Pass(double* z, int n)
{
    for (int g = 0; g < 2 * n; g += 8) {
        Complex y[4];
        Butterfly4(z + g, 2, y);
        for (int q = 0; q < 4; ++q) {
            Store(z + g + 2 * q, y[q]);
        }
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
        Complex even[4];
        Complex odd[4];
        Butterfly4(p, 4, even);
        Butterfly4(p + 2, 4, odd);
        odd[1] = TimesI(odd[1]);
        odd[2] = Scaled(odd[2] + TimesI(odd[2]), c);
        odd[3] = Scaled(TimesI(odd[3]) - odd[3], c);
        for (int q = 0; q < 4; ++q) {
            Store(p + 4 * q, even[q] + odd[q]);
            Store(p + 4 * q + 2, even[q] - odd[q]);
        }
    }
}

// The last pass when it is of radix 2: sum and difference of each pair.
void LastRadix2Pass(double* z, int n)
{
    for (int g = 0; g < 2 * n; g += 4) {
        const Complex a = Load(z + g);
        const Complex b = Load(z + g + 2);
        Store(z + g, a + b);
        Store(z + g + 2, a - b);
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
    const PassFunction radix4Pass = ChosenRadix4Pass();
    if (log2n > kLog2InCache) {
        radix4Pass(z, n, PassTwiddles(log2n));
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
            radix4Pass(z + 2 * g, s, twiddles);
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

// For bit-reversing 2^log2n complex values: the count of pairs to swap, then each pair's offsets
// (doubles), the lower first.
void BuildSwapPairs(int log2n, std::vector<int>& pairs)
{
    const int n = 1 << log2n;
    pairs.assign(1, 0);
    for (int i = 0; i < n; ++i) {
        const int j = ReverseBits(i, log2n);
        if (i < j) {
            pairs.push_back(2 * i);
            pairs.push_back(2 * j);
            ++pairs[0];
        }
    }
}

const int* SwapPairs(int log2n)
{
    static TableSlot<int> slots[32];
    return CachedTable(slots, log2n, BuildSwapPairs);
}

// Puts 2^log2n interleaved complex values into bit-reversed order. Long arrays go by pairs of
// tiles of 16 x 16 values (rows of 16 consecutive values), so each cache line is read and written
// once instead of once per value; short ones swap the pairs of a cached list.
void BitReverse(double* z, int log2n)
{
    constexpr int kLog2Tile = 4;
    constexpr int kTile = 1 << kLog2Tile;
    if (log2n < 2 * kLog2Tile + 2) {
        const int* pairs = SwapPairs(log2n);
        for (const int* pair = pairs + 1; pair <= pairs + 2 * pairs[0]; pair += 2) {
            const Complex a = Load(z + pair[0]);
            Store(z + pair[0], Load(z + pair[1]));
            Store(z + pair[1], a);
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

// The one-sided amplitudes of n real samples from the complex transform Z of their n / 2 values taken
// as pairs (natural order, interleaved in z), written over z as the 1-based array data = z - 1 holds
// them. X(k) = F + w^k G and X(n/2 - k) = conj(F - w^k G), with F = (Z(k) + conj Z(n/2 - k)) / 2,
// G = (Z(k) - conj Z(n/2 - k)) / 2i and w = exp(2 pi i / n); X(0) and X(n/2) are the sum and the
// difference of the real and imaginary parts of Z(0).
void StoreAmplitudes(double* z, int log2n)
{
    const int n = 1 << log2n;
    const int half = n / 2;
    const double scale = 2.0 / n;
    const double* w = UnpackTwiddles(log2n);
    const double x0 = z[0] + z[1];
    const double xHalf = z[0] - z[1];
    // The amplitude of X(k) goes to z[k - 1 + 1] = z[k]: for k < n/4 a double of slot k / 2, whose
    // value was used at step k / 2, or of slot 0, read above. The amplitude of X(n/2 - k) stays in
    // its own slot until every slot below n/4 is free, then moves down.
    for (int k = 1; k <= half / 2; ++k) {
        double* lo = z + 2 * k;
        double* hi = z + 2 * (half - k);
        const Complex zLo = Load(lo);
        const Complex conjHi = Conjugate(Load(hi));
        const Complex f = Scaled(zLo + conjHi, 0.5);
        const Complex g = Scaled(TimesI(conjHi - zLo), 0.5);
        const Complex u = Twiddled(g, w + kTwiddleSize * k);
        const Complex xLo = f + u;
        const Complex xHi = Conjugate(f - u);
        // At k = n/4 both name the same bin; as one slot it kept the value written second.
        StoreModuli(xHi, xLo, scale, hi, k < half / 2 ? z + k : hi + 1);
    }
    for (int m = half / 2; m < half; ++m) {
        z[m] = z[2 * m];
    }
    z[0] = std::fabs(x0) / n;
    z[half] = scale * std::fabs(xHalf);
}

// The largest of count values, or 0 when none is above 0; NaN never counts.
double Largest(const double* values, int count)
{
    double largest = 0.0;
    int i = 0;
#if defined(__SSE2__)
    // max_pd returns its second operand unless the first is larger, so NaN never enters.
    __m128d even = _mm_setzero_pd();
    __m128d odd = _mm_setzero_pd();
    for (; i + 4 <= count; i += 4) {
        even = _mm_max_pd(_mm_loadu_pd(values + i), even);
        odd = _mm_max_pd(_mm_loadu_pd(values + i + 2), odd);
    }
    even = _mm_max_pd(even, odd);
    largest = std::max(_mm_cvtsd_f64(even), _mm_cvtsd_f64(_mm_unpackhi_pd(even, even)));
#endif
    for (; i < count; ++i) {
        if (values[i] > largest) {
            largest = values[i];
        }
    }
    return largest;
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
    StoreAmplitudes(data + 1, log2Length);

    // The first index of the largest amplitude, found by value first: a running comparison with
    // its index is one long chain of dependent steps.
    int peak = 1;
    const double largest = Largest(data + 2, halfLength);
    if (largest > 0.0) {
        peak = 2;
        while (data[peak] != largest) {
            ++peak;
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
