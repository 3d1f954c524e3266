/*
 * Writes the script literals that tell the experiment control page about measurements, conditions,
 * rates, runs and settings. Small helpers format single values, and the larger builders nest their
 * output. On an update, the sampling options text opens an object, the settings text adds its
 * fields and an entry per listed sensor, and the run list goes beside it in the event. Building is
 * not read-only: the common rate is converted to its display unit and stored back into the
 * settings. Missing singletons lead to neutral values such as null ids, false flags and empty
 * texts.
 */
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"

#include "bridge/KorvoLibShim.h"
#include "bridge/MeasurementDescriptionJson.h"
#include "core/page/JavascriptText.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IDataSource.h"
#include "data/api/IDataTimer.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "datasheets/ZHWResourceInfo.h"
#include "experimentcontrol/ICondition.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <QStringList>

#include <algorithm>

namespace {

// Settings entries for this sensor id are left out of SensorsSamplingOptions; AnnounceSensors
// applies no such filter.
constexpr int32_t kSkippedPanelSensorId = 23008;
// The trigger mode written for a condition is clamped to 2 through 5: a behavior of 0 is sent as 2
// and one of 9 as 5.
constexpr int32_t kFirstTriggerMode = 2;
constexpr int32_t kLastTriggerMode = 5;

QString PanelSingleQuoted(const QString& text)
{
    return QLatin1Char('\'') + JsEscape(text) + QLatin1Char('\'');
}

// Walks from repository to run control to timer and returns a null UUID as soon as one is missing.
// BuildConditionText compares with this value, so a condition without a source then matches the
// timer and keeps type 0.
QUuid ExperimentTimerEuid()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZData::IRepositoryRunControl* runs = repository != nullptr ? repository->GetRunControl() : nullptr;
    ZData::IDataTimer* timer = runs != nullptr ? runs->GetDataTimer() : nullptr;
    return timer != nullptr ? timer->GetEUID() : QUuid();
}

// Prefers the hardware measurement linked from the repository entry. An entry without such a link
// does not end the search: the hardware root is asked next, and null comes back only when both
// ways fail.
Halyx::IMeasurement* HardwareMeasurementOf(ZData::IRepository* repository, const QUuid& euid)
{
    if (ZData::ISensorMeasurement* sensor =
            repository != nullptr ? repository->GetSensorMeasurement(euid) : nullptr) {
        if (Halyx::IMeasurement* measurement = sensor->GetHardwareMeasurement()) {
            return measurement;
        }
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->FindMeasurementByUuid(euid) : nullptr;
}

QString UnitNameOf(int32_t unit)
{
    ZHWResourceInfo* info = ZHWResourceInfo::GetInstance();
    return info != nullptr ? info->GetUnitName(unit) : QString();
}

bool IsRightToLeft()
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    return strings != nullptr && strings->IsHebrew();
}

} // namespace

