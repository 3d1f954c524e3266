/*
 * Ties one channel to its interface, sensor, output, probe and timer events, and answers questions
 * about it. Many calls are forwarded to the interface with the channel or its number, and give
 * false, null or -1 when there is no interface. Clearing the sensor, withdrawing or restoring the
 * output and changing the probe are announced through events, raised only if a Halyx root exists.
 * The probe-name pattern is shared by all channels behind a mutex, and SetProbeType reads it when
 * it builds a name.
 */
#include "hardware/sensors/KorvoInterfaceChannel.h"

#include "core/strings/LabelFormats.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/ICustomTimer.h"
#include "hardware/api/IDigitalInterface.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/IDigitalTiming.h"
#include "hardware/sensors/IDigitalAdapters.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoOutput.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Interface type codes whose channels the rules below single out.
constexpr int32_t kKX300Type = 9;
constexpr int32_t kKX100Type = 10;
constexpr int32_t kKX900Type = 13;
constexpr int32_t kKX700Type = 22;
constexpr int32_t kTimingInterfaceType = 1048;
constexpr int32_t kPlainLabelInterfaceType = 1057;
// The timing adapter whose photogate ports name their probes through the probe-name pattern.
constexpr int32_t kTimingAdapterSensorID = 266;

QMutex gPatternMutex;
QString gProbeNamePattern;

// A null interface gives null here too, as does one without digital adapters, so callers need a
// single test for both.
IDigitalAdapters* AsDigitalAdapters(ISensorHost* interface)
{
    return dynamic_cast<IDigitalAdapters*>(interface);
}

} // namespace

Halyx::IInterface* KorvoInterfaceChannel::GetInterface() const
{
    return mInterface;
}

Halyx::ISensor* KorvoInterfaceChannel::GetSensor() const
{
    return mSensor;
}

// A sensor that is not a KorvoSensor is refused and the old one stays. A valid one is stored and
// then given this channel's interface; null clears the channel, and only that case raises
// SensorCleared.
void KorvoInterfaceChannel::SetSensor(Halyx::ISensor* sensor)
{
    auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
    if (sensor != nullptr && korvo == nullptr) {
        qDebug() << "KorvoInterfaceChannel::SetSensor: not a sensor of the hardware library; channel"
                 << mChannelID << "kept as it was";
        return;
    }
    mSensor = korvo;
    if (mSensor != nullptr) {
        mSensor->SetInterface(mInterface);
        return;
    }
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        Halyx::SensorClearedEventArgs args;
        root->SensorCleared.Raise(*root, args);
    }
}

Halyx::ISensor* KorvoInterfaceChannel::GetDigitalAdapter(int32_t& port) const
{
    const IDigitalAdapters* adapters = AsDigitalAdapters(mInterface);
    if (adapters == nullptr) {
        return nullptr;
    }
    // The port is written only when an adapter has the channel.
    int32_t found = -1;
    Halyx::ISensor* adapterSensor = adapters->FindAdapterSensorOfPort(this, found);
    // The port number, not the returned pointer, decides whether an adapter was found; -1 means
    // none.
    if (found < 0) {
        return nullptr;
    }
    port = found;
    return adapterSensor;
}

Halyx::IOutput* KorvoInterfaceChannel::GetOutput() const
{
    return mOutput;
}

// Switches the output off before announcing its removal, so listeners run with it already
// disabled. The pointer is kept, which lets RestoreOutput bring the same output back. False means
// the channel has no output.
bool KorvoInterfaceChannel::WithdrawOutput()
{
    if (mOutput == nullptr) {
        return false;
    }
    mOutput->SetEnabled(false);
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        Halyx::OutputChangedEventArgs args(mInterface, false);
        root->OutputRemoved.Raise(*mOutput, args);
    }
    return true;
}

bool KorvoInterfaceChannel::RestoreOutput()
{
    if (mOutput == nullptr) {
        return false;
    }
    // The reverse order of WithdrawOutput: listeners hear of the output first, and it is enabled
    // only afterwards.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        Halyx::OutputChangedEventArgs args(mInterface, false);
        root->OutputAdded.Raise(*mOutput, args);
    }
    mOutput->SetEnabled(true);
    return true;
}

