#pragma once

#include "hardware/api/IInterface.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QVector>

// The wireless interface's sensor on a channel; null for no channel or a sensor of another kind.
inline KorvoSensor* BLEChannelSensor(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr ? dynamic_cast<KorvoSensor*>(channel->GetSensor()) : nullptr;
}

// The same by channel index; null outside the list.
inline KorvoSensor* BLEChannelSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int index)
{
    return index >= 0 && index < channels.size() ? BLEChannelSensor(channels[index]) : nullptr;
}
