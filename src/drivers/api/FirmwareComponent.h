#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

// A firmware version; devices and the catalogue fill major and minor only.
struct FirmwareVersion
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t third = 0;
    int32_t fourth = 0;
};

// One firmware component of a device: what runs on it and what the catalogue ships for it.
struct FirmwareComponent
{
    QString name; // display name from the catalogue
    QString file; // image file name from the catalogue
    QString date; // build date of the running firmware, normalised; empty when the device has none
    int32_t id = 0;
    FirmwareVersion current;
    FirmwareVersion optionalFrom; // 0.0: no optional range
    FirmwareVersion optionalTo;   // 0.0: the range has no end
    FirmwareVersion available;
    bool bootMode = false;     // found running its boot loader
    bool wirelessOnly = false; // read over Bluetooth LE without a USB connection
    int32_t variant = 1;       // hardware variant, or the chip generation of a Bluetooth LE component
};

struct FirmwareComponentList
{
    QVector<FirmwareComponent> components;
    bool tunnelled = false; // the device's USB driver reaches it through a tunnel
};

// The numbers are compared by the request handler and the interface classes.
struct FirmwareUpdateState
{
    enum Enum
    {
        Idle = 0,
        CheckRequested = 1,
        AwaitingReconnect = 2,
        StartRequested = 3,
        Finished = 4,
        Failed = 5,
        Declined = 6,
    };
};
