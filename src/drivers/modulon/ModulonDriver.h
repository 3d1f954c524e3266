#pragma once

#include "drivers/serial/ByteFifo.h"

#include <QDomElement>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ModulonDriver;
class UsbDriver;

// The receive thread of a ModulonDriver: it only runs the driver's stream loop.
class ModulonThread : public QThread
{
public:
    explicit ModulonThread(ModulonDriver* driver) : mDriver(driver) {}

protected:
    void run() override;

private:
    ModulonDriver* mDriver; // not owned; the driver owns this thread
};

// Why the stream ended; GetStreamError returns one of these.
struct ModulonStreamError
{
    enum Enum
    {
        None = 0,
        ReadFailed = 1,
        DeviceOverflow = 2,
        HostOverflow = 3,
        BadRecord = 4,
    };
};

// The 16-byte channel status record, kept raw where nothing in the program interprets it.
struct ModulonChannelStatus
{
    int8_t state = 0; // 2: the interface's hardware FIFO overflowed
    uint8_t flag = 0;
    int16_t words[4] = {};
    bool sensorPresent = false;
    uint8_t flags[3] = {};
    int8_t extra = 0;
};

// Where a sensor memory request points: none, an 8-bit address, a 16-bit address as high and low byte,
// or a bank with a 16-bit address. The bank travels in the high byte of the index.
struct ModulonAddress
{
    uint16_t value = 0;
    uint8_t bank = 0;

    static ModulonAddress None() { return {}; }
    static ModulonAddress Byte(uint8_t address) { return {address, 0}; }
    static ModulonAddress Word(uint8_t high, uint8_t low) { return {uint16_t(high << 8 | low), 0}; }
    static ModulonAddress Banked(uint8_t bank, uint8_t high, uint8_t low)
    {
        return {uint16_t(high << 8 | low), bank};
    }
};

// The protocol object of the wired sensor-bus USB interfaces: each operation is one vendor request,
// sent plainly or through the device's request tunnel, and a receive thread splits the multiplexed
// sample stream of pipe 0x82 into one byte FIFO per channel, which the owning interface polls.
class ModulonDriver
{
public:
    static constexpr int kFifoCapacity = 0x40000;
    static constexpr uint8_t kStreamPipe = 0x82;
    static constexpr int kStreamReadBytes = 4096;
    static constexpr uint16_t kChannelNotSampled = 0xFFFF;

    explicit ModulonDriver(bool startThread);
    ModulonDriver(const ModulonDriver&) = delete;
    ModulonDriver& operator=(const ModulonDriver&) = delete;
    // Stops the receive thread (a blocked read is aborted) and waits for it, however long it takes.
    ~ModulonDriver();

