#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineUserDataMethods()
{
    return {nullptr, 0};
}

namespace DataEngineRequests {

JsonValue WriteNonProtectedUEDList()
{
    return JsonValue::array();
}

} // namespace DataEngineRequests
