#pragma once

#include "drivers/ble/common/IBLEDevice.h"

#include <cstdint>

class WinBLEClient;

// How long the relay's devices wait for the companion program's answers.
struct BLESocketTimeouts
{
    int requestMs = 5000;
    int connectMs = 50000;
};

// A Bluetooth LE device that the relay program reported: its operations are relay requests, its
// events come from relay messages through the relay scanner.
class BLESocketDevice : public IBLEDevice
{
public:
    static constexpr uint64_t kStaleAfterMs = 15000;

    BLESocketDevice(const IBLETickSource* ticks, BLESocketTimeouts timeouts);
    // Disconnects a connected device first.
    ~BLESocketDevice() override;

    // The time-out argument is not used: the relay's own limit applies.
    bool Connect(int timeoutMs) override;
    // Asks the relay to disconnect, also when not connected; always true.
    bool Disconnect() override;
    bool IsConnected() override;
    bool EnableNotifications(uint32_t charId, int enable) override;
    // Queued without waiting; false when not connected or the link is down.
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;
    bool DeliverData(uint32_t charId, const uint8_t* bytes, int size) override;
    void DeliverLinkError(int code) override;
    void DeliverError(uint32_t charId, int code) override;
    virtual void DeliverDisconnected(int code);

    // Not owned: the scanner's client, which outlives the device's requests.
    void SetClient(WinBLEClient* client) { mClient = client; }

private:
    bool SendDisconnect();

    WinBLEClient* mClient = nullptr;
    const BLESocketTimeouts mTimeouts;
};
