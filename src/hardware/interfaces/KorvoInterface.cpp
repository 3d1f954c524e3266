/*
 * Runs the channels of one hardware interface: which sensor and output sit on each, how sensors
 * arrive, move and leave, and how this is saved and reopened. The shared state is mChannels, which
 * owns its channels; one sensor may sit on several of them. The channels must exist before a
 * sensor can be added. User requests and files come in through AddSensor, a connection poll
 * through IdentifySensor. Sensors leave by TakeSensorOff, ReleaseSensor or an unplug, which settle
 * whether the object is deleted or kept for a return. Links between sensors and channels are
 * changed through the hardware root, and events then tell subscribers.
 */
#include "hardware/interfaces/KorvoInterface.h"

#include "core/events/ZDelegate.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/IFirmwareUpgradeDevices.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IOutput.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/InterfaceTypeCodes.h"
#include "hardware/interfaces/SensorNameRegistry.h"

#include <QDebug>
#include <QDomDocument>

#include <cmath>
#include <tuple>

namespace {

// The missing value is used only when the attribute is absent; text that is not a number gives 0.
// NumInputs with unreadable text therefore reads as 0, which AddSensor raises to 1.
int IntOf(const QDomElement& element, const QString& name, int missing = 0)
{
    if (!element.hasAttribute(name)) {
        return missing;
    }
    bool ok = false;
    const int value = element.attribute(name).toInt(&ok);
    return ok ? value : 0;
}

// A channel position of a saved file: -1, and so skipped, when missing or not a number.
int ChannelIndexOf(const QDomElement& element, const QString& name)
{
    if (!element.hasAttribute(name)) {
        return -1;
    }
    // The ok flag is needed because 0 is a valid channel position and toInt also returns 0 for
    // unreadable text.
    bool ok = false;
    const int value = element.attribute(name).toInt(&ok);
    if (!ok) {
        qDebug() << "Interface settings: channel" << name << element.attribute(name)
                 << "is not a number; skipped";
        return -1;
    }
    return value;
}

IInterfaceRoot* Root()
{
    return IInterfaceRoot::GetInstance();
}

// These codes are compared as plain numbers elsewhere: 1 for the extra inputs in AddSensor, 2 for
// the raw digital layout, 4 in AddChannelOutput. Changing one here means changing those too.
// Unknown text gives 0.
int32_t ChannelKindFromText(const QString& text)
{
    if (text == QLatin1String("Modulon")) {
        return 3;
    }
    if (text == QLatin1String("QZAnalog")) {
        return 2;
    }
    if (text == QLatin1String("QZDigital")) {
        return 1;
    }
    if (text == QLatin1String("Output")) {
        return 4;
    }
    return 0;
}

// Without a database the answer is false, the same as for a sensor outside the group.
bool InGroup(int32_t sensorID, int32_t group)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return database != nullptr && database->IsSensorInGroup(sensorID, group);
}

} // namespace

// Selects the event in RaiseSensorEvent. The last value has no case of its own there and reaches
// SensorRateReset through the default branch.
enum SensorEvent : int32_t
{
    kSensorAdded,
    kSensorRemoved,
    kSensorConnected,
    kSensorDisconnected,
    kSensorChanged,
    kSensorPeriodRecomputed,
};

// The new EUID holds until OpenIdentity replaces it with the saved one. The handler is added
// whether or not the interface is mutually exclusive, since that is known only after the
// definition is loaded.
KorvoInterface::KorvoInterface() : mEUID(ZExperimentUIDManager::GetInstance()->CreateUID())
{
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorTurnedOn.AddHandler(MakeDelegate(this, &KorvoInterface::OnSensorTurnedOn));
    }
}

KorvoInterface::~KorvoInterface()
{
    ReleaseChannels();
}

void KorvoInterface::SetFactoryFlags(bool handheldLogger, bool builtInOutputs, bool linkAdapter)
{
    mIsHandheldLogger = handheldLogger;
    mHasBuiltInOutputs = builtInOutputs;
    mIsLinkAdapter = linkAdapter;
}

// A nonempty label counts at once when there is a subtype. Otherwise it needs seven characters
// with a dash as the fourth: ABC-123 passes, ABCD-12 does not.
bool KorvoInterface::HasDeviceLabel() const
{
    if (mDeviceLabel.isEmpty()) {
        return false;
    }
    return mSubType != 0 || (mDeviceLabel.size() == 7 && mDeviceLabel.at(3) == QLatin1Char('-'));
}

// Type 19 lies between the first two ranges and is not included. 1024 to 1279 are the wireless
// product ids, which serve as their own type.
bool KorvoInterface::IsStandaloneDevice() const
{
    return (mType >= 16 && mType <= 18) || (mType >= 20 && mType <= 22) || (mType >= 1024 && mType <= 1279);
}

bool KorvoInterface::TypeTakesModulonSensors(int32_t type)
{
    return (type >= 3 && type <= 8) || type == 13 || type == 16 || type == 17 || type == 22 || type == 25 ||
           type == 26 || type == 28 || (type >= 1024 && type <= 1279);
}

// Any one of the three links is enough. ConnectTo clears the USB driver before it opens a new one,
// so in between this is false unless a serial port or BLE driver is present.
bool KorvoInterface::IsConnected() const
{
    return GetUsbDriver() != nullptr || GetSerialPort() != nullptr || GetBLEDriver() != nullptr;
}

// The list holds non-const pointers, so the cast is only for the search. Methods that change a
// channel use this first and so refuse null and the channels of other interfaces.
bool KorvoInterface::IsOwnChannel(const Halyx::IInterfaceChannel* channel) const
{
    return channel != nullptr && mChannels.contains(const_cast<Halyx::IInterfaceChannel*>(channel));
}

// A channel without plug detection, or with no root to ask, counts as detecting, because nothing
// can report its socket as empty.
bool KorvoInterface::ChannelDetects(const Halyx::IInterfaceChannel* channel) const
{
    IInterfaceRoot* root = Root();
    const bool plugDetect = root != nullptr && root->HasPlugDetect(channel);
    return !plugDetect || channel->IsSensorDetected();
}

// ---- Sensors on the channels ----

void KorvoInterface::CollectSensors(QVector<Halyx::ISensor*>& sensors) const
{
    sensors.clear();
    if (mHasSensorDisplayOrder) {
        // Positions are filled in turn by the first channel that claims each one. Three channels
        // with display orders 2, 0 and 1 give the sensors of the second, the third and then the
        // first.
        for (int position = 0; position < mChannels.size(); ++position) {
            for (Halyx::IInterfaceChannel* channel : mChannels) {
                if (channel != nullptr && channel->GetSensor() != nullptr &&
                    channel->GetSensorDisplayOrder() == position) {
                    sensors.append(channel->GetSensor());
                    break;
                }
            }
        }
        return;
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        // A sensor on several channels is listed once, at the last of them: channels that hold A,
        // B, A give B, A.
        bool later = false;
        for (int k = i + 1; k < mChannels.size() && !later; ++k) {
            later = mChannels[k] != nullptr && mChannels[k]->GetSensor() == sensor;
        }
        if (!later) {
            sensors.append(sensor);
        }
    }
}

QVector<Halyx::ISensor*> KorvoInterface::GetSensors() const
{
    QVector<Halyx::ISensor*> sensors;
    CollectSensors(sensors);
    return sensors;
}

// Counts occupied channels, not positions, so with channel 0 empty the sensor on channel 1 has
// index 0. A sensor on two channels counts twice for those after it: A, A, B gives 2 for B. An
// unknown sensor gives -1.
int32_t KorvoInterface::GetSensorIndex(const Halyx::ISensor* sensor) const
{
    int32_t occupied = 0;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel == nullptr || channel->GetSensor() == nullptr) {
            continue;
        }
        if (channel->GetSensor() == sensor) {
            return occupied;
        }
        ++occupied;
    }
    return -1;
}

