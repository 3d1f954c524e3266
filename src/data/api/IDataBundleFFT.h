#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundle2D.h"

#include <cstdint>

namespace ZData {

// The bundle behind a spectrum display: input 0 holds frequencies (hertz), input 1 the amplitudes of
// the spectrum of one measured quantity, which a two-dimensional time bundle gathers and aligns.
class IDataBundleFFT : public virtual IDataBundle2D
{
public:
    ~IDataBundleFFT() override = default;

    // Amplitudes are published divided by the largest one; recomputes the spectrum.
    virtual void SetNormalization(bool normalize) = 0;
    // N doubles (halves) within the limits; recomputes when no live data arrive.
    virtual void IncreaseSampleSize() = 0;
    virtual void DecreaseSampleSize() = 0;
    // N, the transform length.
    virtual uint32_t GetIdealSampleRequired() const = 0;
    virtual bool GetNormalization() const = 0;
    // The last index the time bundle reported.
    virtual uint32_t GetLastBuffPos() const = 0;
    // Adapts N so that about 220 bins fall into the visible frequency range.
    virtual void SetDisplayRange(double minimumX, double maximumX, const ZStoredValue& samplingFrequency,
                                 bool force) = 0;
    // Points arrived since the block count was reset.
    virtual uint32_t GetBuffPosSize() const = 0;
    // The sample requirement is still growing towards N.
    virtual bool IsRefining() const = 0;
    virtual uint32_t GetCurrentSampleRequired() const = 0;
    // Live update modes 0 -> 1 -> 2 -> 3 -> 0.
    virtual void CycleUpdateMode() = 0;
    virtual bool GetSpareOption() const = 0;
    virtual uint32_t GetUpdateMode() const = 0;
    // Recomputes, then refines again from the smallest sample requirement.
    virtual void RestartSpectrum() = 0;
    // The spectrum of the latest samples, without waiting for data.
    virtual void RecomputeSpectrum() = 0;
    // The published point at a frequency (x in hertz); 2 past the points, 12 for a sampling frequency
    // that is not positive or a frequency that is not a number.
    virtual uint32_t GetDataAtFrequency(double frequency, ZStoredValue& x, ZStoredValue& y) = 0;
    // A size between 16 and 8192 (a power of two); N follows.
    virtual void SetMaximumSampleSize(uint32_t maximum) = 0;
    // N becomes the largest power-of-two multiple of the minimum not above count; false (N kept) for
    // a count above the maximum.
    virtual bool SetIdealSampleRequired(uint32_t count) = 0;
    // The time bundle; null when the bundle could not be set up.
    virtual IDataBundle2D* GetTimeBundle() const = 0;
};

} // namespace ZData
