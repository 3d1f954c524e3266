#pragma once

#include <QString>

class KorvoFirmwareDevice;
class ModulonDriver;

// The Bluetooth module step of an interface's update: the .dfu file of that name in the firmware folder,
// downloaded through the interface's module UART, with the entry's progress and waits. False after a
// logged failure.
bool DownloadBtModuleFirmware(KorvoFirmwareDevice& entry, ModulonDriver& driver, const QString& fileName);
