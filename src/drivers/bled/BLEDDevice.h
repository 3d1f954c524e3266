#pragma once

#include "drivers/ble/common/IBLEDevice.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class BLEDScanner;

// A Bluetooth LE peripheral reached through the USB dongle. It connects, discovers the services and
// characteristics the system knows, and then addresses a characteristic by its 32-bit id, mapped to
// the attribute handle. Its scanner owns it and feeds it the dongle's events.
class BLEDDevice : public IBLEDevice
{
public:
    struct ServiceEntry
    {
        uint32_t serviceId;
        uint32_t startHandle;
        uint32_t endHandle;
    };
    struct CharacteristicEntry
    {
        uint32_t charId;
        uint32_t handle;
    };

    // The address as the scan response delivered it (least significant byte first).
    BLEDDevice(BLEDScanner& scanner, const QByteArray& address, bool publicAddress,
               const IBLETickSource* ticks = nullptr);
    ~BLEDDevice() override;

    bool Connect(int timeoutMs) override;
    bool Disconnect() override;
    bool IsConnected() override;
    bool EnableNotifications(uint32_t charId, int enable) override;
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;
    bool RecvDataReq(uint32_t charId, int size) override;
    bool DeliverData(uint32_t, const uint8_t*, int) override { return false; }

    // The value handle of the first characteristic with that id; 0 when there is none.
    uint32_t FindHandle(uint32_t charId) const;
    const QByteArray& Address() const { return mAddress; }
    int32_t Connection() const { return mConnection; }
    QVector<uint32_t> ServiceIds() const;
    QVector<uint32_t> CharacteristicIds() const;

    // The dongle's events for this device, called by the scanner's handlers.
    void OnConnectionStatus(uint8_t connection, uint8_t flags);
    // True when the device is to be removed from the scanner's list.
    bool OnLinkDown(uint16_t reason);
    void OnGroupFound(uint16_t start, uint16_t end, const QByteArray& uuid);
    void OnInformationFound(uint16_t handle, const QByteArray& uuid);
    void OnProcedureCompleted();
    void OnAttributeValue(uint16_t handle, const QByteArray& value);
    void OnRequestResult(uint16_t result);
    // The dongle went away: the link is gone and the sink hears -1.
    void MarkLost();

    // The id of a UUID reported least significant byte first.
    static uint32_t IdFromReportedUuid(const QByteArray& uuid);

private:
    // Waits until the flag is set or the time is up; true when it was set.
    bool WaitForStep(const bool& flag, int timeoutMs);
    void Signal(bool& flag);
    void ClearTables();

    BLEDScanner& mScanner; // owns the device
    const QByteArray mAddress;
    const bool mPublicAddress;
    std::atomic<int32_t> mConnection{-1};
    // Filled by the event thread while Connect waits, read by clients.
    mutable QMutex mTableMutex;
    QVector<ServiceEntry> mServices;
    QVector<CharacteristicEntry> mCharacteristics;
    QMutex mSignalMutex;
    QWaitCondition mSignalCondition;
    bool mStepDone = false;
    bool mServiceSeen = false;
};