// Chooses between the channel's own name, the interface's prefix and both joined. Without a prefix
// the own name is used; a non-zero subtype or an empty own name gives the prefix alone. The
// remaining cases depend on the interface type.
QString KorvoInterfaceChannel::GetName() const
{
    if (mInterface == nullptr) {
        return mName;
    }
    const QString prefix = mInterface->GetChannelLabelPrefix();
    if (prefix.isEmpty()) {
        return mName;
    }
    if (mInterface->GetSubType() != 0 || mName.isEmpty()) {
        return prefix;
    }
    const int32_t type = mInterface->GetType();
    if (type == kPlainLabelInterfaceType) {
        return mName;
    }
    bool join = type != kTimingInterfaceType;
    if (!join) {
        Halyx::IHalyx* root = Halyx::GetHalyx();
        const auto* digital =
            root != nullptr ? dynamic_cast<const IDigitalTiming*>(root->GetDigitalInterface()) : nullptr;
        // On the timing interface the names are joined only if the digital interface says the
        // timing sensor cannot be used. If there is no root or no IDigitalTiming to ask, the own
        // name is returned.
        join = digital != nullptr && !digital->CanUseTimingSensor(mInterface, mSensor);
    }
    if (!join) {
        return mName;
    }
    const QString pattern = ZHWResourceInfo::GetInstance()->GetInterfaceString(QStringLiteral("IfChanJoin"));
    // The two-argument arg fills both places in one pass, so a percent sign inside the prefix is
    // not taken for a placeholder.
    return pattern.arg(prefix, mName);
}

bool KorvoInterfaceChannel::IsSensorConnected() const
{
    return mInterface != nullptr && mInterface->IsChannelSensorConnected(this);
}

// Appends to both lists without clearing them, so callers who want only this channel's choices
// must pass empty ones. An id and its name are added together and share an index if the lists
// started at equal length.
bool KorvoInterfaceChannel::GetSensorChoices(QVector<int32_t>& ids, QStringList& names, bool flag) const
{
    if (mInterface == nullptr) {
        return false;
    }
    QVector<QPair<QString, int32_t>> choices;
    const bool result = mInterface->ListChannelSensors(mChannelID, choices, flag);
    for (const QPair<QString, int32_t>& choice : choices) {
        ids.append(choice.second);
        names.append(choice.first);
    }
    return result;
}

Halyx::ISensor* KorvoInterfaceChannel::SetSensorID(int32_t sensorID)
{
    if (mInterface == nullptr) {
        return nullptr;
    }
    return mInterface->AddSensorToChannel(this, sensorID, 0);
}

void KorvoInterfaceChannel::SetProbeType(int32_t probe)
{
    // Setting the same probe again does nothing: the name is not rebuilt, no event is raised and
    // the scan list is not updated.
    if (probe == mProbeType) {
        return;
    }
    mProbeType = probe;
    if (probe != 0) {
        int32_t port = -1;
        bool timingAdapter = false;
        if (const IDigitalAdapters* adapters = AsDigitalAdapters(mInterface)) {
            const Halyx::ISensor* adapterSensor = adapters->FindAdapterSensorOfPort(this, port);
            timingAdapter =
                adapterSensor != nullptr && adapterSensor->GetSensorID() == kTimingAdapterSensorID;
        }
        mProbeName = ComposeChannelLabel(ZHWResourceInfo::GetInstance()->GetSensorName(probe), GetName(),
                                         false, false);
        const QString pattern = GetProbeNamePattern();
        // Port 2 of the timing adapter keeps the plain name. The test for a percent sign matters
        // because arg on a pattern without a placeholder would return the pattern and lose the
        // probe name. With "Gate %1", a probe name "A" becomes "Gate A".
        if (timingAdapter && port != 2 && pattern.contains(QLatin1Char('%'))) {
            mProbeName = pattern.arg(mProbeName);
        }
    } else {
        mProbeName.clear();
    }
    // Raised after the type and name are set, so listeners that query the channel get the new
    // values.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        Halyx::ProbeEventArgs args(probe, this);
        root->ProbeChanged.Raise(*root, args);
    }
    if (mInterface != nullptr) {
        mInterface->UpdateScanList(nullptr, nullptr);
    }
}

bool KorvoInterfaceChannel::IsGainInput(int32_t a, int32_t b) const
{
    return mInterface != nullptr && mInterface->IsGainInput(mChannelID, a, b);
}

int32_t KorvoInterfaceChannel::ReadSensorId(int32_t a, int32_t b)
{
    return mInterface != nullptr ? mInterface->ReadSensorId(mChannelID, a, b) : -1;
}

bool KorvoInterfaceChannel::WriteChannelWord(int32_t a, int32_t b)
{
    return mInterface != nullptr && mInterface->WriteChannelWord(mChannelID, a, b);
}

// An event already listed is not added twice, and the result is still true. RemoveDigitalEvent, by
// contrast, returns false for an event that was not listed.
bool KorvoInterfaceChannel::AddDigitalEvent(Halyx::ICustomTimer* event)
{
    if (!mDigitalEvents.contains(event)) {
        mDigitalEvents.append(event);
    }
    return true;
}

