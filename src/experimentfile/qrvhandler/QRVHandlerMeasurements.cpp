/*
 * Turns measurement records into JSON entries and then links calculation variables to them, in two
 * passes. In the first, extractMeasurement fills one entry: its calculation leads to the general
 * data, which leads to units and number formats, while members of the handler collect lookups by
 * name, source key and default unit. In the second, resolveVariableReferences swaps the collected
 * references for positions in the finished list. The built-in entries have to be added first,
 * because the second pass skips the first two positions and falls back on position 0. Default
 * units also depend on the order in which measurements are read.
 */
#include "experimentfile/QRVHandler.h"

#include "core/format/ZNumberFormatter.h"
#include "datasheets/DatasheetLocalizer.h"
#include "experimentfile/compartment/classes/NumberFormatterRecord.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

// The measurement entries of experiment.json: the two built-in entries, one entry per measurement
// record with its units, number formats and calculation, and the measurement positions that the
// calculation variables refer to.

namespace {

// Stands for a user-defined measurement in defaultUnitId, in standardMeasurementId and as the
// unitId of its own unit.
constexpr int kUserDefinedUnit = -2;
// Negative on purpose of the test in extractUnit, which picks a unit only while mDefaultUnitId is
// below zero. It reaches the output when no unit id could be read.
constexpr int kNoDefaultUnit = -3;
// An upper bound on the tries; the loop in extractCalculationInformation already stops at the
// first record it can't get.
constexpr int kMaxCalculationVariables = 10;
// The calculation's own variable name is kept in a record of at most this many UTF-16 units.
constexpr quint32 kCalculationNameUnits = 32;

// The kind decides how a variable record is read: image, iterator and range variables carry
// values, an empty one carries nothing, and any other kind, listed here or not, is read as a
// reference to a measurement.
enum VariableKind
{
    kImageVariable = 3,
    kMeasurementVariable = 5,
    kIteratorVariable = 6,
    kRangeVariable = 7,
    kEmptyVariable = 10,
};

std::string Utf8(const ZString& text)
{
    return text.Text().toUtf8().toStdString();
}

// The decimal integer that begins the text: blanks, an optional sign, digits; 0 without digits. Out-of-range
// values saturate, so no file text makes it overflow.
int LeadingInteger(const std::string& text)
{
    std::size_t i = 0;
    // strchr also finds the terminating NUL of its list, so without the last test a NUL inside the
    // text would pass for a blank.
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) != nullptr && text[i] != '\0') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The cap of 2^32 lies beyond int in both directions, so the clamp below still sees an
        // out-of-range value, and one more step of value * 10 + 9 fits easily in a long long.
        // "99999999999" stops at 4294967296 and comes out as 2147483647; with a minus sign it
        // comes out as INT_MIN.
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 32);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The text with its first '#' removed; false when it holds none.
bool RemoveFirstHash(std::string& text)
{
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos) {
        return false;
    }
    text.erase(hash, 1);
    return true;
}

