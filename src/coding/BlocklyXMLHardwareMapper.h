#pragma once

#include "hardware/matching/ZHardwareMapper.h"

// The hardware a block program refers to, keyed by EUID. Entering a measurement or output brings its
// sensor and interface along, so the exported description can name them.
class BlocklyXMLHardwareMapper : public ZHardwareMapper
{
public:
    // Nothing for null; without overwrite, nothing when the EUID is already entered.
    void AddSensor(Halyx::ISensor* sensor, bool overwrite);
    void AddMeasurement(Halyx::IMeasurement* measurement, bool overwrite);
    void AddOutput(Halyx::IOutput* output, bool overwrite);
};
