/*
 * Holds what is known of one sensor: its datasheet facts, its measurements, the channels it sits
 * on and its switches. ParseDatasheet comes first: it sets the identity, builds the measurement
 * list, has the macros ordered and picks the default and preferred measurements; the views and
 * lookups then walk that list. SetInterface and SetChannels tie the sensor to hardware, and its
 * labels and connected state are worked out from them on request rather than stored. The
 * application root supplies the unconnected sensors, the sampling state and the events for name
 * and on/off changes, and its absence is allowed for.
 */
#include "hardware/sensors/KorvoSensor.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/strings/LabelFormats.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/IDigitalAdapters.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/SensorMacroOwners.h"

#include <QDebug>

namespace {

// An integer attribute of a datasheet element; missing or unreadable text gives the fallback.
int32_t DatasheetInt(const QDomElement& element, const QString& name, int32_t fallback = 0)
{
    // The fallback stands for a missing attribute; text that is present but does not convert gives
    // 0.
    if (!element.hasAttribute(name)) {
        return fallback;
    }
    int32_t value = 0;
    return XmlTextToInt(element.attribute(name).trimmed(), value) ? value : 0;
}

// A number other than 0 counts as set, and a missing attribute as not set.
bool DatasheetFlag(const QDomElement& element, const QString& name)
{
    return DatasheetInt(element, name) != 0;
}

// The three label forms are the application's own patterns, installed when the engine starts.
QString FreeTextLabel(const QString& name, const QString& part)
{
    // The two flags of ComposeChannelLabel select the pattern: true, false for free text, false,
    // true for a port and false, false for a plain channel.
    return ComposeChannelLabel(name, part, true, false);
}
QString PortLabel(const QString& name, const QString& part)
{
    return ComposeChannelLabel(name, part, false, true);
}
QString ChannelLabel(const QString& name, const QString& part)
{
    return ComposeChannelLabel(name, part, false, false);
}

// What the sensor reads of its measurements' macros.
bool HasConstantMacro(const KorvoMeasurement* measurement)
{
    // A cast of a null pointer gives null, so a measurement without a macro is simply not a
    // constant.
    return dynamic_cast<const KorvoMacroConstant*>(measurement->GetMacro()) != nullptr;
}
bool ReadsRawBytes(const KorvoMeasurement* measurement)
{
    const KorvoMeasurementMacro* macro = measurement->GetMacro();
    return macro != nullptr && macro->HasRawData();
}
bool MacroCanChangeSign(const KorvoMeasurement* measurement)
{
    const KorvoMeasurementMacro* macro = measurement->GetMacro();
    return macro != nullptr && macro->GetCanChangeSign();
}

// The measurements, in order, for which the flag holds.
QList<Halyx::IMeasurement*> MeasurementsWhere(const QVector<KorvoMeasurement*>& measurements,
                                              bool (KorvoMeasurement::*flag)() const)
{
    QList<Halyx::IMeasurement*> list;
    for (KorvoMeasurement* measurement : measurements) {
        // flag points to a member function of KorvoMeasurement, which lets one loop serve the ISE,
        // default and preferred views.
        if ((measurement->*flag)()) {
            list.append(measurement);
        }
    }
    return list;
}

// A channel that names itself with a qualifier text rather than a channel name.
bool IsQualifierLabel(const Halyx::IInterfaceChannel* channel)
{
    // The cast gives null for a channel of another class, which then counts as one without a
    // qualifier.
    const auto* korvo = dynamic_cast<const KorvoInterfaceChannel*>(channel);
    return korvo != nullptr && korvo->HasQualifierName();
}

} // namespace

// The macro owners are installed here, before this sensor can parse a measurement. Without the id
// manager the sensor still gets an identifier, a random one.
KorvoSensor::KorvoSensor() : mMacros(new KorvoMacroList)
{
    InstallSensorMacroOwners();
    ZExperimentUIDManager* ids = ZExperimentUIDManager::GetInstance();
    mEUID = ids != nullptr ? ids->CreateUID() : QUuid::createUuid();
}

// The measurements belong to the sensor and are deleted here. The channels do not, so their
// pointers are just dropped.
KorvoSensor::~KorvoSensor()
{
    RemoveMeasurements(false);
    qDeleteAll(mMeasurements);
    mMeasurements.clear();
    mChannels.clear();
}

// Defined where KorvoMacroList.h is included, because delete needs the complete class to run its
// destructor.
void KorvoSensor::MacroListDeleter::operator()(KorvoMacroList* list) const
{
    delete list;
}

Halyx::IHalyx* KorvoSensor::Root()
{
    return Halyx::GetHalyx();
}

// Identity and names.

void KorvoSensor::SetName(const QString& name)
{
    // An unchanged name raises no event, which also keeps a listener that sets the same name from
    // calling itself without end.
    if (name == mName) {
        return;
    }
    mName = name;
    if (Halyx::IHalyx* root = Root()) {
        Halyx::SensorEventArgs args(this);
        root->SensorLabelChanged.Raise(*root, args);
    }
}

