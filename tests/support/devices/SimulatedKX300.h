#pragma once

#include "FakeUsbBus.h"
#include "platform/serial/PseudoTerminal.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// The KX300 interface as its firmware keeps it: the last accepted configuration block, the streaming
// flag, the signal generator's settings and the voltages on its converter inputs. It answers the
// command blocks and builds the tagged packets its configuration asks for. The transports below carry
// its bytes over USB or a serial line. Thread-safe.
class SimulatedKX300
{
public:
    struct Command
    {
        QByteArray cdb;  // 6 bytes (or the single identify byte on a serial line)
        QByteArray data; // the data phase sent with it
    };

    // Converter input 0-5 reads that many volts (after the input's gain).
    void SetInput(int code, double volts);
    // Counter value reported for digital input k.
    void SetCount(int input, uint16_t count);
    // The next n configuration blocks are refused whatever their checksum.
    void RefuseConfigurations(int n);
    // Byte 32 of the identification reply, the revision's first letter.
    void SetRevisionLetter(char letter);

    QByteArray Configuration() const;
    bool IsStreaming() const;
    QVector<Command> Commands() const;
    // Packets the device would send now: count sample packets of the configured entries.
    QByteArray Samples(int count) const;
    // An edge packet: the new states of the four inputs at the time in units of 100 us.
    static QByteArray EdgePacket(uint8_t states, uint32_t time100us);

    // ---- Wire side ----
    // A serial line delivers these bytes to the device; the reply bytes it writes back.
    QByteArray OnSerialBytes(const QByteArray& bytes);
    // A vendor request; false stalls it.
    bool OnVendorRequest(bool in, uint8_t request, uint16_t value, uint16_t index, QByteArray& data,
                         int length);

private:
    // Runs one command; data holds the data-out phase, reply gets the data-in phase. False refuses it.
    bool Execute(const QByteArray& cdb, const QByteArray& data, QByteArray& reply);
    QByteArray SampleLocked() const;
    int EntriesLocked(QVector<int>& codes, int& digital) const;

    mutable QMutex mLock;
    QByteArray mConfig = QByteArray(32, '\0');
    bool mStreaming = false;
    std::array<double, 6> mInputs{};
    std::array<uint16_t, 4> mCounts{};
    int mRefusals = 0;
    char mRevisionLetter = 'U';
    QVector<Command> mCommands;
    QByteArray mSerialPending; // bytes of a command block or data phase not complete yet
};

// The device behind the fake USB backend: vendor requests carry the command blocks, the stream leaves
// on bulk IN 0x82.
class SimulatedKX300Usb : public FakeUsbDevice
{
public:
    SimulatedKX300Usb();
    SimulatedKX300& Device() { return mDevice; }
    // The device streams count sample packets, or raw bytes.
    void Stream(int count);
    void StreamBytes(const QByteArray& bytes);

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;

private:
    SimulatedKX300 mDevice;
};

// The device at the far end of a pseudo terminal, answering on a thread of its own.
class SimulatedKX300Line
{
public:
    SimulatedKX300Line(const QString& folder, const QString& name);
    ~SimulatedKX300Line();
    bool IsValid() const { return mTerminal.IsValid(); }
    SimulatedKX300& Device() { return mDevice; }
    void Stream(int count);

private:
    SimulatedKX300 mDevice;
    PseudoTerminal mTerminal;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};
