/*
 * Converts dependent values between the unit a data set stores and the unit shown, as one link in
 * a chain of adapters. Reads go to the base class first and convert its result; edits convert a
 * copy first and then hand it to the base class. Both directions share one converter, so the unit
 * pair it holds governs reads, edits and searches alike. Independent values that accompany an edit
 * pass through unchanged. Typed texts take a longer path: they are parsed, converted as numbers
 * and formatted back into text.
 */
#include "data/adapters/ZUnitConverterAdapter.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"

#include <QDomElement>

#include <algorithm>

namespace {

// Save and Open share these attribute names, so a changed name would leave units saved earlier
// unread.
const QString kBaseUnitAttribute = QStringLiteral("ConverterBaseUnit");
const QString kConverterUnitAttribute = QStringLiteral("ConverterConverterUnit");
// ConvertTextToStored compares the source kind with this: 0, 1 and 3 let a typed text be
// converted, while 2 and anything outside 0 to 3 keep it as typed.
constexpr int32_t kTextDataKind = 2;

} // namespace

ZUnitConverterAdapter::ZUnitConverterAdapter() : ZDataAdapter(kRank) {}

ZUnitConverterAdapter::ZUnitConverterAdapter(uint32_t rank) : ZDataAdapter(rank) {}

// Converts in place. The guard must stay the same as in ToStored: a state converted in one
// direction only would change a value that is read and then written back.
void ZUnitConverterAdapter::ToShown(ZStoredValue& value) const
{
    if (!value.IsEmpty() && !value.IsImaginary()) {
        mConverter.ConvertFromBaseUnit(value);
    }
}

void ZUnitConverterAdapter::ToStored(ZStoredValue& value) const
{
    if (!value.IsEmpty() && !value.IsImaginary()) {
        mConverter.ConvertToBaseUnit(value);
    }
}

// Length and order are kept, and empty or imaginary entries stay in their places, so the result
// still pairs up with the independent values passed beside it.
std::vector<ZStoredValue> ZUnitConverterAdapter::ToStored(const std::vector<ZStoredValue>& values) const
{
    std::vector<ZStoredValue> stored(values);
    for (ZStoredValue& v : stored) {
        ToStored(v);
    }
    return stored;
}

// ---- reads ----

uint32_t ZUnitConverterAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    // The base call fills out before it is converted. On an error code out stays as the base call
    // left it, since it may hold no value to convert.
    const uint32_t code = ZDataAdapter::GetValue(index, out);
    if (code == DataErrorCode::NoError) {
        ToShown(out);
    }
    return code;
}

uint32_t ZUnitConverterAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    const uint32_t code = ZDataAdapter::GetValues(first, n, out);
    // Most chains show the stored unit: a block then passes untouched instead of through a round trip.
    if (code == DataErrorCode::NoError && !mConverter.IsIdentity()) {
        // The loop covers the whole of out and not just n entries, so it relies on the base read
        // leaving only the values of this block there; older entries would be converted a second
        // time.
        for (ZStoredValue& v : out) {
            ToShown(v);
        }
    }
    return code;
}

uint32_t ZUnitConverterAdapter::VisitValues(uint32_t first, uint32_t& n,
                                            const ZData::ValueVisitor& visit) const
{
    // The qualified call runs the interface's own version without virtual dispatch, so it does not
    // come straight back to this override.
    if (mUpstream == nullptr) {
        return ZData::IDataRead::VisitValues(first, n, visit);
    }
    if (mConverter.IsIdentity()) {
        return mUpstream->VisitValues(first, n, visit);
    }
    // The visitor is wrapped so that each value passes through ToShown before the caller sees it.
    // The count n goes to the upstream by reference, so the caller gets the upstream's own count.
    return mUpstream->VisitValues(
        first, n, ZData::ConvertingVisitor(visit, [this](ZStoredValue& value) { ToShown(value); }));
}

// The independent value x is passed on as it came; only the dependent value found for it is
// converted.
uint32_t ZUnitConverterAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                      ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        ToShown(out);
    }
    return code;
}

