#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/numerics/ZDerivativeSettings.h"
#include "drivers/bluetooth/IBTScanner.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/api/IHardwareDrivers.h"
#include "drivers/ble/common/IBLEScanner.h"
#include "drivers/bled/BLEDScanner.h"
#include "drivers/api/ISerialPortEventHandler.h"
#include "drivers/api/ISerialportManagerList.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "hardware/HardwareIdleThread.h"
#include "hardware/RelayScannerService.h"
#include "hardware/IInterfaceFactory.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/ISensorFactory.h"
#include "hardware/sensors/ISensorRoot.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ISensorChannelIDAcquirer;
class IUsbHost;
class KorvoDigitalInterface;
class KorvoSensor;
class ModulonDigitalInterface;
class ZTimer;
class ZTimerElapsedEventArgs;

// What the root is built with: its interface factory, its USB buses, its serial port managers, its
// wireless scanners and its clock. Tests set fakes before CreateInstance; a missing service falls back
// to one that finds nothing (a missing scanner never starts).
struct KorvoHardwareServices
{
    // The buses the USB driver managers open devices on, for as long as the root lives.
    std::shared_ptr<IUsbHost> usbHost;
    std::unique_ptr<IInterfaceFactory> interfaceFactory;
    std::unique_ptr<ISensorFactory> sensorFactory;
    std::unique_ptr<ISerialportManagerList> serialPortManagers;
    // The process-wide classic scanner; letting go of it destroys it.
    std::shared_ptr<IBTScanner> classicScanner;
    // Obtained when Bluetooth LE through the companion program is first needed.
    RelayScannerService relayScanner;
    std::unique_ptr<BLEDScanner> dongleScanner;
    // Milliseconds of a monotonic clock, wrapping at 2^32.
    std::function<uint32_t()> tickCount;
    // The drivers device arrival makes and asks for.
    std::unique_ptr<IHardwareDrivers> drivers;
    // Not owned; null when no firmware-upgrade manager runs.
    IFirmwareUpgradeDevices* firmwareDevices = nullptr;
    // The wall clock that sampling start times and wireless clock ages are read from.
    std::function<QDateTime()> currentDateTime;
};