bool KorvoInterface::IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const
{
    if (!IsOwnChannel(channel) || !IsConnected() || !IsOutputUsable(channel)) {
        return false;
    }
    Halyx::ISensor* sensor = channel->GetSensor();
    const int index = mChannels.indexOf(const_cast<Halyx::IInterfaceChannel*>(channel));
    Halyx::IInterfaceChannel* next = index + 1 < mChannels.size() ? mChannels[index + 1] : nullptr;
    // A sensor with several inputs that also holds the next channel needs both to detect. Asked
    // about its last channel, the next one is not its own and the single check below decides. An
    // empty channel is judged by that check too.
    if (sensor != nullptr && sensor->GetInputCount() > 1 && next != nullptr && next->GetSensor() == sensor) {
        return ChannelDetects(channel) && ChannelDetects(next);
    }
    return ChannelDetects(channel);
}

Halyx::IInterfaceChannel* KorvoInterface::FindChannelByOutput(const Halyx::IOutput* output) const
{
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && output != nullptr && channel->GetOutput() == output) {
            return channel;
        }
    }
    return nullptr;
}

// The colour is kept even without a root; in that case only the measurements stay as they are.
void KorvoInterface::SetColor(ZColor color)
{
    mColor = color;
    IInterfaceRoot* root = Root();
    if (root == nullptr) {
        return;
    }
    for (Halyx::ISensor* sensor : GetSensors()) {
        root->ColourSensorMeasurements(sensor, color.GetValue());
    }
}

void KorvoInterface::OnSensorTurnedOn(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* turnedOn = args.mSensor;
    // Each interface hears the event for all sensors, so those that do not hold this one leave
    // here, as do interfaces that let sensors run together.
    if (!mMutuallyExclusive || turnedOn == nullptr || turnedOn->GetInterface() != this) {
        return;
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* other = channel != nullptr ? channel->GetSensor() : nullptr;
        // Sensors are compared, not channels, so a sensor that sits on two channels does not turn
        // itself off.
        if (other != nullptr && other != turnedOn) {
            other->SetTurnedOn(false);
        }
    }
}

void KorvoInterface::StopSampling()
{
    IInterfaceRoot* root = Root();
    if (root == nullptr) {
        return;
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor != nullptr && sensor->IsActive()) {
            root->SettleSensorDerivatives(sensor);
        }
    }
}

// Handlers get the sensor's pointer, so it must still exist. The methods here raise the removal
// before they call DeleteSensor, and that order has to stay.
void KorvoInterface::RaiseSensorEvent(int32_t which, Halyx::ISensor* sensor)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || sensor == nullptr) {
        return;
    }
    Halyx::SensorEventArgs args(sensor);
    switch (which) {
    case kSensorAdded:
        root->SensorAdded.Raise(*root, args);
        break;
    case kSensorRemoved:
        root->SensorRemoved.Raise(*root, args);
        break;
    case kSensorConnected:
        root->SensorConnected.Raise(*root, args);
        break;
    case kSensorDisconnected:
        root->SensorDisconnected.Raise(*root, args);
        break;
    case kSensorChanged:
        root->SensorChanged.Raise(*root, args);
        break;
    default:
        root->SensorRateReset.Raise(*root, args);
        break;
    }
}

// This clears no channel. Callers have to take the sensor off first, or a channel is left pointing
// at a deleted object.
void KorvoInterface::DeleteSensor(Halyx::ISensor* sensor)
{
    if (IInterfaceRoot* root = Root()) {
        root->OnSensorDeleting(sensor);
    }
    delete sensor;
}

// ---- Removal ----

void KorvoInterface::ReleaseChannels()
{
    IInterfaceRoot* root = Root();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    // Sensors and outputs go in this loop and the channels in a second one, because taking a
    // sensor off reaches ahead to later channels, which must still exist.
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        if (channel == nullptr) {
            continue;
        }
        if (Halyx::ISensor* sensor = channel->GetSensor()) {
            // A sensor on several channels goes once. Only the object counts: sensors from a file may
            // share an EUID, and each of them is deleted; the later channels stay for their outputs.
            for (int k = i + 1; k < mChannels.size(); ++k) {
                Halyx::IInterfaceChannel* later = mChannels[k];
                if (later == nullptr || later->GetSensor() != sensor) {
                    continue;
                }
                // Both sides of the link are cut. If a later channel kept the sensor, the loop
                // would find it there again after it was deleted and delete it a second time.
                sensor->RemoveChannel(later);
                if (root != nullptr) {
                    root->SetChannelSensor(later, nullptr, 0);
                } else {
                    later->ClearSensor();
                }
            }
            // With nobody listening for the removal, both the measurement step and the event are
            // skipped and the sensor goes straight on to deletion.
            if (halyx != nullptr && halyx->SensorRemoved.HasHandlers()) {
                if (root != nullptr) {
                    root->RemoveSensorMeasurements(sensor, false);
                }
                RaiseSensorEvent(kSensorRemoved, sensor);
            }
            if (root != nullptr) {
                root->SetChannelSensor(channel, nullptr, 0);
            } else {
                channel->ClearSensor();
            }
            DeleteSensor(sensor);
        }
        Halyx::IOutput* output = root != nullptr ? channel->GetOutput() : nullptr;
        if (output != nullptr) {
            // The hardware is left at 0 V, sent while the output is still on the channel where the
            // interface finds it; a NaN amplitude counts as not 0.
            if (!(output->GetAmplitude() == 0.0)) {
                root->SendZeroAmplitude(this, output);
            }
            output = root->TakeChannelOutput(channel);
        }
        if (output != nullptr) {
            // The output is off its channel and belongs to this method now. The hook may look at
            // it but must not keep the pointer, since the delete follows at once.
            OnChannelOutputReleased(output);
            delete output;
        }
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        delete channel;
    }
    mChannels.clear();
}

void KorvoInterface::ResetInterface()
{
    // The loop walks a copy, so a handler of the removal events that changes mChannels cannot
    // upset it. Sensors go here together with their measurements; ReleaseChannels then deals with
    // the outputs and the channels.
    for (Halyx::IInterfaceChannel* channel : QVector<Halyx::IInterfaceChannel*>(mChannels)) {
        RemoveChannelSensor(channel, false, false, nullptr);
    }
    ReleaseChannels();
}

// True means that the sensor was deleted. False means that there was none, or that it stays on its
// channel.
bool KorvoInterface::OnSensorUnplugged(int32_t channelIndex)
{
    if (channelIndex < 0 || channelIndex >= mChannels.size() || mChannels[channelIndex] == nullptr) {
        return false;
    }
    Halyx::IInterfaceChannel* channel = mChannels[channelIndex];
    Halyx::ISensor* sensor = channel->GetSensor();
    if (sensor == nullptr) {
        return false;
    }
    // A sensor that may not be removed keeps its place and only the event is raised.
    // TakeBackDisconnectedSensor can find it there when a sensor of the same id is reported again.
    if (!sensor->CanRemove()) {
        RaiseSensorEvent(kSensorDisconnected, sensor);
        return false;
    }
    IInterfaceRoot* root = Root();
    // An adapter that goes leaves its record free; the adapter interface leaves the list with the last.
    if (root != nullptr && sensor->IsDigitalTimingSensor() && root->HasModulonDigitalInterface()) {
        ModulonDigitalInterface* adapters = root->GetModulonDigitalInterface(false);
        // The adapter is forgotten before the count is taken, so that a count of 0 means this was
        // the last one.
        adapters->ForgetAdapterSensor(sensor);
        Halyx::IHalyx* halyx = Halyx::GetHalyx();
        if (adapters->CountAttachedAdapters() == 0 && halyx != nullptr) {
            halyx->RemoveInterface(adapters, true, false);
        }
    }
    // The channel is emptied before the events, so a handler that asks the channel no longer finds
    // the sensor that is about to be deleted.
    if (root != nullptr) {
        root->SetChannelSensor(channel, nullptr, 0);
        root->ApplyToAllInterfaces(nullptr, sensor);
    } else {
        channel->ClearSensor();
    }
    RaiseSensorEvent(kSensorDisconnected, sensor);
    if (root != nullptr) {
        root->RemoveSensorMeasurements(sensor, false);
    }
    RaiseSensorEvent(kSensorRemoved, sensor);
    DeleteSensor(sensor);
    return true;
}