uint32_t ZUnitConverterAdapter::GetLastValue(ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetLastValue(out);
    if (code == DataErrorCode::NoError) {
        ToShown(out);
    }
    return code;
}

uint32_t ZUnitConverterAdapter::GetLatestValue(ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetLatestValue(out);
    if (code == DataErrorCode::NoError) {
        ToShown(out);
    }
    return code;
}

// The input is not converted, only the result of the evaluation.
uint32_t ZUnitConverterAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::EvaluateAt(input, out);
    if (code == DataErrorCode::NoError) {
        ToShown(out);
    }
    return code;
}

void ZUnitConverterAdapter::TransformValue(ZStoredValue& value) const
{
    // The base transformation must run first: ToShown expects a value in the stored unit, and the
    // shown value is the last step.
    ZDataAdapter::TransformValue(value);
    ToShown(value);
}

// Works in the opposite direction to the reads: the value sought is taken in the shown unit and
// converted to the stored one before the base class searches. The returned index needs no
// conversion.
int ZUnitConverterAdapter::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    ZStoredValue stored(x);
    ToStored(stored);
    return ZDataAdapter::FindIndex(stored, roundUp, mustExist);
}

// ---- edits ----

uint32_t ZUnitConverterAdapter::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                     const ZStoredString& text)
{
    // Texts go through ConvertTextToStored instead of ToStored, because a typed number has to be
    // parsed before it can change unit.
    return ZDataAdapter::SetStringDataAtIndex(index, independent, ConvertTextToStored(text));
}

uint32_t ZUnitConverterAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                               const ZStoredValue& dependent)
{
    // The caller's value is const and stays in the shown unit; the conversion happens on this
    // copy. The other single-value edits follow the same pattern.
    ZStoredValue stored(dependent);
    ToStored(stored);
    return ZDataAdapter::SetDataAtIndex(index, independent, stored);
}

uint32_t ZUnitConverterAdapter::SetDataAtIndependentValue(const ZStoredValue& independent,
                                                          const ZStoredValue& dependent)
{
    ZStoredValue stored(dependent);
    ToStored(stored);
    return ZDataAdapter::SetDataAtIndependentValue(independent, stored);
}

uint32_t ZUnitConverterAdapter::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text)
{
    return ZDataAdapter::AppendStringValue(independent, ConvertTextToStored(text));
}

uint32_t ZUnitConverterAdapter::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{
    ZStoredValue stored(dependent);
    ToStored(stored);
    return ZDataAdapter::AppendValue(independent, stored);
}

uint32_t ZUnitConverterAdapter::AppendData(const std::vector<ZStoredValue>& independent,
                                           const std::vector<ZStoredValue>& dependent)
{
    // Only the dependent block is converted. The vector overload of ToStored returns a new vector,
    // which lives until the base call has returned.
    return ZDataAdapter::AppendData(independent, ToStored(dependent));
}

uint32_t ZUnitConverterAdapter::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                        const ZStoredString& text)
{
    return ZDataAdapter::InsertStringDataAtIndex(index, independent, ConvertTextToStored(text));
}

uint32_t ZUnitConverterAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                  const ZStoredValue& dependent)
{
    ZStoredValue stored(dependent);
    ToStored(stored);
    return ZDataAdapter::InsertDataAtIndex(index, independent, stored);
}

uint32_t ZUnitConverterAdapter::InsertDataBlockAtIndex(uint32_t index,
                                                       const std::vector<ZStoredValue>& independent,
                                                       const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::InsertDataBlockAtIndex(index, independent, ToStored(dependent));
}

uint32_t ZUnitConverterAdapter::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                        const ZStoredString& text)
{
    return ZDataAdapter::ModifyStringDataAtIndex(index, independent, ConvertTextToStored(text));
}

uint32_t ZUnitConverterAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                  const ZStoredValue& dependent)
{
    ZStoredValue stored(dependent);
    ToStored(stored);
    return ZDataAdapter::ModifyDataAtIndex(index, independent, stored);
}

uint32_t ZUnitConverterAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                            const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::ReplaceData(index, independent, ToStored(dependent));
}

