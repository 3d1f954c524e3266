#pragma once

#include "platform/bluetooth/IBleRadio.h"

#include <QMutex>
#include <QPair>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// One peripheral within range of the simulated radio: what it advertises, what the system says of
// it, and its GATT table (service UUID with its characteristic UUIDs, in discovery order).
struct SimulatedBlePeripheral
{
    uint64_t address = 0;
    QString localName;
    int32_t companyId = -1;
    // The name a look-up reports.
    QString systemName;
    // Another program holds a link to it.
    bool heldElsewhere = false;
    // Advertised at once when the radio starts listening.
    bool advertising = true;
    int16_t rssi = -60;
    QVector<QPair<QByteArray, QVector<QByteArray>>> services;
    // Faults: service discovery fails; characteristic discovery of this service fails; writes are
    // answered with an error (the peripheral refuses them).
    bool failServices = false;
    QByteArray failCharacteristicsOf;
    bool refuseWrites = false;
};

// 16-byte UUIDs as discovery lists them.
QByteArray SimulatedBleUuid16(uint16_t shortUuid);
// A characteristic of the wireless sensors' own services: id 0x4A000000 | service << 8 | role.
QByteArray SimulatedBleSensorUuid(uint8_t service, uint8_t role);

// A stateful radio for tests: peripherals advertise, accept links, keep subscriptions and the bytes
// written to them, notify, and lose their links when told. Events run on the thread of the test call
// that causes them (as a system callback thread would); writes can be held to run into their limit.
class SimulatedBleRadio : public IBleRadio
{
public:
    explicit SimulatedBleRadio(bool available = true) : mAvailable(available) {}
    ~SimulatedBleRadio() override;

    // The test's side.
    void AddPeripheral(const SimulatedBlePeripheral& peripheral);
    void RemovePeripheral(uint64_t address);
    // One advertisement of a known peripheral, if the radio listens; false otherwise.
    bool Advertise(uint64_t address, int16_t rssi);
    // A value change of a characteristic to every link subscribed to it; the number of deliveries.
    int Notify(uint64_t address, const QByteArray& characteristicUuid, const QByteArray& value);
    // The peripheral goes out of range: its links report the loss; writes find it unreachable.
    void DropLinks(uint64_t address);
    void SetReachable(uint64_t address, bool reachable);
    // Held writes wait until released or their time limit.
    void HoldWrites(bool hold);
    // While set, listening for advertisements fails (the system's watcher stopped working); links stay.
    void RefuseWatching(bool refuse) { mRefuseWatching = refuse; }
    bool IsWatching() const;
    bool IsConnected(uint64_t address) const;
    int LinkCount(uint64_t address) const;
    bool IsSubscribed(uint64_t address, const QByteArray& characteristicUuid) const;
    QVector<QByteArray> Writes(uint64_t address, const QByteArray& characteristicUuid) const;
    // Called with each accepted write's characteristic UUID and bytes, on the writer's thread after
    // the write has returned to the radio, so a simulated device can stand behind the peripheral.
    using WriteHandler = std::function<void(const QByteArray& characteristicUuid, const QByteArray& data)>;
    void SetWriteHandler(uint64_t address, WriteHandler handler);

    // The program's side.
    bool IsAvailable() const override { return mAvailable; }
    bool StartWatching(std::function<void(const BleAdvertisement&)> handler) override;
    void StopWatching() override;
    bool LookUpPeer(uint64_t address, int timeoutMs, BlePeerInfo& info) override;
    std::unique_ptr<IBleLink> OpenLink(uint64_t address) override;

private:
    friend class SimulatedBleLink;
    struct PeripheralState
    {
        SimulatedBlePeripheral peripheral;
        bool reachable = true;
        QVector<QPair<QByteArray, QByteArray>> writes;
        WriteHandler onWrite;
    };
    PeripheralState* FindLocked(uint64_t address);
    const PeripheralState* FindLocked(uint64_t address) const;

    const bool mAvailable;
    std::atomic<bool> mRefuseWatching{false};
    mutable QMutex mLock;
    QWaitCondition mWritesReleased;
    bool mHoldWrites = false;
    QVector<PeripheralState> mPeripherals;
    QVector<class SimulatedBleLink*> mLinks; // not owned: each link removes itself
    // Held while an advertisement is delivered, so none runs once StopWatching has returned.
    mutable std::recursive_mutex mWatchGate;
    std::function<void(const BleAdvertisement&)> mHandler;
};
