/*
 * Computes a spectrometer's wavelength table and the values that depend on it, without keeping any
 * state. Coefficients come from a binary record or from text and are expanded into one wavelength
 * per pixel. UsablePixelWindow then bounds the pixels, SelectPixel finds the one nearest a
 * wavelength inside those bounds, and HalfWidthForBandwidth measures outwards from it. These
 * searches stop at the first match and so expect wavelengths that rise with the pixel number.
 * BlackbodyCurve uses the same table to model the lamp.
 */
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"

#include "core/numerics/FloatChecks.h"
#include "hardware/interfaces/spectrometer/LittleEndianDoubles.h"

#include <QtEndian>

#include <charconv>
#include <cmath>

std::vector<double> WavelengthsFromCoefficients(const std::vector<double>& coefficients, int pixelCount)
{
    std::vector<double> table;
    if (pixelCount <= 0) {
        return table;
    }
    table.resize(static_cast<std::size_t>(pixelCount));
    for (int i = 0; i < pixelCount; ++i) {
        // Carrying the power along avoids a pow call per term. With coefficients 200 and 0.5,
        // pixel 10 gives 200 * 1 + 0.5 * 10 = 205; pixel 0 gives the first coefficient alone.
        double power = 1.0;
        double sum = 0.0;
        for (double c : coefficients) {
            sum += c * power;
            power *= i;
        }
        table[static_cast<std::size_t>(i)] = sum;
    }
    return table;
}

