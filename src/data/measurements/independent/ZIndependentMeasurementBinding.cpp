/*
 * Both lookups fetch the resource instance anew on each call, so a tag returned as fallback gives
 * way to its real text once an instance can be found.
 */
#include "data/measurements/independent/ZIndependentMeasurementBinding.h"

#include "datasheets/ZHWResourceInfo.h"

QString ZIndependentMeasurementBinding::MeasurementString(const QString& tag)
{
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    return resources != nullptr ? resources->GetMeasurementString(tag) : tag;
}

QString ZIndependentMeasurementBinding::SymbolString(const QString& tag)
{
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    return resources != nullptr ? resources->GetSymbolString(tag) : tag;
}
