#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <QDateTime>

// A wireless sensor's interface: what the root reads of its clock synchronisation.
class BLEInterface : public KorvoInterface
{
public:
    // Wireless sensors carry sensor-bus sensors of their own.
    bool SupportsModulonSensors() const override { return true; }
    // When its clock was last synchronised; null before the first synchronisation.
    virtual QDateTime GetLastTimeSync() const { return QDateTime(); }
    virtual bool IsTimeSyncInProgress() const { return false; }
};
