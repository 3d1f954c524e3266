#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace Halyx {
class ICalibration;
class IInterface;
class IMeasurement;
class ISensor;
class MeasurementNumFmtDigitsCountChangedEventArgs;
class MeasurementPreferredColorChangedEventArgs;
} // namespace Halyx

// The data engine's face of one hardware measurement (type 1000): names, units, display range and
// number format taken from it, a channel label, and one data set per run fed by its sample stream.
class ZSensorMeasurement : public ZDataMeasurementBinding<ZData::ISensorMeasurement>
{
public:
    // A virtual copy: realId is the EUID of the measurement it mirrors.
    ZSensorMeasurement(const QUuid& euid, const QUuid& realId);
    // A real one, made for a hardware measurement of that EUID.
    explicit ZSensorMeasurement(const QUuid& euid);
    // For opening: the data group stays unset until Open reads it.
    ZSensorMeasurement();
    ~ZSensorMeasurement() override;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsPlainCalculation() const override { return true; }
    // The sensor's photogate-timer flag; preferStored tells whether it is sensor 21000.
    bool GetStoredNamesPreference(bool& preferStored) const override;
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool AcceptsCustomUnit() const override { return AllowsUserDefinedType(); }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return AllowsUserDefinedType(); }
    bool AcceptsBaseUnitChange() const override { return AllowsUserDefinedType(); }
    double GetResolution() const override;

    // ---- Type and units: only a sensor that lets the user define its type takes them ----
    bool SetCustomGenMeasTypeString(const QString& text) override;
    void SetCustomUnitString(const QString& text, bool flag) override;
    void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag) override;
    void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag) override;
    // Notes which number-format setting the user changed, then assigns with an event.
    void SetNumberFormatter(const ZNumberFormatter& formatter) override;
    void ResetDisplayRangeAndAccuracy() override;

    // ---- Names with the channel label ----
    QString GetName(int32_t kind, uint32_t flags) const override;
    QString GetDisplayLongName() const override;
    QString GetDisplayShortName() const override;
    QString GetDisplaySymbolName() const override;
    void SetChannelLabel(const QString& text) override;
    QString GetChannelLabel() const override { return mChannelIDName; }
    void SetShowChannelLabel(bool show) override;
    bool GetShowChannelLabel() const override { return mShowChannelIDName; }
    void SetShowChannelLabelInSymbol(bool show) override;
    bool GetShowChannelLabelInSymbol() const override { return mShowSymbolChannelIDName; }
    bool MatchesLongName(const QString& name) const override;
    bool MatchesShortName(const QString& name) const override;
    bool MatchesSymbolName(const QString& name) const override;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // ---- ISensorMeasurement ----
    Halyx::ISensor* GetSensor() override { return SensorOf(); }
    Halyx::IMeasurement* GetHardwareMeasurement() override { return Hardware(); }
    bool IsReadyToRecord() override;
    bool IsIonSelective() override;
    bool AttachHardwareMeasurement(Halyx::IMeasurement* measurement) override;
    void DetachHardwareMeasurement() override;
    void RaiseSensorStateEvent() override;
    QUuid GetRealMeasurementID() const override { return mRealSensorMeasurementID; }

    // Sensor 20165's measurement 5 lets the user choose its type and unit.
    bool AllowsUserDefinedType() const;
    bool GetUserChangedOutputFormatMode() const { return mUserChangedOutputFormatMode; }
    bool GetUserChangedDigitsCount() const { return mUserChangedDigitsCount; }

    // ---- Sampling (ZSensorMeasurementRecording.cpp) ----
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const override;
    uint32_t GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) override;
    int32_t GetIndependentVariableType() const override;
    int32_t GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const override;
    int32_t GetIndependentSource(QUuid& sourceId) const override;
    bool IsRegularlySampled() const override;
    double GetSamplePeriod() const override;
    bool IsRegularlySampledInRun(const QUuid& dataSetId) const override;
    double GetIndependentAccuracy() const override;
    bool HasRunSamplePeriods() const override;
    // The run's "!Rates!" entry of this sensor; 0 when there is none.
    double GetRunSamplePeriod(const QUuid& dataSetId) const override;
    int32_t GetStorageKind(int32_t) const override { return 1; }
    bool GetRestartMarker() const override;
    void SetRestartMarker(bool on) override;

    // ---- Recording (ZSensorMeasurementRecording.cpp) ----
    // Null, and nothing made, without a hardware measurement.
    ZDataSet* CreateRecordingDataSet(const QUuid& runId, int32_t dataGroup, int32_t groupNumber);
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    int32_t BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                        int32_t mode) override;
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override;
    void SetRecordingMode(double time, double value, int32_t mode, double endLimit) override;
    void EndRecording(double endLimit) override;
    // Keeps the newest live preview at that index, value being its time; only in manual mode.
    uint32_t ReplaceRecordedValue(uint32_t index, const ZStoredValue& value) override;

    // Makes the repository create sensor measurements and their virtual copies.
    static void RegisterSourceClass();

