/*
 * Supplies an empty method list: null pointer, zero count.
 */
#include "handlers/SensorHandlerMethods.h"

RequestMethodList SensorCalibrationMethods()
{
    return {nullptr, 0};
}
