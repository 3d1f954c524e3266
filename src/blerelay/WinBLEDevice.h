#pragma once

#include "drivers/ble/common/IBLEDevice.h"
#include "platform/bluetooth/IBleRadio.h"

#include <QMutex>
#include <QSet>
#include <QVector>

#include <memory>

// The relay program's Bluetooth LE device on the computer's radio: connects and discovers the
// characteristics, subscribes, writes, and passes value changes and the loss of the link to its sink.
// Its scanner makes one per advertiser and keeps only the address until a Connect.
class WinBLEDevice : public IBLEDevice, private IBleLinkEvents
{
public:
    static constexpr uint64_t kStaleAfterMs = 15000;
    // Bounds of the radio's operations: a whole Connect, one descriptor write, one write.
    static constexpr int kConnectLimitMs = 30000;
    static constexpr int kNotifyLimitMs = 4000;
    static constexpr int kWriteLimitMs = 2000;

    // radio outlives the device.
    WinBLEDevice(IBleRadio& radio, uint64_t address, const IBLETickSource* ticks = nullptr);
    ~WinBLEDevice() override;

    uint64_t Address() const { return mAddress; }

    // The time-out is not used: the radio's own bounds apply.
    bool Connect(int timeoutMs) override;
    bool Disconnect() override;
    bool IsConnected() override;
    // True in every case; an unknown charId changes nothing.
    bool EnableNotifications(uint32_t charId, int enable) override;
    bool SendData(uint32_t charId, const uint8_t* bytes, int size) override;

private:
    struct CharacteristicEntry
    {
        uint32_t charId;
        int handle;
    };

    void OnValueChanged(const BleCharacteristicInfo& characteristic, const QByteArray& value) override;
    void OnConnectionLost() override;
    // The link and a link lost on a callback thread, taken out under mWriteMutex; the caller lets them
    // go without holding it, so an event in flight can finish.
    std::unique_ptr<IBleLink> TakeLinksLocked(std::unique_ptr<IBleLink>& retired);

    IBleRadio& mRadio;
    const uint64_t mAddress;
    // Held for a whole SendData and for every change of the links and the table.
    QMutex mWriteMutex;
    std::unique_ptr<IBleLink> mLink;
    // The link whose loss a callback reported; released by the server's thread, not inside its event.
    std::unique_ptr<IBleLink> mRetiredLink;
    QVector<CharacteristicEntry> mCharacteristics;
    // Held while one value change is delivered; guards the subscribed handles.
    QMutex mNotifyMutex;
    QSet<int> mSubscribed;
};
