#pragma once

#include <QVector>

#include <cstdint>

namespace Halyx {
class IInterfaceChannel;
class ISensor;
} // namespace Halyx

// The shared digital adapter interface as the sensors see it: which adapter serves a channel and the
// inputs an adapter brings. ModulonDigitalInterface implements it; the root hands it out through
// ISensorRoot.
class IDigitalAdapters
{
public:
    // The sensor of the adapter whose inputs include the channel, with the channel's port on it; null
    // when no adapter has the channel or the adapter has no sensor.
    virtual Halyx::ISensor* FindAdapterSensorOfPort(const Halyx::IInterfaceChannel* channel,
                                                    int32_t& port) const = 0;
    // The sensor of the adapter that owns the channel; null when there is none.
    virtual Halyx::ISensor* FindAdapterSensorOfChannel(Halyx::IInterfaceChannel* channel) = 0;
    // The input channels of the adapter sensor, in input order.
    virtual QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::ISensor* sensor) const = 0;

protected:
    ~IDigitalAdapters() = default;
};
