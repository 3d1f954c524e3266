#pragma once

#include "drivers/ble/common/BLEScanRecord.h"

#include <QString>

#include <cstdint>

// What the relay client hands on from the companion program's event link; called on the client's
// io thread, one event at a time, in arrival order.
class IWinBLEClientEvents
{
public:
    virtual ~IWinBLEClientEvents() = default;
    virtual void AddReportedDevice(const BLEScanRecord& record) = 0;
    virtual void OnRelayDisconnected(const QString& name, int code) = 0;
    virtual void OnRelayLinkError(const QString& name, int code) = 0;
    virtual void OnRelayError(const QString& name, uint32_t charId, int code) = 0;
    virtual void OnRelayData(const QString& name, uint32_t charId, const uint8_t* data, int size) = 0;
};
