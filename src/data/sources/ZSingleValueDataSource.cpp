/*
 * Stores one number in the base unit and converts at the edges: setters convert into the base unit
 * before storing, getters convert a copy on the way out. The setters that take a unit all end in
 * SetValue, which filters, stores and announces. The plot symbol is handled apart from the value
 * and may stay unassigned until someone asks for it.
 */
#include "data/sources/ZSingleValueDataSource.h"

#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/analysis/ZUnitConverter.h"

#include <cmath>

namespace {

// Converts the value from one unit into another; false when the two units do not convert, and then
// the value is left as it was.
bool ConvertBetween(ZStoredValue& value, UnitType from, UnitType to)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(from);
    // A unit of another group or one the unit table gives no scale cannot take the value.
    const int32_t status = converter.SetConverterUnit(to);
    // Checked before converting, so a failed call has not touched the value.
    if (status == ZUnitConverter::DifferentGroups || status == ZUnitConverter::UnitWithoutScale) {
        return false;
    }
    converter.ConvertFromBaseUnit(value);
    return true;
}

} // namespace

ZSingleValueDataSource::ZSingleValueDataSource(const QUuid& id)
{
    // The identifier is a member of the base class, so it cannot be set in the initializer list
    // here.
    mEUID = id;
}

ZSingleValueDataSource::~ZSingleValueDataSource()
{
    mSymbol = ZDataSymbol();
    mValue.Clear();
}

// The type number is checked first, so sources of other types are turned away without a cast.
ZSingleValueDataSource* ZSingleValueDataSource::FromDataSource(ZData::IDataSource* source)
{
    if (source == nullptr) {
        return nullptr;
    }
    const int type = source->GetDataSourceType();
    if (type != DataMeasSourceType::ExperimentalConstant &&
        type != DataMeasSourceType::ImmediateCalculation) {
        return nullptr;
    }
    return dynamic_cast<ZSingleValueDataSource*>(source);
}

// Values that are not a number, empty, imaginary or marked unusable are ignored, yet the answer is
// still NoError. A caller cannot tell from the result whether the value was taken. An equal number
// is also ignored and raises no event.
int32_t ZSingleValueDataSource::SetValue(const ZStoredValue& value)
{
    const uint32_t state = value.GetState();
    if (std::isnan(value.GetValue()) || state == ZStoredValue::StateEmpty ||
        state == ZStoredValue::StateImaginary || (value.GetAttribute() & ZStoredValue::kUnusableMask) != 0) {
        return DataErrorCode::NoError;
    }
    // A source that holds no value yet takes any number, 0 included.
    if (!mValue.IsEmpty() && value.GetValue() == mValue.GetRealOrNaN()) {
        return DataErrorCode::NoError;
    }
    // Built before the assignment, while mValue still holds the old value. The display range is
    // then reset ahead of the event, so listeners find the source already up to date.
    ZData::ZSingleValueChangedEventArgs args(mValue, value);
    mValue = value;
    ResetDisplayRangeAndAccuracy();
    RaiseSingleValueChanged(args);
    return DataErrorCode::NoError;
}

// With metres as base unit and centimetres as current unit, 250 is stored as 2.5. If the units do
// not convert, the stored value stays and no event is raised.
int32_t ZSingleValueDataSource::SetValueInCurrentUnit(const ZStoredValue& value)
{
    ZStoredValue converted = value;
    // Equal units skip the converter, so the number is stored without any rounding.
    if (GetUnit() != GetBaseUnit() && !ConvertBetween(converted, GetUnit(), GetBaseUnit())) {
        return DataErrorCode::InvalidOperation;
    }
    return SetValue(converted);
}

// Takes the unit from the caller and does not look at the source's current unit.
int32_t ZSingleValueDataSource::SetValueInUnit(const ZStoredValue& value, UnitType unit)
{
    ZStoredValue converted = value;
    if (unit != GetBaseUnit() && !ConvertBetween(converted, unit, GetBaseUnit())) {
        return DataErrorCode::InvalidOperation;
    }
    return SetValue(converted);
}

int32_t ZSingleValueDataSource::GetValue(ZStoredValue& value) const
{
    value = mValue;
    return DataErrorCode::NoError;
}

int32_t ZSingleValueDataSource::GetValueInCurrentUnit(ZStoredValue& value) const
{
    value = mValue;
    // Never show the stored value under a unit it could not be converted to.
    if (GetUnit() != GetBaseUnit() && !ConvertBetween(value, GetBaseUnit(), GetUnit())) {
        value.Clear();
        return DataErrorCode::InvalidOperation;
    }
    return DataErrorCode::NoError;
}

// Converts a copy, so the stored value stays in the base unit.
int32_t ZSingleValueDataSource::GetValueInUnit(ZStoredValue& value, UnitType unit) const
{
    value = mValue;
    if (unit != GetBaseUnit() && !ConvertBetween(value, GetBaseUnit(), unit)) {
        return DataErrorCode::InvalidOperation;
    }
    return DataErrorCode::NoError;
}

// For a value of 9.81 both ends of the range become 9.81.
void ZSingleValueDataSource::ResetDisplayRangeAndAccuracy()
{
    const double number = mValue.GetRealOrNaN();
    mDefaultMinimumDisplayValue = number;
    mDefaultMaximumDisplayValue = number;
    mDefaultAccuracy = 0.0;
}

void ZSingleValueDataSource::SetSymbol(const ZDataSymbol& symbol)
{
    // The first symbol set is announced even if it equals the untouched member; after that only a
    // different one is.
    if (mSymbolAssigned && symbol == mSymbol) {
        return;
    }
    mSymbol = symbol;
    mSymbolAssigned = true;
    ZData::ZDataSymbolChangedEventArgs args(mSymbol);
    RaiseDataSymbolChanged(args);
}

// Not const, because the first request may draw the next default symbol. That symbol is then kept,
// so later calls return the same one, and no event is raised for it.
const ZDataSymbol& ZSingleValueDataSource::GetSymbol()
{
    if (!mSymbolAssigned) {
        mSymbol = ZDataSymbol::CreateNextDefault();
        mSymbolAssigned = true;
    }
    return mSymbol;
}

bool ZSingleValueDataSource::Save(QDomElement& element)
{
    if (!ZDataSource::Save(element)) {
        return false;
    }
    WriteDoubleAttribute(element, QStringLiteral("Value"), mValue.GetRealOrNaN());
    QDomElement symbol = CreateChildElement(element, QStringLiteral("DataSymbol"));
    return mSymbol.Save(symbol);
}

bool ZSingleValueDataSource::Open(const QDomElement& element)
{
    if (!ZDataSource::Open(element)) {
        return false;
    }
    double number = 0.0;
    XmlTextToDouble(element.attribute(QStringLiteral("Value")), number);
    // Assigned directly and not through SetValue, so opening a file announces no change.
    mValue = ZStoredValue(number);
    const QDomElement symbol = element.firstChildElement(QStringLiteral("DataSymbol"));
    // Without the element an unassigned symbol stays so, and GetSymbol picks a default when first
    // asked.
    if (!symbol.isNull()) {
        mSymbol.Open(symbol);
        mSymbolAssigned = true;
    }
    return true;
}
