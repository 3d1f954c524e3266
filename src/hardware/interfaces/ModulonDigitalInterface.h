#pragma once

#include "hardware/api/IInterface.h"

// The digital adapter interface (type 1) that carries the photogates and other digital-adapter parts
// of the sensor-bus interfaces. Shared by all of them: the root never refuses it.
class ModulonDigitalInterface : public Halyx::IInterface
{
public:
    QString GetName() const override { return QStringLiteral("Digital Adapter"); }
    int32_t GetType() const override { return 1; }

    // One digital adapter on a sensor-bus port and the sample-time offset of its sensor.
    struct Adapter
    {
        double mSampleTimeOffset = 0.0;
    };
    // The adapter that holds the channel; null when none does.
    virtual Adapter* FindAdapterOfChannel(Halyx::IInterfaceChannel* /*channel*/) { return nullptr; }
};