// Clears the probe of probeChannel only, and only if the sensor sits on it. With null the probes
// of all its channels stay.
bool KorvoInterface::RemoveChannelSensor(Halyx::IInterfaceChannel* channel, bool keepMeasurements,
                                         bool holdOnly, Halyx::IInterfaceChannel* probeChannel)
{
    return TakeSensorOff(channel, {keepMeasurements, holdOnly, false, probeChannel});
}

// Unlike RemoveChannelSensor, this clears the probe on each channel of this interface that the
// sensor held.
bool KorvoInterface::RemoveSensorClearingProbes(Halyx::IInterfaceChannel* channel, bool keepMeasurements)
{
    return TakeSensorOff(channel, {keepMeasurements, false, true, nullptr});
}

QVector<Halyx::IInterfaceChannel*> KorvoInterface::ChannelsHolding(Halyx::ISensor* sensor) const
{
    IInterfaceRoot* root = Root();
    // The root knows the channels of its listed interfaces; this one may not be listed yet.
    QVector<Halyx::IInterfaceChannel*> occupied =
        root != nullptr ? root->GetChannelsHolding(sensor) : QVector<Halyx::IInterfaceChannel*>{};
    for (Halyx::IInterfaceChannel* held : mChannels) {
        // Own channels come after those the root named, and the contains check keeps a channel
        // known to both from appearing twice.
        if (held != nullptr && held->GetSensor() == sensor && !occupied.contains(held)) {
            occupied.append(held);
        }
    }
    return occupied;
}

// The options choose one of three endings. With holdOnly the root keeps the sensor as unconnected;
// with keepMeasurements the object lives on and its former channels are recorded; with neither it
// is deleted, and the caller's pointer is dead. As holdOnly is tested first, it wins when both are
// set.
bool KorvoInterface::TakeSensorOff(Halyx::IInterfaceChannel* channel, const RemovalOptions& options)
{
    if (!IsOwnChannel(channel) || channel->GetSensor() == nullptr) {
        return false;
    }
    Halyx::ISensor* sensor = channel->GetSensor();
    IInterfaceRoot* root = Root();
    // Taken before the channels are cleared, because afterwards there is no telling where the
    // sensor sat.
    const QVector<Halyx::IInterfaceChannel*> occupied = ChannelsHolding(sensor);
    // A sensor without a range command loses its measurements while it is still on its channels.
    // For one with the command this waits for the second call below, which runs for both kinds
    // once the channels are clear.
    if (root != nullptr && !sensor->UsesRangeCommand() && !options.holdOnly) {
        root->RemoveSensorMeasurements(sensor, options.keepMeasurements);
    }
    // The partners are noted while the sensor is whole; they are told at the end that their sample
    // period was worked out again.
    const QVector<Halyx::ISensor*> linked = sensor->GetLinkedSensors();
    for (Halyx::IInterfaceChannel* held : mChannels) {
        if (held == nullptr || held->GetSensor() != sensor) {
            continue;
        }
        if (root == nullptr) {
            held->ClearSensor();
            continue;
        }
        root->SetChannelSensor(held, nullptr, 0);
        if (options.clearAllProbes || held == options.probeChannel) {
            root->SetChannelProbe(held, 0, QString());
        }
    }
    if (root != nullptr) {
        root->ApplyToAllInterfaces(nullptr, sensor);
        if (options.holdOnly) {
            root->AddUnconnectedSensor(sensor);
        } else {
            root->RemoveSensorMeasurements(sensor, options.keepMeasurements);
        }
    }
    RaiseSensorEvent(kSensorRemoved, sensor);
    RaiseSensorEvent(kSensorChanged, sensor);
    for (Halyx::ISensor* partner : linked) {
        RaiseSensorEvent(kSensorPeriodRecomputed, partner);
    }
    if (options.holdOnly) {
        return true;
    }
    if (options.keepMeasurements) {
        if (root != nullptr) {
            root->RecordSensorChannels(sensor, occupied);
        }
        return true;
    }
    DeleteSensor(sensor);
    return true;
}

// ---- Channels and outputs ----

void KorvoInterface::AppendChannel(Halyx::IInterfaceChannel* channel)
{
    // The list owns what it holds, and ReleaseChannels deletes each entry, so a channel added
    // twice would be deleted twice. Null is dropped, which lets callers pass on the result of
    // NewChannel unchecked.
    if (channel != nullptr && !mChannels.contains(channel)) {
        mChannels.append(channel);
    }
}

// False when there is no database or no entry for the type, with nothing changed. Channels are
// appended to those already present, so a second call would add the set again.
bool KorvoInterface::LoadInterfaceDefinition(int32_t type)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database == nullptr || !database->GetInterfaceElement(type, element)) {
        return false;
    }
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    mMutuallyExclusive = IntOf(element, QStringLiteral("MutuallyExclusive")) != 0;
    mName = element.attribute(QStringLiteral("NameTag"));
    // Without the string table the raw tag serves as the name.
    mName = strings != nullptr ? strings->GetInterfaceString(mName) : mName;
    mHasSensorDisplayOrder = IntOf(element, QStringLiteral("HasSensorDisplayOrder")) == 1;
    IInterfaceRoot* root = Root();
    for (QDomElement e = element.firstChildElement(QStringLiteral("Channel")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Channel"))) {
        InterfaceChannelDefinition def;
        def.mChannelID = IntOf(e, QStringLiteral("ID"));
        def.mPlugDetect = IntOf(e, QStringLiteral("PlugDetect")) != 0;
        def.mName = e.attribute(QStringLiteral("ChannelIDTag"));
        // An explicit tag wins. Only without one does the localised qualifier become the name, and
        // the two flags then record whether a text was found.
        if (def.mName.isEmpty()) {
            const QString qualifier = e.attribute(QStringLiteral("ChannelQualifier"));
            const QString localised = qualifier.isEmpty() || strings == nullptr
                                          ? QString()
                                          : strings->GetMeasurementString(qualifier);
            def.mHasName = !localised.isEmpty();
            def.mHasQualifierName = def.mHasName;
            def.mName = localised;
        }
        def.mOrdinal = IntOf(e, QStringLiteral("Ordinal"));
        const QString nameTag = e.attribute(QStringLiteral("NameTag"));
        def.mNameTag = strings != nullptr ? strings->GetSensorString(nameTag) : nameTag;
        // A nonzero ordinal is put into the %1 of the name: "CH %1" with ordinal 2 becomes "CH 2".
        // With 0 the text stays as it is and the ordinal comes from OrdinalPos instead.
        if (def.mOrdinal != 0) {
            def.mNameTag = def.mNameTag.arg(ZNumberFormatter::FormatInteger(def.mOrdinal));
        } else {
            def.mOrdinal = IntOf(e, QStringLiteral("OrdinalPos"));
        }
        def.mChannelType = ChannelKindFromText(e.attribute(QStringLiteral("Type")));
        if (mHasSensorDisplayOrder) {
            def.mSensorDisplayOrder = IntOf(e, QStringLiteral("SensorDisplayOrder"));
        }
        def.mOutputType = IntOf(e, QStringLiteral("OutputType"));
        // The name and flags are already set, so this still counts as loaded, only without
        // channels.
        if (root == nullptr) {
            qDebug() << "LoadInterfaceDefinition: no hardware root to make channels; type" << type;
            return true;
        }
        AppendChannel(root->NewChannel(this, def));
    }
    return true;
}

bool KorvoInterface::AddChannelOutput(int32_t outputType, bool)
{
    IInterfaceRoot* root = Root();
    if (root == nullptr) {
        return false;
    }
    InterfaceChannelDefinition def;
    // The id is the number of channels so far, which is also the position the new one gets: after
    // four channels it is 4.
    def.mChannelID = mChannels.size();
    def.mChannelType = 4;
    def.mOutputType = outputType;
    Halyx::IInterfaceChannel* channel = root->NewChannel(this, def);
    AppendChannel(channel);
    return channel != nullptr;
}

