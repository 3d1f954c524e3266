/*
 * Checks what a KorvoMeasurement writes into its settings element with Save and takes back with
 * Open. The usual path is to parse a datasheet, change the measurement, save it, then build a
 * fresh measurement from the same datasheet and open the element on it. The datasheet decides
 * which settings apply, so several tests offer an attribute to a measurement that must ignore it.
 * The second fixture puts four measurements on one sensor, to cover constants, sign changes and
 * polynomial calibrations.
 */
#include "hardware/sensors/MeasurementFakes.h"

#include "core/locale/ZLocaleSettings.h"
#include "hardware/macros/PolynomialCalibrationSet.h"
#include "support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

class MeasurementSettings : public MeasurementDatasheetTest
{
protected:
    QDomElement NewElement()
    {
        QDomElement element = mFile.createElement(QStringLiteral("Measurement"));
        mFile.appendChild(element);
        return element;
    }
    // Wraps the text in a Measurement element, so an empty string gives an element without
    // attributes, which stands for a file that lacks the setting.
    QDomElement ElementFrom(const QString& attributes)
    {
        QDomDocument document;
        EXPECT_TRUE(document.setContent(QStringLiteral("<Measurement %1/>").arg(attributes)));
        return document.documentElement();
    }

    QDomDocument mFile;
};

TEST_F(MeasurementSettings, SavesIdentityAndReadsItBack)
{
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    m->SetName(QStringLiteral("Pull"));
    QDomElement element = NewElement();
    EXPECT_TRUE(m->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("ID")), QStringLiteral("4"));
    EXPECT_EQ(element.attribute(QStringLiteral("Name")), QStringLiteral("Pull"));
    EXPECT_EQ(element.attribute(QStringLiteral("EUID")), m->GetEUID().toString(QUuid::WithBraces));
    // This datasheet is neither ion-selective, sign-changeable nor a constant, so the three
    // attributes are left out instead of being written with default values.
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("ConfiguredISEState")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("ChangeSign")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("Value")));

    const auto restored = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    // Each parsed measurement starts with an id of its own, so the match after Open can only come
    // from the element.
    EXPECT_NE(restored->GetEUID(), m->GetEUID());
    EXPECT_TRUE(restored->Open(element));
    EXPECT_EQ(restored->GetEUID(), m->GetEUID());
    EXPECT_EQ(restored->GetName(), QStringLiteral("Pull"));
}

TEST_F(MeasurementSettings, MissingOrMalformedIdentityGivesNullIdAndEmptyName)
{
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    // Open still succeeds here. The malformed id replaces the generated one with a null id, and
    // the absent Name clears the datasheet's "Force".
    EXPECT_TRUE(m->Open(ElementFrom(QStringLiteral("EUID=\"{not-a-uuid}\""))));
    EXPECT_TRUE(m->GetEUID().isNull());
    EXPECT_EQ(m->GetName(), QString());
}

TEST_F(MeasurementSettings, StoredNamesSwitchedOffKeepTheDatasheetName)
{
    ZLocaleSettings::GetInstance().SetUseStoredNames(false);
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    m->Open(ElementFrom(QStringLiteral("Name=\"Pull\"")));
    // The setting is process-wide, so it is switched back before the check; Open has already run
    // with it off.
    ZLocaleSettings::GetInstance().SetUseStoredNames(true);
    EXPECT_EQ(m->GetName(), QStringLiteral("Force"));
}

// Bit 0: shown; bit 1: enabled.
TEST_F(MeasurementSettings, IonSelectiveStateRoundTrips)
{
    const struct
    {
        bool internal;
        bool disabled;
        // Internal clears bit 0 and disabled clears bit 1: internal but enabled gives 0 + 2, so
        // "2".
        const char* state;
    } cases[] = {{false, false, "3"}, {true, false, "2"}, {false, true, "1"}, {true, true, "0"}};
    for (const auto& c : cases) {
        const auto m = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
        m->SetInternal(c.internal);
        m->SetDisabled(c.disabled);
        QDomElement element = NewElement();
        m->Save(element);
        EXPECT_EQ(element.attribute(QStringLiteral("ConfiguredISEState")), QLatin1String(c.state));

        const auto restored = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
        restored->Open(element);
        EXPECT_EQ(restored->IsInternal(), c.internal) << c.state;
        EXPECT_EQ(restored->IsEnabled(), !c.disabled) << c.state;
    }
}

