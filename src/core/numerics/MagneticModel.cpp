#include "core/numerics/MagneticModel.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
// WGS-84 ellipsoid (km) and the model's reference radius.
constexpr double kSemiMajorAxisKm = 6378.137;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kReferenceRadiusKm = 6371.2;

std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
            ++at;
        }
        if (at > start) {
            words.push_back(line.substr(start, at - start));
        }
    }
    return words;
}

// Whole-word numbers only, read without the C locale.
bool ReadWord(std::string_view word, double& value)
{
    const char* end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool ReadWord(std::string_view word, int& value)
{
    const char* end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value, 10);
    return result.ec == std::errc() && result.ptr == end;
}

bool IsClosingLine(std::string_view firstWord)
{
    return firstWord.size() >= 4 && firstWord.find_first_not_of('9') == std::string_view::npos;
}

bool Fail(std::string& error, std::size_t lineNumber, const std::string& what)
{
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
}

std::size_t TermCount(int maxDegree)
{
    return static_cast<std::size_t>(MagneticModelIndex(maxDegree, maxDegree)) + 1;
}

} // namespace

bool ReadMagneticModel(std::string_view text, MagneticModel& model, std::string& error)
{
    if (static_cast<long long>(text.size()) > kMagneticModelMaxFileBytes) {
        error =
            "the coefficient file is larger than " + std::to_string(kMagneticModelMaxFileBytes) + " bytes";
        return false;
    }
    MagneticModel read;
    std::vector<char> seen;
    bool haveHeader = false;
    bool closed = false;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size() && !closed) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::vector<std::string_view> words = SplitWords(line);
        if (words.empty()) {
            continue;
        }
        if (!haveHeader) {
            if (words.size() < 2 || words.size() > 3 || !ReadWord(words[0], read.epoch)) {
                return Fail(error, lineNumber, "expected the header: epoch, model name and release date");
            }
            read.name = std::string(words[1]);
            if (words.size() == 3) {
                read.releaseDate = std::string(words[2]);
            }
            haveHeader = true;
            continue;
        }
        if (IsClosingLine(words[0])) {
            closed = true;
            continue;
        }
        int n = 0;
        int m = 0;
        double values[4] = {};
        if (words.size() != 6 || !ReadWord(words[0], n) || !ReadWord(words[1], m)) {
            return Fail(error, lineNumber, "expected n, m, g, h, gdot and hdot");
        }
        if (n < 1 || n > kMagneticModelMaxDegree || m < 0 || m > n) {
            return Fail(error, lineNumber, "degree or order out of range");
        }
        for (int k = 0; k < 4; ++k) {
            if (!ReadWord(words[2 + k], values[k])) {
                return Fail(error, lineNumber, "a coefficient is not a finite number");
            }
        }
        if (n > read.maxDegree) {
            read.maxDegree = n;
            const std::size_t count = TermCount(n);
            read.g.resize(count, 0.0);
            read.h.resize(count, 0.0);
            read.gDot.resize(count, 0.0);
            read.hDot.resize(count, 0.0);
            seen.resize(count, 0);
        }
        const int index = MagneticModelIndex(n, m);
        if (seen[index]) {
            return Fail(error, lineNumber, "the term is given twice");
        }
        seen[index] = 1;
        read.g[index] = values[0];
        read.h[index] = values[1];
        read.gDot[index] = values[2];
        read.hDot[index] = values[3];
    }
    if (!haveHeader) {
        error = "the coefficient file is empty";
        return false;
    }
    if (!closed) {
        error = "the coefficient list ends without its closing line of 9s";
        return false;
    }
    if (read.maxDegree < 1) {
        error = "the coefficient file holds no terms";
        return false;
    }
    for (int n = 1; n <= read.maxDegree; ++n) {
        for (int m = 0; m <= n; ++m) {
            if (!seen[MagneticModelIndex(n, m)]) {
                error = "the term n=" + std::to_string(n) + ", m=" + std::to_string(m) + " is missing";
                return false;
            }
        }
    }
    model = std::move(read);
    return true;
}

bool LoadMagneticModelFile(const std::string& path, MagneticModel& model, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot open " + path + ": " + file.errorString().toStdString();
        return false;
    }
    // One byte more than allowed tells a file that is too large without reading all of it.
    const QByteArray bytes = file.read(kMagneticModelMaxFileBytes + 1);
    if (bytes.size() > kMagneticModelMaxFileBytes) {
        error = path + " is larger than " + std::to_string(kMagneticModelMaxFileBytes) + " bytes";
        return false;
    }
    return ReadMagneticModel(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             model, error);
}

MagneticModel MagneticModelAtDate(const MagneticModel& model, double decimalYear)
{
    MagneticModel timed = model;
    const double years = decimalYear - model.epoch;
    for (std::size_t i = 0; i < timed.g.size(); ++i) {
        timed.g[i] += years * model.gDot[i];
        timed.h[i] += years * model.hDot[i];
        timed.gDot[i] = 0.0;
        timed.hDot[i] = 0.0;
    }
    return timed;
}