bool KorvoInterface::RemoveChannelDevice(Halyx::IInterfaceChannel* channel, bool keep)
{
    IInterfaceRoot* root = Root();
    if (!IsOwnChannel(channel) || root == nullptr) {
        return false;
    }
    // Withdrawn while the output is still on the channel, before the root takes it away.
    channel->WithdrawOutput();
    Halyx::IOutput* output = root->TakeChannelOutput(channel);
    // With keep the output lives on, but it is not handed back, so the caller needs its own
    // pointer before calling.
    if (!keep) {
        delete output;
    }
    return true;
}

bool KorvoInterface::AddOutput(Halyx::IOutput* output, Halyx::IInterfaceChannel* channel)
{
    IInterfaceRoot* root = Root();
    if (!IsOwnChannel(channel) || root == nullptr) {
        return false;
    }
    root->SetChannelOutput(channel, output);
    channel->RestoreOutput();
    // A null output is accepted and leaves the channel without one. No event is raised then,
    // because the output itself is the sender.
    if (output != nullptr) {
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::OutputChangedEventArgs args(this, true);
            halyx->OutputAdded.Raise(*output, args);
        }
    }
    return true;
}

QVector<Halyx::IOutput*> KorvoInterface::CollectChannelOutputs() const
{
    QVector<Halyx::IOutput*> outputs;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && channel->GetOutput() != nullptr) {
            outputs.append(channel->GetOutput());
        }
    }
    return outputs;
}

void KorvoInterface::SwitchSamplingOutputs(int32_t first, int32_t last, bool on)
{
    IInterfaceRoot* root = Root();
    if (root != nullptr && root->IsOutputLocked()) {
        return;
    }
    // Both ends are included and cut to the existing channels: -1 to 10 on four channels covers 0
    // to 3. Outputs in a mode other than 2 are left alone.
    for (int32_t i = std::max(first, 0); i <= last && i < mChannels.size(); ++i) {
        Halyx::IOutput* output = mChannels[i] != nullptr ? mChannels[i]->GetOutput() : nullptr;
        if (output == nullptr || output->GetOutputMode() != 2) {
            continue;
        }
        output->SetEnabled(on);
        // Only on switching on, and only with the flag set, is the output brought to 0; switching
        // off leaves the amplitude as it was.
        if (on && output->GetAuxFlag()) {
            output->SetAmplitude(0.0);
        }
    }
}

// ---- Firmware ----

IFirmwareDeviceEntry* KorvoInterface::FindFirmwareEntry() const
{
    IInterfaceRoot* root = Root();
    IFirmwareUpgradeDevices* devices = root != nullptr ? root->GetFirmwareDevices() : nullptr;
    if (devices == nullptr) {
        return nullptr;
    }
    // The USB driver is tried first and the BLE driver only when that finds nothing. The entry is
    // looked up on each call, so a changed driver is noticed without any reset.
    IFirmwareDeviceEntry* entry = devices->FindDeviceByUsbDriver(GetUsbDriver());
    return entry != nullptr ? entry : devices->FindDeviceByBleDriver(GetBLEDriver());
}

QString KorvoInterface::GetFirmwareVersion() const
{
    const IFirmwareDeviceEntry* entry = FindFirmwareEntry();
    return entry != nullptr ? entry->GetVersionText() : QString();
}

bool KorvoInterface::IsFirmwareUpdateAvailable() const
{
    const IFirmwareDeviceEntry* entry = FindFirmwareEntry();
    if (entry == nullptr) {
        return false;
    }
    for (const FirmwareComponent& component : entry->GetComponents().components) {
        // The first part that differs decides.
        const FirmwareVersion& a = component.current;
        const FirmwareVersion& b = component.available;
        if (std::make_tuple(a.major, a.minor, a.third, a.fourth) <
            std::make_tuple(b.major, b.minor, b.third, b.fourth)) {
            return true;
        }
    }
    return false;
}

// Without an entry the caller's list is left untouched. An entry without components empties the
// list and still gives false.
bool KorvoInterface::GetFirmwareComponents(FirmwareComponentList& components) const
{
    const IFirmwareDeviceEntry* entry = FindFirmwareEntry();
    if (entry == nullptr) {
        return false;
    }
    components = entry->GetComponents();
    return !components.components.isEmpty();
}

// Starts the request on an entry that is already known. The result is false without one, or when
// the entry declines.
bool KorvoInterface::RegisterFirmwareDevice()
{
    IFirmwareDeviceEntry* entry = FindFirmwareEntry();
    return entry != nullptr && entry->RequestStart();
}

// ---- Settings in the experiment file ----

bool KorvoInterface::SaveSettings(QDomElement& element) const
{
    // Through the getters: a family may answer its type without storing it.
    element.setAttribute(QStringLiteral("Type"), GetType());
    element.setAttribute(QStringLiteral("SubType"), GetSubType());
    element.setAttribute(QStringLiteral("EUID"), GetEUID().toString());
    IInterfaceRoot* root = Root();
    QDomDocument document = element.ownerDocument();
    for (int i = 0; i < mChannels.size(); ++i) {
        const Halyx::IInterfaceChannel* channel = mChannels[i];
        QDomElement saved = document.createElement(QStringLiteral("Channel"));
        // The position in mChannels, not the channel id; OpenSettings resolves it the same way.
        saved.setAttribute(QStringLiteral("Index"), i);
        // A probe type of 0 is not written, since a missing attribute reads back as 0.
        if (channel != nullptr && channel->GetProbeType() != 0) {
            saved.setAttribute(QStringLiteral("ProbeID"), channel->GetProbeType());
            if (!channel->GetProbeName().isEmpty()) {
                saved.setAttribute(QStringLiteral("ProbeName"), channel->GetProbeName());
            }
        }
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor != nullptr && (root == nullptr || !root->IsSensorLeftOutOfSave(sensor))) {
            // Finds the first earlier channel with the same sensor object, so that its settings
            // are written once. A sensor on channels 0 and 1 is saved under 0, and channel 1 only
            // gets DuplicateSensorIndex 0.
            int first = -1;
            for (int j = 0; j < i && first < 0; ++j) {
                first = mChannels[j] != nullptr && mChannels[j]->GetSensor() == sensor ? j : -1;
            }
            if (first < 0) {
                QDomElement sensorElement = document.createElement(QStringLiteral("Sensor"));
                sensor->Save(sensorElement);
                saved.appendChild(sensorElement);
            } else {
                saved.setAttribute(QStringLiteral("DuplicateSensorIndex"), first);
            }
        }
        if (Halyx::IOutput* output = channel != nullptr ? channel->GetOutput() : nullptr) {
            QDomElement outputElement = document.createElement(QStringLiteral("Output"));
            if (root != nullptr) {
                root->SaveOutput(output, outputElement);
            }
            saved.appendChild(outputElement);
        }
        // The counterpart is the OpenChannelSettings call that ends each channel in OpenSettings.
        SaveChannelSettings(i, saved);
        element.appendChild(saved);
    }
    return true;
}

bool KorvoInterface::OpenIdentity(const QDomElement& element)
{
    // A missing or malformed text makes a null QUuid, so the id from the constructor is replaced
    // in either case. The subtype, by contrast, is kept when its attribute is absent.
    mEUID = QUuid(element.attribute(QStringLiteral("EUID")));
    if (element.hasAttribute(QStringLiteral("SubType"))) {
        mSubType = IntOf(element, QStringLiteral("SubType"));
    }
    return true;
}

