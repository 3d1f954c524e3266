#pragma once

#include "core/values/UnitType.h"

#include <QDomDocument>
#include <QString>

// What the unit table and the rate texts need of the datasheet database and its resource strings.
// The datasheet subsystem implements it and registers it at start-up; until then nothing is known.
class IUnitInfoSource
{
public:
    virtual ~IUnitInfoSource() = default;
    // The loaded datasheet document, whose "Units" section the unit table reads; read from its file
    // with ReadOutsideXml (core/xml/OutsideXml.h), as all XML from outside is.
    virtual QDomDocument GetDocument() const = 0;
    // A sensor measurement's default and US default unit; false when the measurement is not listed.
    virtual bool GetMeasurementDefaultUnits(int sensorId, int measurementId, UnitType& defaultUnit,
                                            UnitType& usDefaultUnit) const = 0;
    // The localised display name of a unit.
    virtual QString GetUnitName(UnitType code) const = 0;
};

// Not owned; null unregisters. Safe to call from any thread.
void SetUnitInfoSource(IUnitInfoSource* source);
IUnitInfoSource* GetUnitInfoSource();

// The localised unit name through the registered source. Without one: empty for 0, −1 and the special
// codes, else "unit" followed by the group number, ":" and the index.
QString GetLocalizedUnitName(UnitType code);
