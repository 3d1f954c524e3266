/*
 * Describes data sources, units and hardware sensors as JSON objects for the page, and creates
 * user-entered data measurements and their runs. Names are built in layers: the name a source
 * holds is the starting point, the installed bridge may replace it, and labels for the channel,
 * device or interface are added for sensor measurements. The JSON builders take their names from
 * these functions and convert them to UTF-8. The only state kept here is the bridge pointer, which
 * is fetched again for each lookup, so installing or removing a bridge affects the next name asked
 * for. Without a bridge the fallback names are used.
 */
#include "bridge/MeasurementDescriptionJson.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/DataSourceCodes.h"
#include "data/api/IDataSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// The atomic covers the pointer only. The bridge object has to stay alive for as long as a caller
// that loaded the pointer may still be using it.
std::atomic<IDescriptionBridge*> gBridge{nullptr};

constexpr int32_t kTimeOfRunKind = 1; // the independent kind of time since the run's start
constexpr int32_t kRunTimeNameString = 14000;
constexpr int32_t kRunNameString = 20202; // the run-name template, "%d" for the number
constexpr int32_t kTypedDataDecides = 3;  // user data type: numbers or text, as typed
constexpr int32_t kRunDataSets =
    1; // data-set flags: every run's data set // the localized name of time since the run's start
constexpr int32_t kConnectedSensorGroup = 6; // datasheet group of sensors that count as connected
constexpr int32_t kFirstBuiltInSensorId = 23000;
constexpr int32_t kLastBuiltInSensorId = 23999;
constexpr int32_t kFirstLabelledSensorId = 2501; // the pair of sensors named by their position
constexpr int32_t kSecondLabelledSensorId = 2502;
constexpr char16_t kRightToLeftMark = 0x200F;

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

std::string BracedText(const QUuid& id)
{
    return Utf8(id.toString(QUuid::WithBraces));
}

// Hebrew is the one language treated as right-to-left here. Without a string table the answer is
// false and names stay unmarked.
bool IsRightToLeftLanguage()
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    return strings != nullptr && strings->IsHebrew();
}

QString LocalizedString(int32_t number)
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    return strings != nullptr ? strings->GetQString(number) : QString();
}

QString DatasheetMeasurementString(const QString& tag)
{
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    return resources != nullptr ? resources->GetMeasurementString(tag) : QString();
}

// The time measurement of a run's elapsed time, or null for any other source.
ZData::IIndependentMeasurement* TimeMeasurementOf(ZData::IDataSource& source)
{
    // The type is checked as well as the cast, because index, frequency and wavelength sources can
    // offer the independent interface too, and they must keep their own names.
    if (source.GetDataSourceType() != DataMeasSourceType::Time) {
        return nullptr;
    }
    return dynamic_cast<ZData::IIndependentMeasurement*>(&source);
}

bool IsIndependentType(int32_t type)
{
    return type == DataMeasSourceType::Time || type == DataMeasSourceType::Index ||
           type == DataMeasSourceType::Frequency || type == DataMeasSourceType::Wavelength;
}

// A value in another unit; NaN when the two units do not convert.
double ConvertedValue(double value, UnitType from, UnitType to)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(from);
    const int32_t status = converter.SetConverterUnit(to);
    // Both results mean that no factor links the units. NaN keeps the unconverted number from
    // being shown under the wrong unit.
    if (status == ZUnitConverter::DifferentGroups || status == ZUnitConverter::UnitWithoutScale) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    ZStoredValue stored(value);
    converter.ConvertFromBaseUnit(stored);
    return stored.GetRealOrNaN();
}

// A number the page reads; a value that is not finite goes as null, never as a bare token.
JsonValue PageNumber(double value)
{
    return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr);
}

} // namespace

void SetDescriptionBridge(IDescriptionBridge* bridge)
{
    gBridge.store(bridge);
}

IDescriptionBridge* GetDescriptionBridge()
{
    return gBridge.load();
}

