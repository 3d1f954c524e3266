#pragma once

// What the bridge asks of areas above it. Each area implements its interface and registers it with the
// bridge at the engine start (KorvoLibShim::SetFirmwareHoldFlag, KorvoLibShim::SetAccessorySettings);
// until then the bridge skips the call.

// The firmware-device registry's hold flag: set while a workbook is open, cleared at start and reset.
class IFirmwareHoldFlag
{
public:
    virtual void SetHoldFlag(bool hold) = 0;
    virtual ~IFirmwareHoldFlag() = default;
};

// The cart-accessory request handler's settings held for the open experiment.
class IAccessorySettings
{
public:
    // Forgets every cart's settings, the output-presence records and the held-settings flags.
    virtual void ClearSettings() = 0;
    virtual ~IAccessorySettings() = default;
};
