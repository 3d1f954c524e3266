/*
 * Connects the hardware root to the page: it owns or borrows the root, subscribes to its events
 * and turns them into sensor and measurement entries, signal-generator state and page events.
 * Creation either starts the hardware or takes over a given root, and must happen on the
 * data-engine thread, whose queue the messenger captures. Changes to the two entry lists are made
 * under mListsMutex and invalidate the measurement index; entries are deleted after they have left
 * the lists. Naming and code mapping are passed on to KLSNames and KLSCodeMaps. Destruction runs
 * in a strict order, so that nothing reaches an output or root that is going.
 */
#include "bridge/KorvoLibShim.h"

#include "bridge/KLSCodeMaps.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "core/format/SharedFormatTexts.h"
#include "core/page/JavascriptText.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/ZThreadMessenger.h"
#include "core/threads/ZTimer.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "platform/sensors/LinuxIioSensors.h"
#include "platform/serial/ISerialPorts.h"
#include "platform/usb/IUsbHost.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace {
// Null before creation has finished and again as soon as destruction begins, so users must test
// what GetInstance returns.
std::atomic<KorvoLibShim*> gBridge{nullptr};
std::atomic<IBridgePageEvents*> gPageEvents{nullptr};
// Set before the engine starts; read by the start on the data-engine worker.
std::function<HardwareBackends()> gBackendMaker;

HardwareBackends MakeBackends()
{
    // A maker replaces the whole set of system backends rather than adding to it. StartUp still
    // sets the datasheets, and the firmware devices if they are missing.
    if (gBackendMaker) {
        return gBackendMaker();
    }
    HardwareBackends backends;
    backends.usbHost = CreateSystemUsbHost();
    backends.serialPorts = CreateSystemSerialPorts();
    backends.classicBluetooth = CreateSystemClassicBluetooth();
    backends.onboardSensors = CreateSystemIioSensors();
    backends.audioCapture = CreateSystemAudioCapture();
    return backends;
}

// Adapters start disabled until the user configures what sits on them.
bool IsAdapterTypeId(int32_t sensorId)
{
    // Differs from the list below in two ids: 221 is found only here and 1128 only there, so 1128
    // moves with its sensors but starts enabled.
    return sensorId == 221 || sensorId == 1129 || sensorId == 266 || sensorId == 2055;
}

// Adapters that carry sensors of their own: these move to the sensor-bus digital interface when their
// interface is lost. (Sensor 221 starts disabled like them but is no such adapter.)
bool IsCarryingAdapterId(int32_t sensorId)
{
    return sensorId == 1128 || sensorId == 1129 || sensorId == 266 || sensorId == 2055;
}

// Sensors of this datasheet group keep their entry for a moment after they disconnect.
constexpr int32_t kDelayedRemovalGroup = 6;
// Compared with GetChannelType wherever digital channels are treated apart from others.
constexpr int32_t kDigitalChannelType = 1;
constexpr int kRemovalDelayMs = 500;
constexpr int32_t kKX700Type = 22;
constexpr int32_t kCartType = 1029;
// This wireless sensor is told its settings each time it connects.
constexpr int32_t kCustomCommandSensorId = 2080;

// The output kind of the signal generator an interface type provides; 0 for types without one.
uint32_t SignalGeneratorKind(int32_t interfaceType)
{
    // 0 doubles as "no generator", so callers test the result against 0 before using it. Types
    // 1051 and 1073 give 9 and 19, the kinds for which KLSSigGenOutput offers no recording
    // options.
    switch (interfaceType) {
    case kKX700Type:
        return 6;
    case 1051:
        return 9;
    case 1073:
        return 19;
    default:
        return 0;
    }
}

// A digital channel 6 or 7 of a KX700 interface.
bool IsKX700DigitalChannel(const Halyx::IInterfaceChannel& channel)
{
    // The port test reports which of the two ports it is; here either will do, so the answer is
    // dropped.
    bool isSix = false;
    return channel.GetChannelType() == kDigitalChannelType &&
           KorvoLibShim::IsKX700DigitalPort(channel.GetInterface(), channel.GetChannelID(), isSix);
}
} // namespace

KorvoLibShim* KorvoLibShim::GetInstance()
{
    return gBridge.load();
}

void KorvoLibShim::SetBackendMaker(std::function<HardwareBackends()> make)
{
    // Has an effect only before StartUp, the one place that builds the backends. The function
    // object is not guarded, so it must not be replaced while a start is running.
    gBackendMaker = std::move(make);
}

void KorvoLibShim::SetPageEvents(IBridgePageEvents* events)
{
    // The pointer is not owned and must stay valid while set. With null, page events are dropped.
    gPageEvents.store(events);
}

void KorvoLibShim::CreateInstance()
{
    if (gBridge.load() == nullptr) {
        // Stored after the constructor returns, so GetInstance still gives null to code that runs
        // during the start-up. A further call keeps the existing bridge.
        gBridge.store(new KorvoLibShim(nullptr));
    }
}

void KorvoLibShim::CreateInstanceOver(Halyx::IHalyx& root)
{
    if (gBridge.load() == nullptr) {
        // The root remains the caller's: mOwnsRoot is set in StartUp, which this path does not
        // run, so the destructor leaves this root alone. It must stay alive as long as the bridge
        // uses it.
        gBridge.store(new KorvoLibShim(&root));
    }
}

void KorvoLibShim::DestroyInstance()
{
    // The global pointer is cleared before the deletion, so no new caller can pick up a bridge
    // that is being destroyed. Without a bridge, deleting null does nothing.
    KorvoLibShim* bridge = gBridge.exchange(nullptr);
    delete bridge;
}

