#pragma once

#include "hardware/interfaces/KorvoInterface.h"

#include <QStringList>

#include <cstdint>
#include <memory>

class ModulonDriver;
class UsbDriver;

// A wired sensor-bus USB interface (link interfaces, handheld and tablet dataloggers): it finds the
// sensors plugged into its ports by their ids, configures and starts their streams together and moves
// each channel's bytes into the sensor on it. All device traffic goes through the ModulonDriver it owns
// while a USB device is attached.
class ModulonInterface : public KorvoInterface
{
public:
    explicit ModulonInterface(int32_t type);
    ~ModulonInterface() override;

    bool SupportsModulonSensors() const override { return true; }
    UsbDriver* GetUsbDriver() const override;
    // Attaches the device (null detaches); always true.
    bool SetUsbDriver(UsbDriver* driver) override;
    void PollForConnections() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    void PollForData() override;
    // One sample of the measurement's sensor, fed as a single read.
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    // The parts of the sensor that are present, as its status command reports them; -1 when unread.
    int32_t ReadSensorStatus(const Halyx::ISensor* sensor) override;
    // The period nearest to the one asked for that the device samples the sensor at: whole
    // milliseconds, steps of 50 us on the handheld, the burst series for a trigger sensor in burst
    // mode; 0 for a sensor on none of its channels.
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    // A sensor that cannot be removed, or the root's reattachment, keeps the interface after its
    // device has gone.
    bool IsInUse() const override;
    // The sensors selectable on the channel: the range-by-command group for such a sensor, the fixed
    // choices of the dataloggers' built-in channels, else the plug-in sensors.
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    // Sensor access on the port whose channel has that id; each false without a device.
    bool ResetSensor(int32_t channelID) override;
    bool ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes) override;
    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    // True only when exactly length bytes came.
    bool ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes) override;
    bool WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes) override;
    using KorvoInterface::WriteUserCalibration;
    // The calibration records stored in the sensor, 16 bytes each, as 16.16 fixed-point values (doubles
    // for the photogate adapters); false unless every record came.
    bool ReadFactoryCalibration(int32_t channelIndex, int32_t count, QVector<double>& parameters) override;
    bool ReadSensorDatasheet(int32_t channelIndex, QDomElement& sensorElement) override;
    // One sample of length bytes, false when fewer came; the older link firmware needs the channel
    // configured first.
    bool ReadChannel(int32_t channelID, int32_t length, uint8_t* bytes) override;
    // Writes 9 and the parameter's low and high byte, of which 1 + byteCount (1 or 2) bytes go.
    bool SendSensorCommand(Halyx::ISensor* sensor, int32_t parameter, int32_t byteCount) override;

    ModulonDriver* GetModulonDriver() const { return mDriver.get(); }
    // The battery level in percent, -1 until read with a device attached.
    void RefreshBatteryStatus();
    int32_t GetBatteryLevel(bool* charging = nullptr, bool* full = nullptr) const override;

    // ---- Runs the older handheld logged away from the computer (ModulonLoggedRuns.cpp) ----
    // Asks the application whether to download them, then replays each run into its sensors between
    // the root's run-start and run-end events; false when nothing was downloaded.
    bool RetrieveLoggedRoamexData();

    // Experiment files kept on the device; only the handheld datalogger has any.
    virtual void ScanRemoteFolders() {}
    virtual void ListRemoteExperiments(const QString&, QStringList&) {}
    virtual bool DownloadRemoteExperiment(const QString&, const QString&, const QString&, bool)
    {
        return false;
    }
    virtual bool UploadRemoteExperiment(const QString&, const QString&, const QString&) { return false; }
    virtual bool DeleteRemoteExperiment(const QString&, const QString&) { return false; }
    virtual QString MakeLocalExperimentPath(const QString&, const QString&) const { return QString(); }
    virtual QString MakeRemoteExperimentPath(const QString&, const QString&) const { return QString(); }
    virtual bool RemoteFileExists(const QString&) { return false; }

protected:
    // For subclasses that build their own channels.
    ModulonInterface();

private:
    // Identifies the sensor newly plugged into the channel and places it there.
    void IdentifySensor(int channel);
    // Configures the channel for the sensor's period and sample size; false ends the preparation.
    bool PrepareChannel(int channel, Halyx::ISensor* sensor);
    void ReportStreamError();
    // Arms the hardware trigger of a trigger-capable sensor when the trigger measurement is its own,
    // else disarms it; false ends the preparation.
    bool PrepareTrigger(int channel, Halyx::ISensor* sensor, double period);
    // The sensor's gain selection as its range or gain command.
    void SendGain(int channel, Halyx::ISensor* sensor);
    // The trigger-state bytes of the trigger source: when one says the trigger fired, the samples
    // around it go to the sensor. False when a request failed, which ends the poll.
    bool CaptureFiredTrigger(int channel, Halyx::ISensor* sensor, int sampleSize, int count);
    // The port of the channel with that id; -1 without a device or such a channel.
    int PortOf(int32_t channelID) const;
    void Detach();

    int32_t mUsbProductId = 0;
    std::unique_ptr<ModulonDriver> mDriver; // while a device is attached
    bool mStreamErrorReported = false;
    bool mSampling = false;
    bool mPlugMaskInOneRequest = false;
    int32_t mBatteryLevel = -1;
    bool mBatteryCharging = false;
    bool mBatteryFull = false;
    bool mConfigureBeforeSampleRead = false;
};
