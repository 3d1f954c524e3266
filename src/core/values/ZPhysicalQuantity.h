#pragma once

#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"

#include <QString>

// A persistent number cell: saves and opens its value as the attributes "Value" and "Attribute".
// Only its subclasses have instances.
class ZDataValue : public ISavable
{
public:
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    const ZStoredValue& GetValue() const { return mValue; }
    void SetValue(const ZStoredValue& value) { mValue = value; }

protected:
    ZDataValue() = default;
    explicit ZDataValue(const ZStoredValue& value) : mValue(value) {}

    ZStoredValue mValue;
};

// A number cell with a unit code and a validity flag that every constructor but the copy sets.
class ZPhysicalQuantity : public ZDataValue
{
public:
    ZPhysicalQuantity() : mUnitType(UnitCode::Unitless), mValid(true) {}
    ZPhysicalQuantity(const ZStoredValue& value, UnitType unit)
        : ZDataValue(value), mUnitType(unit), mValid(true)
    {
    }
    ZPhysicalQuantity(int value, UnitType unit) : ZPhysicalQuantity(ZStoredValue(double(value)), unit) {}
    ZPhysicalQuantity(double value, UnitType unit) : ZPhysicalQuantity(ZStoredValue(value), unit) {}
    ZPhysicalQuantity(const ZPhysicalQuantity&) = default;
    ZPhysicalQuantity& operator=(const ZPhysicalQuantity&) = default;
    ~ZPhysicalQuantity() override = default;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    // "%lf " of the double (NaN when imaginary), then the unit's identifier text.
    virtual QString ToText() const;
    // "{Value: %1, Units: %2}".
    virtual QString ToDebugString() const;

    // A usable value with the validity flag set.
    bool IsValid() const { return mValid && IsValidDataValue(mValue); }

    UnitType GetUnitType() const { return mUnitType; }
    void SetUnitType(UnitType unit) { mUnitType = unit; }
    bool GetValidFlag() const { return mValid; }
    void SetValidFlag(bool valid) { mValid = valid; }

protected:
    UnitType mUnitType;
    bool mValid;
};