// The messenger captures the queue of the thread that runs this constructor, and
// UpdateRecordingSensor later posts to that queue. The output model receives this object as its
// host while it is still being built, which works because its constructor merely stores the
// pointer.
KorvoLibShim::KorvoLibShim(Halyx::IHalyx* root)
    : mRemovalTimer(std::make_unique<ZTimer>(1)),
      mSignalGeneratorOutput(std::make_unique<KLSSigGenOutput>(this)),
      mEngineMessenger(ZThreadMessenger::Create(_ThreadWithMessageQueueQT::GetCurrentThreadQueue())),
      mRoot(root)
{
    mRemovalTimer->SetInterval(kRemovalDelayMs);
    // The handler is in place before the start-up can bring in sensors whose disconnection starts
    // the timer.
    mRemovalTimer->AddHandler(MakeDelegate(this, &KorvoLibShim::OnRemovalTimer));
    // Replaces the signs the engine start took from the dictionary.
    InstallSharedFormatTexts();
    // A name without a string shows as its bare tag.
    ZHWResourceInfo::GetInstance()->SetMissingMarker(QString());
    // A given root is only subscribed to; the database load, the services and the hardware start
    // belong to StartUp.
    if (mRoot != nullptr) {
        Subscribe(*mRoot);
    } else {
        StartUp();
    }
    // Comes last, so the builders are given a bridge whose root and handlers are already set up.
    SetDescriptionBridge(this);
    qDebug() << "KorvoLibShim created";
}

void KorvoLibShim::StartUp()
{
    QMutexLocker locker(&mMutex);
    // The start-up runs once per process.
    if (KorvoHardware::GetInstance() != nullptr) {
        // The bridge then keeps a null mRoot, and the methods that test it answer as if there were
        // no hardware.
        return;
    }
    QString language = QStringLiteral("enu");
    int languageNumber = 9;
    int subLanguageNumber = 1;
    ZLocalizedStrings::ReadLocaleChoice(language, languageNumber, subLanguageNumber);
    ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    // The language is set before the load, so the database is read with the choice already known.
    datasheets->SetLanguageCode(language);
    datasheets->LoadDatabase();
    HoldFirmwareUpdates(false);
    // Sensors are made from the database just loaded.
    HardwareBackends backends = MakeBackends();
    // Set after the backends are made, so it also replaces whatever a custom maker put there.
    backends.datasheets = datasheets;
    // A maker may supply its own firmware devices; the default fills the gap only when it left
    // them null.
    if (backends.firmwareDevices == nullptr) {
        backends.firmwareDevices = FirmwareDevices();
    }
    // The services must be set before the instance is created, because the new hardware root is to
    // work with them. The backends are moved and must not be used afterwards.
    KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
    KorvoHardware::CreateInstance(true);
    mRoot = KorvoHardware::GetInstance();
    // Records that the destructor has to destroy this root.
    mOwnsRoot = true;
    Subscribe(*mRoot);
    // The name the hardware library gives photogate channels and sensors.
    mRoot->SetLibraryTextA(QStringLiteral("Beamlet %1"));
}

// Some handler names differ from their events: AdapterConfigurationRequested leads to
// OnAdapterSensorAnnounced, InterfaceConnected to OnInterfaceReconnected and InterfaceDisconnected
// to OnInterfaceLost. Turning a sensor on and turning it off share one handler. Events raised
// before this call are not seen, so it follows directly on obtaining the root.
void KorvoLibShim::Subscribe(Halyx::IHalyx& root)
{
    root.InterfaceSupportQuery.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceSupportQuery));
    root.InterfaceMatchQuery.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceMatchQuery));
    root.InterfaceMatchComplete.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceMatchComplete));
    root.MeasurementAdded.AddHandler(MakeDelegate(this, &KorvoLibShim::OnMeasurementAdded));
    root.MeasurementRemoved.AddHandler(MakeDelegate(this, &KorvoLibShim::OnMeasurementRemoved));
    root.SensorAnnounced.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorAnnounced));
    root.SensorRemoved.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorRemoved));
    root.SensorConnected.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorConnected));
    root.SensorDisconnected.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorDisconnected));
    root.SensorTurnedOn.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorTurnedOnOff));
    root.SensorTurnedOff.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorTurnedOnOff));
    root.AdapterConfigurationRequested.AddHandler(
        MakeDelegate(this, &KorvoLibShim::OnAdapterSensorAnnounced));
    root.InterfaceAdded.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceAdded));
    root.InterfaceRemoved.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceRemoved));
    root.InterfaceConnected.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceReconnected));
    root.InterfaceDisconnected.AddHandler(MakeDelegate(this, &KorvoLibShim::OnInterfaceLost));
    root.OutputAdded.AddHandler(MakeDelegate(this, &KorvoLibShim::OnOutputAdded));
    root.OutputRemoved.AddHandler(MakeDelegate(this, &KorvoLibShim::OnOutputRemoved));
    root.AccessoryConnected.AddHandler(MakeDelegate(this, &KorvoLibShim::OnAccessoryConnected));
    root.SensorQuery.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSensorQuery));
    root.ChannelPlugged.AddHandler(MakeDelegate(this, &KorvoLibShim::OnChannelConnected));
    root.ChannelUnplugged.AddHandler(MakeDelegate(this, &KorvoLibShim::OnChannelDisconnected));
    root.HardwareReset.AddHandler(MakeDelegate(this, &KorvoLibShim::OnHardwareReset));
    root.SettingsLoaded.AddHandler(MakeDelegate(this, &KorvoLibShim::OnSettingsLoaded));
    root.ConnectAndHarvestDataQuery.AddHandler(
        MakeDelegate(this, &KorvoLibShim::OnConnectAndHarvestDataQuery));
    root.HarvestDataProgress.AddHandler(MakeDelegate(this, &KorvoLibShim::OnHarvestDataProgress));
}

