#pragma once

#include "support/devices/SimulatedCC26xxBootRom.h"

#include <QByteArray>

#include <algorithm>

// A cabled wireless sensor's interface: it answers the device information request itself, while its
// Bluetooth LE module takes packets through the CC26xx ROM boot loader.
class CabledSensorRom : public SimulatedCC26xxBootRom
{
public:
    CabledSensorRom(uint32_t chipId, const QByteArray& info, int flashSize = 0x20000)
        : SimulatedCC26xxBootRom(chipId, flashSize), mInfo(info)
    {
    }

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override
    {
        if (request == 0xF2 && (requestType & 0x80) != 0) {
            const int count = std::min(length, int(mInfo.size()));
            std::copy(mInfo.constBegin(), mInfo.constBegin() + count, data);
            *actual = count;
            return UsbTransferStatus::Completed;
        }
        return SimulatedCC26xxBootRom::OnControl(requestType, request, value, index, data, length, actual);
    }

private:
    const QByteArray mInfo;
};
