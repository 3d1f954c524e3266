#pragma once

#include "data/api/IClockTimerMeasurement.h"
#include "data/measurements/timers/ZClockTimerBase.h"
#include "data/measurements/ZDataMeasurementBinding.h"

#include <QString>
#include <QUuid>

#include <cstdint>

// A time column the user adds: it fills itself at its period, one data set per run when it tracks
// runs, else in data sets made on request (full at once when they have a fixed length).
class ZClockTimerMeasurement : public ZDataMeasurementBinding<ZData::IClockTimerMeasurement, ZClockTimerBase>
{
public:
    static constexpr int32_t kNaturalIndependentGroup = 7;
    static constexpr int32_t kTimerDataSetGroup = 2;
    static constexpr double kDefaultPeriod = 0.1;

    // The loading form: filled by Open.
    ZClockTimerMeasurement();
    ZClockTimerMeasurement(const QUuid& euid, bool tracksRuns, bool fixedLengthDataSets);
    ~ZClockTimerMeasurement() override;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::ClockTimer; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }
    bool IsCalculated() const override { return false; }
    bool IsUserDefined() const override { return false; }
    bool IsPlainCalculation() const override { return true; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    double GetResolution() const override;

    // ---- Independent-variable answers ----
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return 1; }
    bool IsRegularlySampled() const override { return true; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    double GetSamplePeriod() const override { return 0.0; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 2; }
    int32_t GetIndependentSource(QUuid&) const override { return 2; }
    double GetIndependentAccuracy() const override { return 0.0; }
    bool HasRunSamplePeriods() const override { return true; }
    double GetRunSamplePeriod(const QUuid&) const override { return GetPeriod(); }

    // ---- Data sets come only from runs and CreateTimerDataSet ----
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void SetRecordingDataSet(const QUuid&, int32_t) override {}

    // ---- Recording ----
    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override;
    // The trigger time, rounded to a whole spacing of the run, becomes the run's pending start.
    void SetRecordingMode(double triggerTime, double preSpan, int32_t mode, double endLimit) override;
    void EndRecording(double endLimit) override;
    bool IsRecordingManually() const override;

    // ---- IClockTimerMeasurement ----
    // False, and nothing changed, for a period that is not finite or not above zero.
    bool SetPeriod(double seconds) override;
    double GetPeriod() const override { return mPeriod; }
    void CreateTimerDataSet(QUuid& id, const QString& nameTemplate, double endTime) override;
    void CreateTimerDataSet(QUuid& id, const QString& nameTemplate) override;

    // ---- Experiment XML ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    bool UsesFixedLengthDataSets() const { return mUseFixedLengthDataSets; }
    uint32_t GetNextGroupNumber() const { return mNextGroupNumber; }

    // Makes the repository create clock timers: kind 1003, from the factory's two flags.
    static void RegisterSourceClass();

private:
    bool mTracksRuns = false;
    bool mUseFixedLengthDataSets = false;
    uint32_t mNextGroupNumber = 0;
};