KorvoLibShim::~KorvoLibShim()
{
    // The builders stop asking before the root and its sensors go.
    SetDescriptionBridge(nullptr);
    // Queued recording-sensor updates must not reach a bridge or an output that is gone.
    mEngineMessenger->Close();
    // A request on a pooled worker must not reach an output of a root that is going.
    mSignalGeneratorOutput->Detach();
    // The handlers still follow the root while it takes its sensors and measurements away.
    if (mOwnsRoot) {
        KorvoHardware::DestroyInstance();
    }
    // From here on the methods that test mRoot do nothing or answer false.
    mRoot = nullptr;
    QList<KLSSensorEntry*> sensors;
    QList<KLSMeasurement*> measurements;
    {
        QMutexLocker lists(&mListsMutex);
        // Cleared together with the lists because it points at the same entries, which are deleted
        // below.
        mSensorsAwaitingChannel.clear();
        // Swapping empties the members under the lock and moves the entries into locals, so they
        // can be deleted without holding it. What is left here are the entries the root did not
        // take away itself, for instance those of a borrowed root.
        sensors.swap(mSensors);
        measurements.swap(mMeasurements);
        mMeasurementIndexValid = false;
    }
    qDeleteAll(sensors);
    qDeleteAll(measurements);
    mRemovalTimer.reset();
    mSignalGeneratorOutput.reset();
    qDebug() << "KorvoLibShim destroyed";
}

void KorvoLibShim::RefreshSignalGeneratorOutput()
{
    mSignalGeneratorOutput->Refresh();
}

void KorvoLibShim::ReportIgnoredOutput(Halyx::IOutput& output)
{
    RaisePageEvent(QStringLiteral("OutputIgnored"), OutputIgnoredParameters(output.GetEUID()));
}

// Runs at once on the data-engine thread, and also when the messenger has no queue. From another
// thread the update is queued, so the sensor may not have changed yet when this returns.
void KorvoLibShim::UpdateRecordingSensor(int32_t sensorId, int32_t channelNumber, bool enable)
{
    const RecordingUpdate update{sensorId, channelNumber, enable};
    _ThreadWithMessageQueueQT* engine = mEngineMessenger->Queue();
    if (engine == nullptr || engine == _ThreadWithMessageQueueQT::GetCurrentThreadQueue()) {
        ApplyRecordingUpdate(update);
        return;
    }
    // Sensors are created on the interface the data-engine worker polls: only there.
    mEngineMessenger->PostCallback(ZCallback(new ZCallback1V<KorvoLibShim, KorvoLibShim, RecordingUpdate>(
        this, &KorvoLibShim::ApplyRecordingUpdate, update)));
}

// Asks for the attached output when the update runs, not when it was requested: if the output was
// detached in between, the pointer is null and nothing happens. The leading "::" is needed to
// reach the free function, because the member of the same name hides it.
void KorvoLibShim::ApplyRecordingUpdate(RecordingUpdate update)
{
    ::UpdateRecordingSensor(mSignalGeneratorOutput->GetAttachedOutput(), update.sensorId,
                            update.channelNumber, update.enable);
}

void KorvoLibShim::AddSyncedSensor(const QUuid& euid)
{
    mSyncedSensorEuids.append(euid);
}

// isSix is written only when the answer is true: index 6 sets it to true, index 7 to false. For
// any other index or interface the caller's value remains.
bool KorvoLibShim::IsKX700DigitalPort(const Halyx::IInterface* interface, int32_t channelIndex, bool& isSix)
{
    if (interface == nullptr || interface->GetType() != kKX700Type ||
        (channelIndex != 6 && channelIndex != 7)) {
        return false;
    }
    isSix = channelIndex == 6;
    return true;
}

bool KorvoLibShim::IsBuiltInTimerId(int32_t sensorId)
{
    // The built-in range has gaps here: 23012 to 23017 are not timers by this test, while 23018
    // and 23019 are.
    return (sensorId >= 23001 && sensorId <= 23011) || sensorId == 23018 || sensorId == 23019 ||
           (sensorId >= 23050 && sensorId <= 23053);
}

QString KorvoLibShim::GetSensorName(int32_t sensorId) const
{
    return QString::fromStdString(mNames.GetSensorName(sensorId));
}

QString KorvoLibShim::GetQualifiedSensorName(Halyx::ISensor* sensor) const
{
    return QString::fromStdString(mNames.GetQualifiedSensorName(sensor));
}

QString KorvoLibShim::GetBuiltInMeasurementName(int32_t sensorId, int32_t measurementId) const
{
    return QString::fromStdString(mNames.GetBuiltInMeasurementName(sensorId, measurementId));
}

// For callers that need no translation key; the key is discarded.
QString KorvoLibShim::GetUnitName(int32_t unitCode) const
{
    int32_t translationKey = 0;
    return GetUnitName(unitCode, translationKey);
}

QString KorvoLibShim::GetUnitName(int32_t unitCode, int32_t& translationKey) const
{
    int key = 0;
    const std::string name = mNames.GetUnitName(unitCode, key);
    translationKey = key;
    return QString::fromStdString(name);
}

QString KorvoLibShim::GetSensorLocationLabel(const Halyx::ISensor* sensor)
{
    return KLSNames::GetSensorLocationLabel(sensor);
}

