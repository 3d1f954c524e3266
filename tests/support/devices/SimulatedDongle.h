#pragma once

#include "drivers/bled/BGAPICodec.h"
#include "platform/serial/PseudoTerminal.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// A peripheral within reach of the simulated dongle. UUIDs and the address are kept least
// significant byte first, as the dongle reports them.
struct SimulatedPeripheral
{
    struct Characteristic
    {
        QByteArray uuid;
        QByteArray value;
    };
    struct Service
    {
        QByteArray uuid;
        QVector<Characteristic> characteristics;
    };
    QByteArray address;
    bool publicAddress = true;
    // The advertising data: AD structures.
    QByteArray advertisement;
    int8_t rssi = -60;
    // A peripheral out of range never completes a connection.
    bool answersConnect = true;
    QVector<Service> services;

    // One complete-local-name structure.
    static QByteArray NameAd(const QByteArray& utf8Name);
};

// The USB Bluetooth LE dongle at the far end of a serial line: it answers every command with its
// response, scans (reporting its peripherals when the test makes them advertise), connects, serves
// attribute discovery, reads and writes, and sends notifications once they are enabled. Message
// layouts follow the dongle's binary protocol (assumed layout where field widths are open).
class SimulatedDongle
{
public:
    struct Command
    {
        uint8_t cls;
        uint8_t id;
        QByteArray payload;
    };
    struct Write
    {
        uint16_t handle;
        QByteArray data;
    };

    SimulatedDongle(const QString& folder, const QString& name);
    ~SimulatedDongle();
    SimulatedDongle(const SimulatedDongle&) = delete;
    SimulatedDongle& operator=(const SimulatedDongle&) = delete;

    bool IsValid() const { return mLine != nullptr && mLine->IsValid(); }
    // Handles are given out in order: service, then per characteristic its declaration, value and
    // client configuration descriptor. Returns the peripheral's index.
    int AddPeripheral(const SimulatedPeripheral& peripheral);
    // A scan response of that peripheral, when the dongle is discovering; false otherwise.
    bool Advertise(int index);
    // A notification of the characteristic's value, when the link is up and it was enabled.
    bool Notify(int index, const QByteArray& charUuid, const QByteArray& value);
    // The link drops with that reason.
    bool DropLink(int index, uint16_t reason);
    // The value handle of a characteristic; 0 when unknown.
    uint16_t ValueHandle(int index, const QByteArray& charUuid) const;
    // Called on the dongle's thread, after the write's response went out, with the characteristic's
    // UUID and the bytes written to its value (not its client configuration).
    using WriteHandler = std::function<void(const QByteArray& charUuid, const QByteArray& data)>;
    void SetWriteHandler(int index, WriteHandler handler);
    // Responses then carry this result code for reads (non-zero: failure).
    void SetReadResult(uint16_t result) { mReadResult = result; }
    bool SendRaw(const QByteArray& bytes);

    QVector<Command> Commands() const;
    QVector<Write> Writes() const;
    bool Discovering() const { return mDiscovering; }
    bool ActiveScanning() const { return mActive; }
    // The dongle is pulled out: the line hangs up.
    void Unplug();

private:
    struct Attribute
    {
        uint16_t handle;
        QByteArray uuid;
    };
    struct Slot
    {
        SimulatedPeripheral peripheral;
        QVector<Attribute> attributes;
        QVector<uint16_t> serviceStarts;
        QVector<uint16_t> serviceEnds;
        int connection = -1;
        QVector<uint16_t> enabledHandles;
        WriteHandler onWrite;
    };
    void Listen();
    void Handle(const BGAPI::Packet& command);
    int SlotByConnection(int connection) const; // caller holds mLock
    bool Send(const QByteArray& bytes);

    std::unique_ptr<PseudoTerminal> mLine;
    mutable QMutex mLock;
    QVector<Slot> mSlots;
    QVector<Command> mCommands;
    QVector<Write> mWrites;
    uint16_t mNextHandle = 1;
    int mNextConnection = 0;
    std::atomic<bool> mDiscovering{false};
    std::atomic<bool> mActive{false};
    std::atomic<uint16_t> mReadResult{0};
    std::atomic<bool> mStop{false};
    std::thread mListener;
};
