#pragma once

#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ble/MeltTempProfile.h"

#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KorvoBLEDriver;
class KorvoOutput;
class KorvoSensor;
class UsbDriver;

namespace Halyx {
class IHardwareAccessory;
class IMeasurement;
class IOutput;
} // namespace Halyx

// The interface of one wireless sensor, reached over Bluetooth LE or its USB cable through a
// KorvoBLEDriver. The driver's events arrive on its transport thread and only leave flags and values
// behind; the root's polls on the data-engine worker turn them into sensors, samples and events.
class BLEInterface : public KorvoInterface, public IKorvoBLEDriverEvents
{
public:
    static constexpr int32_t kSampleBufferSize = 4096;

    BLEInterface(int32_t type, int32_t subtype);
    ~BLEInterface() override;

    // The process-wide switch for the wireless layer's detailed log lines (off by default).
    static void SetVerboseLogging(bool on);
    static bool IsVerboseLogging();
    static void LogVerbose(const char* text);
    // The link-error lines of the polls and the reset (on by default).
    static void SetErrorLogging(bool on);
    static bool IsErrorLogging();
    // A hexadecimal dump of every channel's sample bytes in the data poll (off by default).
    static void SetRawDataLogging(bool on);
    static bool IsRawDataLogging();

    // ---- Identity, connection and removal ----
    QString GetSerialNumber() const override;
    QString GetDeviceLabel() const override { return mDeviceLabel; }
    bool IsVirtualDevice() const override;
    void SetDeviceLabel(const QString& label) override;
    bool SupportsModulonSensors() const override { return true; }
    bool ConnectTo(const QString& address) override;
    bool RequestDisconnect();
    // The link was confirmed by a connection poll since the last connection.
    bool IsLinkConfirmed() const { return mConnectionConfirmed; }
    bool IsConnected() const override;
    void PollForConnections() override;
    QString GetStatistics() const override;
    UsbDriver* GetUsbDriver() const override;
    KorvoBLEDriver* GetBLEDriver() const override { return mDriver; }
    Halyx::ISensor* AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t sensorID,
                              int32_t userChoice, int32_t internal) override;
    bool IsInUse() const override;
    void OnRestored() override;
    int32_t GetLastError() const { return mLastError.load(); }
    QString GetConnectionName() const override;
    bool IsWireless() const override { return true; }
    // When the device clock was last synchronised; null before the first link.
    virtual QDateTime GetLastTimeSync() const { return mLastSyncTime; }
    virtual bool IsTimeSyncInProgress() const { return mSyncInProgress.load(); }

    // ---- Settings in the experiment file ----
    bool OpenIdentity(const QDomElement& element) override;
    bool OpenSettings(const QDomElement& element) override;
    void OpenChannelSettings(int32_t index, const QDomElement& element) override;
    bool SaveSettings(QDomElement& element) const override;
    void SaveChannelSettings(int32_t index, QDomElement& element) const override;

    // ---- What the polls call ----
    void ReconcileChannelSensors(bool connecting);
    bool CompleteConnection();
    int32_t GetRangeIndex(int32_t channelIndex, int32_t rangeIndex) const;
    void RaisePendingGMEvent();
    // A copy of the per-channel sensor ids, taken whole under the lock.
    QVector<int32_t> GetChannelSensorIDs() const;

    // ---- Polling and sampling ----
    bool RegisterFirmwareDevice() override;
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    bool SetUsbDriver(UsbDriver* usbDriver) override;
    void ResetInterface() override;
    bool CanUseHardwareTrigger(const Halyx::IMeasurement* measurement, bool& veryFast) const override;
    bool SetUpHardwareTrigger();

    // ---- Logged data ----
    bool ExportLogData(bool metadataOnly) override;
    bool StopDataLogging();
    int64_t GetLogStartTime() const override;
    bool SupportsLogging() const { return mSupportsLogging; }
    int64_t EstimateLoggingTime(const QVector<double>& periods) const override;
    int64_t GetLoggingTime() const;
    bool StartDataLogging(const QVector<double>& periods, bool flag) override;
    bool UploadActuonCode(const uint8_t* bytes, int32_t size) override;

    // ---- Accessories, melt-temperature programs, magnetic declination ----
    QVector<Halyx::IHardwareAccessory*> GetAccessories(int32_t type) const override;
    QVector<Halyx::IOutput*> GetOutputs() const override;
    int32_t GetAccessoryType() const override;
    bool IsAccessoryConnected() const override;
    bool SetAccessoryType(int32_t type) override;
    bool AddChannelOutput(int32_t outputType, bool claimAccessory) override;
    bool SendAccessoryResetCommand() override;
    bool SetMeltTempProfile(const QString& text) override;
    bool ContinueMeltTempProfile() override;
    bool StartMeltTempCalibration() override;
    bool StartMeltTempCooldown() override;
    bool StopMeltTempOperation() override;
    bool SendMeltTempSetting(int32_t a, int32_t b) override;
    int32_t GetMeltTempStatus();
    bool IsMeltTempCoolingDown() const override;
    void RunAccessoryStep();
    bool AttachAccessoryOutput(int32_t type);
    void DetachAccessoryOutput();
    void StepMeltTempProfile();
    void FinishMeltTempOperation();
    void ComputeMagneticDeclination(double longitude, double latitude, double heightKm);
    void OpenAccessorySettings(const QDomElement& element);
    void SaveAccessorySettings(QDomElement& element) const;

    // ---- Device queries ----
    QString GetFirmwareVersion() const override;
    // The percent of the last battery report. The firmware defines no charging or full state: an
    // out-flag that is given is left as it is, and the log says so.
    int32_t GetBatteryLevel(bool* charging, bool* full) const override;
    bool IsBatteryLow() const override { return mBatteryLow.load(); }
    bool ClearSensorZeros(bool storeCalibration);
    bool CalibrateCO2Zero() override;
    bool ReadStepperInfo(int32_t& stepsToGo1, int32_t& stepsToGo2, int32_t& speed1, int32_t& speed2) override;
    bool ReadServoInfo(bool& busy1, bool& busy2) override;
    bool ExecuteKorvocode(bool run, int32_t program) override;
    bool ReadKorvocodeStatus(bool& running, int32_t& code, bool& flag) override;
    bool SendDeviceCommand1(int32_t value) override;
    bool ReadDeviceState(bool& flag);
    bool ReadOdoProbeInfo(int32_t& version1, int32_t& version2, QString& serial) override;
    bool SendDeviceCommand2(int32_t flag) override;
    void SendKeepAlive() override;
    int32_t ReadSensorStatus(const Halyx::ISensor* sensor) override;
    bool ListChannelSensors(int32_t channelIndex, QVector<QPair<QString, int32_t>>& sensors,
                            bool flag) const override;
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const override;
    bool RequestTimeSync() override;
    void CheckOvercurrent();

    // ---- Calibration storage on the device ----
    bool StoreISEMeasurementID() override;
    bool SetRange(int32_t channelID, int32_t measurementIndex, int32_t range) override;
    bool ReadFactoryCalibration(int32_t channelIndex, int32_t count, QVector<double>& parameters) override;
    bool ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes) override;
    bool WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    bool WriteUserCalibration(int32_t channelID, const uint8_t* bytes, int32_t length) override;
    bool DeleteUserCalibration(int32_t channelID) override;
    bool ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes) override;
    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    bool ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes) override;
    bool ReadStoredConstant(uint8_t* eightBytes) override;
    bool WriteStoredConstant(double value) override;
    bool DeleteStoredConstant() override;
    bool SaveUserCalibration(int32_t channelIndex);
    bool SaveCalibrationInfo();
    bool RestoreUserCalibration(int32_t channelIndex);
    bool RestoreStoredCalibrations();
    bool RestoreStoredConstant();

    // ---- Outputs, device commands and the accessory map ----
    bool ApplyOutputSettings(KorvoOutput* output) override;
    bool SetOutputWaveform(KorvoOutput* output) override;
    bool SetOutputFrequency(KorvoOutput* output) override;
    bool SetOutputDutyCycle(KorvoOutput* output) override;
    bool SetOutputVoltage(KorvoOutput* output) override;
    bool SetLedPixel(int32_t column, int32_t row, int32_t value) override;
    bool SetLedColor(uint32_t color, int32_t value) override;
    bool SendDeviceCommand3() override;
    bool SendAccessoryCommand(int32_t mask, int32_t values) override;
    bool SetServo(int32_t mode, double angleOrSpeed, double seconds) override;
    bool SetStepper(bool on1, double speed1, double acceleration1, double distance1, bool on2, double speed2,
                    double acceleration2, double distance2, int32_t unitIndex) override;
    bool SendDeviceData(int32_t a, int32_t b, const QByteArray& bytes) override;
    bool SetAccessoryCalibration(int32_t mode, double value) override;
    bool SetAccessoryTrigger(int32_t source, double value) override;
    bool SetCounterSettings(double a, double b) override;
    bool SendCounterCommand(int32_t value) override;
    bool SendChannelCommand(Halyx::ISensor* sensor, int32_t value) override;
    bool ResetSensor(int32_t channelID) override;
    bool SendSensorCommand(Halyx::ISensor* sensor, int32_t value, int32_t byteCount) override;
    bool SendSensorGain(Halyx::ISensor* sensor, int32_t gain, bool secondInput);
    bool SupportsStoredCalibration() const override { return true; }
    bool RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keepMeasurements, bool holdOnly,
                             Halyx::IInterfaceChannel* probeChannel) override;
    bool ReplaceChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* replacement,
                              bool keepMeasurements) override;
    bool MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels) override;
    bool RemoveOutput(Halyx::IOutput* output) override;
    bool RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep) override;
    bool AddOutput(Halyx::IOutput* output, Halyx::IInterfaceChannel* channel) override;
    bool SetAccessoryKind(int32_t kind) override;
    void SelectAccessoryKind(int32_t kind) override { SetAccessoryKind(kind); }
    bool RemoveAccessory(int32_t type);

    // ---- IKorvoBLEDriverEvents, on the driver's transport thread ----
    void OnBatteryInfo(uint16_t value, uint16_t level, bool low, bool charging, bool full) override;
    void OnSensorID(int channel, uint16_t sensorId) override;
    void OnSyncComplete() override;
    void OnInterfaceConnected() override;
    void OnInterfaceDisconnected(int code) override;
    void OnInterfaceRemoved() override;
    void OnAccessoryDetect(bool active) override;
    void OnInterfaceError(int code) override;
    void OnDeviceError(uint32_t characteristicId, int code) override;
    void OnBurstEnd(int channel) override;
    void OnKorvocodeEvent(uint8_t event, uint8_t code) override;
    void OnMeltTempEvent(uint8_t event) override;
    void OnGMEvent(uint8_t event) override;
    void OnOverload() override;

