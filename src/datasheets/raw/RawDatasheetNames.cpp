#include "datasheets/raw/RawSensorDatasheet.h"

#include "datasheets/ZHWResourceInfo.h"

RawDatasheetNames RawDatasheetNames::FromResourceStrings()
{
    // Until the resource strings offer their English and per-section lookups, every lookup gives the
    // missing form those would give: the marked tag, and nothing for an empty tag or "Unitless".
    auto measurement = [](const QString& tag) {
        return ZHWResourceInfo::GetInstance()->GetMeasurementString(tag);
    };
    auto sensor = [](const QString& tag) { return ZHWResourceInfo::GetInstance()->GetSensorString(tag); };
    auto unit = [](const QString& tag) {
        return tag == QLatin1String("Unitless") ? QString()
                                                : ZHWResourceInfo::GetInstance()->GetMeasurementString(tag);
    };
    RawDatasheetNames names;
    names.englishSensor = sensor;
    names.localisedSensor = sensor;
    names.englishMeasurement = measurement;
    names.localisedMeasurement = measurement;
    names.localisedGenericMeasurement = measurement;
    names.englishUnit = unit;
    names.localisedUnit = unit;
    return names;
}
