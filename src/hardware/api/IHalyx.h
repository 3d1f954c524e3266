#pragma once

#include "core/events/ZEvent.h"
#include "hardware/api/AvailableDevice.h"
#include "hardware/api/HardwareEventArgs.h"

#include <QDateTime>
#include <QDomElement>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

#include <atomic>

class ZDerivativeSettings;

namespace Halyx {

class IDigitalInterface;
class IFrameMode;
class IHardwareAccessory;
class IInterface;
class IInterfaceChannel;
class IMeasurement;
class IOutput;
class ISensor;
class IVideoAnalysisSensor;
class IVideoMeasurement;
class IVideoSensor;

using SensorList = QVector<ISensor*>;
using ChannelList = QVector<IInterfaceChannel*>;
// Saved sensors of an interface, each with the channels it sat on.
using SensorChannelMap = QMap<ISensor*, ChannelList>;

// The hardware root as the rest of the program sees it: one per process, reached through
// GetHalyx(). Operations answer what an empty root would; the root overrides every one.
class IHalyx
{
public:
    virtual int32_t GetStatus() const { return 0; }
    // 0 on success, 5 when an interface fails to start.
    virtual int32_t StartSampling(bool) { return 5; }
    virtual int32_t StopSampling(bool /*raiseStopped*/, bool /*restarting*/) { return 0; }
    virtual bool IsSampling() const { return false; }
    virtual QDateTime GetSamplingStartTime() const { return QDateTime(); }
    virtual bool SetMonitoredMeasurementId(const QUuid&) { return true; }
    virtual bool ClearMonitoredMeasurementId() { return true; }
    virtual QUuid GetMonitoredMeasurementId() const { return QUuid(); }
    virtual bool ExportLoggedData(const SensorList&, bool) { return false; }
    virtual bool HasMultipleWirelessConnections() const { return false; }
    virtual bool IsInterfaceTypeSupported(int32_t type) { return type != 23; }
    virtual IInterface* AddInterface(IInterface*, const SensorChannelMap&) { return nullptr; }
    virtual IInterface* CreateInterface(int32_t /*type*/, int32_t /*subtype*/) { return nullptr; }
    virtual IInterface* ConnectWirelessDevice(int32_t /*type*/, int32_t /*subtype*/, const QString& /*name*/,
                                              bool /*placeholder*/, int32_t /*option*/)
    {
        return nullptr;
    }
    virtual IOutput* AttachAccessoryOutput(int32_t /*kind*/, IInterface*) { return nullptr; }
    virtual bool SelectCartAccessory(int32_t /*kind*/, IInterface*) { return false; }
    virtual bool SetAccessoryPortKind(int32_t /*kind*/, IInterface*) { return false; }
    virtual void RestoreInterfaceSensors(IInterface*, const SensorChannelMap&, bool /*keep*/) {}
    virtual void RemoveInterface(IInterface*, bool /*disconnect*/, bool /*keep*/) {}
    virtual ISensor* CreateSensorFromElement(const QDomElement&) { return nullptr; }
    virtual ISensor* AddSensorById(int32_t) { return nullptr; }
    virtual bool DisconnectSensor(ISensor*, bool /*keep*/, bool /*flag*/) { return false; }
    virtual bool RemoveSensor(ISensor*, bool /*keep*/, bool /*flag*/) { return false; }
    virtual bool RemoveSensorByUuid(const QUuid&) { return false; }
    virtual bool ReassignSensor(ISensor*, IInterface*, const ChannelList&) { return false; }
    virtual bool ReconnectSensor(ISensor*) { return false; }
    virtual QUuid GetSharedId() const { return QUuid(); }
    virtual void SetSharedId(const QUuid&) {}
    virtual bool AttachAccessory(IHardwareAccessory*, bool /*record*/) { return false; }
    virtual bool DeleteAccessoryByUuid(const QUuid&) { return false; }
    virtual bool RemoveAccessory(IHardwareAccessory*) { return false; }
    virtual QVector<IInterface*> GetInterfaces() const { return {}; }
    virtual IDigitalInterface* GetDigitalInterface() { return nullptr; }
    // All sensors: the unconnected ones, each interface's, then the digital interface's.
    virtual SensorList GetSensors() const { return {}; }
    // What the hardware matchers pair with: the real interfaces (no placeholder waiting for its device),
    // of the type unless 0 and, with the flag, only those without a transport; and all sensors but
    // those of placeholders.
    virtual QVector<IInterface*> GetMatchedInterfaces(int32_t /*type*/, bool /*unattachedOnly*/) const
    {
        return {};
    }
    virtual SensorList GetMatchedSensors() const { return {}; }
    virtual bool AreAllSensorsTurnedOff() const { return true; }
    virtual bool ContainsSensor(const QUuid&, ISensor*) const { return false; }
    virtual SensorList GetConnectedSensors() const { return {}; }
    virtual SensorList GetConnectedEnabledSensors() const { return {}; }
    virtual SensorList GetConnectedVisibleSensors() const { return {}; }
    virtual SensorList GetVisibleSensors() const { return {}; }
    virtual SensorList GetVisibleSensorsWithData() const { return {}; }
    virtual SensorList GetUnconnectedSensors() const { return {}; }
    // 33002 answers the special sensor the root holds.
    virtual ISensor* FindSensorById(int32_t) const { return nullptr; }
    virtual ISensor* FindSensorByUuid(const QUuid& id) const = 0;
    virtual IMeasurement* FindMeasurementByUuid(const QUuid&) const { return nullptr; }
    virtual IOutput* FindOutputByUuid(const QUuid&) const { return nullptr; }
    virtual IInterface* FindInterfaceByUuid(const QUuid&) const { return nullptr; }
    virtual IInterface* FindInterfaceByName(const QString&) const { return nullptr; }
    // Lists this program never fills: video sensors, extra sensors, video measurements.
    virtual QVector<IVideoSensor*> GetEmptyListA() const { return {}; }
    virtual SensorList GetEmptyListB() const { return {}; }
    virtual QVector<IVideoMeasurement*> GetEmptyListC() const { return {}; }
    virtual QVector<IMeasurement*> GetAllMeasurements() const { return {}; }
    virtual IFrameMode* GetTriggerState() { return nullptr; }
    virtual void SetMeasurementOption(bool) {}
    virtual void ProbeSerialPorts() {}
    virtual void PauseConnectionPolling(bool /*paused*/, bool /*hold*/) {}
    virtual void SetConnectionHold(bool) {}
    virtual void ResumeConnectionPolling() {}
    virtual int32_t LoadSettings(const QDomElement&) { return 0; }
    virtual int32_t SaveSettings(QDomElement&) { return 0; }
    // Back to the start state: interfaces and free sensors removed, scanners reset.
    virtual void Reset() = 0;
    virtual bool HasTwoPairedSensors(int32_t) const { return false; }
    // Whether a sensor of that id and its paired sensor sit on different interfaces.
    virtual bool ArePairedSensorsSplit(int32_t) const { return false; }
    // The video-analysis sensors; the root itself offers none.
    virtual QList<IVideoAnalysisSensor*> GetVideoAnalysisSensors() const { return {}; }
    virtual bool IsModulonHardwareType() const { return false; }
    virtual IInterfaceChannel* FindChannelForSensorType(int32_t /*kind*/) const { return nullptr; }
    // A free channel of the digital adapter; null when none.
    virtual IInterfaceChannel* GetModulonDigitalAdapter() const { return nullptr; }
    virtual ChannelList GetChannelsWithSensorId(int32_t) const { return {}; }
    // The channels that hold the sensor, in the order of interfaces and channels.
    virtual ChannelList GetChannelsOfSensor(const ISensor*) const { return {}; }
    virtual bool AnyInterfaceBusy() const { return false; }
    virtual void SetInterfaceOutputValue(IInterface*, double) {}
    virtual bool GetPhotogateSpacing(const ChannelList&, int32_t /*sensorId*/, int32_t /*measurementId*/,
                                     double& /*spacing*/)
    {
        return false;
    }
    virtual ChannelList GetChannelsListingSensor(const ISensor*) const { return {}; }
    virtual IInterfaceChannel* FindChannelOfOutput(const IOutput*) const { return nullptr; }
    // The outputs of a kind; each one's interface is appended to the list.
    virtual QVector<IOutput*> GetOutputsOfType(int32_t /*kind*/, QVector<IInterface*>&) const { return {}; }
    virtual void ReleaseDigitalInterface() {}
    virtual void SetLibraryTextA(const QString&) {}
    virtual void SetLibraryTextB(const QString&) {}
    virtual void SetLibraryTextC(const QString&) {}
    virtual void SetLibraryTextD(const QString&) {}
    virtual void SetLibraryTextE(const QString&) {}
    virtual QString GetLibraryTextC() const { return QString(); }
    virtual QString GetLibraryTextD() const { return QString(); }
    virtual QString GetLibraryTextE() const { return QString(); }
    virtual void GetMicrophoneSampleRates(QVector<int32_t>& rates) const { rates.clear(); }
    virtual void EnumerateAvailableDevices(IInterface*, QVector<AvailableDevice>&) {}
    virtual bool IsBLEDongleOpen() const { return false; }
    virtual bool StartWirelessScan() { return false; }
    virtual void StopWirelessScan() {}
    virtual bool IsBLERelayAvailable() const { return true; }
    virtual void ReservedOperationA() {}
    virtual bool OpenUsbDevices() { return false; }
    virtual bool ReleaseUsbDrivers() { return false; }
    virtual bool HasStandardBLEInterface() const { return false; }
    virtual bool UpdateWirelessInterfaces() { return true; }
    virtual bool IsKind5OutputEnabled() const { return false; }
    // False when the name was appended, true when it was there already.
    virtual bool AddIgnoredDeviceName(const QString&) { return false; }
    virtual bool RemoveIgnoredDeviceName(const QString&) { return false; }
    virtual bool IsIgnoredDeviceName(const QString&) const { return false; }
    virtual void PollConnections() {}
    virtual void StartPolling() {}
    virtual void StopPolling() {}
    virtual bool IsPolling() const { return false; }
    virtual bool DetachSensorFromInterface(ISensor*, bool) { return false; }
    // Hands the sensor on the channel to the digital adapter interface.
    virtual bool AttachSensorToModulonDigitalInterface(IInterfaceChannel*) { return false; }
    virtual ISensor* CreateSensorById(int32_t) { return nullptr; }
    virtual void OnInterfaceSettingsChanged(IInterface*, bool) {}
    virtual void* GetReservedPointer() const { return nullptr; }
    virtual void ReservedOperationB() {}
    // Sleep and wake of the computer; each does nothing when already in that state.
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual ZDerivativeSettings* GetDerivativeSettings() { return nullptr; }
    virtual void SetDerivativeSettings(const ZDerivativeSettings&) {}
    virtual ~IHalyx() = default;

