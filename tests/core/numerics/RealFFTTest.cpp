#include "core/numerics/ZRealFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

QVector<QPointF> Sampled(int count, double dt, const std::function<double(double)>& f, double x0 = 0.0)
{
    QVector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        const double x = x0 + i * dt;
        points.append(QPointF(x, f(x)));
    }
    return points;
}

TEST(RealFFT, LengthFollowsThePointCount)
{
    struct Case
    {
        int points;
        int status;
        int length;
    };
    const Case cases[] = {{15, -1, 0}, {16, 0, 16}, {100, 0, 64}, {10000, 0, 8192}};
    for (const Case& c : cases) {
        ZRealFFT fft(Sampled(c.points, 1.0, [](double) { return 1.0; }));
        EXPECT_EQ(fft.GetStatus(), c.status) << c.points;
        EXPECT_EQ(fft.GetLength(), c.length) << c.points;
        EXPECT_EQ(fft.GetSpectrum() == nullptr, c.status != 0) << c.points;
    }
}

TEST(RealFFT, ConstantSignal)
{
    ZRealFFT fft(Sampled(64, 1.0, [](double) { return 2.0; }));
    const double* s = fft.GetSpectrum();
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s[1], 2.0);
    for (int i = 2; i <= 33; ++i) {
        EXPECT_EQ(s[i], 0.0) << i;
    }
    EXPECT_EQ(s[0], 1.0);
}

TEST(RealFFT, SineOnABin)
{
    const int n = 64;
    ZRealFFT fft(Sampled(n, 1.0, [&](double x) { return std::sin(2 * M_PI * 4 * x / n); }));
    const double* s = fft.GetSpectrum();
    EXPECT_NEAR(s[5], 1.0, 1e-12);
    EXPECT_EQ(s[0], 5.0);
}

TEST(RealFFT, SyntheticSineGivesItsFrequencyAndAmplitude)
{
    // 1.5 sin(2 pi 125 t) + 0.5 sampled at 1 kHz: 125 Hz lies on bin 128 of 1024.
    const double dt = 0.001;
    ZRealFFT fft(Sampled(
        1024, dt, [](double t) { return 1.5 * std::sin(2 * M_PI * 125 * t) + 0.5; }, 3.0));
    // The interval is the mean spacing of the points used, not their span divided by their count.
    EXPECT_NEAR(fft.GetSampleInterval(), dt, 1e-15);
    const double* s = fft.GetSpectrum();
    EXPECT_NEAR(s[1], 0.5, 1e-9);
    EXPECT_NEAR(s[129], 1.5, 1e-9);
    EXPECT_EQ(s[0], 129.0);
    double f[2];
    double a[2];
    fft.GetPeaks(f, a, 2);
    EXPECT_NEAR(f[0], 125.0, 1e-9);
    EXPECT_NEAR(a[0], 1.5, 1e-9);
    // The mean is the next strongest line, at frequency 0.
    EXPECT_EQ(f[1], 0.0);
    EXPECT_NEAR(a[1], 0.5, 1e-9);

    ZRealFFT halves(Sampled(64, 0.5, [](double t) { return t; }));
    EXPECT_DOUBLE_EQ(halves.GetSampleInterval(), 0.5);
}

// Uniform noise with a cosine of amplitude 5 on bin n/2 - 1, so the peak is known for every length.
std::vector<double> NoisyLine(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(n);
    for (int j = 0; j < n; ++j) {
        x[j] = dist(gen) + 5.0 * std::cos(2 * M_PI * static_cast<double>(j) * (n / 2 - 1) / n);
    }
    return x;
}

// The spectrum of data[1..n] after the transform against a direct DFT of x, to 1e-12 of the largest
// amplitude. Long transforms are checked on every stride-th bin, the line and the last bin.
void ExpectDirectTransform(const std::vector<double>& x, const std::vector<double>& data, int stride)
{
    const int n = static_cast<int>(x.size());
    const int line = n / 2 - 1;
    std::vector<std::complex<double>> roots(n);
    for (int m = 0; m < n; ++m) {
        roots[m] = std::polar(1.0, 2 * M_PI * m / n);
    }
    std::vector<std::pair<int, double>> expected;
    double largest = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
        if (k % stride != 0 && k != line && k != n / 2) {
            continue;
        }
        std::complex<double> sum;
        for (int j = 0; j < n; ++j) {
            sum += x[j] * roots[static_cast<long long>(j) * k % n];
        }
        const double amplitude = (k == 0 ? 1.0 : 2.0) * std::abs(sum) / n;
        expected.emplace_back(k, amplitude);
        largest = std::max(largest, amplitude);
    }
    for (const auto& [k, amplitude] : expected) {
        EXPECT_NEAR(data[k + 1], amplitude, 1e-12 * largest) << "n " << n << " bin " << k;
    }
    EXPECT_EQ(data[0], line + 1) << n;
}

