#pragma once

#include <QDomElement>
#include <QString>

#include <cstdint>

// A unit code: group × 256 + index within the group. 0 is unitless, −1 no unit; codes whose low
// 16 bits lie in 0x8000-0x80FF are special and belong to no group (0x8000 is the custom unit).
typedef int32_t UnitType;

// The codes that the core value types name.
struct UnitCode
{
    enum Enum : int32_t
    {
        None = -1,
        Unitless = 0,
        Seconds = 256,
        Milliseconds = 257,
        Microseconds = 258,
        Minutes = 259,
        Hours = 260,
        Days = 261,
        TimeGroup = 256,
        FrequencyGroup = 7936,
        Hertz = 7936,
        KiloHertz = 7937,
        MegaHertz = 7938,
        GigaHertz = 7939,
        Custom = 0x8000
    };
};

// The identifier text of a code for diagnostics; "***Bad value***" for a code without one.
QString UnitTypeToString(UnitType code);

bool IsSpecialUnitType(UnitType code);
// −1 for a special code, else the code AND 0xFF00.
int GetUnitGroup(UnitType code);
bool AreUnitsInSameGroup(UnitType a, UnitType b);
// Same group, or one a time unit and the other a frequency unit.
bool AreUnitsConvertible(UnitType a, UnitType b);

// Codes a unit can have: −1, 0..0xFFFF, and the special codes sign-extended from 16 bits.
bool IsUnitCodeInRange(UnitType code);
// A unit code attribute: 0 when missing, −1 (no unit) when unreadable or out of range.
UnitType ReadUnitAttribute(const QDomElement& element, const QString& name);
