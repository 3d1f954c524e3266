#pragma once

#include "hardware/interfaces/kx900/KX900ChannelMap.h"

#include <cstdint>
#include <vector>

// The ordered analog scan list of the universal interfaces: which channel each ADC converts at each
// position (even positions ADC 0, odd ADC 1; positions 2i and 2i + 1 form scan pair i).
class KX900ScanList
{
public:
    // The large model's marker of an empty position, sent to the device as it stands.
    static constexpr uint8_t kEmpty = 22;
    static constexpr int kLargePositions = 10;

    // Bit c of sensorChannels set: channel ordinal c holds a sensor. out is reused (no allocation once
    // it has grown to ten entries).
    static void Build(const KX900ChannelMap& map, uint64_t sensorChannels, std::vector<uint8_t>& out);

    static constexpr uint64_t Bit(int32_t channel)
    {
        return channel >= 0 && channel < 64 ? uint64_t(1) << channel : 0;
    }
};
