/*
 * Writes a sensor's settings to an XML element and reads them back, with one Measurement child for
 * each measurement. Open first copies the attributes into members, then applies the exceptions for
 * certain sensor IDs and old files, then calls the setters, and only after that opens the
 * measurements and the timing configuration. It never reads the sensor ID although several steps
 * depend on it, so mSensorID must be right beforehand; OpenIdentity is the method that takes the
 * ID from an element.
 */
#include "core/locale/ZLocaleSettings.h"
#include "core/xml/XmlAttributes.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

const QString kId = QStringLiteral("ID");
const QString kSamplePeriod = QStringLiteral("SamplePeriod");
const QString kName = QStringLiteral("Name");
const QString kEUID = QStringLiteral("EUID");
const QString kGain = QStringLiteral("SensorGain");
const QString kResolution = QStringLiteral("SensorResolution");
const QString kDistance = QStringLiteral("DistanceForFullRotation");
const QString kTimingType = QStringLiteral("UKTimingConfigurationType");
const QString kTimingMask = QStringLiteral("UKTimingConfigurationMeasMask");
const QString kZeroOnStart = QStringLiteral("SensorZeroOnStart");
const QString kTurnedOn = QStringLiteral("UserTurnedSensorOn");
const QString kConfiguredISE = QStringLiteral("ConfiguredISEID");
const QString kMeasurement = QStringLiteral("Measurement");

// A number attribute of a saved sensor; missing or unreadable text reads as 0.
int32_t SavedInt(const QDomElement& element, const QString& name)
{
    int32_t value = 0;
    return XmlTextToInt(element.attribute(name).trimmed(), value) ? value : 0;
}

// A missing or unreadable number reads as 0; one that is not finite, or below the least allowed, keeps
// the current value, since no sensor could run with it.
double SavedDouble(const QDomElement& element, const QString& name, double current,
                   double least = -std::numeric_limits<double>::max())
{
    double value = 0.0;
    if (!XmlTextToDouble(element.attribute(name).trimmed(), value)) {
        // Returns before the range test: a missing SamplePeriod gives 0, while "-0.5" keeps the
        // current period.
        return 0.0;
    }
    // The finite test is needed for NaN, which compares false with any least value and would
    // otherwise pass.
    if (!std::isfinite(value) || value < least) {
        qDebug().noquote()
            << QStringLiteral("Saved sensor %1 '%2' refused").arg(name, element.attribute(name));
        return current;
    }
    return value;
}

// A missing or unreadable EUID reads as the null one.
QUuid SavedUuid(const QDomElement& element)
{
    return QUuid(element.attribute(kEUID));
}

bool IsConfiguredISE(const KorvoMeasurement* measurement)
{
    return measurement->IsISE() && measurement->IsEnabled() && !measurement->IsInternal();
}

} // namespace

bool KorvoSensor::Save(QDomElement& element) const
{
    WriteIntAttribute(element, kId, mSensorID);
    WriteDoubleAttribute(element, kSamplePeriod, mSamplePeriod);
    element.setAttribute(kName, mName);
    element.setAttribute(kEUID, mEUID.toString());
    WriteIntAttribute(element, kGain, mGain);
    WriteIntAttribute(element, kResolution, mResolution);
    WriteDoubleAttribute(element, kDistance, mDistancePerRevolution);
    // Type 32 is left out of the file, and Open then leaves the timing configuration it finds
    // untouched.
    if (mTimingType != 32) {
        WriteIntAttribute(element, kTimingType, mTimingType);
        WriteIntAttribute(element, kTimingMask, mTimingMask);
    }
    WriteBoolAttribute(element, kZeroOnStart, mZeroOnStart);
    WriteBoolAttribute(element, kTurnedOn, mTurnedOn);

    QDomDocument document = element.ownerDocument();
    for (const KorvoMeasurement* measurement : mMeasurements) {
        QDomElement child = document.createElement(kMeasurement);
        // The child is a handle to a shared node, so what the measurement writes after the append
        // still ends up in the document.
        element.appendChild(child);
        measurement->Save(child);
        if (IsConfiguredISE(measurement)) {
            // Goes on the sensor's own element, not on the child. Open does not read it back.
            WriteIntAttribute(element, kConfiguredISE, measurement->GetID());
        }
    }
    return true;
}

bool KorvoSensor::Open(const QDomElement& element)
{
    // Stored directly, not through SetSamplePeriod, so no interface is asked for a supported
    // period and no rate change is raised here.
    mSamplePeriod = SavedDouble(element, kSamplePeriod, mSamplePeriod, 0.0);
    mEUID = SavedUuid(element);
    if (ZLocaleSettings::GetInstance().GetUseStoredNames()) {
        mName = element.attribute(kName);
    }
    mGain = SavedInt(element, kGain);
    mResolution = SavedInt(element, kResolution);
    mDistancePerRevolution = SavedDouble(element, kDistance, mDistancePerRevolution);
    ReadBoolAttribute(element, kZeroOnStart, mZeroOnStart);
    if (element.hasAttribute(kTurnedOn)) {
        ReadBoolAttribute(element, kTurnedOn, mTurnedOn);
    }

    // For these two IDs the default period replaces the saved one, so this has to come after the
    // period is read.
    if (mSensorID == 1128 || mSensorID == 1129) {
        mSamplePeriod = mDefaultPeriod;
    }
    // Only a settings element the root is reading has a version; files before version 1 knew zeroing
    // at start for the rotary sensors alone.
    ISensorRoot* root = ISensorRoot::GetInstance();
    const bool oldFile = root != nullptr && root->IsLoadingSettings() && root->GetSettingsVersion() < 1;
    // Has to follow the reading of the zeroing flag, or the value from the old file would win.
    if (oldFile && mSensorID != 131 && mSensorID != 206 && mSensorID != 208 && mSensorID != 1131) {
        mZeroOnStart = false;
    }
    SetResolution(mResolution);
    SetDistanceForFullRotation(mDistancePerRevolution);

    for (QDomElement child = element.firstChildElement(kMeasurement); !child.isNull();
         child = child.nextSiblingElement(kMeasurement)) {
        // Children are matched by ID, not by position. An ID this sensor does not have is skipped,
        // and a measurement without a child keeps its state.
        if (KorvoMeasurement* measurement = FindMeasurement(SavedInt(child, kId))) {
            measurement->Open(child);
        }
    }
    if (element.hasAttribute(kTimingType)) {
        // A type saved without a mask is applied with mask 0.
        SetTimingConfiguration(SavedInt(element, kTimingType), SavedInt(element, kTimingMask));
    }
    return true;
}

// Takes only the ID, the EUID and the name. Unlike Open it uses the stored name whatever the
// locale settings say, and a missing ID becomes 0.
bool KorvoSensor::OpenIdentity(const QDomElement& element)
{
    mSensorID = SavedInt(element, kId);
    mEUID = SavedUuid(element);
    mName = element.attribute(kName);
    return true;
}
