/*
 * Turns ids and codes into display text by trying sources in a fixed order: the tables and special
 * cases here first, then the localizer, with the hardware resource strings serving a few ids and
 * units. An id that no table or special case knows falls through to the localizer, so it needs no
 * row here. Qualified names add a location part, and LocationPart picks it both for the full name
 * and for the label alone, so the two agree. The one thing an object holds is a reference to the
 * localizer, which must outlive it.
 */
#include "bridge/KLSNames.h"

#include "bridge/KLSCodeMaps.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

// A built-in sensor id and the dictionary string that names it.
struct IdString
{
    int id;
    int stringId;
};

// Ids without a row, such as 23012, 23013 and the gate-state ids, are named by the later branches
// of GetSensorName.
constexpr IdString kBuiltInSensorNames[] = {
    {23001, 11031}, {23002, 11051}, {23003, 11050}, {23004, 11029}, {23005, 11053},
    {23006, 11046}, {23007, 11058}, {23008, 11062}, {23009, 11063}, {23010, 11148},
    {23011, 11068}, {23014, 11147}, {23015, 30331}, {23018, 32024}, {23019, 32023},
};

// Measurement names of the built-in sensor ids by measurement id; 0 where a row has no string for
// the id, so the name falls through to the localizer.
struct MeasurementStrings
{
    int sensorId;
    int stringIds[7];
};

// Rows shorter than seven are filled up with 0 by aggregate initialization. For 23001, id 1 gives
// string 12113 and id 3 gives 0; for 23002, id 0 is already 0 and id 1 gives 12045.
constexpr MeasurementStrings kBuiltInMeasurementNames[] = {
    {23001, {12045, 12113, 12106}},
    {23002, {0, 12045, 12113, 12106}},
    {23003, {0, 12045, 12113, 12106}},
    {23004, {11043, 12106}},
    {23005, {11054, 12113}},
    {23006, {11057, 11047}},
    {23007, {11048, 11045, 11049, 11060}},
    {23008, {11061}},
    {23010, {11149}},
    {23015, {30374}},
    {23018, {11048, 11045, 11049, 11060}},
    {23019, {11048, 11045, 11048, 11045, 11049, 11060, 32057}},
};

// The gate-state set-ups are named by the resource strings and have no measurement names.
bool IsGateStateSensor(int sensorId)
{
    return sensorId >= 23050 && sensorId <= 23053;
}

std::string DictionaryString(int stringId)
{
    return ZLocalizedStrings::GetInstance()->GetString(stringId);
}

std::string ResourceUnitName(int unitCode)
{
    return ZHWResourceInfo::GetInstance()->GetUnitName(unitCode).toStdString();
}

// Whether a label sits beside the name as free text ("%1, %2") rather than as a channel ("%1, Ch %2").
bool IsFreeTextLabel(const Halyx::IInterface* interface)
{
    // Without an interface the label counts as a channel label.
    return interface != nullptr && (interface->GetSubType() != 0 || interface->HasDeviceLabel());
}

// The label part of the sensor's qualified name and whether it is free text; empty when none.
QString LocationPart(const Halyx::ISensor& sensor, bool& freeText)
{
    const Halyx::IInterface* interface = sensor.GetInterface();
    const QString label = sensor.GetChannelLabel();
    // The channel label wins over the device label. Both paths write freeText, so callers can pass
    // it on whatever part comes back.
    if (!label.isEmpty()) {
        freeText = IsFreeTextLabel(interface);
        return label;
    }
    freeText = true;
    return interface != nullptr && interface->HasDeviceLabel() ? interface->GetDeviceLabel() : QString();
}

} // namespace

KLSNames::KLSNames() : KLSNames(*DatasheetLocalizer::GetInstance()) {}

KLSNames::KLSNames(DatasheetLocalizer& localizer) : mLocalizer(localizer) {}

std::string KLSNames::GetSensorName(int sensorId) const
{
    const auto named = std::find_if(std::begin(kBuiltInSensorNames), std::end(kBuiltInSensorNames),
                                    [sensorId](const IdString& row) { return row.id == sensorId; });
    if (named != std::end(kBuiltInSensorNames)) {
        return DictionaryString(named->stringId);
    }
    // These two take the name of the datasheet sensor they map to; the timer type is an output the
    // mapping demands and is not used here.
    if (sensorId == 23012 || sensorId == 23013) {
        int timerType = 0;
        return mLocalizer.GetSensorName(KLSCodeMaps::MapBuiltInSensorId(sensorId, timerType));
    }
    if (IsGateStateSensor(sensorId)) {
        return ZHWResourceInfo::GetInstance()->GetSensorName(sensorId).toStdString();
    }
    return mLocalizer.GetSensorName(sensorId);
}