QString KorvoSensor::GetName() const
{
    return mName;
}

// Tries the cases in order, and the first that fits decides. The order counts: sensor 2501 on an
// interface with a device label gets the port form because its case comes before the device-label
// case. A sensor without an interface ends in the plain channel form, or as its bare name if it
// has no channel label.
QString KorvoSensor::GetFullName() const
{
    const QString label = GetChannelLabel();
    if (label.isEmpty()) {
        if (mInterface != nullptr && mInterface->HasDeviceLabel()) {
            return FreeTextLabel(mName, mInterface->GetChannelLabelPrefix());
        }
        return mName;
    }
    if (mInterface != nullptr && mInterface->GetSubType() != 0) {
        return FreeTextLabel(mName, label);
    }
    if (mInterface != nullptr && (mSensorID == 2501 || mSensorID == 2502)) {
        QString name = PortLabel(mName, label);
        Halyx::IHalyx* root = Root();
        // The port label built above serves as the name part of a second label, so the result
        // holds the sensor name, the channel and the device label.
        if (root != nullptr && root->ArePairedSensorsSplit(mSensorID)) {
            name = FreeTextLabel(name, mInterface->GetDeviceLabel());
        }
        return name;
    }
    if (mInterface != nullptr && mInterface->HasDeviceLabel()) {
        const QString prefix = mInterface->GetChannelLabelPrefix();
        // For sensor 2055 the device prefix takes the place of the channel label. An empty prefix
        // falls through to the channel label.
        if (mSensorID == 2055 && !prefix.isEmpty()) {
            return FreeTextLabel(mName, prefix);
        }
        return FreeTextLabel(mName, label);
    }
    return ChannelLabel(mName, label);
}

int32_t KorvoSensor::GetSensorID() const
{
    return mSensorID;
}

QUuid KorvoSensor::GetEUID() const
{
    return mEUID;
}

QString KorvoSensor::GetIconPath() const
{
    return mIconPath;
}

QString KorvoSensor::GetChannelLabel() const
{
    // A null measurement asks for the label of the sensor as a whole, with its channels joined.
    return GetMeasurementChannelLabel(nullptr);
}

QString KorvoSensor::GetModel() const
{
    return mModel;
}

// Looks in three places in turn: the root's list of unconnected sensors, the one channel that
// belongs to the measurement, and last the names of the channels joined together. The list comes
// first, so a sensor found there is shown by its number even if it still has channels.
QString KorvoSensor::GetMeasurementChannelLabel(const KorvoMeasurement* measurement) const
{
    if (Halyx::IHalyx* root = Root()) {
        const Halyx::SensorList channelLess = root->GetUnconnectedSensors();
        // The list holds pointers to changeable sensors, so the constness is cast away for the
        // search alone. Positions count from 0 and labels from 1, so the third entry is shown as
        // 3.
        const int k = channelLess.indexOf(const_cast<KorvoSensor*>(this));
        if (k >= 0) {
            ZHWResourceInfo* texts = ZHWResourceInfo::GetInstance();
            const QString pattern =
                texts != nullptr ? texts->GetInterfaceString(QStringLiteral("NoChannelID")) : QString();
            return QString(pattern).replace(QStringLiteral("%1"), QString::number(k + 1));
        }
    }
    if (mChannels.size() > 1 && measurement != nullptr) {
        const int ordinal = measurement->GetOrdinal();
        // Ordinals count from 1, so ordinal 2 belongs to the channel at index 1. An ordinal out of
        // range or a null channel falls through to the joined label.
        if (ordinal >= 1 && ordinal <= mChannels.size() && mChannels.at(ordinal - 1) != nullptr) {
            return mChannels.at(ordinal - 1)->GetName();
        }
    }
    QString label;
    bool first = true;
    for (const Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel == nullptr) {
            continue;
        }
        if (first) {
            label = channel->GetName();
            first = false;
            continue;
        }
        ZHWResourceInfo* texts = ZHWResourceInfo::GetInstance();
        QString join =
            texts != nullptr ? texts->GetInterfaceString(QStringLiteral("MultiChanJoin")) : QString();
        // Used when there are no texts or they hold no pattern. The pattern is applied once for
        // each further channel: A and B give "A, B", and that with C gives "A, B, C".
        if (join.isEmpty()) {
            join = QStringLiteral("%1, %2");
        }
        // Both markers are replaced at once so that a label holding "%2" is not expanded again.
        label = join.arg(label, channel->GetName());
    }
    return label;
}

