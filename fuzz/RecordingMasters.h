#pragma once

#include "core/settings/ApplicationPaths.h"
#include "core/strings/Latin1Literal.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/measurements/timers/ZClockTimerMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"

#include <QDir>
#include <QTemporaryDir>

// Experiments of the fuzz targets stage in the folder; the masters (time, index, wavelength) and the
// timers register as at engine start, so repositories and bundles make their own axes through them.
inline void StageWithMasters(const QTemporaryDir& staging)
{
    QDir(staging.path()).mkdir(Latin1Literal("data"));
    SetExperimentStagingPath(QDir(staging.path()));
    ZTimeMeasurement::RegisterSourceClass();
    ZIndexMeasurement::RegisterSourceClass();
    ZWavelengthMeasurement::RegisterSourceClass();
    ZDataTimer::RegisterSourceClass();
    ZClockTimerMeasurement::RegisterSourceClass();
}