private:
    // Tells whether a hardware measurement still lives: the root may delete its measurements without
    // announcing them (it does when the engine shuts down), and a dying measurement's events let go
    // of their subscribers. Joins that one measurement's event only, so nothing else changes its list.
    class HardwareWatch : public ZEventHandlerHost
    {
    public:
        void Watch(Halyx::IMeasurement* measurement);
        void Stop();
        bool IsAlive() const { return mEvent != nullptr && HasJoined(mEvent); }

    private:
        void OnDigitsCountChanged(Halyx::IMeasurement&, Halyx::MeasurementNumFmtDigitsCountChangedEventArgs&)
        {
        }

        Halyx::IMeasurement* mMeasurement = nullptr; // not owned; read only while IsAlive()
        const ZEventBase* mEvent = nullptr;          // its event this watch joined, never dereferenced
    };

    // The attached hardware measurement while it lives; null without one or once it is gone.
    Halyx::IMeasurement* Hardware() const
    {
        return mHardwareWatch.IsAlive() ? mHardwareMeasurement : nullptr;
    }
    Halyx::ISensor* SensorOf() const;
    Halyx::IInterface* InterfaceOf() const;
    Halyx::ICalibration* CalibrationOf() const;
    // The channel label names the wireless device rather than the channel; computed on attaching.
    bool LabelsWithInterfaceName() const;
    // The sensor sits on port 0 or 1 of a type-1057 interface.
    bool UsesPortLabel() const;
    // name with the channel label, as the long name shows it.
    QString WithChannelLabel(const QString& name, bool plain) const;
    // The part of a data set's regular-sampling decision that the hardware gives: period and flag.
    void RecordingStorageOf(double& period, bool& regular) const;
    // A new run's data set made the recording one, its end-limit flags cleared; null when none is made.
    void StopListeningUnlessIt(const ZDataSet* next);
    ZDataSet* StartRecordingDataSet(const QUuid& runId, int32_t groupKind, int32_t groupNumber);
    void StartPreviewMarking(ZDataSet& dataSet, bool withPreStart);

    void OnPreferredColorChanged(Halyx::IMeasurement& sender,
                                 Halyx::MeasurementPreferredColorChangedEventArgs& args);
    void OnDigitsCountChanged(Halyx::IMeasurement& sender,
                              Halyx::MeasurementNumFmtDigitsCountChangedEventArgs& args);

    Halyx::IMeasurement* mHardwareMeasurement = nullptr; // not owned: the hardware library's
    HardwareWatch mHardwareWatch;
    QUuid mRealSensorMeasurementID;
    QString mChannelIDName;
    bool mShowChannelIDName = false;
    bool mShowSymbolChannelIDName = false;
    bool mLabelWithInterfaceName = false;
    bool mUserChangedOutputFormatMode = false;
    bool mUserChangedDigitsCount = false;
};
