#pragma once

#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "hardware/interfaces/KorvoInterface.h"

#include <atomic>
#include <memory>

class OhausBalanceDriver;

// A laboratory balance on a USB serial adapter or over Bluetooth LE as an interface with one channel and one
// balance sensor (3002 for type 18, 3004 for type 29). It owns the balance driver, turns its queued readings
// into samples and, for type 29, drops a balance that has sent nothing for three seconds.
class OhausInterface : public KorvoInterface, public IKorvoBLEDriverEvents
{
public:
    explicit OhausInterface(int32_t type);
    ~OhausInterface() override;

    bool IsBluetoothConnection() const override;
    // An empty name disconnects (false); otherwise a balance found by that name is connected.
    bool ConnectTo(const QString& name) override;
    bool IsConnected() const override;
    void PollForConnections() override;
    bool IsInUse() const override { return true; }
    QString GetConnectionName() const override;
    void PollForData() override;
    bool PrepareSampling() override;
    bool StartSampling(int32_t startTime) override;
    void StopSampling() override;
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override;
    // Whole seconds: the request plus 1 ms, truncated.
    double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool burst) const override;
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    ISerialPort* GetSerialPort() const override;
    // Replaces the driver; with a port, a new one opens on it.
    bool SetSerialPort(ISerialPort* port) override;

    // The driver's link failures, on its transport's thread: only noted for the next poll.
    void OnInterfaceDisconnected(int code) override;
    void OnInterfaceError(int code) override;
    void OnDeviceError(uint32_t characteristicId, int code) override;

    int32_t BalanceSensorId() const { return mType == 29 ? 3004 : 3002; }

private:
    std::unique_ptr<OhausBalanceDriver> NewDriver() const;
    Halyx::ISensor* BalanceSensor() const;
    // True when the link was lost and the interface disconnected.
    bool WatchLink();
    void DropDriver();

    std::unique_ptr<OhausBalanceDriver> mDriver; // null while not connected
    bool mJustConnected = false;
    std::atomic<bool> mLinkLost{false};
};