std::string KLSNames::GetBuiltInMeasurementName(int sensorId, int measurementId) const
{
    if (!KLSCodeMaps::IsBuiltInSensorId(sensorId)) {
        return mLocalizer.GetMeasurementName(sensorId, measurementId);
    }
    // Has to come before the localizer fallback at the end, which would otherwise be asked for
    // these ids.
    if (IsGateStateSensor(sensorId)) {
        return std::string();
    }
    // The motion set-ups are named after the plug-in sensors whose measurements they carry.
    if (sensorId == 23012 || sensorId == 23013 || (sensorId == 23010 && measurementId != 0)) {
        // Sensor 23010 arrives here for ids other than 0; its id 0 stays with the table, which
        // gives string 11149.
        return mLocalizer.GetMeasurementName(sensorId == 23013 ? 1131 : 1130, measurementId);
    }
    // These names are two strings joined without a separator: id 2 gives 12113 followed by 15002,
    // id 3 gives 12113 followed by 15003.
    if (sensorId == 23011 && (measurementId == 2 || measurementId == 3)) {
        return DictionaryString(12113) + DictionaryString(measurementId == 2 ? 15002 : 15003);
    }
    const auto row = std::find_if(std::begin(kBuiltInMeasurementNames), std::end(kBuiltInMeasurementNames),
                                  [sensorId](const MeasurementStrings& r) { return r.sensorId == sensorId; });
    // Both bounds are tested before the index is used, so ids -1 and 7 go to the localizer just as
    // a 0 in the row does.
    if (row != std::end(kBuiltInMeasurementNames) && measurementId >= 0 &&
        measurementId < static_cast<int>(std::size(row->stringIds)) && row->stringIds[measurementId] != 0) {
        return DictionaryString(row->stringIds[measurementId]);
    }
    return mLocalizer.GetMeasurementName(sensorId, measurementId);
}

std::string KLSNames::GetUnitName(int unitCode, int& translationKey) const
{
    // Two units whose names only the resource strings know.
    constexpr int kResourceNamedUnit = 0x2B00;
    constexpr int kResourceNamedFallbackUnit = 0x1A00;
    // Tested before the unit mapping, so neither the dictionary nor the localizer is asked for
    // this code.
    if (unitCode == kResourceNamedUnit) {
        translationKey = 0;
        return ResourceUnitName(unitCode);
    }
    const int standard = KLSCodeMaps::HardwareToStandardUnit(unitCode);
    const int key = mLocalizer.GetUnitStringId(standard);
    // Handed out even when the dictionary turns out to have no text for it: an empty result can
    // still carry a key for the page to look up.
    translationKey = key;
    if (key != 0) {
        std::string text = DictionaryString(key);
        if (!text.empty()) {
            return text;
        }
    } else {
        // Units without a string id of their own take a datasheet's name for them.
        switch (standard) {
        case 1285:
            return mLocalizer.GetUnitName(256, 1);
        case 12032:
            return mLocalizer.GetUnitName(234, 1);
        case 10497:
            return mLocalizer.GetUnitName(3002, 0);
        case 7170:
            return ResourceUnitName(unitCode);
        default:
            break;
        }
    }
    // Reached when the key had no text or no case above matched, as for an unknown unit, which
    // maps to -3.
    return unitCode == kResourceNamedFallbackUnit ? ResourceUnitName(unitCode) : std::string();
}

std::string KLSNames::GetQualifiedSensorName(const Halyx::ISensor* sensor) const
{
    if (sensor == nullptr) {
        return std::string();
    }
    const std::string name = GetSensorName(sensor->GetSensorID());
    // A sensor without a name stays nameless; a location alone would hide that from the caller's
    // fallback.
    if (name.empty()) {
        return name;
    }
    bool freeText = false;
    const QString part = LocationPart(*sensor, freeText);
    return ComposeChannelLabel(QString::fromStdString(name), part, freeText, false).toStdString();
}

QString KLSNames::GetSensorLocationLabel(const Halyx::ISensor* sensor)
{
    if (sensor == nullptr) {
        return QString();
    }
    bool freeText = false;
    const QString part = LocationPart(*sensor, freeText);
    // The same composer with an empty name yields the location part as it appears in the qualified
    // name.
    return ComposeChannelLabel(QString(), part, freeText, false);
}

QString KLSNames::GetInterfaceIconName(int interfaceType, int interfaceSubType)
{
    const QString path =
        ZHWResourceInfo::GetInstance()->GetInterfacePicturePath(interfaceType, interfaceSubType);
    if (path.isEmpty()) {
        return QString();
    }
    // The folder of the resource path is dropped: a path ending in "a/b.png" becomes
    // "./images/b.png".
    return QStringLiteral("./images/") + QFileInfo(path).fileName();
}
