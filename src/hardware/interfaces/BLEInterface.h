#pragma once

#include "hardware/api/IInterface.h"

#include <QDateTime>

// A wireless sensor's interface: what the root reads of its clock synchronisation.
class BLEInterface : public Halyx::IInterface
{
public:
    // When its clock was last synchronised; null before the first synchronisation.
    virtual QDateTime GetLastTimeSync() const { return QDateTime(); }
    virtual bool IsTimeSyncInProgress() const { return false; }
};