bool KorvoInterface::OpenSettings(const QDomElement& element)
{
    OpenIdentity(element);
    IInterfaceRoot* root = Root();
    // Gathered first because placing one sensor means searching all the elements for those that
    // name it as a duplicate.
    QVector<QDomElement> saved;
    for (QDomElement e = element.firstChildElement(QStringLiteral("Channel")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Channel"))) {
        saved.append(e);
    }
    for (const QDomElement& e : saved) {
        const int index = ChannelIndexOf(e, QStringLiteral("Index"));
        const QDomElement outputElement = e.firstChildElement(QStringLiteral("Output"));
        bool added = false;
        // The list can grow by one at exactly the position after its end. With two channels, saved
        // index 2 can be added and then 3, but a 3 that comes before the 2 is skipped by the range
        // check below.
        if (index == mChannels.size() && SupportsStoredCalibration() && !outputElement.isNull()) {
            const int outputType = IntOf(outputElement, QStringLiteral("ID"));
            added = outputType != 0 && AddChannelOutput(outputType, false);
        }
        if (index < 0 || index >= mChannels.size() || mChannels[index] == nullptr) {
            continue;
        }
        Halyx::IInterfaceChannel* channel = mChannels[index];
        if (root != nullptr) {
            root->SetChannelProbe(channel, IntOf(e, QStringLiteral("ProbeID")),
                                  e.attribute(QStringLiteral("ProbeName")));
        }
        const QDomElement sensorElement = e.firstChildElement(QStringLiteral("Sensor"));
        if (!sensorElement.isNull() && channel->GetSensor() == nullptr) {
            // The order of this list sets the input numbers: the channel with the Sensor element
            // is input 0, and its duplicates follow in file order.
            QVector<Halyx::IInterfaceChannel*> list{channel};
            for (const QDomElement& other : saved) {
                const int otherIndex = ChannelIndexOf(other, QStringLiteral("Index"));
                if (ChannelIndexOf(other, QStringLiteral("DuplicateSensorIndex")) != index ||
                    otherIndex < 0 || otherIndex >= mChannels.size() || mChannels[otherIndex] == nullptr) {
                    continue;
                }
                list.append(mChannels[otherIndex]);
                if (root != nullptr) {
                    // The other channels get their probe type before the sensor is added; their
                    // saved probe name is set when the outer loop handles their own element.
                    root->SetChannelProbe(mChannels[otherIndex], IntOf(other, QStringLiteral("ProbeID")),
                                          mChannels[otherIndex]->GetProbeName());
                }
            }
            // The flag 1 keeps AddSensor from taking back an unconnected sensor and from
            // announcing the new one. The announcement follows below, after the saved state has
            // been read into it.
            if (Halyx::ISensor* sensor = AddSensor(list, IntOf(sensorElement, QStringLiteral("ID")), 0, 1)) {
                sensor->Open(sensorElement);
                SensorNameRegistry::GetInstance().RegisterName(sensor->GetName());
                if (root != nullptr) {
                    root->AnnounceSensor(sensor);
                }
            }
        }
        Halyx::IOutput* output = channel->GetOutput();
        if (!outputElement.isNull() && output != nullptr && root != nullptr) {
            root->LoadOutput(output, outputElement);
            // Only an output created above is news to listeners, and they hear of it after its
            // saved values are loaded.
            if (added) {
                if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
                    Halyx::OutputChangedEventArgs args(this, true);
                    halyx->OutputAdded.Raise(*output, args);
                }
            }
        }
        OpenChannelSettings(index, e);
    }
    return true;
}

// ---- Arrival ----

Halyx::ISensor* KorvoInterface::AddSensorToChannel(Halyx::IInterfaceChannel* channel, int32_t sensorID,
                                                   int32_t flags)
{
    if (channel == nullptr) {
        return nullptr;
    }
    return AddSensor({channel}, sensorID, 0, flags);
}

// Datasheet and channels are checked before a present sensor is touched, so a refusal for those
// reasons leaves the interface as it was. Then the channels are vacated, the sensor is taken back
// or made, attached and, for flags 0, announced. A null result is not necessarily a failure: probe
// ids and requests to empty a channel return it as well.
Halyx::ISensor* KorvoInterface::AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels,
                                          int32_t sensorID, int32_t, int32_t flags)
{
    IInterfaceRoot* root = Root();
    // Ids of group 7 are probes. They become the probe type of the first channel, and no sensor
    // object is made.
    if (InGroup(sensorID, 7)) {
        if (!channels.isEmpty() && channels.first() != nullptr) {
            channels.first()->SetProbeType(sensorID);
        }
        return nullptr;
    }
    QVector<Halyx::IInterfaceChannel*> list;
    for (Halyx::IInterfaceChannel* channel : channels) {
        // Channels of other interfaces and null entries are dropped quietly; the request fails
        // only when none is left.
        if (IsOwnChannel(channel)) {
            list.append(channel);
        }
    }
    if (list.isEmpty() || root == nullptr) {
        return nullptr;
    }
    // For an id of 0 or less this empty element stands in. It has no NumInputs, so one input is
    // assumed and only the given channels are emptied.
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(element);
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    if (sensorID > 0) {
        QDomElement found;
        if (database == nullptr || !database->GetSensorElement(sensorID, found)) {
            qDebug().noquote()
                << QStringLiteral("AddSensor: Could not find datasheet for sensor %1").arg(sensorID);
            return nullptr;
        }
        // A deep copy, since ApplyRawDigitalLayout may rewrite attributes and QDomElement copies
        // share their node with the database.
        element = found.cloneNode(true).toElement();
    }
    const int inputs = std::max(1, IntOf(element, QStringLiteral("NumInputs"), 1));
    if (list.size() < inputs) {
        const int position = std::max(0, mChannels.indexOf(list.first()));
        const int id = list.first()->GetChannelID();
        // Type 1 works in pairs: an odd position takes the channel before it as first input, an
        // even one adds the channel after it. With ids equal to positions, asking for 3 or for 2
        // gives channels 2 and 3 both times.
        if (mType == 1) {
            if (position % 2 == 1 && id > 0 && id - 1 < mChannels.size()) {
                list.prepend(mChannels[id - 1]);
            } else if (position % 2 == 0 && id + 1 < mChannels.size()) {
                list.append(mChannels[id + 1]);
            }
        } else {
            // Other types take the channels that follow the first. Id 2 with two inputs needs
            // position 3; with only three channels that is past the end and the sensor is refused.
            for (int next = id + 1; list.size() < inputs; ++next) {
                if (next < 0 || next >= mChannels.size()) {
                    return nullptr;
                }
                list.append(mChannels[next]);
            }
        }
    }
    // Starts at 1 because only the additional inputs have to be digital; the first channel may be
    // of another kind.
    for (int i = 1; i < list.size(); ++i) {
        if (list[i] == nullptr || list[i]->GetChannelType() != 1) {
            qDebug().noquote() << QStringLiteral("AddSensor: channel index %1 is not digital")
                                      .arg(list[i] != nullptr ? list[i]->GetChannelID() : -1);
            return nullptr;
        }
    }
    for (Halyx::IInterfaceChannel* channel : list) {
        if (channel != nullptr && channel->GetSensor() != nullptr) {
            Halyx::ISensor* present = channel->GetSensor();
            // With one channel requested, a sensor that spans several is removed as a whole, so
            // that it is not left with part of its inputs.
            if (present->GetInputCount() > 1 && list.size() == 1) {
                TakeOffMultiInputSensor(present);
            } else if (present->CanRemove() || (present->GetSensorID() == 221 && SupportsModulonSensors())) {
                // Measurements are kept here, so the sensor is not deleted but recorded with the
                // channels it held.
                RemoveChannelSensor(channel, true, false, nullptr);
            } else {
                root->SetSensorDetached(present);
                root->AddUnconnectedSensor(present);
                RaiseSensorEvent(kSensorDisconnected, present);
            }
        }
    }
    // The request was only to empty the channels, and the loop above has done that.
    if (sensorID <= 0) {
        root->ApplyToAllInterfaces(nullptr, nullptr);
        return nullptr;
    }
    if (list.size() == 1 && list.first()->GetChannelType() == 2 && InGroup(sensorID, 6)) {
        ApplyRawDigitalLayout(element);
    }
    // Asked for by the user, a sensor of the id that waits on no interface (restored from an experiment
    // or held as disconnected) comes back with its settings and EUID instead of a new one.
    Halyx::ISensor* restored = flags == 0 ? root->ClaimUnconnectedSensor(sensorID) : nullptr;
    Halyx::ISensor* sensor = restored != nullptr ? restored : root->MakeSensorFromElement(element);
    if (sensor == nullptr) {
        return nullptr;
    }
    // Only as many channels as the sensor has inputs are used; further ones in the list were
    // vacated but get nothing.
    AttachSensor(list, sensor, inputs);
    const int32_t id = sensor->GetSensorID();
    if ((id == 266 || id == 2055 || InGroup(id, 16)) && root->HasModulonDigitalInterface()) {
        root->GetModulonDigitalInterface(false)->ApplyFactorySpacing();
    }
    root->ApplyToAllInterfaces(sensor, nullptr);
    if (restored != nullptr) {
        RaiseSensorEvent(kSensorAdded, sensor);
        RaiseSensorEvent(kSensorChanged, sensor);
        root->ApplySensorModelDefaults(sensor);
        // The flag is cleared before the connected event, so handlers do not meet a sensor still
        // marked as removed.
        if (sensor->IsRemoved()) {
            root->SetSensorRemoved(sensor, false);
            if (sensor->IsConnected()) {
                RaiseSensorEvent(kSensorConnected, sensor);
            }
        }
    } else {
        Halyx::IInterfaceChannel* first = list.first();
        // A new sensor on a digital channel that detects nothing starts with its measurements
        // unavailable.
        if (first->GetChannelType() == 1 && !ChannelDetects(first)) {
            for (Halyx::IMeasurement* measurement : sensor->GetMeasurements()) {
                root->SetMeasurementAvailable(measurement, false);
            }
        }
        root->ApplySensorModelDefaults(sensor);
    }
    // A sensor taken back from the restored ones is announced again as well: it is on a channel now.
    if (flags == 0) {
        // Skipped for other flags: OpenSettings passes 1 and announces the sensor itself once its
        // settings are read.
        root->AnnounceSensor(sensor);
        RaiseSensorEvent(kSensorChanged, sensor);
    }
    // Its placement decides the period it can have (a timing sensor's is fixed by the transport).
    QVector<Halyx::ISensor*> recomputed{sensor};
    for (Halyx::ISensor* partner : sensor->GetLinkedSensors()) {
        recomputed.append(partner);
    }
    for (Halyx::ISensor* each : recomputed) {
        // Writing the period back looks idle, but it runs the setter again now that the sensor has
        // its new place. Linked partners go through the same step.
        each->SetSamplePeriod(each->GetSamplePeriod(true));
        RaiseSensorEvent(kSensorPeriodRecomputed, each);
    }
    return sensor;
}

