#pragma once

#include "support/devices/FakeUsbBus.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

// A universal interface behind the fake USB backend: it keeps its registers (written one by one or in
// batches), scan list, plug word, rear-panel accessory, calibration records, port values, sensor
// records and memories, and streams the blocks queued for it on pipe 0x82 while sampling, split into
// reads of the sizes it is given. A read of the empty pipe after a stop ends with a zero-length packet.
// Its firmware side (SimulatedKX900Firmware.cpp): staging RAM with a buffer allocator, program flash,
// the copy of a staged image into the configuration store, unlock and restart, with faults on demand.
class SimulatedKX900 : public FakeUsbDevice
{
public:
    static constexpr uint16_t kKX900ProductId = 12;
    static constexpr uint16_t kKX700ProductId = 14;
    static constexpr uint32_t kBufferBase = 0x20000000;
    static constexpr uint32_t kFlashBase = 0x9D000000;
    static constexpr uint32_t kFlashSize = 0x100000;
    // The second generation keeps the update's unique id in a word of its own here.
    static constexpr uint32_t kUniqueIdAddress = 0xA003FFF0;

    struct RegisterWrite
    {
        uint16_t reg;
        uint16_t channel;
        uint32_t value;
    };

    explicit SimulatedKX900(uint16_t productId = kKX900ProductId);

    void SetFirmwareVersion(int8_t major, int8_t minor, int8_t build);
    // The answer to reads of a channel's sensor identity and datasheet: the record's first bytes.
    void SetSensorRecord(int channel, const QByteArray& record);
    // Answers given to the next identity reads of a channel, oldest first, before the record's own.
    void QueueSensorIds(int channel, const QVector<uint16_t>& ids);
    void SetSensorMemory(int channel, const QByteArray& bytes);
    // A sensor on the port that keeps its samples around a trigger: after the position command (0x0B)
    // its memory reads back the 12-byte answer with the trigger's sample index, after the capture
    // command (0x0C with the byte count) the samples, as many as were asked for.
    void SetTriggerCapture(int channel, int32_t triggerIndex, const QByteArray& samples);
    // Everything written to a port's sensor memory, oldest first.
    QVector<QByteArray> MemoryWrites(int channel) const;
    // The answer to single-sample reads (0x21) of a channel; two zero bytes when none is set.
    void SetChannelSample(int channel, const QByteArray& bytes);
    QByteArray SensorMemory(int channel) const;
    // The calibrations kept on a port's sensor: its memory commands (0xCB 0x01 / 0xCB 0xC5 reads,
    // 0xC3 0xC5 write) select them for the next transfer of that port.
    void SetFactoryCalibration(int channel, const QByteArray& bytes);
    void SetUserCalibration(int channel, const QByteArray& bytes);
    QByteArray UserCalibration(int channel) const;
    // Memory commands a port received, oldest first.
    QVector<QByteArray> SensorCommands(int channel) const;
    // The accessory id; answers queued with QueueRearPanelIds come first. A refused read stalls.
    void SetRearPanelId(uint16_t id);
    void QueueRearPanelIds(const QVector<uint16_t>& ids);
    void RefuseRearPanelRead(bool refuse);
    void SetCalibrationRecord(const QByteArray& record);
    void SetCalibrationBlock(const QByteArray& block);
    // The plug word is register 2 of channel 0.
    void SetPlugWord(uint32_t word) { SetRegister(2, 0, word); }
    void SetRegister(uint16_t reg, uint16_t channel, uint32_t value);
    // Every request of this code stalls while refused.
    void RefuseRequest(uint8_t request, bool refuse);

    // Zero for a register never written.
    uint32_t Register(uint16_t reg, uint16_t channel) const;
    bool HasRegister(uint16_t reg, uint16_t channel) const;
    int RequestCount(uint8_t request) const;
    // Register writes the host made, direct and batched alike, oldest first.
    QVector<RegisterWrite> RegisterWrites() const;
    void ClearRegisterWrites();
    // Register words of the last batch request.
    int LastBatchWords() const;
    QByteArray ScanList() const;
    // Values written to a channel's port, oldest first.
    QVector<uint16_t> PortWrites(int channel) const;
    bool Sampling() const;
    uint16_t StartValue() const;
    // Bytes the device streams once sampling; they wait while it is stopped.
    void QueueStream(const QByteArray& bytes);
    // Sizes of the next stream reads, in order; then whole reads again.
    void SplitStreamReads(const QVector<int>& sizes);