QString MarkParenthesesForRightToLeft(const QString& text)
{
    // The first character decides for the whole text. A name that starts with a Hebrew letter,
    // whose code lies far above 255, is returned as it is.
    if (text.isEmpty() || text.at(0).unicode() >= 255) {
        return text;
    }
    const int open = text.indexOf(QLatin1Char('('));
    const int close = text.indexOf(QLatin1Char(')'));
    // Only a "(" that a later ")" closes makes the name one the marks are for.
    if (open < 0 || close < open) {
        // A missing parenthesis has index -1, so the second test also covers an absent ")". For "a
        // (b" the indexes are 2 and -1, and for ") (" they are 2 and 0; both texts are returned
        // unchanged.
        return text;
    }
    QString marked;
    marked.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            marked.append(QChar(kRightToLeftMark));
        }
        marked.append(c);
    }
    return marked;
}

// The bridge's name wins over the fallback, and an empty answer counts as no name. The sensor and
// built-in measurement lookups below follow the same rule.
QString GetUnitDisplayName(int32_t unit, const QString& fallback)
{
    const IDescriptionBridge* bridge = GetDescriptionBridge();
    const QString name = bridge != nullptr ? bridge->GetUnitName(unit) : QString();
    return name.isEmpty() ? fallback : name;
}

// With severalAlike the bridge is asked about this very sensor, so that the name can tell it from
// its twin; otherwise the name of the model is enough.
QString GetSensorDisplayName(Halyx::ISensor* sensor, const QString& fallback, bool severalAlike)
{
    const IDescriptionBridge* bridge = GetDescriptionBridge();
    if (sensor == nullptr || bridge == nullptr) {
        return fallback;
    }
    const QString name =
        severalAlike ? bridge->GetQualifiedSensorName(sensor) : bridge->GetSensorName(sensor->GetSensorID());
    return name.isEmpty() ? fallback : name;
}

QString GetBuiltInMeasurementDisplayName(ZData::ISensorMeasurement& measurement, const QString& fallback)
{
    const IDescriptionBridge* bridge = GetDescriptionBridge();
    const Halyx::IMeasurement* hardware = measurement.GetHardwareMeasurement();
    const Halyx::ISensor* sensor = measurement.GetSensor();
    if (bridge == nullptr || hardware == nullptr || sensor == nullptr) {
        return fallback;
    }
    const int32_t sensorId = sensor->GetSensorID();
    // Only sensor ids from 23000 to 23999, both included, have names of this kind. Id 24000
    // returns the fallback without asking the bridge.
    if (sensorId < kFirstBuiltInSensorId || sensorId > kLastBuiltInSensorId) {
        return fallback;
    }
    const QString name = bridge->GetBuiltInMeasurementName(sensorId, hardware->GetID());
    return name.isEmpty() ? fallback : name;
}

// Builds the name in a fixed order: the built-in name for the long form, then the right-to-left
// marks, then at most one kind of label. The marks come before the labels, so text added by
// ComposeChannelLabel is not marked here.
QString QualifySensorMeasurementName(ZData::ISensorMeasurement& measurement, const QString& name,
                                     bool shortForm)
{
    QString qualified = shortForm ? name : GetBuiltInMeasurementDisplayName(measurement, name);
    if (IsRightToLeftLanguage()) {
        qualified = MarkParenthesesForRightToLeft(qualified);
    }
    if (!measurement.GetShowChannelLabel()) {
        return qualified;
    }
    Halyx::ISensor* sensor = measurement.GetSensor();
    const Halyx::IInterface* owner = sensor != nullptr ? sensor->GetInterface() : nullptr;
    // Sensors 2501 and 2502 are told apart by their channel label. The interface name is added as
    // well only when such sensors sit on more than one interface, where the channel label alone
    // could be ambiguous.
    if (owner != nullptr && (sensor->GetSensorID() == kFirstLabelledSensorId ||
                             sensor->GetSensorID() == kSecondLabelledSensorId)) {
        qualified = ComposeChannelLabel(qualified, sensor->GetChannelLabel(), true, false);
        const IDescriptionBridge* bridge = GetDescriptionBridge();
        if (bridge != nullptr && bridge->ArePairedSensorsSplit(sensor->GetSensorID())) {
            qualified = ComposeChannelLabel(qualified, owner->GetName(), false, true);
        }
        return qualified;
    }
    // A device label takes precedence over the measurement's channel label. A sensor without an
    // interface skips this step and can still get the channel label below.
    if (owner != nullptr && owner->HasDeviceLabel()) {
        return ComposeChannelLabel(qualified, owner->GetDeviceLabel(), false, true);
    }
    if (const Halyx::IMeasurement* hardware = measurement.GetHardwareMeasurement()) {
        // The flag marks a free-text qualifier rather than a channel number.
        return ComposeChannelLabel(qualified, measurement.GetChannelLabel(), hardware->GetChannelFlag(),
                                   false);
    }
    return qualified;
}

