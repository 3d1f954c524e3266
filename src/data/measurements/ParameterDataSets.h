#pragma once

#include <QUuid>

#include <cstdint>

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

} // namespace ParameterDataSets
