#pragma once

#include <QUuid>

#include <cstdint>

namespace Halyx {
class IInterface;
}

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
    // A cart's fan or motor output (by its EUID and output kind) came or went.
    virtual bool SetOutputPresent(const QUuid& outputId, int32_t outputKind, bool present) = 0;
    // Whether launcher or dropper settings are held, and whether a cart shows its arrows.
    virtual bool HasLauncherSettings() const = 0;
    virtual bool HasDropperSettings() const = 0;
    virtual bool IsVectorDisplayInUse() const = 0;
    // Send the held settings to the cart's accessory; claim also makes the handler its owner.
    virtual void ApplyLauncherTrigger(Halyx::IInterface* cart, bool claim) = 0;
    virtual void ApplyDropperTrigger(Halyx::IInterface* cart, bool claim) = 0;
    virtual void ApplyVectorDisplay(Halyx::IInterface* cart, bool claim) = 0;
    virtual ~IAccessorySettings() = default;
};