// Sensor measurements get a qualified name and time sources a localized one that replaces their
// own; other sources keep the long name they hold.
QString GetMeasurementDisplayName(ZData::IDataSource& source)
{
    const QString name = source.GetLongName();
    if (auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(&source);
        sensor != nullptr && source.GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
        return QualifySensorMeasurementName(*sensor, name, false);
    }
    if (const ZData::IIndependentMeasurement* time = TimeMeasurementOf(source)) {
        // Kind 1, time since the run's start, reads the localized string table, and any other kind
        // reads the datasheet text for date and time. Either result is empty when its table is not
        // available.
        return time->GetIndependentKind() == kTimeOfRunKind
                   ? LocalizedString(kRunTimeNameString)
                   : DatasheetMeasurementString(QStringLiteral("DateTimeMeas"));
    }
    return name;
}

// Differs from the long form in two ways: a sensor measurement does not get the bridge's built-in
// name, and both kinds of time take their text from the datasheet strings.
QString GetMeasurementShortDisplayName(ZData::IDataSource& source)
{
    const QString name = source.GetShortName();
    if (auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(&source);
        sensor != nullptr && source.GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
        return QualifySensorMeasurementName(*sensor, name, true);
    }
    if (const ZData::IIndependentMeasurement* time = TimeMeasurementOf(source)) {
        return DatasheetMeasurementString(time->GetIndependentKind() == kTimeOfRunKind
                                              ? QStringLiteral("time")
                                              : QStringLiteral("DateTimeMeasSN"));
    }
    return name;
}

// Everything is read from the source at the time of the call, so the object is a snapshot. hasRuns
// is passed in because it is not worked out here.
void BuildMeasurementJson(JsonValue& object, ZData::IDataSource& source, bool hasRuns)
{
    const int32_t type = source.GetDataSourceType();
    QString name = GetMeasurementDisplayName(source);
    if (IsRightToLeftLanguage()) {
        name = MarkParenthesesForRightToLeft(name);
    }
    // Only a sensor measurement can turn this off, when it is not ready to record. Typed-in data
    // and independent sources are reported as enabled.
    bool enabled = true;
    if (type == DataMeasSourceType::SensorMeasurement) {
        if (auto* sensor = dynamic_cast<ZData::ISensorMeasurement*>(&source)) {
            enabled = sensor->IsReadyToRecord();
        }
    }
    // Stays 0 for sources that are not independent, so the page finds the field in every
    // description.
    int32_t independentType = 0;
    if (IsIndependentType(type)) {
        if (const auto* independent = dynamic_cast<ZData::IIndependentMeasurement*>(&source)) {
            independentType = independent->GetIndependentKind();
        }
    }
    int32_t dataType = source.GetDataType();
    // For user-entered data the page is told of two types only: whatever is not Numbers is sent as
    // Text. Other sources pass their data type on unchanged.
    if (type == DataMeasSourceType::UserEnteredData && dataType != DataSourceDataType::Numbers) {
        dataType = DataSourceDataType::Text;
    }
    const UnitType unit = source.GetUnit();
    object = JsonValue::object();
    object["measurementName"] = Utf8(name);
    object["shortMeasName"] = Utf8(GetMeasurementShortDisplayName(source));
    object["measurementEUID"] = BracedText(source.GetEUID());
    object["measurementHasRuns"] = hasRuns;
    object["unitName"] = Utf8(GetUnitDisplayName(unit, source.GetUnitName()));
    object["unitType"] = unit;
    object["defaultUnitId"] = unit;
    object["enabled"] = enabled;
    object["IndependentType"] = independentType;
    object["GenericMeasType"] = source.GetGenericType();
    object["measurementType"] = type;
    object["measurementDataType"] = dataType;
}

