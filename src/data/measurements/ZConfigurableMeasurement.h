/*
 * Splits a configurable measurement into two layers. ZConfigurableMeasurementCommon keeps the
 * settings and does the work on top of ZDataMeasurement, and ZConfigurableMeasurement joins it to
 * the public interface, answers queries from the same settings and forwards the data-set
 * operations. The settings must be in place before data sets are created, because each new data
 * set takes its storage kind and independent type from them.
 */
#pragma once

#include "core/ids/SharedEnums.h"
#include "data/api/IConfigurableMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/ZPlainSeriesMeasurement.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>

// The configuration and data-set operations of a configurable measurement; never built by itself.
class ZConfigurableMeasurementCommon : public ZDataMeasurement
{
public:
    // Value storage kinds.
    static constexpr int32_t kNumberStorage = 1;
    static constexpr int32_t kTextStorage = -1;

    // For opening: Open derives the configuration from the data sets it reads.
    ZConfigurableMeasurementCommon();
    ZConfigurableMeasurementCommon(const QUuid& euid, int32_t genericType, int32_t dataGroup,
                                   int32_t valueStorageKind, int32_t valueKind, int32_t independentType,
                                   int32_t naturalIndependentType, bool singleDataSet, bool recordable,
                                   bool saveWithExperiment);

    // A null dataSetId is filled with a new id; any other id is used as given.
    void CreateNamedDataSet(QUuid& dataSetId, const QString& nameTemplate, int32_t groupNumber);
    // The incoming dataSetId is discarded. When the run number is known, it becomes the run's own
    // id from the parameter manager.
    void CreateRunDataSet(QUuid& dataSetId, int32_t runNumber);
    void CreateUnnamedDataSet(QUuid& dataSetId);
    void DeleteDataSet(const QUuid& id, bool keepForUndo) override
    {
        ZDataMeasurement::DeleteDataSet(id, keepForUndo);
    }
    void UndeleteDataSet(const QUuid& id) override { ZDataMeasurement::UndeleteDataSet(id); }

    // False for a single-data-set measurement: its one data set comes from the operations above.
    bool CanCreateDataSet() const;
    bool IsSingleDataSet() const { return mSingleDataSet; }
    bool IsRecordable() const { return mRecordable; }

    // Replaces the storage, value and independent settings only when data sets were read.
    bool Open(const QDomElement& element) override;

protected:
    bool HoldsItsOnlyDataSet() const;
    void CreateConfiguredDataSet(const QUuid& id, const QString& name, int32_t groupNumber);
    // Call only after the data sets have been read; it looks at their count and at the first one.
    void DeriveConfigurationFromDataSets();

    int32_t mValueStorageKind = 0;
    // Answered by GetDataType. After loading it is 1 for numbers and 2 for text.
    int32_t mValueKind = 0;
    int32_t mIndependentType = 0;
    // Answered by GetIndependentSource, while mIndependentType goes into new data sets. The
    // constructor can make the two differ; loading data sets makes them equal.
    int32_t mNaturalIndependentType = 0;
    // Blocks CreateDataSet altogether, and blocks the named, run and unnamed operations once a
    // data set exists.
    bool mSingleDataSet = false;
    // Makes CreateRunDataSet return without creating anything, and is also the answer of
    // GetDataSetsTrackRuns.
    bool mRecordable = false;
};

// A general-purpose data measurement (type 1011) whose kind is given when it is built, or derived
// from its data sets when it is loaded.
class ZConfigurableMeasurement
    : public ZPlainSeriesMeasurement<ZData::IConfigurableMeasurement, ZConfigurableMeasurementCommon>
{
    using Binding = ZPlainSeriesMeasurement<ZData::IConfigurableMeasurement, ZConfigurableMeasurementCommon>;

public:
    using Binding::Binding;
    ~ZConfigurableMeasurement() override;

    // Makes the repository create and load configurable measurements.
    static void RegisterSourceClass();

    int32_t GetDataSourceType() const override { return DataMeasSourceType::Configurable; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return mValueKind; }
    bool IsUserDefined() const override { return true; }
    // Units are the user's to choose, as for typed-in data.
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool GetDataSetsTrackRuns() const override { return mRecordable; }
    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override;
    int32_t GetStorageKind(int32_t) const override { return mValueStorageKind; }
    int32_t GetIndependentVariableType() const override { return mIndependentType; }
    // The answer is the same for every data set, and the id passed for output is left unwritten.
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return mNaturalIndependentType; }
    int32_t GetIndependentSource(QUuid&) const override { return mNaturalIndependentType; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return true; }
    void CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber, int32_t type) override;

    void CreateNamedDataSet(QUuid& dataSetId, const QString& nameTemplate, int32_t groupNumber) override
    {
        // The class name in front is needed here and in the forwards below: without it the
        // function would call itself without end.
        ZConfigurableMeasurementCommon::CreateNamedDataSet(dataSetId, nameTemplate, groupNumber);
    }
    void CreateRunDataSet(QUuid& dataSetId, int32_t runNumber) override
    {
        ZConfigurableMeasurementCommon::CreateRunDataSet(dataSetId, runNumber);
    }
    void CreateUnnamedDataSet(QUuid& dataSetId) override
    {
        ZConfigurableMeasurementCommon::CreateUnnamedDataSet(dataSetId);
    }
    void DeleteDataSet(const QUuid& id, bool keepForUndo) override
    {
        ZConfigurableMeasurementCommon::DeleteDataSet(id, keepForUndo);
    }
    void UndeleteDataSet(const QUuid& id) override { ZConfigurableMeasurementCommon::UndeleteDataSet(id); }
};