QString KorvoLibShim::GetInterfaceIconName(int32_t interfaceType, int32_t interfaceSubType)
{
    return KLSNames::GetInterfaceIconName(interfaceType, interfaceSubType);
}

bool KorvoLibShim::HasTwoPairedSensors(int32_t sensorId) const
{
    // Without a root the answer is false, as for a sensor that is not paired.
    return mRoot != nullptr && mRoot->HasTwoPairedSensors(sensorId);
}

bool KorvoLibShim::ArePairedSensorsSplit(int32_t sensorId) const
{
    return mRoot != nullptr && mRoot->ArePairedSensorsSplit(sensorId);
}

int32_t KorvoLibShim::BuiltInKindToSensorId(int32_t kind)
{
    return KLSCodeMaps::BuiltInKindToSensorId(kind);
}

int32_t KorvoLibShim::MapBuiltInSensorId(int32_t sensorId, int32_t& timerType)
{
    int type = 0;
    const int datasheetId = KLSCodeMaps::MapBuiltInSensorId(sensorId, type);
    timerType = type;
    return datasheetId;
}

int32_t KorvoLibShim::StandardToHardwareUnit(int32_t standardUnit)
{
    return KLSCodeMaps::StandardToHardwareUnit(standardUnit);
}

int32_t KorvoLibShim::HardwareToStandardUnit(int32_t hardwareUnit)
{
    return KLSCodeMaps::HardwareToStandardUnit(hardwareUnit);
}

int32_t KorvoLibShim::StandardToHardwareMeasurementType(int32_t standardMeasurementId)
{
    return KLSCodeMaps::StandardToHardwareMeasurementType(standardMeasurementId);
}

int32_t KorvoLibShim::HardwareToStandardMeasurementType(int32_t hardwareType)
{
    return KLSCodeMaps::HardwareToStandardMeasurementType(hardwareType);
}

// The callback runs with the list lock held, so the lists cannot change beneath it. It must not
// keep the references or entry pointers for later, since an entry may be deleted as soon as the
// lock is released.
void KorvoLibShim::ReadLists(
    const std::function<void(const QList<KLSSensorEntry*>&, const QList<KLSMeasurement*>&)>& read) const
{
    QMutexLocker lists(&mListsMutex);
    read(mSensors, mMeasurements);
}

void KorvoLibShim::RaisePageEvent(const QString& eventName, const QString& parameterText)
{
    IBridgePageEvents* events = gPageEvents.load();
    // An event is dropped, not queued, while the page cannot take it. Callers that have work to do
    // beforehand test CanRaise themselves.
    if (events != nullptr && events->CanRaise()) {
        events->RaiseEvent(eventName, parameterText);
    }
}

KLSSensorEntry* KorvoLibShim::FindEntryOf(const Halyx::ISensor* sensor) const
{
    // Compares sensor pointers and does not take mListsMutex, so it must not run while another
    // thread changes the list.
    for (KLSSensorEntry* entry : mSensors) {
        if (entry->sensor == sensor) {
            return entry;
        }
    }
    return nullptr;
}

// The caller owns the new entry until it passes it to AppendEntry; from then on the list holds it
// and DeleteSensorEntry or the destructor frees it.
KLSSensorEntry* KorvoLibShim::MakeEntry(Halyx::ISensor& sensor)
{
    auto* entry = new KLSSensorEntry;
    entry->sensor = &sensor;
    // Fills two fields at once: the datasheet id is returned, and the timer type is written
    // through the reference.
    entry->datasheetId = MapBuiltInSensorId(sensor.GetSensorID(), entry->timerType);
    entry->enabled = !IsAdapterTypeId(sensor.GetSensorID());
    return entry;
}

void KorvoLibShim::AppendEntry(KLSSensorEntry* entry)
{
    QMutexLocker lists(&mListsMutex);
    mSensors.append(entry);
    // The index is marked stale under the same lock as the change, so a reader holding the lock
    // cannot find a new list with an index still marked valid.
    mMeasurementIndexValid = false;
}

// Unlinks the entry from everything that points at it before freeing it. The pointer is invalid
// after the call, so callers must not touch it again.
void KorvoLibShim::DeleteSensorEntry(KLSSensorEntry* entry)
{
    {
        QMutexLocker lists(&mListsMutex);
        mSensors.removeOne(entry);
        mMeasurementIndexValid = false;
        // Nothing may keep pointing at an entry once it is gone.
        mSensorsAwaitingChannel.removeAll(entry);
        for (KLSSensorEntry* other : mSensors) {
            // Another entry may name this one as its adapter configuration; the link is cleared,
            // while that entry itself stays.
            if (other->adapterConfiguration == entry) {
                other->adapterConfiguration = nullptr;
            }
        }
    }
    // Done after the lock is released: no list refers to the entry any longer.
    delete entry;
}

void KorvoLibShim::OnSensorAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    // A repeated announcement adds no second entry, so a sensor known from OnSensorConnected keeps
    // the one it has.
    if (sensor == nullptr || FindEntryOf(sensor) != nullptr) {
        return;
    }
    KLSSensorEntry* entry = MakeEntry(*sensor);
    entry->name = GetSensorName(sensor->GetSensorID()).toUtf8();
    // The sensor's own name is the last resort, when no source of KLSNames knows the id.
    if (entry->name.isEmpty()) {
        entry->name = sensor->GetName().toUtf8();
    }
    if (IsAdapterTypeId(sensor->GetSensorID())) {
        entry->adapterState = 0;
    }
    AppendEntry(entry);
    RaiseSensorsAreZeroable();
}

