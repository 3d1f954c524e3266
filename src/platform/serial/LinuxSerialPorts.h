#pragma once

#include "platform/serial/ISerialPorts.h"

#include <cstdint>

// The ports the serial-port library lists, opened as terminals in a device folder (/dev for the
// program; tests give a folder of their own).
class LinuxSerialPorts : public ISerialPorts
{
public:
    explicit LinuxSerialPorts(QString deviceFolder = QStringLiteral("/dev"));
    QVector<SerialPortDescription> ListPorts() const override;
    std::unique_ptr<ISerialLine> NewLine() override;

private:
    QString mDeviceFolder;
};

// A terminal line whose plain names are opened in the folder.
std::unique_ptr<ISerialLine> NewTerminalLine(const QString& deviceFolder);

// The hardware-id text of a USB serial adapter as the hardware root compares it: FTDI ports as
// "FTDIBUS\COMPORT&VID_0403&PID_6001", other adapters as "USB\VID_1A86&PID_7523"; empty without ids.
QString SerialHardwareId(bool hasIds, uint16_t vendorId, uint16_t productId);
