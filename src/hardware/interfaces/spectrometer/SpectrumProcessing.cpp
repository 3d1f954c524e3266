/*
 * Turns raw spectra into averaged intensity, dark-corrected, transmittance, absorbance and
 * lamp-corrected spectra, and reduces them to single values around a selected pixel. The caller
 * fills the buffer from ReadTarget and then calls Process, which smooths it, averages it over a
 * ring of recent spectra and derives the rest. A derived spectrum whose inputs are missing or
 * differ in length is left empty, and SelectedValues reads those sizes to tell how many values it
 * can give. The object does no locking, so calls from several threads need a lock outside.
 */
#include "hardware/interfaces/spectrometer/SpectrumProcessing.h"

#include "core/numerics/SavitzkyGolay.h"

#include <algorithm>
#include <cmath>

namespace {

inline double Fraction(double darkCorrected, double reference, double dark)
{
    double span = reference - dark;
    // A reference equal to the dark would divide by zero; a span of 1 keeps the result finite for
    // finite input.
    if (span == 0.0) {
        span = 1.0;
    }
    // Stretches the ratio by 3 percent about one half. With dark 100 and reference 1100, a
    // corrected value of 500 stays at 0.5, while 1000 becomes 0.5 * 1.03 + 0.5 = 1.015 before the
    // upper limit is applied.
    const double fraction = (darkCorrected / span - 0.5) * 1.03 + 0.5;
    // Written so that a NaN falls to the lower limit instead of passing both comparisons.
    if (!(fraction >= kMinTransmittanceFraction)) {
        return kMinTransmittanceFraction;
    }
    return fraction > kMaxTransmittanceFraction ? kMaxTransmittanceFraction : fraction;
}

} // namespace

int ClampAverageCount(int n)
{
    return std::clamp(n, 1, kMaxSpectrumAverageCount);
}

int ClampBoxcarHalfWidth(int halfWidth, std::size_t n)
{
    if (halfWidth <= 0 || n == 0) {
        return 0;
    }
    // The widest window of 2 * w + 1 pixels that still fits: 10 pixels allow w = 4, a span of 9,
    // and one or two pixels allow no smoothing at all.
    const std::size_t widest = (n - 1) / 2;
    return static_cast<std::size_t>(halfWidth) > widest ? static_cast<int>(widest) : halfWidth;
}

void ApplyBoxcar(std::vector<double>& values, int halfWidth, std::vector<double>& scratch)
{
    const std::size_t n = values.size();
    const int w = ClampBoxcarHalfWidth(halfWidth, n);
    if (w == 0) {
        return;
    }
    // The sums need the unsmoothed values, and those in the vector are overwritten as the window
    // moves, hence the copy. The first and last w pixels have no full window and keep their raw
    // value.
    scratch.assign(values.begin(), values.end());
    const double* raw = scratch.data();
    const std::size_t span = 2 * static_cast<std::size_t>(w) + 1;
    double sum = 0.0;
    for (std::size_t k = 0; k < span; ++k) {
        sum += raw[k];
    }
    const double divisor = static_cast<double>(span);
    values[w] = sum / divisor;
    // One running sum carried along the spectrum keeps the step linear in the pixel count.
    for (std::size_t k = 0; k + span < n; ++k) {
        // The window drops its oldest pixel and takes in the next. For 3, 6, 9, 0 with w = 1 the
        // sum goes from 18 to 18 - 3 + 0 = 15, so the result is 3, 6, 5, 0.
        sum = sum - raw[k] + raw[k + span];
        values[w + 1 + k] = sum / divisor;
    }
}

double TransmittanceFraction(double darkCorrected, double reference, double dark)
{
    return Fraction(darkCorrected, reference, dark);
}

double ValueAtSelectedWavelength(const std::vector<double>& spectrum, int selectedPixel, int halfWidth,
                                 int smoothingWindow, SavitzkyGolayFilter& filter)
{
    // Widened to 64 bits so that s - h and s + h cannot overflow. A window reaching past either
    // end gives 0 rather than a mean of fewer pixels.
    const int64_t n = static_cast<int64_t>(spectrum.size());
    const int64_t s = selectedPixel;
    const int64_t h = halfWidth;
    if (h < 0 || s - h < 0 || s + h >= n) {
        return 0.0;
    }
    // A window the filter refused (1 to 4) leaves the filter without coefficients for it: no smoothing.
    const bool smooth = smoothingWindow >= 5 && filter.PointCount() > 0;
    const int length = static_cast<int>(n);
    double sum = 0.0;
    for (int64_t p = s - h; p <= s + h; ++p) {
        const int index = static_cast<int>(p);
        int left = 0;
        int right = 0;
        // Where the filter offers no window for this pixel, the raw value enters the mean instead.
        if (smooth && filter.GetEdgeWindow(index, length, left, right)) {
            sum += filter.ApplyAt(index, left, right, spectrum.data(), length);
        } else {
            sum += spectrum[index];
        }
    }
    return sum / static_cast<double>(2 * h + 1);
}

