#pragma once

#include <cstdint>
#include <vector>

class SavitzkyGolayFilter;

// The arithmetic of one spectrometer reading step: box-car smoothing, the running average over the
// last spectra, the dark-corrected, transmittance, absorbance and lamp-corrected spectra, and the
// value of a spectrum at the selected pixel. Pure computation: the caller owns the locking.

// Largest number of spectra that are averaged.
constexpr int kMaxSpectrumAverageCount = 25;
// Limits of the transmittance fraction, so that the absorbance stays finite.
constexpr double kMinTransmittanceFraction = 0.001;
constexpr double kMaxTransmittanceFraction = 1.0;

// n <= 0 gives 1, n above kMaxSpectrumAverageCount gives that maximum.
int ClampAverageCount(int n);
// The largest half width w with 2w + 1 <= n (0 for an empty spectrum); negative widths give 0.
int ClampBoxcarHalfWidth(int halfWidth, std::size_t n);
// Running-sum box-car over 2w + 1 points, w clamped to the spectrum; the first and last w values stay
// raw. scratch keeps a copy of the raw values (reused between calls).
void ApplyBoxcar(std::vector<double>& values, int halfWidth, std::vector<double>& scratch);
// The transmittance fraction of one pixel: (sample / (reference - dark) - 0.5) x 1.03 + 0.5, with a
// reference equal to the dark taken as 1, limited to 0.001 .. 1 (a NaN gives the lower limit).
double TransmittanceFraction(double darkCorrected, double reference, double dark);

// The five series delivered at the selected wavelength, in measurement order.
enum SpectrumSeries
{
    kSeriesIntensity = 0,
    kSeriesDarkCorrected = 1,
    kSeriesAbsorbance = 2,
    kSeriesTransmittance = 3,
    kSeriesLampCorrected = 4,
    kSeriesCount = 5,
};

// The mean of spectrum(s - h) .. spectrum(s + h), each point Savitzky-Golay smoothed first when
// smoothingWindow is 5 or more (a stored window the filter refused smooths nothing); 0 when the
// window does not lie inside the spectrum. filter must have been given smoothingWindow.
double ValueAtSelectedWavelength(const std::vector<double>& spectrum, int selectedPixel, int halfWidth,
                                 int smoothingWindow, SavitzkyGolayFilter& filter);

// The averaging ring and the spectra of one reading step. Use: ReadTarget() for the device read,
// then Process(); the results stay until the next step or Clear().
class SpectrumProcessor
{
public:
    SpectrumProcessor();

    // Clamped by ClampAverageCount; restarts the average and resizes the ring.
    void SetAverageCount(int n);
    int AverageCount() const { return mAverageCount; }
    // Spectra read since the average was restarted (kept below 2 x the count once full).
    int AverageCounter() const { return mAverageCounter; }
    void RestartAverage() { mAverageCounter = 0; }
    // Index of the ring entry the next read goes to; -1 when the count is 1 (read into the intensity).
    int NextRingIndex() const;
    // Where the device's next spectrum is to be read into.
    std::vector<double>& ReadTarget();

    // After a successful read into ReadTarget() (nothing in between changes the count): box-car (half width
    // clamped), average, then the dark-corrected spectrum when dark has the intensity's length, and
    // transmittance, absorbance and lamp-corrected spectra when reference has it too and blackbody the
    // reference's length. Spectra whose inputs are missing are emptied, so that no stale result is delivered.
    void Process(int boxcarHalfWidth, const std::vector<double>& dark, const std::vector<double>& reference,
                 const std::vector<double>& blackbody);

    const std::vector<double>& Intensity() const { return mIntensity; }
    const std::vector<double>& DarkCorrected() const { return mDarkCorrected; }
    const std::vector<double>& Transmittance() const { return mTransmittance; }
    const std::vector<double>& Absorbance() const { return mAbsorbance; }
    const std::vector<double>& LampCorrected() const { return mLampCorrected; }
    // The spectrum of one series (kSeries...); the intensity for an unknown index.
    const std::vector<double>& Spectrum(int series) const;

    // Values of the five series at the selected pixel: returns how many of out[0..] were written
    // (0 when the pixel is 0 or its window [s - h, s + h] does not lie in the wavelength table, 1 with
    // no dark-corrected spectrum, 2 with no transmittance spectra, else 5).
    int SelectedValues(int selectedPixel, int halfWidth, std::size_t wavelengthCount, int smoothingWindow,
                       SavitzkyGolayFilter& filter, double out[kSeriesCount]) const;

    // Empties the five spectra and restarts the average.
    void Clear();

private:
    std::vector<double>& Target();
    void Average(std::vector<double>& target);

    int mAverageCount = 1;
    int mAverageCounter = 0;
    std::vector<std::vector<double>> mRing;
    std::vector<double> mAverageSum;
    std::vector<double> mBoxcarScratch;
    std::vector<double> mIntensity;
    std::vector<double> mDarkCorrected;
    std::vector<double> mTransmittance;
    std::vector<double> mAbsorbance;
    std::vector<double> mLampCorrected;
};