void KorvoLibShim::OnSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (sensor == nullptr) {
        return;
    }
    // A connection can arrive without an earlier announcement, and then the entry is made here.
    // Its name is looked up differently from OnSensorAnnounced: first the localizer by sensor id,
    // then the resource strings by datasheet id.
    if (FindEntryOf(sensor) == nullptr) {
        KLSSensorEntry* entry = MakeEntry(*sensor);
        entry->name = QByteArray::fromStdString(
            DatasheetLocalizer::GetInstance()->GetSensorName(sensor->GetSensorID()));
        if (entry->name.isEmpty()) {
            entry->name = ZHWResourceInfo::GetInstance()->GetSensorName(entry->datasheetId).toUtf8();
        }
        AppendEntry(entry);
    }
    RaiseSensorsAreZeroable();
    // Outside the block above, so the settings are sent on every connection, also when the entry
    // already existed.
    if (sensor->GetSensorID() == kCustomCommandSensorId) {
        if (Halyx::IInterface* interface = sensor->GetInterface()) {
            interface->SendMeltTempSetting(30, 1);
        }
    }
}

bool KorvoLibShim::IsRemovalDelayed(const Halyx::ISensor& sensor) const
{
    const QVector<Halyx::IInterfaceChannel*> channels = sensor.GetChannels();
    // A sensor without channels or interface cannot wait, because the timer handler skips such
    // sensors and would leave the entry behind. Sensors that are locked are not delayed either.
    if (channels.isEmpty() || sensor.GetInterface() == nullptr || mSensorsLocked) {
        return false;
    }
    const int32_t id = sensor.GetSensorID();
    // Either reason is enough: the datasheet group, or a first channel that is digital.
    return ZDatasheetDatabase::GetInstance()->IsSensorInGroup(id, kDelayedRemovalGroup) ||
           (channels.first() != nullptr && channels.first()->GetChannelType() == kDigitalChannelType);
}

void KorvoLibShim::OnSensorDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    if (sensor == nullptr) {
        return;
    }
    {
        QMutexLocker pending(&mPendingRemovalsMutex);
        const QUuid euid = sensor->GetEUID();
        if (IsRemovalDelayed(*sensor)) {
            // The delay counts from the first of several disconnections.
            if (!mRemovalTimer->IsActive()) {
                mRemovalTimer->Start();
            }
            // The id is kept instead of the pointer, since the sensor may be gone when the timer
            // fires; it is looked up again there.
            mPendingRemovals.append(euid);
        } else {
            // Any entry of the sensor, a configured adapter's too.
            const auto held =
                std::find_if(mSensors.cbegin(), mSensors.cend(), [&](const KLSSensorEntry* entry) {
                    return entry->sensor != nullptr && entry->sensor->GetEUID() == euid;
                });
            // Without a delay only the bridge's entry goes; the root is not asked to remove the
            // sensor.
            if (held != mSensors.cend()) {
                DeleteSensorEntry(*held);
            }
        }
    }
    RaiseSensorsAreZeroable();
}

void KorvoLibShim::OnRemovalTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    // The removals raise events whose handlers may queue again: the queue is taken out first.
    QList<QUuid> due;
    {
        QMutexLocker pending(&mPendingRemovalsMutex);
        // Stopping makes the timer fire once per batch and lets the next disconnection start it
        // again. It happens under the lock that OnSensorDisconnected holds while it tests and
        // starts the timer, so no queued id is left without a running timer.
        mRemovalTimer->Stop();
        due.swap(mPendingRemovals);
    }
    for (const QUuid& euid : due) {
        // Tested for each id, since the removals below raise events between one round and the
        // next.
        if (mRoot == nullptr) {
            return;
        }
        Halyx::ISensor* sensor = mRoot->FindSensorByUuid(euid);
        // A sensor that has vanished or lost its interface or channels in the meantime is skipped.
        if (sensor != nullptr && sensor->GetInterface() != nullptr && !sensor->GetChannels().isEmpty()) {
            // Raises SensorRemoved, whose handler deletes the entry.
            mRoot->RemoveSensor(sensor, false, false);
        }
    }
}

void KorvoLibShim::OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    // A removal for which no entry is left, for instance after an immediate disconnection, passes
    // without effect.
    if (KLSSensorEntry* entry = FindEntryOf(args.mSensor)) {
        DeleteSensorEntry(entry);
    }
    RaiseSensorsAreZeroable();
}

void KorvoLibShim::OnSensorTurnedOnOff(Halyx::IHalyx&, Halyx::SensorEventArgs&)
{
    RaiseSensorsAreZeroable();
}

// Tries the quiet answers before it asks the user: a synced sensor needs nothing, a saved setup is
// restored, a configured pair is joined, and only then does the page get a prompt.
void KorvoLibShim::OnAdapterSensorAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    const Halyx::ISensor* sensor = args.mSensor;
    if (sensor == nullptr || mSyncedSensorEuids.contains(sensor->GetEUID())) {
        return;
    }
    if (RestoreSavedSetupForAdapter(FindSensorByEuid(sensor->GetEUID()))) {
        return;
    }
    // Like the prompt, the pairing waits for the page's view models.
    const IBridgePageEvents* events = gPageEvents.load();
    // The order matters: JoinConfiguredAdapterPair acts on the sensor, so it is called only once
    // the page is known to be ready.
    if (events == nullptr || !events->CanRaise() || JoinConfiguredAdapterPair(*sensor)) {
        return;
    }
    // Device names come from the device: escaped for the page's string literal.
    RaisePageEvent(QStringLiteral("AdapterConfigurationRequested"),
                   QStringLiteral("ID:%1, name:\"%2\", EUID:'%3'")
                       .arg(sensor->GetSensorID())
                       .arg(JsEscape(sensor->GetName()), sensor->GetEUID().toString()));
}

