/*
 * Writes the settings of a measurement to XML and takes them back. Save and Open handle the
 * identity and the ISE state, then pass the element on to SaveMacroSettings and OpenMacroSettings
 * for the constant, the sign and the polynomial calibration. Open restores values into a macro
 * that already exists and does not create one, so the datasheet has to be read first for these
 * settings to take effect.
 */
#include "hardware/sensors/KorvoMeasurement.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/xml/XmlAttributes.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/PolynomialCalibrationSet.h"
#include "hardware/sensors/KorvoMeasurementAttributes.h"

#include <QDebug>

namespace {

const QString kID = QStringLiteral("ID");
const QString kName = QStringLiteral("Name");
const QString kEUID = QStringLiteral("EUID");
const QString kISEState = QStringLiteral("ConfiguredISEState");
const QString kValue = QStringLiteral("Value");
const QString kChangeSign = QStringLiteral("ChangeSign");
const QString kPolynomialCal = QStringLiteral("PolynomialCal");

// A null macro gives false, since a dynamic_cast of null is null.
bool IsConstantMacro(const KorvoMeasurementMacro* macro)
{
    return dynamic_cast<const KorvoMacroConstant*>(macro) != nullptr;
}

// Bit 0: shown (not internal); bit 1: enabled.
constexpr int32_t kShownBit = 1;
constexpr int32_t kEnabledBit = 2;

} // namespace

bool KorvoMeasurement::Save(QDomElement& element) const
{
    WriteIntAttribute(element, kID, mID);
    element.setAttribute(kName, mName);
    element.setAttribute(kEUID, mEUID.toString(QUuid::WithBraces));
    if (IsISE()) {
        // Shown and enabled gives 3, shown but disabled 1, internal but enabled 2.
        WriteIntAttribute(element, kISEState,
                          (IsInternal() ? 0 : kShownBit) | (IsEnabled() ? kEnabledBit : 0));
    }
    SaveMacroSettings(element);
    return true;
}

bool KorvoMeasurement::Open(const QDomElement& element)
{
    // A missing or malformed text gives the null id.
    mEUID = QUuid(element.attribute(kEUID));
    if (ZLocaleSettings::GetInstance().GetUseStoredNames()) {
        mName = element.attribute(kName);
    }
    if (IsISE() && element.hasAttribute(kISEState)) {
        const int32_t state = MeasurementAttributes::Int(element, kISEState);
        // Both members mean the opposite of their bit, so a saved 1 clears mInternal and disables
        // the measurement.
        mInternal = (state & kShownBit) == 0;
        SetDisabled((state & kEnabledBit) == 0);
    }
    OpenMacroSettings(element);
    return true;
}

void KorvoMeasurement::SaveMacroSettings(QDomElement& element) const
{
    if (mMacro == nullptr) {
        return;
    }
    // A constant that lives on the device is read from it again, not from the file.
    if (!mStoreValueOnSensor && IsConstantMacro(mMacro)) {
        // GetConstantValue is used instead of the macro's own value because the current constant
        // may lie in a linked calibration or on the device.
        WriteDoubleAttribute(element, kValue, GetConstantValue());
    }
    if (mMacro->GetCanChangeSign() && mMacro->GetChangeSign()) {
        WriteBoolAttribute(element, kChangeSign, true);
    }
    if (const PolynomialCalibrationSet* polynomial = mMacro->GetPolynomialCal()) {
        polynomial->Save(element);
    }
}

void KorvoMeasurement::OpenMacroSettings(const QDomElement& element)
{
    if (mMacro != nullptr && !mStoreValueOnSensor && IsConstantMacro(mMacro) &&
        element.hasAttribute(kValue)) {
        double value = 0.0;
        if (XmlTextToDouble(element.attribute(kValue), value)) {
            // A loaded constant takes the same path as one set directly: it is clamped to the
            // limits and passed on to the device, the linked calibration and the range.
            SetConstantValue(value);
        } else {
            qDebug() << "KorvoMeasurement: saved constant" << element.attribute(kValue) << "not readable";
        }
    }
    // Saving writes this attribute only for a changed sign, so its absence leaves the macro's sign
    // as it is.
    if (element.hasAttribute(kChangeSign)) {
        bool changeSign = false;
        ReadBoolAttribute(element, kChangeSign, changeSign);
        if (mMacro != nullptr && mMacro->GetCanChangeSign()) {
            mMacro->SetChangeSign(changeSign);
        }
    }
    PolynomialCalibrationSet* polynomial = mMacro != nullptr ? mMacro->GetPolynomialCal() : nullptr;
    // Without the child element, the polynomial set keeps what it already holds.
    if (polynomial != nullptr && !element.firstChildElement(kPolynomialCal).isNull()) {
        polynomial->Open(element);
    }
}