TEST_F(MeasurementSettings, IonSelectiveStateIsReadOnlyForIonSelectiveMeasurements)
{
    const auto plain = ParseMeasurement(QStringLiteral("ID=\"2\""));
    // State 0 would hide and disable an ion-selective measurement; without IsISE it has no effect.
    plain->Open(ElementFrom(QStringLiteral("ConfiguredISEState=\"0\"")));
    EXPECT_FALSE(plain->IsInternal());
    EXPECT_TRUE(plain->IsEnabled());

    const auto ise = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
    // A missing state leaves both flags as they were, whereas the unreadable one below counts as 0
    // and so both hides and disables the measurement.
    ise->Open(ElementFrom(QStringLiteral("Name=\"x\"")));
    EXPECT_FALSE(ise->IsInternal());
    EXPECT_TRUE(ise->IsEnabled());
    ise->Open(ElementFrom(QStringLiteral("ConfiguredISEState=\"junk\"")));
    EXPECT_TRUE(ise->IsInternal());
    EXPECT_FALSE(ise->IsEnabled());
}

// A sensor with a constant, a sign-changeable reading and a polynomially calibrated one.
class MeasurementMacroSettings : public MeasurementSettings
{
protected:
    // The base fixture sets the marker for missing strings, so it runs before the datasheet is
    // parsed.
    void SetUp() override
    {
        MeasurementSettings::SetUp();
        Build(QString());
    }
    // Replaces the sensor with a new one in its datasheet state. Positions are one less than the
    // IDs: At(0) is the constant with ID 1 and At(3) the calibrated one with ID 4. The extra
    // attributes go to the constant only. After a second call the measurements must be fetched
    // again through At, since the earlier ones belonged to the previous sensor.
    void Build(const QString& constantAttributes)
    {
        mSensor = std::make_unique<MeasurementTestSensor>(100);
        mSensor->AddMeasurements(
            QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"Constant\" Value=\"5\" "
                           "Minimum=\"0\" Maximum=\"10\" %1/>"
                           "<Measurement ID=\"2\" Type=\"Direct\" CanChangeSign=\"1\"/>"
                           "<Measurement ID=\"3\" Type=\"Direct\"/>"
                           "<Measurement ID=\"4\" Type=\"Direct\" UserCalType=\"Polynomial:2\"/>"
                           "</Sensor>")
                .arg(constantAttributes));
    }
    KorvoMeasurement* At(int index) const { return mSensor->At(index); }

    std::unique_ptr<MeasurementTestSensor> mSensor;
};

TEST_F(MeasurementMacroSettings, ConstantValueRoundTripsUnderADecimalComma)
{
    CommaDecimalLocale comma;
    // Without an active comma locale the test would prove nothing, so it stops here.
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    At(0)->SetConstantValue(0.25);
    QDomElement element = NewElement();
    At(0)->Save(element);
    EXPECT_EQ(element.attribute(QStringLiteral("Value")), QStringLiteral("0.25"));

    // A new sensor puts the constant back to 5, so 0.25 can only have come from the saved element.
    Build(QString());
    At(0)->Open(element);
    EXPECT_EQ(At(0)->GetConstantValue(), 0.25);
    // A saved value is clamped like a typed one; an unreadable one changes nothing.
    At(0)->Open(ElementFrom(QStringLiteral("Value=\"99\"")));
    // The datasheet's Maximum is 10, so 99 is cut down to it.
    EXPECT_EQ(At(0)->GetConstantValue(), 10.0);
    // The comma is the decimal sign of the active locale, yet the file format accepts only a
    // point, so the text is unreadable and the 10 remains.
    At(0)->Open(ElementFrom(QStringLiteral("Value=\"1,5\"")));
    EXPECT_EQ(At(0)->GetConstantValue(), 10.0);
}

TEST_F(MeasurementMacroSettings, ConstantsKeptOnTheSensorStayOutOfTheFile)
{
    Build(QStringLiteral("StoreValueOnSensor=\"1\""));
    QDomElement element = NewElement();
    At(0)->Save(element);
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("Value")));
    At(0)->Open(ElementFrom(QStringLiteral("Value=\"7\"")));
    // The datasheet's own 5 stands; the 7 in the element is not taken.
    EXPECT_EQ(At(0)->GetConstantValue(), 5.0);
    // Measurements that are not constants neither write nor read a value.
    QDomElement direct = NewElement();
    At(2)->Save(direct);
    EXPECT_FALSE(direct.hasAttribute(QStringLiteral("Value")));
}