// The hardware root: owns every interface and the sensors on none, polls for devices and samples,
// starts and stops sampling on all interfaces together and raises the library's events. One per
// process, made by the hardware-to-engine bridge on the data-engine worker.
class KorvoHardware : public Halyx::IHalyx,
                      public ISensorRoot,
                      public IInterfaceRoot,
                      public IIdlePolledRoot,
                      public UsbDriverEventHandler,
                      public ISerialPortEventHandler,
                      public ZEventHandlerHost
{
public:
    // Makes the root unless one exists; false builds it with its own polling thread.
    static void CreateInstance(bool useTimers);
    static void DestroyInstance();
    // The root, or null before creation and after destruction. Callable from any thread.
    static KorvoHardware* GetInstance();
    // A root exists, its constructor has completed and its shutdown has not begun.
    static bool IsInitialized();
    // Taken by the next root that is made.
    static void SetServices(KorvoHardwareServices services);

    // ---- IHalyx (the Part that specifies each is named beside its group) ----
    int32_t GetStatus() const override;
    // Sampling.
    int32_t StartSampling(bool) override;
    int32_t StopSampling(bool raiseStopped, bool restarting) override;
    bool IsSampling() const override;
    QDateTime GetSamplingStartTime() const override;
    bool SetMonitoredMeasurementId(const QUuid& id) override;
    bool ClearMonitoredMeasurementId() override;
    QUuid GetMonitoredMeasurementId() const override;
    bool ExportLoggedData(const Halyx::SensorList& sensors, bool flag) override;
    bool HasMultipleWirelessConnections() const override;
    bool IsInterfaceTypeSupported(int32_t type) override;
    Halyx::IInterface* AddInterface(Halyx::IInterface* interface,
                                    const Halyx::SensorChannelMap& saved) override;
    Halyx::IInterface* CreateInterface(int32_t type, int32_t subtype) override;
    Halyx::IInterface* ConnectWirelessDevice(int32_t type, int32_t subtype, const QString& name,
                                             bool placeholder, int32_t option) override;
    Halyx::IOutput* AttachAccessoryOutput(int32_t kind, Halyx::IInterface* interface) override;
    bool SelectCartAccessory(int32_t kind, Halyx::IInterface* interface) override;
    bool SetAccessoryPortKind(int32_t kind, Halyx::IInterface* interface) override;
    void RestoreInterfaceSensors(Halyx::IInterface* interface, const Halyx::SensorChannelMap& saved,
                                 bool keep) override;
    void RemoveInterface(Halyx::IInterface* interface, bool disconnect, bool keep) override;
    Halyx::ISensor* CreateSensorFromElement(const QDomElement& element) override;
    Halyx::ISensor* AddSensorById(int32_t id) override;
    bool DisconnectSensor(Halyx::ISensor* sensor, bool keep, bool flag) override;
    bool RemoveSensor(Halyx::ISensor* sensor, bool keep, bool flag) override;
    bool RemoveSensorByUuid(const QUuid& id) override;
    bool ReassignSensor(Halyx::ISensor* sensor, Halyx::IInterface* interface,
                        const Halyx::ChannelList& channels) override;
    bool ReconnectSensor(Halyx::ISensor* sensor) override;
    QUuid GetSharedId() const override;
    void SetSharedId(const QUuid& id) override;
    bool AttachAccessory(Halyx::IHardwareAccessory* accessory, bool record) override;
    bool DeleteAccessoryByUuid(const QUuid& id) override;
    bool RemoveAccessory(Halyx::IHardwareAccessory* accessory) override;
    QVector<Halyx::IInterface*> GetInterfaces() const override;
    Halyx::IDigitalInterface* GetDigitalInterface() override;
    Halyx::SensorList GetSensors() const override;
    QVector<Halyx::IInterface*> GetMatchedInterfaces(int32_t type, bool unattachedOnly) const override;
    Halyx::SensorList GetMatchedSensors() const override;
    bool AreAllSensorsTurnedOff() const override;
    bool ContainsSensor(const QUuid& id, Halyx::ISensor* sensor) const override;
    Halyx::SensorList GetConnectedSensors() const override;
    Halyx::SensorList GetConnectedEnabledSensors() const override;
    Halyx::SensorList GetConnectedVisibleSensors() const override;
    Halyx::SensorList GetVisibleSensors() const override;
    Halyx::SensorList GetVisibleSensorsWithData() const override;
    Halyx::SensorList GetUnconnectedSensors() const override;
    Halyx::ISensor* FindSensorById(int32_t id) const override;
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override;
    Halyx::IMeasurement* FindMeasurementByUuid(const QUuid& id) const override;
    Halyx::IOutput* FindOutputByUuid(const QUuid& id) const override;
    Halyx::IInterface* FindInterfaceByUuid(const QUuid& id) const override;
    Halyx::IInterface* FindInterfaceByName(const QString& name) const override;
    QVector<Halyx::IVideoSensor*> GetEmptyListA() const override;
    Halyx::SensorList GetEmptyListB() const override;
    QVector<Halyx::IVideoMeasurement*> GetEmptyListC() const override;
    QVector<Halyx::IMeasurement*> GetAllMeasurements() const override;
    Halyx::IFrameMode* GetTriggerState() override;
    void SetMeasurementOption(bool option) override;
    void ProbeSerialPorts() override;
    void PauseConnectionPolling(bool paused, bool hold) override;
    void SetConnectionHold(bool hold) override;
    void ResumeConnectionPolling() override;
    int32_t LoadSettings(const QDomElement& element) override;
    int32_t SaveSettings(QDomElement& element) override;
    void Reset() override;
    bool HasTwoPairedSensors(int32_t id) const override;
    bool ArePairedSensorsSplit(int32_t id) const override;
    bool IsModulonHardwareType() const override;
    Halyx::IInterfaceChannel* FindChannelForSensorType(int32_t kind) const override;
    Halyx::IInterfaceChannel* GetModulonDigitalAdapter() const override;
    Halyx::ChannelList GetChannelsWithSensorId(int32_t id) const override;
    Halyx::ChannelList GetChannelsOfSensor(const Halyx::ISensor* sensor) const override;
    bool AnyInterfaceBusy() const override;
    void SetInterfaceOutputValue(Halyx::IInterface* interface, double value) override;
    bool GetPhotogateSpacing(const Halyx::ChannelList& channels, int32_t sensorId, int32_t measurementId,
                             double& spacing) override;
    Halyx::ChannelList GetChannelsListingSensor(const Halyx::ISensor* sensor) const override;
    Halyx::IInterfaceChannel* FindChannelOfOutput(const Halyx::IOutput* output) const override;
    QVector<Halyx::IOutput*> GetOutputsOfType(int32_t kind,
                                              QVector<Halyx::IInterface*>& interfaces) const override;
    void ReleaseDigitalInterface() override;
    // The library's texts: A the photogate name format, B the probe-name pattern, C the label of a
    // direct USB connection, D the no-unit text (and the label of no connection), E the calibration-name
    // pattern.
    void SetLibraryTextA(const QString& text) override;
    void SetLibraryTextB(const QString& text) override;
    void SetLibraryTextC(const QString& text) override;
    void SetLibraryTextD(const QString& text) override;
    void SetLibraryTextE(const QString& text) override;
    QString GetLibraryTextC() const override;
    QString GetLibraryTextD() const override;
    QString GetLibraryTextE() const override;
    void GetMicrophoneSampleRates(QVector<int32_t>& rates) const override;
    void EnumerateAvailableDevices(Halyx::IInterface* interface,
                                   QVector<Halyx::AvailableDevice>& devices) override;
    bool IsBLEDongleOpen() const override;
    bool StartWirelessScan() override;
    void StopWirelessScan() override;
    bool IsBLERelayAvailable() const override;
    void ReservedOperationA() override;
    bool OpenUsbDevices() override;
    bool ReleaseUsbDrivers() override;
    bool HasStandardBLEInterface() const override;
    bool UpdateWirelessInterfaces() override;
    bool IsKind5OutputEnabled() const override;
    bool AddIgnoredDeviceName(const QString& name) override;
    bool RemoveIgnoredDeviceName(const QString& name) override;
    bool IsIgnoredDeviceName(const QString& name) const override;
    void PollConnections() override;
    void StartPolling() override;
    void StopPolling() override;
    bool IsPolling() const override;
    bool DetachSensorFromInterface(Halyx::ISensor* sensor, bool flag) override;
    bool AttachSensorToModulonDigitalInterface(Halyx::IInterfaceChannel* holder) override;
    Halyx::ISensor* CreateSensorById(int32_t id) override;
    void OnInterfaceSettingsChanged(Halyx::IInterface* interface, bool force) override;
    void* GetReservedPointer() const override;
    void ReservedOperationB() override;
    void Suspend() override;
    void Resume() override;
    ZDerivativeSettings* GetDerivativeSettings() override;
    void SetDerivativeSettings(const ZDerivativeSettings& settings) override;

    // ---- Operations the root adds ----
    // Phases first, then every interface re-reads its scan list for the two sensors.
    void ApplyToAllInterfaces(Halyx::ISensor* added, Halyx::ISensor* removed) override;
    // Staggers the sample times of sensors sampled in turn.
    virtual void AssignSamplingPhases();
    virtual QVector<double> GetSensorValueUnion() const;
    virtual bool SetSamplePeriodOfAllSensors(double seconds);
    // The work of a USB arrival.
    virtual void OnUsbDeviceArrived(UsbDriver* driver);
    // May a wireless sensor with logged data be connected?
    virtual bool QueryConnectAndHarvest(Halyx::IInterface* interface, bool pollFirst, bool& asked);
    virtual void ReservedOperationC();
    virtual void ReservedOperationD();
    virtual void ReservedOperationE();
    virtual bool DetachSensorFromDigitalInterfaces(Halyx::ISensor* sensor);

    // ---- Device arrival and removal ----
    bool OnUsbDriverArrived(UsbDriver* driver) override;
    bool OnUsbDriverRemoved(UsbDriver* driver) override;
    bool OnSerialPortArrived(ISerialPort* port) override;
    uint32_t GetTickCount() const override { return TickCount(); }
    QDateTime GetCurrentDateTime() const override { return CurrentDateTime(); }
    IBLEScanner* GetExistingRelayScanner() const override { return mRelayScanner.Existing(); }
    IBLEScanner* GetDongleScanner() const override { return mDongleScanner.get(); }
    bool OnSerialPortRemoved(ISerialPort* port) override;
    // The interface type a classic Bluetooth device's name stands for; 0 when none.
    static int32_t InterfaceTypeFromDeviceName(const QString& name);
    // Lets go of one open USB device of the interface's product that no interface holds, so that it
    // arrives again; false when there is none.
    bool ReofferUnclaimedUsbDevice(Halyx::IInterface* interface);
    // SensorConnected or SensorDisconnected and ChannelPlugged or ChannelUnplugged per occupied channel.
    void AnnounceInterfaceSensors(Halyx::IInterface* interface, bool connected);
    // OutputAdded for every output channel that has an output.
    void AnnounceInterfaceOutputs(Halyx::IInterface* interface);
    // Sets the qualifier and tells the subscribers of the renamed sensors, outputs and accessory.
    void SetInterfaceQualifier(Halyx::IInterface* interface, const QString& text);

    // ---- Interface creation and qualifiers ----
    // The type codes of the wired sensor bus and the wireless sensors.
    static bool IsModulonTypeCode(int32_t type);
    static bool IsWirelessTypeCode(int32_t type) { return type >= 1024 && type <= 1279; }
    // The wireless cart, which carries accessories and is named by its colour.
    static constexpr int32_t kCartTypeCode = 1029;
    // A created interface becomes the hardware in use, unless it is of a kind shared by all.
    void UpdateCurrentHardwareType(int32_t type);
    // The interface of the type, in no list (the shared digital adapter excepted); null for an
    // unknown type or one the hardware in use refuses, unless skipCheck.
    Halyx::IInterface* NewInterface(int32_t type, int32_t subtype, bool skipCheck);
    // NewInterface, a virtual tag when asked, the interface list and the hardware type in use.
    Halyx::IInterface* CreateAndRegisterInterface(int32_t type, int32_t subtype, bool skipCheck,
                                                  bool isVirtual);
    // The shared digital adapter interface, made on first use; addToList puts it in the list.
    ModulonDigitalInterface* GetModulonDigitalInterface(bool addToList) override;
    // The same interface, as the sensors see it.
    IDigitalAdapters* GetDigitalAdapters(bool addToList) override;
    // Reasons: 0 added, 1 removed, 2 settings changed, 3 a wireless tag changed.
    void UpdateInterfaceQualifiers(int32_t reason, bool force) override;
    void AssignRovanQualifiers(const QVector<Halyx::IInterface*>& carts, bool numbered);
    void RefreshRovanQualifiers();
    void UpdateRovanColors(Halyx::IInterface* interface);

    // Raises SensorSupportQuery with the id and answers what the subscribers leave (true by default).
    bool IsSensorSupported(int32_t id);
    // SensorAdded, SensorAnnouncing, MeasurementAdded per visible measurement, SensorAnnounced; an
    // adapter sensor then waits for the settings to be read or asks for its configuration.
    void AnnounceSensor(Halyx::ISensor* sensor) override;

    // ---- Sensors, channels and interfaces for the interface families and the matchers ----
    // A new sensor from the datasheet's element of the id; null when the id is unknown. Neither listed
    // nor announced.
    KorvoSensor* NewSensorFromDatasheet(int32_t id);
    // The same read from a datasheet-form element; null when the element cannot be read.
    KorvoSensor* NewSensorFromElement(const QDomElement& element);
    // Appends the sensor unless listed already, then raises SensorChanged.
    void AddUnconnectedSensor(Halyx::ISensor* sensor) override;
    // Takes the first unconnected sensor of the id (22128 also takes 21001-21010 and 21030-21035).
    Halyx::ISensor* ClaimUnconnectedSensor(int32_t id) override;
    // The first sensor on a channel that is not plugged in and matches the id; null when none.
    Halyx::ISensor* FindSensorOnChannels(int32_t id, int& interfaceIndex, int& channelIndex) const;
    // Removes, announces and deletes the interfaces that lost their device and need not stay.
    void RemoveDetachedInterfaces() override;
    void DeleteModulonDigitalInterface();
    void CollectSensors(Halyx::SensorList& sensors) const;
    void CollectConnectedSensors(Halyx::SensorList& sensors) const;
    void CollectVisibleMeasurements(QVector<Halyx::IMeasurement*>& measurements) const;
    bool GetInterfaceList(QVector<Halyx::IInterface*>& interfaces) const;

    // ---- Bookkeeping ----
    bool RemoveSensorImpl(Halyx::ISensor* sensor, bool keep, bool hold, bool clearProbe);
    bool UnparkSensor(Halyx::ISensor* sensor);
    bool TakeUnconnectedSensor(Halyx::ISensor* sensor);
    Halyx::ISensor* TakeUnconnectedSensorById(int32_t id) override;
    void RecordSensorChannels(Halyx::ISensor* sensor, const Halyx::ChannelList& channels) override;
    void ClearChannelSensor(int interfaceIndex, int channelIndex);
    bool TakeOffRemovedList(Halyx::IInterface* interface);
    // Deletes the interfaces taken out of use; never called from inside a call that removed one.
    void DeleteDetachedInterfaces();

    // The sample poll.
    void PollSampling() override;
    // The suspended state, for the power handler's tests.
    bool IsSuspended() const;

    // Root state that sensors and interfaces consult.
    bool IsLoadingSettings() const override { return mLoadingSettings; }
    int32_t GetSettingsVersion() const override { return mSettingsVersion; }
    bool GetConnectionHold() const { return mConnectionHold; }
    bool GetMeasurementOption() const override { return mMeasurementOption; }
    // Set by an interface while it re-opens its own USB device, so that the arrival attaches to it.
    void SetReconnectingInterface(Halyx::IInterface* interface) { mReconnectingInterface = interface; }
    void ClearReconnectingInterface() { mReconnectingInterface = nullptr; }
    Halyx::IInterface* GetReconnectingInterface() const { return mReconnectingInterface; }
    // ---- Wireless devices ----
    // The interfaces of that type in list order; with onlyUnattached those without a transport.
    QVector<Halyx::IInterface*> GetInterfacesOfType(int32_t type, bool onlyUnattached) const;
    // The cart (type 1029) that best fits the device; null when none scores.
    Halyx::IInterface* FindReusableRovan(int32_t subtype, const QString& name, int32_t accessoryType) const;
    // The accessory a cart the scanners know by name reports; 0 when it cannot be asked.
    int32_t AskCartAccessoryType(const QString& name);
    // Open USB devices that no interface holds; the interfaces ask too when they connect.
    QVector<UsbDriver*> GetUnclaimedUsbDrivers() const override;
    // Connects at most two advertised devices that no interface owns yet (one connection poll).
    void ConnectAdvertisedDevices();
    // The interface that waits for a wireless device plugged in by cable, found by the wireless matcher;
    // null with error set when the match fails or the application declines.
    Halyx::IInterface* MatchUsbWirelessDevice(int32_t type, int32_t subtype, const QString& name,
                                              int32_t accessoryType,
                                              const ISensorChannelIDAcquirer* sensorIds, bool& error);

    // ---- IInterfaceRoot: what the interface base asks of the root (KorvoHardwareInterfaceRoot.cpp) ----
    Halyx::IInterfaceChannel* NewChannel(KorvoInterface* owner,
                                         const InterfaceChannelDefinition& def) override;
    bool HasPlugDetect(const Halyx::IInterfaceChannel* channel) const override;
    void SetChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* sensor, int32_t input) override;
    void SetChannelProbe(Halyx::IInterfaceChannel* channel, int32_t probe, const QString& name) override;
    Halyx::IOutput* TakeChannelOutput(Halyx::IInterfaceChannel* channel) override;
    void SetChannelOutput(Halyx::IInterfaceChannel* channel, Halyx::IOutput* output) override;
    // Stops the switching of sampling outputs; nothing sets it in this program.
    bool IsOutputLocked() const override { return false; }
    void SendZeroAmplitude(KorvoInterface* owner, Halyx::IOutput* output) override;
    bool SaveOutput(const Halyx::IOutput* output, QDomElement& element) const override;
    bool LoadOutput(Halyx::IOutput* output, const QDomElement& element) override;
    Halyx::ISensor* MakeSensorFromElement(const QDomElement& element) override;
    void OnSensorDeleting(Halyx::ISensor* sensor) override;
    void RemoveSensorMeasurements(Halyx::ISensor* sensor, bool keep) override;
    void SettleSensorDerivatives(Halyx::ISensor* sensor) override;
    void SetSensorChannels(Halyx::ISensor* sensor,
                           const QVector<Halyx::IInterfaceChannel*>& channels) override;
    void SetSensorDetached(Halyx::ISensor* sensor) override;
    void ColourSensorMeasurements(Halyx::ISensor* sensor, uint32_t argb) override;
    QVector<Halyx::IInterfaceChannel*> GetChannelsHolding(const Halyx::ISensor* sensor) const override;
    bool IsSensorLeftOutOfSave(const Halyx::ISensor* sensor) const override;
    void ForgetSensorChannels(Halyx::ISensor* sensor) override;
    void OnSensorAttached(Halyx::ISensor* sensor, int32_t firstChannelID) override;
    void RefreshSensorParts(Halyx::ISensor* sensor) override;
    void SetSensorRemoved(Halyx::ISensor* sensor, bool removed) override;
    void ApplySensorModelDefaults(Halyx::ISensor* sensor) override;
    void RaiseSensorMeasurementEvents(Halyx::ISensor* sensor) override;
    void LoadSensorStoredCalibrations(Halyx::ISensor* sensor) override;
    int32_t CountSensorSimpleCals(const Halyx::ISensor* sensor) const override;
    bool SetSensorSimpleCalibrations(Halyx::ISensor* sensor, int32_t count,
                                     const QVector<double>& parameters) override;
    bool IsSensorIdSupported(int32_t id) override { return IsSensorSupported(id); }
    void ReleaseUsbDriver(UsbDriver* driver) override;
    void OpenUsbDeviceFor(Halyx::IInterface* interface, const QString& deviceId) override;
    Halyx::IMeasurement* AddCustomTimerMeasurement(Halyx::ISensor* sensor, const QString& name,
                                                   bool announce) override;
    Halyx::ICustomTimer* GetCustomTimer(Halyx::IMeasurement* measurement) const override;
    bool RemoveSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement,
                                 bool hideOnly) override;
    bool ShowSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement) override;
    bool OpenSensorIdentity(Halyx::ISensor* sensor, const QDomElement& element) override;
    bool SaveMeasurement(const Halyx::IMeasurement* measurement, QDomElement& element) const override;
    bool OpenMeasurement(Halyx::IMeasurement* measurement, const QDomElement& element) override;
    void SetMeasurementAvailable(Halyx::IMeasurement* measurement, bool available) override;
    bool ProcessSensorDigitalEvent(Halyx::ISensor* sensor, const KorvoDigitalEvent& event) override;
    bool GetSensorSampling(const Halyx::ISensor* sensor, SensorSampling& facts) const override;
    void PrepareSensorForSampling(Halyx::ISensor* sensor, int32_t decimation) override;
    bool FeedSensorSamples(Halyx::ISensor* sensor, const uint8_t* bytes, int32_t count,
                           bool singleRead) override;
    void UpdateSensorParts(Halyx::ISensor* sensor) override;
    IFirmwareUpgradeDevices* GetFirmwareDevices() const override { return mFirmwareDevices; }
    Halyx::IMeasurement* GetRawLinearMap(const Halyx::IMeasurement* measurement, double& slope,
                                         double& intercept) const override;
    int32_t GetRawMeasurementIndex(const Halyx::ISensor* sensor,
                                   const Halyx::IMeasurement* measurement) const override;
    QList<int32_t> GetSensorGainOptions(const Halyx::ISensor* sensor) const override;
    void ApplySensorGainSelection(Halyx::ISensor* sensor) override;
    bool DeliverTriggerCapture(Halyx::ISensor* sensor, int64_t firstSampleIndex, const uint8_t* bytes,
                               int32_t count) override;
    bool IsReattachingInterface() const override { return mReconnectingInterface != nullptr; }
    // The digital adapter interface exists.
    bool HasModulonDigitalInterface() const override { return mModulonDigitalInterface != nullptr; }
    // Logged runs (KorvoHardwareInterfaceRoot.cpp).
    Halyx::ISensor* ProvideLoggedRunSensor(int32_t id) override;
    void RaiseDownloadLoggedDataQuery(Halyx::DownloadLoggedDataQueryArgs& args) override;
    void RaiseStartLoggedDataRun(Halyx::StartLoggedDataRunArgs& args) override;
    void RaiseEndLoggedDataRun(Halyx::EndLoggedDataRunArgs& args) override;
    bool DeliverLoggedValue(Halyx::ISensor* sensor, int32_t measurementId, double time,
                            double value) override;
    bool SetLoggedMacroParameters(Halyx::ISensor* sensor, int32_t measurementId,
                                  const QVector<double>& values) override;

    // What the sensor-bus adapters ask (KorvoHardwareInterfaceRoot.cpp).
    bool IsDigitalCounterSensor(const Halyx::ISensor* sensor) const override;
    void SetSensorSampleSize(Halyx::ISensor* sensor, int32_t size) override;
    void SetPhotogateSpacing(Halyx::ISensor* sensor, double spacing) override;
    void UpdateSensorMeasurementAvailability(Halyx::ISensor* sensor) override;
    void SetChannelNames(Halyx::IInterfaceChannel* channel, const QString& name,
                         const QString& fullName) override;
    QString GetPortNamePattern() const override;

