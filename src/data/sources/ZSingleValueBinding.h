/*
 * Serves two sides at once: callers holding the interface and the base that does the work. Calls
 * come in through the interface and go down to the base; change notices come back up through the
 * two raise methods, because the events are members of the interface.
 */
#pragma once

#include "data/sources/ZDataSourceBinding.h"
#include "data/sources/ZSingleValueDataSource.h"

// Binds an interface derived from ISingleValueDataSource to the single-value base: the value and
// symbol operations forward to it and its two events are raised on the interface when heard.
template <class Interface>
class ZSingleValueBinding : public ZDataSourceBinding<Interface, ZSingleValueDataSource>
{
    using Base = ZDataSourceBinding<Interface, ZSingleValueDataSource>;

public:
    using Base::Base;

    // The base is named in this call and those below because a plain SetValue would be dispatched
    // to this override again and never end.
    int32_t SetValue(const ZStoredValue& value) override { return ZSingleValueDataSource::SetValue(value); }
    int32_t SetValueInCurrentUnit(const ZStoredValue& value) override
    {
        return ZSingleValueDataSource::SetValueInCurrentUnit(value);
    }
    int32_t SetValueInUnit(const ZStoredValue& value, UnitType unit) override
    {
        return ZSingleValueDataSource::SetValueInUnit(value, unit);
    }
    int32_t GetValue(ZStoredValue& value) const override { return ZSingleValueDataSource::GetValue(value); }
    int32_t GetValueInCurrentUnit(ZStoredValue& value) const override
    {
        return ZSingleValueDataSource::GetValueInCurrentUnit(value);
    }
    int32_t GetValueInUnit(ZStoredValue& value, UnitType unit) const override
    {
        return ZSingleValueDataSource::GetValueInUnit(value, unit);
    }
    // The symbol methods are not virtual in the base, so these overrides exist for callers that
    // come through the interface.
    void SetSymbol(const ZDataSymbol& symbol) override { ZSingleValueDataSource::SetSymbol(symbol); }
    const ZDataSymbol& GetSymbol() override { return ZSingleValueDataSource::GetSymbol(); }

    ZData::ISingleValueDataSource* GetSingleValueInterface() override { return this; }

    // Called by the base after it has stored the new value. The event is reached through this
    // because it comes from a base that depends on the template parameter.
    void RaiseSingleValueChanged(ZData::ZSingleValueChangedEventArgs& args) override
    {
        if (this->SingleValueChanged.HasHandlers()) {
            this->SingleValueChanged.Raise(*this, args);
        }
    }
    void RaiseDataSymbolChanged(ZData::ZDataSymbolChangedEventArgs& args) override
    {
        if (this->DataSymbolChanged.HasHandlers()) {
            this->DataSymbolChanged.Raise(*this, args);
        }
    }
};
