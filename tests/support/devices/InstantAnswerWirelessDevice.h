#pragma once

#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <cstdint>

// A wireless sensor reduced to its command answers: every command succeeds at once (so a channel can be
// switched to the compressed format), every write is taken. For loads that feed the driver's dispatch.
class InstantAnswerWirelessDevice : public IBLEDevice
{
public:
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override
    {
        if ((charId & 0xFF) == 2 && size >= 1) {
            const uint8_t response[3] = {0xC0, 0, bytes[0]};
            DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnData(0x4A000003, response, 3); });
        }
        return true;
    }
};