TEST(RealFFT, AmplitudesMatchADirectTransform)
{
    // Up to 2048 complex values the passes run in cache one after the other; longer transforms
    // split first. Both parities of the pass count are covered on both paths.
    struct Case
    {
        int n;
        int stride;
    };
    const Case cases[] = {{4, 1},    {8, 1},    {16, 1},     {32, 1},     {128, 1},
                          {1024, 1}, {8192, 1}, {32768, 61}, {65536, 127}};
    for (const Case& c : cases) {
        const std::vector<double> x = NoisyLine(c.n, 7);
        std::vector<double> data(c.n + 1);
        std::copy(x.begin(), x.end(), data.begin() + 1);
        ZRealFFT fft(data.data(), c.n);
        ExpectDirectTransform(x, data, c.stride);
    }
}

TEST(RealFFT, TransformsOnSeveralThreadsAgreeWithOneThread)
{
    // A length no other test uses, so the threads race to build its tables.
    const int n = 16384;
    const std::vector<double> x = NoisyLine(n, 3);
    std::vector<std::vector<double>> results(6, std::vector<double>(n + 1));
    std::vector<std::thread> threads;
    for (std::vector<double>& data : results) {
        std::copy(x.begin(), x.end(), data.begin() + 1);
        threads.emplace_back([&data] { ZRealFFT::Transform(data.data(), n); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<double> single(n + 1);
    std::copy(x.begin(), x.end(), single.begin() + 1);
    ZRealFFT::Transform(single.data(), n);
    ExpectDirectTransform(x, single, 131);
    for (const std::vector<double>& data : results) {
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + n / 2 + 2, single.begin()));
    }
}

TEST(RealFFT, PeaksStrongestFirstAndNotNeighbours)
{
    const int n = 256;
    ZRealFFT fft(Sampled(n, 0.01, [&](double t) {
        return 2.0 * std::sin(2 * M_PI * 10 * t / (n * 0.01)) + std::cos(2 * M_PI * 30 * t / (n * 0.01));
    }));
    double f[2];
    double a[2];
    fft.GetPeaks(f, a, 2);
    EXPECT_NEAR(f[0], 10 / 2.56, 1e-9);
    EXPECT_NEAR(a[0], 2.0, 1e-9);
    EXPECT_NEAR(f[1], 30 / 2.56, 1e-9);
    EXPECT_NEAR(a[1], 1.0, 1e-9);
}

TEST(RealFFT, PeaksThatDoNotExistReadZero)
{
    ZRealFFT fft(Sampled(32, 1.0, [](double) { return 1.0; }));
    double f[3];
    double a[3];
    fft.GetPeaks(f, a, 3);
    // Every bin above the mean is exactly 0: one zero peak, then nothing qualifies.
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 0.0);

    ZRealFFT none(Sampled(3, 1.0, [](double) { return 1.0; }));
    none.GetPeaks(f, a, 1);
    EXPECT_EQ(a[0], 0.0);
}

TEST(RealFFT, PeakIsTheFirstLargestAmplitude)
{
    // Index 1 (the mean) is never the peak found; NaN amplitudes never are either.
    struct Case
    {
        const char* name;
        int n;
        std::function<double(int)> sample;
        int peak;
    };
    const Case cases[] = {
        {"last bin", 4, [](int j) { return j % 2 ? -1.0 : 1.0; }, 3},
        {"last bin", 64, [](int j) { return j % 2 ? -1.0 : 1.0; }, 33},
        {"first bin", 8, [](int j) { return std::cos(2 * M_PI * j / 8); }, 2},
        {"first bin", 2048, [](int j) { return 3.0 + std::cos(2 * M_PI * j / 2048); }, 2},
        {"mean only", 16, [](int) { return 4.0; }, 1},
        {"a NaN sample", 32, [](int j) { return j == 5 ? std::nan("") : std::sin(j); }, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> data(c.n + 1);
        for (int j = 0; j < c.n; ++j) {
            data[j + 1] = c.sample(j);
        }
        ZRealFFT::Transform(data.data(), c.n);
        EXPECT_EQ(data[0], c.peak) << c.name << " n " << c.n;
    }
}

TEST(RealFFT, ArraysTooShortOrNotAPowerOfTwoAreLeftAlone)
{
    for (const int length : {0, 1, 2, 3, 6, 12}) {
        std::vector<double> data(14);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<double>(i);
        }
        const std::vector<double> before = data;
        ZRealFFT fft(data.data(), length);
        EXPECT_EQ(data, before) << length;
    }
}

} // namespace