bool ParseCalibrationRecord(const QByteArray& record, std::vector<double>& coefficients)
{
    if (record.size() != kCalibrationRecordSize) {
        qDebug("Failed to read back pixel-to-wavelength calibration coefficients: actual=%d", record.size());
        return false;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(record.constData());
    const uint32_t signature = qFromLittleEndian<quint32>(bytes);
    const int type = qFromLittleEndian<quint16>(bytes + 4);
    // The field holds a length in bytes, so 32 means four doubles. The upper limit of 20 keeps the
    // read at 8 + 160 = 168 bytes, inside the 256-byte record.
    const int count = qFromLittleEndian<quint16>(bytes + 6) / 8;
    if (signature != kCalibrationRecordSignature || type != kCalibrationRecordType ||
        count < kMinCalibrationCoefficients || count > kMaxCalibrationCoefficients) {
        qDebug("Invalid calibration coefficient data: sig=%x, type=%d, cnt=%d", signature, type, count);
        return false;
    }
    std::vector<double> parsed;
    // A table of NaN or infinite wavelengths would select nothing and reach the page as such.
    if (!ReadFiniteDoubles(bytes + 8, count, parsed)) {
        qDebug("Invalid calibration coefficient data: sig=%x, type=%d, cnt=%d", signature, type, count);
        return false;
    }
    coefficients = std::move(parsed);
    return true;
}

double InformationNumber(const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // std::from_chars does not accept a leading plus sign, so it is skipped here.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    double value = 0.0;
    // Parsing stops at the first character that does not belong to the number, so "12.5 nm" gives
    // 12.5.
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

std::vector<double> CoefficientsFromColonText(const QString& text)
{
    std::vector<double> coefficients(4, 0.0);
    int position = 0;
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        // Each search resumes just behind the previous colon. "a:1.5\nb:0.2\n" gives 1.5, 0.2, 0,
        // 0: the third search finds no colon and ends the loop.
        position = text.indexOf(QLatin1Char(':'), position + 1);
        if (position < 0) {
            break;
        }
        const int end = text.indexOf(QLatin1Char('\n'), position);
        if (end < 0) {
            break;
        }
        coefficients[k] = InformationNumber(text.mid(position + 1, end - position - 1));
    }
    return coefficients;
}

void UsablePixelWindow(const std::vector<double>& wavelengths, double lowerLimit, double upperLimit,
                       int& first, int& last)
{
    const int n = static_cast<int>(wavelengths.size());
    first = 0;
    last = 0;
    // A limit of 0 stands for no limit, and one such limit switches off both searches: the window
    // is then the whole table.
    if (lowerLimit != 0.0 && upperLimit != 0.0) {
        // Both searches start in the middle and move outwards, so odd values near the ends of the
        // table are not met before the nearer crossing. The pixel taken is the first one beyond
        // the limit, so the window slightly overlaps it.
        for (int i = n / 2; i < n; ++i) {
            if (wavelengths[i] > upperLimit) {
                last = i;
                break;
            }
        }
        for (int i = n / 2; i >= 1 && i < n; --i) {
            if (wavelengths[i] < lowerLimit) {
                first = i;
                break;
            }
        }
    }
    if (last == 0) {
        last = n - 1;
    }
}

bool SelectPixel(const std::vector<double>& wavelengths, int first, int last, double x, int& pixel)
{
    const int n = static_cast<int>(wavelengths.size());
    if (first < 0 || first >= n || last < 0 || last >= n) {
        return false;
    }
    // Written so that a NaN fails the test.
    if (!(x >= wavelengths[first] && x <= wavelengths[last])) {
        return false;
    }
    int p = last;
    // The test above ensures that the wavelength at last is at least x, so the loop stops there at
    // the latest and p stays inside the window.
    for (int i = first; i < n; ++i) {
        if (wavelengths[i] >= x) {
            p = i;
            break;
        }
    }
    // The pixel below wins only when strictly nearer. Between 500.0 and 500.4, x = 500.1 goes to
    // the lower one (0.3 > 0.1), while x = 500.2 would be the tie that keeps the upper.
    if (p > first && wavelengths[p] - x > x - wavelengths[p - 1]) {
        --p;
    }
    pixel = p;
    return true;
}

int HalfWidthForBandwidth(const std::vector<double>& wavelengths, int selectedPixel, double bandwidth)
{
    const int n = static_cast<int>(wavelengths.size());
    if (!(bandwidth > 0.0) || selectedPixel < 0 || selectedPixel >= n) {
        return 0;
    }
    const double half = bandwidth / 2.0;
    // Distance is measured towards higher pixels only and the result serves for both sides. With
    // 0.4 nm per pixel and a bandwidth of 3, the steps 0.4, 0.8 and 1.2 stay below 1.5 and 1.6
    // exceeds it, so k steps back and the half width is 3.
    int k = selectedPixel + 1;
    while (k < n) {
        const int order = CompareWithTolerance(wavelengths[k] - wavelengths[selectedPixel], half, 0.0001);
        if (order == 0) {
            break;
        }
        if (order > 0) {
            --k;
            break;
        }
        ++k;
    }
    return k - selectedPixel;
}

bool CanBuildLampCurve(const std::vector<double>& wavelengths)
{
    return !wavelengths.empty();
}

bool LampTemperatureKelvin(double kelvin, int& truncated)
{
    // Tested before the cast, because converting a NaN or an out-of-range double to int is
    // undefined. The upper bound allows for truncation: 100000.9 passes and becomes 100000,
    // whereas 0.9 is refused.
    if (!(kelvin >= kMinLampTemperature && kelvin < kMaxLampTemperature + 1.0)) {
        return false;
    }
    truncated = static_cast<int>(kelvin);
    return true;
}

std::vector<double> BlackbodyCurve(const std::vector<double>& wavelengths, int kelvin)
{
    // Planck's law in micrometres (radiation constants 37405 and 14388) over the peak exitance
    // 1.288e-15 T^5, so that the curve's maximum is about 1.
    const double t = kelvin;
    const double peak = 1.288e-15 * std::pow(t, 5);
    std::vector<double> curve(wavelengths.size(), 0.0);
    // Leaves before the loop, which divides by both t and the peak.
    if (!(t > 0.0)) {
        return curve;
    }
    for (std::size_t i = 0; i < wavelengths.size(); ++i) {
        const double lambda = wavelengths[i] / 1000.0;
        if (!(lambda > 0.0)) {
            continue;
        }
        // expm1 keeps its precision where the exponent is small. At 1000 nm and 3000 K the
        // exponent is 4.796 and the result about 0.996, close to the maximum.
        const double value = 37405.0 / (std::pow(lambda, 5) * std::expm1(14388.0 / (lambda * t))) / peak;
        curve[i] = std::isfinite(value) ? value : 0.0;
    }
    return curve;
}
