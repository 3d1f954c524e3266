#pragma once

#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitTable.h"
#include "core/values/UnitType.h"

#include <QDomDocument>
#include <QString>

// A unit group of the calculation tests' own (64, "Heat"): "C" is its first unit and "K" its second,
// with their names. The unit table is process-wide, so the group is one no other test loads; the
// source of the names is registered for the life of the object.
class CalcTestUnits : public IUnitInfoSource
{
public:
    static constexpr UnitType kCelsius = 64 * 256;
    static constexpr UnitType kKelvin = kCelsius + 1;

    CalcTestUnits()
    {
        mDocument.setContent(QStringLiteral("<Datasheets><Units><UnitGroup ID=\"64\" Tag=\"Heat\">"
                                            "<Unit ID=\"0\" Tag=\"C\" Scale=\"1\" Offset=\"0\"/>"
                                            "<Unit ID=\"1\" Tag=\"K\" Scale=\"1\" Offset=\"273.15\"/>"
                                            "</UnitGroup></Units></Datasheets>"));
        LoadUnitTable(mDocument);
        SetUnitInfoSource(this);
    }
    ~CalcTestUnits() override { SetUnitInfoSource(nullptr); }
    CalcTestUnits(const CalcTestUnits&) = delete;
    CalcTestUnits& operator=(const CalcTestUnits&) = delete;

    QDomDocument GetDocument() const override { return mDocument; }
    bool GetMeasurementDefaultUnits(int, int, UnitType&, UnitType&) const override { return false; }
    QString GetUnitName(UnitType code) const override
    {
        if (code == kCelsius)
            return QStringLiteral("C");
        if (code == kKelvin)
            return QStringLiteral("K");
        return QStringLiteral("unit%1:%2").arg(code >> 8).arg(code & 0xFF);
    }

private:
    QDomDocument mDocument;
};