void KorvoInterface::TakeOffMultiInputSensor(Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = Root();
    // The channels are searched for the sensor object itself: a second sensor of the same id elsewhere
    // on the interface is not the one being replaced.
    for (Halyx::IInterfaceChannel* channel : QVector<Halyx::IInterfaceChannel*>(mChannels)) {
        if (channel == nullptr || channel->GetSensor() != sensor) {
            continue;
        }
        if (sensor->CanRemove()) {
            // This takes the sensor off all its channels and deletes it, so the loop has to end
            // here; another comparison would use a dead pointer.
            RemoveChannelSensor(channel, false, false, nullptr);
            return;
        }
        // Held as disconnected without this interface: none of its channels may keep it.
        root->SetSensorDetached(sensor);
        root->AddUnconnectedSensor(sensor);
        RaiseSensorEvent(kSensorDisconnected, sensor);
        for (Halyx::IInterfaceChannel* held : mChannels) {
            if (held != nullptr && held->GetSensor() == sensor) {
                root->SetChannelSensor(held, nullptr, 0);
            }
        }
        return;
    }
}

// Rewrites the first measurement with id 0 and the first with id 4 so that the second carries the
// raw digital data. If either is missing the element stays as it was.
void KorvoInterface::ApplyRawDigitalLayout(QDomElement& sensorElement)
{
    QDomElement first;
    QDomElement fourth;
    for (QDomElement m = sensorElement.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
        // The default of -1 keeps a measurement without an ID from being taken for id 0.
        const int id = IntOf(m, QStringLiteral("ID"), -1);
        first = id == 0 && first.isNull() ? m : first;
        fourth = id == 4 && fourth.isNull() ? m : fourth;
    }
    if (first.isNull() || fourth.isNull()) {
        return;
    }
    // QDomElement copies refer to the same node, so these writes change the caller's element.
    first.setAttribute(QStringLiteral("DataSize"), 0);
    fourth.setAttribute(QStringLiteral("Type"), QStringLiteral("RawDigital"));
    fourth.setAttribute(QStringLiteral("DataSize"), 8);
    fourth.removeAttribute(QStringLiteral("Inputs"));
}

void KorvoInterface::AttachSensor(const QVector<Halyx::IInterfaceChannel*>& channels, Halyx::ISensor* sensor,
                                  int32_t inputs)
{
    IInterfaceRoot* root = Root();
    if (root == nullptr || sensor == nullptr) {
        return;
    }
    // The position in this list becomes the input number. Three channels with two inputs give the
    // first channel input 0, the second input 1, and leave out the third.
    const QVector<Halyx::IInterfaceChannel*> taken = channels.mid(0, inputs);
    // The link is kept on both sides: the sensor gets its channels, then each channel gets the
    // sensor. The root hears of the attachment only when both are set.
    root->SetSensorChannels(sensor, taken);
    for (int i = 0; i < taken.size(); ++i) {
        root->SetChannelSensor(taken[i], sensor, i);
    }
    root->OnSensorAttached(sensor, taken.isEmpty() ? -1 : taken.first()->GetChannelID());
}

// ---- Identification by a family's connection poll ----

void KorvoInterface::IdentifySensor(int32_t channelIndex, int32_t sensorID, bool forceNew,
                                    bool announceConnection, bool* queryRaised)
{
    // The choices are tried in order: the sensor still on the channel, a disconnected one on a
    // listed interface, one the root holds as unconnected, and last a new one. With forceNew the
    // first three are skipped. The order keeps the user's settings and measurements where a known
    // sensor comes back.
    IInterfaceRoot* root = Root();
    if (root == nullptr || channelIndex < 0 || channelIndex >= mChannels.size() ||
        mChannels[channelIndex] == nullptr || sensorID <= 0 || !IsChannelAvailable(channelIndex)) {
        return;
    }
    Halyx::IInterfaceChannel* channel = mChannels[channelIndex];
    Halyx::ISensor* present = channel->GetSensor();
    // A question nobody listens to changes nothing, so it is no reason for the caller to look again.
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    // Only ever sets the caller's flag and does not clear it, so the caller has to start it as
    // false. A null pointer means that the caller does not care.
    const auto noteQuery = [queryRaised](const ZEventBase* query) {
        if (queryRaised != nullptr && query != nullptr && query->HasHandlers()) {
            *queryRaised = true;
        }
    };
    // A reported id of 221 is met by any present sensor of group 6, whatever its own id.
    const bool same = present != nullptr &&
                      (present->GetSensorID() == sensorID || (sensorID == 221 && present->IsInGroup6()));
    if (same && !forceNew) {
        root->RefreshSensorParts(present);
        ApplyFactoryCalibration(channelIndex);
        RaiseSensorEvent(kSensorConnected, present);
        return;
    }
    if (!forceNew && TakeBackDisconnectedSensor(channelIndex, sensorID, present)) {
        // The sensor that was there has been let go, which asks whether it may be removed.
        if (present != nullptr && channel->GetSensor() != present) {
            noteQuery(halyx != nullptr ? &halyx->SensorQuery : nullptr);
        }
        return;
    }
    if (present != nullptr) {
        // A new sensor takes the channel: the one there leaves it, so no channel keeps a sensor it lost.
        root->SetChannelSensor(channel, nullptr, 0);
        ReleaseSensor(present, true);
        noteQuery(halyx != nullptr ? &halyx->SensorQuery : nullptr);
    }
    if (!forceNew && TakeBackUnconnectedSensor(channelIndex, sensorID)) {
        return;
    }
    QDomDocument document;
    QDomElement element;
    QDomElement found;
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // A sensor unknown to the database is read from the device itself. If that read fails the
    // channel stays empty, because the sensor that was there has already been released.
    if (database != nullptr && database->GetSensorElement(sensorID, found)) {
        element = found.cloneNode(true).toElement();
    } else {
        element = document.createElement(QStringLiteral("Sensor"));
        document.appendChild(element);
        if (!ReadSensorDatasheet(channelIndex, element)) {
            qDebug().noquote() << QString::asprintf(
                "Failed to read datasheet from the sensor (channel=%d, id=%d)", channelIndex, sensorID);
            return;
        }
    }
    if (channel->GetChannelType() == 2 && InGroup(sensorID, 6)) {
        ApplyRawDigitalLayout(element);
    }
    noteQuery(halyx != nullptr ? &halyx->SensorSupportQuery : nullptr);
    // Comes after the query was noted, so the caller learns that listeners were asked even when
    // the id is turned down.
    if (!root->IsSensorIdSupported(sensorID)) {
        return;
    }
    Halyx::ISensor* sensor = root->MakeSensorFromElement(element);
    if (sensor == nullptr) {
        return;
    }
    // A polled sensor takes just the channel it was found on, with one input; AddSensor is the way
    // that can claim more.
    AttachSensor({channel}, sensor, 1);
    root->RefreshSensorParts(sensor);
    // The result is not used: a sensor whose calibration cannot be read is still added and
    // announced. The announcement waits until parts, calibration and defaults have been dealt
    // with.
    ApplyFactoryCalibration(channelIndex);
    root->ApplySensorModelDefaults(sensor);
    root->ApplyToAllInterfaces(sensor, nullptr);
    root->AnnounceSensor(sensor);
    if (announceConnection && sensor->IsConnected()) {
        RaiseSensorEvent(kSensorConnected, sensor);
    }
}