void BuildMeasurementValueJson(JsonValue& object, ZData::ISensorMeasurement* measurement, int32_t unit,
                               bool withCalibration, bool noScientificNotation)
{
    // An existing object keeps its other members, so a caller can add the value to a description
    // it has already begun. Anything else is replaced by an empty object.
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    // Without a measurement the page still gets a complete value, with a null id, no unit and
    // "0.0". The calibration fields are left out even when they were asked for.
    if (measurement == nullptr) {
        object["measurementEUID"] = BracedText(QUuid());
        object["unitName"] = "";
        object["valueString"] = "0.0";
        return;
    }
    ZNumberFormatter formatter = measurement->GetNumberFormatter();
    if (noScientificNotation) {
        // Changes the local formatter only; it is not written back to the measurement.
        formatter.SetSNThresholdAllowed(false);
    }
    Halyx::IMeasurement* hardware = measurement->GetHardwareMeasurement();
    double value = 0.0;
    QString unitText = measurement->GetUnitName();
    if (hardware != nullptr) {
        value = hardware->GetCurrentValue();
        // The hardware value is in the hardware's own unit, so it is converted only when another
        // one is requested. The unit text has to change with it, because the measurement's own
        // unit name would no longer fit the number. Without hardware the value stays 0.0.
        if (hardware->GetUnitType() != unit) {
            value = ConvertedValue(value, hardware->GetUnitType(), unit);
            const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
            unitText = resources != nullptr ? resources->GetUnitName(unit) : QString();
        }
    }
    object["measurementEUID"] = BracedText(measurement->GetEUID());
    object["unitName"] = Utf8(GetUnitDisplayName(unit, unitText));
    object["valueString"] = Utf8(formatter.FormatValue(value));
    if (!withCalibration || hardware == nullptr) {
        return;
    }
    // Calibration works on the value that feeds the measurement: the first input when there is
    // one, otherwise the measurement itself. This number is not converted to the requested unit,
    // so it can differ from valueString in unit as well as in size.
    const Halyx::IMeasurement* input = hardware->GetFirstInput();
    const double calibrationY = (input != nullptr ? input : hardware)->GetCurrentValue();
    ZNumberFormatter calibrationFormatter;
    calibrationFormatter.SetOutputFormatMode(2);
    calibrationFormatter.SetSignificantFigures(5);
    // The raw number goes as null when it is not finite, while the formatted text beside it is
    // written in either case.
    object["calibrationY"] = PageNumber(calibrationY);
    object["calibrationYFormatted"] = Utf8(calibrationFormatter.FormatValue(calibrationY));
}

void BuildUnitJson(JsonValue& object, int32_t unit, const QString& fallback)
{
    object = JsonValue::object();
    object["unitName"] = Utf8(GetUnitDisplayName(unit, fallback));
    object["unitType"] = unit;
}

void BuildSensorJson(JsonValue& object, Halyx::ISensor& sensor)
{
    const int32_t sensorId = sensor.GetSensorID();
    const IDescriptionBridge* bridge = GetDescriptionBridge();
    // One answer selects both the fallback and the kind of bridge name, so a sensor with a twin is
    // described by its fuller name with or without a name from the bridge. With no bridge
    // installed the plain name is used.
    const bool severalAlike = bridge != nullptr && bridge->HasTwoPairedSensors(sensorId);
    const QString fallback = severalAlike ? sensor.GetFullName() : sensor.GetName();
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    const bool alwaysConnected =
        database != nullptr && database->IsSensorInGroup(sensorId, kConnectedSensorGroup);
    object = JsonValue::object();
    object["enabled"] = sensor.IsEnabled();
    // A sensor of datasheet group 6 is reported as connected even while it is disabled. Any other
    // sensor must be both connected and enabled, so a plugged-in but disabled one is reported as
    // not connected.
    object["isConnected"] = alwaysConnected || (sensor.IsConnected() && sensor.IsEnabled());
    object["isTurnedOff"] = !sensor.IsTurnedOn();
    object["sensorEUID"] = BracedText(sensor.GetEUID());
    object["sensorId"] = sensorId;
    object["sensorName"] = Utf8(GetSensorDisplayName(&sensor, fallback, severalAlike));
    object["isOnboardSensor"] = sensor.IsInGroup22();
    object["canZero"] = sensor.SupportsZeroOnStart();
}

