/*
 * Stands for one Bluetooth device reached through the relay program: its calls become frames,
 * addressed by device name, that mClient sends, and the Deliver methods pass incoming events to
 * the sink. mConnected is a local view of the link: Connect sets it from the result of Send,
 * Disconnect and DeliverDisconnected clear it, and SendData refuses to work without it.
 */
#include "drivers/ble/relay/BLESocketDevice.h"

#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/relay/WinBLEClient.h"

BLESocketDevice::BLESocketDevice(const IBLETickSource* ticks, BLESocketTimeouts timeouts)
    : IBLEDevice(ticks), mTimeouts(timeouts)
{
    mStaleAfterMs = kStaleAfterMs;
}

BLESocketDevice::~BLESocketDevice()
{
    if (mConnected.exchange(false)) {
        SendDisconnect();
    }
}

bool BLESocketDevice::Connect(int)
{
    if (mConnected.load()) {
        mLastSeenMs = NowMs();
        return true;
    }
    if (mClient == nullptr) {
        return false;
    }
    const bool connected = mClient->Send(RelayCodec::Frame(RelayConnect{mName}), true, mTimeouts.connectMs);
    mConnected = connected;
    return connected;
}

bool BLESocketDevice::Disconnect()
{
    // Cleared before the request goes out, so SendData refuses at once; the result is true even if
    // the request fails.
    mConnected = false;
    SendDisconnect();
    return true;
}

bool BLESocketDevice::IsConnected()
{
    return mConnected.load();
}

bool BLESocketDevice::EnableNotifications(uint32_t charId, int enable)
{
    if (mClient == nullptr) {
        return false;
    }
    return mClient->Send(RelayCodec::Frame(RelayEnableNotifications{mName, charId, enable != 0}), true,
                         mTimeouts.requestMs);
}

bool BLESocketDevice::SendData(uint32_t charId, const uint8_t* bytes, int size)
{
    // A null pointer is accepted with size 0. A negative size must be stopped here, because
    // QByteArray would take it as a request to measure a zero-terminated string.
    if (!mConnected.load() || mClient == nullptr || size < 0 || (bytes == nullptr && size > 0)) {
        return false;
    }
    RelaySendData message;
    message.name = mName;
    message.charId = charId;
    message.data = QByteArray(reinterpret_cast<const char*>(bytes), size);
    message.size = size;
    message.ackRequested = false;
    return mClient->Send(RelayCodec::Frame(message), false, 0);
}

bool BLESocketDevice::DeliverData(uint32_t charId, const uint8_t* bytes, int size)
{
    DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnData(charId, bytes, size); });
    return true;
}

void BLESocketDevice::DeliverLinkError(int code)
{
    DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnLinkError(code); });
}

void BLESocketDevice::DeliverError(uint32_t charId, int code)
{
    DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnError(charId, code); });
}

void BLESocketDevice::DeliverDisconnected(int code)
{
    // Cleared before the sink is told, so a sink that calls Connect from OnDisconnected sends a
    // new request and doesn't get the early true.
    mConnected = false;
    DeliverToSink([&](IBLEDeviceEvents& sink) { sink.OnDisconnected(code); });
}

bool BLESocketDevice::SendDisconnect()
{
    return mClient != nullptr &&
           mClient->Send(RelayCodec::Frame(RelayDisconnect{mName}), true, mTimeouts.connectMs);
}
