#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineCalcEditMethods()
{
    return {nullptr, 0};
}
