/*
 * Checks the correction that a calibration set subtracts from a measurement, first on a bare set
 * and then on one wired to two measurements by a fixture. Entries are stored by id; Activate
 * copies one entry's coefficients and unit scales into the set's active fields, and Apply works
 * from those fields alone. The activation cases therefore store an entry, activate it and inspect
 * the fields. The XML cases run Save and Open through a DOM element, where Open adds entries to
 * the set and then activates the id named there.
 */
#include "CalibrationFakes.h"

#include "core/xml/XmlAttributes.h"
#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <cmath>
#include <limits>

namespace {

// The fixed time gives entries the same date on each run; equal units of 256 let a case ignore
// scaling unless it passes others.
PolynomialCalibrationEntry Entry(std::vector<double> coefficients, int32_t independentUnit = 256,
                                 int32_t dependentUnit = 256, const QString& name = QStringLiteral("cal"))
{
    return MakeCalibrationEntry(name, std::move(coefficients), independentUnit, dependentUnit, 1600000000000);
}

// Reference value with coefficients in ascending powers, so c[0] is the constant term; an empty
// list gives 0.
double Polynomial(const std::vector<double>& c, double x)
{
    double sum = 0.0;
    for (size_t i = 0; i < c.size(); ++i) {
        sum += c[i] * std::pow(x, static_cast<double>(i));
    }
    return sum;
}

TEST(PolynomialCalibrationSet, AddChoosesIdsAsRequestedOrFromTheNextFreeOne)
{
    PolynomialCalibrationSet set;
    // Automatic ids start at 10 in an empty set, and any negative request asks for one, as -7 does
    // below.
    EXPECT_EQ(set.Add(Entry({1}), -1), 10);
    EXPECT_EQ(set.Add(Entry({2}), -1), 11);
    EXPECT_EQ(set.Add(Entry({3}), 3), 3);
    // A taken id moves on from the next id, past every stored one.
    EXPECT_EQ(set.Add(Entry({4}), 10), 12);
    // Set stores under the given id without choosing one, yet it still moves the next automatic
    // id, from 13 to 14.
    set.Set(13, Entry({5}));
    EXPECT_EQ(set.Add(Entry({6}), -7), 14);
    EXPECT_EQ(set.Add(Entry({7}), 0), 0);
    ASSERT_NE(set.Find(3), nullptr);
    EXPECT_EQ(set.Find(3)->mCoefficients, std::vector<double>({3}));
    EXPECT_EQ(set.Find(12)->mCoefficients, std::vector<double>({4}));
    EXPECT_EQ(set.Find(99), nullptr);
    // Entry on a missing id returns an empty entry and leaves it stored, so the Find after it
    // succeeds; Find itself adds nothing.
    EXPECT_TRUE(set.Entry(99).mCoefficients.empty());
    EXPECT_NE(set.Find(99), nullptr);
    set.Remove(99);
    EXPECT_EQ(set.Find(99), nullptr);
}

TEST(PolynomialCalibrationSet, ApplySubtractsThePolynomialInTheCalibrationUnits)
{
    const std::vector<double> eight = {0.5, -0.25, 0.125, 1e-3, -2e-4, 3e-5, -4e-6, 5e-7};
    struct Case
    {
        const char* mName;
        std::vector<double> mCoefficients;
        int32_t mCount; // the active count, as set
        bool mRaw;
        double mDependentScale;
        double mIndependentScale;
        double mExpected; // for value 10, independent value 3
    } cases[] = {
        {"eight coefficients", eight, 8, false, 1.0, 1.0, 10.0 - Polynomial(eight, 3.0)},
        {"one coefficient", {2.0}, 1, false, 1.0, 1.0, 8.0},
        {"none active", {2.0}, 0, false, 1.0, 1.0, 10.0},
        {"count above eight", eight, 9, false, 1.0, 1.0, 10.0},
        {"negative count", eight, -1, false, 1.0, 1.0, 10.0},
        {"raw values", {2.0}, 1, true, 1.0, 1.0, 10.0},
        {"scaled", {1.0, 1.0}, 2, false, 0.001, 1000.0, (10.0 / 0.001 - (1.0 + 3.0 / 1000.0)) * 0.001},
    };
    for (const Case& c : cases) {
        PolynomialCalibrationSet set;
        // The active array is written up to its eighth element even when a case sets a larger
        // count.
        for (size_t i = 0; i < c.mCoefficients.size() && i < 8; ++i) {
            set.mCoefficients[i] = c.mCoefficients[i];
        }
        set.mCoefficientCount = c.mCount;
        set.mUseRawValues = c.mRaw;
        set.mDependentScale = c.mDependentScale;
        set.mIndependentScale = c.mIndependentScale;
        // In the scaled case 10 / 0.001 gives 10000 and 3 / 1000 gives 0.003, so the polynomial is
        // 1.003; the difference 9998.997 times 0.001 returns 9.998997 in the measurement's unit. A
        // count outside 0 to 8 leaves the value as it was.
        EXPECT_NEAR(set.Apply(10.0, 3.0), c.mExpected, 1e-12) << c.mName;
    }
}

// Activation reads the units of both measurements through the macros that own and feed the set.
using PolynomialActivationTest = PolynomialFixture;

TEST_F(PolynomialActivationTest, ActivationCopiesTheCoefficientsAndScalesBetweenUnits)
{
    mIndependent->SetUnit(256); // s
    // The measurement is in seconds but the polynomial expects milliseconds. Apply divides by the
    // independent scale, so 3 s becomes 3 / 0.001 = 3000 ms.
    mSet->Set(10, Entry({1.0, 2.0, 3.0}, 257 /* ms */, 256));
    LogCapture log;
    ASSERT_TRUE(mSet->Activate(10));
    EXPECT_EQ(mSet->mActiveID, 10);
    EXPECT_EQ(mSet->mCoefficientCount, 3);
    EXPECT_EQ(mSet->mCoefficients[2], 3.0);
    double scale = 0.0;
    double offset = 0.0;
    ASSERT_TRUE(ZDatasheetDatabase::GetInstance()->GetUnitConversion(257, 256, scale, offset));
    EXPECT_DOUBLE_EQ(mSet->mIndependentScale, scale);
    EXPECT_NEAR(mSet->mIndependentScale, 0.001, 1e-15);
    EXPECT_DOUBLE_EQ(mSet->mDependentScale, 1.0);
    EXPECT_TRUE(log.Contains(QStringLiteral("Cal Coefficients")));
    EXPECT_TRUE(log.Contains(QStringLiteral("C = 3.000000e+00")));
}

TEST_F(PolynomialActivationTest, VoltsOnAMillivoltMeasurementScaleByTheFixedFactor)
{
    mOwner->SetUnit(0x500);
    // The unknown independent unit would normally fail the activation, as it does in the next case
    // table. Here it passes with a scale of 1, so this unit pair is settled without looking that
    // unit up.
    mSet->Set(4, Entry({1.0}, 0x7F00 /* no such unit */, 0xA00));
    EXPECT_TRUE(mSet->Activate(4));
    EXPECT_EQ(mSet->mDependentScale, 0.001);
    EXPECT_EQ(mSet->mIndependentScale, 1.0);
}

// A failed activation switches the correction off rather than keeping the previous coefficients.
TEST_F(PolynomialActivationTest, FailedActivationSwitchesTheCorrectionOff)
{
    mSet->Set(10, Entry({1.0, 2.0}));
    ASSERT_TRUE(mSet->Activate(10));
    struct Case
    {
        const char* mName;
        int32_t mId;
        PolynomialCalibrationEntry mEntry;
    } cases[] = {
        {"no entry", 42, Entry({1.0})},
        {"unknown unit", 11, Entry({1.0}, 0x7F00, 256)},
        {"NaN coefficient", 12, Entry({1.0, std::nan("")})},
        {"infinite coefficient", 13, Entry({std::numeric_limits<double>::infinity()})},
    };
    for (const Case& c : cases) {
        // Id 42 is left out of the set, so its activation finds no entry.
        if (c.mId != 42) {
            mSet->Set(c.mId, c.mEntry);
        }
        // The count is raised again for each case, since the 0 left by the previous failure would
        // hide a missing reset. With coefficients 1 and 2 still active, Apply(5, 1) would return 5
        // - 3 = 2 instead of 5.
        mSet->mCoefficientCount = 2;
        EXPECT_FALSE(mSet->Activate(c.mId)) << c.mName;
        EXPECT_EQ(mSet->mCoefficientCount, 0) << c.mName;
        EXPECT_EQ(mSet->Apply(5.0, 1.0), 5.0) << c.mName;
    }
}

TEST_F(PolynomialActivationTest, ActivationNeedsBothMacrosAndTheirMeasurements)
{
    mSet->Set(10, Entry({1.0}));
    mSet->mIndependentMacro = nullptr;
    EXPECT_FALSE(mSet->Activate(10));
    // Restored before the other macro is cleared, so the second refusal can come from the owner
    // alone.
    mSet->mIndependentMacro = mIndependent->GetMacro();
    mSet->mOwnerMacro = nullptr;
    EXPECT_FALSE(mSet->Activate(10));
    mSet->mOwnerMacro = mOwner->GetMacro();
    EXPECT_TRUE(mSet->Activate(10));
}

// The user's calibrations in the experiment file: written in the C locale, read back whole.
TEST_F(PolynomialActivationTest, SaveAndOpenKeepUserCalibrationsWhateverTheDecimalPoint)
{
    // Under a decimal comma 0.5 could be written as 0,5, which the comma-separated coefficient
    // list would read as two numbers.
    CommaDecimalLocale comma;
    for (int32_t slot = 0; slot < 4; ++slot) {
        mSet->Set(slot, Entry({9.0 + slot}));
    }
    mSet->Set(10, Entry({1.0, 0.5, 1e-12}, 257, 256, QStringLiteral("ten")));
    // A time with milliseconds keeps them.
    mSet->Set(4, MakeCalibrationEntry(QStringLiteral("four"), {-2.5}, 256, 256, 1650000000123));
    ASSERT_TRUE(mSet->Activate(10));
    mSet->mUseRawValues = true;

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Measurement"));
    document.appendChild(element);
    ASSERT_TRUE(mSet->Save(element));

    const QDomNodeList children = element.elementsByTagName(QStringLiteral("PolynomialCal"));
    // Six entries are stored, but slots 0 to 3 are skipped. The remaining two come out in
    // ascending id order, although 10 was set before 4.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children.at(0).toElement().attribute(QStringLiteral("ID")), QStringLiteral("4"));
    const QDomElement ten = children.at(1).toElement();
    EXPECT_EQ(ten.attribute(QStringLiteral("ID")), QStringLiteral("10"));
    EXPECT_EQ(ten.attribute(QStringLiteral("Coefficients")), QStringLiteral("1,0.5,1e-12"));
    EXPECT_EQ(ten.attribute(QStringLiteral("IndUnits")), QStringLiteral("257"));
    EXPECT_EQ(element.attribute(QStringLiteral("ActivePolynomialCalID")), QStringLiteral("10"));
    EXPECT_EQ(element.attribute(QStringLiteral("UseRawValues")), QStringLiteral("TRUE"));

    PolynomialCalibrationSet opened;
    // Both macros must be in place before Open, because it activates the saved id and activation
    // fails without them.
    opened.mOwnerMacro = mOwner->GetMacro();
    opened.mIndependentMacro = mIndependent->GetMacro();
    opened.Set(20, Entry({7.0}));
    // Shares its id with a saved entry, so Open has to overwrite its coefficients, units and name.
    opened.Set(10, Entry({7.0}, 256, 256, QStringLiteral("replaced")));
    ASSERT_TRUE(opened.Open(element));
    ASSERT_NE(opened.Find(10), nullptr);
    EXPECT_EQ(opened.Find(10)->mCoefficients, std::vector<double>({1.0, 0.5, 1e-12}));
    EXPECT_EQ(opened.Find(10)->mName, QStringLiteral("ten"));
    EXPECT_EQ(opened.Find(10)->mDateTime, mSet->Find(10)->mDateTime);
    ASSERT_NE(opened.Find(4), nullptr);
    EXPECT_EQ(opened.Find(4)->mDateTime.toMSecsSinceEpoch(), 1650000000123);
    EXPECT_EQ(opened.Find(4)->mIndependentUnit, 256);
    EXPECT_NE(opened.Find(20), nullptr) << "entries absent from the file stay";
    EXPECT_EQ(opened.Find(0), nullptr) << "the sensor's slots are not saved";
    EXPECT_EQ(opened.mActiveID, 10);
    EXPECT_EQ(opened.mCoefficientCount, 3);
    EXPECT_TRUE(opened.mUseRawValues);
}

TEST_F(PolynomialActivationTest, OpenRefusesCalibrationsThatAreNotNumbers)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral(
        "<Measurement ActivePolynomialCalID=\"5\"><PolynomialCal ID=\"5\" Coefficients=\"1,nan\"/>"
        "<PolynomialCal ID=\"6\" Coefficients=\"1,inf\"/><PolynomialCal ID=\"x\" Coefficients=\"2,,abc\"/>"
        "</Measurement>")));
    LogCapture log;
    // Refused entries do not fail Open as a whole; it still returns true and logs each refusal.
    ASSERT_TRUE(mSet->Open(document.documentElement()));
    EXPECT_EQ(mSet->Find(5), nullptr);
    EXPECT_EQ(mSet->Find(6), nullptr);
    EXPECT_EQ(log.Count(QStringLiteral("refused")), 2);
    // A non-numeric id reads as 0 and a non-numeric coefficient as 0.
    ASSERT_NE(mSet->Find(0), nullptr);
    // The empty piece between the two commas is dropped, so three pieces yield two coefficients.
    EXPECT_EQ(mSet->Find(0)->mCoefficients, std::vector<double>({2.0, 0.0}));
    // The active id 5 was refused, so there is no entry to activate and the correction stays off.
    EXPECT_EQ(mSet->mCoefficientCount, 0);
}

// The active id and the raw flag are read only when the element holds a calibration.
TEST_F(PolynomialActivationTest, OpenWithoutCalibrationsLeavesTheActiveOneAlone)
{
    // With entry 2 present, reading the active id would have activated it; the zero id and count
    // below show that it was not read.
    mSet->Set(2, Entry({1.0}));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(
        QStringLiteral("<Measurement ActivePolynomialCalID=\"2\" UseRawValues=\"TRUE\"/>")));
    ASSERT_TRUE(mSet->Open(document.documentElement()));
    EXPECT_EQ(mSet->mActiveID, 0);
    EXPECT_EQ(mSet->mCoefficientCount, 0);
    EXPECT_FALSE(mSet->mUseRawValues);
}

} // namespace
