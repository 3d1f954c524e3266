#include "hardware/interfaces/ble/BLEInterface.h"

void BLEInterface::OnBatteryInfo(uint16_t, uint16_t, bool, bool, bool) {}

void BLEInterface::OnSensorID(int, uint16_t) {}

void BLEInterface::OnSyncComplete() {}

void BLEInterface::OnInterfaceConnected() {}

void BLEInterface::OnInterfaceDisconnected(int) {}

void BLEInterface::OnInterfaceRemoved() {}

void BLEInterface::OnAccessoryDetect(bool) {}

void BLEInterface::OnInterfaceError(int) {}

void BLEInterface::OnDeviceError(uint32_t, int) {}

void BLEInterface::OnBurstEnd(int) {}

void BLEInterface::OnKorvocodeEvent(uint8_t, uint8_t) {}

void BLEInterface::OnMeltTempEvent(uint8_t) {}

void BLEInterface::OnGMEvent(uint8_t) {}

void BLEInterface::OnOverload() {}
