#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {

class IInterface;
class IInterfaceChannel;
class IMeasurement;
class IMeasurementInfo;
class ISensor;

// The use count of an object that the application may hold on to; a sensor in use cannot be removed.
// Every answer is that of an object nobody uses.
class IHardwareAsset
{
public:
    virtual ~IHardwareAsset() = default;
    // Both return the count after the change; the count never goes below 0.
    virtual uint32_t IncrementUsageCount() { return 0; }
    virtual uint32_t DecrementUsageCount() { return 0; }
    virtual uint32_t GetUsageCount() const { return 0; }
};

// The read side of a hardware sensor: identity, periods, state and model settings. Every query answers
// what a plain sensor without a datasheet would; the hardware library overrides.
class ISensorInfo
{
public:
    virtual void SetName(const QString&) {}
    virtual QString GetName() const = 0;
    // The name with the channel it sits on.
    virtual QString GetFullName() const { return GetName(); }
    // What the datasheets know the sensor by; 0 for a sensor without one.
    virtual int32_t GetSensorID() const { return 0; }
    // The sensor's unique id; null when it has none.
    virtual QUuid GetEUID() const { return QUuid(); }
    virtual QString GetIconPath() const { return QString(); }
    virtual QString GetChannelLabel() const { return QString(); }
    virtual QString GetModel() const { return QString(); }
    // Measurements that carry data: neither internal nor sensor constants.
    virtual QList<IMeasurementInfo*> GetDataMeasurementInfos() const { return {}; }
    // The sensor constants that are not hidden.
    virtual QList<IMeasurementInfo*> GetConstantInfos() const { return {}; }
    // Sensors of the same interface that share its sample period.
    virtual QVector<ISensor*> GetLinkedSensors() const { return {}; }
    // Samples taken in the run: wider than 32 bits, as a long fast run passes 2^31 of them.
    virtual int64_t GetSampleIndex() const { return 0; }
    virtual QVector<IHardwareAsset*> GetAttachedItems() const { return {}; }
    virtual bool IsGroup3Member() const { return false; }
    // Seconds; 0 means no limit.
    virtual double GetMaximumPeriod() const { return 0.0; }
    virtual double GetMinimumPeriod(bool /*viaInterface*/, bool /*burst*/) const { return 0.0; }
    // Seconds between samples (true: the period in effect, false: the one asked for); 0 when the
    // sensor does not sample.
    virtual double GetSamplePeriod(bool /*effective*/) const { return 0.0; }
    virtual double GetDefaultSamplePeriod() const { return 0.0; }
    // 0 when done, 1 when refused.
    virtual int32_t SetSamplePeriod(double) { return 1; }
    virtual bool IsFirstInDisplayOrder() const { return true; }
    // Every channel that holds it reports it plugged in, and it is not being removed.
    virtual bool IsConnected() const { return true; }
    virtual bool IsRemoved() const { return false; }
    // Attached, and its interface reports itself blocked (only wireless low-energy interfaces can).
    virtual bool IsBlockedByInterface() const { return false; }
    // The availability flag: a sensor that is not enabled offers none of its measurements.
    virtual bool IsEnabled() const { return true; }
    // The user's on switch (sensors of group 22 start switched off).
    virtual bool IsTurnedOn() const { return true; }
    // Enabled and turned on.
    virtual bool IsActive() const { return IsEnabled() && IsTurnedOn(); }
    virtual bool IsMeltTempCoolingDown() const { return false; }
    virtual bool IsCalibratable() const { return false; }
    virtual bool IsPolynomialCalibratable() const { return false; }
    // The channels the sensor occupies, first channel first; empty for a sensor on none.
    virtual QVector<IInterfaceChannel*> GetChannels() const { return {}; }
    // Gain indices: 0 = 1x, 1 = 10x, 2 = 100x, 3 = 1000x.
    virtual bool SupportsGain() const { return false; }
    virtual void SetGain(int32_t) {}
    virtual int32_t GetGain() const { return 0; }
    virtual void SetSecondGain(int32_t) {}
    virtual int32_t GetSecondGain() const { return 0; }
    virtual int32_t GetMaximumGain() const { return 0; }
    virtual int32_t GetGainInputCount() const { return 0; }
    virtual bool SupportsResolution() const { return false; }
    virtual int32_t GetResolution() const { return 0; }
    virtual void SetResolution(int32_t) {}
    virtual double GetDistanceForFullRotation() const { return 0.0; }
    virtual void SetDistanceForFullRotation(double) {}
    virtual int32_t GetRotationPresetIndex() const { return 5; }
    virtual bool HasRotationPresets() const { return false; }
    virtual int32_t GetTimingConfigurationType() const { return 32; }
    virtual int32_t GetTimingConfigurationMask() const { return 0; }
    virtual void SetTimingConfiguration(int32_t /*type*/, int32_t /*mask*/) {}
    virtual bool SupportsZeroOnStart() const { return false; }
    virtual void SetZeroOnStart(bool) {}
    virtual bool GetZeroOnStart() const { return false; }
    virtual bool CanChangeSign() const { return false; }
    virtual void SetChangeSign(bool) {}
    virtual bool GetChangeSign() const { return false; }
    virtual bool ZeroFromSingleRead() { return false; }
    virtual bool Zero() { return false; }
    virtual bool ClearZero() { return false; }
    // The timing parts of the digital adapters; left out of a run's record of sample periods.
    virtual bool IsDigitalTimingSensor() const { return false; }
    virtual bool UsesRangeCommand() const { return false; }
    // The datasheet's "IsPhotogateTimer": it times gates rather than sampling at a rate.
    virtual bool IsPhotogateTimer() const { return false; }
    virtual bool IsInGroup6() const { return false; }
    virtual bool IsInGroup3() const { return false; }
    // Membership of the datasheet's sensor group 22 (the computer's own sensors).
    virtual bool IsInGroup22() const { return false; }
    // Samples at a period the user chooses.
    virtual bool IsPlainSampledSensor() const { return !IsDigitalTimingSensor() && !IsPhotogateTimer(); }
    virtual int32_t GetInputCount() const { return 1; }
    virtual int32_t GetDisplayOrder() const { return -1; }
    virtual bool IsFirstSensorOnInterface() const { return true; }
    virtual bool SupportsTrigger() const { return false; }
    virtual ~ISensorInfo() = default;
};

