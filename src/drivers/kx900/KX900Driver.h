#pragma once

#include "drivers/serial/ByteFifo.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class KX900Driver;
class UsbDriver;

// The receive thread of a KX900Driver: it only runs the driver's sample loop.
class KX900Thread : public QThread
{
public:
    explicit KX900Thread(KX900Driver* driver) : mDriver(driver) {}

protected:
    void run() override;

private:
    KX900Driver* mDriver; // not owned; the driver owns this thread
};

// The protocol object of the universal interfaces: each operation is one vendor request, sampling is
// configured through numbered 32-bit registers (sent one by one or gathered into one batch request), and
// a receive thread moves the sample stream into one byte FIFO that the owning interface drains.
class KX900Driver
{
public:
    static constexpr int kFifoCapacity = 262144;
    static constexpr int kReadBytes = 16384;
    static constexpr uint8_t kStreamPipe = 0x82;
    static constexpr int kCalibrationRecordBytes = 104;
    static constexpr int kCalibrationBlockBytes = 48;
    static constexpr uint32_t kCalibrationMagic = 0xC0EDBABE;

    KX900Driver();
    KX900Driver(const KX900Driver&) = delete;
    KX900Driver& operator=(const KX900Driver&) = delete;
    // Stops the receive thread (a blocked read is aborted) and waits for it, however long it takes.
    ~KX900Driver();

    // ---- Transport ----
    // Not owned; null attaches the null driver. Waits until the receive thread has let go of the old one.
    bool SetUsbDriver(UsbDriver* driver);
    // Null while the null driver is attached.
    UsbDriver* GetUsbDriver() const;

    // ---- Identity and sampling ----
    bool GetFirmwareVersion(int* major, int* minor, int* build);
    bool ResetSampling();
    bool StartSampling(uint16_t startValue);
    bool StopSampling();
    // Takes up to length bytes of the stream; true when bytes were taken or the stream is running.
    bool ReadSampleData(uint8_t* buffer, int length, int* count = nullptr);
    // Stream bytes waiting in the FIFO.
    int AvailableSampleBytes();
    bool SetRegister(uint16_t reg, uint16_t channel, uint32_t value);
    bool FlushBatch();
    // 0 when the request fails.
    uint32_t ReadRegister(uint16_t reg, uint16_t channel);
    bool WriteScanList(const std::vector<uint8_t>& channels);
    bool ReadSample(uint16_t channel, uint8_t* buffer, int length, int* count = nullptr);

    // ---- Sensors and accessories ----
    // 0 when no stable id was read.
    uint32_t ReadStableSensorId(uint16_t channel);
    bool ReadDatasheetBytes(uint16_t channel, uint8_t* buffer, int length, int* count = nullptr);
    bool ReadMemory(uint16_t channel, uint8_t* buffer, int length, int* count = nullptr);
    bool WriteMemory(uint16_t channel, const uint8_t* data, int length);
    bool WritePortValue(uint16_t channel, uint16_t value);
    // The accessory id; -1 when a request fails.
    int32_t ReadRearPanelID();
    // 0 when no stable id was read.
    uint32_t ReadStableRearPanelID();
    bool ReadCalibration(uint8_t* record, int length = kCalibrationRecordBytes);
    // The block is zeroed first; true only for a block that carries the magic and its own length.
    bool ReadCalibrationBlock(uint8_t* block);

    // ---- Firmware update ----
    bool ReadDeviceMemory(uint32_t address, uint8_t* buffer, int length, int* count = nullptr);
    bool WriteDeviceMemory(uint32_t address, const uint8_t* data, int length);
    // The device address of a buffer of that size, 0 when the request fails.
    uint32_t AllocateDeviceBuffer(uint32_t size);
    bool SetFlashUnlock(uint16_t code);
    bool EraseDeviceRange(uint32_t address, uint32_t length);
    bool CopyImageToStore(uint32_t bufferAddress, const uint8_t* image, uint32_t length);
    bool FinishUpdate(int code);
    // The one's complement of the 32-bit sum of the image's little-endian words, zero-padded.
    static uint32_t ImageChecksumComplement(const uint8_t* image, uint32_t length);

    // ---- Register encodings ----
    // A phase in millidegrees as a fraction of a turn scaled to 2^32.
    static uint32_t PhaseRegisterValue(int64_t millidegrees);
    // A duty cycle in percent, 100 % giving 0xFFFFFFFF.
    static uint32_t DutyCycleRegisterValue(double percent);

    // Set and cleared by the owning interface around a whole sampling configuration.
    void SetBatchMode(bool on) { mBatchMode = on; }
    bool IsBatchMode() const { return mBatchMode; }

    // The receive thread's wait between reads while streaming (a trigger run polls faster).
    void SetPollInterval(int milliseconds) { mWaitMs.store(milliseconds); }

    bool IsStreaming() const { return mStreaming.load(); }
    bool HasOverflowed() const { return mOverflow.load(); }
    bool HasReadError() const { return mReadError.load(); }

private:
    friend class KX900Thread;

    void SampleLoop();
    void Wake();
    // The receive thread's read of up to kReadBytes; false when the transfer failed.
    bool ReadStream(UsbDriver* driver, int* count);
    void FreeBlockedRead(UsbDriver* driver);
    UsbDriver& Driver() const { return *mDriver.load(); }
    // One read of the accessory id: false when a request fails, the id otherwise.
    bool ReadRearPanelIDOnce(uint16_t* id);
    // Up to ten rounds of read until four equal answers in a row; 0 when none came.
    template <typename Read> static uint32_t ReadStable(Read read);

    std::atomic<UsbDriver*> mDriver;
    std::vector<uint32_t> mBatch;
    KX900Thread mThread;
    ByteFifo mFifo{kFifoCapacity};
    QMutex mFifoMutex;
    QWaitCondition mWakeCondition;
    // Signalled by the receive thread when the stream runs dry after a stop.
    QWaitCondition mStoppedCondition;
    QMutex mWakeMutex;
    // Held by the receive thread while it reads, so a detach waits for the read to end.
    QMutex mReadMutex;
    std::unique_ptr<uint8_t[]> mReadBuffer;
    std::atomic<int> mWaitMs{10};
    // Counts the starts: the receive thread drops what a read of an earlier run brought.
    std::atomic<int> mRun{0};
    std::atomic<bool> mStopThread{false};
    std::atomic<bool> mStopWhenEmpty{false};
    std::atomic<bool> mStreaming{false};
    std::atomic<bool> mOverflow{false};
    std::atomic<bool> mReadError{false};
    bool mWakePending = false; // under mWakeMutex
    bool mBatchMode = false;
};
