#pragma once

#include "bridge/KLSNames.h"
#include "bridge/KLSSigGenOutput.h"
#include "bridge/MeasurementDescriptionJson.h"
#include "bridge/UpperAreaServices.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/json/Json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QDomElement;
struct HardwareBackends;
class IFirmwareUpgradeDevices;
class ZThreadMessenger;
class ZTimer;
class ZTimerElapsedEventArgs;

namespace Halyx {
class ICalibrationInfo;
class IHalyx;
class IInterface;
class IInterfaceChannel;
class IMeasurement;
class ISensor;
class AccessoryChangedEventArgs;
class ChannelEventArgs;
class OutputChangedEventArgs;
class ConnectAndHarvestDataQueryEventArgs;
class HarvestDataProgressEventArgs;
class InterfaceMatchCompleteEventArgs;
class InterfaceEventArgs;
class InterfaceMatchQueryEventArgs;
class InterfaceRemovedEventArgs;
class IOutput;
class InterfaceSupportQueryEventArgs;
class MeasurementAddedEventArgs;
class MeasurementRemovedEventArgs;
class SensorEventArgs;
class SensorQueryEventArgs;
} // namespace Halyx

// The page events of the bridge go out through the area that knows the experiment-control view model;
// it registers this at the engine start and skips the events while there is no view-model handler.
class IBridgePageEvents
{
public:
    // Whether events reach the page now (the view-model handler exists).
    virtual bool CanRaise() const = 0;
    // The parameter text is an object-literal body whose inserted texts are already escaped.
    virtual void RaiseEvent(const QString& eventName, const QString& parameterText) = 0;
    virtual ~IBridgePageEvents() = default;
};

// One sensor the hardware root announced or connected. Owned by the bridge's sensor list.
struct KLSSensorEntry
{
    Halyx::ISensor* sensor = nullptr; // owned by the hardware library
    QByteArray name;                  // UTF-8
    int32_t datasheetId = -1;
    int32_t timerType = 0;
    bool enabled = false;
    // -1 not an adapter; 0 not configured; 1 configured; 2 partner of a configured one; 3 left out.
    int32_t adapterState = -1;
    // The entry configured on this adapter's channels: another entry of the sensor list, not owned.
    KLSSensorEntry* adapterConfiguration = nullptr;
};

// One visible hardware measurement with its name and unit conversions. Owned by the bridge's list.
class KLSMeasurement : public ZEventHandlerHost
{
public:
    explicit KLSMeasurement(Halyx::IMeasurement* hardware) : measurement(hardware) {}

    Halyx::IMeasurement* measurement; // owned by the hardware library
    QByteArray name;                  // UTF-8
    double unitScale = 1.0;
    double unitOffset = 0.0;
    double groupScale = 1.0;
    double groupOffset = 0.0;
};

// How a sensor the page configured by hand was set up, to configure it again when its hardware returns.
struct KLSSavedSensorSetup
{
    int32_t savedSensorId = 0;
    bool fromDigitalChannel = false; // saved for its digital channel, else as a bus sensor
    bool onDigitalInterface = false;
    bool laserSwitch = false;
    int32_t channelNumber = 0;
    QVector<double> values; // the constant values of a sensor saved for its digital channel
    int32_t gainIndex = 0;
    int32_t typeCode = 0;
};

// The saved setups of one interface, with the type it had when they were saved.
struct KLSSavedSetupGroup
{
    int32_t interfaceType = 0;
    QList<KLSSavedSensorSetup> setups; // in capture order
};

// The hardware-to-engine bridge: made at the engine start on the data-engine worker, it loads the
// datasheets, creates the hardware root, follows its sensor and measurement events in live lists that
// the request side reads, and raises the page events that hardware changes cause. While it lives it
// answers the description builders' questions about names and alike sensors, and keeps the one
// signal-generator model attached to the first interface that provides a generator.
class KorvoLibShim : public ZEventHandlerHost, public IDescriptionBridge, public IKLSOutputHost
{
public:
    // Runs on the data-engine worker during the engine start; a second call does nothing.
    static void CreateInstance();
    // A bridge over a root that exists already (tests give a fake one): nothing is loaded or created.
    static void CreateInstanceOver(Halyx::IHalyx& root);
    // Deletes the bridge and with it the hardware root it created.
    static void DestroyInstance();
    static KorvoLibShim* GetInstance();
    // What the root is built on: the computer's own buses and ports unless a test gives its own
    // before the engine starts (an empty maker gives the computer's back).
    static void SetBackendMaker(std::function<HardwareBackends()> make);
    // Registered by the area above at the engine start; null withdraws it. Read on the data-engine worker.
    static void SetPageEvents(IBridgePageEvents* events);