double DecimalYearOf(int year, int month, int day)
{
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) {
        return year;
    }
    const int dayOfYear = kDaysBefore[month - 1] + day + (leap && month > 2 ? 1 : 0);
    return year + (dayOfYear - 1) / (leap ? 366.0 : 365.0);
}

MagneticElements ComputeMagneticElements(const MagneticModel& model, double latitude, double longitude,
                                         double heightKm)
{
    // Geodetic to geocentric spherical coordinates on the WGS-84 ellipsoid.
    const double eccentricity2 = kFlattening * (2.0 - kFlattening);
    const double phi = latitude / kDegrees;
    const double sinPhi = std::sin(phi);
    const double primeVertical = kSemiMajorAxisKm / std::sqrt(1.0 - eccentricity2 * sinPhi * sinPhi);
    const double across = (primeVertical + heightKm) * std::cos(phi);
    const double up = (primeVertical * (1.0 - eccentricity2) + heightKm) * sinPhi;
    const double radius = std::sqrt(across * across + up * up);
    const double phiSpherical = std::asin(up / radius);
    const double lambda = longitude / kDegrees;

    // Schmidt semi-normalised P(n, m)(cos theta) with theta the colatitude, its theta derivative, and
    // P / sin(theta) for m > 0, made by the same recursion seeded one power of sin(theta) lower so that
    // it stays finite at the poles.
    const int degree = model.maxDegree;
    const std::size_t count = TermCount(degree);
    const double c = std::sin(phiSpherical);
    const double s = std::cos(phiSpherical);
    std::vector<double> p(count, 0.0);
    std::vector<double> dp(count, 0.0);
    std::vector<double> q(count, 0.0);
    p[0] = 1.0;
    for (int m = 0; m <= degree; ++m) {
        const int mm = MagneticModelIndex(m, m);
        if (m == 1) {
            p[mm] = s;
            dp[mm] = c;
            q[mm] = 1.0;
        } else if (m > 1) {
            const int prev = MagneticModelIndex(m - 1, m - 1);
            const double k = std::sqrt((2.0 * m - 1.0) / (2.0 * m));
            p[mm] = k * s * p[prev];
            dp[mm] = k * (c * p[prev] + s * dp[prev]);
            q[mm] = k * s * q[prev];
        }
        for (int n = m + 1; n <= degree; ++n) {
            const int nm = MagneticModelIndex(n, m);
            const int n1 = MagneticModelIndex(n - 1, m);
            const double a = (2.0 * n - 1.0) / std::sqrt(double(n) * n - double(m) * m);
            const double b =
                n - 2 >= m
                    ? std::sqrt((double(n - 1) * (n - 1) - double(m) * m) / (double(n) * n - double(m) * m))
                    : 0.0;
            const int n2 = n - 2 >= m ? MagneticModelIndex(n - 2, m) : 0;
            const double p2 = n - 2 >= m ? p[n2] : 0.0;
            const double dp2 = n - 2 >= m ? dp[n2] : 0.0;
            const double q2 = n - 2 >= m ? q[n2] : 0.0;
            p[nm] = a * c * p[n1] - b * p2;
            dp[nm] = a * (-s * p[n1] + c * dp[n1]) - b * dp2;
            q[nm] = a * c * q[n1] - b * q2;
        }
    }

    // Field components in the spherical frame: north, east, down.
    double north = 0.0;
    double east = 0.0;
    double down = 0.0;
    const double ratio = kReferenceRadiusKm / radius;
    double scale = ratio * ratio;
    for (int n = 1; n <= degree; ++n) {
        scale *= ratio;
        for (int m = 0; m <= n; ++m) {
            const int nm = MagneticModelIndex(n, m);
            const double cosM = std::cos(m * lambda);
            const double sinM = std::sin(m * lambda);
            const double along = model.g[nm] * cosM + model.h[nm] * sinM;
            north += scale * along * dp[nm];
            down -= scale * (n + 1) * along * p[nm];
            if (m > 0) {
                east += scale * m * (model.g[nm] * sinM - model.h[nm] * cosM) * q[nm];
            }
        }
    }

    // Rotate from the spherical to the geodetic frame.
    const double psi = phiSpherical - phi;
    MagneticElements elements;
    elements.x = north * std::cos(psi) - down * std::sin(psi);
    elements.y = east;
    elements.z = north * std::sin(psi) + down * std::cos(psi);
    elements.horizontal = std::hypot(elements.x, elements.y);
    elements.total = std::hypot(elements.horizontal, elements.z);
    elements.inclination = std::atan2(elements.z, elements.horizontal) * kDegrees;
    elements.declination = std::atan2(elements.y, elements.x) * kDegrees;
    return elements;
}
