#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The pixel-to-wavelength table of a spectrometer and what is derived from it: the table from
// calibration coefficients (the maker's 256-byte record or information texts), the usable pixel
// window, the pixel nearest a wavelength, the half width for a bandwidth and the lamp's blackbody
// curve. Pure computation on values the caller passes in.

constexpr uint32_t kCalibrationRecordSignature = 0x0CA1DA4A;
constexpr int kCalibrationRecordSize = 256;
constexpr int kCalibrationRecordType = 3;
constexpr int kMinCalibrationCoefficients = 2;
constexpr int kMaxCalibrationCoefficients = 20;

// wavelength(i) = sum over k of c_k i^k for i = 0 .. pixelCount - 1 (empty for pixelCount <= 0).
std::vector<double> WavelengthsFromCoefficients(const std::vector<double>& coefficients, int pixelCount);

// The coefficients of a calibration record. False (with the debug log line of the fault) when the
// record is not 256 bytes, its signature, type or count is wrong or a coefficient is not finite.
bool ParseCalibrationRecord(const QByteArray& record, std::vector<double>& coefficients);

// A number from a device information text, whatever the locale; 0 when it is not one (or not finite).
double InformationNumber(const QString& text);
// c0 .. c3 from a text of "name:number" lines; coefficients not found stay 0.
std::vector<double> CoefficientsFromColonText(const QString& text);

// The usable pixels, inclusive. With both limits non-zero: last = first pixel from the middle up whose
// wavelength is above upper, first = first pixel from the middle down to pixel 1 whose wavelength is
// below lower; a last still 0 becomes the last pixel (-1 for an empty table).
void UsablePixelWindow(const std::vector<double>& wavelengths, double lowerLimit, double upperLimit,
                       int& first, int& last);

// The pixel in first .. last whose wavelength is nearest x (a tie takes the upper pixel). False, with
// pixel untouched, when the window lies outside the table or x outside its wavelengths (or NaN).
bool SelectPixel(const std::vector<double>& wavelengths, int first, int last, double x, int& pixel);

// Pixels on each side of the selected pixel that span the bandwidth; 0 for a bandwidth <= 0 or a
// selected pixel outside the table.
int HalfWidthForBandwidth(const std::vector<double>& wavelengths, int selectedPixel, double bandwidth);

// Lamp temperatures accepted, in kelvin.
constexpr int kMinLampTemperature = 1;
constexpr int kMaxLampTemperature = 100000;
// A lamp curve needs a wavelength table: false while it is empty.
bool CanBuildLampCurve(const std::vector<double>& wavelengths);
// kelvin truncated to an integer; false for a value that is not finite or outside the limits above.
bool LampTemperatureKelvin(double kelvin, int& truncated);
// Planck's curve of the lamp normalised to a maximum of about 1, one entry per wavelength; 0 where
// the wavelength is not positive or the value is not finite.
std::vector<double> BlackbodyCurve(const std::vector<double>& wavelengths, int kelvin);
