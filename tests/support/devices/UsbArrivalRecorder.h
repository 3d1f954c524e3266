#pragma once

#include "drivers/api/UsbDriverEventHandler.h"

#include <vector>

class UsbDriver;

// Keeps the drivers that a USB scan reports arriving, in order; removals are accepted and forgotten.
class UsbArrivalRecorder : public UsbDriverEventHandler
{
public:
    bool OnUsbDriverArrived(UsbDriver* driver) override
    {
        arrived.push_back(driver);
        return true;
    }
    bool OnUsbDriverRemoved(UsbDriver*) override { return true; }

    std::vector<UsbDriver*> arrived;
};