void KorvoLibShim::OnSensorQuery(Halyx::IHalyx&, Halyx::SensorQueryEventArgs& args)
{
    // Sensors may be removed until the workbook is initialized, and not afterwards.
    args.mMayRemove = !mWorkbookInitialized;
}

void KorvoLibShim::OnMeasurementAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs& args)
{
    Halyx::IMeasurement* measurement = args.mMeasurement;
    // Measurements without calibration info get no entry, so OnMeasurementRemoved may later find
    // nothing for them.
    if (measurement == nullptr || measurement->GetCalibrationInfo() == nullptr) {
        return;
    }
    // A second announcement without a removal between would leave an entry behind once the
    // measurement is deleted.
    {
        QMutexLocker lists(&mListsMutex);
        for (const KLSMeasurement* listed : mMeasurements) {
            if (listed->measurement == measurement) {
                return;
            }
        }
    }
    // Built outside the lock and held by a unique_ptr, which frees it if anything below throws
    // before the list takes it over.
    auto entry = std::make_unique<KLSMeasurement>(measurement);
    const Halyx::ISensor* sensor = measurement->GetSensor();
    if (sensor != nullptr) {
        entry->name = GetBuiltInMeasurementName(sensor->GetSensorID(), measurement->GetID()).toUtf8();
    }
    // Gate-state sensors come here with an empty name, as does a measurement without a sensor;
    // both then take the measurement's own name.
    if (entry->name.isEmpty()) {
        entry->name = measurement->GetName().toUtf8();
    }
    // Must run before the conversions are filled, because it may change the current unit they are
    // computed for.
    KeepUnitInFamily(*measurement);
    FillUnitConversions(*entry);
    QMutexLocker lists(&mListsMutex);
    // release hands ownership to the list; OnMeasurementRemoved or the destructor deletes the
    // entry.
    mMeasurements.append(entry.release());
    mMeasurementIndexValid = false;
}

// Units are compared by standard code, since the family is listed in those codes, and the chosen
// one is mapped back to a hardware code for the measurement.
void KorvoLibShim::KeepUnitInFamily(Halyx::IMeasurement& measurement)
{
    // A current unit outside the group of the values' own unit could never be converted to.
    const int32_t current = HardwareToStandardUnit(measurement.GetUnitType());
    const int32_t native = HardwareToStandardUnit(measurement.GetNativeUnit());
    const std::vector<std::pair<int, int>> family = DatasheetLocalizer::GetInstance()->GetUnitFamily(native);
    const bool known =
        std::any_of(family.cbegin(), family.cend(),
                    [current](const std::pair<int, int>& unit) { return unit.first == current; });
    // With no family known there is nothing to compare with, so the current unit is left alone.
    if (family.empty() || known) {
        return;
    }
    const int32_t first = StandardToHardwareUnit(family.front().first);
    // The mapping gives -3 for a code it does not know; the measurement then keeps its unit.
    if (first >= 0) {
        measurement.SetCurrentUnit(first);
    }
}

void KorvoLibShim::FillUnitConversions(KLSMeasurement& entry)
{
    const Halyx::IMeasurement& measurement = *entry.measurement;
    const int32_t current = measurement.GetUnitType();
    const ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    // Scale and offset lead from the values' own unit to the current one; the second pair below
    // leads from the group's reference unit to the current one.
    datasheets->GetUnitConversion(measurement.GetNativeUnit(), current, entry.unitScale, entry.unitOffset);
    // The group's reference unit is the standard code with its low byte cleared.
    const int32_t standard = HardwareToStandardUnit(current);
    // An unknown unit is -3, and clearing its low byte would give -256, so it must not reach the
    // mask. The group values then stay as the entry was created.
    if (standard < 0) {
        return;
    }
    // For example, standard code 1285 is 0x0505 and its reference is 0x0500, or 1280.
    const int32_t reference = StandardToHardwareUnit(standard & ~0xFF);
    if (reference >= 0) {
        datasheets->GetUnitConversion(reference, current, entry.groupScale, entry.groupOffset);
    }
}

void KorvoLibShim::OnMeasurementRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs& args)
{
    KLSMeasurement* removed = nullptr;
    {
        QMutexLocker lists(&mListsMutex);
        for (int i = 0; i < mMeasurements.size(); ++i) {
            if (mMeasurements[i]->measurement == args.mMeasurement) {
                // Taken out under the lock and deleted after it, so a reader inside ReadLists
                // never meets a freed entry. If nothing matches, removed stays null and the delete
                // does nothing.
                removed = mMeasurements.takeAt(i);
                mMeasurementIndexValid = false;
                break;
            }
        }
    }
    delete removed;
}

void KorvoLibShim::OnHardwareReset(Halyx::IHalyx&)
{
    {
        QMutexLocker lists(&mListsMutex);
        // Sensors no longer wait for a channel after a reset. The entries themselves stay in
        // mSensors.
        mSensorsAwaitingChannel.clear();
    }
    mSignalGeneratorOutput->RestoreMaximumFrequency();
}

