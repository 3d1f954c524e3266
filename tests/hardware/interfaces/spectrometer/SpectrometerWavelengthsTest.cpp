/*
 * Exercises the path from calibration data to a wavelength table and from there to pixel choices
 * and a lamp curve. Coefficients come from a binary record or from text, and a polynomial in the
 * pixel index turns them into wavelengths. Most of the pixel tests use a ramp with one nanometre
 * per pixel, so the expected indexes can be worked out by hand. Refused input must leave outputs
 * at their starting values or give a neutral result such as zero or an empty table.
 */
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"
#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace spectrometer_wavelengths_test {

using Values = std::vector<double>;

// 300, 301, ... nm: one nanometre per pixel.
Values Ramp(int count)
{
    // The coefficients run from the constant term upward, so pixel i gets 300 + 1 * i and Ramp(11)
    // covers 300 to 310.
    return WavelengthsFromCoefficients({300.0, 1.0}, count);
}

// Builds a little-endian record: signature at byte 0, type at 4, coefficient length in bytes at 6
// and doubles from 8 on. The length field is passed separately from the coefficients so that a
// case can make the two disagree.
QByteArray Record(uint32_t signature, int type, int lengthField, const Values& coefficients, int size = 256)
{
    QByteArray bytes(size, '\0');
    auto* data = reinterpret_cast<uchar*>(bytes.data());
    if (size >= 8) {
        qToLittleEndian<quint32>(signature, data);
        qToLittleEndian<quint16>(static_cast<quint16>(type), data + 4);
        qToLittleEndian<quint16>(static_cast<quint16>(lengthField), data + 6);
    }
    // Coefficient k fills bytes 8 + 8k to 15 + 8k, so it fits when 16 + 8k does not exceed the
    // size. This keeps the copy inside a shortened record.
    for (std::size_t k = 0; k < coefficients.size() && 16 + 8 * k <= std::size_t(size); ++k) {
        quint64 bits = 0;
        std::memcpy(&bits, &coefficients[k], sizeof(bits));
        qToLittleEndian(bits, data + 8 + 8 * k);
    }
    return bytes;
}

TEST(SpectrometerWavelengthsTest, TableFromCoefficients)
{
    const Values quadratic = WavelengthsFromCoefficients({380.0, 0.2, 0.0}, 2048);
    ASSERT_EQ(quadratic.size(), 2048u);
    EXPECT_EQ(quadratic[0], 380.0);
    // 380 + 0.2 * 100 = 400; the zero quadratic term adds nothing.
    EXPECT_EQ(quadratic[100], 400.0);
    // 1 + 2 i + 3 i^2 + 4 i^3 at i = 2.
    EXPECT_EQ(WavelengthsFromCoefficients({1, 2, 3, 4}, 3)[2], 49.0);
    // A count of zero or less gives an empty table, so no negative size reaches the vector.
    EXPECT_TRUE(WavelengthsFromCoefficients({1, 2}, 0).empty());
    EXPECT_TRUE(WavelengthsFromCoefficients({1, 2}, -5).empty());
}

