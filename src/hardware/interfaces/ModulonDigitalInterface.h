#pragma once

#include "hardware/api/IInterface.h"

// The digital adapter interface (type 1) that carries the photogates and other digital-adapter parts
// of the sensor-bus interfaces. Shared by all of them: the root never refuses it.
class ModulonDigitalInterface : public Halyx::IInterface
{
public:
    QString GetName() const override { return QStringLiteral("Digital Adapter"); }
    int32_t GetType() const override { return 1; }
};
