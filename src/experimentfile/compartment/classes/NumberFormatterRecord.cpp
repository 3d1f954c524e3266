/*
 * Copies number formatter settings between a ZNumberFormatter and its compartment record. Reading
 * goes through the generated accessors and changes only the settings whose tag can be read, so the
 * formatter keeps its present value for the rest; writing stores every setting by tag number. Both
 * directions come in two levels: ReadNumberFormatter and WriteNumberFormatter work on the record
 * itself, while the Record variants find it in, or store it into, an enclosing compartment. The
 * read order matters for the range bounds and for the modified flag, which is restored last.
 */
#include "experimentfile/compartment/classes/NumberFormatterRecord.h"

#include "core/format/ZNumberFormatter.h"
#include "experimentfile/compartment/classes/CompartmentClasses.h"

namespace {

// Tag of the formatter record inside the enclosing compartment. It is used for writing only, and
// has to agree with the tag behind the holder's GetNumberFormat for a written record to be found
// again.
constexpr quint16 kRecordTag = 23;

// Tags for the write side, counted up from 2 to 22 in this order. Inserting or moving an
// enumerator shifts all those after it, and they would no longer match the tags the accessors
// read.
enum FormatterTag : quint16
{
    kSettingsChanged = 2,
    kOutputFormatMode,
    kSignificantFigures,
    kFixedDecimals,
    kScientificDigits,
    kEngineeringDigits,
    kScientificOutsideThresholds,
    kLowerExponent,
    kUpperExponent,
    kExponentFormat,
    kNegativeNumberFormat,
    kZeroThreshold,
    kZeroLower,
    kZeroUpper,
    kRangeValidation,
    kRangeValidationAction,
    kRangeLower,
    kRangeUpper,
    kResolution,
    kRangeState,
    kValidatedValue,
};

// Applies one setting when its tag is present.
template <class Value, class Apply> void Load(int status, const Value& value, Apply apply)
{
    // value is taken by reference on purpose. Callers pass the getter call and the variable it
    // fills in the same argument list, where the order of evaluation is not fixed; the reference
    // makes sure the variable is looked at only after the getter has run.
    if (status == 0) {
        apply(value);
    }
}

// Moves the formatter from its current range to the stored one without passing through a state
// where the lower bound lies above the upper.
void LoadRange(ZNumberFormatter& formatter, int lowerStatus, double lower, int upperStatus, double upper)
{
    double currentLower = 0;
    double currentUpper = 0;
    // The current bounds decide the order. Going from 0..10 to 20..30, a lower bound of 20 would
    // be refused against the upper 10, so the upper is set to 30 first and the lower follows.
    formatter.GetRange(currentLower, currentUpper);
    // A bound is only taken while it stays on its side of the other one, so the order matters.
    if (lowerStatus == 0 && upperStatus == 0 && lower >= currentUpper) {
        formatter.SetRangeUpper(upper);
        formatter.SetRangeLower(lower);
        return;
    }
    // In the other cases the lower bound goes first. From 0..10 to -20..-10 this gives -20..10 and
    // then -20..-10, whereas an upper bound of -10 would be refused against the lower 0. With only
    // one bound stored, the other stays as it is.
    Load(lowerStatus, lower, [&](double v) { formatter.SetRangeLower(v); });
    Load(upperStatus, upper, [&](double v) { formatter.SetRangeUpper(v); });
}

} // namespace

