#pragma once

#include "hardware/api/IDigitalInterface.h"
#include "hardware/api/IInterface.h"

// The computer's digital-event interface (type 15). The root keeps one, outside its interface list.
class KorvoDigitalInterface : public Halyx::IInterface, public Halyx::IDigitalInterface
{
public:
    QString GetName() const override { return QStringLiteral("Digital Events"); }
    int32_t GetType() const override { return 15; }
    // Re-checks which of its measurements the connected hardware can give.
    virtual void UpdateMeasurementAvailability() {}
    // Whether a timing sensor may be used on the interface.
    virtual bool CanUseTimingSensor(const Halyx::IInterface*, const Halyx::ISensor*) const { return true; }
};
