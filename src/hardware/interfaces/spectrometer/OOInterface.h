#pragma once

#include "core/numerics/SavitzkyGolay.h"
#include "drivers/spectrometer/SpectrometerDevice.h"
#include "hardware/api/ISpectrometerSettings.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/spectrometer/SpectrumProcessing.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QVector>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class OOInterface;
class UsbDriver;

// The reading thread of one spectrometer interface: it runs the interface's data loop.
class OODataThread : public QThread
{
public:
    explicit OODataThread(OOInterface& owner) : mOwner(owner) {}

protected:
    void run() override;

private:
    OOInterface& mOwner;
};

// A USB spectrometer (types 12, 20 and 27): one channel with the spectrometer sensor, whose first five
// measurements receive time series at the selected wavelength and the next five whole spectra. A
// reading thread takes one spectrum per sample period while sampling; the root's data poll delivers.
class OOInterface : public KorvoInterface, public Halyx::ISpectrometerSettings
{
public:
    static constexpr int32_t kSensorId = 3001;
    static constexpr int32_t kMeasurementCount = 10;
    static constexpr int32_t kMaxAverageCount = 25;
    static constexpr int32_t kSwitchCount = 8;

    explicit OOInterface(int32_t type);
    // Stops, wakes and joins the reading thread before anything else goes.
    ~OOInterface() override;

    // ---- KorvoInterface ----
    bool IsConnected() const override;
    void PollForConnections() override;
    UsbDriver* GetUsbDriver() const override;
    QString GetSerialNumber() const override;
    bool IsInUse() const override { return true; }
    Halyx::ISpectrometerSettings* GetSpectrometerSettings() override { return this; }
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startStamp) override;
    void StopSampling() override;
    bool OpenSettings(const QDomElement& element) override;
    bool SaveSettings(QDomElement& element) const override;
    bool SetUsbDriver(UsbDriver* driver) override;

    virtual bool IsAcquiring() const { return mAcquiring.load(); }
    // Stores the integration time and sends it to the device at once.
    virtual bool ApplyIntegrationTime(int32_t microseconds);

    // ---- Halyx::ISpectrometerSettings ----
    bool SetWavelengthOffset(double nm) override;
    bool SetIntegrationTime(int32_t microseconds) override;
    bool SetAverageCount(int32_t count) override;
    bool SetBoxcarWidth(int32_t halfWidth) override;
    bool SetSelectedWavelength(double nm) override;
    bool SetSmoothingWindow(int32_t window) override;
    bool SetBandwidth(double nm) override;
    bool SetSwitchOutput(int32_t index, bool on) override;
    bool SetIndexedControl22(int32_t index, int32_t value) override;
    bool SetLampTemperature(double kelvin) override;
    bool SetAuxiliaryFlag(bool flag) override;
    bool SetControl20(int32_t value) override;
    bool SetControl21(int32_t value) override;
    double GetWavelengthOffset() const override { return mWavelengthOffset.load(); }
    int32_t GetIntegrationTime() const override { return mIntegrationTime.load(); }
    int32_t GetAverageCount() const override { return mAverageCount.load(); }
    int32_t GetBoxcarWidth() const override { return mBoxcarWidth.load(); }
    double GetSelectedWavelength() const override { return mSelectedWavelength.load(); }
    int32_t GetSmoothingWindow() const override { return mSmoothingWindow.load(); }
    double GetBandwidth() const override { return mBandwidth.load(); }
    bool GetSwitchOutput(int32_t index) const override;
    double GetLampTemperature() const override { return mLampTemperature.load(); }
    bool GetAuxiliaryFlag() const override { return mAuxiliaryFlag.load(); }
    int32_t GetControl20() const override { return mControl20.load(); }
    int32_t GetControl21() const override { return mControl21.load(); }
    bool TakeReference() override;
    bool TakeDark() override;
    bool HasReference() const override;
    bool HasDark() const override;
    bool ClearDarkAndReference() override;
    bool AutoSetIntegrationTime() override;

    // ---- Reading thread ----
    // The thread's body: one read-and-process step per sample period while acquiring.
    void DataLoop();
    // The largest value of one spectrum taken at that integration time; 0 when the read fails.
    double PeakAtIntegrationTime(int32_t microseconds);

    // What tests and the engine read of the state.
    std::vector<double> GetWavelengthTable() const;
    std::vector<double> GetDarkSpectrum() const;
    std::vector<double> GetReferenceSpectrum() const;
    int32_t GetSelectedPixel() const { return mSelectedPixel.load(); }
    int32_t GetHalfWidth() const { return mHalfWidth.load(); }
    void GetUsablePixels(int32_t& first, int32_t& last) const;
    QString GetCalibrationFileName() const;
    // Milliseconds of the settling waits before sampling starts and before dark and reference are
    // taken; tests shorten them.
    void SetSettlingTimes(int32_t startMs, int32_t takeMs);