protected:
    // The accessory map must not keep an output its channel is about to delete.
    void OnChannelOutputReleased(const Halyx::IOutput* output) override;

    KorvoBLEDriver* mDriver = nullptr; // owned; null while no link exists
    // mDriver as the transport thread may read it: set with the event receiver, cleared before it goes.
    std::atomic<KorvoBLEDriver*> mNotifyingDriver{nullptr};
    QString mDeviceLabel;
    bool mConnectionConfirmed = false;
    std::atomic<bool> mDisconnectRequested{false};
    std::atomic<bool> mErrorPending{false};
    std::atomic<int32_t> mLastError{0};
    bool mKeepInterface = true;
    std::atomic<uint32_t> mBatteryValue{0};
    std::atomic<uint32_t> mBatteryLevel{0};
    std::atomic<bool> mBatteryLow{false};
    bool mSupportsLogging = false;
    int32_t mLogMemorySize = 0;
    int32_t mHarvestedLogLength = -1; // bytes of the log the last harvest read whole; -1 when it did not
    bool mLogDeletePrepared = false;  // PrepareLoggedDataDelete found the harvested log unchanged
    bool mHarvestCancelled = false;   // the page cancelled the harvest under way: no more is read
    uint32_t mNextKeepAliveTick = 0;
    bool mSamplingEnabled = false;
    std::unique_ptr<uint8_t[]> mSampleBuffer;
    int64_t mLogStartTime = 0;
    uint32_t mLogStartOffset = 0;
    // The three below change together on the transport thread; the worker copies them under the lock.
    mutable std::mutex mSensorIdMutex;
    QVector<int32_t> mChannelSensorIDs;
    uint32_t mAwaitedSensorMask = 0;
    uint32_t mConfirmedSensorMask = 0;
    // Plug state the device reported per channel, for the worker to copy onto the channels.
    uint32_t mDetectedChannelMask = 0;
    uint32_t mDetectedChannelsChanged = 0;
    int32_t mSyncBase = -1;
    int32_t mAccessoryChannel = -1;
    QDateTime mLastSyncTime;
    std::atomic<bool> mAccessoryPortActive{false};
    int32_t mDetectedAccessoryKind = 0;
    int32_t mAccessoryKind = 0;
    bool mAccessoryConnected = false;
    std::atomic<bool> mSyncInProgress{false};
    bool mDeclinationPending = false;
    int32_t mCalibrationMode = 2;
    double mCalibrationValue = 2.0;
    int32_t mTriggerSource = 0;
    double mTriggerValue = 0.0;
    int32_t mDeviceSetting1 = 0;
    int32_t mDeviceSetting2 = 0;
    std::atomic<int32_t> mPendingGMEvent{-1};
    std::atomic<bool> mOverloadPending{false};
    bool mOvercurrent = false;
    uint32_t mLastOvercurrentPoll = 0;
    std::unique_ptr<MeltTempProfile> mMeltTemp;             // type 1065 only
    QMap<int32_t, Halyx::IHardwareAccessory*> mAccessories; // owned, except an output a channel carries
    std::atomic<int32_t> mPendingKorvocodeStatus{0};
    // Channels whose triggered burst ended; the worker marks their sensors' pre-trigger data delivered.
    std::atomic<uint32_t> mTriggeredChannelMask{0};
    bool mLastStopResult = false;
    // ConnectTo with a new address while a link exists: the old link's end must not remove this interface.
    bool mReconnecting = false;