private:
    // Tests fill the root's lists directly until the operations that fill them exist.
    friend class KorvoHardwareTestAccess;

    explicit KorvoHardware(bool useTimers);
    ~KorvoHardware() override;
    KorvoHardware(const KorvoHardware&) = delete;
    KorvoHardware& operator=(const KorvoHardware&) = delete;

    // What the polling thread reads of the power state, under the power lock.
    QMutex& GetPowerMutex() override { return mPowerMutex; }
    QWaitCondition& GetIdleWakeCondition() override { return mIdleWakeCondition; }
    bool IsSuspendedLocked() const override { return mSuspended; }
    bool IsLingeringLocked() const override { return mLingering; }

    void Shutdown();
    // Attaches an arriving USB device to an interface that waits for it.
    void AttachUsbDevice(Halyx::IInterface* interface, UsbDriver* driver);
    // Offers the device for upgrades unless its wireless sensor holds logged data to keep.
    void RegisterWithFirmwareManager(Halyx::IInterface* interface, UsbDriver* driver);
    // Queued while the hardware section of an experiment is read.
    void DeferAdapterSensor(Halyx::ISensor* sensor);
    // Bookkeeping steps.
    Halyx::IInterface* FindInterfaceOfSensor(const Halyx::ISensor* sensor) const;
    // Remembers a digital-adapter part's channel and takes it off the digital adapter interface.
    void TakeOffDigitalAdapter(Halyx::ISensor* sensor);
    void RestoreDigitalChannel(Halyx::ISensor* sensor);
    // Unparks and deletes a parked sensor of the library; false when it is not one.
    bool DeleteParkedSensor(Halyx::ISensor* sensor);
    // Deletes a sensor that no list holds any more, forgetting it as the special sensor.
    void DeleteSensor(Halyx::ISensor* sensor);
    void ScheduleDetachedDeletion();
    // A new sensor of id 33002 becomes the special sensor.
    void KeepSpecialSensor(KorvoSensor* sensor);
    // Gives every USB and serial device back to its manager, so that the next scans report it again.
    void ReleaseAllDevices();
    void ReleaseScannedDevices();
    // Steps of LoadSettings.
    void WithdrawChannelSensors();
    void LoadUnconnectedSensors(const QDomElement& section);
    // Null when the element builds nothing or the interface was dropped again.
    Halyx::IInterface* LoadInterface(const QDomElement& element);
    void TagVirtualWirelessInterface(Halyx::IInterface* interface);
    // The next virtual wireless tag ("xxx-" and three digits); advances the counter.
    QString TakeVirtualTag();
    void HandleDeferredAdapterSensors(int count);
    // Teardown steps shared by Reset and shutdown.
    void DeleteUnconnectedSensors();
    void TearDownModulonDigitalInterface();
    void DeleteListedInterfaces();
    void DeleteRemovedInterfaces();
    void DeleteParkedSensors();
    void DeleteAccessories();
    // Announces the interface's sensors and, unless the caller has, the interface as removed, then
    // deletes it.
    void DeleteInterfaceAnnounced(Halyx::IInterface* interface, bool removalRaised = false);
    // Forgets what the root records of an interface about to go; an interface of the base then
    // announces and deletes the sensors on its channels itself, once each.
    void ReleaseChannelSensors(Halyx::IInterface* interface);
    // Drops every reference the root keeps besides its lists to a sensor about to be deleted: the
    // special sensor, its digital-adapter channel and its deferral.
    void ForgetSensor(Halyx::ISensor* sensor);
    // The same for an interface about to be deleted and its sensors: the reconnecting interface, the
    // accessories recorded against it (they stay recorded, against no interface) and the channels
    // recorded for parked sensors (they stay parked, waiting for any interface).
    void ForgetInterface(Halyx::IInterface* interface);
    // An interface deletes a sensor it takes off without keeping it: forgets those of the sensors
    // that neither it, another listed interface nor a root list holds any more.
    void ForgetSensorsTakenOff(const Halyx::IInterface* interface, const QVector<Halyx::ISensor*>& sensors);
    // ResetInterface on the interface, then forgets the sensors it deleted.
    void RemoveAllSensorsOf(Halyx::IInterface* interface);
    // The three poll timers' handlers and their teardown.
    void OnConnectionPollTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void OnSamplePollTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void OnStartupTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void DestroyPollTimers();
    uint32_t TickCount() const;
    QDateTime CurrentDateTime() const;
    // One keep-alive pass when it is due: the power lock to decide, then the interface lock to send.
    void KeepInterfacesAlive();
    // The end of a triggered capture and the monitored measurement's first data.
    void HandleTriggerAfterPoll(const QVector<Halyx::IMeasurement*>& measurements);
    void ReportMonitoredActivity(const QVector<Halyx::IMeasurement*>& measurements);

    bool mInitialized = false;
    // Set while shutdown or Reset removes the interfaces one by one.
    bool mTearingDown = false;
    QVector<Halyx::IInterface*> mInterfaces;        // owned, in the order added
    QVector<Halyx::IInterface*> mRemovedInterfaces; // owned; kept so they can come back
    // Owned: taken out of use and announced as removed, deleted once the call chain that removed
    // them has returned, at the latest at Reset or shutdown.
    QVector<Halyx::IInterface*> mDetachedInterfaces;
    // Lives on the thread that detached the first interface; deletes the detached ones from its
    // event loop once the removing call has returned.
    std::unique_ptr<QObject> mDetachedDeletion;
    Halyx::SensorList mUnconnectedSensors;                    // owned; sensors on no interface
    QMap<Halyx::ISensor*, Halyx::ChannelList> mParkedSensors; // sensors owned; channels borrowed
    // Where an accessory taken off its cart goes back to: the channel that carried its output (only
    // compared, never followed: the cart may have deleted it) and that channel's interface.
    struct AccessoryEntry
    {
        Halyx::IInterface* interface = nullptr;
        Halyx::IInterfaceChannel* channel = nullptr;
    };
    QMap<Halyx::IHardwareAccessory*, AccessoryEntry> mAccessoryInterfaces; // accessories owned
    // Digital-adapter channel of a sensor taken off its interface.
    QMap<Halyx::ISensor*, int> mSensorChannelMap;
    Halyx::SensorList mDeferredAdapterSensors; // not owned
    // The last-built sensor of id 33002; owned only while no list or interface holds it.
    Halyx::ISensor* mSensor33002 = nullptr;
    std::unique_ptr<ISerialportManagerList> mSerialPortManagers;
    ModulonDigitalInterface* mModulonDigitalInterface = nullptr; // owned
    KorvoDigitalInterface* mDigitalInterface = nullptr;          // owned
    std::vector<ISerialPort*> mUsbSerialPorts;                   // owned
    QList<QString> mIgnoredDeviceNames;
    ZDerivativeSettings mDerivativeSettings;
    // Read by the root's own polling thread while sleep and wake may stop sampling elsewhere.
    std::atomic<bool> mSampling{false};
    bool mMeasurementOption = false;
    // Drops a poll tick while the other poll runs.
    bool mPollBusy = false;
    KorvoTriggerState mTriggerState;
    QUuid mMonitoredMeasurementId;
    Halyx::IInterface* mReconnectingInterface = nullptr; // not owned
    bool mUseTimers;
    ZTimer* mConnectionPollTimer = nullptr;    // owned
    ZTimer* mSamplePollTimer = nullptr;        // owned
    ZTimer* mStartupTimer = nullptr;           // owned
    HardwareIdleThread* mIdleThread = nullptr; // owned
    QMutex mInterfaceMutex;
    QDateTime mSamplingStartTime;
    int32_t mCurrentHardwarType = 0;
    bool mLoadingSettings = false;
    bool mConnectionPollPaused = false;
    bool mConnectionHold = false;
    int32_t mSettingsVersion = 0;
    // Counts start-up connection polls; -1 once InitialDiscoveryComplete was raised.
    int32_t mDiscoveryPollCount = 0;
    bool mSuspended = false;
    bool mLingering = false;
    uint32_t mLingerDeadline = 0;
    uint32_t mNextKeepAlive = 0;
    bool mTimeSyncPending = false;
    int32_t mNextDemoNumber = 1;
    // Guards mSuspended, mLingering, mLingerDeadline and mNextKeepAlive; never held with
    // mInterfaceMutex by the polls or by shutdown.
    mutable QMutex mPowerMutex;
    QWaitCondition mIdleWakeCondition;

    std::unique_ptr<IInterfaceFactory> mInterfaceFactory;
    std::unique_ptr<ISensorFactory> mSensorFactory;
    std::unique_ptr<IHardwareDrivers> mDrivers;
    IFirmwareUpgradeDevices* mFirmwareDevices = nullptr; // not owned; null without a manager
    std::function<uint32_t()> mTickCount;
    std::function<QDateTime()> mCurrentDateTime;
    // Ended in this order at shutdown.
    std::shared_ptr<IBTScanner> mClassicScanner;
    RelayScannerService mRelayScanner;
    std::unique_ptr<BLEDScanner> mDongleScanner;
};