private:
    // The step of one period, under the data lock.
    void RunStep(double periodSeconds);
    bool LoadWavelengthCalibration();
    bool ApplyIntegrationTimeLocked(int32_t microseconds);
    bool SelectWavelengthLocked(double nm);
    void BuildBlackbodyLocked();
    bool TakeSpectrum(std::vector<double>& target);
    bool ReadSpectrumInto(std::vector<double>& target);
    // Clears the acquiring flag and raises the root's error event once a read failed.
    bool ReportReadFailure();
    void DeliverSeries(const QList<Halyx::IMeasurement*>& measurements);
    void DeliverSpectra(const QList<Halyx::IMeasurement*>& measurements);
    // Diagnostics, under the data lock: with Ctrl and Shift held, K, R or I show the dark, reference or
    // intensity spectrum in the transmittance spectrum's place, no longer than that.
    void ShowDiagnosticSpectrum(std::vector<double>& transmittance) const;
    void WakeThread();
    Halyx::ISensor* SpectrometerSensor() const;
    double ChannelSamplePeriod() const;
    int32_t PixelCount() const { return static_cast<int32_t>(mWavelengths.size()); }

    SpectrometerDevice mDevice;
    std::unique_ptr<OODataThread> mThread;

    // Data lock: the reading thread's step, the attach, the probes and every spectrum below.
    mutable std::mutex mDataLock;
    // Queue lock: the five value queues.
    mutable std::mutex mQueueLock;
    // Wake lock with its condition: sleeps and wakes the reading thread; guards the sampling clock,
    // the deadline and the period.
    std::mutex mWakeLock;
    std::condition_variable mWakeCondition;

    std::atomic<bool> mStop{false};
    std::atomic<bool> mAcquiring{false};
    std::atomic<bool> mReadFailed{false};
    std::atomic<bool> mNewSpectra{false};
    std::atomic<bool> mWaitingForFirstPoll{false};
    // Counts sampling starts and stops, so a search that ends late does not undo them.
    std::atomic<uint32_t> mRunNumber{0};
    QElapsedTimer mSamplingClock;
    int64_t mNextDeadline = 0;
    double mPeriod = 1.0;
    int32_t mSampleCounter = 0;
    int64_t mLastKeepAlive = 0;

    mutable std::mutex mTextLock; // serial number and calibration file name
    QString mSerialNumber;
    mutable QString mCalibrationFileName;

    std::atomic<int32_t> mIntegrationTime{50000};
    std::atomic<double> mWavelengthOffset{0.0};
    std::atomic<double> mSelectedWavelength{500.0};
    std::atomic<int32_t> mSelectedPixel{0};
    std::atomic<double> mBandwidth{0.0};
    std::atomic<int32_t> mHalfWidth{0};
    std::atomic<int32_t> mSmoothingWindow{-1};
    std::atomic<int32_t> mPendingAverageCount{0};
    std::atomic<int32_t> mAverageCount{1};
    std::atomic<int32_t> mBoxcarWidth{0};
    std::array<std::atomic<bool>, kSwitchCount> mSwitchOutputs{};
    // The run started with the keyboard's switch states in place of mSwitchOutputs.
    std::atomic<bool> mSwitchesOverridden{false};
    std::array<std::atomic<int32_t>, kSwitchCount> mIndexedControls{};
    std::atomic<bool> mAuxiliaryFlag{false};
    std::atomic<double> mLampTemperature{3100.0};
    std::atomic<int32_t> mControl20{1};
    std::atomic<int32_t> mControl21{0};
    std::atomic<bool> mIntegrationTimePending{false};
    std::atomic<int32_t> mStartSettleMs{200};
    std::atomic<int32_t> mTakeSettleMs{500};

    // Under the data lock.
    SpectrumProcessor mProcessor;
    int32_t mFirstUsablePixel = 0;
    int32_t mLastUsablePixel = 0;
    std::vector<double> mWavelengths;
    std::vector<double> mBlackbody;
    std::vector<double> mDark;
    std::vector<double> mReference;
    SavitzkyGolayFilter mSmoothing;

    // Under the queue lock: time, value, time, value ... for measurements 0 to 4.
    std::array<std::vector<double>, 5> mQueues;
};
