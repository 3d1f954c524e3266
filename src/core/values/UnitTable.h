#pragma once

#include "core/values/UnitType.h"

#include <QDomDocument>
#include <QList>
#include <QString>

// The unit table: scale and offset of every unit code relative to its group's reference unit, and
// the default and US default unit of every group, read from the datasheet document's "Units" section.
// Loaded and read on the data-engine worker; no lock.

struct UnitRecord
{
    UnitType mUnitType;
    double mScale;
    double mOffset;
};

// A unit code with its localised name.
struct UnitChoice
{
    UnitType mUnitType;
    QString mName;
};

// Reads the document of the registered datasheet source (IUnitInfoSource); entries are overwritten,
// never removed. The custom unit always ends with scale 1 and offset 0.
void LoadUnitTable();
void LoadUnitTable(const QDomDocument& datasheets);
// Removes every record and group default, as before the first load.
void ClearUnitTable();

// {−1, 1.0, 0.0} for a code without a record.
UnitRecord GetUnitRecord(UnitType code);
// The group's default unit, or the group code itself (its index-0 unit) when it has none.
UnitType GetGroupDefaultUnit(UnitType code);
UnitType GetGroupUSDefaultUnit(UnitType code);
// The sensor measurement's default from the datasheets when listed there, else the group default.
UnitType GetDefaultUnit(int sensorId, int measurementId, UnitType code);
UnitType GetUSDefaultUnit(int sensorId, int measurementId, UnitType code);
// Preference 0: default unit, 1: US default unit, anything else: the code itself.
UnitChoice GetPreferredUnit(int sensorId, int measurementId, UnitType code, int preference);
UnitChoice GetGroupPreferredUnit(UnitType code, int preference);
// The units of the code's group from index 0 up to the first index without a record, 20 at most.
void GetUnitsInGroup(UnitType code, QList<UnitChoice>& units);