QString PanelTextBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString PanelTextDigit(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

bool IsWirelessSensorId(int32_t sensorId)
{
    return sensorId >= 2018 && sensorId <= 2999;
}

QString PanelTextQuoted(const QString& text)
{
    return QLatin1Char('"') + JsEscape(text) + QLatin1Char('"');
}

QString BuildRateObjectText(const SamplingRate& rate)
{
    return QStringLiteral("{Value: %1, UnitType: %2}")
        .arg(JsNumber6(rate.GetValue().GetRealOrNaN()), QString::number(rate.GetUnitType()));
}

// The unit key is Units here but UnitType in the rate object, so the two builders cannot stand in
// for each other.
QString BuildQuantityObjectText(const ZPhysicalQuantity& quantity)
{
    return QStringLiteral("{Value: %1, Units: %2}")
        .arg(JsNumber6(quantity.GetValue().GetRealOrNaN()), QString::number(quantity.GetUnitType()));
}

SamplingRate InDisplayUnit(const SamplingRate& rate)
{
    SamplingRate converted(rate);
    // The conversion works on a copy. When it fails, the copy is dropped and the original
    // returned, so value and unit still belong together.
    if (!converted.ConvertTo(static_cast<UnitType>(PickRateDisplayUnit(rate)))) {
        return rate;
    }
    return converted;
}

QString BuildConditionText(const Conditions::ICondition& condition, bool isStart)
{
    ZData::IRepository* repository = ZData::GetRepository();
    QUuid source = condition.GetDataSourceId();
    const QUuid time = ExperimentTimerEuid();
    int32_t type = 0;
    // The timer is tested first, so its EUID goes out unchanged with type 0. In a stop condition
    // the master time token's id is swapped for the timer's, also with type 0. A start condition
    // on that master id reaches the last branch instead and is written as type 1 with its own id.
    if (source == time) {
        type = 0;
    } else if (!isStart && repository != nullptr &&
               source == repository->GetMasterTimeToken().GetDataSourceID()) {
        source = time;
    } else {
        type = source.isNull() ? 0 : 1;
    }
    const int32_t mode = std::clamp(condition.GetBehavior(), kFirstTriggerMode, kLastTriggerMode);
    const ZPhysicalQuantity threshold = condition.GetThreshold();

    QString text = QStringLiteral("{  Enabled: %1, Type: %2, MeasurementEUID: \"%3\", TriggerMode: %4, "
                                  "Threshold: { Value: %5, UnitType: %6}")
                       .arg(PanelTextBool(condition.IsActive()), QString::number(type), source.toString(),
                            QString::number(mode), JsNumber6(threshold.GetValue().GetRealOrNaN()),
                            QString::number(threshold.GetUnitType()));
    // Only a start condition carries these two fields. The first buffer is the pre-record time and
    // counts only while pre-data is kept; otherwise 0 is written whatever the buffer holds.
    if (isStart) {
        const double preRecord =
            condition.GetKeepPreData() ? condition.GetBuffers().first.GetValue().GetRealOrNaN() : 0.0;
        text += QStringLiteral(", PreRecordTime: %1, TriggerOnSensor: %2")
                    .arg(JsNumber6(preRecord), PanelTextBool(condition.GetUseHardwareTriggering()));
    }
    return text + QLatin1Char('}');
}

MeasurementDescription DescribeMeasurement(const QUuid& measurementEuid)
{
    MeasurementDescription description;
    description.MeasurementEUID = measurementEuid;
    ZData::IRepository* repository = ZData::GetRepository();
    Halyx::IMeasurement* measurement = HardwareMeasurementOf(repository, measurementEuid);
    // Without a hardware measurement only the EUID is filled. The numeric ids stay 0 and the flags
    // false, and BuildMeasurementOptionsText still writes every key from them.
    if (measurement == nullptr) {
        return description;
    }
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(measurementEuid) : nullptr;
    description.Name = source != nullptr ? GetMeasurementDisplayName(*source) : measurement->GetName();
    // Marked like the page's measurement descriptions: a sensor measurement's display name carries its
    // own marks and gets a second pair here.
    if (IsRightToLeft()) {
        description.Name = MarkParenthesesForRightToLeft(description.Name);
    }
    description.ShortName = measurement->GetShortName();
    description.MeasurementID = measurement->GetID();
    Halyx::ISensor* sensor = measurement->GetSensor();
    description.SensorEUID = sensor != nullptr ? sensor->GetEUID() : QUuid();
    description.DefaultUnit = measurement->GetDefaultUnit();
    description.DataUnit = measurement->GetUnitType();
    description.DefaultUnitName = UnitNameOf(description.DefaultUnit);
    description.UnitName = UnitNameOf(description.DataUnit);
    // Minimum and maximum are tagged with the data unit, not the default unit, so a reader that
    // shows the default unit has to convert them when the two differ.
    const auto unit = static_cast<UnitType>(description.DataUnit);
    description.MinValue = ZPhysicalQuantity(measurement->GetMinimum(), unit);
    description.MaxValue = ZPhysicalQuantity(measurement->GetMaximum(), unit);
    const Halyx::ICalibration* calibration = measurement->GetCalibration();
    // Calibration is offered per measurement only when the calibration's point mode is nonzero and
    // CanRecommendCalibration does not hold for the sensor. A sensor for which it holds gets
    // calibrateSensor: true in the capabilities text, so the two flags do not both offer it. A
    // measurement without a sensor passes the last test.
    description.CanCalibrateMeasurement =
        calibration != nullptr && calibration->GetCalibrationPointMode() != 0 &&
        (sensor == nullptr || !KorvoLibShim::CanRecommendCalibration(sensor->GetSensorID()));
    description.IsISEMeasurement = measurement->IsISE();
    description.IsEnabled = measurement->IsEnabled();
    return description;
}

QString BuildMeasurementOptionsText(const MeasurementDescription& d)
{
    const QStringList pairs = {
        QStringLiteral("MeasurementEUID: ") + PanelSingleQuoted(d.MeasurementEUID.toString()),
        QStringLiteral("MeasurementID: ") + QString::number(d.MeasurementID),
        QStringLiteral("SensorEUID: ") + PanelSingleQuoted(d.SensorEUID.toString()),
        QStringLiteral("Name: ") + PanelTextQuoted(d.Name),
        QStringLiteral("ShortName: ") + PanelTextQuoted(d.ShortName),
        QStringLiteral("DefaultUnit: ") + QString::number(d.DefaultUnit),
        QStringLiteral("DataUnit: ") + QString::number(d.DataUnit),
        QStringLiteral("DefaultUnitName: ") + PanelTextQuoted(d.DefaultUnitName),
        QStringLiteral("UnitName: ") + PanelTextQuoted(d.UnitName),
        QStringLiteral("CalibrationName: ") + PanelTextQuoted(d.CalibrationName),
        QStringLiteral("MinValue: ") + BuildQuantityObjectText(d.MinValue),
        QStringLiteral("MaxValue: ") + BuildQuantityObjectText(d.MaxValue),
        QStringLiteral("CanCalibrateMeasurement: ") + PanelTextBool(d.CanCalibrateMeasurement),
        QStringLiteral("IsEnabled: ") + PanelTextBool(d.IsEnabled),
        QStringLiteral("IsISEMeasurement: ") + PanelTextBool(d.IsISEMeasurement),
    };
    return QStringLiteral("{ ") + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
}

bool ExperimentControlViewModel::HasTimerMeasurements()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return false;
    }
    for (Halyx::ISensor* sensor : root->GetSensors()) {
        if (sensor != nullptr && sensor->IsPhotogateTimer() && sensor->IsActive() &&
            !sensor->GetMeasurements(false).isEmpty()) {
            return true;
        }
    }
    return false;
}

