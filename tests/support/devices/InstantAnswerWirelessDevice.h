#pragma once

#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <cstdint>

// A wireless sensor reduced to its command answers: every command succeeds at once (so a channel can be
// switched to the compressed format), every write is taken, and a burst ends at once without data. For loads
// that feed the driver's dispatch.
class InstantAnswerWirelessDevice : public IBLEDevice
{
    static constexpr uint8_t kStartBurst = 9;
    static constexpr uint8_t kBurstDone = 11;

public:
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override
    {
        if ((charId & 0xFF) == 2 && size >= 1) {
            const uint8_t response[3] = {0xC0, 0, bytes[0]};
            DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnData(0x4A000003, response, 3); });
            // A burst is over at once (nothing sent), so a transfer ends without waiting out its limit.
            if (bytes[0] == kStartBurst || bytes[0] == kBurstDone) {
                const uint8_t done[7] = {0x0B, 0, 0, 0, 0, 0, 0};
                DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnData(0x4A000003, done, 7); });
            }
        }
        return true;
    }
};
