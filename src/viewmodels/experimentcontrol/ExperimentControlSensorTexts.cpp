/*
 * Turns hardware sensors into the script literals and JSON that the experiment control page reads.
 * Names, limits and flags are read from the sensor, the bridge and the hardware root, while the
 * current rate comes from the active settings or from the caller. Announcing the sensors joins one
 * shared sampling text with a text for each sensor and sends them as events. The hardware root,
 * the repository, the bridge and the string table may be null, and the code then falls back to
 * empty or default values.
 */
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"

#include "bridge/KorvoLibShim.h"
#include "core/page/JavascriptText.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <QStringList>

#include <vector>

namespace {

// The sensor id range includes both ends. The two string ranges are adjacent, gains 20532 to 20534
// and presets 20535 to 20539, so raising the gain count alone would run into the preset names.
constexpr int32_t kFirstGainSensorId = 20000;
constexpr int32_t kLastGainSensorId = 20299;
constexpr int kFirstGainString = 20532;
constexpr int kGainStringCount = 3;
constexpr int kFirstPresetString = 20535;
constexpr int kPresetStringCount = 5;

// Sensors give periods in seconds, so the maximum period becomes the slowest rate and the minimum
// period the fastest.
SamplingRate Period(double seconds)
{
    return SamplingRate(seconds, UnitCode::Seconds);
}

// Localized strings count..first+count-1, each quoted, separated by commas without blanks.
QString LocalizedItems(int first, int count)
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    QStringList items;
    // With first 20532 and count 3 this reads strings 20532, 20533 and 20534. When the string
    // table is null each entry becomes an empty quoted string, so the number of items still equals
    // that of the values.
    for (int number = first; number < first + count; ++number) {
        items << PanelTextQuoted(strings != nullptr ? strings->GetQString(number) : QString());
    }
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

struct ConfigureItems
{
    bool found = false;
    // Stays -1 when the choices belong to the sensor and not to one measurement.
    int32_t id = -1;
    QString items;
    QString values;
};

// Tries the sources in order of precedence: the first measurement that supplies labels, then the
// rotation presets, then the gain range by sensor id. With none of them, found stays false and
// both texts stay empty.
ConfigureItems FindConfigureItems(const Halyx::ISensor& sensor)
{
    ConfigureItems result;
    for (const Halyx::IMeasurement* measurement : sensor.GetMeasurements(false)) {
        QStringList labels;
        std::vector<double> values;
        bool custom = false;
        // labels and values are declared inside the loop, so a measurement rejected here leaves
        // nothing behind for the next one.
        if (measurement == nullptr || !measurement->GetValueLabels(labels, values, custom) ||
            labels.isEmpty()) {
            continue;
        }
        QStringList quoted;
        for (const QString& label : labels) {
            quoted << PanelTextQuoted(label);
        }
        QStringList numbers;
        for (double value : values) {
            numbers << JsNumber6(value);
        }
        result.found = true;
        result.id = measurement->GetID();
        result.items = QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
        result.values = QLatin1Char('[') + numbers.join(QStringLiteral(", ")) + QLatin1Char(']');
        return result;
    }
    const int32_t id = sensor.GetSensorID();
    // Items and values are parallel arrays. Each literal value list needs as many entries as its
    // string count, five here and three for the gains, or an item would be left without its value.
    if (sensor.HasRotationPresets()) {
        result = {true, -1, LocalizedItems(kFirstPresetString, kPresetStringCount),
                  QStringLiteral("[0.0798,0.03,0.09,0.15,0.175]")};
    } else if (id >= kFirstGainSensorId && id <= kLastGainSensorId) {
        result = {true, -1, LocalizedItems(kFirstGainString, kGainStringCount), QStringLiteral("[1,10,100]")};
    }
    return result;
}

} // namespace

QString SensorPanelName(const Halyx::ISensor& sensor)
{
    const KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    const QString name = bridge != nullptr ? bridge->GetSensorName(sensor.GetSensorID()) : QString();
    return name.isEmpty() ? sensor.GetName() : name;
}

QString SensorPanelQualifier(const Halyx::ISensor& sensor)
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && root->HasTwoPairedSensors(sensor.GetSensorID())
               ? KorvoLibShim::GetSensorLocationLabel(&sensor)
               : QString();
}