TEST(SpectrometerWavelengthsTest, CalibrationRecordChecks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* label;
        QByteArray record;
        bool accepted;
        // The count is the length field divided by 8 and rounded down: 24 gives 3, and 23 gives 2.
        // From 2 to 20 coefficients are accepted. A record of 255 bytes is refused even though its
        // three coefficients end at byte 32.
        Values coefficients;
        const char* log;
    } cases[] = {
        {"three coefficients",
         Record(kCalibrationRecordSignature, 3, 24, {380.0, 0.2, 0.0}),
         true,
         {380.0, 0.2, 0.0},
         nullptr},
        {"length not a multiple of 8 rounds down",
         Record(kCalibrationRecordSignature, 3, 23, {1.0, 2.0, 3.0}),
         true,
         {1.0, 2.0},
         nullptr},
        {"twenty coefficients", Record(kCalibrationRecordSignature, 3, 160, Values(20, 1.0)), true,
         Values(20, 1.0), nullptr},
        {"one coefficient",
         Record(kCalibrationRecordSignature, 3, 8, {1.0}),
         false,
         {},
         "Invalid calibration coefficient data: sig=ca1da4a, type=3, cnt=1"},
        {"twenty-one coefficients",
         Record(kCalibrationRecordSignature, 3, 168, Values(21, 1.0)),
         false,
         {},
         "Invalid calibration coefficient data: sig=ca1da4a, type=3, cnt=21"},
        {"wrong signature",
         Record(0x12345678, 3, 24, {1, 2, 3}),
         false,
         {},
         "Invalid calibration coefficient data: sig=12345678, type=3, cnt=3"},
        {"wrong type",
         Record(kCalibrationRecordSignature, 2, 24, {1, 2, 3}),
         false,
         {},
         "Invalid calibration coefficient data: sig=ca1da4a, type=2, cnt=3"},
        {"NaN coefficient",
         Record(kCalibrationRecordSignature, 3, 16, {1.0, nan}),
         false,
         {},
         "Invalid calibration coefficient data"},
        {"short record",
         Record(kCalibrationRecordSignature, 3, 24, {1, 2, 3}, 255),
         false,
         {},
         "Failed to read back pixel-to-wavelength calibration coefficients: actual=255"},
        {"nothing read",
         QByteArray(),
         false,
         {},
         "Failed to read back pixel-to-wavelength calibration coefficients: actual=0"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The marker shows that a refused record leaves the caller's coefficients untouched.
        Values coefficients = {-1.0};
        EXPECT_EQ(ParseCalibrationRecord(c.record, coefficients), c.accepted) << c.label;
        EXPECT_EQ(coefficients, c.accepted ? c.coefficients : Values{-1.0}) << c.label;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log)))
                << c.label << ": " << log.Lines().join('|').toStdString();
        }
    }
}

