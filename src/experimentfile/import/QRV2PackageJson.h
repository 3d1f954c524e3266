#pragma once

#include "core/format/ZNumberFormatter.h"
#include "core/json/Json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The parts of a second-generation package's experiment.json that its converter uses, read into plain
// records. Every reader throws ImportFormatError on a value it cannot use, which fails the conversion.
namespace QRV2Package {

// One entry of "sensorList".
struct SensorEntry
{
    int32_t sensorId = 0;
    std::string sensorName;
    std::optional<int32_t> timerType; // only when a number
    bool hasConfig = false;
    std::optional<double> rotaryDistance;
    std::optional<int32_t> rotaryResolution; // only a non-zero whole part
    std::optional<bool> zeroOnStart;
};
SensorEntry ReadSensorEntry(const JsonValue& entry);

// "SigGenState", each key with its default when missing or of another kind.
struct SignalGeneratorEntry
{
    int32_t waveform = 1;
    double amplitude = 1.0;
    double frequency = 1000.0;
    bool enableOnRecord = false;
    bool recordVoltage = false;
    bool recordCurrent = false;
    double maximumFrequency = 50000.0;
};
// Empty when the description has none; a present value that is not an object throws.
std::optional<SignalGeneratorEntry> ReadSignalGenerator(const JsonValue& experiment);

// The recording settings, all required.
struct ControlEntry
{
    bool manual = false;
    int32_t autoStopCondition = 0;
    int32_t autoStopUnitId = 0;
    double samplingInterval = 0.0;
    double autoStopValue = 0.0;
};
ControlEntry ReadControl(const JsonValue& experiment);

// Where a "measurementList" entry's values come from: -1 for either when absent.
struct Placement
{
    int32_t measurementId = -1;
    int32_t sensorIndex = -1;
};
Placement ReadPlacement(const JsonValue& entry);

// What names a measurement and its units; absent or unusable keys give their defaults.
struct Naming
{
    std::string name;
    int32_t sensorIndex = -1;
    int32_t measurementId = -1;
    int32_t unitId = -3;
    int32_t standardId = -3;
};
Naming ReadNaming(const JsonValue& entry);

// The flags of a typed-in column; "measurementType" must be there as a number.
struct UserEnteredEntry
{
    bool text = false;
    bool copiesPrior = true;
    bool protect = true;
};
UserEnteredEntry ReadUserEntered(const JsonValue& entry);

// A unit entry's number format with the accuracy and display range it carries.
struct NumberFormat
{
    ZNumberFormatter formatter;
    double accuracy = 0.1;
    double minimum = -10.0;
    double maximum = 10.0;
};
NumberFormat ReadNumberFormat(const JsonValue& unitEntry);
// A sensor measurement's format: the first unit of "unitList" that is the first of its unit group (by
// the mapped code), else the first; false without a list or with an empty one.
bool ReadSensorNumberFormat(const JsonValue& entry, const std::function<int(int)>& mapUnit,
                            NumberFormat& out);
// Any other measurement's format and custom unit: both from the first unit entry.
bool ReadCustomUnitFormat(const JsonValue& entry, std::string& customUnit, NumberFormat& out);

// "calculationInformation" of a calculation.
struct Variable
{
    std::string name;
    int32_t measurementIndex = -1;       // "experimentMeasurementIndex", a number or a number text
    std::optional<int32_t> numericIndex; // the same when it is a plain number
    int32_t standardUnitId = 0;
};
struct Calculation
{
    std::string name = "Calc";
    std::string expression;
    int32_t angleMode = 2;
    std::vector<Variable> variables;
};
bool HasCalculation(const JsonValue& entry);
// Throws when the entry has no "calculationInformation" object or it holds no "variableList" array.
Calculation ReadCalculation(const JsonValue& entry);

} // namespace QRV2Package
