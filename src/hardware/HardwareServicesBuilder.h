#pragma once

#include "hardware/KorvoHardware.h"
#include "platform/audio/IAudioCapture.h"
#include "platform/bluetooth/IClassicBluetooth.h"
#include "platform/sensors/IIioSensors.h"
#include "platform/serial/ISerialPorts.h"
#include "platform/usb/IUsbHost.h"

#include <memory>

class ZDatasheetDatabase;

// What the root's services are built on: the computer's USB buses and serial ports (fakes in
// tests) and the datasheet database sensors are made from.
struct HardwareBackends
{
    std::shared_ptr<IUsbHost> usbHost;
    std::unique_ptr<ISerialPorts> serialPorts;
    // The classic Bluetooth radio; without one the root runs no classic scanner.
    std::shared_ptr<IClassicBluetooth> classicBluetooth;
    // The computer's own sensors; without them the on-board interface finds none.
    std::shared_ptr<IIioSensors> onboardSensors;
    // The computer's sound input; without one the on-board interface has no microphone.
    std::unique_ptr<IAudioCapture> audioCapture;
    // Not owned; the process-wide database when null.
    const ZDatasheetDatabase* datasheets = nullptr;
    // Not owned; the firmware-upgrade registry the root tells of its devices; none when null.
    IFirmwareUpgradeDevices* firmwareDevices = nullptr;
};

// The root's services in one place: the USB managers on the buses, the serial port manager list,
// the interface and sensor factories (the on-board interface's drivers live as long as the factory), the
// drivers that device arrival makes and asks for, and the relay scanner, made on first use.
KorvoHardwareServices BuildHardwareServices(HardwareBackends backends);