TEST(SpectrometerWavelengthsTest, InformationTexts)
{
    // The comma locale is active for the whole test, yet "1.5" must still give 1.5. In "1,5"
    // parsing stops at the comma and gives 1.
    CommaDecimalLocale comma;
    struct Number
    {
        const char* text;
        // Text without a number gives 0, and so does a result that is not finite: "nan", "inf" and
        // the overflowing "1e999".
        double value;
    } numbers[] = {{"1.5", 1.5},     {" 2.5e-3 \n", 0.0025},
                   {"-7.25", -7.25}, {"+3", 3},
                   {"abc", 0},       {"", 0},
                   {"nan", 0},       {"inf", 0},
                   {"1,5", 1},       {"1e999", 0}};
    for (const Number& n : numbers) {
        EXPECT_EQ(InformationNumber(QString::fromLatin1(n.text)), n.value) << n.text;
    }

    struct Colons
    {
        const char* text;
        // There are four slots, and a fifth line is ignored. A value counts only when a newline
        // ends it, so "b:2" at the very end stays 0. Unreadable text such as "a:x" still uses up
        // its slot, which keeps later coefficients at their own power.
        Values coefficients;
    } colons[] = {
        {"a:1.5\nb:0.25\n", {1.5, 0.25, 0, 0}},
        {"a:1\nb:2\nc:3\nd:4\ne:5\n", {1, 2, 3, 4}},
        // The search for a colon starts after the first character.
        {":9\nb:2\n", {2, 0, 0, 0}},
        {"a:1\nb:2", {1, 0, 0, 0}},
        {"a:x\nb:2\n", {0, 2, 0, 0}},
        {"no colon", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Colons& c : colons) {
        EXPECT_EQ(CoefficientsFromColonText(QString::fromLatin1(c.text)), c.coefficients) << c.text;
    }
}

TEST(SpectrometerWavelengthsTest, UsableWindowAndSelectedPixel)
{
    struct Window
    {
        double lower, upper;
        // The window widens to the pixels around the limits: 302.5 to 307.5 on the ramp gives
        // pixels 2 (302 nm) to 8 (308 nm). A limit of 0 turns the window off, which is why 0 to
        // 307.5 ends at pixel 10 and not 8. An empty table gives 0 and -1, a range with nothing in
        // it.
        int count, first, last;
    } windows[] = {
        {302.5, 307.5, 11, 2, 8}, {0, 307.5, 11, 0, 10},    {302.5, 0, 11, 0, 10},
        {250, 400, 11, 0, 10},    {302.5, 307.5, 0, 0, -1},
    };
    for (const Window& w : windows) {
        // Neither output can legitimately be -7, so a function that forgot to set one would be
        // noticed.
        int first = -7;
        int last = -7;
        UsablePixelWindow(Ramp(w.count), w.lower, w.upper, first, last);
        EXPECT_EQ(first, w.first) << w.lower << " " << w.upper << " " << w.count;
        EXPECT_EQ(last, w.last) << w.lower << " " << w.upper << " " << w.count;
    }

    const Values table = Ramp(11);
    struct Selection
    {
        int first, last;
        double x;
        bool accepted;
        // The nearest pixel wins and a tie goes up: 303.5 gives 4, 303.4 gives 3. The window must
        // lie inside the table and the wavelength inside the window, so 301 is refused for pixels
        // 2 to 8.
        int pixel;
    } selections[] = {
        {0, 10, 303.5, true, 4},   {0, 10, 303.4, true, 3},
        {0, 10, 303.6, true, 4},   {0, 10, 300, true, 0},
        {0, 10, 310, true, 10},    {0, 10, 299.9, false, -1},
        {0, 10, 310.1, false, -1}, {0, 10, std::numeric_limits<double>::quiet_NaN(), false, -1},
        {-1, 10, 303, false, -1},  {0, 11, 303, false, -1},
        {2, 8, 301, false, -1},    {2, 8, 302.2, true, 2},
    };
    for (const Selection& s : selections) {
        int pixel = -1;
        EXPECT_EQ(SelectPixel(table, s.first, s.last, s.x, pixel), s.accepted) << s.x;
        EXPECT_EQ(pixel, s.pixel) << s.x;
    }
    int pixel = -1;
    // This is the range that UsablePixelWindow gives for an empty table, so the two functions can
    // be chained without a check in between.
    EXPECT_FALSE(SelectPixel({}, 0, -1, 300, pixel));
}

TEST(SpectrometerWavelengthsTest, HalfWidthForBandwidth)
{
    const Values table = Ramp(11);
    struct Case
    {
        int selected;
        double bandwidth;
        // Normally the widest half width whose span stays within the bandwidth. At pixel 5 a half
        // width of 2 spans 303 to 307, or 4 nm, so a bandwidth of 3 gives 1. A bandwidth of 100
        // gives 6, which reaches one pixel beyond both ends of the table, so callers must still
        // check the range.
        int halfWidth;
    } cases[] = {
        {5, 4, 2},   {5, 3, 1},
        {5, 0.5, 0}, {5, 0, 0},
        {5, -2, 0},  {5, 4.00015, 2},
        {5, 100, 6}, {-1, 4, 0},
        {11, 4, 0},  {5, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalfWidthForBandwidth(table, c.selected, c.bandwidth), c.halfWidth)
            << c.selected << " " << c.bandwidth;
    }
}

TEST(SpectrometerWavelengthsTest, LampCurve)
{
    EXPECT_FALSE(CanBuildLampCurve({}));
    EXPECT_TRUE(CanBuildLampCurve({500.0}));

    struct Temperature
    {
        double kelvin;
        bool accepted;
        // The fraction is cut off before the check, so 0.5 becomes 0 and is refused while 1
        // passes. Values too large for an int and NaN are refused as well, with the output left at
        // 0.
        int truncated;
    } temperatures[] = {{3100.9, true, 3100},
                        {1, true, 1},
                        {0.5, false, 0},
                        {0, false, 0},
                        {-5, false, 0},
                        {1e12, false, 0},
                        {std::numeric_limits<double>::quiet_NaN(), false, 0}};
    for (const Temperature& t : temperatures) {
        int truncated = 0;
        EXPECT_EQ(LampTemperatureKelvin(t.kelvin, truncated), t.accepted) << t.kelvin;
        EXPECT_EQ(truncated, t.truncated) << t.kelvin;
    }

    // 500 nm at 3100 K; near Wien's peak (2898 / 3100 um) the curve is about 1.
    const Values curve = BlackbodyCurve({500.0, 934.8, 0.0, -20.0, 1e-9}, 3100);
    ASSERT_EQ(curve.size(), 5u);
    EXPECT_NEAR(curve[0], 0.30201058029516636, 1e-12);
    EXPECT_NEAR(curve[1], 1.0, 0.002);
    // Wavelengths of zero or below give 0. At 1e-9 nm the exponent in Planck's law is far beyond
    // what exp can return in a double, and the entry must still be 0 and not NaN or infinity.
    EXPECT_EQ(curve[2], 0.0);
    EXPECT_EQ(curve[3], 0.0);
    EXPECT_EQ(curve[4], 0.0);
    // A temperature of 0 would divide by zero in the exponent; the curve keeps its length and
    // holds 0.
    EXPECT_EQ(BlackbodyCurve({500.0}, 0), Values{0.0});
}

} // namespace spectrometer_wavelengths_test
