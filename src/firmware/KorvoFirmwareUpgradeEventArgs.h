#pragma once

#include "core/events/ZEventArgs.h"
#include "drivers/api/FirmwareComponent.h"

#include <QString>
#include <QVector>

#include <cstdint>

// Announcement, progress or result of one registry entry's update. Raised synchronously; a
// subscriber may set cancel, which the raiser reads back.
class KorvoFirmwareUpgradeStatusEventArgs : public ZEventArgs
{
public:
    QString name;            // the entry's status name
    uint32_t deviceType = 0; // the entry's product id
    int32_t percent = -1;    // -1: announcement, no update runs; else 0 to 100
    bool finished = false;
    bool failed = false;
    bool cancel = false;      // set by a subscriber
    QString componentName;    // the component being written (progress only)
    uint32_t componentId = 0; // its catalogue id (progress only)
    // Text for the user: the entry's name and the component being written, as far as known.
    QString message;

    // Fills message from the entry's name (its display name when it has no status name) and the
    // component being written: a wired interface has no status name, and the page still names it.
    void FillMessage(const QString& displayName)
    {
        const QString device = name.isEmpty() ? displayName : name;
        if (device.isEmpty() || componentName.isEmpty()) {
            message = device.isEmpty() ? componentName : device;
        } else {
            message = device + QStringLiteral(": ") + componentName;
        }
    }
};

// Asks the subscribers whether an update that is due may start.
class KorvoFirmwareUpgradeRequestEventArgs : public ZEventArgs
{
public:
    QVector<FirmwareComponent> components; // copy of the entry's components
    bool tunnelled = false;
    QString name;           // the BLE driver's identity text; empty without a BLE driver
    int32_t deviceType = 0; // the number the update is dispatched by
    bool approved = false;  // set by a subscriber to let the update start
    bool mandatory = false; // forced, or the device runs its boot loader
};
