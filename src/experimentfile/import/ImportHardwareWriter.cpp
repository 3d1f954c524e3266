/*
 * Writes the hardware records as DOM elements. For each interface the channels are made first,
 * because probes, sensors and outputs are all placed by their index into that list. Sensors of a
 * type 0 interface that have a slot on the grouped interface are set aside during the sensor pass
 * and written last, as an Interface element of their own. WriteSensor and WriteOutput only fill
 * the element they are given; attaching it is up to the caller.
 */
#include "experimentfile/import/ImportHardware.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/strings/LabelFormats.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDomDocument>

namespace ImportHelper {

namespace {

constexpr int32_t kGroupedSensorGroup = 22;
constexpr int32_t kGroupedInterfaceType = 23;
constexpr int32_t kCustomTimerSensorId = 21000;

QUuid NewUid()
{
    return ZExperimentUIDManager::GetInstance()->CreateUID();
}

// Creates the element in the parent's document without appending it. Until a caller appends it, it
// is not part of the tree.
QDomElement NewElement(const QDomElement& parent, const QString& name)
{
    return parent.ownerDocument().createElement(name);
}

// The first channel index of an interface's probe ports, so probe channels count from 1.
// The on-board sensors' channels of the grouped interface; -1 for a sensor that has none there.
int32_t GroupedSlot(int32_t sensorId)
{
    // The slots do not follow the order of the ids: 2013 takes the last one.
    switch (sensorId) {
    case 2012:
        return 0;
    case 2014:
        return 1;
    case 2015:
        return 2;
    case 2013:
        return 3;
    default:
        return -1;
    }
}

// The channel index at which the probe ports of an interface type begin. WriteProbes subtracts it
// to get the port number shown in the label.
int32_t FirstProbeChannel(int32_t type)
{
    switch (type) {
    case 9:
        return 5;
    case 10:
        return 3;
    case 13:
        return 23;
    case 22:
        return 6;
    default:
        return -1;
    }
}

// The sensor's own Sensor element, its name parts cleared first.
QDomElement SensorElement(SensorInfo& sensor, const QDomElement& parent)
{
    // This clears the caller's record, not a copy. The names are then written without suffix and
    // SensorNameID is left out; both appear only when WriteSensor is called directly on a sensor
    // that still has them.
    sensor.mNameSuffix.clear();
    sensor.mNameId.clear();
    QDomElement element = NewElement(parent, QStringLiteral("Sensor"));
    WriteSensor(sensor, element);
    return element;
}

void WriteProbes(const InterfaceInfo& interface, std::vector<QDomElement>& channels)
{
    const int32_t first = FirstProbeChannel(interface.mType);
    for (const ProbeInfo& probe : interface.mProbes) {
        // Checked against the channels really made, since the index is used on the vector below. A
        // probe outside them is left out.
        if (probe.mChannelIndex < 0 || probe.mChannelIndex >= static_cast<int32_t>(channels.size())) {
            continue;
        }
        const QString name = ZHWResourceInfo::GetInstance()->GetSensorName(probe.mProbeSensorId);
        // On type 13 the ports begin at channel 23, so a probe on channel 24 is labelled 24 - 23 +
        // 1 = 2.
        const int64_t number = int64_t(probe.mChannelIndex) - first + 1;
        // A QDomElement is a handle, so the attributes land on the channel already in the
        // document. A second probe on the same channel overwrites the first.
        QDomElement& channel = channels[probe.mChannelIndex];
        channel.setAttribute(QStringLiteral("ProbeID"), probe.mProbeSensorId);
        channel.setAttribute(QStringLiteral("ProbeName"),
                             ComposeChannelLabel(name, QString::number(number), false, false));
    }
}

} // namespace

void WriteInterface(InterfaceInfo& interface, QDomElement& hardware)
{
    // One element for all interfaces: the hardware reader reads only the first.
    QDomElement unconnected = hardware.firstChildElement(QStringLiteral("UnconnectedSensor"));
    // Made even if no sensor ends up in it; the calls for further interfaces find it here and add
    // to it.
    if (unconnected.isNull()) {
        unconnected = NewElement(hardware, QStringLiteral("UnconnectedSensor"));
        hardware.appendChild(unconnected);
    }

    // A type-0 interface has no Interface element: what would go into it is dropped.
    QDomElement element;
    if (interface.mType != 0) {
        element = NewElement(hardware, QStringLiteral("Interface"));
        element.setAttribute(QStringLiteral("Type"), interface.mType);
        element.setAttribute(QStringLiteral("EUID"), NewUid().toString());
        hardware.appendChild(element);
    }

    std::vector<QDomElement> channels;
    // The position in the vector equals the Index attribute, which lets the steps below reach a
    // channel directly by its number.
    for (int32_t index = 0; index < interface.mChannelCount; ++index) {
        QDomElement channel = NewElement(hardware, QStringLiteral("Channel"));
        channel.setAttribute(QStringLiteral("Index"), index);
        if (!element.isNull()) {
            element.appendChild(channel);
        }
        channels.push_back(channel);
    }
    const int32_t channelCount = static_cast<int32_t>(channels.size());

    WriteProbes(interface, channels);

    std::vector<SensorInfo*> grouped;
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    for (SensorInfo& sensor : interface.mSensors) {
        // A group sensor without a slot on the grouped interface stays where it is, so it is not lost.
        if (interface.mType == 0 && GroupedSlot(sensor.mSensorId) >= 0 &&
            database->IsSensorInGroup(sensor.mSensorId, kGroupedSensorGroup)) {
            // Only the address is kept. It stays valid because the sensor list is not changed
            // before the grouped interface is written. The sensor's own channel index plays no
            // part there.
            grouped.push_back(&sensor);
            continue;
        }
        // Built before its place is known and not yet attached: a channel index in range puts it
        // into that channel, and -1 puts it among the unconnected sensors.
        QDomElement sensorElement = SensorElement(sensor, hardware);
        if (sensor.mChannelIndex >= 0 && sensor.mChannelIndex < channelCount) {
            const int32_t inputs = sensor.GetNumInputs();
            // A sensor with several inputs sits in its first channel, and the channels after it
            // point back to it. With three inputs on channel 2, channels 3 and 4 get
            // DuplicateSensorIndex 2. The range is cut off at the last channel, and a sensor with
            // 0 or 1 inputs marks none.
            for (int32_t other = sensor.mChannelIndex + 1;
                 inputs > 1 && other < channelCount && other <= sensor.mChannelIndex + inputs - 1; ++other) {
                channels[other].setAttribute(QStringLiteral("DuplicateSensorIndex"), sensor.mChannelIndex);
            }
            channels[sensor.mChannelIndex].appendChild(sensorElement);
        } else if (sensor.mChannelIndex == -1) {
            unconnected.appendChild(sensorElement);
        }
    }

    for (size_t index = 0; index < interface.mAdapters.size(); ++index) {
        QDomElement adapter = NewElement(hardware, QStringLiteral("Adapter"));
        adapter.setAttribute(QStringLiteral("EUID"), interface.mAdapters[index].mEUID.toString());
        // The position in the adapter list, not a channel. Of the adapter's record only the EUID
        // is written.
        adapter.setAttribute(QStringLiteral("Index"), static_cast<int>(index));
        if (!element.isNull()) {
            element.appendChild(adapter);
        }
    }

    for (const OutputInfo& output : interface.mOutputs) {
        // Passes over outputs of unknown kind, whose channel is -1, and those whose channel the
        // interface does not have. Kind 1 uses channel 35, which exists among the 52 channels of
        // type 13 but not among the 5 of type 10.
        if (output.mChannelIndex < 0 || output.mChannelIndex >= channelCount) {
            continue;
        }
        QDomElement outputElement = NewElement(hardware, QStringLiteral("Output"));
        WriteOutput(output, outputElement);
        channels[output.mChannelIndex].appendChild(outputElement);
    }

    // Only a type 0 interface can have filled this list, and without such sensors no grouped
    // interface is written.
    if (!grouped.empty()) {
        WriteGroupedSensorInterface(grouped, hardware);
    }
}

void WriteGroupedSensorInterface(const std::vector<SensorInfo*>& sensors, QDomElement& hardware)
{
    // Each of the four sensor kinds has its own slot; a later sensor of a kind replaces an earlier one.
    SensorInfo* slots[4] = {nullptr, nullptr, nullptr, nullptr};
    for (SensorInfo* sensor : sensors) {
        // Null entries and sensors without a slot are passed over.
        const int32_t slot = sensor != nullptr ? GroupedSlot(sensor->mSensorId) : -1;
        if (slot >= 0) {
            slots[slot] = sensor;
        }
    }
    QDomElement element = NewElement(hardware, QStringLiteral("Interface"));
    element.setAttribute(QStringLiteral("Type"), kGroupedInterfaceType);
    element.setAttribute(QStringLiteral("SubType"), 0);
    element.setAttribute(QStringLiteral("EUID"), NewUid().toString());
    hardware.appendChild(element);
    // All four channels are written, empty ones included, so that the index keeps matching the
    // slot. A lone sensor 2015 sits in channel 2, with channels 0, 1 and 3 empty.
    for (int index = 0; index < 4; ++index) {
        QDomElement channel = NewElement(hardware, QStringLiteral("Channel"));
        channel.setAttribute(QStringLiteral("Index"), index);
        if (slots[index] != nullptr) {
            channel.appendChild(SensorElement(*slots[index], hardware));
        }
        element.appendChild(channel);
    }
}

// Writes the sensor's own attributes, then one Measurement per datasheet entry, then the extra one
// of the custom timer. The sensor is not const because that last step may add an EUID to its
// record.
void WriteSensor(SensorInfo& sensor, QDomElement& element)
{
    element.setAttribute(QStringLiteral("Name"),
                         ZHWResourceInfo::GetInstance()->GetSensorName(sensor.mSensorId) +
                             sensor.mNameSuffix);
    // Written as unsigned, so a negative id comes out as its 32-bit counterpart: -1 becomes
    // 4294967295.
    element.setAttribute(QStringLiteral("ID"), QString::number(static_cast<uint32_t>(sensor.mSensorId)));
    WriteDoubleAttribute(element, QStringLiteral("SamplePeriod"), sensor.mSamplePeriod);
    element.setAttribute(QStringLiteral("EUID"), sensor.mEUID.toString());
    if (!sensor.mNameId.isEmpty()) {
        element.setAttribute(QStringLiteral("SensorNameID"), sensor.mNameId);
    }
    WriteIntAttribute(element, QStringLiteral("SensorGain"), sensor.mGain);
    WriteIntAttribute(element, QStringLiteral("SensorResolution"), sensor.mResolution);
    WriteDoubleAttribute(element, QStringLiteral("DistanceForFullRotation"), sensor.mDistanceForFullRotation);
    WriteBoolAttribute(element, QStringLiteral("SensorZeroOnStart"), sensor.mZeroOnStart);

    // Sensor id 0 and ids the database does not hold end here with attributes only. This covers
    // the custom timer too: without its datasheet it gets no event list.
    if (sensor.mDatasheetElement.isNull()) {
        return;
    }
    for (QDomElement datasheet = sensor.mDatasheetElement.firstChildElement(QStringLiteral("Measurement"));
         !datasheet.isNull(); datasheet = datasheet.nextSiblingElement(QStringLiteral("Measurement"))) {
        int32_t id = 0;
        XmlTextToInt(datasheet.attribute(QStringLiteral("ID")).trimmed(), id);
        int32_t internal = 0;
        const bool isInternal =
            XmlTextToInt(datasheet.attribute(QStringLiteral("Internal")).trimmed(), internal) &&
            internal != 0;
        const QString tag = datasheet.attribute(QStringLiteral("NameTag"));

        QDomElement measurement = NewElement(element, QStringLiteral("Measurement"));
        measurement.setAttribute(QStringLiteral("ID"), id);
        // A measurement without a recorded EUID gets a new one that is not stored in the sensor,
        // so writing the same sensor twice gives it two different ids. Record the EUID beforehand
        // if something else has to refer to the measurement.
        measurement.setAttribute(QStringLiteral("EUID"),
                                 sensor.mMeasurementEUIDs.value(id, NewUid()).toString());
        // Internal measurements keep the bare tag; only the others take the sensor's name suffix.
        measurement.setAttribute(QStringLiteral("Name"), isInternal ? tag : tag + sensor.mNameSuffix);
        const auto value = sensor.mMeasurementValues.constFind(id);
        // The attribute is left out when no value was recorded, which keeps a missing value apart
        // from a recorded 0.
        if (value != sensor.mMeasurementValues.constEnd()) {
            WriteDoubleAttribute(measurement, QStringLiteral("Value"), *value);
        }
        element.appendChild(measurement);
    }

    if (sensor.mSensorId == kCustomTimerSensorId) {
        auto euid = sensor.mMeasurementEUIDs.find(1);
        if (euid == sensor.mMeasurementEUIDs.end()) {
            // Stored in the record as well as written, so code that reads the sensor afterwards
            // finds the same id as in the XML.
            euid = sensor.mMeasurementEUIDs.insert(1, QUuid());
        }
        QDomElement measurement = NewElement(element, QStringLiteral("Measurement"));
        measurement.setAttribute(QStringLiteral("ID"), 1);
        measurement.setAttribute(QStringLiteral("EUID"), euid->toString());
        measurement.setAttribute(QStringLiteral("Name"), QStringLiteral("CustomTimer"));
        QDomElement events = NewElement(element, QStringLiteral("EventList"));
        // Events keep the order of the list, but Index is the event's own number and not its
        // position.
        for (const TimerEvent& event : sensor.mTimerEvents) {
            QDomElement item = NewElement(element, QStringLiteral("Event"));
            item.setAttribute(QStringLiteral("EventType"), event.mEventType);
            item.setAttribute(QStringLiteral("Index"), event.mIndex);
            events.appendChild(item);
        }
        measurement.appendChild(events);
        element.appendChild(measurement);
    }
}

void WriteOutput(const OutputInfo& output, QDomElement& element)
{
    element.setAttribute(QStringLiteral("EUID"), output.mEUID.toString());
    WriteIntAttribute(element, QStringLiteral("WaveType"), output.mWaveType);
    WriteDoubleAttribute(element, QStringLiteral("Frequency"), output.mFrequency);
    WriteDoubleAttribute(element, QStringLiteral("Scale"), output.mScale);
    WriteDoubleAttribute(element, QStringLiteral("DCVoltage"), output.mDCVoltage);
    WriteDoubleAttribute(element, QStringLiteral("DCLimit"), output.mDCLimit);
    // Outputs of unknown kind, and known ones whose channel was not found in the datasheet, have
    // no name and get no attribute.
    if (!output.mOutputName.isEmpty()) {
        element.setAttribute(QStringLiteral("OutputName"), output.mOutputName);
    }
}

} // namespace ImportHelper
