#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <atomic>
#include <cstdint>
#include <functional>

class UsbDriver;

// The USB function generator (type 11): one output whose every setting goes to the device as one
// vendor request, and whose measured RMS value and overcurrent state are read back once a second.
class DFGInterface : public KorvoInterface
{
public:
    static constexpr int32_t kType = 11;
    // Readings of the output that GetOutputStatus answers.
    static constexpr int32_t kRmsReading = 0;
    static constexpr int32_t kOvercurrentReading = 1;
    static constexpr int64_t kStatusPollMs = 1000;

    DFGInterface();
    ~DFGInterface() override;

    QVector<Halyx::IOutput*> GetOutputs() const override;
    void PollForConnections() override { PollOutputStatus(); }
    void PollForData() override { PollOutputStatus(); }
    UsbDriver* GetUsbDriver() const override { return mDriver.load(); }
    // Stores the driver; a driver gets the output's complete settings at once.
    bool SetUsbDriver(UsbDriver* driver) override;
    bool IsInUse() const override { return true; }
    bool PrepareSampling() override;
    void StopSampling() override;
    bool SaveSettings(QDomElement& element) const override;
    bool GetOutputStatus(const KorvoOutput* output, int32_t reading, double& value) const override;

    // Switching: an output switched on first gets every other setting, then the switch request.
    bool ApplyOutputSettings(KorvoOutput* output) override;
    using KorvoInterface::ApplyOutputSettings;
    // Sends every setting of the first channel's output, the switch first when withEnable.
    bool ApplyOutputSettings(bool withEnable);
    bool SetOutputWaveform(KorvoOutput* output) override;
    bool SetOutputFrequency(KorvoOutput* output) override;
    bool SetOutputScale(KorvoOutput* output) override;
    bool SetOutputVoltage(KorvoOutput* output) override;
    bool SetOutputOffset(KorvoOutput* output) override;
    bool SetOutputVoltageLimit(KorvoOutput* output) override;
    bool SetOutputCurrentLimit(KorvoOutput* output) override;
    bool SetOutputSweepType(KorvoOutput* output) override;
    bool SetOutputSweepStart(KorvoOutput* output) override;
    bool SetOutputSweepEnd(KorvoOutput* output) override;
    bool SetOutputSweepStep(KorvoOutput* output) override;
    bool SetOutputSweepDuration(KorvoOutput* output) override;

    // Reads overcurrent and RMS when a second has passed since the last read; raises the output's
    // events for what changed.
    void PollOutputStatus();
    bool IsOvercurrent();
    // The RMS reading in thousandths; 0 when it cannot be read.
    int32_t ReadRms();
    // One vendor request carrying a 32-bit value: the low half as value, the high half as index.
    bool SendRequest(int request, int32_t value);

    int32_t GetUsbProductId() const { return mUsbProductId; }
    // Milliseconds of a monotonic clock; tests set their own.
    void SetClock(std::function<int64_t()> clock) { mClock = std::move(clock); }
    // The device code of a wave type; 0 for one the device does not know.
    static int32_t DeviceWaveCode(int32_t waveType);

private:
    KorvoOutput* FirstOutput() const;
    // A 4-byte little-endian reading; false when the request fails or answers short.
    bool ReadWord(int request, int32_t& value);

    std::atomic<UsbDriver*> mDriver{nullptr}; // the root's; stale once the root detaches it
    std::atomic<int64_t> mLastStatusPoll{0};
    std::atomic<bool> mOvercurrent{false};
    std::atomic<int32_t> mRms{0};
    int32_t mUsbProductId = 0;
    std::function<int64_t()> mClock;
};
