#pragma once

#include <cstdint>

// Channel ordinal ranges of the two universal interface models (type 13 large, type 22 small).
// Every range is inclusive; a model without a range has last < first.
struct KX900ChannelMap
{
    int32_t sensorBusFirst, sensorBusLast;
    int32_t analogFirst, analogLast;
    int32_t gainFirst, gainLast;
    int32_t fixedAnalogEnd, fixedAnalogStart;
    int32_t digitalFirst, digitalLast;
    int32_t digitalPortFirst, digitalPortLast;
    int32_t outputFirst, outputLast;
    int32_t builtInFirst, builtInLast;
    int32_t mirrorFirst, mirrorLast;
    // Offset from an analog channel to its mirror.
    int32_t mirrorOffset;
    // Highest channel ordinal of the model plus one.
    int32_t channelCount;
    int32_t reserved[4];

    static constexpr KX900ChannelMap For(bool largeModel)
    {
        if (largeModel) {
            return {0, 3, 4, 14, 4, 7, 22, 19, 23, 34, 23, 26, 35, 37, 38, 40, 41, 51, 37, 52, {0, 0, 0, 0}};
        }
        return {0, 1, 2, 5, 2, 3, 5, 4, 6, 7, 6, 7, 8, 8, 9, 9, 10, 13, 8, 14, {0, 0, 0, 0}};
    }

    static constexpr bool In(int32_t channel, int32_t first, int32_t last)
    {
        return channel >= first && channel <= last;
    }
    constexpr bool IsLargeModel() const { return channelCount > 14; }
    constexpr bool IsSensorBusPort(int32_t c) const { return In(c, sensorBusFirst, sensorBusLast); }
    constexpr bool IsAnalog(int32_t c) const { return In(c, analogFirst, analogLast); }
    constexpr bool IsGainInput(int32_t c) const { return In(c, gainFirst, gainLast); }
    constexpr bool IsDigital(int32_t c) const { return In(c, digitalFirst, digitalLast); }
    constexpr bool IsMirror(int32_t c) const { return In(c, mirrorFirst, mirrorLast); }
    // Channels whose period goes through the analog clock.
    constexpr bool IsClockedAnalog(int32_t c) const { return In(c, analogFirst, fixedAnalogEnd); }
};
