#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

// One advertisement as the radio heard it.
struct BleAdvertisement
{
    uint64_t address = 0;
    // Raw signal strength in dBm.
    int16_t rssi = 0;
    QString localName;
    // Company identifier of the first manufacturer-data section; -1 when there is none.
    int32_t firstCompanyId = -1;
};

// What the system knows of a device by its address.
struct BlePeerInfo
{
    QString name;
    // Some program holds a link to it already.
    bool connected = false;
};

// A characteristic as discovery lists it: the link's own key for it and its UUID's 16 bytes, most
// significant first (a 16-bit UUID expanded on the Bluetooth base UUID).
struct BleCharacteristicInfo
{
    int handle = 0;
    QByteArray uuid;
};

enum class BleStatus
{
    Success,
    // The peripheral did not answer: out of range or switched off.
    Unreachable,
    Failed,
    // The operation did not end in time; its late result is dropped.
    TimedOut,
};

// What a link reports by itself; called on the radio's callback thread, one call at a time.
class IBleLinkEvents
{
public:
    virtual ~IBleLinkEvents() = default;
    virtual void OnValueChanged(const BleCharacteristicInfo& characteristic, const QByteArray& value) = 0;
    // The system reports the connection gone.
    virtual void OnConnectionLost() = 0;
};

// The system's object for one peripheral: while it lives the system may hold a connection to it;
// destroying it closes the connection. No event is raised once the destructor has returned, and it
// may be destroyed from inside one of its own events. Every wait is bounded by its time limit.
class IBleLink
{
public:
    virtual ~IBleLink() = default;
    virtual void SetEvents(IBleLinkEvents* events) = 0;
    virtual bool IsConnected() const = 0;
    // Connects when needed, then lists the primary services' UUIDs (16 bytes each). On failure
    // error holds the system's code.
    virtual bool DiscoverServices(int timeoutMs, QVector<QByteArray>& services, int& error) = 0;
    virtual bool DiscoverCharacteristics(const QByteArray& serviceUuid, int timeoutMs,
                                         QVector<BleCharacteristicInfo>& characteristics, int& error) = 0;
    // Writes the client configuration descriptor (notify or none); while on, value changes arrive.
    virtual BleStatus SetNotify(int handle, bool enable, int timeoutMs) = 0;
    virtual BleStatus WriteWithoutResponse(int handle, const QByteArray& data, int timeoutMs) = 0;
};

// The computer's Bluetooth LE radio: advertisements, what the system knows of a device, links.
class IBleRadio
{
public:
    virtual ~IBleRadio() = default;
    // False when the computer has no usable adapter.
    virtual bool IsAvailable() const = 0;
    // Advertisements reach the handler on a callback thread until StopWatching; several may overlap.
    // False when the radio cannot listen.
    virtual bool StartWatching(std::function<void(const BleAdvertisement&)> handler) = 0;
    // No handler call runs or starts once this has returned.
    virtual void StopWatching() = 0;
    // False when the system knows no device of that address (or cannot say within the time).
    virtual bool LookUpPeer(uint64_t address, int timeoutMs, BlePeerInfo& info) = 0;
    // The system's object for the address, not yet connected; null when the radio cannot make one.
    virtual std::unique_ptr<IBleLink> OpenLink(uint64_t address) = 0;
};

// The radio of this computer, through the system's Bluetooth stack.
std::unique_ptr<IBleRadio> CreateSystemBleRadio();
