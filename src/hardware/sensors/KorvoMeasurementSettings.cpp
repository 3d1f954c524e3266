#include "hardware/sensors/KorvoMeasurement.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/xml/XmlAttributes.h"
#include "hardware/sensors/KorvoMeasurementAttributes.h"

namespace {

const QString kID = QStringLiteral("ID");
const QString kName = QStringLiteral("Name");
const QString kEUID = QStringLiteral("EUID");
const QString kISEState = QStringLiteral("ConfiguredISEState");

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
        mInternal = (state & kShownBit) == 0;
        SetDisabled((state & kEnabledBit) == 0);
    }
    OpenMacroSettings(element);
    return true;
}

void KorvoMeasurement::SaveMacroSettings(QDomElement&) const {}

void KorvoMeasurement::OpenMacroSettings(const QDomElement&) {}