SensorSamplingOptions DescribeSensorSampling(const QUuid& sensorEuid, const SamplingRate& currentRate)
{
    SensorSamplingOptions options;
    options.SensorEUID = sensorEuid;
    options.CurrentRate = currentRate;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(sensorEuid) : nullptr;
    // When the sensor cannot be found, only the EUID and the current rate are filled and the other
    // fields keep the struct's defaults. Callers can still build a text from the result.
    if (sensor == nullptr) {
        return options;
    }
    options.SensorName = SensorPanelName(*sensor);
    options.Qualifier = SensorPanelQualifier(*sensor);
    options.SlowestRate = Period(sensor->GetMaximumPeriod());
    options.FastestRate = Period(sensor->GetMinimumPeriod(true, false));
    options.DefaultRate = Period(sensor->GetDefaultSamplePeriod());
    options.IsConnected = sensor->IsConnected();
    options.IsOnboardSensor = sensor->IsInGroup22();
    options.IsTurnedOn = sensor->IsTurnedOn();
    return options;
}

QString BuildSensorRateOptionsText(const SensorSamplingOptions& r)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Looked up again because CanChangeSampleRate is asked of the sensor and not taken from the
    // options. It becomes false when the sensor is no longer found.
    const Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(r.SensorEUID) : nullptr;
    // This form of arg fills all placeholders in one pass, so a sensor name containing %2 is kept
    // as it stands. Chained calls with one argument each would replace it with the next value.
    QString text = QStringLiteral("{ SensorEUID: \"%1\",Name: \"%2\",Qualifier: \"%3\"")
                       .arg(r.SensorEUID.toString(), JsEscape(r.SensorName), JsEscape(r.Qualifier));
    text +=
        QStringLiteral(",SlowestSampleRate: %1,FastestSampleRate: %2,DefaultSampleRate: %3,CurrentRate: %4")
            .arg(BuildRateObjectText(r.SlowestRate), BuildRateObjectText(r.FastestRate),
                 BuildRateObjectText(r.DefaultRate), BuildRateObjectText(r.CurrentRate));
    text += QStringLiteral(",IsOnboard: %1,IsConnected: %2,CanChangeSampleRate: %3,Enabled:%4}")
                .arg(PanelTextBool(r.IsOnboardSensor), PanelTextBool(r.IsConnected),
                     PanelTextBool(sensor != nullptr && sensor->IsPlainSampledSensor()),
                     PanelTextBool(r.IsTurnedOn));
    return text;
}

QString ExperimentControlViewModel::BuildSensorSamplingOptionsText(Halyx::ISensor& sensor)
{
    const SamplingRate slowest = Period(sensor.GetMaximumPeriod());
    const SamplingRate fastest = InDisplayUnit(Period(sensor.GetMinimumPeriod(true, false)));
    const SamplingRate defaultRate = Period(sensor.GetDefaultSamplePeriod());
    // The default rate stands unless the active settings hold a non-null entry under this sensor's
    // EUID.
    SamplingRate current = defaultRate;
    if (const ZExperimentSettings* settings = ActiveSettings()) {
        if (const ZSensorSettings* entry = settings->GetSensorSettings().value(sensor.GetEUID(), nullptr)) {
            current = entry->GetSamplingRate();
        }
    }
    QString text = QStringLiteral("{  SensorEUID: \"%1\", SensorID: %2, Name: \"%3\", Qualifier: \"%4\"")
                       .arg(sensor.GetEUID().toString(), QString::number(sensor.GetSensorID()),
                            JsEscape(SensorPanelName(sensor)), JsEscape(SensorPanelQualifier(sensor)));
    text += QStringLiteral(", IsConnected: %1, IsTurnedOn: %2, IsOnboard:   %3")
                .arg(PanelTextBool(sensor.IsConnected()), PanelTextBool(sensor.IsTurnedOn()),
                     PanelTextBool(sensor.IsInGroup22()));
    // Each rate object carries its own UnitType, so the slowest rate can stay in seconds while the
    // other three go out in the display unit.
    text += QStringLiteral(", SlowestSampleRate: %1, FastestSampleRate: %2, DefaultSampleRate: %3, "
                           "CurrentRate: %4")
                .arg(BuildRateObjectText(slowest), BuildRateObjectText(fastest),
                     BuildRateObjectText(InDisplayUnit(defaultRate)),
                     BuildRateObjectText(InDisplayUnit(current)));
    text += QStringLiteral(", CanChangeSampleRate: %1, SupportsZeroing: %2, MustZeroOnStart: %3}")
                .arg(PanelTextBool(sensor.IsPlainSampledSensor()),
                     PanelTextDigit(sensor.SupportsZeroOnStart()), PanelTextDigit(sensor.GetZeroOnStart()));
    return text;
}