void KorvoLibShim::OnInterfaceAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    Halyx::IInterface* interface = args.mInterface;
    if (interface != nullptr && interface->GetType() == kCartType) {
        // The first flag tells arrival from loss; the second is true for reconnected or lost
        // interfaces and false for added or removed ones.
        ReportCartOutputs(*interface, true, false);
    }
    const uint32_t kind = interface != nullptr ? SignalGeneratorKind(interface->GetType()) : 0;
    if (kind == 0) {
        return;
    }
    KLSSigGenOutput& generator = *mSignalGeneratorOutput;
    // Three cases follow: nothing attached yet, so this interface is tried; its output is already
    // the attached one, so only the connected flag is set; or another generator holds the place
    // and the page is told.
    if (!generator.HasOutput()) {
        if (!generator.AttachFromInterface(interface, kind)) {
            qDebug() << "KorvoLibShim: interface of type" << interface->GetType()
                     << "reports no output of kind" << kind << "- no signal generator attached";
        }
        return;
    }
    if (generator.IsOutputOf(interface)) {
        generator.SetConnected(true);
        return;
    }
    // The engine drives one signal generator at a time, the first attached.
    const QVector<Halyx::IOutput*> outputs = interface->GetOutputs();
    if (!outputs.isEmpty() && outputs.first() != nullptr) {
        ReportIgnoredOutput(*outputs.first());
    }
}

void KorvoLibShim::OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
{
    if (mSignalGeneratorOutput->IsOutputOf(args.mInterface)) {
        // The output belongs to the interface that is going, so its pointer must not be kept.
        mSignalGeneratorOutput->Detach();
    } else if (args.mInterface != nullptr && args.mInterface->GetType() == kCartType) {
        ReportCartOutputs(*args.mInterface, false, false);
    }
}

void KorvoLibShim::OnInterfaceReconnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    const Halyx::IInterface* interface = args.mInterface;
    if (interface == nullptr) {
        return;
    }
    if (interface->GetType() == kCartType) {
        ReportCartOutputs(*interface, true, true);
    }
    // Only the interface whose output is attached may mark the generator connected; a second
    // generator coming back changes nothing here.
    if (SignalGeneratorKind(interface->GetType()) != 0 && mSignalGeneratorOutput->IsOutputOf(interface)) {
        mSignalGeneratorOutput->SetConnected(true);
        if (interface->GetType() == kKX700Type) {
            SwitchRecordingSensors(true);
        }
    }
    // Applies to a KX700 interface whether or not its generator is the attached one.
    if (interface->GetType() == kKX700Type) {
        RestoreSavedSetupsForInterface(interface);
    }
}

void KorvoLibShim::OnInterfaceLost(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    const Halyx::IInterface* interface = args.mInterface;
    if (interface == nullptr) {
        return;
    }
    // Locked sensors stay with the lost interface and keep their entries, ready for its return.
    if (!mSensorsLocked) {
        ReleaseSensorsOfLostInterface(*interface);
    }
    if (interface->GetType() == kCartType) {
        ReportCartOutputs(*interface, false, true);
    }
    if (SignalGeneratorKind(interface->GetType()) == 0 || !mSignalGeneratorOutput->IsOutputOf(interface)) {
        return;
    }
    // The output is kept, not detached: OnInterfaceReconnected recognizes the interface by it and
    // sets the flag again.
    mSignalGeneratorOutput->SetConnected(false);
    if (interface->GetType() == kKX700Type) {
        SwitchRecordingSensors(false);
    }
}

// Sorts the sensors into three groups: carrying adapters move to another interface, digital and
// delayed-removal sensors are removed at once, and the rest stay where they are.
void KorvoLibShim::ReleaseSensorsOfLostInterface(const Halyx::IInterface& interface)
{
    if (mRoot == nullptr) {
        return;
    }
    const ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    for (Halyx::IInterfaceChannel* channel : interface.GetChannels()) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        const int32_t id = sensor->GetSensorID();
        // Tested first, because an adapter on a digital channel would otherwise match the next
        // branch and be removed.
        if (IsCarryingAdapterId(id)) {
            // The adapter and what it carries live on as part of the sensor-bus digital interface.
            mRoot->AttachSensorToModulonDigitalInterface(channel);
        } else if (channel->GetChannelType() == kDigitalChannelType ||
                   datasheets->IsSensorInGroup(id, kDelayedRemovalGroup)) {
            // Raises SensorRemoved, whose handler deletes the entry.
            mRoot->RemoveSensor(sensor, false, false);
        }
    }
}

void KorvoLibShim::SwitchRecordingSensors(bool on)
{
    // Copied: switching raises events whose handlers read the list.
    QVector<Halyx::ISensor*> recording;
    for (const KLSSensorEntry* entry : mSensors) {
        // An entry without a sensor counts as id 0, which matches neither recording sensor.
        const int32_t id = entry->sensor != nullptr ? entry->sensor->GetSensorID() : 0;
        if (id == kOutputVoltageSensorId || id == kOutputCurrentSensorId) {
            recording.append(entry->sensor);
        }
    }
    for (Halyx::ISensor* sensor : recording) {
        sensor->SetEnabled(on);
    }
}

void KorvoLibShim::OnInterfaceSupportQuery(Halyx::IHalyx&, Halyx::InterfaceSupportQueryEventArgs& args)
{
    const int32_t type = args.mInterfaceType;
    // A list of exclusions: an interface type not named here is supported.
    args.mSupported = type != 9 && type != 10 && type != 13 && type != 20;
}

void KorvoLibShim::OnInterfaceMatchQuery(Halyx::IHalyx&, Halyx::InterfaceMatchQueryEventArgs& args)
{
    // The first candidate is taken without asking. With no candidates the selection is left as the
    // root set it.
    if (!args.mCandidates.isEmpty()) {
        args.mSelection = 0;
    }
}

