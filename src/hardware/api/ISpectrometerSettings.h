#pragma once

#include <cstdint>

namespace Halyx {

// What the engine sets on a spectrometer: how spectra are taken and averaged, the wavelength whose
// values form the time series, the dark and reference spectra and the device's switch outputs.
// Every operation may be called from any thread.
class ISpectrometerSettings
{
public:
    virtual bool SetWavelengthOffset(double nm) = 0;
    // Taken over by the reading thread before its next read.
    virtual bool SetIntegrationTime(int32_t microseconds) = 0;
    // Limited to 1..25.
    virtual bool SetAverageCount(int32_t count) = 0;
    virtual bool SetBoxcarWidth(int32_t halfWidth) = 0;
    // False when the wavelength lies outside the usable pixels (it is stored anyway).
    virtual bool SetSelectedWavelength(double nm) = 0;
    // 0 or less switches the smoothing off; windows below 5 are refused but stored.
    virtual bool SetSmoothingWindow(int32_t window) = 0;
    virtual bool SetBandwidth(double nm) = 0;
    // Indexes 0..7; others are refused.
    virtual bool SetSwitchOutput(int32_t index, bool on) = 0;
    virtual bool SetIndexedControl22(int32_t index, int32_t value) = 0;
    virtual bool SetLampTemperature(double kelvin) = 0;
    virtual bool SetAuxiliaryFlag(bool flag) = 0;
    virtual bool SetControl20(int32_t value) = 0;
    virtual bool SetControl21(int32_t value) = 0;
    virtual double GetWavelengthOffset() const = 0;
    virtual int32_t GetIntegrationTime() const = 0;
    // The count in force, not one still waiting for the reading thread.
    virtual int32_t GetAverageCount() const = 0;
    virtual int32_t GetBoxcarWidth() const = 0;
    virtual double GetSelectedWavelength() const = 0;
    virtual int32_t GetSmoothingWindow() const = 0;
    virtual double GetBandwidth() const = 0;
    virtual bool GetSwitchOutput(int32_t index) const = 0;
    virtual double GetLampTemperature() const = 0;
    virtual bool GetAuxiliaryFlag() const = 0;
    virtual int32_t GetControl20() const = 0;
    virtual int32_t GetControl21() const = 0;
    // Each takes three raw spectra after a short settling wait; the result is the third read's.
    virtual bool TakeReference() = 0;
    virtual bool TakeDark() = 0;
    virtual bool HasReference() const = 0;
    virtual bool HasDark() const = 0;
    virtual bool ClearDarkAndReference() = 0;
    // Searches the integration time at which the spectrum's peak stops growing; may throw
    // ProgressCancelException when the progress sink cancels.
    virtual bool AutoSetIntegrationTime() = 0;

protected:
    ~ISpectrometerSettings() = default;
};

} // namespace Halyx