    // On the data-engine worker, when the page asks for polling: the root's polling, unless it runs.
    void StartPolling();
    // Under the bridge's lock: back to the start state, and the hardware root reset.
    void ResetSubsystem();
    // The signal-generator model the request side drives; lives as long as the bridge.
    KLSSigGenOutput* GetSignalGeneratorOutput() const { return mSignalGeneratorOutput.get(); }
    // Reads the attached generator's settings back into the model.
    void RefreshSignalGeneratorOutput();
    // The page hears that the output is not driven ("OutputIgnored"), while view models exist.
    void ReportIgnoredOutput(Halyx::IOutput& output) override;
    // Runs on the data-engine worker (queued there when called from another thread).
    void UpdateRecordingSensor(int32_t sensorId, int32_t channelNumber, bool enable) override;

    // The page has its workbook: sampling stops once and lost sensors stay listed as disconnected.
    void OnWorkbookInitialized();

    // A sensor that reached this engine through "syncHWSensorAdded": it never asks for configuration.
    void AddSyncedSensor(const QUuid& euid);
    // While locked, a lost sensor or interface never removes sensors.
    void SetSensorsLocked(bool locked);
    // Asks the running logged-data harvest to stop (true) or lets it run; any thread.
    void CancelLoggedDataImport(bool cancel);
    // Tells the page whether any listed sensor can be zeroed now.
    void RaiseSensorsAreZeroable();
    // Lookups in the live lists and the root's lists. Data-engine worker, where the lists change.
    // The first live entry (one not configured as another sensor) whose sensor has the EUID; null when none.
    KLSSensorEntry* FindSensorByEuid(const QUuid& euid) const;
    KLSSensorEntry* FindSensorEntryOfMeasurement(const KLSMeasurement& measurement) const;
    KLSMeasurement* FindMeasurementBySensorEuid(const QUuid& sensorEuid, int32_t measurementId) const;
    KLSMeasurement* FindMeasurementByEuids(const QUuid& sensorEuid, const QUuid& measurementEuid) const;
    // With a null EUID: picks the first sensor of the model on an interface and writes its EUID.
    bool ResolveToolSensorByModel(QUuid& euid) const;
    bool ResolveMeltTempSensor(QUuid& euid) const;
    bool IsCooldownActive(const QUuid& euid) const;
    Halyx::IInterface* FindInterfaceByAccessoryType(int32_t accessoryType) const;
    Halyx::IInterface* FindKX700Interface(bool connectedOnly) const;
    // The sensor-bus digital interface, on which the adapters' channels live.
    Halyx::IInterface* FindModulonDigitalInterface() const;
    static Halyx::IInterfaceChannel* FindOutputChannel(const Halyx::IOutput* output, int32_t channelId);
    // The interface's channels owned by the adapter (every channel when all), with their positions.
    static QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::IInterface* interface,
                                                                 const Halyx::ISensor* adapter,
                                                                 QVector<int32_t>& positions, bool all);
    // Offers a newly plugged digital channel to the adapters that wait for one; true when one took it.
    bool ResolvePendingDigitalChannel(Halyx::IInterfaceChannel* channel);
    // Appends one object per sensor that has associated sensors.
    void GetAssociatedSensorList(JsonValue& array) const;
    // The calibration prompts are recorded per device under this key.
    static QString CalibrationRecordKey(const Halyx::IInterface& interface);
    // The first ready sensor that deserves a calibration prompt not yet given on its interface.
    bool FindPairableSensor(const QUuid& interfaceEuid, QUuid& sensorEuid, int32_t& sensorId) const;
    // Which of an adapter's first three channels a photogate-type sensor of count inputs takes.
    bool SelectBeamletChannels(const Halyx::ISensor* adapter, const QDomElement& sensorElement,
                               const QVector<Halyx::IInterfaceChannel*>& adapterChannels, int32_t count,
                               QVector<Halyx::IInterfaceChannel*>& result, Halyx::ISensor** partner) const;
    // Configuration predicates by sensor id.
    static bool NeedsChannelConfiguration(int32_t sensorId);
    static bool IsConfigurableSensor(const Halyx::ISensor& sensor);
    static bool CanRecommendCalibration(int32_t sensorId);

    // Sensor and channel configuration: adapters and free channels made into sensors, sensor settings.
    // All on the data-engine worker. The out UUID gets the new sensor's EUID (left alone on failure).
    // The interface makes sensor sensorId on channels taken from the list; the adapter (or none) then
    // points at it and adapters left unconfigured go.
    bool AddSensorOnChannels(Halyx::IInterface* interface, KLSSensorEntry* adapter, int32_t sensorId,
                             const QVector<Halyx::IInterfaceChannel*>& channels, int32_t startNumber,
                             bool laserSwitch, QUuid& sensorEuid);
    // A free channel of the KX700 interface (98, 99 analog, 198 digital) made into a sensor.
    bool ConfigureChannelAsSensor(int32_t channelIndex, int32_t sensorId, int32_t gainValue,
                                  QUuid& sensorEuid);
    bool ConfigureAdapterAsSensor(KLSSensorEntry* adapter, int32_t sensorId, int32_t gainValue,
                                  bool laserSwitch, QUuid& sensorEuid);
    // Moves the configured sensor's last channel to the second adapter's first.
    bool JoinAdapterPair(KLSSensorEntry* second, Halyx::ISensor* configured);
    // The free KX700 channels as a fresh result object.
    void GetHardwareChannels(bool checkDigital, bool checkAnalog, JsonValue& result);
    // Sets "digitalChannels" and "analogChannels" (each when asked) of the object to the free KX700
    // channels.
    void AppendFreeKX700Channels(bool checkDigital, bool checkAnalog, JsonValue& object);
    // Switches the ISE sensor from one measurement to another, keeping the old one's data if it has any.
    bool ConfigureISEMeasurement(KLSSensorEntry* entry, int32_t disableId, int32_t enableId);
    // Gain 10, 100 or 1000 (any other non-negative value: gain 1); false without a gain setting.
    static bool SetSensorGain(Halyx::ISensor* sensor, int32_t gainValue);
    // Reads "sensorEUID", "value" and "measID" and makes the result the boolean; a parameter of the
    // wrong type ends the request with the request helpers' exception.
    void SetMeasurementConstantValue(const JsonValue& params, JsonValue& result);
    static bool SetSpeedOfSound(Halyx::ISensor* sensor, double value);
    bool SetTimerProperties(int32_t timerType, const QUuid& sensorEuid, const QVector<double>& values);
    // Row 0-2 and column 0-4 of the timing table; anything outside it is refused.
    bool SetUKTimingConfiguration(const QUuid& sensorEuid, int32_t row, int32_t column, int32_t third);
    // The sensor's adjustable settings for the settings dialog; an empty object without a live entry.
    void GetSensorConfigInfo(const QUuid& sensorEuid, JsonValue& result);
    // Which cap coefficients the sensor's probe takes: 0 unknown, 1 older, 2 newer.
    static int32_t GetCapCoefficientGroup(Halyx::ISensor* sensor);

    // Channels 6 and 7 of a KX700 interface; the flag tells which.
    static bool IsKX700DigitalPort(const Halyx::IInterface* interface, int32_t channelIndex, bool& isSix);
    static bool IsBuiltInTimerId(int32_t sensorId);

    // Sensor lists, the live snapshot and measurement queries for the sensor requests. Data-engine worker.
    // The page's sensor list with each sensor's configuration offers and, without an interface filter
    // (null), the free KX700 channels and the camera list when asked.
    void GetSensorAndChannelList(bool enumAllMeas, bool enumCalMeas, bool enumCameras, bool getConfigInfo,
                                 const QUuid& interfaceFilter, JsonValue& result);
    // Appends a description per measurement of the sensor that the repository holds; true when any.
    bool AppendMeasurementEntries(Halyx::ISensor& sensor, bool calibratableOnly, JsonValue& array) const;
    // The sensor's first listed constant; the outputs stay untouched when it has none.
    // Sensors that show only one of their constants (measurement 102), and whether a constant is shown.
    static bool HasSingleConstant(int32_t sensorId);
    static bool IsOfferedConstant(int32_t sensorId, const Halyx::IMeasurement& constant);
    static bool GetSensorConstant(const Halyx::ISensor& sensor, double& value, QString* name = nullptr);
    // The timer type of the id is always written (0 when none); true for the timer sensors.
    static bool IsTimerSensor(int32_t sensorId, int32_t& timerType);
    // Every live entry with its listed measurements' values in their current units.
    void GetOneSample(bool qualifyName, bool getCalInfo, JsonValue& result);
    void EnumerateISEMeasurements(const KLSSensorEntry& entry, JsonValue& result);
    // x on the line through the two calibration points; 0 without them or where no line exists.
    static double MapThroughCalibration(const Halyx::ICalibrationInfo* calibration, double x);
    // Read the request's parameters; one of the wrong type ends the request with the helpers' exception.
    void GetMeasurementSamples(const JsonValue& parameters, JsonValue& result) const;
    void GetMeasurementConstantValue(const JsonValue& parameters, JsonValue& result);
    bool GetTimerProperties(const QUuid& sensorEuid, std::vector<double>& values) const;
    // The unconfigured adapters the page still has to ask about, or whether any sensor is listed.
    void GetSensorsAwaitingDatasheet(JsonValue& result) const;

    // Names for the page (empty when there is none; callers pick their fallback). Any thread.
    QString GetSensorName(int32_t sensorId) const override;
    QString GetQualifiedSensorName(Halyx::ISensor* sensor) const override;
    QString GetBuiltInMeasurementName(int32_t sensorId, int32_t measurementId) const override;
    QString GetUnitName(int32_t unitCode) const override;
    // translationKey gets the string id the page can look up itself (0 when none).
    QString GetUnitName(int32_t unitCode, int32_t& translationKey) const;
    static QString GetSensorLocationLabel(const Halyx::ISensor* sensor);
    static QString GetInterfaceIconName(int32_t interfaceType, int32_t interfaceSubType);
    // The root's questions about alike sensors; false without a root.
    bool HasTwoPairedSensors(int32_t sensorId) const override;
    bool ArePairedSensorsSplit(int32_t sensorId) const override;

    // Services for the request handlers, view models and workbook code. Data-engine worker unless said.
    // The areas above register these at the engine start; null withdraws them.
    static void SetFirmwareHoldFlag(IFirmwareHoldFlag* holdFlag);
    // The firmware-upgrade registry the next engine start gives the hardware root (unless the backends
    // bring their own); set before the start.
    static void SetFirmwareDevices(IFirmwareUpgradeDevices* devices);
    static void SetAccessorySettings(IAccessorySettings* settings);
    // "seLockSensors": the required boolean "enabled" locks or frees the sensors; the result is true.
    void SetSensorsLocked(const JsonValue& params, JsonValue& result);
    // Zeroes every listed sensor that can be; true when one of them zeroed.
    bool ZeroAllSensors();
    // The adapter is no longer offered for configuration; false when no entry has the EUID.
    bool DismissAdapterSensor(const QUuid& sensorEuid);
    // Records that calibration was recommended for the sensor on its interface; false for an unknown
    // sensor or one without an interface.
    bool MarkCalibrationRecommended(const QUuid& sensorEuid);
    // The workbook's session folder becomes the staging folder, with its four subfolders.
    void SetExperimentStagingPath(const QString& folder);
    // The quick-start list's questions about the connected hardware.
    bool HasInterfaceOfType(int32_t interfaceType) const;
    bool HasSensorOnInterfaceType(int32_t interfaceType) const;
    // kAnyInterfaceType accepts a sensor on any interface.
    bool HasSensorWithId(int32_t sensorId, int32_t interfaceType) const;
    bool HasMeasurementOnInterfaceType(int32_t interfaceType, int32_t measurementId) const;
    static constexpr int32_t kAnyInterfaceType = -1701;
    // The sensor tool's calls to the wireless device of its sensor; false without one.
    bool ConfirmToolProfileStep(const QUuid& sensorEuid);
    bool SetToolCalibrationRunning(const QUuid& sensorEuid, bool on);
    bool SetToolCooldownRunning(const QUuid& sensorEuid, bool on);
    bool SetToolProfile(const QUuid& sensorEuid, const QString& profile);
    // Mode 0 switches the levels off, 1 holds the first level, any other ramps from the first to the second.
    bool SetToolOutputLevels(const QUuid& sensorEuid, int32_t mode, double first, double second);

    // Saved setups of hand-configured sensors. Data-engine worker.
    // Before an experiment opens: remembers how each configured sensor was set up.
    void CaptureSensorSetups(bool clear);
    // Each configures the returning hardware from a saved setup; true when one was used.
    bool RestoreSavedSetupForAdapter(KLSSensorEntry* adapter);
    bool RestoreSavedSetupForChannel(Halyx::IInterfaceChannel* channel);
    bool RestoreSavedSetupsForInterface(const Halyx::IInterface* interface);
    // Drops the setups that the hardware of a loaded experiment makes obsolete.
    void PruneSavedSetups();

    // The fixed code maps between the page's and the hardware's numbering.
    static int32_t BuiltInKindToSensorId(int32_t kind);
    static int32_t MapBuiltInSensorId(int32_t sensorId, int32_t& timerType);
    static int32_t StandardToHardwareUnit(int32_t standardUnit);
    static int32_t HardwareToStandardUnit(int32_t hardwareUnit);
    static int32_t StandardToHardwareMeasurementType(int32_t standardMeasurementId);
    static int32_t HardwareToStandardMeasurementType(int32_t hardwareType);

    // Reads the live lists from any thread: the handlers change them under the same lock. The entries
    // are valid only inside the call.
    void ReadLists(
        const std::function<void(const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>&)>& read) const;