SpectrumProcessor::SpectrumProcessor()
{
    // Ring entry 0 exists from the start, before any call of SetAverageCount.
    mRing.resize(1);
}

void SpectrumProcessor::SetAverageCount(int n)
{
    mAverageCount = ClampAverageCount(n);
    // Restarting the count means that spectra left in the ring are overwritten before they are
    // summed again.
    mAverageCounter = 0;
    mRing.resize(mAverageCount);
}

int SpectrumProcessor::NextRingIndex() const
{
    // With an average of 3 the counter 0, 1, 2, 3, 4 selects entries 0, 1, 2, 0, 1, so the oldest
    // spectrum is replaced. -1 means no averaging, and the spectrum goes straight into the
    // intensity.
    return mAverageCount >= 2 ? mAverageCounter % mAverageCount : -1;
}

std::vector<double>& SpectrumProcessor::Target()
{
    const int index = NextRingIndex();
    return index < 0 ? mIntensity : mRing[index];
}

// Process works on this same buffer, because the position moves on only inside Average. Changing
// the average count or clearing between filling the buffer and processing it can make Process pick
// another one.
std::vector<double>& SpectrumProcessor::ReadTarget()
{
    return Target();
}

// Takes the newest spectrum, already in its ring entry, and sets the intensity to the mean of the
// entries filled so far. With an average of 3, the first result is the spectrum itself, the second
// the mean of two, and from the third on the mean of the latest three. The sum is rebuilt from the
// ring each time, so rounding errors do not build up over a long run.
void SpectrumProcessor::Average(std::vector<double>& target)
{
    const std::size_t n = target.size();
    if (mAverageCounter != 0 && n != mAverageSum.size()) {
        // A spectrum of another length cannot be added to the others: restart the average with it.
        std::swap(target, mRing[0]);
        mAverageCounter = 0;
    }
    if (mAverageCounter == 0) {
        mIntensity.resize(n);
        mAverageSum.assign(n, 0.0);
    }
    const int count = mAverageCounter < mAverageCount ? mAverageCounter + 1 : mAverageCount;
    // Entries are added in ring order, so each pixel's sum is the same however the loop is arranged;
    // taking up to four entries per pass over the sum saves most of its loads and stores.
    double* __restrict sum = mAverageSum.data();
    int k = 0;
    while (k < count) {
        const int take = std::min(4, count - k);
        const double* __restrict e0 = mRing[k].data();
        // Entries beyond take fall back to the first of the group, which keeps the index inside
        // the ring; the matching case below does not read them.
        const double* __restrict e1 = mRing[k + (take > 1 ? 1 : 0)].data();
        const double* __restrict e2 = mRing[k + (take > 2 ? 2 : 0)].data();
        const double* __restrict e3 = mRing[k + (take > 3 ? 3 : 0)].data();
        // The first group overwrites the sum instead of adding to it, so what the previous call
        // left there needs no clearing.
        const bool first = k == 0;
        switch (take) {
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] = (((first ? e0[i] : sum[i] + e0[i]) + e1[i]) + e2[i]) + e3[i];
            }
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] = ((first ? e0[i] : sum[i] + e0[i]) + e1[i]) + e2[i];
            }
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] = (first ? e0[i] : sum[i] + e0[i]) + e1[i];
            }
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] = first ? e0[i] : sum[i] + e0[i];
            }
            break;
        }
        k += take;
    }
    const double divisor = static_cast<double>(count);
    for (std::size_t i = 0; i < n; ++i) {
        mIntensity[i] = sum[i] / divisor;
    }
    ++mAverageCounter;
    // Once the ring is full only the counter's remainder matters; keep it from overflowing.
    if (mAverageCounter >= 2 * mAverageCount) {
        // Subtracting one round keeps both the ring position and the fact that the ring is full:
        // for an average of 3, 6 becomes 3. Setting it to 0 would start a new average.
        mAverageCounter -= mAverageCount;
    }
}

