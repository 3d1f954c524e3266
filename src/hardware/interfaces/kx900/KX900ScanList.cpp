/*
 * Builds the ordered list of analog channels to convert from a bit mask of the channels that hold
 * sensors. The small model simply lists its used channels in ascending order. The large model
 * starts with ten empty positions, places channels in a fixed order of priority under even or odd
 * constraints, and then cuts the unused pairs off the end.
 */
#include "hardware/interfaces/kx900/KX900ScanList.h"

#include <cstddef>

namespace {

// Which positions of the large model's list a channel may take.
enum class KX900Slot
{
    Any,
    Even,
    Odd
};

struct KX900Placement
{
    uint8_t channel;
    KX900Slot slot;
};

// Channel 11 comes first so that it always takes position 0 with its current (14) beside it.
constexpr KX900Placement kKX900LargeOrder[] = {
    {11, KX900Slot::Even}, {12, KX900Slot::Even}, {13, KX900Slot::Odd}, {8, KX900Slot::Even},
    {9, KX900Slot::Odd},   {10, KX900Slot::Odd},  {7, KX900Slot::Even}, {4, KX900Slot::Any},
    {5, KX900Slot::Any},   {6, KX900Slot::Any},
};

bool KX900SlotAllows(KX900Slot slot, int position)
{
    switch (slot) {
    case KX900Slot::Even:
        return position % 2 == 0;
    case KX900Slot::Odd:
        return position % 2 == 1;
    case KX900Slot::Any:
        break;
    }
    return true;
}

} // namespace

void KX900ScanList::Build(const KX900ChannelMap& map, uint64_t sensorChannels, std::vector<uint8_t>& out)
{
    // A channel also counts as used when only its mirror, mirrorOffset higher, holds a sensor.
    const auto used = [&](int32_t channel) {
        return (sensorChannels & (Bit(channel) | Bit(channel + map.mirrorOffset))) != 0;
    };
    out.clear();
    if (!map.IsLargeModel()) {
        for (int32_t channel = map.analogFirst; channel <= map.analogLast; ++channel) {
            if (used(channel)) {
                out.push_back(uint8_t(channel));
            }
        }
        return;
    }

    out.assign(kLargePositions, kEmpty);
    for (const KX900Placement& placement : kKX900LargeOrder) {
        if (!used(placement.channel)) {
            continue;
        }
        // Takes the first free position the slot allows. With channels 11 and 4 in use, 11 takes
        // position 0, 14 follows at 1 and 4 lands at 2.
        for (int position = 0; position < kLargePositions; ++position) {
            if (out[size_t(position)] != kEmpty || !KX900SlotAllows(placement.slot, position)) {
                continue;
            }
            out[size_t(position)] = placement.channel;
            if (placement.channel == 11 && position + 1 < kLargePositions) {
                out[size_t(position) + 1] = 14;
            }
            break;
        }
    }
    // Cuts whole pairs only, so the size stays even and half of it is the pair count. The example
    // above ends as 11, 14, 4, 22.
    for (size_t position = 0; position < out.size(); position += 2) {
        if (out[position] == kEmpty && out[position + 1] == kEmpty) {
            out.resize(position);
            break;
        }
    }
}
