/*
 * Returns a list without entries, so its pointer is null.
 */
#include "handlers/SensorHandlerMethods.h"

RequestMethodList SensorDeviceMethods()
{
    return {nullptr, 0};
}