QString ExperimentControlViewModel::BuildSamplingOptionsText()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();

    // The object is left open here, because PanelSettingsText returns a fragment that begins with
    // a comma and ends with the closing brace. Without settings the brace is added at once and
    // CanStartRecording is false.
    QString text = QStringLiteral("{  CanStartRecording: ");
    text += PanelTextBool(control != nullptr && settings != nullptr && control->CanStartRecording());
    if (settings == nullptr) {
        // Only before the engine started: nothing else to tell.
        return text + QLatin1Char('}');
    }
    // The settings keep the common rate in its display unit: each build stores it back.
    settings->SetCommonRate(InDisplayUnit(settings->GetCommonRate()));
    // Has to follow the store above, since PanelSettingsText reads the common rate back from the
    // settings without converting it.
    return text + PanelSettingsText(*settings);
}

QString ExperimentControlViewModel::PanelSettingsText(ZExperimentSettings& settings)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const ExperimentControls::SensorSettingsCollection sensors = settings.GetSensorSettings();
    const QUuid target = settings.GetTargetSensor();
    const bool canUseCommon = settings.CanUseCommonRate();
    // UseCommonSampleRate is true only while no target sensor is set and a common rate is
    // possible. With a target sensor it is false even when CanUseCommonSampleRate is true.
    QString text = QStringLiteral(", RecordingMode: %1, TargetSensor: \"%2\", HasTimerMeasurements: %3, "
                                  "UseCommonSampleRate: %4, CanUseCommonSampleRate: %5")
                       .arg(QString::number(settings.GetRecordingMode()), target.toString(),
                            PanelTextBool(HasTimerMeasurements()),
                            PanelTextBool(target.isNull() && canUseCommon), PanelTextBool(canUseCommon));
    text += QStringLiteral(", SlowestCommonSampleRate: %1, FastestCommonSampleRate: %2, CommonSampleRate: %3")
                .arg(BuildRateObjectText(settings.GetSlowestCommonRate()),
                     BuildRateObjectText(settings.GetFastestCommonRate()),
                     BuildRateObjectText(settings.GetCommonRate()));
    // Both conditions are dereferenced, so the settings must hold a start and a stop condition
    // whenever this text is built.
    text += QStringLiteral(", StartCondition: %1, StopCondition: %2")
                .arg(BuildConditionText(*settings.GetStartCondition(), true),
                     BuildConditionText(*settings.GetStopCondition(), false));

    QVector<int32_t> soundRates;
    if (root != nullptr) {
        root->GetMicrophoneSampleRates(soundRates);
    }
    QStringList rates;
    for (int32_t rate : soundRates) {
        rates << QString::number(rate);
    }
    text += QStringLiteral(", SoundSampleRates: [") + rates.join(QLatin1Char(',')) +
            QStringLiteral("], SensorsSamplingOptions: [");

    QStringList entries;
    for (auto entry = sensors.cbegin(); entry != sensors.cend(); ++entry) {
        const ZSensorSettings* sensorSettings = entry.value();
        if (sensorSettings == nullptr) {
            continue;
        }
        // The sensor pointer kept in the settings is preferred, with a lookup by EUID as the
        // fallback. An entry for which both fail is kept: DescribeSensorSampling then delivers its
        // EUID and rate with default hardware fields.
        const Halyx::ISensor* sensor = sensorSettings->GetSensor();
        if (sensor == nullptr && root != nullptr) {
            sensor = root->FindSensorByUuid(entry.key());
        }
        if (sensor != nullptr && sensor->GetSensorID() == kSkippedPanelSensorId) {
            continue;
        }
        entries << BuildSensorRateOptionsText(
            DescribeSensorSampling(entry.key(), InDisplayUnit(sensorSettings->GetSamplingRate())));
    }
    return text + entries.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// The rate is written in the unit it arrives in. A caller that wants the display unit has to pass
