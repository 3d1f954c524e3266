#pragma once

#include "hardware/sensors/ISensorFactory.h"

class ZDatasheetDatabase;

// Makes sensors from the Sensor elements of the datasheet database: a KorvoSensor that has read the
// element of the id.
class DatasheetSensorFactory : public ISensorFactory
{
public:
    // The process-wide database when none is given. Not owned.
    explicit DatasheetSensorFactory(const ZDatasheetDatabase* database = nullptr);
    KorvoSensor* NewSensor(int32_t id) override;

private:
    const ZDatasheetDatabase* mDatabase;
};