    // The events, in declaration order. Each is raised on the thread of the code that raises it,
    // with the root as sender (the output events with the output); query events carry a preset answer
    // that handlers may overwrite.
    // Sampling was stopped by a request that asked for notice.
    ZEvent<IHalyx&, const ZEventArgs&> SamplingStopped;
    ZEvent<IHalyx&, ErrorEventArgs&> HardwareError;
    ZEvent<IHalyx&> HardwareReset;
    // The third connection poll after start or after Reset has run.
    ZEvent<IHalyx&> InitialDiscoveryComplete;
    ZEvent<IHalyx&> SettingsLoaded;
    ZEvent<IHalyx&> PowerLingerEnded;
    ZEvent<IHalyx&, InterfaceSupportQueryEventArgs&> InterfaceSupportQuery;
    ZEvent<IHalyx&, SensorSupportQueryEventArgs&> SensorSupportQuery;
    // An interface joined or left the root's list; connected and disconnected follow its device.
    ZEvent<IHalyx&, InterfaceEventArgs&> InterfaceAdded;
    ZEvent<IHalyx&, InterfaceRemovedEventArgs&> InterfaceRemoved;
    ZEvent<IHalyx&, InterfaceEventArgs&> InterfaceConnected;
    ZEvent<IHalyx&, InterfaceEventArgs&> InterfaceDisconnected;
    ZEvent<IHalyx&, InterfaceSubtypeChangedEventArgs&> InterfaceSubtypeChanged;
    ZEvent<IHalyx&, InterfaceEventArgs&> InterfaceRenamed;
    ZEvent<IHalyx&, InterfaceMatchQueryEventArgs&> InterfaceMatchQuery;
    ZEvent<IHalyx&, InterfaceMatchCompleteEventArgs&> InterfaceMatchComplete;
    ZEvent<IHalyx&, InterfaceMatchFailedEventArgs&> InterfaceMatchFailed;
    ZEvent<IHalyx&, KorvocodeStatusChangedEventArgs&> KorvocodeStatusChanged;
    // First event of a sensor's announcement.
    ZEvent<IHalyx&, SensorEventArgs&> SensorAdded;
    ZEvent<IHalyx&, SensorEventArgs&> AdapterConfigurationRequested;
    // Raised before the sensor is deleted.
    ZEvent<IHalyx&, SensorEventArgs&> SensorRemoved;
    ZEvent<IHalyx&, SensorEventArgs&> SensorReattached;
    ZEvent<IHalyx&, SensorEventArgs&> SensorConnected;
    ZEvent<IHalyx&, SensorEventArgs&> SensorDisconnected;
    ZEvent<IHalyx&, SensorEventArgs&> SensorTurnedOn;
    ZEvent<IHalyx&, SensorEventArgs&> SensorTurnedOff;
    ZEvent<IHalyx&, SensorEventArgs&> SensorLabelChanged;
    // A sensor's identity, name or qualifier changed.
    ZEvent<IHalyx&, SensorEventArgs&> SensorChanged;
    ZEvent<IHalyx&, SensorEventArgs&> SensorRateReset;
    ZEvent<IHalyx&, SensorEventArgs&> SensorRateChanged;
    ZEvent<IHalyx&, SensorConstantEventArgs&> SensorConstantChanged;
    ZEvent<IHalyx&, SensorConstantEventArgs&> MeasurementConstantChanged;
    ZEvent<IHalyx&, ProbeEventArgs&> ProbeChanged;
    // May the sensor be removed? Answered through the argument.
    ZEvent<IHalyx&, SensorQueryEventArgs&> SensorQuery;
    ZEvent<IHalyx&, SensorQueryEventArgs&> SensorAcceptQuery;
    ZEvent<IHalyx&, InterfaceQueryEventArgs&> InterfaceQuery;
    ZEvent<IHalyx&, InterfaceQueryEventArgs&> WirelessInterfaceQuery;
    ZEvent<IHalyx&, OutputQueryEventArgs&> OutputQuery;
    ZEvent<IHalyx&, AccessoryQueryEventArgs&> AccessoryQuery;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorAdded;
    ZEvent<IHalyx&, VideoSensorRemovedEventArgs&> VideoSensorRemoved;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorChanged;
    ZEvent<IHalyx&, VideoSensorQueryEventArgs&> VideoSensorQuery;
    ZEvent<IHalyx&, VideoSensorConnectionEventArgs&> VideoSensorConnected;
    ZEvent<IHalyx&, VideoSensorConnectionEventArgs&> VideoSensorDisconnected;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorEventA;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorEventB;
    ZEvent<IHalyx&, VideoSensorEventArgs&> VideoSensorEventC;
    ZEvent<IHalyx&, MeasurementAddedEventArgs&> MeasurementAdded;
    ZEvent<IHalyx&, MeasurementRemovedEventArgs&> MeasurementRemoved;
    // A visible measurement of a sensor is announced again after it was hidden.
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementAnnounced;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementEventA;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementEventB;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementAvailable;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementUnavailable;
    ZEvent<IHalyx&, MeasurementEventArgs&> MeasurementNameChanged;
    ZEvent<IHalyx&, MeasurementQueryEventArgs&> MeasurementQuery;
    // Second and last events of a sensor's announcement, around its measurements.
    ZEvent<IHalyx&, SensorEventArgs&> SensorAnnouncing;
    ZEvent<IHalyx&, SensorEventArgs&> SensorAnnounced;
    ZEvent<IHalyx&, SensorEventArgs&> SensorEventA;
    ZEvent<IHalyx&, SensorEventArgs&> SensorEventB;
    ZEvent<IHalyx&, VideoMeasurementEventArgs&> VideoMeasurementAdded;
    ZEvent<IHalyx&, VideoMeasurementRemovedEventArgs&> VideoMeasurementRemoved;
    ZEvent<IHalyx&, VideoMeasurementEventArgs&> VideoMeasurementChanged;
    ZEvent<IHalyx&, ChannelEventArgs&> ChannelPlugged;
    ZEvent<IHalyx&, ChannelEventArgs&> ChannelUnplugged;
    ZEvent<IHalyx&, DigitalEventArgs&> DigitalEventReceived;
    ZEvent<IHalyx&, DownloadLoggedDataQueryArgs&> DownloadLoggedDataQuery;
    ZEvent<IHalyx&, StartLoggedDataRunArgs&> StartLoggedDataRun;
    ZEvent<IHalyx&, EndLoggedDataRunArgs&> EndLoggedDataRun;
    // The three trigger events always carry 0.
    ZEvent<int> TriggerArmed;
    ZEvent<int> TriggerOccurred;
    ZEvent<int> TriggerFrameComplete;
    ZEvent<IHalyx&, BLETimeSynceEventArgs&> BLETimeSyncComplete;
    ZEvent<IHalyx&, ComputerInterfaceRemovedEventArgs&> ComputerInterfaceRemoved;
    ZEvent<IHalyx&, CustomerTimerEventArgs&> CustomTimerEventA;
    ZEvent<IHalyx&, CustomerTimerEventArgs&> CustomTimerEventB;
    ZEvent<IHalyx&, CustomerTimerEventArgs&> CustomTimerEventC;
    ZEvent<IHalyx&, ExpansionPortActivatedEventArgs&> ExpansionPortActivated;
    ZEvent<IHalyx&, ExpansionPortActivatedEventArgs&> ExpansionPortRestored;
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputAdded;
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputRemoved;
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputConnected;
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputDisconnected;
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputSettingsChanged;
    ZEvent<IOutput&, OutputNameChangedEventArgs&> OutputNameChanged;
    // An interface's qualifier changed, which renames its outputs and accessories.
    ZEvent<IOutput&, OutputChangedEventArgs&> OutputRenamed;
    ZEvent<IHalyx&, AccessoryChangedEventArgs&> AccessoryAdded;
    ZEvent<IHalyx&, AccessoryChangedEventArgs&> AccessoryRemoved;
    ZEvent<IHalyx&, AccessoryChangedEventArgs&> AccessoryConnected;
    ZEvent<IHalyx&, AccessoryChangedEventArgs&> AccessoryDisconnected;
    ZEvent<IHalyx&, AccessoryChangedEventArgs&> AccessoryRenamed;
    ZEvent<IHalyx&, MeltTempCommandEventArgs&> MeltTempCommand;
    ZEvent<IHalyx&, StressStrainUsageChangedEventArgs&> StressStrainUsageChanged;
    ZEvent<IHalyx&, InterfaceEventArgs&> InterfaceActivity;
    ZEvent<IHalyx&, InterfaceStateChangedEventArgs&> InterfaceStateChanged;
    ZEvent<IHalyx&, SensorClearedEventArgs&> SensorCleared;
    ZEvent<IHalyx&, CustomerTimerEventArgs&> CustomTimerEventD;
    ZEvent<IHalyx&, ChannelSwappedEventArgs&> ChannelSwapped;
    ZEvent<IHalyx&, PolynomialCalibrationChangedEventArgs&> PolynomialCalibrationChanged;
    ZEvent<IHalyx&, BatteryStatusChangedEventArgs&> BatteryStatusChanged;
    ZEvent<IHalyx&, ConnectAndHarvestDataQueryEventArgs&> ConnectAndHarvestDataQuery;
    ZEvent<IHalyx&, HarvestDataProgressEventArgs&> HarvestDataProgress;
};

// The hardware root for areas that cannot link the hardware library; the root registers itself.
inline std::atomic<IHalyx*>& HalyxInstance()
{
    static std::atomic<IHalyx*> instance{nullptr};
    return instance;
}
inline IHalyx* GetHalyx()
{
    return HalyxInstance().load();
}

} // namespace Halyx