bool KorvoInterfaceChannel::RemoveDigitalEvent(Halyx::ICustomTimer* event)
{
    return mDigitalEvents.removeOne(event);
}

bool KorvoInterfaceChannel::IsKX900AuxiliaryChannel() const
{
    return IsKX900AuxiliaryAnalogChannel() || IsKX900AuxiliaryDigitalChannel();
}

bool KorvoInterfaceChannel::IsKX900AuxiliaryAnalogChannel() const
{
    if (mInterface == nullptr || mInterface->GetType() != kKX900Type || mChannelType != kAnalogChannel) {
        return false;
    }
    switch (mChannelID) {
    case 8:
    case 9:
    case 10:
    case 45:
    case 46:
    case 47:
        return true;
    default:
        return false;
    }
}

bool KorvoInterfaceChannel::IsKX900AuxiliaryDigitalChannel() const
{
    return mInterface != nullptr && mInterface->GetType() == kKX900Type && mChannelType == kDigitalChannel &&
           mChannelID >= 27 && mChannelID <= 34;
}

// Moves the probe and the timer events from the other channel to this one; sensor and output stay
// where they are. If the other channel has no probe, this channel keeps its own.
void KorvoInterfaceChannel::TakeOverFrom(Halyx::IInterfaceChannel* other)
{
    if (other == nullptr || other == this) {
        return;
    }
    if (other->GetProbeType() != 0) {
        SetProbeType(other->GetProbeType());
        other->SetProbeType(0);
    }
    // The list is copied before the other channel is cleared, since the loop still needs its
    // entries.
    const QVector<Halyx::ICustomTimer*> moved = other->GetDigitalEvents();
    other->ClearDigitalEvents();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    for (Halyx::ICustomTimer* event : moved) {
        mDigitalEvents.append(event);
        if (event != nullptr) {
            event->SetTestChannel(other->GetChannelID(), this);
        }
        if (root != nullptr) {
            // Raised once for each moved event, not once per takeover: three events give three
            // notices, and none gives none.
            Halyx::ChannelSwappedEventArgs args(other, this);
            root->ChannelSwapped.Raise(*root, args);
        }
    }
}

bool KorvoInterfaceChannel::IsChannelID41To44() const
{
    return mChannelID >= 41 && mChannelID <= 44;
}

// Two interface types are judged by channel type and name tag, two by channel number alone; on
// other types the answer is false.
bool KorvoInterfaceChannel::IsAnalogInputChannel() const
{
    if (mInterface == nullptr) {
        return false;
    }
    const int32_t type = mInterface->GetType();
    if (type == kKX300Type || type == kKX100Type) {
        return mChannelType == kAnalogChannel && !mNameTag.contains(QLatin1String("Output"));
    }
    if (type == kKX900Type) {
        return mChannelID >= 4 && mChannelID <= 7;
    }
    if (type == kKX700Type) {
        return mChannelID == 2 || mChannelID == 3;
    }
    return false;
}

QVector<Halyx::ISensor*> KorvoInterfaceChannel::GetAssignedSensors() const
{
    if (mSensor == nullptr) {
        return {};
    }
    return {mSensor};
}

bool KorvoInterfaceChannel::IsAnalogOutputChannel() const
{
    return mChannelType == kAnalogChannel && mName.contains(QLatin1String("Output"));
}

Halyx::IInterfaceChannel*
KorvoInterfaceChannel::FindChannelWithSensor(const QVector<Halyx::IInterfaceChannel*>& channels,
                                             const Halyx::ISensor* sensor)
{
    // Without this test a null sensor would match the first channel that has no sensor.
    if (sensor == nullptr) {
        return nullptr;
    }
    for (Halyx::IInterfaceChannel* channel : channels) {
        if (channel != nullptr && channel->GetSensor() == sensor) {
            return channel;
        }
    }
    return nullptr;
}

// Probe names already composed stay as they are; the new pattern counts from the next probe change
// on a channel.
void KorvoInterfaceChannel::SetProbeNamePattern(const QString& pattern)
{
    QMutexLocker lock(&gPatternMutex);
    gProbeNamePattern = pattern;
}

QString KorvoInterfaceChannel::GetProbeNamePattern()
{
    QMutexLocker lock(&gPatternMutex);
    return gProbeNamePattern;
}

// A channel without plug detection counts as having its sensor detected; one with it starts as not
// detected.
void KorvoInterfaceChannel::SetPlugDetect(bool plugDetect)
{
    mPlugDetect = plugDetect;
    mSensorDetected = !plugDetect;
}

void KorvoInterfaceChannel::SetName(const QString& name, bool hasName, bool hasQualifierName)
{
    mName = name;
    mHasName = hasName;
    mHasQualifierName = hasQualifierName;
}