void KorvoLibShim::OnInterfaceMatchComplete(Halyx::IHalyx&, Halyx::InterfaceMatchCompleteEventArgs& args)
{
    if (!IsBLEInterfaceType(args.mType) || mRoot == nullptr) {
        return;
    }
    Halyx::IInterface* interface = args.mInterface;
    // The match may have found no existing interface, in which case one is created from the type
    // and subtype; if that fails too, there is nothing to connect.
    if (interface == nullptr) {
        interface = mRoot->CreateInterface(args.mType, args.mSubType);
    }
    if (interface == nullptr) {
        return;
    }
    // A wireless interface that could not reach its device and serves nothing else goes again.
    if (!interface->ConnectTo(args.mDeviceName) && !interface->IsInUse()) {
        mRoot->RemoveInterface(interface, true, false);
    }
}

void KorvoLibShim::OnChannelConnected(Halyx::IHalyx&, Halyx::ChannelEventArgs& args)
{
    Halyx::IInterfaceChannel* channel = args.mChannel;
    if (channel == nullptr || channel->GetChannelType() != kDigitalChannelType) {
        return;
    }
    // KX700 ports are only counted; on other digital channels a sensor that is waiting for a
    // channel may be placed.
    if (IsKX700DigitalChannel(*channel)) {
        ++mDigitalChannelCount;
    } else if (!mSensorsAwaitingChannel.isEmpty()) {
        ResolvePendingDigitalChannel(channel);
    }
    const Halyx::IInterface* interface = channel->GetInterface();
    // GetSensor is asked after the step above, which may have filled the channel. A saved setup is
    // tried only for an empty channel, and the page is asked only if none was restored.
    if (interface != nullptr && interface->GetType() > 2 && channel->GetSensor() == nullptr &&
        !RestoreSavedSetupForChannel(channel)) {
        RaisePageEvent(QStringLiteral("ChannelConfigurationRequested"),
                       QStringLiteral("digital: true, channelIndex: %1, channelType: %2")
                           .arg(channel->GetChannelID())
                           .arg(channel->GetChannelType()));
    }
}

void KorvoLibShim::OnChannelDisconnected(Halyx::IHalyx&, Halyx::ChannelEventArgs& args)
{
    // The same test as when counting up, so each counted port is also counted down and other
    // channels leave the number alone.
    if (args.mChannel != nullptr && IsKX700DigitalChannel(*args.mChannel)) {
        --mDigitalChannelCount;
    }
}

void KorvoLibShim::OnConnectAndHarvestDataQuery(Halyx::IHalyx&,
                                                Halyx::ConnectAndHarvestDataQueryEventArgs& args)
{
    IBridgePageEvents* events = gPageEvents.load();
    Halyx::IInterface* interface = args.mInterface;
    if (events == nullptr || !events->CanRaise() || interface == nullptr) {
        return;
    }
    QMutexLocker harvest(&mHarvestMutex);
    // Clears a cancel left from earlier, so it cannot stop the harvest now being offered.
    mHarvestCancelRequested.store(false);
    // Stands when there is no Bluetooth driver; with one, the name is taken from the device over
    // USB or from the connection otherwise.
    QString name = interface->GetName();
    const bool overUsb = interface->GetUsbDriver() != nullptr;
    if (KorvoBLEDriver* driver = interface->GetBLEDriver()) {
        if (overUsb) {
            // The device keeps its name in two parts; anything after a ">" is not part of it.
            name = driver->ReadDeviceName(0) + QLatin1Char(' ') + driver->ReadDeviceName(1);
            // Without a ">" indexOf gives -1, and left with a negative length returns the whole
            // name. Parts "Lab" and "12>x" give "Lab 12".
            name = name.left(name.indexOf(QLatin1Char('>')));
        } else {
            name = interface->GetConnectionName();
        }
    }
    QString parameters = QStringLiteral("ID:%1, name:'%2', EUID:'%3', usbConnected: %4")
                             .arg(interface->GetType())
                             .arg(JsEscape(name), interface->GetEUID().toString())
                             .arg(overUsb ? 1 : 0);
    const QString icon = GetInterfaceIconName(interface->GetType(), interface->GetSubType());
    // The field is left out altogether when the interface has no picture.
    if (!icon.isEmpty()) {
        parameters += QStringLiteral(", IconName: '%1'").arg(JsEscape(icon));
    }
    RaisePageEvent(QStringLiteral("ShouldConnectAndHarvestData"), parameters);
}

void KorvoLibShim::OnHarvestDataProgress(Halyx::IHalyx&, Halyx::HarvestDataProgressEventArgs& args)
{
    IBridgePageEvents* events = gPageEvents.load();
    // Leaves before the cancel request is looked at, so a harvest is not cancelled here while the
    // page cannot take events.
    if (events == nullptr || !events->CanRaise()) {
        return;
    }
    // Set before the event text is built, so the page sees cancelled:1 in the same report that
    // passes the request on.
    if (mHarvestCancelRequested.load()) {
        args.mCancel = true;
    }
    // Without an interface the page receives the null id, so the field is present in every report.
    const QUuid euid = args.mInterface != nullptr ? args.mInterface->GetEUID() : QUuid();
    RaisePageEvent(QStringLiteral("HarvestDataProgressUpdate"),
                   QStringLiteral("EUID:'%1', percent:%2, done:%3, cancelled:%4, error:%5")
                       .arg(euid.toString())
                       .arg(args.mPercent)
                       .arg(args.mDone ? 1 : 0)
                       .arg(args.mCancel ? 1 : 0)
                       .arg(args.mFailed ? 1 : 0));
    // A cancel belongs to the harvest it was asked for; the next harvest is not cancelled by it.
    if (args.mDone) {
        mHarvestCancelRequested.store(false);
    }
}
