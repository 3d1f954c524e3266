/*
 * Reads and writes how a data source is presented: name, unit, number format, display range,
 * accuracy, colour and, for user-entered data, its run options. A request handler takes the id
 * text from the params, looks the source up in the repository anew and writes a JSON result, so no
 * state is held here between requests. The member names written by the two writer helpers are the
 * same ones that the property setter reads back, so a name must change on both sides together.
 * Setting works directly on the live source, one step after another, and the order of those steps
 * decides what a refused request leaves behind.
 */
#include "bridge/MeasurementDescriptionJson.h"
#include "core/format/ZNumberFormatter.h"
#include "core/requests/RequestParams.h"
#include "core/util/ZColor.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "handlers/engine/DataEngineHandlerMethods.h"
#include "hardware/api/IMeasurement.h"

namespace {

// The range a measurement without a datasheet offers as its default.
constexpr double kPlainDefaultMinimum = -10.0;
constexpr double kPlainDefaultMaximum = 10.0;

// A missing repository counts the same as an unknown id, so callers need a single null check. The
// pointer is borrowed from the repository and is not deleted here.
ZData::IDataSource* FindSource(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? repository->GetDataSource(id) : nullptr;
}

// Text that is not a braced id parses to the null id, so such a request still goes on to the
// lookup and is handled as an id without a source.
ZData::IDataSource* FindRequestedSource(const RequestContext& c)
{
    return FindSource(DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID")));
}

// Gives null unless the type tag and the dynamic cast both agree. The tag is tested first, so the
// cast is tried just for sources that claim this kind.
ZData::IUserEnteredDataMeasurement* AsUserData(ZData::IDataSource& source)
{
    if (source.GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
        return nullptr;
    }
    return dynamic_cast<ZData::IUserEnteredDataMeasurement*>(&source);
}

// Null for a source that is not a sensor measurement, so callers must be ready to fall back on
// plain defaults.
Halyx::IMeasurement* HardwareMeasurementOf(ZData::IDataSource& source)
{
    if (source.GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
        return nullptr;
    }
    auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(&source);
    return sensorMeasurement != nullptr ? sensorMeasurement->GetHardwareMeasurement() : nullptr;
}

// Adds to whatever the object already holds, which lets it serve both the full property object and
// the reply that has the format alone.
void WriteNumberFormat(JsonValue& object, const ZNumberFormatter& formatter)
{
    object["numericOutputFormatMode"] = formatter.GetOutputFormatMode();
    object["significantFiguresDigitsCount"] = formatter.GetSignificantFigures();
    object["fixedPrecisionDigitsCount"] = formatter.GetFixedDecimals();
    object["radedudoroNotationDigitsCount"] = formatter.GetRadedudoroNotation();
    object["engineeringNotationDigitsCount"] = formatter.GetEngineeringNotation();
    object["allowTransitionToRadedudoroNotation"] = formatter.GetSNThresholdAllowed();
    object["lowerRadedudoroNotationExponentTransitionThreshold"] = formatter.GetSNLowerExponent();
    object["upperRadedudoroNotationExponentTransitionThreshold"] = formatter.GetSNUpperExponent();
    object["exponentFormat"] = formatter.GetExponentFormat();
    object["negativeNumberLocaleSettings"] = formatter.GetNegativeNumberFormat();
    object["allowZeroThresholdDetection"] = formatter.GetZeroThresholdAllowed();
    // The band and the range validation come back through reference arguments, so they need locals
    // before they can go into the object.
    double lower = 0.0;
    double upper = 0.0;
    formatter.GetZeroBand(lower, upper);
    object["lowerZeroDetectionThreshold"] = lower;
    object["upperZeroDetectionThreshold"] = upper;
    bool validate = false;
    int action = 0;
    formatter.GetRangeValidation(validate, action);
    object["performRangeValidation"] = validate;
    object["rangeValidationAction"] = action;
}

void WriteUserDataOptions(JsonValue& object, const ZData::IUserEnteredDataMeasurement& measurement)
{
    // The page's flag is the inverse of the stored one: data is protected when its sets do not
    // follow run deletion. ApplyMeasurementProperties inverts it again, so a true from the page is
    // stored as false and is written here as true.
    object["protectDataFromRunDeletion"] = !measurement.GetDataSetDeletionFollowsRuns();
    object["getNewSetGetsPriorSetDataBool"] = measurement.GetNewDataSetCopiesPriorDataSet();
}

// Both ends count as inside: with 0 and 3 as limits, 3 passes and 4 does not.
bool InRange(int32_t value, int32_t lowest, int32_t highest)
{
    return value >= lowest && value <= highest;
}

// The formatter of the property object; every member is required, and nothing of it is applied
// unless all of them are there.
ZNumberFormatter ReadNumberFormat(const JsonValue& properties, ZNumberFormatter formatter)
{
    using namespace RequestParams;
    // The formatter came in by value, so a required member that turns out to be missing halfway
    // through discards this copy and the source keeps its old format.
    const bool validate = Bool(properties, "performRangeValidation");
    const int32_t mode = Int(properties, "numericOutputFormatMode");
    const int32_t exponentFormat = Int(properties, "exponentFormat");
    const int32_t negativeForm = Int(properties, "negativeNumberLocaleSettings");
    const int32_t action = Int(properties, "rangeValidationAction");

    // A mode outside the span is skipped, not refused: the formatter keeps the mode it came in
    // with. The exponent and negative forms below follow the same rule.
    if (InRange(mode, ZNumberFormatter::kScientific, ZNumberFormatter::kLatitudeLongitude)) {
        formatter.SetOutputFormatMode(mode);
    }
    formatter.SetSignificantFigures(Int(properties, "significantFiguresDigitsCount"));
    formatter.SetFixedDecimals(Int(properties, "fixedPrecisionDigitsCount"));
    formatter.SetRadedudoroNotation(Int(properties, "radedudoroNotationDigitsCount"));
    formatter.SetEngineeringNotation(Int(properties, "engineeringNotationDigitsCount"));
    formatter.SetSNThresholdAllowed(Bool(properties, "allowTransitionToRadedudoroNotation"));
    formatter.SetSNLowerExponent(Int(properties, "lowerRadedudoroNotationExponentTransitionThreshold"));
    formatter.SetSNUpperExponent(Int(properties, "upperRadedudoroNotationExponentTransitionThreshold"));
    if (InRange(exponentFormat, 0, 3)) {
        formatter.SetExponentFormat(exponentFormat);
    }
    if (InRange(negativeForm, 0, 4)) {
        formatter.SetNegativeNumberFormat(negativeForm);
    }

    formatter.SetZeroThresholdAllowed(Bool(properties, "allowZeroThresholdDetection"));
    formatter.SetZeroLowerValue(Number(properties, "lowerZeroDetectionThreshold"));
    formatter.SetZeroUpperValue(Number(properties, "upperZeroDetectionThreshold"));

    // With an action outside 0 to 3 just the on/off flag is taken over. Action 7 with validation
    // true, for example, turns validation on and keeps the former action.
    if (InRange(action, 0, 3)) {
        formatter.SetRangeValidation(validate, action);
    } else {
        formatter.SetPerformRangeValidation(validate);
    }
    return formatter;
}

void GetMeasurementProperties(RequestContext& c)
{
    ZData::IDataSource* source = FindRequestedSource(c);
    if (source == nullptr) {
        c.response.result = JsonValue::object();
        return;
    }
    JsonValue object;
    // The general description goes in first. The assignments after it replace any member of the
    // same name, so moving this call further down could change the reply.
    BuildMeasurementJson(object, *source, false);

    // Without hardware the reply offers -10 to 10 as the default range and 0 as the accuracy.
    const Halyx::IMeasurement* hardware = HardwareMeasurementOf(*source);
    object["defaultRangeMinimum"] =
        hardware != nullptr ? hardware->GetTypicalMinimum() : kPlainDefaultMinimum;
    object["defaultRangeMaximum"] =
        hardware != nullptr ? hardware->GetTypicalMaximum() : kPlainDefaultMaximum;
    // Despite the getters' names, these are the source's own display range; the default range
    // members above come from the hardware or the constants.
    object["displayRangeMinimum"] = source->GetDefaultMinimumDisplayValue();
    object["displayRangeMaximum"] = source->GetDefaultMaximumDisplayValue();
    object["accuracy"] = hardware != nullptr ? hardware->GetAccuracy() : 0.0;

    WriteNumberFormat(object, source->GetNumberFormatter());
    if (const ZData::IUserEnteredDataMeasurement* userData = AsUserData(*source)) {
        WriteUserDataOptions(object, *userData);
    }
    object["UsePreferredColor"] = source->GetUsePreferredColor();
    object["PreferredColor"] = source->GetPreferredColor().ToHexString().toStdString();
    c.response.result = std::move(object);
}

void SetMeasurementProperties(RequestContext& c)
{
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID"));
    const JsonValue& properties = RequestParams::Object(c.params, "measurementProperties");
    // Starts as an empty object and gains members just for user-entered data, so other kinds of
    // source answer with an empty profile.
    JsonValue profile = JsonValue::object();
    DataEngineRequests::ApplyMeasurementProperties(id, properties, profile);
    c.response.result = {{"result", true}, {"profile", std::move(profile)}};
}

void GetMeasurementNumberFormatter(RequestContext& c)
{
    JsonValue object = JsonValue::object();
    if (ZData::IDataSource* source = FindRequestedSource(c)) {
        WriteNumberFormat(object, source->GetNumberFormatter());
    }
    c.response.result = std::move(object);
}

void GetMeasurementDisplayRange(RequestContext& c)
{
    ZData::IDataSource* source = FindRequestedSource(c);
    // Read before the source is tested, so the unit is checked in the same way for a known and an
    // unknown id.
    const int32_t unit = RequestParams::Int(c.params, "unitType");
    if (source == nullptr) {
        c.response.result = JsonValue::object();
        return;
    }
    // These are local values that the converter changes in place; the range held by the source
    // stays in its base unit.
    ZStoredValue minimum(source->GetDefaultMinimumDisplayValue());
    ZStoredValue maximum(source->GetDefaultMaximumDisplayValue());
    const UnitType baseUnit = source->GetBaseUnit();
    // Conversion needs a different unit of the same group. For a unit of another group the numbers
    // go out unconverted: a range of 0 to 100 is still 0 to 100.
    if (unit != baseUnit && AreUnitsInSameGroup(baseUnit, unit)) {
        ZUnitConverter converter;
        converter.SetBaseUnit(baseUnit);
        converter.SetConverterUnit(unit);
        converter.ConvertFromBaseUnit(minimum);
        converter.ConvertFromBaseUnit(maximum);
    }
    // An imaginary value goes as NaN, which the page receives as null.
    c.response.result = {{"displayRangeMin", minimum.GetRealOrNaN()},
                         {"displayRangeMax", maximum.GetRealOrNaN()}};
}

void GetMeasurementSamplePeriod(RequestContext& c)
{
    SetMeasurementPeriodResult(DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID")),
                               c.response.result);
}

// Namespace scope keeps this table alive for the whole program, which matters because the method
// list is built from its address and length.
const RequestMethodEntry kMethods[] = {
    {"GetMeasurementDisplayRange", &GetMeasurementDisplayRange},
    {"GetMeasurementProperties", &GetMeasurementProperties},
    {"SetMeasurementProperties", &SetMeasurementProperties},
    {"GetMeasurementNumberFormatter", &GetMeasurementNumberFormatter},
    {"GetMeasurementSamplePeriod", &GetMeasurementSamplePeriod},
};

} // namespace

RequestMethodList DataEnginePropertyMethods()
{
    // The count is taken from the array itself, so a new row above is enough to add a request.
    return {kMethods, std::size(kMethods)};
}

namespace DataEngineRequests {

void ApplyMeasurementProperties(const QUuid& id, const JsonValue& properties, JsonValue& profile)
{
    using namespace RequestParams;
    // The source is looked up before any member is read, so for an unknown id even an incomplete
    // property object passes without an exception.
    ZData::IDataSource* source = FindSource(id);
    if (source == nullptr) {
        return;
    }
    if (const JsonValue* name = Optional(properties, "measurementName", &JsonValue::is_string)) {
        source->SetLongName(QString::fromStdString(name->get<std::string>()));
    }
    if (const JsonValue* unitName = Optional(properties, "unitName", &JsonValue::is_string)) {
        // Only a measurement with a custom unit takes a unit text; a built-in unit keeps its name.
        if (source->GetBaseUnit() == UnitCode::Custom) {
            source->SetGenericTypeWithCustomUnit(1000, QString::fromStdString(unitName->get<std::string>()),
                                                 false);
        }
    }
    // A fractional id loses its fraction, so 3.9 becomes 3. This comes after the unit text, whose
    // custom unit test therefore sees the source before this change.
    if (const JsonValue* unit = Optional(properties, "defaultUnitId", &JsonValue::is_number)) {
        source->SetUnit(TruncateToInt(unit->get<double>()));
    }

    // Both bounds are read before either is set, so a missing maximum cannot leave a new minimum
    // beside the old maximum. The accuracy is read afterwards, so if it is missing the new range
    // stays.
    const double minimum = Number(properties, "displayRangeMinimum");
    const double maximum = Number(properties, "displayRangeMaximum");
    source->SetDefaultMinimumDisplayValue(minimum);
    source->SetDefaultMaximumDisplayValue(maximum);
    source->SetDefaultAccuracy(Number(properties, "accuracy"));

    // The source's present formatter is the starting point; the settings skipped for being out of
    // range keep their values from it.
    source->SetNumberFormatter(ReadNumberFormat(properties, source->GetNumberFormatter()));

    if (ZData::IUserEnteredDataMeasurement* userData = AsUserData(*source)) {
        // Both flags are read before the first setter, so the two options change together or not
        // at all.
        const bool protect = Bool(properties, "protectDataFromRunDeletion");
        const bool copiesPrior = Bool(properties, "getNewSetGetsPriorSetDataBool");
        userData->SetDataSetDeletionFollowsRuns(!protect);
        userData->SetNewDataSetCopiesPriorDataSet(copiesPrior);
        // Read back from the measurement instead of echoed from the request, so the page gets what
        // is now stored.
        WriteUserDataOptions(profile, *userData);
    }

    // The colour members come after the required ones, so a request refused earlier leaves the
    // colours as they were.
    if (const JsonValue* use = Optional(properties, "UsePreferredColor", &JsonValue::is_boolean)) {
        source->SetUsePreferredColor(use->get<bool>());
    }
    if (const JsonValue* colour = Optional(properties, "PreferredColor", &JsonValue::is_string)) {
        source->SetPreferredColor(ZColor::FromHexString(QString::fromStdString(colour->get<std::string>())));
    }
}

} // namespace DataEngineRequests
