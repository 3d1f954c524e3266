#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <QVector>

// The digital adapter interface (type 1) that carries the photogates and other digital-adapter parts
// of the sensor-bus interfaces. Shared by all of them: the root never refuses it. Each adapter
// operation answers what an interface without adapters would.
class ModulonDigitalInterface : public KorvoInterface
{
public:
    QString GetName() const override { return QStringLiteral("Digital Adapter"); }
    int32_t GetType() const override { return 1; }

    // One digital adapter on a sensor-bus port and the sample-time offset of its sensor.
    struct Adapter
    {
        double mSampleTimeOffset = 0.0;
        // The adapter's own sensor (a photogate pair or timer); owned by the root.
        Halyx::ISensor* mSensor = nullptr;
    };
    // The adapter that holds the channel; null when none does.
    virtual Adapter* FindAdapterOfChannel(Halyx::IInterfaceChannel* /*channel*/) { return nullptr; }
    // The same, with the channel's port on the adapter in port.
    virtual Adapter* FindAdapterPort(const Halyx::IInterfaceChannel* /*channel*/, int32_t& /*port*/) const
    {
        return nullptr;
    }
    // Replaces the spacing with the adapter's own photogate spacing when it knows one.
    virtual void GetAdapterSpacing(Adapter*, double& /*spacing*/) {}
    // Takes over a sensor the user placed on one of its channels.
    virtual void AttachSensor(Halyx::ISensor*) {}
    // Rebuilds its adapter list after a sensor left.
    virtual void RefreshAdapters() {}

    // The sensor's digital channel index; -1 when it holds none.
    virtual int GetSensorChannel(const Halyx::ISensor*) const { return -1; }
    // Takes a digital-adapter part into the first free adapter slot, or at port when not -1.
    virtual bool AddSensor(Halyx::ISensor*, int /*port*/) { return false; }
    // Puts the sensor back on the digital channel it held.
    virtual void AddSensorAt(Halyx::ISensor*, int /*index*/) {}
    virtual void RemoveSensor(Halyx::ISensor*) {}
    // The digital channels the sensor holds.
    virtual QVector<Halyx::IInterfaceChannel*> GetSensorChannels(const Halyx::ISensor*) const { return {}; }
    // The first channel without a sensor among its adapters' channels, in adapter order.
    virtual Halyx::IInterfaceChannel* GetFreeAdapterChannel() const { return nullptr; }
    // Lets go of its adapters before it is deleted.
    virtual void ReleaseAdapters() {}
};
