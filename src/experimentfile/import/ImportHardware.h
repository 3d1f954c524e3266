#pragma once

#include <QDomElement>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <vector>

// Records of the hardware an older experiment used, filled by a converter and written as the Hardware
// section of the experiment XML, plus the process-wide table of sensor sampling periods that the run
// and settings writers read afterwards.
namespace ImportHelper {

// One event of the custom timer (sensor 21000).
struct TimerEvent
{
    int32_t mIndex = 0;
    int32_t mEventType = 0;
};

// One sensor: its datasheet entry, channel, period and the EUIDs and values of its measurements.
// Sensor id 0 is "no sensor" and has no datasheet element.
class SensorInfo
{
public:
    explicit SensorInfo(int32_t sensorId = 0);

    // Insert or overwrite.
    void SetMeasurementValue(int32_t measurementId, double value);
    void SetMeasurementEUID(int32_t measurementId, const QUuid& euid);
    // The datasheet's "NumInputs"; 0 without datasheet element or attribute.
    int32_t GetNumInputs() const;

    int32_t mSensorId = 0;
    // -1: unconnected.
    int32_t mChannelIndex = -1;
    double mSamplePeriod = 1.0;
    int32_t mGain = 0;
    // A handle on the database's element; null for an id the database does not hold.
    QDomElement mDatasheetElement;
    QString mNameSuffix;
    QString mNameId;
    QUuid mEUID;
    QMap<int32_t, QUuid> mMeasurementEUIDs;
    QMap<int32_t, double> mMeasurementValues;
    int32_t mResolution = 0;
    double mDistanceForFullRotation = 0.0;
    bool mZeroOnStart = false;
    std::vector<TimerEvent> mTimerEvents;
};

// One output (kinds 0 to 4 name a known output; others get channel -1 and no name), with its
// signal settings and the DC limit of its datasheet.
class OutputInfo
{
public:
    explicit OutputInfo(int32_t kind);

    int32_t mChannelIndex = -1;
    QUuid mEUID;
    QString mOutputName;
    int32_t mWaveType = 1;
    double mFrequency = 1000.0;
    double mScale = 1.0;
    double mDCVoltage = 1.0;
    double mDCLimit = 5.0;
};

// A probe plugged into a channel.
struct ProbeInfo
{
    int32_t mProbeSensorId = 0;
    int32_t mChannelIndex = 0;
};

// One interface with what it holds; type 0 holds only unconnected sensors. The lists own copies.
class InterfaceInfo
{
public:
    // Type and its channel count (0 for types without a fixed count).
    void SetType(int32_t type);
    // Types 1 and 15 grow a channel per sensor; the sensor's period goes into the period table.
    void AddSensor(const SensorInfo& sensor);
    void AddAdapter(const SensorInfo& sensor);
    void AddOutput(const OutputInfo& output);
    // Type 1 grows a channel per probe.
    void AddProbe(int32_t probeSensorId, int32_t channelIndex);

    int32_t mType = 0;
    int32_t mChannelCount = 0;
    std::vector<SensorInfo> mSensors;
    std::vector<SensorInfo> mAdapters;
    std::vector<OutputInfo> mOutputs;
    std::vector<ProbeInfo> mProbes;
};

// The first sensor of the list with that EUID copied into out; when there is none, out becomes a
// fresh SensorInfo of id 0 and the answer is false.
bool FindSensor(const std::vector<SensorInfo>& sensors, const QUuid& euid, SensorInfo& out);

// The process-wide sampling periods by sensor EUID, ordered by uuid. Emptied when a conversion starts.
void ClearSensorPeriods();
QMap<QUuid, double> GetSensorPeriods();

// Appends the interface (its Interface element with channels, sensors, adapters and outputs) to the
// Hardware element; its unconnected sensors go into the Hardware element's one UnconnectedSensor
// element, made by the first interface written. Clears each written sensor's name suffix and name id.
void WriteInterface(InterfaceInfo& interface, QDomElement& hardware);
// The set-aside sensors of group 22 as one Interface element of type 23 with four channels.
void WriteGroupedSensorInterface(const std::vector<SensorInfo*>& sensors, QDomElement& hardware);
// Attributes and Measurement children of a Sensor element. A custom timer without an EUID for its
// measurement 1 gets the null uuid recorded.
void WriteSensor(SensorInfo& sensor, QDomElement& element);
void WriteOutput(const OutputInfo& output, QDomElement& element);

} // namespace ImportHelper
