#pragma once

#include "FakeUsbBus.h"
#include "SimulatedUsbSerialBridge.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <cstdint>

// The serial KX100 interface: a ROM loader at 19,200 baud that takes checksummed load records and runs
// what was loaded, a RAM patch that moves the line to the rate its divisor byte names, and the main
// firmware that takes the sampling commands and streams tagged sample packets. Bytes sent at a rate the
// device is not listening at are lost, as on a real line.
class SimulatedKX100
{
public:
    enum class Stage
    {
        Rom,
        Patch,
        Main,
    };
    struct Record
    {
        uint32_t address;
        int length;
    };

    // Starts with the main firmware already running (a device that was loaded before).
    void StartInMain(unsigned rate = 19200);
    // The load record with this 0-based number (counted over the device's life) gets a wrong echo.
    void CorruptEchoOfRecord(int record);
    // Raw 16-bit values of analog inputs 0-2 and the counts of digital inputs 0-1 for sample packets.
    void SetInputs(const QVector<int16_t>& analog, const QVector<int16_t>& counts = {});

    Stage GetStage() const;
    unsigned GetRate() const;
    QVector<Record> Records() const;
    // What the main firmware was loaded with (the bytes of the load that the second execute ran).
    QByteArray LoadedFirmware() const;
    // Command frames the main firmware took, in order.
    QVector<QByteArray> Commands() const;
    bool IsStreaming() const;

    // The host's bytes at the host's line rate; returns what the device answers.
    QByteArray Receive(const QByteArray& bytes, unsigned hostRate);
    // While streaming: count sample packets as the main firmware sends them.
    QByteArray SamplePackets(int count) const;

private:
    QByteArray TakeFrame();
    QByteArray Handle(const QByteArray& frame);
    QByteArray SamplePacketLocked() const;
    int FrameLength() const;

    mutable QMutex mLock;
    Stage mStage = Stage::Rom;
    unsigned mRate = 19200;
    QByteArray mPending;
    QByteArray mLoad;
    QByteArray mFirmware;
    QVector<Record> mRecords;
    QVector<QByteArray> mCommands;
    int mBadEchoRecord = -1;
    bool mStreaming = false;
    uint8_t mChannels = 0;
    uint8_t mModes = 0;
    QVector<int16_t> mAnalog{0, 0, 0};
    QVector<int16_t> mCounts{0, 0};
};

// The KX100 on the line of the maker's USB serial bridge, as the hardware root finds it.
class SimulatedKX100Bridge : public SimulatedUsbSerialBridge
{
public:
    SimulatedKX100& Device() { return mDevice; }
    // The line rate the bridge is set to.
    unsigned HostRate() const;
    // While the device streams, count sample packets arrive on the line.
    void StreamSamples(int count);

    bool BulkWrite(uint8_t endpoint, const uint8_t* buffer, int length, int* actual) override;

private:
    SimulatedKX100 mDevice;
};

// The same KX100 behind the bridge chip as a device on the simulated USB bus, for the root's own scan:
// the chip's vendor requests set the line rate, bulk OUT 0x02 goes out on the line and the device's
// answers come back on bulk IN 0x82.
class FakeKX100BridgeDevice : public FakeUsbDevice
{
public:
    FakeKX100BridgeDevice() : FakeUsbDevice(0x0945, 0x0100, false) {}
    SimulatedKX100& Device() { return mDevice; }
    // While the device streams, count sample packets arrive on the line.
    void StreamSamples(int count);
    // Raw bytes on the line, as a faulty device might send them.
    void SendOnLine(const QByteArray& bytes);

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;
    void OnWrite(uint8_t endpoint, const QByteArray& bytes) override;

private:
    SimulatedKX100 mDevice;
    unsigned mHostRate = 9600;
};