    // ---- Transport ----
    // Not owned; null detaches. Only while the stream is stopped.
    void SetUsbDriver(UsbDriver* driver);
    UsbDriver* GetUsbDriver() const { return mDriver.load(); }
    bool RequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length, int* actual);
    bool RequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, int length);
    bool QueryTunnelEndpoints();
    uint8_t GetTunnelOutPipe() const { return mTunnelOutPipe.load(); }
    uint8_t GetTunnelInPipe() const { return mTunnelInPipe.load(); }

    // ---- The measuring road ----
    // Discards every channel FIFO and makes count empty ones; only while the stream is stopped.
    void SetChannelCount(int count);
    int GetChannelCount() const;
    bool GetDeviceInfo(int* major, int* minor, uint8_t* buffer = nullptr, int length = 0, int which = 0);
    bool ConfigureStopMode();
    bool GetStopSendsByte() const { return mStopSendsByte; }
    bool GetDrainAfterStop() const { return mDrainAfterStop; }
    // 0 when no stable id was read.
    uint32_t ReadStableSensorId(int channel);
    // Reads the datasheet image stored in the sensor and converts it into the empty "Sensor" element.
    bool ReadSensorDatasheet(int channel, QDomElement* element);
    bool ReadSample(int channel, uint8_t* buffer, int length, int* actual);
    bool ConfigureChannel(int channel, uint16_t period, uint16_t sampleSize, bool reserved, bool sendReset,
                          bool milliseconds, uint8_t reserved2 = 0);
    // One entry per channel; kChannelNotSampled leaves a channel out.
    bool StartStreaming(const std::vector<uint16_t>& entries);
    bool StopChannel(int channel, uint16_t value);
    // Whole samples from the channel's FIFO; false once the stream has ended and the FIFO is empty.
    bool ReadChannelData(int channel, uint8_t* buffer, int max, int sampleSize, int* count);
    int GetStreamError() const { return mStreamError.load(); }
    bool IsStreaming() const { return mStreaming.load(); }
    bool ReadSensorPresence(uint32_t* mask);
    bool ReadChannelStatus(int channel, ModulonChannelStatus* status);
    bool IsSensorPresent(int channel, bool* flag = nullptr);
    bool ReadSensorBlock(int channel, uint16_t command, uint8_t* buffer, int length, int* actual);
    bool WriteSensorBlock(int channel, uint16_t command, const uint8_t* data, int length);
    bool ReadMemory(int channel, ModulonAddress address, uint8_t* buffer, int length, int* actual = nullptr);
    // A length of 0 sends the request alone: a command to the sensor.
    bool WriteMemory(int channel, ModulonAddress address, const uint8_t* data, int length);
    bool SetHostControl(bool on);
    bool ReadBatteryStatus(uint32_t* level, bool* charging, bool* full);

    // ---- Handheld file commands ----
    // The handle, 0 on failure. Opens are not to overlap: callers run them from one thread.
    uint16_t OpenRemoteFile(const QString& path, uint32_t modeA, uint32_t modeB, uint32_t create);
    bool CloseRemoteFile(uint16_t handle);
    bool DeleteRemoteFile(const QString& path);
    bool GetRemoteFileInfo(uint16_t handle, uint8_t* info);
    uint16_t FindNextRemoteEntry(uint16_t directory);
    bool ReadRemoteFile(uint16_t handle, uint8_t* buffer, int length, int* actual);
    bool WriteRemoteFile(uint16_t handle, const uint8_t* data, int length);

    // ---- Log store of the datalogger with logged runs ----
    bool ReadLogFileCounts(uint16_t* datasheetFiles, uint16_t* logFiles);
    bool GetLogFileSize(uint16_t fileId, uint32_t* size);
    bool SetLogFilePosition(uint16_t fileId, uint16_t index, uint32_t position);
    bool ReadLogFileData(uint16_t fileId, uint8_t* buffer, int length, int* actual);
    static uint16_t DatasheetFileId(int n) { return uint16_t(0x1000 | (n & 0xFFF)); }
    static uint16_t LogFileId(int n) { return uint16_t(0x2000 | (n & 0xFFF)); }

    // ---- Device memory, processor, JTAG and service requests (firmware update) ----
    bool ReadDeviceMemory(uint32_t address, uint8_t* buffer, int length, int* actual = nullptr);
    bool WriteDeviceMemory(uint32_t address, const uint8_t* data, int length);
    bool SetCpuReset(bool hold);
    bool ReadProgramFlag();
    int ReadHardwareGeneration();
    bool SetFlashUnlock(uint16_t generation);
    bool ClockJtagBit(bool tms, bool tdi, bool* tdo = nullptr);
    bool ShiftJtagBits(int bitCount, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo = nullptr);
    bool WritePipeBlock(const uint8_t* block, int length, uint32_t blockNumber);
    bool WriteDisplayText(uint16_t position, const QString& text);
    bool ReadStore(uint32_t address, uint8_t* buffer, int length, int* actual = nullptr);
    bool WriteStore(uint32_t address, const uint8_t* data, int length);
    bool ReadFlash(uint32_t address, uint8_t* buffer, int length, int* actual = nullptr);
    bool ProgramFlash(uint32_t address, const uint8_t* data, int length);
    bool EraseFlashSector(uint32_t address);
    bool SendCompletionCode(int code);
    bool StartMassErase();
    bool ReadAuxMemory(uint32_t address, uint8_t* buffer, int length, int* actual = nullptr);
    bool ReadSubDevice(uint16_t offset, uint8_t* buffer, int length);
    bool WriteSubDevice(uint16_t offset, const uint8_t* data, int length);
    // subCommand 0x11, 0x17 or 0x1B.
    bool CommitImage(uint8_t subCommand, uint32_t target, uint32_t source, uint32_t length);
    bool ResetRadioModule();
    bool ReadModuleSerial(uint8_t* buffer, int length, int* actual);
    bool WriteModuleSerial(const uint8_t* data, int length);
    bool RunFirmware(uint32_t address);
    bool ReadCommitStatus(int32_t* status);
    bool SendAccessoryCommand(uint16_t command, uint8_t argument, const uint8_t* data = nullptr,
                              int length = 0);
    bool ReadAccessoryInfo(uint8_t* buffer, int length, uint16_t* word = nullptr);
    bool ReadComponentVersions(uint32_t* first, uint32_t* second, uint32_t* third);
    bool SetRadioBootMode(uint16_t mode);
    bool ReadVersionWord(uint16_t selector, uint16_t* word);
    bool WriteParameterBlock(uint16_t value, uint8_t indexLow, const uint8_t* data, int length);
    bool SetModuleParity(uint16_t parity);
    bool SetIapState(int state);

    // ---- Receive loop ----
    // Run by ModulonThread until the driver is destroyed.
    void StreamLoop();
    // One round of the loop without its wait. Tests, the fuzz target and the benchmark drive it by hand
    // on an object made without its thread.
    void RunStreamRound();

private:
    bool TunnelIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length, int* actual);
    bool TunnelOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, int length);
    bool ServiceIn(uint8_t subCommand, uint16_t value, uint8_t indexLow, uint8_t* buffer, int length,
                   int* actual = nullptr);
    bool ServiceOut(uint8_t subCommand, uint16_t value, uint8_t indexLow, const uint8_t* data, int length);
    void ParseStream(const uint8_t* bytes, int length);
    void EndStream(ModulonStreamError::Enum error, const char* message);
    void WakeThread();
    bool OnStreamThread() const;

    std::atomic<UsbDriver*> mDriver{nullptr}; // not owned
    std::atomic<uint8_t> mTunnelOutPipe{0};
    std::atomic<uint8_t> mTunnelInPipe{0};
    std::atomic<bool> mStreaming{false};
    std::atomic<int> mStreamError{0};
    bool mStopSendsByte = false;
    bool mDrainAfterStop = false;
    ModulonThread mThread{this};
    // Guards the channel FIFOs and the parser state below.
    mutable QMutex mFifoMutex;
    QWaitCondition mWakeCondition;
    // Tells a stop that the thread has taken it and left its read; paired with mWakeMutex.
    QWaitCondition mStoppedCondition;
    QMutex mWakeMutex;
    bool mWakePending = false; // under mWakeMutex
    // A tunnelled request is several transfers: the owner's requests and the receive thread's status
    // read after a failed read must not interleave.
    QMutex mRequestLock;
    std::atomic<bool> mStopThread{false};
    std::atomic<bool> mStopRequested{false};
    std::atomic<int> mSkipWaits{0};
    std::vector<std::unique_ptr<ByteFifo>> mFifos;
    int mParseState = 4;
    int mRemaining = 0;
    int mCurrentChannel = 0;
    std::unique_ptr<uint8_t[]> mReadBuffer; // the loop's read buffer, made once
};
