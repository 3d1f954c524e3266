#pragma once

#include "drivers/api/FirmwareComponent.h"

#include <QString>

class KorvoBLEDriver;

// One device of the firmware-upgrade registry as the interface classes see it; the registry owns it.
class IFirmwareDeviceEntry
{
public:
    virtual ~IFirmwareDeviceEntry() = default;
    // A copy of the components and the tunnelled flag.
    virtual FirmwareComponentList GetComponents() const = 0;
    // One line per component, and the boot-loader line when the device runs it.
    virtual QString GetVersionText() const = 0;
    virtual FirmwareUpdateState::Enum GetState() const = 0;
    // Idle becomes StartRequested; false, and nothing changes, in any other state.
    virtual bool RequestStart() = 0;
    // A wireless driver made for the device's cable serves the entry from now on.
    virtual void SetBleDriver(KorvoBLEDriver* driver) = 0;
};