// The statuses of single fields only decide which setters run; the caller gets the record's own
// status at the end.
int ReadNumberFormatter(ZNumberFormatter& formatter, ZNumberFormatterCompartment& record)
{
    if (!record.GetCompartment()) {
        return Compartment::StatusNone;
    }
    // These variables are reused from field to field. A value left by an earlier read is never
    // applied, because Load skips the setter unless its own read succeeded.
    bool boolValue = false;
    qint32 intValue = 0;
    double doubleValue = 0;

    // The flag has to be saved before the first setter runs, as the setters change it. The stored
    // flag is read early too, but is applied only at the very end.
    const bool wasChanged = formatter.GetModified();
    bool changed = wasChanged;
    const int changedStatus = record.GetSettingsChanged(changed);
    Load(record.GetOutputFormatMode(intValue), intValue, [&](int v) { formatter.SetOutputFormatMode(v); });
    Load(record.GetSignificantFigures(intValue), intValue,
         [&](int v) { formatter.SetSignificantFigures(v); });
    Load(record.GetFixedDecimals(intValue), intValue, [&](int v) { formatter.SetFixedDecimals(v); });
    Load(record.GetScientificDigits(intValue), intValue, [&](int v) { formatter.SetRadedudoroNotation(v); });
    Load(record.GetEngineeringDigits(intValue), intValue,
         [&](int v) { formatter.SetEngineeringNotation(v); });
    Load(record.GetScientificOutsideThresholds(boolValue), boolValue,
         [&](bool v) { formatter.SetSNThresholdAllowed(v); });
    Load(record.GetLowerExponent(intValue), intValue, [&](int v) { formatter.SetSNLowerExponent(v); });
    Load(record.GetUpperExponent(intValue), intValue, [&](int v) { formatter.SetSNUpperExponent(v); });
    Load(record.GetExponentFormat(intValue), intValue, [&](int v) { formatter.SetExponentFormat(v); });
    Load(record.GetNegativeNumberFormat(intValue), intValue,
         [&](int v) { formatter.SetNegativeNumberFormat(v); });
    Load(record.GetZeroThreshold(boolValue), boolValue,
         [&](bool v) { formatter.SetZeroThresholdAllowed(v); });
    Load(record.GetZeroLower(doubleValue), doubleValue, [&](double v) { formatter.SetZeroLowerValue(v); });
    Load(record.GetZeroUpper(doubleValue), doubleValue, [&](double v) { formatter.SetZeroUpperValue(v); });

    bool validate = false;
    int action = 0;
    // Both settings go through a single setter, so the current pair is fetched first and
    // overwritten piece by piece. A record holding only one of them leaves the other unchanged.
    formatter.GetRangeValidation(validate, action);
    Load(record.GetRangeValidation(boolValue), boolValue, [&](bool v) { validate = v; });
    Load(record.GetRangeValidationAction(intValue), intValue, [&](int v) { action = v; });
    formatter.SetRangeValidation(validate, action);

    double lower = 0;
    double upper = 0;
    // Both bounds are read before either is applied, since LoadRange needs the pair to choose the
    // order.
    const int lowerStatus = record.GetRangeLower(lower);
    const int upperStatus = record.GetRangeUpper(upper);
    LoadRange(formatter, lowerStatus, lower, upperStatus, upper);
    Load(record.GetResolution(doubleValue), doubleValue, [&](double v) { formatter.SetResolution(v); });
    Load(record.GetRangeState(intValue), intValue, [&](int v) { formatter.SetRangeStatus(v); });
    Load(record.GetValidatedValue(doubleValue), doubleValue,
         [&](double v) { formatter.SetValidatedValue(v); });

    // The setters above mark the formatter changed; the stored flag (or the one it had) is what holds.
    formatter.SetModified(changedStatus == 0 ? changed : wasChanged);
    return record.GetStatus();
}

// Looks up the given occurrence of the formatter record in compartment. When there is none to
// open, the formatter stays untouched.
int ReadNumberFormatterRecord(ZNumberFormatter& formatter, Compartment* compartment, int occurrence)
{
    if (!compartment) {
        return Compartment::StatusNone;
    }
    ZNumberFormatterHolderCompartment holder(compartment);
    // The holder is only a temporary view for reaching the accessor; the compartment remains the
    // caller's when it goes out of scope.
    holder.SetOwnsCompartment(false);
    // Starts without a compartment, as GetNumberFormat supplies the one to read.
    ZNumberFormatterCompartment record(nullptr);
    if (holder.GetNumberFormat(record, occurrence) == 0) {
        ReadNumberFormatter(formatter, record);
    }
    // This is the status of the enclosing compartment, not the value returned by
    // ReadNumberFormatter.
    return compartment->GetStatus();
}

