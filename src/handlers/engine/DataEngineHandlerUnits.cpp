#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineUnitMethods()
{
    return {nullptr, 0};
}
