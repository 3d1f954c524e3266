/*
 * Tests the path from coefficient text to compass declination: a reader fills a model, the model
 * is moved to a date, and the field is computed for a place and height. Results are compared with
 * published values for the shipped file and with small dipoles whose answers can be worked out on
 * paper. The reader is also given damaged input, where it must return false, name the problem and
 * leave the caller's model as it was. A separate test covers the decimal year.
 */
#include "core/numerics/MagneticModel.h"
#include "support/CommaDecimalLocale.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const char* const kWmmShippedFile = LUMORA_FIXTURES_DIR "/../../resources/WorldMagneticModel/WMM.COF";

// An inclined dipole of our own: g10 = -30000, g11 = -2000, h11 = 5000 at 2020.0, h11 growing by
// 1000 nT a year and g10 by -100 nT a year.
const char* const kWmmDipole = "    2020.0            TEST-DIPOLE     01/01/2020\n"
                               "  1  0  -30000.0       0.0     -100.0        0.0\n"
                               "  1  1   -2000.0    5000.0        0.0     1000.0\n"
                               "999999999999999999999999999999999999999999999999\n"
                               "999999999999999999999999999999999999999999999999\n";

// Only g10 is set and its yearly change is zero, so this model can be evaluated without first
// moving it to a date. The layout differs from the one above on purpose: no leading blanks, whole
// numbers and a short closing line.
const char* const kWmmAxialDipole = "2020.0 AXIAL 01/01/2020\n"
                                    "1 0 -30000 0 0 0\n"
                                    "1 1 0 0 0 0\n"
                                    "9999\n";

// Takes the east component first and the north component second, as atan2 does, so the angle is
// positive towards east.
double WmmDegrees(double y, double x)
{
    return std::atan2(y, x) * 180.0 / 3.14159265358979323846;
}

MagneticModel WmmRead(const std::string& text)
{
    MagneticModel model;
    std::string error;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a model. After a failure the caller goes on with whatever the model holds, and the
    // reader's message is in the log.
    EXPECT_TRUE(ReadMagneticModel(text, model, error)) << error;
    return model;
}

TEST(MagneticModelTest, ShippedModelGivesThePublishedTestValues)
{
    // The coefficients are read with a decimal comma in force: the reader must not follow the C locale.
    CommaDecimalLocale comma;
    MagneticModel model;
    std::string error;
    ASSERT_TRUE(LoadMagneticModelFile(kWmmShippedFile, model, error)) << error;
    EXPECT_EQ(model.name, "WMM-2025");
    EXPECT_EQ(model.releaseDate, "11/13/2024");
    EXPECT_DOUBLE_EQ(model.epoch, 2025.0);
    EXPECT_EQ(model.maxDegree, 12);
    // The coefficient arrays are flat, so a term is found through MagneticModelIndex with degree
    // first and order second. The first and the last term are checked, to show that the whole file
    // was read into the right places.
    EXPECT_DOUBLE_EQ(model.g[MagneticModelIndex(1, 0)], -29351.8);
    EXPECT_DOUBLE_EQ(model.hDot[MagneticModelIndex(12, 12)], -0.1);

    // Published with the model: date, height above the ellipsoid (km), latitude, longitude, X, Y, Z (nT),
    // declination (degrees). The last two are from its longer table of test points.
    struct Row
    {
        double year, heightKm, latitude, longitude, x, y, z, declination;
    };
    const Row rows[] = {
        {2025.0, 0, 80, 0, 6521.6, 145.9, 54791.5, 1.28},
        {2025.0, 0, 0, 120, 39677.8, -109.6, -10580.2, -0.16},
        {2025.0, 0, -80, 240, 6117.5, 15751.9, -52022.5, 68.78},
        {2025.0, 100, 80, 0, 6216.0, 92.4, 52598.8, 0.85},
        {2025.0, 100, 0, 120, 37688.6, -96.2, -10152.1, -0.15},
        {2025.0, 100, -80, 240, 5907.6, 14780.3, -49540.7, 68.21},
        {2027.5, 0, 80, 0, 6500.8, 294.5, 54869.4, 2.59},
        {2027.5, 0, 0, 120, 39701.6, -167.4, -10381.8, -0.24},
        {2027.5, 0, -80, 240, 6200.7, 15730.3, -51783.7, 68.49},
        {2027.5, 100, 80, 0, 6196.7, 233.8, 52670.5, 2.16},
        {2027.5, 100, 0, 120, 37711.5, -148.7, -9969.8, -0.23},
        {2027.5, 100, -80, 240, 5984.0, 14760.1, -49317.7, 67.93},
        {2025.0, 28, 89, -121, NAN, NAN, NAN, -99.77},
        {2025.0, 51, -33, 109, NAN, NAN, NAN, -5.49},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.year << " " << row.heightKm << " km " << row.latitude << ", " << row.longitude);
        // The coefficients are moved to the row's year first, since the field function takes no
        // date. The height is in kilometres and comes last.
        const MagneticElements field = ComputeMagneticElements(MagneticModelAtDate(model, row.year),
                                                               row.latitude, row.longitude, row.heightKm);
        // The published angles have two decimals and the components one, so rounding alone can
        // account for 0.005 degrees and 0.05 nT. The tolerances lie just above that.
        EXPECT_NEAR(field.declination, row.declination, 0.01);
        // NAN marks the rows for which only a declination is listed. A comparison with NaN would
        // fail for any result, so these rows skip the components.
        if (!std::isnan(row.x)) {
            EXPECT_NEAR(field.x, row.x, 0.06);
            EXPECT_NEAR(field.y, row.y, 0.06);
            EXPECT_NEAR(field.z, row.z, 0.06);
        }
    }
}

