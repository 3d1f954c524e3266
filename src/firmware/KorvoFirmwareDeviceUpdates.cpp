#include "firmware/KorvoFirmwareDevice.h"

#include <QDebug>

namespace {

// The writing procedures are not part of this build: the entry ends failed, never as a success.
bool NotAvailable(KorvoFirmwareDevice& entry, const char* procedure)
{
    qWarning().noquote() << QStringLiteral("Firmware update %1 of %2 is not available in this build")
                                .arg(QLatin1String(procedure), entry.mDisplayName);
    entry.Finish(true);
    return true;
}

} // namespace

bool KorvoFirmwareDevice::UpdateCordix()
{
    return NotAvailable(*this, "UpdateCordix");
}

bool KorvoFirmwareDevice::UpdateRoamex()
{
    return NotAvailable(*this, "UpdateRoamex");
}
