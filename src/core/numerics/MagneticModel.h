#pragma once

#include <string>
#include <string_view>
#include <vector>

// A main-field geomagnetic model: Gauss coefficients in nT with their yearly change, read from the
// coefficient file's text layout, and the field it gives at a geodetic position (WGS-84) and date.

struct MagneticModel
{
    double epoch = 0.0;
    std::string name;
    std::string releaseDate;
    int maxDegree = 0;
    // Indexed by MagneticModelIndex(n, m); entry 0 (degree 0) stays zero.
    std::vector<double> g;
    std::vector<double> h;
    std::vector<double> gDot;
    std::vector<double> hDot;
};

// The field at one point, geodetic frame: X north, Y east, Z down (nT); angles in degrees.
struct MagneticElements
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double horizontal = 0.0;
    double total = 0.0;
    double inclination = 0.0;
    // East of true north is positive.
    double declination = 0.0;
};

// The highest degree a file may name; far above any published main-field model, low enough that a
// hostile file cannot ask for a huge table.
constexpr int kMagneticModelMaxDegree = 720;
// Larger files are refused before they are read.
constexpr long long kMagneticModelMaxFileBytes = 16LL * 1024 * 1024;

constexpr int MagneticModelIndex(int n, int m)
{
    return n * (n + 1) / 2 + m;
}

// Reads the text layout: a header line (epoch, model name, release date), then one line "n m g h gdot
// hdot" per term, closed by a line of 9s. Every term up to the highest degree named must appear once.
// On failure the model is left as it was and error says which line is wrong.
bool ReadMagneticModel(std::string_view text, MagneticModel& model, std::string& error);
bool LoadMagneticModelFile(const std::string& path, MagneticModel& model, std::string& error);

// The coefficients brought to a decimal year by their linear yearly change (the change itself is
// zero in the result).
MagneticModel MagneticModelAtDate(const MagneticModel& model, double decimalYear);

// Year plus the fraction of the year gone before the given day ((day of year - 1) / days in year).
double DecimalYearOf(int year, int month, int day);

// The field of a time-adjusted model at a geodetic latitude and longitude (degrees) and a height
// above the WGS-84 ellipsoid (km).
MagneticElements ComputeMagneticElements(const MagneticModel& timedModel, double latitude, double longitude,
                                         double heightKm);