TEST_F(MeasurementMacroSettings, SignChangeIsWrittenOnlyWhenSetAndReadOnlyWhereAllowed)
{
    QDomElement unchanged = NewElement();
    At(1)->Save(unchanged);
    EXPECT_FALSE(unchanged.hasAttribute(QStringLiteral("ChangeSign")));

    At(1)->GetMacro()->SetChangeSign(true);
    QDomElement changed = NewElement();
    At(1)->Save(changed);
    EXPECT_EQ(changed.attribute(QStringLiteral("ChangeSign")), QStringLiteral("TRUE"));

    const struct
    {
        const char* attributes;
        int index;
        // Set on the macro before Open, so that keeping a value can be told from reading one. An
        // absent attribute keeps true, "1" turns false into true, and "yes" is not a true value
        // and turns true into false. Index 2 lacks CanChangeSign, so even "TRUE" leaves it false.
        bool before;
        bool after;
    } cases[] = {
        {"", 1, true, true},
        {"ChangeSign=\"1\"", 1, false, true},
        {"ChangeSign=\"yes\"", 1, true, false},
        {"ChangeSign=\"TRUE\"", 2, false, false},
    };
    for (const auto& c : cases) {
        KorvoMeasurementMacro* macro = At(c.index)->GetMacro();
        macro->SetChangeSign(c.before);
        At(c.index)->Open(ElementFrom(QLatin1String(c.attributes)));
        EXPECT_EQ(macro->GetChangeSign(), c.after) << c.attributes;
    }
}

// Only a measurement with polynomial calibrations writes their state, raw or not.
TEST_F(MeasurementMacroSettings, PolynomialStateIsWrittenOnlyWithPolynomialCalibrations)
{
    QDomElement plain = NewElement();
    At(2)->Save(plain);
    EXPECT_FALSE(plain.hasAttribute(QStringLiteral("ActivePolynomialCalID")));
    EXPECT_FALSE(plain.hasAttribute(QStringLiteral("UseRawValues")));

    QDomElement calibrated = NewElement();
    // The two attributes are written even in their initial state, but without a stored calibration
    // there is no PolynomialCal child.
    At(3)->Save(calibrated);
    EXPECT_EQ(calibrated.attribute(QStringLiteral("ActivePolynomialCalID")), QStringLiteral("0"));
    EXPECT_EQ(calibrated.attribute(QStringLiteral("UseRawValues")), QStringLiteral("FALSE"));
    EXPECT_TRUE(calibrated.firstChildElement(QStringLiteral("PolynomialCal")).isNull());
}

TEST_F(MeasurementMacroSettings, PolynomialCalibrationsAreReadOnlyWithTheirChildren)
{
    PolynomialCalibrationSet* polynomial = At(3)->GetMacro()->GetPolynomialCal();
    ASSERT_NE(polynomial, nullptr);
    // The number after the colon in "Polynomial:2" becomes the ID of the independent measurement.
    EXPECT_EQ(polynomial->mIndependentMeasurementID, 2);
    // The element has both attributes but no PolynomialCal child, so neither is taken and the set
    // keeps its initial state.
    At(3)->Open(ElementFrom(QStringLiteral("ActivePolynomialCalID=\"2\" UseRawValues=\"TRUE\"")));
    EXPECT_EQ(polynomial->mActiveID, 0);
    EXPECT_FALSE(polynomial->mUseRawValues);

    PolynomialCalibrationEntry entry;
    entry.mName = QStringLiteral("Mine");
    entry.mCoefficients = {1.0, 0.5, 1e-12};
    polynomial->Set(4, entry);
    polynomial->mUseRawValues = true;
    QDomElement element = NewElement();
    At(3)->Save(element);
    // The coefficients are joined by commas in their stored order, and 1e-12 keeps its exponent
    // form instead of being rounded to 0.
    EXPECT_EQ(
        element.firstChildElement(QStringLiteral("PolynomialCal")).attribute(QStringLiteral("Coefficients")),
        QStringLiteral("1,0.5,1e-12"));

    Build(QString());
    PolynomialCalibrationSet* restored = At(3)->GetMacro()->GetPolynomialCal();
    At(3)->Open(element);
    // Find's result is dereferenced below, so a missing entry must end the test here. The entry
    // comes back under the same ID, 4, that it was stored with.
    ASSERT_NE(restored->Find(4), nullptr);
    EXPECT_EQ(restored->Find(4)->mName, QStringLiteral("Mine"));
    EXPECT_TRUE(restored->mUseRawValues);
}

} // namespace
