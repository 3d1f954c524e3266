#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineRunMethods()
{
    return {nullptr, 0};
}

namespace DataEngineRequests {

void WriteRunList(JsonValue&, ZData::IDataMeasurement&) {}

JsonValue WriteMeasurementsRunList()
{
    return JsonValue::object();
}

} // namespace DataEngineRequests
