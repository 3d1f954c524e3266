// Spectrometer calibration data from arbitrary bytes: the calibration file, the maker's 256-byte
// coefficient record, the information texts of the other models and the interface's saved settings.
// An accepted file gives finite spectra of a count in range that write back to an equal file; an
// accepted record gives 2 to 20 finite coefficients, and the table from them a usable window inside it;
// a saved calibration file name is kept only when it resolves inside the staging data folder.
#include "core/settings/ApplicationPaths.h"
#include "core/xml/OutsideXml.h"
#include "hardware/interfaces/spectrometer/SpectrometerCalFile.h"
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"

#include "FuzzBytes.h"

#include <QByteArray>
#include <QDir>
#include <QDomDocument>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

bool AllFinite(const std::vector<double>& values)
{
    for (double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

void CheckFile(const QByteArray& bytes)
{
    std::vector<double> reference;
    std::vector<double> dark;
    if (!SpectrometerCalFile::Decode(bytes, reference, dark)) {
        Check(reference.empty() && dark.empty());
        return;
    }
    const std::size_t n = reference.size();
    Check(n >= SpectrometerCalFile::kMinPixels && n <= SpectrometerCalFile::kMaxPixels);
    Check(dark.size() == n && bytes.size() > static_cast<int>(24 * n));
    Check(AllFinite(reference) && AllFinite(dark));
    const QByteArray written = SpectrometerCalFile::Encode(reference, dark, reference);
    Check(written.size() == static_cast<int>(24 * n + 8));
    Check(written.left(static_cast<int>(8 + 16 * n)) == bytes.left(static_cast<int>(8 + 16 * n)));
    std::vector<double> again;
    std::vector<double> againDark;
    Check(SpectrometerCalFile::Decode(written, again, againDark) && again == reference && againDark == dark);
}

void CheckWavelengths(const QByteArray& record, double x)
{
    std::vector<double> coefficients;
    if (!ParseCalibrationRecord(record, coefficients)) {
        Check(coefficients.empty());
        return;
    }
    Check(coefficients.size() >= kMinCalibrationCoefficients &&
          coefficients.size() <= kMaxCalibrationCoefficients);
    Check(AllFinite(coefficients));
    const std::vector<double> table = WavelengthsFromCoefficients(coefficients, 64);
    int first = -1;
    int last = -1;
    UsablePixelWindow(table, coefficients[0], coefficients[1], first, last);
    Check(first >= 0 && first < 64 && last >= 0 && last < 64);
    int pixel = -1;
    if (SelectPixel(table, first, last, x, pixel)) {
        Check(pixel >= first && pixel < 64);
        const int halfWidth = HalfWidthForBandwidth(table, pixel, std::fabs(x));
        Check(halfWidth >= 0 && pixel + halfWidth <= 64);
    }
    int kelvin = 0;
    if (LampTemperatureKelvin(x, kelvin)) {
        for (double value : BlackbodyCurve(table, kelvin)) {
            Check(std::isfinite(value) && value >= 0.0);
        }
    }
}

void CheckSettings(const QByteArray& bytes)
{
    QDomDocument document;
    if (!ReadOutsideXml(bytes, document)) {
        return;
    }
    const SpectrometerSavedSettings settings = ReadSpectrometerSettings(document.documentElement());
    if (!settings.calFileName.isEmpty()) {
        const QString path = SpectrometerCalFile::ResolveRelativeName(settings.calFileName);
        const QString folder = GetExperimentStagingSubfolder(kStagingData).absolutePath() + QLatin1Char('/');
        Check(path.startsWith(folder) && QDir::cleanPath(path) == path &&
              path.indexOf(QLatin1Char('/'), folder.size()) < 0);
    }
    QDomDocument saved;
    QDomElement element = saved.createElement(QStringLiteral("Interface"));
    WriteSpectrometerSettings(element, settings);
    const SpectrometerSavedSettings again = ReadSpectrometerSettings(element);
    Check(again.serialNumber == settings.serialNumber && again.calFileName == settings.calFileName);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(Quiet);
        SetExperimentStagingPath(QDir(QStringLiteral("/nonexistent/staging")));
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    CheckFile(bytes);

    const QString text = QString::fromLatin1(bytes);
    const double number = InformationNumber(text);
    Check(std::isfinite(number));
    for (double coefficient : CoefficientsFromColonText(text)) {
        Check(std::isfinite(coefficient));
    }
    CheckWavelengths(bytes.left(kCalibrationRecordSize), number);

    CheckSettings(bytes);
    return 0;
}