    // Firmware update state.
    QByteArray DeviceMemory(uint32_t address, int length) const;
    QVector<std::pair<uint32_t, uint32_t>> Erased() const;
    // The image the last copy stored; empty when its checksum did not match.
    QByteArray StoredImage() const;
    QVector<int> FinishCodes() const;
    // The word at kUniqueIdAddress; 0 until written.
    uint32_t UniqueId() const;
    uint16_t FlashUnlockCode() const;
    // Program flash at kFlashBase, holding 0x00 until erased: an erase sets 0xFF, a write ANDs into what
    // is there, and neither is taken before the unlock code 2.
    QByteArray Flash(uint32_t address, int length) const;
    // Sizes asked of the buffer allocator, oldest first; the next buffer starts at the given address.
    QVector<uint32_t> Allocations() const;
    void SetNextBufferAddress(uint32_t address);
    // The next `times` requests of this code and direction at this address stall; -1 stalls all of them.
    void FailFirmwareRequest(bool in, uint8_t request, uint32_t address, int times);
    // The next `times` reads of flash at this address answer with their first bit flipped.
    void CorruptFlashReads(uint32_t address, int times);
    // While it writes the store after a copy the version request stalls this many times.
    void SetStoreBusyPolls(int polls);
    // The copy is carried out but its request stalls, as when the device goes busy before answering.
    void DropCopyAnswer(bool drop);

protected:
    UsbTransferStatus OnControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, int length, int* actual) override;
    int ReadPieceLimit(uint8_t endpoint) override;
    bool EndsEmptyRead(uint8_t endpoint) override;

private:
    UsbTransferStatus ControlIn(uint8_t request, uint16_t value, uint16_t index, QByteArray* reply);
    UsbTransferStatus ControlOut(uint8_t request, uint16_t value, uint16_t index, const QByteArray& data);
    void SetRegisterLocked(uint16_t reg, uint16_t channel, uint32_t value);
    // The firmware requests; false for any other request, which the switches above answer.
    bool FirmwareControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                         int length, int* actual, UsbTransferStatus* status);
    UsbTransferStatus FirmwareIn(uint8_t request, uint32_t address, uint8_t* data, int length, int* actual);
    UsbTransferStatus FirmwareOut(uint8_t request, uint32_t address, const QByteArray& data);
    UsbTransferStatus CopyToStore(const QByteArray& data);
    // Whether [address, address + length) lies in the program flash.
    static bool InFlash(uint32_t address, int64_t length);
    QByteArray& FlashLocked();

    QByteArray mFirmwareVersion = QByteArray("\x02\x01\x00", 3);
    std::map<int, QByteArray> mSensorRecords;
    std::map<int, QVector<uint16_t>> mQueuedSensorIds;
    std::map<int, QByteArray> mSensorMemories;
    // A sensor's calibration areas and the transfer its last memory command selected.
    struct KX900SensorPort
    {
        QByteArray factory;
        QByteArray user;
        enum Pending
        {
            None,
            ReadFactory,
            ReadUser,
            WriteUser
        } pending = None;
        int size = 0;
        QVector<QByteArray> commands;
    };
    std::map<int, KX900SensorPort> mSensorPorts;
    std::map<int, QByteArray> mChannelSamples;
    std::map<int, std::pair<int32_t, QByteArray>> mTriggerCaptures;
    std::map<int, QVector<QByteArray>> mMemoryWrites;
    uint16_t mRearPanelId = 0xFFFF;
    QVector<uint16_t> mQueuedRearPanelIds;
    bool mRefuseRearPanel = false;
    bool mRearPanelCommandSeen = false;
    QByteArray mCalibrationRecord;
    QByteArray mCalibrationBlock;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> mRegisters; // (register, channel)
    std::map<uint8_t, bool> mRefused;
    std::map<uint8_t, int> mRequestCounts;
    int mLastBatchWords = 0;
    QVector<RegisterWrite> mRegisterWrites;
    QByteArray mScanList;
    std::map<int, QVector<uint16_t>> mPortWrites;
    bool mSampling = false;
    uint16_t mStartValue = 0;
    QByteArray mPendingStream;
    QVector<int> mSplits;
    QByteArray mDeviceMemory; // from kBufferBase
    uint32_t mNextBuffer = kBufferBase;
    QVector<std::pair<uint32_t, uint32_t>> mErased;
    QByteArray mStoredImage;
    QVector<int> mFinishCodes;
    QByteArray mUniqueId{4, '\0'};
    uint16_t mFlashUnlockCode = 0;
    QVector<uint32_t> mAllocations;
    QByteArray mFlash; // made on first use
    std::map<std::tuple<bool, uint8_t, uint32_t>, int> mFaults;
    std::map<uint32_t, int> mCorruptReads;
    int mStoreBusyPolls = 0;
    int mBusyPollsLeft = 0;
    bool mDropCopyAnswer = false;
};
