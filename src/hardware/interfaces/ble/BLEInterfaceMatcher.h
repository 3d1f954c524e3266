#pragma once

#include "drivers/ble/IKorvoBLEDriverEvents.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/accessories/HardwareAccessory.h"

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class IFirmwareUpgradeDevices;
class KorvoBLEDriver;
class KorvoOutput;

// Stands in the root's interface list for a wireless cart or actuator while the saved interface it
// belongs to is not yet known: it connects to the device, learns the sensors on its channels and the
// accessory plugged into it, asks the wireless hardware matcher which saved interface this is, then lets
// the device go and announces the result with the root's match-complete event. It takes no sensors,
// never samples and is never saved.
class BLEInterfaceMatcher : public KorvoInterface, public IKorvoBLEDriverEvents
{
public:
    // The query flag travels unchanged into the matcher's question to the application.
    BLEInterfaceMatcher(int32_t interfaceType, int32_t subType, const QString& address, bool queryFlag);
    ~BLEInterfaceMatcher() override;

    // ---- The placeholder as an interface ----
    QVector<Halyx::IHardwareAccessory*> GetAccessories(int32_t type) const override;
    QVector<Halyx::IOutput*> GetOutputs() const override;
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    bool IsAccessoryConnected() const override { return mAccessoryActive; }
    // Connects to the named device; an empty name lets the device go. False when nothing is connected.
    bool ConnectTo(const QString& address) override;
    // The next connection poll lets the device go.
    bool RequestDisconnect();
    bool IsConnected() const override;
    void PollForConnections() override;
    // "tx/rx=…/… interval=…ms heap=…" from the device; empty without one.
    QString GetStatistics() const override;
    UsbDriver* GetUsbDriver() const override;
    KorvoBLEDriver* GetBLEDriver() const override { return mDriver.get(); }
    Halyx::ISensor* AddSensor(const QVector<Halyx::IInterfaceChannel*>&, int32_t, int32_t, int32_t) override
    {
        return nullptr;
    }
    bool RemoveChannelSensor(Halyx::IInterfaceChannel*, bool, bool, Halyx::IInterfaceChannel*) override
    {
        return true;
    }
    bool RegisterFirmwareDevice() override { return false; }
    bool IsInUse() const override { return mInUse; }
    bool IsListedInterface() const override { return false; }
    bool IsConcreteInterface() const override { return false; }
    // The name of the device it is connected to; empty without one.
    QString GetConnectionName() const override;
    void PollForData() override {}
    bool PrepareSampling() override { return false; }
    bool StartSampling(int32_t) override { return false; }
    void StopSampling() override {}
    bool ReadSingleValue(Halyx::IMeasurement*) override { return false; }
    double GetSupportedSamplePeriod(const Halyx::ISensor*, double period, bool) const override
    {
        return period;
    }
    bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                            bool) const override;
    bool ReplaceChannelSensor(Halyx::IInterfaceChannel*, Halyx::ISensor*, bool) override { return true; }
    void OnRestored() override {}
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor*) const override { return {}; }
    bool MoveSensor(Halyx::ISensor*, const QVector<Halyx::IInterfaceChannel*>&) override { return true; }
    bool OpenIdentity(const QDomElement&) override { return true; }
    bool OpenSettings(const QDomElement&) override { return true; }
    bool SaveSettings(QDomElement&) const override { return true; }
    // The device plugged in by its cable (null: none); the same steps as a connection by name.
    bool SetUsbDriver(UsbDriver* usbDriver) override;
    // Lets the device go and empties every channel; the channels themselves stay.
    void ResetInterface() override;
    bool CanUseHardwareTrigger(const Halyx::IMeasurement*, bool& veryFast) const override
    {
        veryFast = false;
        return false;
    }

    // ---- IKorvoBLEDriverEvents, on the device's transport thread ----
    void OnSensorID(int channel, uint16_t sensorId) override;
    void OnInterfaceDisconnected(int code) override;
    void OnInterfaceRemoved() override;
    void OnAccessoryDetect(bool present) override;

    // What the device has told so far.
    QVector<int32_t> GetReportedSensorIds() const;
    uint32_t GetReportedChannels() const;
    uint32_t GetPlugDetectChannels() const { return mPlugDetectChannels; }

private:
    // The flags the transport thread writes and the polling thread reads, copied under the lock.
    struct Reports
    {
        QVector<int32_t> sensorIds;
        uint32_t reportedChannels = 0;
        bool accessoryCapable = false;
        bool accessoryTypeKnown = false;
    };
    Reports TakeReports() const;
    void SetAccessoryCapable(bool capable);
    void SetAccessoryTypeKnown();
    // Asks the newly connected device what the matcher needs to know.
    void AskDevice();
    void QueryAccessory();
    void MaterializeAccessory();
    // Takes the output back from mDisplacedOutputs; null when it is not there.
    std::unique_ptr<KorvoOutput> TakeDisplacedOutput(KorvoOutput* output);
    void RunMatch();
    void DropDriver();
    // Deletes the driver; its removal report may take this placeholder off the root's list.
    void DeleteDriver();
    IFirmwareUpgradeDevices* FirmwareDevices() const;
    void FirmwareAddDevice();
    void FirmwareRemoveDevice();

    QString mAddress;
    std::unique_ptr<KorvoBLEDriver> mDriver;
    int32_t mAccessoryType = 0;
    bool mInUse = true;
    bool mLinked = false;
    bool mDisconnectRequested = false;
    bool mAccessoryActive = false;
    bool mQueryFlag;
    bool mDeclined = false;
    // Set while the destructor runs: the driver's removal report must not reach the root then.
    bool mDestroying = false;
    // The device's link dropped (written on the transport thread).
    std::atomic<bool> mLinkDropped{false};
    uint32_t mPlugDetectChannels = 0;

    mutable QMutex mReportMutex;
    QVector<int32_t> mSensorIds;      // guarded by mReportMutex
    uint32_t mReportedChannels = 0;   // guarded by mReportMutex
    bool mAccessoryCapable = false;   // guarded by mReportMutex
    bool mAccessoryTypeKnown = false; // guarded by mReportMutex

    // The accessory objects it made, by accessory type. Plain accessories (types other than the fan and
    // the motor) are owned here; an output entry is owned by the channel that carries it, or else by
    // mDisplacedOutputs.
    AccessoryMap mAccessories;
    // Outputs that lost their channel to another accessory's output.
    std::vector<std::unique_ptr<KorvoOutput>> mDisplacedOutputs;
};
