#include "hardware/HardwareServicesBuilder.h"

#include "drivers/HardwareDrivers.h"
#include "drivers/serial/SerialPortManagerList.h"
#include "hardware/KorvoInterfaceFactory.h"
#include "hardware/sensors/DatasheetSensorFactory.h"

#include <utility>

KorvoHardwareServices BuildHardwareServices(HardwareBackends backends)
{
    KorvoHardwareServices services;
    services.usbHost = std::move(backends.usbHost);
    if (backends.serialPorts) {
        services.serialPortManagers = CreateSerialPortManagerList(std::move(backends.serialPorts));
    }
    // The interface families register here as they arrive; a type without one builds nothing.
    services.interfaceFactory = std::make_unique<KorvoInterfaceFactory>();
    services.sensorFactory = std::make_unique<DatasheetSensorFactory>(backends.datasheets);
    services.drivers = std::make_unique<HardwareDrivers>();
    return services;
}
