#include "hardware/HardwareServicesBuilder.h"

#include "drivers/HardwareDrivers.h"
#include "drivers/serial/SerialPortManagerList.h"
#include "hardware/sensors/DatasheetSensorFactory.h"
#include "platform/serial/ISerialPorts.h"
#include "platform/usb/IUsbHost.h"

#include <utility>

KorvoHardwareServices BuildHardwareServices(HardwareBackends backends)
{
    KorvoHardwareServices services;
    services.usbHost = std::move(backends.usbHost);
    if (backends.serialPorts) {
        services.serialPortManagers = CreateSerialPortManagerList(std::move(backends.serialPorts));
    }
    services.sensorFactory = std::make_unique<DatasheetSensorFactory>(backends.datasheets);
    services.drivers = std::make_unique<HardwareDrivers>();
    return services;
}
