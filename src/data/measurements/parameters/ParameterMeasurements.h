#pragma once

#include "core/values/ZStoredValue.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>

class ZDataMeasurement;
class ZDataSet;

// What the run and trial parameter measurements and their calculated forms do alike: keep the tables
// of their runs and trials in step with the parameter manager, and read a parameter value as a number.
namespace ParameterMeasurements {

// Refills the all-runs and, when there is one, the all-trials table.
void RefillReservedDataSets(ZDataMeasurement& measurement, ZDataSet* allRuns, ZDataSet* allTrials);
// Rebuilds the trial's data set, or makes and registers it (run parameters only); nothing for a null
// trial.
void UpdateTrialDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                        int32_t referenceFlag);
// UpdateTrialDataSet for every trial of the parameter manager.
void UpdateAllTrialDataSets(ZDataMeasurement& measurement, int32_t referenceFlag);
// The measurement's data sets held under trial ids, in the manager's trial order.
QList<ZDataSet*> TrialDataSets(const ZDataMeasurement& measurement);
// DataErrorCode: 0 with the number, 8 for an empty text, 12 for one that is no number; out is emptied
// on failure.
int32_t ParseValue(const QString& text, ZStoredValue& out);
// True for a value the parameter manager holds as a number rather than as typed text.
bool IsHeldAsNumber(const QVariant& value);
// ParseValue for a value of the parameter manager: one held as a number is that number, whatever the
// user's decimal point; only text is parsed.
int32_t ReadValue(const QVariant& value, ZStoredValue& out);

// Adds the handler to the event, or removes it.
template <class Event, class Delegate> void Link(bool subscribe, Event& event, const Delegate& delegate)
{
    if (subscribe) {
        event.AddHandler(delegate);
    } else {
        event.RemoveHandler(delegate);
    }
}

} // namespace ParameterMeasurements
