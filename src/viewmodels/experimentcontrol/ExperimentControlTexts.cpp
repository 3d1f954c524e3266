#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"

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

MeasurementDescription DescribeMeasurement(const QUuid& measurementEuid)
{
    MeasurementDescription description;
    description.MeasurementEUID = measurementEuid;
    return description;
}

QString BuildMeasurementOptionsText(const MeasurementDescription&)
{
    return QStringLiteral("{}");
}

SensorSamplingOptions DescribeSensorSampling(const QUuid& sensorEuid, const SamplingRate& currentRate)
{
    SensorSamplingOptions options;
    options.SensorEUID = sensorEuid;
    options.CurrentRate = currentRate;
    return options;
}

QString BuildSensorRateOptionsText(const SensorSamplingOptions&)
{
    return QStringLiteral("{}");
}