private:
    bool IsCableLink() const;
    // Detaches this receiver, then deletes the driver; announce reports the link gone as the
    // driver's own goodbye would.
    void DeleteDriver(bool announce);
    void RegisterWithFirmwareManager();
    void ForgetFirmwareDevice();
    void ApplyCartSubtype();
    void AdoptDeviceName(const QString& name);
    void ReapplyRanges();
    void ReapplyChannelRanges(int32_t channelIndex);
    void SettlePlacedSensor(int32_t channelIndex, KorvoSensor* placed);
    void StoreChannelSensorID(int32_t channelIndex, int32_t id);
    bool AccessoriesRemovable() const;
    void RaisePendingKorvocodeStatus();
    void HandleOverload();
    void ApplyTriggeredChannels();
    void FeedChannel(int32_t channelIndex, KorvoSensor* sensor, int32_t count);
    bool ReadTriggeredBurst(int32_t channelIndex, KorvoSensor* sensor, int32_t count);
    void ComputePendingDeclination();
    void AnnounceConfirmedSensors();
    void ApplyDetectedChannels();
    bool ConfirmLink();
    bool PrepareChannel(int32_t channelIndex, Halyx::IInterfaceChannel* channel);
    bool SetChannelIdle(int32_t channelIndex);

    // --- logged data and calibration storage ---
public:
    // Logged data wait on the device (more than the log's two header bytes).
    bool HasLogData() const override;
    // Stops logging and clears the new-data marker; with erase the log itself goes too.
    bool EraseLoggedData(bool erase) override;
    // True when the last harvest read the whole log and the device still holds just that log.
    bool PrepareLoggedDataDelete() override;
    // EraseLoggedData after a harvest that read the whole log; deleting also needs the preparation.
    // Otherwise refused: the log and its marker stay, so the device offers its data again.
    bool FinishLoggedDataHarvest(bool deleteLog) override;

protected:
    // Applies the first valid bytes of a downloaded log of total bytes to the channel sensors, the
    // root's trigger and the run start.
    void ParseLogImage(const uint8_t* image, int valid, int total, bool metadataOnly);
    // The index of the channel with that ID; the ID itself when no channel has it.
    int32_t ChannelIndexForID(int32_t channelID) const;

    // --- accessories, outputs and device commands ---
private:
    // A channel the user empties is no longer awaited from the device; false for a channel without entry.
    bool ForgetRequestedSensor(const Halyx::IInterfaceChannel* channel);
};
