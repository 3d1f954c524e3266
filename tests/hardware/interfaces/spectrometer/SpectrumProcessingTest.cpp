/*
 * Exercises the processing of one raw spectrum after another: box-car smoothing, a running
 * average, dark correction, and the transmittance, absorbance and lamp-corrected spectra derived
 * from it. Step fills the processor's read target and then calls Process, and the results stay in
 * the processor until the next step. The averaging ring is state carried between steps, so the
 * order of the steps matters in many tests. The last tests take single values at a selected pixel,
 * with optional Savitzky-Golay smoothing.
 */
#include "core/numerics/SavitzkyGolay.h"
#include "hardware/interfaces/spectrometer/SpectrumProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace spectrum_processing_test {

using Values = std::vector<double>;

void ExpectNear(const Values& actual, const Values& expected, const char* label)
{
    // A fatal assertion leaves just this helper, not the calling test. It is needed because the
    // loop would otherwise read past the end of a shorter result.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << label << " at " << i;
    }
}

// Reads one spectrum through the processor as the reading thread does.
void Step(SpectrumProcessor& processor, const Values& raw, const Values& dark = {},
          const Values& reference = {}, const Values& blackbody = {}, int boxcar = 0)
{
    // The raw values have to be in place before Process runs. The target is asked for again at
    // every step instead of being kept across calls.
    processor.ReadTarget() = raw;
    processor.Process(boxcar, dark, reference, blackbody);
}

TEST(SpectrumProcessingTest, BoxcarKeepsEdgesRawAndClampsWideWindows)
{
    struct Case
    {
        const char* label;
        Values raw;
        // The first and last w points have no full window and stay raw. The width is limited to (n
        // - 1) / 2: for 5 points a width of 5 becomes 2, so just the middle point changes, to 5 /
        // 5 = 1. For 2 points the limit is 0 and nothing is smoothed.
        int halfWidth;
        Values expected;
    } cases[] = {
        {"spike, w 1", {0, 0, 5, 0, 0, 0, 0}, 1, {0, 5.0 / 3, 5.0 / 3, 5.0 / 3, 0, 0, 0}},
        {"spike, w 2", {0, 0, 0, 10, 0, 0, 0}, 2, {0, 0, 2, 2, 2, 0, 0}},
        {"w 0 leaves raw", {1, 9, 1}, 0, {1, 9, 1}},
        {"negative w leaves raw", {1, 9, 1}, -3, {1, 9, 1}},
        {"2w + 1 > n clamps to w 2", {5, 0, 0, 0, 0}, 5, {5, 0, 1, 0, 0}},
        {"huge w on 3 clamps to 1", {0, 9, 3}, 1000000, {0, 4, 3}},
        {"2 points cannot be smoothed", {4, 8}, 1, {4, 8}},
        {"empty", {}, 2, {}},
    };
    Values scratch;
    for (const Case& c : cases) {
        Values values = c.raw;
        ApplyBoxcar(values, c.halfWidth, scratch);
        ExpectNear(values, c.expected, c.label);
    }
}

