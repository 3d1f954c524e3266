#pragma once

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

// An empty aggregate (a fresh id when the id is null) that reports itself available unless hidden.
// Unregistered.
ZAggregateDataSet* CreateAggregateDataSet(ZDataMeasurement& measurement, const QUuid& id, int32_t groupNumber,
                                          bool hidden);
// A "DataSet" child per storable aggregate, by ascending group number.
void SaveAggregateDataSets(ZDataMeasurement& measurement, QDomElement& element);

// Operations on one aggregate of the measurement; 16 when the id names no aggregate.
int32_t AddContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId,
                             const QList<QUuid>& ids);
int32_t RemoveContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId,
                                const QList<QUuid>& ids, bool remember);
// Every trial for a trial parameter, else every data set of the group; 15 when the group has none.
int32_t AddAllContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId, int32_t dataGroup);
int32_t ContainsDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id);

} // namespace ParameterDataSets