// Follows the same choices as GetMeasurementChannelLabel, so the two have to change together. The
// number of an unconnected sensor is no qualifier. With several channels the measurement's ordinal
// picks one; a null measurement or an ordinal out of range belongs to a joined label and gives
// false.
bool KorvoSensor::IsChannelQualifierLabel(const KorvoMeasurement* measurement) const
{
    if (Halyx::IHalyx* root = Root()) {
        if (root->GetUnconnectedSensors().contains(const_cast<KorvoSensor*>(this))) {
            return false;
        }
    }
    const Halyx::IInterfaceChannel* channel = nullptr;
    if (mChannels.size() > 1) {
        const int ordinal = measurement != nullptr ? measurement->GetOrdinal() : 0;
        if (ordinal < 1 || ordinal > mChannels.size()) {
            return false;
        }
        channel = mChannels.at(ordinal - 1);
    } else if (mChannels.size() == 1) {
        channel = mChannels.first();
    }
    return channel != nullptr && IsQualifierLabel(channel);
}

QUuid KorvoSensor::GetTypeUUID() const
{
    return QUuid();
}

void KorvoSensor::UpdateState() {}

int32_t KorvoSensor::GetDatasheetID() const
{
    return mSensorID;
}

QString KorvoSensor::GetSensorName() const
{
    return mName;
}

// Measurement views.

QList<Halyx::IMeasurementInfo*> KorvoSensor::GetDataMeasurementInfos() const
{
    QList<Halyx::IMeasurementInfo*> infos;
    for (KorvoMeasurement* measurement : mMeasurements) {
        // Constants are left out because GetConstants lists them separately.
        if (!measurement->IsInternal() && !HasConstantMacro(measurement)) {
            infos.append(measurement);
        }
    }
    return infos;
}

QList<Halyx::IMeasurementInfo*> KorvoSensor::GetConstantInfos() const
{
    QList<Halyx::IMeasurementInfo*> infos;
    for (Halyx::IMeasurement* measurement : GetConstants()) {
        infos.append(measurement);
    }
    return infos;
}

QList<Halyx::IMeasurement*> KorvoSensor::GetConstants() const
{
    QList<Halyx::IMeasurement*> constants;
    for (KorvoMeasurement* measurement : mMeasurements) {
        // Leaves out hidden constants but not internal ones; the data measurements above are
        // filtered by the internal flag instead.
        if (HasConstantMacro(measurement) && !measurement->IsHidden()) {
            constants.append(measurement);
        }
    }
    return constants;
}

QList<Halyx::IMeasurement*> KorvoSensor::GetMeasurements(bool includeInternal) const
{
    QList<Halyx::IMeasurement*> list;
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (includeInternal || !measurement->IsInternal()) {
            list.append(measurement);
        }
    }
    return list;
}

QList<Halyx::IMeasurement*> KorvoSensor::GetVisibleMeasurements() const
{
    QList<Halyx::IMeasurement*> visible;
    for (Halyx::IMeasurement* measurement : GetMeasurements(true)) {
        if (measurement != nullptr && !measurement->IsInternal()) {
            visible.append(measurement);
        }
    }
    return visible;
}

QList<Halyx::IMeasurement*> KorvoSensor::GetISEMeasurements() const
{
    return MeasurementsWhere(mMeasurements, &KorvoMeasurement::IsISE);
}

QList<Halyx::IMeasurement*> KorvoSensor::GetDefaultMeasurements() const
{
    return MeasurementsWhere(mMeasurements, &KorvoMeasurement::IsDefaultMeasurement);
}

QList<Halyx::IMeasurement*> KorvoSensor::GetPreferredMeasurements() const
{
    return MeasurementsWhere(mMeasurements, &KorvoMeasurement::IsPreferredMeasurement);
}

Halyx::IMeasurement* KorvoSensor::GetMeasurementByID(int32_t id) const
{
    return FindMeasurement(id);
}

Halyx::IMeasurement* KorvoSensor::GetMeasurementByEUID(const QUuid& euid) const
{
    for (Halyx::IMeasurement* measurement : GetMeasurements(true)) {
        if (measurement != nullptr && measurement->GetEUID() == euid) {
            return measurement;
        }
    }
    return nullptr;
}

// Returns the first match in list order, so of two measurements with the same id the later one is
// not found. No match gives null, which GetMeasurementByID passes on.
KorvoMeasurement* KorvoSensor::FindMeasurement(int32_t id) const
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (measurement->GetID() == id) {
            return measurement;
        }
    }
    return nullptr;
}

KorvoMeasurement* KorvoSensor::FindMeasurementByConstType(int32_t kind) const
{
    // Kind 0 is turned away before the search, so a measurement whose constant type is 0 is not
    // returned as a match.
    if (kind == 0) {
        return nullptr;
    }
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (measurement->GetConstantType() == kind) {
            return measurement;
        }
    }
    return nullptr;
}