// A missing repository, measurement or sensor ends in the same answer, a period of 0, so the page
// gets a result in each case. A period that is not finite is sent as null.
void SetMeasurementPeriodResult(const QUuid& measurementId, JsonValue& result)
{
    double period = 0.0;
    const ZData::IRepository* repository = ZData::GetRepository();
    ZData::ISensorMeasurement* measurement =
        repository != nullptr ? repository->GetSensorMeasurement(measurementId) : nullptr;
    if (const Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr) {
        period = sensor->GetSamplePeriod(true);
    }
    result = JsonValue::object();
    result["Period"] = PageNumber(period);
}

int32_t CreateNextUEDRun(const QUuid& measurementId)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(measurementId) : nullptr;
    auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source);
    // The cast alone is not enough; the source must also report the user-entered type. An unknown
    // id gives a null source, which fails the cast and returns 0 before the source is used.
    if (measurement == nullptr || source->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
        return 0;
    }
    QString nameTemplate = LocalizedString(kRunNameString);
    // The localized template has a C-style place for the number, while Qt's arg() fills "%1". A
    // template "Run %d" is therefore passed on as "Run %1".
    nameTemplate.replace(QLatin1String("%d"), QLatin1String("%1"));
    QUuid dataSetId;
    const ZDataSet* run = measurement->CreateNextUserDataSet(dataSetId, nameTemplate);
    return run != nullptr ? run->GetDataGroupNumber() : 0;
}

// Creates the measurement through the repository, sets its unit, number format and run options,
// and gives it a first run if it has none. The caller gets a pointer that it must not delete,
// since the measurement is looked up in the repository.
ZData::IUserEnteredDataMeasurement* CreateUEDMeasurement(const QString& name, const QString& unitText,
                                                         bool newSetGetsPriorData,
                                                         bool protectFromRunDeletion, const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return nullptr;
    }
    ZDataToken token;
    repository->CreateUserEnteredDataMeasurement(token, name, kTypedDataDecides, true, id);
    // The token carries the id of the created source, so the lookup uses it rather than the id
    // passed in, which may be null.
    ZData::IDataSource* source = repository->GetDataSource(token.GetDataSourceID());
    auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source);
    if (measurement == nullptr || source->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
        return nullptr;
    }
    // Counted before the options below are changed. A measurement that already has a run's data
    // set does not get another one at the end.
    const bool hadRun = measurement->GetDataSetCount(kRunDataSets) > 0;
    measurement->SetCustomUnitString(unitText, false);
    ZNumberFormatter formatter = measurement->GetNumberFormatter();
    // Output mode 1 with no decimals is raised to two, so typed fractions are not hidden. A format
    // that already has decimals, say 3, or uses another mode is kept.
    if (formatter.GetOutputFormatMode() == 1 && formatter.GetFixedDecimals() == 0) {
        formatter.SetFixedDecimals(2);
        // The formatter above is a local object, so the change takes effect only once it is set on
        // the measurement again.
        measurement->SetNumberFormatter(formatter);
    }
    measurement->SetDataSetCreationFollowsRuns(true);
    // The option is the inverse of the parameter: protecting the data means that deleting a run
    // does not delete its data set here.
    measurement->SetDataSetDeletionFollowsRuns(!protectFromRunDeletion);
    measurement->SetNewDataSetCopiesPriorDataSet(newSetGetsPriorData);
    if (!hadRun) {
        // Comes after the options, so the first run is created with the measurement fully set up.
        // CreateNextUEDRun finds the measurement again by its id, so it must already be in the
        // repository.
        CreateNextUEDRun(measurement->GetEUID());
    }
    return measurement;
}