QString ExperimentControlViewModel::BuildSensorCapabilitiesText(Halyx::ISensor& sensor)
{
    const int32_t id = sensor.GetSensorID();
    QStringList pairs = {
        QStringLiteral("calibrateSensor: ") + PanelTextBool(KorvoLibShim::CanRecommendCalibration(id)),
        QStringLiteral("configureSensor: ") + PanelTextBool(KorvoLibShim::IsConfigurableSensor(sensor)),
        QStringLiteral("configureISE: ") + PanelTextBool(id == 2021 || id == 2088),
        QStringLiteral("zeroSensor: ") + PanelTextBool(sensor.SupportsZeroOnStart()),
        QStringLiteral("hasChangeSign: ") + PanelTextBool(sensor.CanChangeSign()),
    };
    // changeSign is present only when hasChangeSign is true, just as the three Configure keys
    // depend on hasConfigureItems. A reader has to test the flag before the value.
    if (sensor.CanChangeSign()) {
        pairs << QStringLiteral("changeSign: ") + PanelTextBool(sensor.GetChangeSign());
    }
    const ConfigureItems configure = FindConfigureItems(sensor);
    pairs << QStringLiteral("hasConfigureItems: ") + PanelTextBool(configure.found);
    if (configure.found) {
        pairs << QStringLiteral("ConfigureID: ") + QString::number(configure.id)
              << QStringLiteral("ConfigureItems: ") + configure.items
              << QStringLiteral("ConfigureValues: ") + configure.values;
    }
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Appends one object per accepted measurement and keeps what an existing array holds, so
// successive calls can collect several sensors in one list. A value that is not an array is
// discarded for an empty one, so the result is an array even when no measurement qualifies.
void ExperimentControlViewModel::BuildTriggerMeasurementList(Halyx::ISensor& sensor, bool triggerCapableOnly,
                                                             JsonValue& list)
{
    if (!list.is_array()) {
        list = JsonValue::array();
    }
    const ZData::IRepository* repository = ZData::GetRepository();
    for (const Halyx::IMeasurement* measurement : sensor.GetMeasurements(false)) {
        if (measurement == nullptr || (triggerCapableOnly && !measurement->SupportsTrigger())) {
            continue;
        }
        // The unit comes from the repository's data source with the same EUID. A measurement the
        // repository does not know is still listed, with an empty unit.
        const ZData::IDataSource* source =
            repository != nullptr ? repository->GetDataSource(measurement->GetEUID()) : nullptr;
        list.push_back({{"MeasurementEUID", measurement->GetEUID().toString().toStdString()},
                        {"MeasurementName", measurement->GetName().toStdString()},
                        {"SupportsTrigger", measurement->SupportsTrigger()},
                        {"MeasurementUnit", source != nullptr ? source->GetUnitName().toStdString() : ""}});
    }
}

bool ExperimentControlViewModel::AnnounceSensors()
{
    // Set before the checks, so the sensors count as announced even when there is no hardware root
    // or no sensor.
    mSensorsAnnounced = true;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return true;
    }
    const Halyx::SensorList sensors = root->GetSensors();
    if (sensors.isEmpty()) {
        return true;
    }
    // Nothing changes between the events, so one build serves them all.
    const QString samplingOptions = BuildSamplingOptionsText();
    for (Halyx::ISensor* sensor : sensors) {
        if (sensor == nullptr) {
            continue;
        }
        const int32_t id = sensor->GetSensorID();
        const bool isBLE = IsWirelessSensorId(id);
        RaiseViewModelEvent(
            QStringLiteral("SensorAdded"),
            QStringLiteral(" SamplingOptions: %1, SensorSamplingOptions: %2, IsBLESensor: %3")
                .arg(samplingOptions, BuildSensorSamplingOptionsText(*sensor), PanelTextDigit(isBLE)));
    }
    return true;
}
