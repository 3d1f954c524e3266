/*
 * Leaves the magnetic declination step empty for BLE interfaces; all three values are ignored.
 */
#include "hardware/interfaces/ble/BLEInterface.h"

void BLEInterface::ComputeMagneticDeclination(double, double, double) {}