// A hardware sensor: its measurements, its interface, its switches and commands, and its settings in
// the experiment file.
class ISensor : public ISensorInfo
{
public:
    ~ISensor() override = default;
    virtual IHardwareAsset* GetHardwareAsset() { return nullptr; }
    // The interface the sensor sits on; null for a sensor on none.
    virtual IInterface* GetInterface() const { return nullptr; }
    // Every measurement of the sensor in the sensor's order; without includeInternal only those that
    // are not internal.
    virtual QList<IMeasurement*> GetMeasurements(bool /*includeInternal*/ = true) const { return {}; }
    virtual QList<IMeasurement*> GetISEMeasurements() const { return {}; }
    virtual QList<IMeasurement*> GetDefaultMeasurements() const { return {}; }
    virtual QList<IMeasurement*> GetPreferredMeasurements() const { return {}; }
    virtual QList<IMeasurement*> GetConstants() const { return {}; }
    virtual IMeasurement* GetMeasurementByID(int32_t) const { return nullptr; }
    virtual IMeasurement* GetMeasurementByEUID(const QUuid&) const { return nullptr; }
    virtual QByteArray GetStoredBytes() const { return QByteArray(); }
    virtual int32_t SetStoredBytes(const QByteArray&) { return 0; }
    virtual void SetEnabled(bool) {}
    virtual void SetTurnedOn(bool) {}
    // The sensor is not pinned, not in use and nobody objects.
    virtual bool CanRemove() { return false; }
    virtual bool IsSampling() const { return false; }
    virtual bool IsOnExpansionPort() const { return false; }
    virtual bool IsOnDigitalExpansionPort() const { return false; }
    virtual void SetPinned(bool) {}
    // Calibration data typed in by the user; error is 0 on success, negative otherwise.
    virtual bool SetCapCoefficients(const QString&, int32_t& error)
    {
        error = -2;
        return false;
    }
    virtual bool SetO3Calibration(const QString&, int32_t& error)
    {
        error = -5;
        return false;
    }
    virtual bool GetO3Calibration(QString&) { return false; }
    virtual bool ReplaceChannels(const QVector<IInterfaceChannel*>& /*from*/,
                                 const QVector<IInterfaceChannel*>& /*to*/)
    {
        return false;
    }
    virtual void RemoveChannel(IInterfaceChannel*) {}
    virtual bool SetMeasurementState(int32_t /*id*/, bool /*enabled*/, bool /*visible*/,
                                     bool /*notifyChanged*/, int32_t /*reason*/)
    {
        return false;
    }
    // The sensor's settings in its element of the experiment file.
    virtual bool Open(const QDomElement&) { return true; }
    virtual bool Save(QDomElement&) const { return true; }
    // The restriction test of the sensor's first measurement; false without measurements.
    virtual bool IsRestricted() const { return false; }
    // Which of the root's interfaces the sensor sits on, from 1 in the root's order; 0 on none. The two
    // halves of a sensor pair on different devices give different numbers.
    virtual int32_t GetInstanceNumber() const { return 0; }
};

} // namespace Halyx