KorvoMeasurement* KorvoSensor::GetRangeMeasurement(int32_t n) const
{
    int32_t seen = 0;
    for (KorvoMeasurement* measurement : mMeasurements) {
        // seen grows for range measurements alone, since the && stops before the increment for
        // others. n counts from 0: for n = 1 the first range measurement compares as 0 and is
        // passed over, and the second is returned. Valid values lie below CountRangeMeasurements.
        if (measurement->IsRange() && seen++ == n) {
            return measurement;
        }
    }
    return nullptr;
}

int32_t KorvoSensor::CountRangeMeasurements() const
{
    int32_t count = 0;
    for (KorvoMeasurement* measurement : mMeasurements) {
        count += measurement->IsRange() ? 1 : 0;
    }
    return count;
}

// Pairs channels with measurements of type 76 by their order, ignoring other types. For the types
// 76, 5, 76 and the sensor's second channel, the third measurement is returned. A null channel
// matches nothing, even if the channel list holds a null.
KorvoMeasurement* KorvoSensor::GetMeasurementForChannel(const Halyx::IInterfaceChannel* channel) const
{
    int k = 0;
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (measurement->GetMeasurementType() != 76) {
            continue;
        }
        if (k < mChannels.size() && mChannels.at(k) == channel && channel != nullptr) {
            return measurement;
        }
        ++k;
    }
    return nullptr;
}

// Counts the raw-data measurements ahead of the given one. If the first and third of three
// measurements have raw data, the third has index 1. The second gives -1, as does a measurement
// that is not in the list.
int32_t KorvoSensor::GetRawMeasurementIndex(const KorvoMeasurement* measurement) const
{
    int32_t index = 0;
    for (KorvoMeasurement* candidate : mMeasurements) {
        if (!ReadsRawBytes(candidate)) {
            continue;
        }
        if (candidate == measurement) {
            return index;
        }
        ++index;
    }
    return -1;
}

QVector<Halyx::ISensor*> KorvoSensor::GetLinkedSensors() const
{
    return mInterface != nullptr ? mInterface->GetPartnerSensors(this) : QVector<Halyx::ISensor*>();
}

int64_t KorvoSensor::GetSampleIndex() const
{
    return mSampleIndex;
}

QVector<Halyx::IHardwareAsset*> KorvoSensor::GetAttachedItems() const
{
    return {};
}

// Periods read here; the limits that pass through the interface are with sampling.

double KorvoSensor::GetSamplePeriod(bool effective) const
{
    // Both periods start at the datasheet's default rate in ParseDatasheet; the flag chooses
    // between the one in effect and the one asked for.
    return effective ? mSamplePeriod : mRequestedPeriod;
}

double KorvoSensor::GetDefaultSamplePeriod() const
{
    return mDefaultPeriod;
}

// State.

bool KorvoSensor::IsGroup3Member() const
{
    return mGroup3Member;
}

// A sensor is connected when at least one of its channels holds it and the interface reports each
// such channel as connected. One held channel that is reported otherwise is enough for false, and
// so is an empty channel list.
bool KorvoSensor::IsConnected() const
{
    if (mRemoved) {
        return false;
    }
    if (mInterface == nullptr) {
        // Sensor 21000 counts as connected without an interface, so code that goes on to use
        // mInterface after this test still has to check it for null.
        return mSensorID == 21000;
    }
    bool held = false;
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        // A channel that now holds a different sensor says nothing about this one and is passed
        // over.
        if (channel == nullptr || channel->GetSensor() != this) {
            continue;
        }
        held = true;
        if (!mInterface->IsChannelSensorConnected(channel)) {
            return false;
        }
    }
    return held;
}

bool KorvoSensor::IsRemoved() const
{
    return mRemoved;
}

bool KorvoSensor::IsEnabled() const
{
    return mEnabled;
}

bool KorvoSensor::IsTurnedOn() const
{
    return mTurnedOn;
}

bool KorvoSensor::IsActive() const
{
    return IsEnabled() && IsTurnedOn();
}

bool KorvoSensor::IsMeltTempCoolingDown() const
{
    // The null test is not redundant: IsConnected can be true without an interface.
    return IsConnected() && mInterface != nullptr && mInterface->IsMeltTempCoolingDown();
}

bool KorvoSensor::IsCalibratable() const
{
    return mCalibratable;
}

bool KorvoSensor::IsPolynomialCalibratable() const
{
    return mPolynomialCalibratable;
}

QVector<Halyx::IInterfaceChannel*> KorvoSensor::GetChannels() const
{
    return mChannels;
}

void KorvoSensor::SetChannels(const QVector<Halyx::IInterfaceChannel*>& channels)
{
    // Sets this side of the link alone. IsConnected also asks a channel which sensor it holds, so
    // the channel has to point back to this sensor as well.
    mChannels = channels;
}

void KorvoSensor::SetEnabled(bool on)
{
    mEnabled = on;
}

