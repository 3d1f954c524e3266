#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineCalcLineMethods()
{
    return {nullptr, 0};
}
