#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

bool ExperimentControlViewModel::AnnounceSensors()
{
    mSensorsAnnounced = true;
    return true;
}

void ExperimentControlViewModel::RaiseSamplingOptionsUpdated() {}

QString ExperimentControlViewModel::BuildSamplingOptionsText()
{
    return QStringLiteral("{}");
}

QString ExperimentControlViewModel::BuildSensorSamplingOptionsText(Halyx::ISensor&)
{
    return QStringLiteral("{}");
}

QString ExperimentControlViewModel::BuildSensorCapabilitiesText(Halyx::ISensor&)
{
    return QStringLiteral("{}");
}

QString ExperimentControlViewModel::BuildScopeSamplingOptionsText(bool, const QUuid&, const QUuid&,
                                                                  const SamplingRate&)
{
    return QStringLiteral("{}");
}

void ExperimentControlViewModel::BuildTriggerMeasurementList(Halyx::ISensor&, bool, JsonValue&) {}

bool ExperimentControlViewModel::HasTimerMeasurements()
{
    return false;
}
