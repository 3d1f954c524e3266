#pragma once

#include "core/requests/RequestFrame.h"

// The "SensorHandler" methods come in three lists, one per source file; SensorHandler.cpp joins them
// in this order into the object's one table.

// Devices, connection and remote logging (SensorHandlerDevices.cpp).
RequestMethodList SensorDeviceMethods();
// Sensor lists, configuration and zeroing (SensorHandlerConfig.cpp).
RequestMethodList SensorConfigMethods();
// Calibration (SensorHandlerCalibration.cpp).
RequestMethodList SensorCalibrationMethods();
