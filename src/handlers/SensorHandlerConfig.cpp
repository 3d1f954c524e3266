/*
 * Contributes no methods; the zero count accompanies a null pointer.
 */
#include "handlers/SensorHandlerMethods.h"

RequestMethodList SensorConfigMethods()
{
    return {nullptr, 0};
}