TEST(MagneticModelTest, DipoleDeclinationsWorkedByHand)
{
    // On the equator the dipole's north component is -g10 and its east component g11 sin(lon) - h11
    // cos(lon), both times the same radius factor, so the declination is their angle.
    const MagneticModel dipole = WmmRead(kWmmDipole);
    EXPECT_EQ(dipole.name, "TEST-DIPOLE");
    struct Case
    {
        double year, longitude, expected;
    };
    // Two years after the epoch h11 is 5000 + 2 * 1000 = 7000 and g10 is -30000 - 2 * 100 =
    // -30200, hence atan2(-7000, 30200) at longitude 0. The 2017 row goes three years back in the
    // same way, to 2000 and -29700. Longitude 360 must give the same answer as 0.
    const Case cases[] = {
        {2020.0, 0, WmmDegrees(-5000, 30000)},   {2020.0, 90, WmmDegrees(-2000, 30000)},
        {2020.0, 180, WmmDegrees(5000, 30000)},  {2020.0, -90, WmmDegrees(2000, 30000)},
        {2022.0, 0, WmmDegrees(-7000, 30200)},   {2017.0, 0, WmmDegrees(-2000, 29700)},
        {2020.0, 360, WmmDegrees(-5000, 30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << " at " << c.longitude);
        const MagneticElements field =
            ComputeMagneticElements(MagneticModelAtDate(dipole, c.year), 0, c.longitude, 0);
        EXPECT_NEAR(field.declination, c.expected, 1e-9);
    }

    // An axial dipole points along every meridian, also at the poles and high above them.
    const MagneticModel axial = WmmRead(kWmmAxialDipole);
    // The poles are included because the usual formula for the east component divides by the
    // cosine of the latitude, which vanishes there.
    for (double latitude : {-90.0, -60.0, 0.0, 45.0, 89.9, 90.0}) {
        for (double longitude : {-170.0, 0.0, 33.0}) {
            const MagneticElements field = ComputeMagneticElements(axial, latitude, longitude, 500);
            EXPECT_NEAR(field.y, 0.0, 1e-9) << latitude << ", " << longitude;
            EXPECT_TRUE(std::isfinite(field.declination));
            // The sine is tested instead of the angle because 0 and 180 degrees are both right for
            // a field along the meridian. At the poles the horizontal part vanishes, and rounding
            // may then choose either one.
            EXPECT_NEAR(std::sin(field.declination * 3.14159265358979323846 / 180.0), 0.0, 1e-9);
        }
    }
}

TEST(MagneticModelTest, ReaderAcceptsLayoutVariations)
{
    // Windows line endings, tabs, blank lines, a header without a date and text after the closing line.
    const MagneticModel model = WmmRead("\r\n2020.5\tAXIAL\r\n\r\n1 1 0 0 0 0\r\n1\t0 -30000 0 0.5 0\r\n"
                                        "9999999999\r\nanything at all\r\n");
    // The input lists term 1 1 before term 1 0, so these values also show that terms are placed by
    // their degree and order and not by their position in the file.
    EXPECT_DOUBLE_EQ(model.epoch, 2020.5);
    EXPECT_EQ(model.name, "AXIAL");
    EXPECT_TRUE(model.releaseDate.empty());
    EXPECT_DOUBLE_EQ(model.g[MagneticModelIndex(1, 0)], -30000);
    EXPECT_DOUBLE_EQ(model.gDot[MagneticModelIndex(1, 0)], 0.5);
}

// Each case starts from a valid dipole and offers a text with one defect. A reader that wrote
// straight into the caller's model would leave traces of the bad text behind, so it has to finish
// checking before it changes the model.
TEST(MagneticModelTest, ReaderRefusesBrokenFilesAndKeepsTheModel)
{
    struct Case
    {
        const char* label;
        std::string text;
        const char* errorPart;
    };
    const std::string header = "2020.0 TEST 01/01/2020\n";
    const std::string dipole = "1 0 -30000 0 0 0\n1 1 -2000 5000 0 0\n";
    const std::string close = "9999\n";
    const Case cases[] = {
        {"empty", "", "empty"},
        {"blank", "  \n\n", "empty"},
        {"header not a number", "20x0 TEST 01/01/2020\n" + dipole + close, "line 1"},
        {"header too long", "2020 TEST 01/01/2020 more\n" + dipole + close, "line 1"},
        {"no terms", header + close, "no terms"},
        {"no closing line", header + dipole, "closing line"},
        {"cut in a line", header + "1 0 -30000 0 0 0\n1 1 -2000 50", "line 3"},
        {"degree zero", header + "0 0 1 0 0 0\n" + dipole + close, "out of range"},
        {"degree too high", header + "721 0 1 0 0 0\n" + close, "out of range"},
        {"order above degree", header + dipole + "1 2 1 0 0 0\n" + close, "out of range"},
        {"negative order", header + dipole + "1 -1 1 0 0 0\n" + close, "out of range"},
        {"degree not an integer", header + "1.0 0 1 0 0 0\n" + close, "line 2"},
        {"coefficient not a number", header + "1 0 -3O000 0 0 0\n1 1 0 0 0 0\n" + close, "line 2"},
        {"coefficient not finite", header + "1 0 nan 0 0 0\n1 1 0 0 0 0\n" + close, "finite"},
        {"coefficient overflows", header + "1 0 1e999 0 0 0\n1 1 0 0 0 0\n" + close, "finite"},
        {"short line", header + "1 0 -30000 0 0\n" + close, "line 2"},
        {"term twice", header + dipole + "1 0 -30000 0 0 0\n" + close, "twice"},
        {"term missing", header + dipole + "2 0 1 0 0 0\n2 2 1 0 0 0\n" + close, "n=2, m=1"},
        {"too large", header + std::string(kMagneticModelMaxFileBytes, ' '), "larger"},
    };
    for (const Case& c : cases) {
        MagneticModel model = WmmRead(kWmmDipole);
        std::string error;
        EXPECT_FALSE(ReadMagneticModel(c.text, model, error)) << c.label;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.label << ": " << error;
        // The broken texts use the name TEST, so a header copied too early would show here. The
        // degree catches the texts that bring terms of degree 2.
        EXPECT_EQ(model.name, "TEST-DIPOLE") << c.label;
        EXPECT_EQ(model.maxDegree, 1) << c.label;
    }
}

TEST(MagneticModelTest, LoadingAFileFailsCleanly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MagneticModel model;
    std::string error;
    const std::string missing = folder.filePath(QStringLiteral("WMM.COF")).toStdString();
    EXPECT_FALSE(LoadMagneticModelFile(missing, model, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    QFile huge(folder.filePath(QStringLiteral("huge.COF")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // The file begins with a valid model and is then stretched to one byte over the limit, so its
    // size alone is the reason to refuse it.
    ASSERT_TRUE(huge.write(kWmmDipole) > 0);
    ASSERT_TRUE(huge.resize(kMagneticModelMaxFileBytes + 1));
    huge.close();
    EXPECT_FALSE(LoadMagneticModelFile(huge.fileName().toStdString(), model, error));
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
    // The model was never filled, and neither failed load may raise its degree from 0.
    EXPECT_EQ(model.maxDegree, 0);
}

TEST(MagneticModelTest, DecimalYearCountsWholeDaysBefore)
{
    struct Case
    {
        int year, month, day;
        double expected;
    };
    // The fraction is the number of days before the date over the length of the year. August 17
    // has 212 days in the months before it and 16 in its own, which makes 228. The last day of a
    // year stays one day short of the next whole number. 2100 is no leap year but 2000 is, so
    // March 1 has 59 days before it in one and 60 in the other.
    const Case cases[] = {
        {2026, 1, 1, 2026.0},
        {2026, 8, 17, 2026.0 + 228.0 / 365.0},
        {2026, 12, 31, 2026.0 + 364.0 / 365.0},
        {2024, 3, 1, 2024.0 + 60.0 / 366.0},
        {2024, 12, 31, 2024.0 + 365.0 / 366.0},
        {2100, 3, 1, 2100.0 + 59.0 / 365.0},
        {2000, 3, 1, 2000.0 + 60.0 / 366.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(DecimalYearOf(c.year, c.month, c.day), c.expected)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

} // namespace
