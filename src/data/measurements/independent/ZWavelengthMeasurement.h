#pragma once

#include "data/measurements/independent/ZIndependentMeasurementBinding.h"

#include <QUuid>

#include <cstdint>

// The common wavelength axis of spectra: the independent measurement of kind 4. The repository's
// master stands alone; a bundle's wavelength measurement takes names, unit and format from it.
class ZWavelengthMeasurement : public ZIndependentMeasurementBinding
{
public:
    static constexpr int32_t kWavelengthKind = 4;
    static constexpr int32_t kWavelengthGenericType = 91;
    static constexpr int32_t kNanometreUnit = 1288;
    static constexpr int32_t kWavelengthVariableType = 6;

    // The master is not owned; null makes this the master.
    ZWavelengthMeasurement(const QUuid& euid, ZWavelengthMeasurement* master);
    ~ZWavelengthMeasurement() override;

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Wavelength; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    QString GetMeasurementName() const override;
    bool IsPlainCalculation() const override { return true; }
    // No preference: names stored in an experiment are left to the caller.
    bool GetStoredNamesPreference(bool&) const override { return false; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    bool IsRunParameter() const override { return false; }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    bool IsCalculated() const override { return false; }
    // A data set per run, as the time axis keeps: a new spectrum run gets its wavelength data set.
    bool GetDataSetsTrackRuns() const override { return true; }
    double GetResolution() const override { return kCoarsestInterval; }
    double GetSmallestSampleInterval() const override { return kCoarsestInterval; }
    // Nothing of its own goes into the experiment, and nothing is read back.
    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return kWavelengthVariableType; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return 2; }
    int32_t GetIndependentSource(QUuid&) const override { return 2; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    // Data sets are made only by the associations: the generic routes make and take nothing.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    // It keeps no data sets: one handed over is destroyed rather than leaked.
    void AddDataSet(ZDataSet* dataSet) override;
    void CreateReservedDataSets() override {}

    // Makes the repository create wavelength measurements (the master and those of bundles).
    static void RegisterSourceClass();
};