TEST(SpectrumProcessingTest, TransmittanceAbsorbanceAndLampCorrection)
{
    struct Case
    {
        double dark, reference, sample;
        // The expected values fit 1.03 * T - 0.015 with T = (sample - dark) / (reference - dark),
        // limited to 0.001 to 1. For 0, 100, 20 that is 1.03 * 0.2 - 0.015 = 0.191, or 19.1
        // percent. The lower limit keeps the absorbance at 3 or less.
        double transmittance, absorbance;
    } cases[] = {
        {10, 60, 35, 50.0, std::log10(2.0)},
        // 1.221 before the limit.
        {10, 60, 70, 100.0, 0.0},
        // -0.015 before the limit.
        {10, 60, 10, 0.1, 3.0},
        // A reference equal to the dark divides by 1.
        {10, 10, 10.5, 50.0, std::log10(2.0)},
        {0, 100, 20, 19.1, 0.7189666327522725},
    };
    for (const Case& c : cases) {
        SpectrumProcessor processor;
        // The two pixels share sample, dark and reference but not the lamp value, so a difference
        // between them can come from the lamp curve alone.
        Step(processor, {c.sample, c.sample}, {c.dark, c.dark}, {c.reference, c.reference}, {0.5, 2.0});
        ExpectNear(processor.DarkCorrected(), {c.sample - c.dark, c.sample - c.dark}, "dark-corrected");
        ExpectNear(processor.Transmittance(), {c.transmittance, c.transmittance}, "transmittance");
        ExpectNear(processor.Absorbance(), {c.absorbance, c.absorbance}, "absorbance");
        const double fraction = c.transmittance / 100.0;
        ExpectNear(processor.LampCorrected(), {0.5 * fraction, 2.0 * fraction}, "lamp-corrected");
    }
    // The absorbance is the base-10 logarithm itself, to the last bit: a sample of 14 over dark 10 and
    // reference 60 is one where ln(T) x log10(e) comes out one bit off.
    for (double sample : {14.0, 17.0, 22.0, 24.0, 35.0}) {
        SpectrumProcessor processor;
        Step(processor, {sample}, {10.0}, {60.0}, {1.0});
        ASSERT_EQ(processor.Absorbance().size(), 1u);
        // The first argument already has the dark subtracted, whereas the reference is passed raw
        // along with the dark. EXPECT_EQ is deliberate here, as a tolerance would hide a one-bit
        // difference.
        EXPECT_EQ(processor.Absorbance()[0], -std::log10(TransmittanceFraction(sample - 10.0, 60.0, 10.0)))
            << "sample " << sample;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN falls to the lower limit and infinities go to the limit on their side, so the logarithm
    // taken afterwards is finite.
    EXPECT_EQ(TransmittanceFraction(nan, 60, 10), kMinTransmittanceFraction);
    EXPECT_EQ(TransmittanceFraction(inf, 60, 10), kMaxTransmittanceFraction);
    EXPECT_EQ(TransmittanceFraction(-inf, 60, 10), kMinTransmittanceFraction);
}

TEST(SpectrumProcessingTest, DerivedSpectraFollowWhatIsPresent)
{
    SpectrumProcessor processor;
    // Fills every derived spectrum first, so that the steps below can show them being emptied
    // again.
    Step(processor, {20, 20}, {10, 10}, {60, 60}, {1, 1});
    EXPECT_EQ(processor.Transmittance().size(), 2u);

    // Without a lamp curve of the reference's length only the dark-corrected spectrum is made.
    Step(processor, {20, 20}, {10, 10}, {60, 60}, {});
    EXPECT_EQ(processor.DarkCorrected().size(), 2u);
    EXPECT_TRUE(processor.Transmittance().empty());
    EXPECT_TRUE(processor.Absorbance().empty());
    EXPECT_TRUE(processor.LampCorrected().empty());

    // A dark of another length (or none) leaves nothing stale behind.
    Step(processor, {20, 20}, {10, 10}, {60, 60}, {1, 1});
    Step(processor, {20, 20}, {10, 10, 10}, {60, 60}, {1, 1});
    // The step before had filled these spectra, so old data would be visible here. The intensity
    // does not depend on the dark and is still updated.
    EXPECT_TRUE(processor.DarkCorrected().empty());
    EXPECT_TRUE(processor.Transmittance().empty());
    ExpectNear(processor.Intensity(), {20, 20}, "intensity without dark");
}

TEST(SpectrumProcessingTest, AveragingRingFillsThenSlides)
{
    SpectrumProcessor processor;
    processor.SetAverageCount(3);
    struct Read
    {
        double value;
        int ringIndex;
        // The mean covers what has been read until the ring is full, then the last three: 3, then
        // (3 + 6) / 2 = 4.5, then 6, and after 12 replaces 3 in slot 0, (6 + 9 + 12) / 3 = 9.
        double mean;
    } reads[] = {{3, 0, 3}, {6, 1, 4.5}, {9, 2, 6}, {12, 0, 9}, {15, 1, 12}, {18, 2, 15}, {21, 0, 18}};
    for (const Read& r : reads) {
        EXPECT_EQ(processor.NextRingIndex(), r.ringIndex) << r.value;
        Step(processor, {r.value, 2 * r.value});
        ExpectNear(processor.Intensity(), {r.mean, 2 * r.mean}, "mean");
    }
    // The counter stays bounded however long the run, the ring order unchanged.
    for (int k = 0; k < 100; ++k) {
        Step(processor, {double(k), 0});
        // The bound is twice the ring size of 3.
        EXPECT_LT(processor.AverageCounter(), 6);
    }
    // The last three reads were 97, 98 and 99.
    ExpectNear(processor.Intensity(), {98, 0}, "after a long run");

    // Every ring size averages exactly the last spectra read: k and k^2 for k = 1 .. count + 3.
    for (int count : {2, 4, 5, 6, 7, 9, 25}) {
        SpectrumProcessor ring;
        ring.SetAverageCount(count);
        // Going three reads past a full ring makes slots get overwritten. The squares catch a
        // wrong choice of spectra that the plain values can miss: 4 and 6 average to 5 just as 4,
        // 5 and 6 do, but their squares do not agree.
        for (int k = 1; k <= count + 3; ++k) {
            Step(ring, {double(k), double(k * k)});
            // While the ring is filling, the mean is taken over the k spectra read so far and not
            // over the full count.
            const int m = std::min(k, count);
            double mean = 0;
            double meanSquare = 0;
            for (int j = k - m + 1; j <= k; ++j) {
                mean += j;
                meanSquare += j * j;
            }
            ExpectNear(ring.Intensity(), {mean / m, meanSquare / m}, "ring of any size");
        }
    }

    // The box-car applies to each raw spectrum before averaging.
    processor.SetAverageCount(2);
    Step(processor, {0, 3, 0}, {}, {}, {}, 1);
    Step(processor, {0, 0, 0}, {}, {}, {}, 1);
    // With a half width of 1 the first spectrum becomes {0, 1, 0} and the second stays zero, so
    // the middle averages to 0.5.
    ExpectNear(processor.Intensity(), {0, 0.5, 0}, "box-car then average");
}

TEST(SpectrumProcessingTest, AverageCountLimitsAndRestarts)
{
    struct Case
    {
        // Requests are limited to 1 to 25, and SetAverageCount applies the same limits as
        // ClampAverageCount.
        int requested, count;
    } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {25, 25}, {40, 25}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClampAverageCount(c.requested), c.count) << c.requested;
        SpectrumProcessor processor;
        processor.SetAverageCount(c.requested);
        EXPECT_EQ(processor.AverageCount(), c.count);
    }

    SpectrumProcessor processor;
    processor.SetAverageCount(2);
    Step(processor, {2, 2});
    // A spectrum of another length restarts the average with itself.
    Step(processor, {4, 4, 4});
    ExpectNear(processor.Intensity(), {4, 4, 4}, "restarted");
    Step(processor, {6, 6, 6});
    // (4 + 6) / 2 = 5: the two-point spectrum read before the restart no longer counts.
    ExpectNear(processor.Intensity(), {5, 5, 5}, "averaged after restart");

    processor.Clear();
    EXPECT_TRUE(processor.Intensity().empty());
    EXPECT_EQ(processor.NextRingIndex(), 0);
    Step(processor, {8, 8, 8});
    // Had the 6 survived the clear, the mean would be 7.
    ExpectNear(processor.Intensity(), {8, 8, 8}, "after clear");
}

