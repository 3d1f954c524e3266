#pragma once

#include "core/ids/ZDataSymbol.h"
#include "core/values/ZStoredValue.h"
#include "data/api/ISingleValueDataSource.h"
#include "data/sources/ZDataSource.h"

#include <QDomElement>
#include <QUuid>

#include <cstdint>

class ZConstantDataAdapter;

// Implementation base of the sources that hold one number (in the base unit) and a plot symbol instead
// of data sets. A concrete class binds its interface to it through ZSingleValueBinding.
class ZSingleValueDataSource : public ZDataSource
{
public:
    explicit ZSingleValueDataSource(const QUuid& id);
    ~ZSingleValueDataSource() override;

    // The single-value source behind a source of kind 100 or 101; null for any other.
    static ZSingleValueDataSource* FromDataSource(ZData::IDataSource* source);

    // A new adapter that shows this source as a run of one point at the upstream end of a chain; owned
    // by the chain that receives it.
    ZConstantDataAdapter* CreateConstantAdapter();

    virtual int32_t SetValue(const ZStoredValue& value);
    virtual int32_t SetValueInCurrentUnit(const ZStoredValue& value);
    virtual int32_t SetValueInUnit(const ZStoredValue& value, UnitType unit);
    virtual int32_t GetValue(ZStoredValue& value) const;
    virtual int32_t GetValueInCurrentUnit(ZStoredValue& value) const;
    virtual int32_t GetValueInUnit(ZStoredValue& value, UnitType unit) const;
    virtual ZData::ISingleValueDataSource* GetSingleValueInterface() = 0;
    virtual void RaiseSingleValueChanged(ZData::ZSingleValueChangedEventArgs& args) = 0;
    virtual void RaiseDataSymbolChanged(ZData::ZDataSymbolChangedEventArgs& args) = 0;

    // The display range collapses to the value and the default accuracy becomes 0; no event.
    void ResetDisplayRangeAndAccuracy() override;
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    void SetSymbol(const ZDataSymbol& symbol);
    const ZDataSymbol& GetSymbol();

protected:
    ZStoredValue mValue;
    ZDataSymbol mSymbol;
    bool mSymbolAssigned = false;
};
