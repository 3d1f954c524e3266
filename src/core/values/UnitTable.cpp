#include "core/values/UnitTable.h"

#include "core/values/IUnitInfoSource.h"
#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QHash>

#include <map>

namespace {

constexpr int kMaxUnitsInGroup = 20;

struct Maps
{
    std::map<int, UnitRecord> mRecords;
    std::map<int, UnitType> mDefaults;
    std::map<int, UnitType> mUSDefaults;
};

Maps& TableMaps()
{
    static Maps maps;
    return maps;
}

// An "ID" of 0..255; anything else would put units into another group's codes.
bool ReadIndex(const QDomElement& element, int& index)
{
    int32_t value = 0;
    const QString text = element.attribute(QStringLiteral("ID"));
    if (!XmlTextToInt(text, value) || value < 0 || value > 255) {
        qDebug() << "Unit table:" << element.tagName() << "with ID" << text << "skipped";
        return false;
    }
    index = value;
    return true;
}

double ReadNumber(const QDomElement& element, const QString& name)
{
    double value = 0.0;
    XmlTextToDouble(element.attribute(name), value);
    return value;
}

void StoreDefault(const QDomElement& group, const QString& attribute, const QHash<QString, UnitType>& tags,
                  std::map<int, UnitType>& defaults)
{
    if (!group.hasAttribute(attribute)) {
        return;
    }
    const auto it = tags.constFind(group.attribute(attribute));
    if (it == tags.constEnd()) {
        return;
    }
    const UnitType code = it.value();
    const int owner = GetUnitGroup(code);
    // The index-0 unit is the default anyway.
    if (code != owner) {
        defaults[owner] = code;
    }
}

UnitType LookUp(const std::map<int, UnitType>& defaults, UnitType code)
{
    const int group = GetUnitGroup(code);
    const auto it = defaults.find(group);
    return it != defaults.end() ? it->second : group;
}

UnitChoice Choice(UnitType code)
{
    return UnitChoice{code, GetLocalizedUnitName(code)};
}

UnitType MeasurementDefault(int sensorId, int measurementId, UnitType code, bool us)
{
    UnitType defaultUnit = UnitCode::None;
    UnitType usDefaultUnit = UnitCode::None;
    const IUnitInfoSource* source = GetUnitInfoSource();
    if (source && source->GetMeasurementDefaultUnits(sensorId, measurementId, defaultUnit, usDefaultUnit)) {
        return us ? usDefaultUnit : defaultUnit;
    }
    return us ? GetGroupUSDefaultUnit(code) : GetGroupDefaultUnit(code);
}

} // namespace

void LoadUnitTable()
{
    const IUnitInfoSource* source = GetUnitInfoSource();
    LoadUnitTable(source ? source->GetDocument() : QDomDocument());
}

void ClearUnitTable()
{
    TableMaps() = Maps();
}

void LoadUnitTable(const QDomDocument& datasheets)
{
    Maps& maps = TableMaps();
    const QDomElement units = datasheets.documentElement().firstChildElement(QStringLiteral("Units"));
    QHash<QString, UnitType> tags;
    for (QDomElement group = units.firstChildElement(QStringLiteral("UnitGroup")); !group.isNull();
         group = group.nextSiblingElement(QStringLiteral("UnitGroup"))) {
        int g = 0;
        if (!ReadIndex(group, g)) {
            continue;
        }
        for (QDomElement unit = group.firstChildElement(QStringLiteral("Unit")); !unit.isNull();
             unit = unit.nextSiblingElement(QStringLiteral("Unit"))) {
            int index = 0;
            if (!ReadIndex(unit, index)) {
                continue;
            }
            const UnitType code = g * 256 + index;
            tags.insert(unit.attribute(QStringLiteral("Tag")), code);
            maps.mRecords[code] = UnitRecord{code, ReadNumber(unit, QStringLiteral("Scale")),
                                             ReadNumber(unit, QStringLiteral("Offset"))};
        }
        StoreDefault(group, QStringLiteral("Default"), tags, maps.mDefaults);
        StoreDefault(group, QStringLiteral("USDefault"), tags, maps.mUSDefaults);
    }
    maps.mRecords[UnitCode::Custom] = UnitRecord{UnitCode::Custom, 1.0, 0.0};
}

UnitRecord GetUnitRecord(UnitType code)
{
    const Maps& maps = TableMaps();
    const auto it = maps.mRecords.find(code);
    return it != maps.mRecords.end() ? it->second : UnitRecord{UnitCode::None, 1.0, 0.0};
}

UnitType GetGroupDefaultUnit(UnitType code)
{
    return LookUp(TableMaps().mDefaults, code);
}

UnitType GetGroupUSDefaultUnit(UnitType code)
{
    return LookUp(TableMaps().mUSDefaults, code);
}

UnitType GetDefaultUnit(int sensorId, int measurementId, UnitType code)
{
    return MeasurementDefault(sensorId, measurementId, code, false);
}

UnitType GetUSDefaultUnit(int sensorId, int measurementId, UnitType code)
{
    return MeasurementDefault(sensorId, measurementId, code, true);
}

UnitChoice GetPreferredUnit(int sensorId, int measurementId, UnitType code, int preference)
{
    switch (preference) {
    case 0:
        return Choice(GetDefaultUnit(sensorId, measurementId, code));
    case 1:
        return Choice(GetUSDefaultUnit(sensorId, measurementId, code));
    default:
        return Choice(code);
    }
}

UnitChoice GetGroupPreferredUnit(UnitType code, int preference)
{
    switch (preference) {
    case 0:
        return Choice(GetGroupDefaultUnit(code));
    case 1:
        return Choice(GetGroupUSDefaultUnit(code));
    default:
        return Choice(code);
    }
}

void GetUnitsInGroup(UnitType code, QList<UnitChoice>& units)
{
    units.clear();
    const Maps& maps = TableMaps();
    const UnitType base = code & 0xFF00;
    for (int index = 0; index < kMaxUnitsInGroup; ++index) {
        if (maps.mRecords.find(base + index) == maps.mRecords.end()) {
            break;
        }
        units.append(Choice(base + index));
    }
}