uint32_t ZUnitConverterAdapter::ReplaceDependentData(uint32_t index,
                                                     const std::vector<ZStoredValue>& dependent)
{
    return ZDataAdapter::ReplaceDependentData(index, ToStored(dependent));
}

// Returns the text unchanged unless it is in the text state, the source kind allows conversion,
// the units differ and the text parses as a number. Otherwise the number is converted and
// formatted again, so the wording of the typed text is not preserved.
ZStoredString ZUnitConverterAdapter::ConvertTextToStored(const ZStoredString& text)
{
    ZStoredString result(text);
    // The attribute can carry other bits besides the state, so it is masked before the comparison.
    const bool isText = (text.GetAttribute() & ZStoredValue::kStateMask) == ZStoredValue::StateText;
    if (!isText || mSourceDataKind == kTextDataKind || mSourceDataKind < 0 || mSourceDataKind > 3 ||
        mConverter.IsIdentity()) {
        return result;
    }
    bool error = false;
    int typedDecimals = 0;
    const double number = ZNumberFormatter::StringToDouble(text.GetText(), &error, &typedDecimals);
    // A text that is not a number, such as a remark typed into a cell, is stored as it was typed.
    if (error) {
        return result;
    }
    ZNumberFormatter formatter;
    formatter.SetSNThresholdAllowed(false);
    ZData::IDataInfo* info = GetDataInfo();
    ZData::IDataMeasurement* source = info != nullptr ? info->GetDataMeasurement() : nullptr;
    // This assignment replaces the whole formatter, so the decimals have to be set after it; set
    // earlier, they would be lost whenever a source exists.
    if (source != nullptr) {
        formatter = source->GetNumberFormatter();
    }
    ZStoredValue value(number);
    ToStored(value);
    // The larger count wins, so neither typed precision nor digits gained by the conversion are
    // cut off. With 2 decimals typed and a converted value that needs 4, max(2, 4) gives 4; with 3
    // typed and 1 needed, it stays 3.
    formatter.SetFixedDecimals(std::max(typedDecimals, CountDecimalPlaces(value.GetValue())));
    result = ZStoredString(formatter.FormatValue(value.GetValue()));
    // The new string was built from the formatted text alone, so the attribute of the typed one is
    // carried over separately.
    result.SetAttribute(text.GetAttribute());
    return result;
}

// ---- adapter ----

ZDataAdapter* ZUnitConverterAdapter::Clone() const
{
    // The copy gets its own converter, so later unit changes on either adapter do not reach the
    // other. No upstream is set here, and the caller receives a plain pointer from new.
    auto* copy = new ZUnitConverterAdapter(mRank);
    copy->mConverter = mConverter;
    return copy;
}

void ZUnitConverterAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    // Starts from a fresh descriptor so that nothing the caller left in it survives beside the
    // fields set below.
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::UnitConverter;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(static_cast<int>(mConverter.GetBaseUnit()));
    descriptor.mParameter2 = QVariant(static_cast<int>(mConverter.GetConverterUnit()));
}

// The units are written as the numeric values of UnitType, so renumbering that enum would change
// the meaning of data already saved.
bool ZUnitConverterAdapter::Save(QDomElement& element)
{
    ZDataAdapter::Save(element);
    element.setAttribute(kBaseUnitAttribute, QString::number(static_cast<int>(mConverter.GetBaseUnit())));
    element.setAttribute(kConverterUnitAttribute,
                         QString::number(static_cast<int>(mConverter.GetConverterUnit())));
    return true;
}

bool ZUnitConverterAdapter::Open(const QDomElement& element)
{
    ZDataAdapter::Open(element);
    // A missing or non-numeric attribute makes toInt return 0, so the unit with the value 0 is set
    // in that case.
    mConverter.SetBaseUnit(static_cast<UnitType>(element.attribute(kBaseUnitAttribute).toInt()));
    mConverter.SetConverterUnit(static_cast<UnitType>(element.attribute(kConverterUnitAttribute).toInt()));
    return true;
}
