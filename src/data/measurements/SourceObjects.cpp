/*
 * Turns a source interface into its implementing object by checking the reported type number first
 * and casting only when the kind is accepted. Null and refused kinds both give null.
 */
#include "data/measurements/SourceObjects.h"

#include "core/ids/SharedEnums.h"
#include "data/measurements/ZDataMeasurement.h"

bool SourceObjects::IsKnownSourceKind(int kind)
{
    return kind == DataMeasSourceType::ExperimentalConstant ||
           kind == DataMeasSourceType::ImmediateCalculation || kind == DataMeasSourceType::Video ||
           kind == DataMeasSourceType::VideoSnapshot ||
           (kind >= DataMeasSourceType::SensorMeasurement && kind <= DataMeasSourceType::CrossRun);
}

ZDataSource* SourceObjects::ToSourceObject(ZData::IDataSource* source)
{
    if (source == nullptr || !IsKnownSourceKind(source->GetDataSourceType())) {
        return nullptr;
    }
    // The cast still gives null when the object reports a known kind without being a ZDataSource.
    return dynamic_cast<ZDataSource*>(source);
}

ZDataMeasurement* SourceObjects::ToDataMeasurementObject(ZData::IDataSource* source)
{
    if (source == nullptr) {
        return nullptr;
    }
    const int kind = source->GetDataSourceType();
    // Index and Frequency lie inside the measurement kinds, so each needs a test of its own.
    if (!IsDataMeasurementSourceType(kind) || kind == DataMeasSourceType::Index ||
        kind == DataMeasSourceType::Frequency) {
        return nullptr;
    }
    return dynamic_cast<ZDataMeasurement*>(source);
}
