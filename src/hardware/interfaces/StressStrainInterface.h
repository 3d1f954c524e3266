#pragma once

#include "hardware/interfaces/KorvoInterface.h"

// The stress-strain apparatus (type 30): one interface over a force sensor and a rotary sensor it
// combines into stress and strain.
class StressStrainInterface : public KorvoInterface
{
public:
    int32_t GetType() const override { return 30; }
    // Finds its force and rotary component sensors; false while one is missing.
    virtual bool BindComponents() { return false; }
};