void KorvoSensor::SetTurnedOn(bool on)
{
    // Setting the same state again raises nothing. The member is changed before the event, so a
    // listener that asks the sensor reads the new state.
    if (on == mTurnedOn) {
        return;
    }
    mTurnedOn = on;
    if (Halyx::IHalyx* root = Root()) {
        Halyx::SensorEventArgs args(this);
        (on ? root->SensorTurnedOn : root->SensorTurnedOff).Raise(*root, args);
    }
}

bool KorvoSensor::IsSampling() const
{
    Halyx::IHalyx* root = Root();
    return IsConnected() && root != nullptr && root->IsSampling();
}

bool KorvoSensor::IsOnExpansionPort() const
{
    // The first channel decides for the whole sensor; without one the answer is false.
    return !mChannels.isEmpty() && mChannels.first() != nullptr &&
           mChannels.first()->IsKX900AuxiliaryChannel();
}

bool KorvoSensor::IsOnDigitalExpansionPort() const
{
    return !mChannels.isEmpty() && mChannels.first() != nullptr &&
           mChannels.first()->IsKX900AuxiliaryDigitalChannel();
}

void KorvoSensor::SetPinned(bool on)
{
    mPinned = on;
}

Halyx::IHardwareAsset* KorvoSensor::GetHardwareAsset()
{
    return this;
}

Halyx::IInterface* KorvoSensor::GetInterface() const
{
    return mInterface;
}

int32_t KorvoSensor::GetInstanceNumber() const
{
    const Halyx::IHalyx* root = Root();
    Halyx::IInterface* owner = GetInterface();
    if (root == nullptr || owner == nullptr) {
        return 0;
    }
    // The first listed interface is number 1. indexOf gives -1 for one the root does not list,
    // which becomes 0, the same answer as for a sensor without an interface.
    return static_cast<int32_t>(root->GetInterfaces().indexOf(owner)) + 1;
}

QByteArray KorvoSensor::GetStoredBytes() const
{
    return QByteArray();
}

int32_t KorvoSensor::SetStoredBytes(const QByteArray&)
{
    return 0;
}

uint32_t KorvoSensor::IncrementUsageCount()
{
    return ++mUsageCount;
}

uint32_t KorvoSensor::DecrementUsageCount()
{
    // Keeps the unsigned count from wrapping when there are more releases than uses.
    if (mUsageCount > 0) {
        --mUsageCount;
    }
    return mUsageCount;
}

uint32_t KorvoSensor::GetUsageCount() const
{
    return mUsageCount;
}

// Model switches read from the datasheet.

bool KorvoSensor::SupportsGain() const
{
    return mGainSupported;
}

void KorvoSensor::SetGain(int32_t index)
{
    mGain = index;
}

int32_t KorvoSensor::GetGain() const
{
    return mGain;
}

void KorvoSensor::SetSecondGain(int32_t index)
{
    mSecondGain = index;
}

int32_t KorvoSensor::GetSecondGain() const
{
    return mSecondGain;
}

int32_t KorvoSensor::GetMaximumGain() const
{
    return mMaximumGain;
}

int32_t KorvoSensor::GetGainInputCount() const
{
    return mGainInputCount;
}

QList<int32_t> KorvoSensor::GetGainOptions() const
{
    return mGainOptions;
}

bool KorvoSensor::SupportsResolution() const
{
    return mResolutionSupported;
}

int32_t KorvoSensor::GetResolution() const
{
    return mResolution;
}

double KorvoSensor::GetDistanceForFullRotation() const
{
    return mDistancePerRevolution;
}

bool KorvoSensor::HasRotationPresets() const
{
    return mHasRotationPresets;
}

int32_t KorvoSensor::GetTimingConfigurationType() const
{
    return mTimingType;
}

int32_t KorvoSensor::GetTimingConfigurationMask() const
{
    return mTimingMask;
}

bool KorvoSensor::SupportsZeroOnStart() const
{
    return mSupportsZeroOnStart;
}

void KorvoSensor::SetZeroOnStart(bool on)
{
    mZeroOnStart = on;
}

bool KorvoSensor::GetZeroOnStart() const
{
    return mZeroOnStart;
}

bool KorvoSensor::CanChangeSign() const
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (MacroCanChangeSign(measurement)) {
            return true;
        }
    }
    return false;
}

// Passes the setting to the macros that allow it and skips the others. Nothing is reported back,
// so ask CanChangeSign to learn whether the call can have an effect.
void KorvoSensor::SetChangeSign(bool on)
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        KorvoMeasurementMacro* macro = measurement->GetMacro();
        if (macro != nullptr && macro->GetCanChangeSign()) {
            macro->SetChangeSign(on);
        }
    }
}

// One macro with the sign change switched on is enough for true.
bool KorvoSensor::GetChangeSign() const
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        const KorvoMeasurementMacro* macro = measurement->GetMacro();
        if (macro != nullptr && macro->GetChangeSign()) {
            return true;
        }
    }
    return false;
}