// Writes all the settings whether or not they differ from the defaults, so reading the record back
// sets every one of them and does not depend on the target formatter's earlier state. The
// formatter itself is not changed, its modified flag included.
int WriteNumberFormatter(const ZNumberFormatter& formatter, ZNumberFormatterCompartment& record)
{
    Compartment* compartment = record.GetCompartment();
    if (!compartment) {
        return Compartment::StatusNone;
    }
    bool validate = false;
    int action = 0;
    // Validation, zero band and range are handed out in pairs through reference arguments, so they
    // are fetched into locals before the tags are written in order.
    formatter.GetRangeValidation(validate, action);
    double zeroLower = 0;
    double zeroUpper = 0;
    formatter.GetZeroBand(zeroLower, zeroUpper);
    double rangeLower = 0;
    double rangeUpper = 0;
    formatter.GetRange(rangeLower, rangeUpper);

    compartment->WriteBool(kSettingsChanged, formatter.GetModified());
    compartment->WriteInt32(kOutputFormatMode, formatter.GetOutputFormatMode());
    compartment->WriteInt32(kSignificantFigures, formatter.GetSignificantFigures());
    compartment->WriteInt32(kFixedDecimals, formatter.GetFixedDecimals());
    // Counterpart of SetRadedudoroNotation in ReadNumberFormatter; both must stay tied to the
    // scientific digits tag for the setting to survive a round trip.
    compartment->WriteInt32(kScientificDigits, formatter.GetRadedudoroNotation());
    compartment->WriteInt32(kEngineeringDigits, formatter.GetEngineeringNotation());
    compartment->WriteBool(kScientificOutsideThresholds, formatter.GetSNThresholdAllowed());
    compartment->WriteInt32(kLowerExponent, formatter.GetSNLowerExponent());
    compartment->WriteInt32(kUpperExponent, formatter.GetSNUpperExponent());
    compartment->WriteInt32(kExponentFormat, formatter.GetExponentFormat());
    compartment->WriteInt32(kNegativeNumberFormat, formatter.GetNegativeNumberFormat());
    compartment->WriteBool(kZeroThreshold, formatter.GetZeroThresholdAllowed());
    compartment->WriteDouble(kZeroLower, zeroLower);
    compartment->WriteDouble(kZeroUpper, zeroUpper);
    compartment->WriteBool(kRangeValidation, validate);
    compartment->WriteInt32(kRangeValidationAction, action);
    compartment->WriteDouble(kRangeLower, rangeLower);
    compartment->WriteDouble(kRangeUpper, rangeUpper);
    compartment->WriteDouble(kResolution, formatter.GetResolution());
    compartment->WriteInt32(kRangeState, formatter.GetRangeStatus());
    compartment->WriteDouble(kValidatedValue, formatter.GetValidatedValue());
    return record.GetStatus();
}

// Builds a separate record, fills it and then stores it in compartment under kRecordTag.
int WriteNumberFormatterRecord(const ZNumberFormatter& formatter, Compartment* compartment)
{
    if (!compartment) {
        return Compartment::StatusNone;
    }
    // Default construction is used here, unlike the nullptr on the read side, because the record
    // needs a compartment of its own to write into; the check below covers the case where it has
    // none.
    ZNumberFormatterCompartment record;
    if (!record.GetCompartment()) {
        return Compartment::StatusNone;
    }
    WriteNumberFormatter(formatter, record);
    // The record is stored only after it has been filled, so it is complete when the enclosing
    // compartment receives it.
    compartment->WriteCompartment(kRecordTag, record.GetCompartment());
    return compartment->GetStatus();
}
