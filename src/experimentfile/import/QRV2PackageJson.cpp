#include "experimentfile/import/QRV2PackageJson.h"

#include "experimentfile/import/ImportJson.h"

#include <QString>

#include <cmath>

namespace QRV2Package {

using namespace ImportJson;

namespace {

std::optional<double> NumberIfNumber(const JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    if (found != object.end() && found->is_number()) {
        return found->get<double>();
    }
    return std::nullopt;
}

// A number feeding an integer when it is one that fits; "with default" reads never throw.
std::optional<int32_t> WholeIfNumber(const JsonValue& object, const char* key)
{
    const std::optional<double> number = NumberIfNumber(object, key);
    if (!number) {
        return std::nullopt;
    }
    const double whole = std::trunc(*number);
    if (!std::isfinite(whole) || whole < -2147483648.0 || whole > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<int32_t>(whole);
}

void RequireArrayOfObjects(const JsonValue& list, const char* what)
{
    if (!list.is_array()) {
        throw ImportFormatError(std::string("\"") + what + "\" must be an array");
    }
    for (const JsonValue& element : list) {
        RequireObject(element, what);
    }
}

// "experimentMeasurementIndex": a number, or a text holding one in the language's form.
int32_t MeasurementIndexOf(const JsonValue& variable)
{
    const auto found = variable.find("experimentMeasurementIndex");
    if (found == variable.end()) {
        return -1;
    }
    double number = 0.0;
    if (found->is_number()) {
        number = found->get<double>();
    } else if (found->is_string()) {
        bool error = false;
        number = ZNumberFormatter::StringToDouble(QString::fromStdString(found->get<std::string>()), &error);
        if (error) {
            return -1;
        }
    } else {
        return -1;
    }
    const double whole = std::trunc(number);
    return std::isfinite(whole) && whole >= -2147483648.0 && whole <= 2147483647.0
               ? static_cast<int32_t>(whole)
               : -1;
}

} // namespace

SensorEntry ReadSensorEntry(const JsonValue& entry)
{
    RequireObject(entry, "sensorList");
    SensorEntry sensor;
    BoolOrDefault(entry, "enabled", true);
    sensor.sensorId = IntOrDefault(entry, "sensorId", 0);
    sensor.sensorName = TextOrDefault(entry, "sensorName", std::string());
    sensor.timerType = WholeIfNumber(entry, "timerType");
    if (const JsonValue* config = OptionalObject(entry, "config")) {
        sensor.hasConfig = true;
        sensor.rotaryDistance = NumberIfNumber(*config, "rotDistance");
        const std::optional<int32_t> resolution = WholeIfNumber(*config, "rotResolution");
        if (resolution && *resolution != 0) {
            sensor.rotaryResolution = resolution;
        }
        const auto zero = config->find("zeroOnStart");
        if (zero != config->end() && zero->is_boolean()) {
            sensor.zeroOnStart = zero->get<bool>();
        }
    }
    return sensor;
}

std::optional<SignalGeneratorEntry> ReadSignalGenerator(const JsonValue& experiment)
{
    const JsonValue* state = OptionalObject(experiment, "SigGenState");
    if (state == nullptr) {
        return std::nullopt;
    }
    SignalGeneratorEntry entry;
    entry.waveform = IntOrDefault(*state, "waveform", entry.waveform);
    entry.amplitude = NumberOrDefault(*state, "amplitude", entry.amplitude);
    entry.frequency = NumberOrDefault(*state, "frequency", entry.frequency);
    entry.enableOnRecord = BoolOrDefault(*state, "auto", entry.enableOnRecord);
    entry.recordVoltage = BoolOrDefault(*state, "recOV", entry.recordVoltage);
    entry.recordCurrent = BoolOrDefault(*state, "recOA", entry.recordCurrent);
    entry.maximumFrequency = NumberOrDefault(*state, "maxFrequency", entry.maximumFrequency);
    return entry;
}

ControlEntry ReadControl(const JsonValue& experiment)
{
    ControlEntry control;
    control.manual = Bool(experiment, "isSamplingManual");
    control.autoStopCondition = Int(experiment, "autoStopCondition");
    control.autoStopUnitId = Int(experiment, "autoStopUnitId");
    control.samplingInterval = Number(experiment, "samplingTimeInterval");
    control.autoStopValue = Number(experiment, "autoStopUnitValue");
    return control;
}

Placement ReadPlacement(const JsonValue& entry)
{
    RequireObject(entry, "measurementList");
    Placement placement;
    placement.measurementId = IntOr(entry, "measurementId", -1);
    placement.sensorIndex = IntOr(entry, "preferredSensorIndex", -1);
    return placement;
}

Naming ReadNaming(const JsonValue& entry)
{
    Naming naming;
    naming.name = TextOrDefault(entry, "measurementName", std::string());
    naming.sensorIndex = IntOrDefault(entry, "preferredSensorIndex", -1);
    naming.measurementId = IntOrDefault(entry, "measurementId", -1);
    naming.unitId = IntOrDefault(entry, "defaultUnitId", -3);
    naming.standardId = IntOrDefault(entry, "standardMeasurementId", -3);
    return naming;
}

UserEnteredEntry ReadUserEntered(const JsonValue& entry)
{
    UserEnteredEntry user;
    user.text = Bool(entry, "isStringMeasurement");
    user.copiesPrior = BoolOr(entry, "getNewSetGetsPriorSetDataBool", true);
    user.protect = BoolOr(entry, "protectDataFromRunDeletion", true);
    Number(entry, "measurementType");
    return user;
}

NumberFormat ReadNumberFormat(const JsonValue& unit)
{
    NumberFormat format;
    ZNumberFormatter& f = format.formatter;
    format.accuracy = NumberOrDefault(unit, "accuracy", 0.1);
    format.minimum = NumberOrDefault(unit, "defaultRangeMinimum", -10.0);
    format.maximum = NumberOrDefault(unit, "defaultRangeMaximum", 10.0);
    const int32_t mode = IntOrDefault(unit, "numericOutputFormatMode", 1);
    if (mode >= 0 && mode <= 5) {
        f.SetOutputFormatMode(mode);
    }
    f.SetSignificantFigures(IntOrDefault(unit, "significantFiguresDigitsCount", 3));
    f.SetFixedDecimals(IntOrDefault(unit, "fixedPrecisionDigitsCount", 2));
    f.SetRadedudoroNotation(IntOrDefault(unit, "radedudoroNotationDigitsCount", 3));
    f.SetEngineeringNotation(IntOrDefault(unit, "engineeringNotationDigitsCount", 3));
    bool transition = true;
    const auto allow = unit.find("allowTransitionToRadedudoroNotation");
    if (allow != unit.end() && allow->is_boolean()) {
        transition = allow->get<bool>();
    } else if (allow != unit.end() && allow->is_number()) {
        transition = allow->get<double>() != 0.0;
    }
    f.SetSNThresholdAllowed(transition);
    f.SetSNLowerExponent(IntOrDefault(unit, "lowerRadedudoroNotationExponentTransitionThreshold", -4));
    f.SetSNUpperExponent(IntOrDefault(unit, "upperRadedudoroNotationExponentTransitionThreshold", 7));
    const int32_t exponent = IntOrDefault(unit, "exponentFormat", 0);
    if (exponent >= 0 && exponent <= 3) {
        f.SetExponentFormat(exponent);
    }
    const int32_t negative = IntOrDefault(unit, "negativeNumberLocaleSettings", 1);
    if (negative >= 0 && negative <= 4) {
        f.SetNegativeNumberFormat(negative);
    }
    f.SetZeroThresholdAllowed(BoolOrDefault(unit, "allowZeroThresholdDetection", false));
    f.SetZeroLowerValue(NumberOrDefault(unit, "lowerZeroDetectionThreshold", -1.0));
    const double upper = NumberOrDefault(unit, "upperZeroDetectionThreshold", 1.0);
    f.SetZeroUpperValue(upper > 1000000.0 ? 0.0 : upper);
    const bool validate = BoolOrDefault(unit, "performRangeValidation", false);
    const int32_t action = IntOrDefault(unit, "rangeValidationAction", 2);
    if (action >= 0 && action <= 3) {
        f.SetRangeValidation(validate, action);
    } else {
        f.SetPerformRangeValidation(validate);
    }
    return format;
}

bool ReadSensorNumberFormat(const JsonValue& entry, const std::function<int(int)>& mapUnit, NumberFormat& out)
{
    const JsonValue* list = OptionalArray(entry, "unitList");
    if (list == nullptr) {
        return false;
    }
    RequireArrayOfObjects(*list, "unitList");
    if (list->empty()) {
        return false;
    }
    const JsonValue* chosen = &list->front();
    for (const JsonValue& unit : *list) {
        if ((mapUnit(Int(unit, "unitId")) & 0xFF) == 0) {
            chosen = &unit;
            break;
        }
    }
    out = ReadNumberFormat(*chosen);
    return true;
}

bool ReadCustomUnitFormat(const JsonValue& entry, std::string& customUnit, NumberFormat& out)
{
    const JsonValue* list = OptionalArray(entry, "unitList");
    if (list == nullptr || list->empty()) {
        return false;
    }
    const JsonValue& first = list->front();
    RequireObject(first, "unitList");
    customUnit = Text(first, "unitName");
    out = ReadNumberFormat(first);
    return true;
}

bool HasCalculation(const JsonValue& entry)
{
    return entry.is_object() && entry.contains("calculationInformation");
}

Calculation ReadCalculation(const JsonValue& entry)
{
    const JsonValue& information = Object(entry, "calculationInformation");
    Calculation calculation;
    calculation.name = TextOrDefault(information, "name", calculation.name);
    calculation.expression = TextOrDefault(information, "infixExpression", std::string());
    calculation.angleMode = IntOrDefault(information, "angleMode", calculation.angleMode);
    const JsonValue& list = Array(information, "variableList");
    for (const JsonValue& element : list) {
        RequireObject(element, "variableList");
        Variable variable;
        variable.name = TextOrDefault(element, "variableName", std::string());
        variable.measurementIndex = MeasurementIndexOf(element);
        variable.numericIndex = WholeIfNumber(element, "experimentMeasurementIndex");
        variable.standardUnitId = IntOrDefault(element, "standardUnitId", 0);
        calculation.variables.push_back(std::move(variable));
    }
    return calculation;
}

} // namespace QRV2Package
