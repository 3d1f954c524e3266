#include "datasheets/raw/RawSensorDatasheet.h"

#include "datasheets/ZHWResourceInfo.h"

RawDatasheetNames RawDatasheetNames::FromResourceStrings()
{
    // The service lives for the whole process.
    return FromResourceStrings(*ZHWResourceInfo::GetInstance());
}

RawDatasheetNames RawDatasheetNames::FromResourceStrings(const ZHWResourceInfo& info)
{
    const ZHWResourceInfo* strings = &info;
    RawDatasheetNames names;
    names.englishSensor = [strings](const QString& tag) { return strings->GetEnglishSensorString(tag); };
    names.localisedSensor = [strings](const QString& tag) { return strings->GetSensorString(tag); };
    names.englishMeasurement = [strings](const QString& tag) {
        return strings->GetEnglishMeasurementString(tag);
    };
    names.localisedMeasurement = [strings](const QString& tag) { return strings->GetMeasurementString(tag); };
    names.localisedGenericMeasurement = [strings](const QString& tag) {
        return strings->GetGenericMeasurementString(tag);
    };
    names.englishUnit = [strings](const QString& tag) { return strings->GetEnglishUnitString(tag); };
    names.localisedUnit = [strings](const QString& tag) { return strings->GetUnitString(tag); };
    return names;
}