// Takes the first match in interface and channel order, this interface included if it is listed.
// False means that nothing was changed.
bool KorvoInterface::TakeBackDisconnectedSensor(int32_t channelIndex, int32_t sensorID,
                                                Halyx::ISensor* present)
{
    IInterfaceRoot* root = Root();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (root == nullptr || halyx == nullptr) {
        return false;
    }
    Halyx::ISensor* found = nullptr;
    for (Halyx::IInterface* interface : halyx->GetInterfaces()) {
        const auto* korvo = dynamic_cast<const KorvoInterface*>(interface);
        const QVector<Halyx::IInterfaceChannel*> channels =
            interface != nullptr ? interface->GetChannels() : QVector<Halyx::IInterfaceChannel*>{};
        for (Halyx::IInterfaceChannel* held : channels) {
            Halyx::ISensor* candidate = held != nullptr ? held->GetSensor() : nullptr;
            // Sensors that are still connected belong to a device in use and must not be pulled
            // away from it.
            if (candidate == nullptr || candidate->IsConnected()) {
                continue;
            }
            // For 221 any group 6 sensor will do, but only from an interface that supports Modulon
            // sensors. Interfaces of another class give a null cast and so cannot match.
            const bool matches = sensorID == 221 ? candidate->IsInGroup6() && korvo != nullptr &&
                                                       korvo->SupportsModulonSensors()
                                                 : candidate->GetSensorID() == sensorID;
            if (matches) {
                found = candidate;
                break;
            }
        }
        if (found != nullptr) {
            break;
        }
    }
    if (found == nullptr) {
        return false;
    }
    root->SetSensorRemoved(found, false);
    // The sensor is already where it was reported, so there is nothing to move and only its return
    // is told.
    if (found == present) {
        RaiseSensorEvent(kSensorConnected, found);
        return true;
    }
    // Off every channel it held, so that no other interface deletes it with its own channels.
    for (Halyx::IInterfaceChannel* old : ChannelsHolding(found)) {
        root->SetChannelSensor(old, nullptr, 0);
    }
    // The move is told as a removal and then an arrival: the sensor is on no channel for the first
    // event and seated for the second.
    RaiseSensorEvent(kSensorRemoved, found);
    SeatKnownSensor(channelIndex, found);
    root->ApplyToAllInterfaces(found, found);
    RaiseSensorEvent(kSensorAdded, found);
    RaiseSensorEvent(kSensorConnected, found);
    RaiseSensorEvent(kSensorChanged, found);
    if (found->IsDigitalTimingSensor() && root->HasModulonDigitalInterface()) {
        ModulonDigitalInterface* adapters = root->GetModulonDigitalInterface(false);
        // An adapter brings along the sensors on its own inputs. The labels are updated before
        // those sensors are reported as changed, so handlers can read the new ones.
        adapters->UpdateAdapterLabels();
        for (Halyx::IInterfaceChannel* input : adapters->GetAdapterChannels(found)) {
            if (input != nullptr && input->GetSensor() != nullptr) {
                RaiseSensorEvent(kSensorChanged, input->GetSensor());
            }
        }
    }
    // The interface it came from may now hold nothing and have no device.
    root->RemoveDetachedInterfaces();
    // The sensor that was here lost the channel when the found one was seated, so all that is left
    // is to let it go.
    if (present != nullptr) {
        ReleaseSensor(present, true);
    }
    return true;
}

// Needs a root, a valid index and a sensor already taken off its old channels, none of which is
// checked here. IdentifySensor has checked the root and the index before either search for a known
// sensor starts.
void KorvoInterface::SeatKnownSensor(int32_t channelIndex, Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = Root();
    Halyx::IInterfaceChannel* channel = mChannels[channelIndex];
    root->SetChannelSensor(channel, sensor, 0);
    root->SetSensorChannels(sensor, {channel});
    root->RefreshSensorParts(sensor);
    ApplyFactoryCalibration(channelIndex);
}

bool KorvoInterface::TakeBackUnconnectedSensor(int32_t channelIndex, int32_t sensorID)
{
    IInterfaceRoot* root = Root();
    Halyx::ISensor* restored = root != nullptr ? root->TakeUnconnectedSensorById(sensorID) : nullptr;
    if (restored == nullptr) {
        return false;
    }
    if (restored->IsDigitalTimingSensor()) {
        // Called without asking HasModulonDigitalInterface first, and with true where the other
        // calls pass false; the timing sensor is seated only afterwards.
        root->GetModulonDigitalInterface(true);
    }
    // A sensor held as disconnected may still carry its removed flag.
    root->SetSensorRemoved(restored, false);
    SeatKnownSensor(channelIndex, restored);
    root->ApplyToAllInterfaces(restored, nullptr);
    RaiseSensorEvent(kSensorConnected, restored);
    RaiseSensorEvent(kSensorChanged, restored);
    return true;
}

// Stored calibrations are loaded first, then those read from the device are set. A false result
// concerns only the second part; the stored ones and the adapter spacing have been dealt with by
// then.
bool KorvoInterface::ApplyFactoryCalibration(int32_t channelIndex)
{
    IInterfaceRoot* root = Root();
    if (root == nullptr || channelIndex < 0 || channelIndex >= mChannels.size() ||
        mChannels[channelIndex] == nullptr || mChannels[channelIndex]->GetSensor() == nullptr) {
        return false;
    }
    Halyx::ISensor* sensor = mChannels[channelIndex]->GetSensor();
    if (root->HasModulonDigitalInterface()) {
        root->GetModulonDigitalInterface(false)->ApplyFactorySpacing();
    }
    root->LoadSensorStoredCalibrations(sensor);
    const int32_t count = root->CountSensorSimpleCals(sensor);
    // A sensor without simple calibrations has nothing to read from the device, and that counts as
    // success.
    if (count == 0) {
        return true;
    }
    QVector<double> parameters;
    // Fewer parameters than the calibrations take is a failed read, not a partial calibration.
    if (!ReadFactoryCalibration(channelIndex, count, parameters) || parameters.size() != 4 * count) {
        qDebug() << "Failed to read factory calibration data from the sensor";
        return false;
    }
    if (!root->SetSensorSimpleCalibrations(sensor, count, parameters)) {
        qDebug().noquote() << QString::asprintf("Failed to apply %d factory calibrations data to sensor %d",
                                                count, sensor->GetSensorID());
        return false;
    }
    return true;
}

// ---- Release, replacement and moves ----

