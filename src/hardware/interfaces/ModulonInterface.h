#pragma once

#include "hardware/interfaces/KorvoInterface.h"

// A wired sensor-bus interface (types 3-5, 7, 8, 16, 17, 21, 25, 26, 28).
class ModulonInterface : public KorvoInterface
{
public:
    bool SupportsModulonSensors() const override { return true; }
};