TEST(SpectrumProcessingTest, ValueAtSelectedWavelength)
{
    SavitzkyGolayFilter seven;
    ASSERT_TRUE(seven.SetWindow(7));
    SavitzkyGolayFilter none;
    const Values ramp = {1, 2, 3, 4, 5};
    // A spike of 231 smoothed over 7 points with degree 4 keeps 131 at its centre and -30 two away.
    const Values spike = {0, 0, 0, 0, 0, 231, 0, 0, 0, 0, 0};
    struct Case
    {
        const char* label;
        // References to the locals above, which outlive the table. The filters are shared between
        // cases too, so a case that changed one would affect those after it.
        const Values& spectrum;
        int pixel, halfWidth, window;
        SavitzkyGolayFilter& filter;
        // The window must lie wholly inside the spectrum, otherwise the value is 0. When smoothing
        // cannot be applied, because the window is refused, the spectrum is too short or the
        // filter has no window set, the raw values are used instead. The smoothed mean of 5 is
        // (131 + 2 * 75 - 2 * 30) / 5 = 44.2.
        double expected;
    } cases[] = {
        {"mean of 3", ramp, 2, 1, -1, none, 3},
        {"single pixel", ramp, 4, 0, 0, none, 5},
        {"window starts before 0", ramp, 0, 1, -1, none, 0},
        {"window ends past the spectrum", ramp, 4, 1, -1, none, 0},
        {"negative half width", ramp, 2, -1, -1, none, 0},
        {"smoothed centre", spike, 5, 0, 7, seven, 131},
        {"smoothed mean of 5", spike, 5, 2, 7, seven, (131 + 2 * 75 - 2 * 30) / 5.0},
        {"refused window smooths nothing", spike, 5, 0, 4, seven, 231},
        {"spectrum shorter than the window", ramp, 2, 0, 7, seven, 3},
        {"filter without a window", spike, 5, 0, 7, none, 231},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ValueAtSelectedWavelength(c.spectrum, c.pixel, c.halfWidth, c.window, c.filter),
                    c.expected, 1e-9)
            << c.label;
    }
}

