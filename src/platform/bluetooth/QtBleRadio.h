#pragma once

#include "platform/bluetooth/IBleRadio.h"

#include <QThread>

#include <memory>

class QtBleRadioWorker;

// The radio through the Qt Bluetooth LE classes on BlueZ. The Qt objects live on a radio thread of
// their own; their events reach the program on a separate callback thread, so a handler that waits
// for the radio (a look-up from an advertisement) never blocks it. Without an adapter it says once
// that Bluetooth LE is not available and every operation fails at once.
class QtBleRadio : public IBleRadio
{
public:
    QtBleRadio();
    ~QtBleRadio() override;
    QtBleRadio(const QtBleRadio&) = delete;
    QtBleRadio& operator=(const QtBleRadio&) = delete;

    bool IsAvailable() const override { return mAvailable; }
    bool StartWatching(std::function<void(const BleAdvertisement&)> handler) override;
    void StopWatching() override;
    bool LookUpPeer(uint64_t address, int timeoutMs, BlePeerInfo& info) override;
    std::unique_ptr<IBleLink> OpenLink(uint64_t address) override;

private:
    bool mAvailable = false;
    QThread mRadioThread;
    QThread mCallbackThread;
    // Lives on mRadioThread; deleted there when the thread ends.
    QtBleRadioWorker* mWorker = nullptr;
    // Lives on mCallbackThread.
    QObject* mCallbackContext = nullptr;
};
