#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEnginePropertyMethods()
{
    return {nullptr, 0};
}

namespace DataEngineRequests {

void ApplyMeasurementProperties(const QUuid&, const JsonValue&, JsonValue&) {}

} // namespace DataEngineRequests
