/*
 * Builds the hardware records that a converter fills. Sensors and outputs look up their datasheet
 * data when they are constructed, and an interface collects copies of them while keeping its
 * channel count in step. Adding a sensor also puts its period into a mutex-guarded table, from
 * which the settings writer later derives sampling rates. A sensor's period and EUID should
 * therefore be final before it is added: later changes to the original reach neither the copy nor
 * the table.
 */
#include "experimentfile/import/ImportHardware.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/strings/Placeholders.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QMutex>
#include <QMutexLocker>

#include <iterator>

namespace ImportHelper {

namespace {

constexpr int32_t kRotarySensorId = 21131;
constexpr int32_t kOlderRotarySensorId = 1131;

QUuid NewUid()
{
    return ZExperimentUIDManager::GetInstance()->CreateUID();
}

// An attribute that reads as an integer other than 0.
bool IsNonZeroInteger(const QDomElement& element, const QString& name)
{
    int32_t value = 0;
    return XmlTextToInt(element.attribute(name).trimmed(), value) && value != 0;
}

// One row per output kind, the position in the table being the kind. The channel index is both the
// ID searched for in the interface's datasheet and the channel the output is written to; the
// channel number only goes into the name.
struct OutputKind
{
    int32_t mChannelIndex;
    int32_t mInterfaceType;
    int32_t mChannelNumber;
    int32_t mDatasheetKind;
};

constexpr OutputKind kOutputKinds[] = {
    {9, 9, 1, 4}, {35, 13, 1, 1}, {36, 13, 2, 2}, {37, 13, 3, 2}, {8, 22, 1, 6}};

// Finds the datasheet channel of the output and fills its number into the localized name. Kind 2
// looks in interface type 13 for the channel with ID 36 and puts 2 into the placeholder. The name
// is empty when no channel has that ID.
QString OutputName(const OutputKind& kind)
{
    QDomElement interface;
    ZDatasheetDatabase::GetInstance()->GetInterfaceElement(kind.mInterfaceType, interface);
    for (QDomElement channel = interface.firstChildElement(QStringLiteral("Channel")); !channel.isNull();
         channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
        int32_t id = 0;
        if (!XmlTextToInt(channel.attribute(QStringLiteral("ID")).trimmed(), id) ||
            id != kind.mChannelIndex) {
            continue;
        }
        const QString name =
            ZHWResourceInfo::GetInstance()->GetSensorString(channel.attribute(QStringLiteral("NameTag")));
        return FillFirstPlaceholder(name, QString::number(kind.mChannelNumber));
    }
    return QString();
}

double OutputVoltageLimit(const OutputKind& kind)
{
    QDomElement output;
    ZDatasheetDatabase::GetInstance()->GetOutputElement(kind.mDatasheetKind, output);
    const QDomElement limit = output.firstChildElement(QStringLiteral("VoltageLimit"));
    if (limit.isNull()) {
        return 0.0;
    }
    // The first attribute present decides: Min is used only when Default is absent, and a Default
    // that does not read as a number gives 0.
    for (const QString& name : {QStringLiteral("Default"), QStringLiteral("Min")}) {
        if (limit.hasAttribute(name)) {
            double value = 0.0;
            return XmlTextToDouble(limit.attribute(name).trimmed(), value) ? value : 0.0;
        }
    }
    return 0.0;
}

// Sampling periods by sensor EUID; filled while the Hardware section is built, read by the run and
// settings writers of the same conversion.
QMutex gPeriodsLock;
QMap<QUuid, double> gPeriods;

} // namespace

SensorInfo::SensorInfo(int32_t sensorId) : mSensorId(sensorId), mEUID(NewUid())
{
    // Id 0 skips the lookup, which leaves the datasheet element null and so the zero-on-start flag
    // false.
    if (sensorId != 0) {
        ZDatasheetDatabase::GetInstance()->GetSensorElement(sensorId, mDatasheetElement);
    }
    if (sensorId == kRotarySensorId) {
        mResolution = 360;
    }
    if (sensorId == kRotarySensorId || sensorId == kOlderRotarySensorId) {
        mDistanceForFullRotation = 0.15;
    }
    mZeroOnStart =
        !mDatasheetElement.isNull() && IsNonZeroInteger(mDatasheetElement, QStringLiteral("ZeroOnRead"));
}

void SensorInfo::SetMeasurementValue(int32_t measurementId, double value)
{
    mMeasurementValues.insert(measurementId, value);
}

void SensorInfo::SetMeasurementEUID(int32_t measurementId, const QUuid& euid)
{
    mMeasurementEUIDs.insert(measurementId, euid);
}

int32_t SensorInfo::GetNumInputs() const
{
    int32_t inputs = 0;
    if (mDatasheetElement.isNull() ||
        !XmlTextToInt(mDatasheetElement.attribute(QStringLiteral("NumInputs")).trimmed(), inputs)) {
        return 0;
    }
    return inputs;
}

OutputInfo::OutputInfo(int32_t kind) : mEUID(NewUid())
{
    // Guards the table index. An unknown kind keeps its new EUID and the default limit of 5, and
    // its channel of -1 makes WriteInterface pass over it.
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kOutputKinds))) {
        return;
    }
    const OutputKind& known = kOutputKinds[kind];
    mChannelIndex = known.mChannelIndex;
    mOutputName = OutputName(known);
    mDCLimit = OutputVoltageLimit(known);
}

void InterfaceInfo::SetType(int32_t type)
{
    static const QMap<int32_t, int32_t> kChannels = {{3, 1}, {6, 8}, {9, 10}, {10, 5}, {13, 52}, {22, 14}};
    mType = type;
    // Overwrites the count, so the type has to be set before sensors or probes are added. A type 1
    // interface with two sensors has two channels; setting type 1 again would put it back to 0.
    mChannelCount = kChannels.value(type, 0);
}

void InterfaceInfo::AddSensor(const SensorInfo& sensor)
{
    mSensors.push_back(sensor);
    if (mType == 1 || mType == 15) {
        ++mChannelCount;
    }
    QMutexLocker lock(&gPeriodsLock);
    // Adding a sensor with the same EUID again replaces its period.
    gPeriods.insert(sensor.mEUID, sensor.mSamplePeriod);
}

void InterfaceInfo::AddAdapter(const SensorInfo& sensor)
{
    // Adapters neither add a channel nor enter the period table.
    mAdapters.push_back(sensor);
}

void InterfaceInfo::AddOutput(const OutputInfo& output)
{
    mOutputs.push_back(output);
}

void InterfaceInfo::AddProbe(int32_t probeSensorId, int32_t channelIndex)
{
    mProbes.push_back({probeSensorId, channelIndex});
    if (mType == 1) {
        ++mChannelCount;
    }
}

bool FindSensor(const std::vector<SensorInfo>& sensors, const QUuid& euid, SensorInfo& out)
{
    for (const SensorInfo& sensor : sensors) {
        if (sensor.mEUID == euid) {
            out = sensor;
            return true;
        }
    }
    // The replacement draws an EUID of its own, so out does not carry the EUID that was searched
    // for.
    out = SensorInfo(0);
    return false;
}

void ClearSensorPeriods()
{
    QMutexLocker lock(&gPeriodsLock);
    gPeriods.clear();
}

QMap<QUuid, double> GetSensorPeriods()
{
    QMutexLocker lock(&gPeriodsLock);
    // The copy is made while the lock is held, so callers can walk it without locking.
    return gPeriods;
}

} // namespace ImportHelper