void KorvoInterface::ReleaseSensor(Halyx::ISensor* sensor, bool detach)
{
    // Lets go of a sensor without deleting it or clearing a channel; the caller sees to the
    // channel. One that may not be removed goes to the root's unconnected sensors, any other
    // leaves with its measurements kept.
    IInterfaceRoot* root = Root();
    if (root == nullptr || sensor == nullptr) {
        return;
    }
    if (!sensor->CanRemove()) {
        if (detach) {
            root->SetSensorDetached(sensor);
        }
        root->AddUnconnectedSensor(sensor);
        RaiseSensorEvent(kSensorDisconnected, sensor);
        return;
    }
    root->RemoveSensorMeasurements(sensor, true);
    root->RecordSensorChannels(sensor, ChannelsHolding(sensor));
    RaiseSensorEvent(kSensorRemoved, sensor);
}

// Puts the replacement on each channel of this interface that held the old sensor. A null
// replacement just empties them. The old sensor is deleted unless its measurements are to be kept.
bool KorvoInterface::ReplaceChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* replacement,
                                          bool keepMeasurements)
{
    IInterfaceRoot* root = Root();
    if (root == nullptr || !IsOwnChannel(channel) || channel->GetSensor() == nullptr) {
        return false;
    }
    Halyx::ISensor* sensor = channel->GetSensor();
    // Deleting the sensor that is also its own replacement would leave its channels dangling.
    if (replacement == sensor) {
        return false;
    }
    // Noted before the channels change hands, for the record made below when the old sensor is
    // kept.
    const QVector<Halyx::IInterfaceChannel*> occupied = ChannelsHolding(sensor);
    root->RemoveSensorMeasurements(sensor, keepMeasurements);
    for (Halyx::IInterfaceChannel* held : mChannels) {
        if (held == nullptr || held->GetSensor() != sensor) {
            continue;
        }
        root->SetChannelSensor(held, replacement, 0);
        // A channel that refuses the replacement is left empty, never on the old sensor.
        if (held->GetSensor() != replacement) {
            root->SetChannelSensor(held, nullptr, 0);
        }
    }
    RaiseSensorEvent(kSensorRemoved, sensor);
    RaiseSensorEvent(kSensorChanged, sensor);
    if (keepMeasurements) {
        root->RecordSensorChannels(sensor, occupied);
    } else {
        DeleteSensor(sensor);
    }
    return true;
}

bool KorvoInterface::MoveSensor(Halyx::ISensor* sensor, const QVector<Halyx::IInterfaceChannel*>& channels)
{
    IInterfaceRoot* root = Root();
    if (root == nullptr || sensor == nullptr || sensor->GetInterface() != this) {
        return false;
    }
    QVector<Halyx::IInterfaceChannel*> targets;
    // Targets follow the order of this interface's channels, not the caller's: asked for channels
    // 3 and 2, channel 2 becomes input 0 and channel 3 input 1. Channels of other interfaces are
    // dropped.
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && channels.contains(channel)) {
            targets.append(channel);
        }
    }
    // A connected sensor-bus device already reports a sensor of that id there: nothing moves, so no
    // channel is left holding a sensor the root still keeps for a return.
    const bool busDevice = TypeTakesModulonSensors(mType) || (mType >= 16 && mType <= 18) || mType == 21 ||
                           (mType >= 28 && mType <= 30);
    if (busDevice && IsConnected()) {
        // The comparison is by id, so a target that already holds the very sensor to be moved also
        // stops the move.
        for (Halyx::IInterfaceChannel* target : targets) {
            if (target->GetSensor() != nullptr &&
                target->GetSensor()->GetSensorID() == sensor->GetSensorID()) {
                return false;
            }
        }
    }
    // The sensor leaves the channels it is moved away from.
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && channel->GetSensor() == sensor && !targets.contains(channel)) {
            root->SetChannelSensor(channel, nullptr, 0);
        }
    }
    // The sensor's own list is replaced before the channels are pointed at it, so the events
    // raised in the loop already find the new placement.
    root->SetSensorChannels(sensor, targets);
    for (int input = 0; input < targets.size(); ++input) {
        root->SetChannelSensor(targets[input], sensor, input);
        root->RaiseSensorMeasurementEvents(sensor);
    }
    // The sensor has a place again, so the channels remembered for its return are no longer
    // needed.
    if (!targets.isEmpty()) {
        root->ForgetSensorChannels(sensor);
    }
    RaiseSensorEvent(kSensorChanged, sensor);
    // With no usable target the sensor is left on none of this interface's channels. It still
    // exists and was reported as changed, but the result is false.
    return !targets.isEmpty();
}

// ---- The USB connection ----

bool KorvoInterface::ConnectTo(const QString& deviceName)
{
    IInterfaceRoot* root = Root();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (root == nullptr || halyx == nullptr) {
        return false;
    }
    // Another interface that holds the requested device has to let go of it before it can be
    // opened for this one.
    for (Halyx::IInterface* other : halyx->GetInterfaces()) {
        UsbDriver* driver = other != nullptr && other != this ? other->GetUsbDriver() : nullptr;
        if (driver != nullptr && driver->GetDeviceId() == deviceName) {
            root->ReleaseUsbDriver(driver);
        }
    }
    // Detached before the release: the root deletes an interface that still holds a released device,
    // and this one is still connecting.
    if (UsbDriver* own = GetUsbDriver()) {
        SetUsbDriver(nullptr);
        // A driver of connection type 1 is only detached from this interface and not given back to
        // the root.
        if (own->GetConnectionType() != 1) {
            root->ReleaseUsbDriver(own);
        }
    }
    // An empty name is a request to disconnect, and that is complete at this point.
    if (deviceName.isEmpty()) {
        return true;
    }
    if (deviceName == halyx->GetLibraryTextC()) {
        const int productID = UsbProductIdFromInterfaceType(GetType());
        // This text stands for any fitting device rather than a certain one. Unclaimed drivers
        // with the product id of this interface's type are tried in turn until one has been
        // opened.
        for (UsbDriver* driver : root->GetUnclaimedUsbDrivers()) {
            if (GetUsbDriver() != nullptr) {
                break;
            }
            if (driver != nullptr && driver->GetProductId() == productID) {
                root->OpenUsbDeviceFor(this, driver->GetDeviceId());
            }
        }
    } else {
        root->OpenUsbDeviceFor(this, deviceName);
    }
    // Opening shows its success only through the driver that is now set, so that is what the
    // result goes by.
    return GetUsbDriver() != nullptr;
}

// The names match what ConnectTo accepts: a device id, or for connection type 1 the shared text
// that asks for any fitting device. Without a driver the other library text is given.
QString KorvoInterface::GetConnectionName() const
{
    const UsbDriver* driver = GetUsbDriver();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (driver == nullptr) {
        return halyx != nullptr ? halyx->GetLibraryTextD() : QString();
    }
    if (driver->GetConnectionType() == 1) {
        return halyx != nullptr ? halyx->GetLibraryTextC() : QString();
    }
    return driver->GetDeviceId();
}

int32_t KorvoInterface::GetUsbDriverKind() const
{
    const UsbDriver* driver = GetUsbDriver();
    const int kind = driver != nullptr ? driver->GetConnectionType() : 0;
    // Kinds other than 1 and 2 are reported as 0, so a driver of kind 3 looks the same as no
    // driver.
    return kind == 1 || kind == 2 ? kind : 0;
}

bool KorvoInterface::IsBluetoothConnection() const
{
    const UsbDriver* driver = GetUsbDriver();
    return GetBLEDriver() != nullptr || (driver != nullptr && driver->IsBluetoothConnection());
}

// Adds to the end of the caller's list without checking for repeats, so a sensor in two appended
// groups appears twice.
void KorvoInterface::AppendGroupSensors(int32_t group, QVector<QPair<QString, int32_t>>& sensors)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    if (database == nullptr) {
        return;
    }
    QList<QPair<QString, int32_t>> members;
    database->GetGroupSensorList(group, members);
    for (const QPair<QString, int32_t>& member : members) {
        sensors.append(member);
    }
}

void KorvoInterface::AppendNamedSensor(int32_t id, QVector<QPair<QString, int32_t>>& sensors)
{
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    const QString name = strings != nullptr ? strings->GetSensorName(id) : QString();
    // A sensor without a name in the string table is left out, which keeps blank entries off the
    // list.
    if (!name.isEmpty()) {
        sensors.append({name, id});
    }
}