TEST(SpectrumProcessingTest, SelectedValuesPerSeries)
{
    SavitzkyGolayFilter filter;
    SpectrumProcessor processor;
    double out[kSeriesCount] = {};
    // The same raw spectrum is used in every step, so averaging could not change the results.
    const Values raw = {35, 35, 35, 35};

    Step(processor, raw);
    // The return value is the number of series written to out. It grows as inputs become
    // available: intensity alone, then the dark-corrected value, then the rest once reference and
    // lamp curve are there.
    EXPECT_EQ(processor.SelectedValues(2, 1, 4, 0, filter, out), 1);
    EXPECT_EQ(out[kSeriesIntensity], 35);

    Step(processor, raw, Values(4, 10.0));
    EXPECT_EQ(processor.SelectedValues(2, 1, 4, 0, filter, out), 2);
    EXPECT_EQ(out[kSeriesDarkCorrected], 25);

    Step(processor, raw, Values(4, 10.0), Values(4, 60.0), Values(4, 0.8));
    ASSERT_EQ(processor.SelectedValues(2, 1, 4, 0, filter, out), kSeriesCount);
    EXPECT_NEAR(out[kSeriesAbsorbance], std::log10(2.0), 1e-12);
    EXPECT_NEAR(out[kSeriesTransmittance], 50, 1e-12);
    // The transmittance fraction is 0.5 for sample 35, dark 10 and reference 60, and the lamp
    // value is 0.8, which gives 0.4.
    EXPECT_NEAR(out[kSeriesLampCorrected], 0.4, 1e-12);

    struct Outside
    {
        int pixel, halfWidth;
        // Nothing is reported when the pixel range leaves the spectrum or the wavelength table:
        // pixel 1 with half width 2 starts at -1, and pixel 2 lies outside a table of 2. Pixel 0
        // is refused even with a half width of 0.
        std::size_t tableLength;
    } outside[] = {{0, 0, 4}, {1, 2, 4}, {3, 1, 4}, {2, 0, 2}, {2, -1, 4}};
    for (const Outside& o : outside) {
        EXPECT_EQ(processor.SelectedValues(o.pixel, o.halfWidth, o.tableLength, 0, filter, out), 0)
            << o.pixel << " " << o.halfWidth << " " << o.tableLength;
    }
}

} // namespace spectrum_processing_test