bool KorvoSensor::SupportsTrigger() const
{
    return mSupportsTrigger;
}

bool KorvoSensor::IsPhotogateTimer() const
{
    return mIsPhotogateTimer;
}

int32_t KorvoSensor::GetInputCount() const
{
    return mInputCount;
}

// Sensor groups and model ids.

bool KorvoSensor::IsInSensorGroup(int32_t group) const
{
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    // Without the database the sensor belongs to no group. The sensor id has to be known first,
    // which is why ParseDatasheet reads it before it asks about groups.
    return database != nullptr && database->IsSensorInGroup(GetSensorID(), group);
}

bool KorvoSensor::IsInGroup6() const
{
    return IsInSensorGroup(6);
}

bool KorvoSensor::IsInGroup3() const
{
    // Asks the database on each call, while IsGroup3Member returns the answer that ParseDatasheet
    // stored.
    return IsInSensorGroup(3);
}

bool KorvoSensor::IsInGroup22() const
{
    return IsInSensorGroup(22);
}

bool KorvoSensor::IsDigitalTimingSensorID(int32_t id)
{
    return id == 1128 || id == 1129 || id == 266 || id == 2055;
}

bool KorvoSensor::IsSensorBusInterfaceType(int32_t type)
{
    // The types 1024 to 1279 count as wireless too, so the two tests overlap there. Types 24 and
    // 29 are wireless but are not in this list.
    return (type >= 3 && type <= 8) || type == 13 || type == 16 || type == 17 || type == 22 || type == 25 ||
           type == 26 || type == 28 || (type >= 1024 && type <= 1279);
}

bool KorvoSensor::IsWirelessInterfaceType(int32_t type)
{
    return type == 24 || type == 29 || (type >= 1024 && type <= 1279);
}

bool KorvoSensor::IsDigitalTimingSensor() const
{
    return IsDigitalTimingSensorID(GetSensorID());
}

bool KorvoSensor::IsPlainSampledSensor() const
{
    // A sensor is plain when none of the four exclusions applies: the digital timing ids, the
    // photogate timer flag of the datasheet and the groups 16 and 13.
    return !IsDigitalTimingSensor() && !IsPhotogateTimer() && !IsInSensorGroup(16) && !IsInSensorGroup(13);
}

bool KorvoSensor::IsSensorBusGroup3Sensor() const
{
    return IsConnected() && IsInSensorGroup(3) && mInterface != nullptr &&
           IsSensorBusInterfaceType(mInterface->GetType());
}

bool KorvoSensor::IsStandaloneTimingSensor() const
{
    // Sensor 221 is not among the digital timing ids, so it has to be answered before that test.
    // It needs a first channel that holds it.
    if (mSensorID == 221) {
        return !mChannels.isEmpty() && mChannels.first() != nullptr && mChannels.first()->GetSensor() == this;
    }
    if (!IsDigitalTimingSensor()) {
        return false;
    }
    ISensorRoot* root = ISensorRoot::GetInstance();
    // Without the root or that digital interface there are no adapter inputs to look at, and the
    // timing sensor stands alone.
    if (root == nullptr || !root->HasModulonDigitalInterface()) {
        return true;
    }
    IDigitalAdapters* adapters = root->GetDigitalAdapters(false);
    const QVector<Halyx::IInterfaceChannel*> inputs = adapters->GetAdapterChannels(this);
    // One occupied input among the first four is enough for false. The size test covers a shorter
    // list.
    for (int i = 0; i < inputs.size() && i < 4; ++i) {
        if (inputs.at(i) != nullptr && inputs.at(i)->GetSensor() != nullptr) {
            return false;
        }
    }
    return true;
}

// The interface.

void KorvoSensor::SetInterface(Halyx::IInterface* interface)
{
    // An interface that is no ISensorHost becomes null here, so the sensor then counts as having
    // none. The colour step below depends on the sensor id and the measurement list, so
    // ParseDatasheet has to run before this call for the colour to reach the measurements.
    mInterface = dynamic_cast<ISensorHost*>(interface);
    if (mInterface == nullptr || !IsInSensorGroup(25)) {
        return;
    }
    ZColor color;
    if (!mInterface->GetColor(color)) {
        return;
    }
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (!measurement->IsInternal()) {
            measurement->SetPreferredColor(true, color);
        }
    }
}

// Reading the datasheet.

