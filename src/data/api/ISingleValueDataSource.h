#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataSymbol.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataSource.h"

#include <cstdint>

namespace ZData {

// The value of a single-value source changed; both values are in the source's base unit.
class ZSingleValueChangedEventArgs : public ZEventArgs
{
public:
    ZSingleValueChangedEventArgs(const ZStoredValue& oldValue, const ZStoredValue& newValue)
        : mOldValue(oldValue), mNewValue(newValue)
    {
    }
    ~ZSingleValueChangedEventArgs() override
    {
        mOldValue.Clear();
        mNewValue.Clear();
    }
    ZStoredValue mOldValue;
    ZStoredValue mNewValue;
};

// A data source that holds one number with a unit and a plot symbol instead of data sets.
// The value operations answer DataErrorCode::NoError or DataErrorCode::InvalidOperation.
class ISingleValueDataSource : public IDataSource
{
public:
    ~ISingleValueDataSource() override = default;

    // The value in the base unit.
    virtual int32_t SetValue(const ZStoredValue& value) = 0;
    virtual int32_t SetValueInCurrentUnit(const ZStoredValue& value) = 0;
    // InvalidOperation, and nothing stored, when the unit does not convert into the base unit.
    virtual int32_t SetValueInUnit(const ZStoredValue& value, UnitType unit) = 0;
    virtual int32_t GetValue(ZStoredValue& value) const = 0;
    virtual int32_t GetValueInCurrentUnit(ZStoredValue& value) const = 0;
    // InvalidOperation, with the base-unit value in the output, when the unit does not convert.
    virtual int32_t GetValueInUnit(ZStoredValue& value, UnitType unit) const = 0;
    virtual void SetSymbol(const ZDataSymbol& symbol) = 0;
    // The first call on a source without a symbol takes the next default symbol.
    virtual const ZDataSymbol& GetSymbol() = 0;

    // Created in this order with the interface and destroyed in reverse order.
    ZEvent<ISingleValueDataSource&, ZSingleValueChangedEventArgs&> SingleValueChanged;
    ZEvent<ISingleValueDataSource&, ZDataSymbolChangedEventArgs&> DataSymbolChanged;
};

} // namespace ZData
