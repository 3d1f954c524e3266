/*
 * Declares the calls through which sensors, channels and outputs reach the interface that serves
 * them, without depending on its concrete class. A call names its target by channel ID or by
 * object pointer where it needs one. Results come back as the return value, or through reference
 * and pointer arguments with a bool beside them, so a caller checks the bool before it uses the
 * argument.
 */
#pragma once

#include "core/util/ZColor.h"
#include "hardware/api/IInterface.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>

// Forward declarations are enough, since these types appear here only as pointers.
class KorvoOutput;

namespace Halyx {
class IInterfaceChannel;
class IMeasurement;
class ISensor;
} // namespace Halyx

// The interface that serves a sensor, its channels and its outputs, as they see it: sensor-resident
// values, sampling and sensor commands, channel queries and output settings. KorvoInterface implements
// it; the sensor layer holds its interface by this face only.
class ISensorHost : public Halyx::IInterface
{
public:
    // ---- What a sensor and its measurements ask ----
    virtual Halyx::IInterfaceChannel* FindChannelBySensor(const Halyx::ISensor* sensor) const = 0;
    // length counts the bytes behind the pointer; the two-point calibration commands pass 1 with
    // the address of one byte.
    virtual bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) = 0;
    virtual bool ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes) = 0;
    // The pointer carries no length, so the caller has to provide room for all eight bytes.
    virtual bool ReadStoredConstant(uint8_t* eightBytes) = 0;
    virtual bool WriteStoredConstant(double value) = 0;
    virtual bool DeleteStoredConstant() = 0;
    virtual bool SetRange(int32_t channelID, int32_t measurementIndex, int32_t range) = 0;
    virtual bool CanUseHardwareTrigger(const Halyx::IMeasurement* measurement, bool& veryFast) const = 0;
    // The calibration code parses bytes only after true; on false it keeps the calibrations it
    // had.
    virtual bool ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes) = 0;
    // The two overloads differ only in the order of length and bytes. A call with 0 and nullptr
    // picks this one, since nullptr does not convert to int32_t; with a literal 0 in both places
    // the call would be ambiguous.
    virtual bool WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes) = 0;
    virtual bool WriteUserCalibration(int32_t channelID, const uint8_t* bytes, int32_t length) = 0;
    // KorvoMeasurement calls this for an explicit delete and also after it has restored the
    // factory points.
    virtual bool DeleteUserCalibration(int32_t channelID) = 0;
    virtual QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor* sensor) const = 0;
    virtual bool GetColor(ZColor& color) const = 0;
    virtual double GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period,
                                            bool burst) const = 0;
    virtual bool SendChannelCommand(Halyx::ISensor* sensor, int32_t command) = 0;
    virtual bool ResetSensor(int32_t channelID) = 0;
    virtual bool ReadSingleValue(Halyx::IMeasurement* measurement) = 0;
    virtual int32_t ReadSensorStatus(const Halyx::ISensor* sensor) = 0;
    virtual bool HasSensorDisplayOrder() const = 0;
    virtual int32_t GetSensorIndex(const Halyx::ISensor* sensor) const = 0;

    // ---- What a channel asks ----
    virtual QString GetChannelLabelPrefix() const = 0;
    virtual bool IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const = 0;
    virtual Halyx::ISensor* AddSensorToChannel(Halyx::IInterfaceChannel* channel, int32_t sensorID,
                                               int32_t flags) = 0;
    virtual bool ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                    bool flag) const = 0;
    virtual bool IsGainInput(int32_t channelID, int32_t first, int32_t second) const = 0;
    virtual int32_t ReadSensorId(int32_t channelID, int32_t first, int32_t second) = 0;
    virtual bool WriteChannelWord(int32_t channelID, int32_t first, int32_t second) = 0;

    // ---- What an output asks ----
    virtual bool GetOutputStatus(const KorvoOutput* output, int32_t reading, double& value) const = 0;
    // This call and the setters below pass the output but no value, so the new setting has to be
    // in the output before the call.
    virtual bool ApplyOutputSettings(KorvoOutput* output) = 0;
    virtual bool SetOutputWaveform(KorvoOutput* output) = 0;
    virtual bool SetOutputFrequency(KorvoOutput* output) = 0;
    virtual bool SetOutputDutyCycle(KorvoOutput* output) = 0;
    virtual bool SetOutputPhase(KorvoOutput* output) = 0;
    virtual bool SetOutputScale(KorvoOutput* output) = 0;
    virtual bool SetOutputVoltage(KorvoOutput* output) = 0;
    virtual bool SetOutputOffset(KorvoOutput* output) = 0;
    virtual bool SetOutputVoltageLimit(KorvoOutput* output) = 0;
    virtual bool SetOutputCurrentLimit(KorvoOutput* output) = 0;
    virtual bool SetOutputSweepType(KorvoOutput* output) = 0;
    virtual bool SetOutputSweepStart(KorvoOutput* output) = 0;
    virtual bool SetOutputSweepEnd(KorvoOutput* output) = 0;
    virtual bool SetOutputSweepStep(KorvoOutput* output) = 0;
    virtual bool SetOutputSweepDuration(KorvoOutput* output) = 0;
};