double KorvoSensor::ParseRatePeriod(const QString& text)
{
    // A z after the first character marks a rate in hertz, an s a period in seconds. "20Hz" loses
    // two characters and gives 1 / 20 = 0.05 s; "5s" loses one and gives 5. Text with neither
    // letter, an empty one included, gives 0.1.
    const int z = text.indexOf(QLatin1Char('z'));
    const int s = text.indexOf(QLatin1Char('s'));
    const bool hertz = z > 0;
    if (!hertz && s <= 0) {
        return 0.1;
    }
    int32_t n = 0;
    const QString number = text.left(text.size() - (hertz ? 2 : 1));
    // A rate or period below zero would run time backwards; it reads like an unreadable one.
    if (!XmlTextToInt(number, n) || n < 0) {
        qDebug().noquote() << QStringLiteral("Datasheet rate '%1' is no rate; read as 0").arg(text);
        return 0.0;
    }
    if (hertz) {
        // A rate of 0 would divide by zero, so it is read as the period 0.
        return n == 0 ? 0.0 : 1.0 / n;
    }
    return static_cast<double>(n);
}

// The order of steps matters: the id serves the text and group lookups, the commands act on the
// finished measurement list, and the default and preferred choices come last, when the internal
// flags are settled. Missing attributes take defaults rather than stopping the parse, and the
// result is true in each case.
bool KorvoSensor::ParseDatasheet(const QDomElement& element)
{
    mSensorID = DatasheetInt(element, QStringLiteral("ID"));

    ZHWResourceInfo* texts = ZHWResourceInfo::GetInstance();
    mName = texts != nullptr ? texts->GetSensorName(mSensorID) : QString();
    const QString ownName = element.attribute(QStringLiteral("Name"));
    // A looked-up name that starts with a question mark is treated like an empty one. The Name
    // attribute then replaces it, unless that is empty too.
    if ((mName.isEmpty() || mName.startsWith(QLatin1Char('?'))) && !ownName.isEmpty()) {
        mName = ownName;
    }
    mIconPath = texts != nullptr ? texts->GetSensorIconPath(mSensorID) : QString();

    mClass = DatasheetInt(element, QStringLiteral("Class"));
    mInputCount = DatasheetInt(element, QStringLiteral("NumInputs"), 1);
    mIsDigitalCounter = DatasheetFlag(element, QStringLiteral("IsDigitalCounter"));
    mSupportsTareCmd = DatasheetFlag(element, QStringLiteral("SupportsTareCmd"));
    mIsPhotogateTimer = DatasheetFlag(element, QStringLiteral("IsPhotogateTimer"));
    mGroup3Member = IsInSensorGroup(3);
    mSupportsZeroOnStart = DatasheetFlag(element, QStringLiteral("SupportsZeroOnStart"));
    mFirstSampleAtT1 = DatasheetFlag(element, QStringLiteral("FirstSampleAtT1"));
    mSupportsRange = DatasheetFlag(element, QStringLiteral("SupportsRange"));
    mSendZeroImmediately = DatasheetFlag(element, QStringLiteral("SendZeroImmediately"));

    mSamplePeriod = ParseRatePeriod(element.attribute(QStringLiteral("DefaultRate")));
    mDefaultPeriod = mSamplePeriod;
    // Rates and periods run in opposite directions, so the highest rate gives the shortest period:
    // "100Hz" becomes 0.01 s.
    mMinimumPeriod = ParseRatePeriod(element.attribute(QStringLiteral("MaxRate")));
    // The default text "0s" makes a missing MinRate read as 0; an empty text would read as 0.1.
    mMaximumPeriod = ParseRatePeriod(element.attribute(QStringLiteral("MinRate"), QStringLiteral("0s")));
    mMinimumBurstPeriod =
        ParseRatePeriod(element.attribute(QStringLiteral("MaxBurstRate"), QStringLiteral("0s")));
    // A period of 0 means that no burst rate was given, and the ordinary shortest period is used
    // for bursts.
    if (mMinimumBurstPeriod == 0.0) {
        mMinimumBurstPeriod = mMinimumPeriod;
    }
    mRequestedPeriod = mSamplePeriod;

    mMaxBurstSamples = DatasheetInt(element, QStringLiteral("MaxBurstSamples"));
    mModel = element.attribute(QStringLiteral("Model"));
    // The gain factor is stored as its power of ten: 10 becomes 1, 100 becomes 2 and 1000 becomes
    // 3. Other values, or none, give 0.
    switch (DatasheetInt(element, QStringLiteral("Gain"))) {
    case 10:
        mGain = 1;
        break;
    case 100:
        mGain = 2;
        break;
    case 1000:
        mGain = 3;
        break;
    default:
        mGain = 0;
        break;
    }
    mSendResetCmd = DatasheetFlag(element, QStringLiteral("SendResetCmd"));
    mZeroOnRead = DatasheetFlag(element, QStringLiteral("ZeroOnRead"));
    mOffsetZero = false;

    // The old measurements are deleted first, so parsing again replaces the list instead of adding
    // to it. The calibration flags are cleared for the same reason.
    qDeleteAll(mMeasurements);
    mMeasurements.clear();
    mCalibratable = false;
    mPolynomialCalibratable = false;
    for (QDomElement child = element.firstChildElement(QStringLiteral("Measurement")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Measurement"))) {
        auto* measurement = new KorvoMeasurement;
        // Set before ReadDatasheet, so the measurement already knows its sensor while it reads.
        measurement->SetSensor(this);
        measurement->ReadDatasheet(child);
        mMeasurements.append(measurement);
        NoteCalibrationKinds(measurement);
        // The timing ids without these two leave 1128 and 1129. Their measurements become
        // internal, which takes them out of the visible lists and out of the default choice below.
        if (IsDigitalTimingSensor() && mSensorID != 266 && mSensorID != 2055) {
            measurement->SetInternal(true);
        }
        // One measurement with this flag sets it for the whole sensor.
        if (DatasheetFlag(child, QStringLiteral("OffsetZero"))) {
            mOffsetZero = true;
        }
    }

    mZeroOnStart = DatasheetFlag(element, QStringLiteral("ZeroOnStart"));
    uint32_t trigger = 0;
    mSupportsTrigger =
        XmlTextToUInt(element.attribute(QStringLiteral("SupportsTrigger"), QStringLiteral("0")), trigger) &&
        trigger != 0;

    mStatusReadSize = 0;
    mSampleRateCommand = false;
    for (QDomElement command = element.firstChildElement(QStringLiteral("SupportedCmd")); !command.isNull();
         command = command.nextSiblingElement(QStringLiteral("SupportedCmd"))) {
        const int32_t id = DatasheetInt(command, QStringLiteral("ID"));
        if (id == 64) {
            // Checked as a full integer first: the cast to one byte would turn 257 into 1.
            const int32_t size = DatasheetInt(command, QStringLiteral("Size"));
            // The size is one byte wide; a size beyond it cannot be read from any sensor.
            mStatusReadSize = size > 0 && size <= 0xFF ? static_cast<uint8_t>(size) : 0;
            // The measurements are marked unavailable here, so this loop has to follow the one
            // that creates them.
            for (KorvoMeasurement* measurement : mMeasurements) {
                measurement->SetAvailable(false);
            }
        } else if (id == 65) {
            mSampleRateCommand = true;
        }
    }

    // Runs once the list is complete, because the macros are ordered over the measurements
    // together.
    ResolveMacros();

    // There are two ways to gain support: group 6 with one input, or the sensors 243 and 235 of
    // group 3 with two. For a sensor that meets both conditions group 6 wins.
    if (IsInSensorGroup(6)) {
        mGainInputCount = 1;
        mMaximumGain = 100;
        mGainSupported = true;
    } else if (IsInSensorGroup(3) && (mSensorID == 243 || mSensorID == 235)) {
        mGainInputCount = 2;
        mMaximumGain = 100;
        mGainSupported = true;
    }
    if (IsInSensorGroup(22)) {
        // Set directly and not through SetTurnedOn, so parsing raises no event.
        mTurnedOn = false;
    }
    SelectDefaultMeasurement(DatasheetFlag(element, QStringLiteral("NoDefaultMeas")));
    SelectPreferredMeasurement();
    return true;
}

void KorvoSensor::ResolveMacros()
{
    // A list that cannot be fully ordered keeps the macros it could order.
    mMacros->Resolve(std::vector<KorvoMeasurement*>(mMeasurements.begin(), mMeasurements.end()));
    // Read after Resolve, so that the size belongs to the macros just resolved.
    mSampleSize = mMacros->GetSampleSize();
}

// Chooses a default where the datasheet has marked none. A measurement that is already marked ends
// the search, even an internal one. With noDefault, or with no visible measurement, no choice is
// made.
void KorvoSensor::SelectDefaultMeasurement(bool noDefault)
{
    if (noDefault) {
        return;
    }
    QVector<KorvoMeasurement*> visible;
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (measurement->IsDefaultMeasurement()) {
            return;
        }
        if (!measurement->IsInternal()) {
            visible.append(measurement);
        }
    }
    if (visible.isEmpty()) {
        return;
    }
    // In these id ranges the second visible measurement becomes the default: sensor 20129 with two
    // visible ones takes index 1. With a single visible measurement the index falls back to 0, so
    // the access stays within the list.
    const bool secondFirst =
        (mSensorID >= 20000 && mSensorID <= 20299) || (mSensorID >= 30000 && mSensorID <= 30099);
    visible.at(secondFirst && visible.size() > 1 ? 1 : 0)->SetDefaultMeasurement(true);
}

// Keeps a mark set by the datasheet; otherwise it takes the first measurement that is not
// internal. The id ranges and the switch of the default choice do not apply here. If there are
// just internal measurements, none is marked.
void KorvoSensor::SelectPreferredMeasurement()
{
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (measurement->IsPreferredMeasurement()) {
            return;
        }
    }
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (!measurement->IsInternal()) {
            measurement->SetPreferredMeasurement(true);
            return;
        }
    }
}