private:
    explicit KorvoLibShim(Halyx::IHalyx* root);
    ~KorvoLibShim() override;

    void StartUp();
    // Services: the registered firmware hold flag, when there is one.
    static void HoldFirmwareUpdates(bool hold);
    // The interface of the listed sensor with the EUID; null without entry, sensor or interface.
    Halyx::IInterface* FindToolInterface(const QUuid& sensorEuid) const;
    void Subscribe(Halyx::IHalyx& root);
    void RaisePageEvent(const QString& eventName, const QString& parameterText);

    // Takes the entry out of every list that holds or points at it, then deletes it.
    void DeleteSensorEntry(KLSSensorEntry* entry);
    KLSSensorEntry* FindEntryOf(const Halyx::ISensor* sensor) const;
    KLSSensorEntry* MakeEntry(Halyx::ISensor& sensor);
    void AppendEntry(KLSSensorEntry* entry);
    bool IsRemovalDelayed(const Halyx::ISensor& sensor) const;
    static void FillUnitConversions(KLSMeasurement& entry);
    // Puts a current unit that lies outside the family of the measurement's own unit back into it.
    static void KeepUnitInFamily(Halyx::IMeasurement& measurement);
    void RebuildMeasurementIndex() const;
    KLSMeasurement* WalkForMeasurement(const QUuid& sensorEuid, int32_t measurementId) const;
    // With a null EUID: the first entry on an interface that the test picks, its EUID written back.
    bool ResolveToolSensor(QUuid& euid, bool (*picks)(const Halyx::ISensor&)) const;

    void OnSensorAnnounced(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorConnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorDisconnected(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorRemoved(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorTurnedOnOff(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnAdapterSensorAnnounced(Halyx::IHalyx& root, Halyx::SensorEventArgs& args);
    void OnSensorQuery(Halyx::IHalyx& root, Halyx::SensorQueryEventArgs& args);
    void OnMeasurementAdded(Halyx::IHalyx& root, Halyx::MeasurementAddedEventArgs& args);
    void OnMeasurementRemoved(Halyx::IHalyx& root, Halyx::MeasurementRemovedEventArgs& args);
    void OnHardwareReset(Halyx::IHalyx& root);
    void OnInterfaceAdded(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnInterfaceRemoved(Halyx::IHalyx& root, Halyx::InterfaceRemovedEventArgs& args);
    void OnInterfaceReconnected(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    void OnInterfaceLost(Halyx::IHalyx& root, Halyx::InterfaceEventArgs& args);
    // Takes the lost interface's sensors that cannot wait for it off their channels.
    void ReleaseSensorsOfLostInterface(const Halyx::IInterface& interface);
    // Switches the listed sensors that record the generator's output on or off.
    void SwitchRecordingSensors(bool on);
    struct RecordingUpdate
    {
        int32_t sensorId;
        int32_t channelNumber;
        bool enable;
    };
    void ApplyRecordingUpdate(RecordingUpdate update);
    void OnInterfaceSupportQuery(Halyx::IHalyx& root, Halyx::InterfaceSupportQueryEventArgs& args);
    void OnInterfaceMatchQuery(Halyx::IHalyx& root, Halyx::InterfaceMatchQueryEventArgs& args);
    void OnInterfaceMatchComplete(Halyx::IHalyx& root, Halyx::InterfaceMatchCompleteEventArgs& args);
    void OnChannelConnected(Halyx::IHalyx& root, Halyx::ChannelEventArgs& args);
    void OnChannelDisconnected(Halyx::IHalyx& root, Halyx::ChannelEventArgs& args);
    void OnHarvestDataProgress(Halyx::IHalyx& root, Halyx::HarvestDataProgressEventArgs& args);
    // Carts: their fan and motor outputs and accessories, told to the cart-accessory handler.
    static IAccessorySettings* AccessorySettings();
    static IFirmwareUpgradeDevices* FirmwareDevices();
    static void ReportCartOutputs(const Halyx::IInterface& cart, bool present, bool anyKind);
    void OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args);
    void OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args);
    void OnAccessoryConnected(Halyx::IHalyx& root, Halyx::AccessoryChangedEventArgs& args);
    void OnSettingsLoaded(Halyx::IHalyx& root);
    void SaveSensorSetup(const Halyx::ISensor& sensor, KLSSavedSensorSetup setup);
    // Takes out the first setup of an interface of the type that matches.
    bool TakeSavedSetup(int32_t interfaceType, const std::function<bool(const KLSSavedSensorSetup&)>& matches,
                        KLSSavedSensorSetup& taken);
    void ApplySavedSetup(const KLSSavedSensorSetup& setup, const QUuid& sensorEuid, bool withGain);
    // Asks the page whether to connect a device that holds logged data and harvest it.
    void OnConnectAndHarvestDataQuery(Halyx::IHalyx& root, Halyx::ConnectAndHarvestDataQueryEventArgs& args);
    void OnRemovalTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    // Sensor and channel configuration.
    // A second adapter of a pair joins the one already configured; false when there is none.
    bool JoinConfiguredAdapterPair(const Halyx::ISensor& adapter);
    // After a sensor was made on the adapter's channels: the adapter, its partner and the other adapters
    // take their states; adapters left unconfigured go.
    void SettleAdapters(KLSSensorEntry* adapter, Halyx::ISensor* partner, const Halyx::ISensor& configured);

    QMutex mMutex;
    // Guards the two owned lists and the entries' fields against readers on other threads; taken
    // innermost and never held while an event is raised.
    mutable QMutex mListsMutex;
    QList<KLSMeasurement*> mMeasurements;           // owned
    QList<KLSSensorEntry*> mSensors;                // owned, in arrival order
    QList<KLSSensorEntry*> mSensorsAwaitingChannel; // entries of mSensors
    // The measurement lookup's index, (sensor EUID, measurement id) to the first listed measurement;
    // made again after the lists change. Data-engine worker.
    mutable QHash<QPair<QUuid, int32_t>, KLSMeasurement*> mMeasurementIndex;
    mutable bool mMeasurementIndexValid = false;
    QList<QUuid> mSyncedSensorEuids;
    // By the identity of the interface they were saved under; the key is never dereferenced.
    QMap<quintptr, KLSSavedSetupGroup> mSavedSensorSetups;
    // Calibration prompts already given: interface name to sensor ids, in the order added.
    QMap<QString, QList<int32_t>> mCalibrationRecommended;
    int32_t mDigitalChannelCount = 0;
    bool mSensorsLocked = false;
    bool mWorkbookInitialized = false;
    QMutex mHarvestMutex;
    std::atomic<bool> mHarvestCancelRequested{false};
    QList<QUuid> mPendingRemovals;
    QMutex mPendingRemovalsMutex;
    std::unique_ptr<ZTimer> mRemovalTimer;

    // Outlives the root: detached before the root goes, so no request reaches a dead output.
    std::unique_ptr<KLSSigGenOutput> mSignalGeneratorOutput;
    // The data-engine worker's queue, closed when the bridge goes (null where no queue runs).
    std::shared_ptr<ZThreadMessenger> mEngineMessenger;

    Halyx::IHalyx* mRoot; // the root followed; owned by the hardware library
    const KLSNames mNames;
    bool mOwnsRoot = false;
};
