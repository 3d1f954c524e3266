#pragma once

#include "data/api/IAggregateDataSetOwner.h"

#include <QList>
#include <QUuid>

#include <cstdint>

class QDomElement;
class ZAggregateDataSet;
class ZDataMeasurement;
class ZDataSet;

// Data sets whose rows list runs or trials: the independent column holds the run or trial number,
// the dependent one a reference to it that the parameter storages resolve when read.
namespace ParameterDataSets {

// Group kind of the run-control tables.
constexpr int32_t kRunControlDataGroup = 2049;
// Dependent attribute flags: a reference, and a trial that has no runs.
constexpr uint32_t kReferenceFlag = 0x200;
constexpr uint32_t kEmptyTrialFlag = 0x1000;

// Refills the rows of a data set of the measurement from the runs and trials of the parameter
// manager: run parameters and run-following measurements by trial, trial parameters per trial.
void FillParameterDataSet(ZDataMeasurement& measurement, ZDataSet& dataSet);
// One row per run of each listed trial; a trial without runs gives one row of its own.
void FillRunsByTrial(ZDataMeasurement& measurement, ZDataSet& dataSet);
// Run parameters only: one row per run of the trial.
void FillTrialRuns(ZDataMeasurement& measurement, ZDataSet& dataSet, uint32_t trialNumber);

// The table of a run or trial parameter over its runs (perRun) or trials, its references read with
// the parameter reference cache type referenceFlag; unregistered.
ZDataSet* CreateRunControlDataSet(ZDataMeasurement& measurement, const QUuid& id, bool perRun,
                                  int32_t referenceFlag);
// A data set of the given group listing the runs of the measurement, each read as the last value the
// measurement recorded in it; unregistered.
ZDataSet* CreateRunReferenceDataSet(ZDataMeasurement& measurement, int32_t groupKind, int32_t groupNumber,
                                    const QUuid& id);

// The runs of one trial of a run parameter (types 1014 and 1016), named after the trial; null for any
// other type. Unregistered.
ZDataSet* CreateTrialRunsDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                                 int32_t referenceFlag);

// The measurement's table of all runs (first, type 7) or of all trials (type 8, trial parameters only);
// null for a table the measurement does not keep. Unregistered.
ZDataSet* CreateReservedRunControlDataSet(ZDataMeasurement& measurement, bool first, int32_t referenceFlag);

// Data group of the user-built aggregates of run or trial data sets.
constexpr int32_t kAggregateDataGroup = 13;

// An empty aggregate (a fresh id when the id is null) that answers IsDataSet with the negation of the
// flag. Unregistered.
ZAggregateDataSet* CreateAggregateDataSet(ZDataMeasurement& measurement, const QUuid& id, int32_t groupNumber,
                                          bool flag);
// A "DataSet" child per storable aggregate that is not switched to unsaved, by ascending group number;
// false when one could not be saved whole.
bool SaveAggregateDataSets(ZDataMeasurement& measurement, QDomElement& element);

// Answer of the aggregate operations when the id names no aggregate of the measurement.
constexpr int32_t kNoAggregate = 16;
// Answer of a list removal that removed nothing.
constexpr int32_t kNothingRemoved = 17;

// Operations on one aggregate of the measurement, as IAggregateDataSetOwner describes them.
int32_t SetAggregateExpandByRuns(ZDataMeasurement& measurement, const QUuid& aggregateId, bool expand);
int32_t AddContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id);
int32_t AddContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId,
                             const QList<QUuid>& ids);
int32_t AddAllContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId, int32_t dataGroup);
int32_t RemoveContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id,
                               bool remember);
int32_t RemoveContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId,
                                const QList<QUuid>& ids, bool remember);
int32_t ClearAggregateDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId);
int32_t RestoreContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id);
int32_t RefreshContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id);
int32_t SetAggregateUnsaved(ZDataMeasurement& measurement, const QUuid& aggregateId, bool unsaved);
int32_t ContainsDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id);
int32_t GetContainedDataSetIDs(ZDataMeasurement& measurement, const QUuid& aggregateId, QList<QUuid>& ids);
// Replaces the aggregate's list of contained ids; its rows stay as they are.
int32_t SetContainedDataSetIDs(ZDataMeasurement& measurement, const QUuid& aggregateId,
                               const QList<QUuid>& ids);

// The aggregate operations of IAggregateDataSetOwner that only look the aggregate up and forward, for
// both parameter measurement classes; they keep making and deleting aggregates to themselves.
class AggregateOwner : public ZData::IAggregateDataSetOwner
{
public:
    int32_t SetAggregateExpandByRuns(const QUuid& aggregateId, bool expand) override;
    int32_t AddContainedDataSet(const QUuid& aggregateId, const QUuid& id) override;
    int32_t AddContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids) override;
    int32_t AddAllContainedDataSets(const QUuid& aggregateId, int32_t dataGroup) override;
    int32_t RemoveContainedDataSet(const QUuid& aggregateId, const QUuid& id, bool remember) override;
    int32_t RemoveContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids,
                                    bool remember) override;
    int32_t ClearAggregateDataSet(const QUuid& aggregateId) override;
    int32_t RestoreContainedDataSet(const QUuid& aggregateId, const QUuid& id) override;
    int32_t RefreshContainedDataSet(const QUuid& aggregateId, const QUuid& id) override;
    int32_t SetAggregateUnsaved(const QUuid& aggregateId, bool unsaved) override;
    int32_t ContainsDataSet(const QUuid& aggregateId, const QUuid& id) override;
    int32_t SetContainedDataSetIDs(const QUuid& aggregateId, const QList<QUuid>& ids) override;
    int32_t GetContainedDataSetIDs(const QUuid& aggregateId, QList<QUuid>& ids) override;

protected:
    // The measurement whose data sets hold the aggregates.
    virtual ZDataMeasurement& GetAggregateMeasurement() = 0;
};

} // namespace ParameterDataSets