void SpectrumProcessor::Process(int boxcarHalfWidth, const std::vector<double>& dark,
                                const std::vector<double>& reference, const std::vector<double>& blackbody)
{
    // Fetched once, before Average advances the counter; a later call would return the next entry.
    std::vector<double>& target = Target();
    // Smoothing comes before averaging, so the ring holds smoothed spectra and a changed width
    // affects the spectra still to come, not those already stored.
    ApplyBoxcar(target, boxcarHalfWidth, mBoxcarScratch);
    if (mAverageCount >= 2) {
        Average(target);
    }

    const std::size_t n = mIntensity.size();
    // Without a dark of the same length only the intensity remains valid. The others are emptied
    // so that results of an earlier spectrum are not taken for current ones.
    if (n == 0 || dark.size() != n) {
        mDarkCorrected.clear();
        mTransmittance.clear();
        mAbsorbance.clear();
        mLampCorrected.clear();
        return;
    }
    mDarkCorrected.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        mDarkCorrected[i] = mIntensity[i] - dark[i];
    }
    if (reference.size() != n || blackbody.size() != n) {
        mTransmittance.clear();
        mAbsorbance.clear();
        mLampCorrected.clear();
        return;
    }
    mTransmittance.resize(n);
    mAbsorbance.resize(n);
    mLampCorrected.resize(n);
    // The fractions first, in a loop without calls that the compiler can vectorise; the absorbance
    // then takes them from its own spectrum.
    const double* __restrict darkCorrected = mDarkCorrected.data();
    const double* __restrict ref = reference.data();
    const double* __restrict dk = dark.data();
    const double* __restrict lamp = blackbody.data();
    double* __restrict transmittance = mTransmittance.data();
    // The absorbance buffer holds the fractions for a while, which saves a scratch vector; the
    // last loop replaces them in place.
    double* __restrict fractions = mAbsorbance.data();
    double* __restrict lampCorrected = mLampCorrected.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double fraction = Fraction(darkCorrected[i], ref[i], dk[i]);
        fractions[i] = fraction;
        transmittance[i] = 100.0 * fraction;
        lampCorrected[i] = fraction * lamp[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A fraction of 0.1 is 10 percent transmittance and absorbance 1. The logarithm needs a
        // positive argument, so the lower limit in Fraction has to stay above 0.
        fractions[i] = -std::log10(fractions[i]);
    }
}

const std::vector<double>& SpectrumProcessor::Spectrum(int series) const
{
    switch (series) {
    case kSeriesDarkCorrected:
        return mDarkCorrected;
    case kSeriesAbsorbance:
        return mAbsorbance;
    case kSeriesTransmittance:
        return mTransmittance;
    case kSeriesLampCorrected:
        return mLampCorrected;
    default:
        return mIntensity;
    }
}

int SpectrumProcessor::SelectedValues(int selectedPixel, int halfWidth, std::size_t wavelengthCount,
                                      int smoothingWindow, SavitzkyGolayFilter& filter,
                                      double out[kSeriesCount]) const
{
    const int64_t s = selectedPixel;
    const int64_t h = halfWidth;
    // Pixel 0 counts as no selection. The window must also fit the wavelength table, which may
    // differ in length from the spectrum; ValueAtSelectedWavelength checks the spectrum itself.
    if (s == 0 || h < 0 || s < h || s >= static_cast<int64_t>(wavelengthCount) - h) {
        return 0;
    }
    int count = 1;
    const std::size_t n = mIntensity.size();
    if (n != 0 && mDarkCorrected.size() == n) {
        // The result is how many leading entries of out were set: 1 for intensity alone, 2 with a
        // dark, all with a matching reference and lamp curve. This relies on the series numbers
        // starting with intensity and dark-corrected.
        count = mTransmittance.size() == n ? kSeriesCount : 2;
    }
    for (int series = 0; series < count; ++series) {
        out[series] =
            ValueAtSelectedWavelength(Spectrum(series), selectedPixel, halfWidth, smoothingWindow, filter);
    }
    return count;
}

void SpectrumProcessor::Clear()
{
    // With the counter at 0 the next average starts afresh, so the ring and the sum can keep their
    // memory; the average count stays as set.
    mAverageCounter = 0;
    mIntensity.clear();
    mDarkCorrected.clear();
    mTransmittance.clear();
    mAbsorbance.clear();
    mLampCorrected.clear();
}