// it through InDisplayUnit first.
QString ExperimentControlViewModel::BuildScopeSamplingOptionsText(bool enabled, const QUuid& sensorEuid,
                                                                  const QUuid& measurementEuid,
                                                                  const SamplingRate& rate)
{
    return QStringLiteral("{ Enabled: %1,SensorEUID: \"%2\",MeasurementEUID: \"%3\",SampleRate: %4}")
        .arg(PanelTextBool(enabled), sensorEuid.toString(), measurementEuid.toString(),
             BuildRateObjectText(rate));
}

// Returns the list items without brackets, which the caller adds. With no control or no runs the
// event therefore holds RunInfos: [].
QString ExperimentControlViewModel::BuildRunInfosText()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    if (control == nullptr) {
        return QString();
    }
    QStringList runs;
    for (int32_t number : control->GetRunNumbers()) {
        runs << QStringLiteral("{runNumber:%1,runName:%2}")
                    .arg(QString::number(number), PanelTextQuoted(control->GetRunNameByNumber(number)));
    }
    return runs.join(QStringLiteral(", "));
}

void ExperimentControlViewModel::RaiseSamplingOptionsUpdated()
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    const int32_t current = control != nullptr ? control->GetCurrentRunId().GetNumber() : 0;
    // A negative run number is raised to 0 before the unsigned cast, as -1 would otherwise be sent
    // as 4294967295. The texts go in through one arg call, so a percent sequence in a run name is
    // not taken for a placeholder.
    RaiseViewModelEvent(QStringLiteral("SamplingOptionsUpdated"),
                        QStringLiteral("SamplingOptions: %1,RunInfos: [%2],CurrentRun: %3")
                            .arg(BuildSamplingOptionsText(), BuildRunInfosText(),
                                 QString::number(static_cast<uint32_t>(std::max(current, 0)))));
}