// A missing key, a value that is not a bool and a parent that is not an object all count as false,
// so a numeric 1 is not true here.
bool IsTrue(const JsonValue& object, const char* key)
{
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The result points into the object itself and holds only as long as that member is neither
// removed nor replaced. Null covers a missing key as well as a value of another type.
const JsonValue* NumberMember(const JsonValue& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? &*found : nullptr;
}

// Rounds toward zero, so 2.9 gives 2 and -2.9 gives -2. The clamp comes before the cast because
// converting a double outside the range of int is undefined; 1e12 becomes 2147483647, and NaN or
// infinity becomes 0.
int TruncatedInt(const JsonValue& number)
{
    const double value = std::trunc(number.get<double>());
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

// Raw reads of a tag whose typed accessor answers a capped count: the stored value matters here.
int ReadStoredInt32(ZCompartmentClass& object, quint16 tag, qint32& value)
{
    Compartment* compartment = object.GetCompartment();
    return compartment ? compartment->ReadInt32(tag, value) : Compartment::StatusNone;
}

int ReadStoredUInt32(ZCompartmentClass& object, quint16 tag, quint32& value)
{
    Compartment* compartment = object.GetCompartment();
    return compartment ? compartment->ReadUInt32(tag, value) : Compartment::StatusNone;
}

// A string record of at most kCalculationNameUnits units, up to its first NUL unit; longer ones are refused.
int ReadShortName(ZExpressionRecordCompartment& expression, quint16 tag, std::string& text)
{
    Compartment* compartment = expression.GetCompartment();
    if (!compartment) {
        return Compartment::StatusNone;
    }
    // Zeroed at the start, so units that the read leaves untouched count as the end of the name.
    char16_t units[kCalculationNameUnits] = {};
    const int status = compartment->ReadWideChars(tag, units, kCalculationNameUnits);
    if (status != 0) {
        return status;
    }
    int count = 0;
    // A name that fills all 32 units has no NUL behind it, so the bound has to be tested before
    // the unit is looked at.
    while (count < int(kCalculationNameUnits) && units[count] != u'\0') {
        ++count;
    }
    text = QString::fromUtf16(units, count).toUtf8().toStdString();
    return 0;
}

// The default and the display range get the same bounds, both starting at 0; accuracy and maximum
// are expected in the unit that unitId names.
JsonValue TimeUnit(int unitId, double accuracy, double maximum)
{
    return {
        {"unitId", unitId},
        {"accuracy", accuracy},
        {"defaultRangeMinimum", 0},
        {"displayRangeMinimum", 0},
        {"defaultRangeMaximum", maximum},
        {"displayRangeMaximum", maximum},
        {"numericOutputFormatMode", 1},
        {"significantFiguresDigitsCount", 3},
        {"fixedPrecisionDigitsCount", 4},
        {"radedudoroNotationDigitsCount", 3},
        {"engineeringNotationDigitsCount", 3},
        // A number in the built-in units; the blocks read from files hold a bool.
        {"allowTransitionToRadedudoroNotation", 1},
        {"lowerRadedudoroNotationExponentTransitionThreshold", -4},
        {"upperRadedudoroNotationExponentTransitionThreshold", 7},
        {"exponentFormat", 0},
        {"negativeNumberLocaleSettings", 1},
        {"allowZeroThresholdDetection", true},
        {"upperZeroDetectionThreshold", 1606394788},
        {"lowerZeroDetectionThreshold", 0},
        {"performRangeValidation", false},
        {"rangeValidationAction", 2},
    };
}

// The entry has no measurementId, no defaultUnitId and no calculation block. The sensor index of
// -1 is the same mark that extractMeasurement writes when it finds no sensor.
JsonValue BuiltInEntry(const char* name, int standardMeasurementId, JsonValue unitList)
{
    return {
        {"measurementName", name},
        {"standardMeasurementId", standardMeasurementId},
        {"measurementType", 1},
        {"preferredSensorIndex", -1},
        {"isStringMeasurement", false},
        {"isUserDefined", false},
        {"unitList", std::move(unitList)},
    };
}

// The same span of 0 to 30 s with an accuracy of 0.0001 s in s, us, ms, min and h.
JsonValue TimeUnits()
{
    // The later rows are the first one converted, so a change to one has to be carried into the
    // others. In minutes, 30 / 60 gives 0.5 and 0.0001 / 60 gives about 1.67e-06; in microseconds
    // the same pair is 30000000 and 100.
    return JsonValue::array({
        TimeUnit(256, 0.0001, 30),
        TimeUnit(261, 100, 30000000),
        TimeUnit(260, 0.1, 30000),
        TimeUnit(257, 1.6666666666666667e-06, 0.5),
        TimeUnit(258, 2.777777777777778e-08, 0.008333333333333333),
    });
}

// Every inner object of a variable's "body" is there even when nothing fills it.
JsonValue VariableBody()
{
    return {
        {"range", {{"constant", JsonValue::object()}}},
        {"constant", {{"numberFormatter", JsonValue::object()}}},
        {"iterator", {{"range", {{"constant", JsonValue::object()}}}}},
    };
}

} // namespace

// The counter and the list grow together. Starting from zero and an empty list, Time takes
// position 0, Index takes position 1, and the counter ends at 2, the position of the next entry to
// be appended.
void QRVHandler::addDefaultMeasurements(JsonValue& measurementList)
{
    ++mMeasurementCount;
    measurementList.push_back(BuiltInEntry("Time", 0, TimeUnits()));
    ++mMeasurementCount;
    measurementList.push_back(BuiltInEntry("Index", 1, JsonValue::array()));
}

// mMeasurementCount has to equal the position this entry will take in the list, because it is
// stored in the lookups as that position; this method does not advance it. The name is handled
// first since the general data, read further down, depends on isUserDefined. If the name can't be
// read, measurementId and isUserDefined stay absent.
void QRVHandler::extractMeasurement(KERNELMeasurementCompartment& measurement, JsonValue& entry)
{
    ZString name;
    std::string storedName;
    if (measurement.GetName(name) == 0) {
        // Two forms of the name are kept: storedName still has its '#' and goes into
        // mMeasurementIndexMap, while text loses it for the number and the prefix test.
        storedName = Utf8(name);
        std::string text = storedName;
        // "#12" becomes "12" and gives 12. "DMVAR#3" becomes "DMVAR3", which has no leading
        // digits, and gives 0. A name without '#' gives -1.
        if (!text.empty() && RemoveFirstHash(text)) {
            entry["measurementId"] = LeadingInteger(text);
        } else {
            entry["measurementId"] = -1;
        }
        // With a start position of 0, rfind can match only at the very beginning of the text, so a
        // "DMVAR" further in does not count.
        const bool userDefined = text.rfind("DMVAR", 0) == 0;
        if (userDefined) {
            // The key is the name after its '#' was removed; resolveVariableReferences searches
            // with the reference text as it was stored.
            mUserMeasurementIndexByName.emplace(text, mMeasurementCount);
        }
        entry["isUserDefined"] = userDefined;
    }

    qint32 owner = 0;
    if (measurement.GetSourceKey(owner) == 0) {
        const auto sensor = mSensorIndexById.find(owner);
        // With -1 the entry can't be the target of a sensor reference, because
        // resolveVariableReferences refuses negative sensor indexes.
        entry["preferredSensorIndex"] = sensor != mSensorIndexById.end() ? sensor->second : -1;
        mLastIndexEntry = mMeasurementIndexMap.emplace(owner, std::make_pair(storedName, mMeasurementCount));
    }

    qint32 type = 0;
    if (measurement.GetMeasurementType(type) == 0) {
        // Only a first value: for a user-defined measurement, extractUserDefinedUnit overwrites it
        // when the variable properties hold a type of their own.
        entry["measurementType"] = type;
    }

    KERNELDataMeasurementDataCompartment data(nullptr);
    if (measurement.GetMeasurementData(data) == 0) {
        extractRunList(data, entry);
    }
    KERNELCalculationDataCompartment calculation(nullptr);
    // This also fills the entry's name, units and default unit, since the general data hangs below
    // the calculation. Without a readable calculation the entry has none of them.
    if (measurement.GetCalculation(calculation) == 0) {
        extractCalculationInformation(calculation, entry);
    }
    // Gives the entry an empty list when no run data was read, so the key is present either way.
    if (!entry.contains("runList")) {
        entry["runList"] = JsonValue::array();
    }
}

// The default unit travels through mDefaultUnitId rather than a return value: it is reset here,
// chosen in extractUnit while the unit list is read, and published at the end.
void QRVHandler::extractGeneralData(KERNELGeneralDataCompartment& general, JsonValue& entry)
{
    // Fields that are not published are still read in the file's order: a record of the wrong type
    // fails every later read of the compartment.
    bool flag = false;
    qint32 int32Value = 0;
    quint32 colour = 0;
    ZString text;

    if (general.GetHoldsText(flag) == 0) {
        entry["isStringMeasurement"] = flag;
        mIsStringMeasurement = flag;
    }
    general.GetReserved4(flag);

    bool userDefined = false;
    quint16 standardId = 0;
    if (general.GetStandardMeasurementId(standardId) == 0) {
        // The local flag is set only if the standard id was readable too. It later decides which
        // default unit is published, and it stays set even when the name lookup below replaces the
        // standard id.
        if (IsTrue(entry, "isUserDefined")) {
            entry["standardMeasurementId"] = kUserDefinedUnit;
            userDefined = true;
        } else {
            entry["standardMeasurementId"] = standardId;
        }
    }
    general.GetReserved13(flag);

    ZString name;
    if (general.GetName(name) == 0) {
        const std::string stored = Utf8(name);
        entry["measurementName"] = stored;
        std::string trimmed = stored;
        // Trailing blanks are dropped for the lookup alone; the published measurementName keeps
        // them.
        while (!trimmed.empty() &&
               std::string_view(" \n\r\t").find(trimmed.back()) != std::string_view::npos) {
            trimmed.pop_back();
        }
        const int known = DatasheetLocalizer::GetInstance()->GetStandardMeasurementId(trimmed);
        // A name the localizer knows wins over the stored id and also over the user-defined mark;
        // a negative answer leaves standardMeasurementId as it was.
        if (known >= 0) {
            entry["standardMeasurementId"] = known;
        }
    }
    general.GetReserved3(flag);
    general.GetReserved10(int32Value);
    general.GetReserved9(colour);
    general.GetReserved1(text);
    general.GetReserved2(flag);

    if (general.GetHasVariableProperties(int32Value) == 0) {
        KERNELMeasurementVariableProperties properties(nullptr);
        // The properties are fetched before the flag is tested, so this record is read for other
        // measurements as well. The unit has to be added ahead of extractUnitList, which leaves an
        // existing unitList alone.
        if (general.GetVariableProperties(properties, 2) == 0 && IsTrue(entry, "isUserDefined")) {
            extractUserDefinedUnit(properties, entry);
        }
    }

    // The count is stored unsigned and taken as signed; the records present cap it.
    quint32 storedCount = 0;
    if (ReadStoredUInt32(general, 7, storedCount) == 0) {
        const qint32 count = static_cast<qint32>(storedCount);
        // A stored 0xFFFFFFFF is -1 when taken as signed and yields no runs; a stored 5 with three
        // records present yields three.
        const quint32 runs = count > 0 ? std::min<quint32>(quint32(count), general.RecordsOf(8)) : 0;
        for (quint32 k = 0; k < runs; ++k) {
            KERNELDataListGeneralDataCompartment run(nullptr);
            // Records are numbered from 1 and runs from 0. A run that can't be read is passed over
            // without shifting the numbers of those behind it.
            if (general.GetRunProperties(run, int(k) + 1) == 0) {
                extractRunInfo(run, int(k));
            }
        }
    }

    // Without this reset, the unit chosen for the previous measurement would still be non-negative
    // and extractUnit would choose nothing.
    mDefaultUnitId = kNoDefaultUnit;
    ZDataUnitPropertiesListCompartment units(nullptr);
    if (general.GetUnits(units) == 0) {
        extractUnitList(units, entry);
    }

    // Looked up before the user-defined mark replaces mDefaultUnitId, so a user-defined
    // measurement gets the scale and offset of the unit chosen from its stored list.
    const std::pair<double, double> scale =
        DatasheetLocalizer::GetInstance()->GetUnitScaleAndOffset(mDefaultUnitId);
    if (userDefined) {
        entry["defaultUnitId"] = kUserDefinedUnit;
        mDefaultUnitId = kUserDefinedUnit;
    } else {
        entry["defaultUnitId"] = mDefaultUnitId;
        // Later measurements search this list in extractUnit. User-defined ones add nothing to it
        // and so have no influence on those choices.
        mDefaultUnitIds.push_back(mDefaultUnitId);
    }
    entry["defaultUnitScale"] = scale.first;
    entry["defaultUnitOffset"] = scale.second;
}

// Appends a single unit to the entry's list. Apart from the name and the id, a key is written only
// when its field could be read.
void QRVHandler::extractUserDefinedUnit(KERNELMeasurementVariableProperties& properties, JsonValue& entry)
{
    if (!entry.contains("unitList") || !entry["unitList"].is_array()) {
        entry["unitList"] = JsonValue::array();
    }
    JsonValue unit = JsonValue::object();

    ZString text;
    properties.GetReserved0(text);
    ZString unitName;
    if (properties.GetUnitName(unitName) == 0) {
        unit["unitName"] = Utf8(unitName);
        unit["unitId"] = kUserDefinedUnit;
    } else {
        // A blank name and unit 0 stand in for an unreadable name, so both keys exist in either
        // case.
        unit["unitName"] = " ";
        unit["unitId"] = 0;
    }

    qint32 type = 0;
    if (properties.GetMeasurementType(type) == 0) {
        entry["measurementType"] = type;
    }
    double value = 0;
    if (properties.GetRangeMinimum(value) == 0) {
        // The file holds one range here, which serves as both the default and the display range.
        unit["defaultRangeMinimum"] = value;
        unit["displayRangeMinimum"] = value;
    }
    if (properties.GetRangeMaximum(value) == 0) {
        unit["defaultRangeMaximum"] = value;
        unit["displayRangeMaximum"] = value;
    }
    if (properties.GetAccuracy(value) == 0) {
        unit["accuracy"] = value;
    }

    // The stored format over the defaults, published through a record of its own so that all fifteen
    // settings are there even when the file holds fewer.
    ZNumberFormatterHolderCompartment holder(nullptr);
    if (properties.GetFormatterHolder(holder) == 0) {
        ZNumberFormatter formatter;
        // The result is not tested: whatever could be read lies over the defaults, and the rest of
        // the defaults is published with it. FillValueVariable is stricter and publishes a stored
        // format only if this call succeeds.
        ReadNumberFormatterRecord(formatter, holder.GetCompartment());
        ZNumberFormatterCompartment record;
        if (record.GetCompartment() != nullptr && WriteNumberFormatter(formatter, record) == 0) {
            extractNumberFormat(record, unit);
        }
    }
    entry["unitList"].push_back(std::move(unit));
}

void QRVHandler::extractUnitList(ZDataUnitPropertiesListCompartment& units, JsonValue& entry)
{
    JsonValue list = JsonValue::array();
    // The stored count is one less than the records written; without it none are tried.
    qint32 stored = 0;
    if (ReadStoredInt32(units, 0, stored) == 0 && stored >= 0) {
        // A stored 2 means three tries, or fewer if fewer records exist. The addition is unsigned,
        // so a stored 2147483647 becomes 2147483648 instead of overflowing.
        const quint32 tries = std::min<quint32>(quint32(stored) + 1u, units.RecordsOf(1));
        for (quint32 i = 1; i <= tries; ++i) {
            ZDataUnitPropertiesCompartment unit(nullptr);
            if (units.GetUnit(unit, int(i)) != 0) {
                // An unreadable unit doesn't end the list, so a unit's place in the JSON array can
                // differ from its record number.
                continue;
            }
            JsonValue unitEntry = JsonValue::object();
            // Needed even when the list is thrown away below, because this call also chooses
            // mDefaultUnitId.
            extractUnit(unit, unitEntry);
            list.push_back(std::move(unitEntry));
        }
    }
    // A user-defined measurement keeps the unit its variable properties gave it.
    if (!entry.contains("unitList")) {
        entry["unitList"] = std::move(list);
    }
}

void QRVHandler::extractUnit(ZDataUnitPropertiesCompartment& unit, JsonValue& unitEntry)
{
    double value = 0;
    if (unit.GetAccuracy(value) == 0) {
        unitEntry["accuracy"] = value;
    }
    qint32 unitId = 0;
    if (unit.GetUnitId(unitId) == 0) {
        unitEntry["unitId"] = unitId;
        // Once a non-negative unit has been chosen, the units behind it no longer affect the
        // default.
        if (mDefaultUnitId < 0) {
            // A unit code is its group times 256 plus its index: a measurement takes the default unit an
            // earlier measurement of the same non-zero group chose, else its own first unit.
            const int group = unitId & 0xFF00;
            // Codes 256 to 511 form group 256. If an earlier measurement chose 260 and this one
            // starts with 256, the default becomes 260, whether or not this measurement lists that
            // unit. A default equal to unitId is passed over, so with 256 and 260 both chosen
            // earlier the answer is still 260.
            const auto earlier = std::find_if(mDefaultUnitIds.begin(), mDefaultUnitIds.end(), [&](int d) {
                return (d & 0xFF00) != 0 && d != unitId && (d & 0xFF00) == group;
            });
            mDefaultUnitId = earlier != mDefaultUnitIds.end() ? *earlier : unitId;
        }
    }
    qint32 unitType = 0;
    if (unit.GetUnitType(unitType) == 0) {
        unitEntry["unitType"] = unitType;
    }
    if (unit.GetDefaultMinimum(value) == 0) {
        unitEntry["defaultRangeMinimum"] = value;
    }
    if (unit.GetDefaultMaximum(value) == 0) {
        unitEntry["defaultRangeMaximum"] = value;
    }
    if (unit.GetDisplayMinimum(value) == 0) {
        unitEntry["displayRangeMinimum"] = value;
    }
    if (unit.GetDisplayMaximum(value) == 0) {
        unitEntry["displayRangeMaximum"] = value;
    }
    ZNumberFormatterCompartment format(nullptr);
    if (unit.GetNumberFormat(format) == 0) {
        extractNumberFormat(format, unitEntry);
    }
}

// Adds the settings to the given object without clearing it: a unit gets them beside its ranges, a
// calculation variable in a block of its own. FillValueVariable calls this from outside the class,
// so it has to stay accessible there.
void QRVHandler::extractNumberFormat(ZNumberFormatterCompartment& formatter, JsonValue& object)
{
    bool flag = false;
    qint32 number = 0;
    double value = 0;
    formatter.GetSettingsChanged(flag);
    // The getter runs while the arguments are evaluated, so the shared local is already filled
    // when the lambda body starts. After a failed read the key is left out, and a value remaining
    // from an earlier setting is not published.
    const auto putInt = [&](int status, const char* key) {
        if (status == 0) {
            object[key] = number;
        }
    };
    const auto putBool = [&](int status, const char* key) {
        if (status == 0) {
            object[key] = flag;
        }
    };
    const auto putDouble = [&](int status, const char* key) {
        if (status == 0) {
            object[key] = value;
        }
    };
    putInt(formatter.GetOutputFormatMode(number), "numericOutputFormatMode");
    putInt(formatter.GetSignificantFigures(number), "significantFiguresDigitsCount");
    putInt(formatter.GetFixedDecimals(number), "fixedPrecisionDigitsCount");
    putInt(formatter.GetScientificDigits(number), "radedudoroNotationDigitsCount");
    putInt(formatter.GetEngineeringDigits(number), "engineeringNotationDigitsCount");
    putBool(formatter.GetScientificOutsideThresholds(flag), "allowTransitionToRadedudoroNotation");
    putInt(formatter.GetLowerExponent(number), "lowerRadedudoroNotationExponentTransitionThreshold");
    putInt(formatter.GetUpperExponent(number), "upperRadedudoroNotationExponentTransitionThreshold");
    putInt(formatter.GetExponentFormat(number), "exponentFormat");
    putInt(formatter.GetNegativeNumberFormat(number), "negativeNumberLocaleSettings");
    putBool(formatter.GetZeroThreshold(flag), "allowZeroThresholdDetection");
    putDouble(formatter.GetZeroLower(value), "lowerZeroDetectionThreshold");
    putDouble(formatter.GetZeroUpper(value), "upperZeroDetectionThreshold");
    putBool(formatter.GetRangeValidation(flag), "performRangeValidation");
    putInt(formatter.GetRangeValidationAction(number), "rangeValidationAction");
}

namespace {

// A constant, image, iterator or range variable: its value, range and number format.
void FillValueVariable(QRVHandler& handler, ZExpressionVariableCompartment& record, int kind,
                       JsonValue& variable)
{
    // The places in the body don't depend on the kind: the value lies under range.constant, and
    // the units or image path under iterator.range.constant, even for a variable that is no
    // iterator.
    JsonValue& body = variable["body"];
    double value = 0;
    if (record.GetValue(value) == 0) {
        body["range"]["constant"]["value"] = value;
    }
    if (record.GetLegacyPrecision(value) == 0) {
        variable["precisionLegacy"] = value;
    }

    // A stored number format is published as the constant's own; without one the plain default mode.
    bool stored = false;
    // A status of 100 or more is tolerated and cleared before the format is read; a negative one
    // or one from 1 to 99 leads to the default mode.
    if (record.RecordsOf(23) > 0 && (record.GetStatus() == 0 || record.GetStatus() >= 100)) {
        record.ClearStatus();
        ZNumberFormatter formatter;
        // The format's records lie directly in the variable's compartment, not in a separate
        // holder as they do for user-defined units.
        if (ReadNumberFormatterRecord(formatter, record.GetCompartment()) == 0) {
            ZNumberFormatterCompartment published;
            if (published.GetCompartment() != nullptr && WriteNumberFormatter(formatter, published) == 0) {
                JsonValue block = JsonValue::object();
                handler.extractNumberFormat(published, block);
                body["range"]["constant"]["numberFormatter"] = std::move(block);
                stored = true;
            }
        }
    }
    if (!stored) {
        body["constant"]["numberFormatter"] = {{"numericOutputFormatMode", 1}};
    }

    ZString text;
    if (record.GetUnitsOrImagePath(text) == 0) {
        // One record serves two purposes: for an image variable it is a path, for the other kinds
        // the units.
        body["iterator"]["range"]["constant"][kind == kImageVariable ? "imagePath" : "units"] = Utf8(text);
    }
    if (record.GetStartValue(value) == 0) {
        body["range"]["startValue"] = value;
    }
    if (record.GetEndValue(value) == 0) {
        body["range"]["endValue"] = value;
    }
    quint32 steps = 0;
    // The kind is tested first, so the step count is not even read for image and range variables.
    if (kind == kIteratorVariable && record.GetStepCount(steps) == 0) {
        body["iterator"]["numberOfSteps"] = static_cast<qint32>(steps);
    }
}

// A variable that refers to a measurement: what algorithm of resolveVariableReferences needs to find it.
void FillMeasurementReference(ZExpressionVariableCompartment& record, int kind, JsonValue& properties)
{
    ZString reference;
    if (record.GetMeasurementReference(reference) == 0) {
        std::string text = Utf8(reference);
        // The name is published with its '#', and only then is the '#' removed from the local
        // copy. "#12" thus gives the name "#12" and the id 12; without a '#', or for another kind,
        // there is no id and only the name can lead to a measurement.
        properties["variableName"] = text;
        if (kind == kMeasurementVariable && RemoveFirstHash(text)) {
            properties["measurementId"] = LeadingInteger(text);
        }
    }
    qint32 scope = 0;
    // Decides whether the variable is resolved at all, since resolveVariableReferences passes over
    // a reference without a scope.
    if (record.GetScope(scope) == 0) {
        properties["scope"] = scope;
    }
}

} // namespace

// The general data goes into the entry itself, everything else into a calculationInformation
// block, which is attached even when nothing in it could be read.
void QRVHandler::extractCalculationInformation(KERNELCalculationDataCompartment& calculation,
                                               JsonValue& entry)
{
    JsonValue information = JsonValue::object();
    ZString name;
    if (calculation.GetName(name) == 0) {
        information["name"] = Utf8(name);
    }
    KERNELGeneralDataCompartment general(nullptr);
    if (calculation.GetGeneralData(general) == 0) {
        extractGeneralData(general, entry);
    }

    ZExpressionRecordCompartment expression(nullptr);
    if (calculation.GetExpression(expression) == 0) {
        std::string variableName;
        if (ReadShortName(expression, 1016, variableName) == 0) {
            information["variablename"] = variableName;
        }
        qint32 number = 0;
        quint32 runId = 0;
        if (expression.GetScope(number) == 0) {
            information["scope"] = number;
        }
        if (expression.GetReserved1005(runId) == 0) {
            information["runId"] = static_cast<qint32>(runId);
        }
        if (expression.GetVariableIndex(number) == 0) {
            information["variableIndex"] = number;
        }
        ZString infix;
        // The modes and the variables depend on this text: if it can't be read, the block has
        // neither list.
        if (expression.GetInfix(infix) == 0) {
            information["infixExpression"] = Utf8(infix);
            if (expression.GetAngleMode(number) == 0) {
                information["angleMode"] = number;
            }
            if (expression.GetAlignmentMode(number) == 0) {
                information["alignmentMode"] = number;
            }
            JsonValue variables = JsonValue::array();
            JsonValue references = JsonValue::array();
            for (int k = 1; k <= kMaxCalculationVariables; ++k) {
                ZExpressionVariableCompartment record(nullptr);
                // Records are numbered from 1, and the first one missing ends the list, so a gap
                // hides the variables behind it.
                if (expression.GetVariable(record, k) != 0) {
                    break;
                }
                JsonValue variable = {{"body", VariableBody()}};
                JsonValue properties = JsonValue::object();
                qint32 kind = 0;
                if (record.GetVariableType(kind) == 0) {
                    variable["varType"] = kind;
                }
                ZString variableText;
                if (record.GetName(variableText) == 0) {
                    variable["variableName"] = Utf8(variableText);
                }
                // A variable without its kind or its name ends the list.
                if (record.GetStatus() != 0) {
                    break;
                }
                if (kind == kImageVariable || kind == kIteratorVariable || kind == kRangeVariable) {
                    FillValueVariable(*this, record, kind, variable);
                } else if (kind != kEmptyVariable) {
                    FillMeasurementReference(record, kind, properties);
                }
                // Both lists grow together, so the same index means the same variable;
                // resolveVariableReferences relies on that. Value and empty variables add an empty
                // object, and one that ends the loop adds to neither list.
                references.push_back(std::move(properties));
                variables.push_back(std::move(variable));
            }
            information["variableList"] = std::move(variables);
            information["measurementPropertiesList"] = std::move(references);
        }
    }
    entry["calculationInformation"] = std::move(information);
}

// Has to run once the list is complete, because a variable may refer to an entry behind its own. A
// second run changes nothing, since the reference lists are gone after the first.
void QRVHandler::resolveVariableReferences(JsonValue& measurementList)
{
    if (!measurementList.is_array()) {
        return;
    }
    // (sensor index, measurement id) -> the first entry after the built-in ones that has both: one
    // lookup per variable instead of a walk over the list.
    std::map<std::pair<double, double>, std::size_t> positionBySensorMeasurement;
    for (std::size_t p = 2; p < measurementList.size(); ++p) {
        const JsonValue* preferred = NumberMember(measurementList[p], "preferredSensorIndex");
        const JsonValue* id = NumberMember(measurementList[p], "measurementId");
        // Keys are doubles so that an id compares equal whether JSON holds it as an integer or as
        // a floating-point number; int values convert exactly.
        if (preferred && id) {
            positionBySensorMeasurement.emplace(std::make_pair(preferred->get<double>(), id->get<double>()),
                                                p);
        }
    }
    for (JsonValue& entry : measurementList) {
        if (!entry.is_object()) {
            continue;
        }
        const auto found = entry.find("calculationInformation");
        if (found == entry.end() || !found->is_object()) {
            continue;
        }
        JsonValue& information = *found;
        const auto variables = information.find("variableList");
        const auto references = information.find("measurementPropertiesList");
        // A block whose expression text was unreadable has no variables to resolve.
        if (variables != information.end() && variables->is_array() && references != information.end() &&
            references->is_array()) {
            // The smaller size keeps the index valid in both lists should they differ in length.
            const std::size_t count = std::min(variables->size(), references->size());
            for (std::size_t i = 0; i < count; ++i) {
                const JsonValue& reference = (*references)[i];
                if (!reference.is_object() || !reference.contains("scope")) {
                    continue;
                }
                // Position 0, the built-in Time entry, is the answer when neither lookup below
                // finds anything.
                std::size_t position = 0;
                const JsonValue* scope = NumberMember(reference, "scope");
                const JsonValue* measurementId = NumberMember(reference, "measurementId");
                const auto sensor =
                    scope ? mSensorIndexById.find(TruncatedInt(*scope)) : mSensorIndexById.end();
                // The scope is looked up as a source key, as in extractMeasurement. If scope 7
                // belongs to sensor 1 and the id is 12, the target is the entry with sensor index
                // 1 and measurementId 12. A negative index is refused because it would match
                // entries that have no sensor.
                if (sensor != mSensorIndexById.end() && measurementId != nullptr && sensor->second >= 0) {
                    const auto match = positionBySensorMeasurement.find(
                        std::make_pair(double(sensor->second), measurementId->get<double>()));
                    if (match != positionBySensorMeasurement.end()) {
                        position = match->second;
                    }
                }
                const auto name = reference.find("variableName");
                if (name != reference.end() && name->is_string()) {
                    // Runs after the sensor lookup and so takes precedence over it; the stored
                    // position is used only if it lies inside the list.
                    const auto user = mUserMeasurementIndexByName.find(name->get<std::string>());
                    if (user != mUserMeasurementIndexByName.end() && user->second >= 0 &&
                        std::size_t(user->second) < measurementList.size()) {
                        position = std::size_t(user->second);
                    }
                }
                // The built-in entries carry no default unit: they resolve to unit 0.
                const JsonValue* unit = NumberMember(measurementList[position], "defaultUnitId");
                JsonValue& variable = (*variables)[i];
                variable["experimentMeasurementIndex"] = position;
                // A user-defined target passes on its mark, so -2 can appear here.
                variable["standardUnitId"] = unit ? TruncatedInt(*unit) : 0;
            }
        }
        // The references were only an aid for this pass and don't belong in the result. They are
        // erased last because the iterator above points at them.
        information.erase("measurementPropertiesList");
    }
}
