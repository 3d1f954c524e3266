#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDebug>
#include <QMap>

#include <algorithm>
#include <functional>
#include <utility>

// The maintenance reports of the datasheet database. They write to the debug log only and never change
// the document; a missing attribute reads as an empty text or 0.

namespace {

const QString kTag = QStringLiteral("Tag");
const QString kId = QStringLiteral("ID");
const QString kMeasurement = QStringLiteral("Measurement");
const QString kUnitGroup = QStringLiteral("UnitGroup");
const QString kUnit = QStringLiteral("Unit");

const char* const kBanner = "************************************************************";

typedef QString (ZHWResourceInfo::*TagLookup)(const QString&) const;

int32_t Int(const QDomElement& element, const QString& name)
{
    return element.attribute(name).toInt();
}

// Rows and messages are built printf-style from UTF-8 texts; only integers are formatted as numbers.
template <typename... Args> void Log(const char* format, Args&&... args)
{
    qDebug().noquote() << QString::asprintf(format, std::forward<Args>(args)...);
}

QByteArray U8(const QString& text)
{
    return text.toUtf8();
}

void ForEach(const QDomElement& parent, const QString& name,
             const std::function<void(const QDomElement&)>& visit)
{
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        visit(child);
    }
}

// Distinct tags in order of first appearance; the empty tag counts as one.
class TagList
{
public:
    void Add(const QString& tag)
    {
        if (!mTags.contains(tag)) {
            mTags.append(tag);
        }
    }
    bool Contains(const QString& tag) const { return mTags.contains(tag); }
    QStringList Sorted() const
    {
        QStringList sorted = mTags;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    const QStringList& Tags() const { return mTags; }

private:
    QStringList mTags;
};

// A lookup that falls back on the marker "?" for a tag without a string.
bool IsMissing(const QString& text)
{
    return !text.isEmpty() && text.startsWith(QLatin1Char('?'));
}

QString StringOrEmpty(const ZHWResourceInfo& strings, TagLookup lookup, const QString& tag)
{
    return tag.isEmpty() ? QString() : (strings.*lookup)(tag);
}

// A measurement the sensor table lists: a constant, or one that is neither internal nor an alternative unit.
bool IsListedInTable(const QDomElement& measurement)
{
    return measurement.attribute(QStringLiteral("Type")) == QLatin1String("Constant") ||
           (Int(measurement, QStringLiteral("Internal")) == 0 &&
            Int(measurement, QStringLiteral("InternalUnit")) == 0);
}

bool IsValidated(const QDomElement& measurement)
{
    return measurement.attribute(QStringLiteral("Type")) == QLatin1String("Constant") ||
           Int(measurement, QStringLiteral("Internal")) == 0;
}

void LogHeader(const char* title)
{
    Log("*************** %s %s", title, kBanner);
}

} // namespace

bool ZDatasheetDatabase::DumpSensorTable(const ZHWResourceInfo* strings) const
{
    if (mDocument.documentElement().isNull()) {
        qDebug() << "Failed to load datasheet";
        return false;
    }
    const ZHWResourceInfo& info = strings != nullptr ? *strings : *ZHWResourceInfo::GetInstance();
    Log("\tModel\tSensor ID\tMeas ID\tSensor Name\tMeas Name Tag\tMeas Name\tShort Tag\tShort Name\tUnit Tag"
        "\tUnit Name\tSymbol Tag\tSymbol Name\tGeneric Tag\tGeneric Name");
    Log("");
    const QDomElement sensors = mDocument.documentElement().firstChildElement(QStringLiteral("Sensors"));
    ForEach(sensors, QStringLiteral("Sensor"), [&](const QDomElement& sensor) {
        const QString tag = sensor.attribute(kTag);
        const QString sensorName = StringOrEmpty(info, &ZHWResourceInfo::GetSensorString, tag);
        const QString model = sensor.attribute(QStringLiteral("Model"));
        QString previousNameTag;
        ForEach(sensor, kMeasurement, [&](const QDomElement& measurement) {
            if (!IsListedInTable(measurement)) {
                return;
            }
            const QString nameTag = measurement.attribute(QStringLiteral("NameTag"));
            // One quantity in several units follows as measurements of one name: one row for them.
            if (nameTag == previousNameTag) {
                return;
            }
            previousNameTag = nameTag;
            const QString shortTag = measurement.attribute(QStringLiteral("ShortNameTag"));
            const QString unitTag = measurement.attribute(QStringLiteral("UnitType"));
            const QString symbolTag = measurement.attribute(QStringLiteral("SymbolTag"));
            const QString genericTag = measurement.attribute(QStringLiteral("MeasType"));
            Log("\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s", U8(model).constData(),
                Int(sensor, kId), Int(measurement, kId), U8(sensorName).constData(), U8(nameTag).constData(),
                U8(info.GetMeasurementString(nameTag)).constData(), U8(shortTag).constData(),
                U8(info.GetMeasurementString(shortTag)).constData(), U8(unitTag).constData(),
                U8(info.GetUnitString(unitTag)).constData(), U8(symbolTag).constData(),
                U8(info.GetSymbolString(symbolTag)).constData(), U8(genericTag).constData(),
                U8(info.GetGenericMeasurementString(genericTag)).constData());
        });
    });
    return true;
}

bool ZDatasheetDatabase::DumpUnitTable(const ZHWResourceInfo* strings) const
{
    if (mDocument.documentElement().isNull()) {
        qDebug() << "Failed to load datasheet";
        return false;
    }
    const ZHWResourceInfo& info = strings != nullptr ? *strings : *ZHWResourceInfo::GetInstance();
    Log("\tUnitGroup\tUnitGroup ID\tUnits (*=Default)\tGeneric Measurements (*=Default)\tGroups (*=Group "
        "Default)");
    Log("");
    const QDomElement root = mDocument.documentElement();
    const QDomElement generics = root.firstChildElement(QStringLiteral("GenericMeasurements"));
    const LocalizedNameIndex unitNameIndex = info.GetUnitNameIndex();
    QMap<QString, QString> unitNameToUnitTag;
    ForEach(root.firstChildElement(QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& group) {
        const QString groupTag = group.attribute(kTag);
        const QString defaultTag = group.attribute(QStringLiteral("Default"));

        QStringList units;
        QString defaultGenericName;
        ForEach(group, kUnit, [&](const QDomElement& unit) {
            const QString unitTag = unit.attribute(kTag);
            const QString unitName = StringOrEmpty(info, &ZHWResourceInfo::GetUnitString, unitTag);
            const QString groupAndUnit = groupTag + QLatin1Char(':') + unitTag;
            const auto held = unitNameToUnitTag.constFind(unitName);
            if (held != unitNameToUnitTag.constEnd()) {
                qDebug() << "Conflict: unitNameToUnitTag maps unitName " << unitName << " to tags " << *held
                         << " and " << groupAndUnit;
            }
            unitNameToUnitTag.insert(unitName, groupAndUnit);
            if (units.isEmpty()) {
                const int32_t genericId = unitNameIndex.value(unitName).mGenericMeasurementId;
                defaultGenericName = info.GetGenericMeasurementName(genericId);
            }
            units.append(unitTag == defaultTag ? unitName + QLatin1Char('*') : unitName);
        });

        QStringList genericNames;
        ForEach(generics, kMeasurement, [&](const QDomElement& generic) {
            if (generic.attribute(kUnitGroup) != groupTag) {
                return;
            }
            const QString name =
                StringOrEmpty(info, &ZHWResourceInfo::GetGenericMeasurementString, generic.attribute(kTag));
            genericNames.append(name == defaultGenericName ? name + QLatin1Char('*') : name);
        });

        QString groupsColumn;
        ForEach(group, QStringLiteral("Group"), [&](const QDomElement& subset) {
            const QString locale = subset.attribute(QStringLiteral("Locale"));
            const QString subsetDefault = subset.attribute(QStringLiteral("Default"));
            groupsColumn += subset.attribute(kTag);
            if (!locale.isEmpty()) {
                groupsColumn += QLatin1Char('(') + locale + QLatin1Char(')');
            }
            QStringList subsetUnits;
            for (const QString& unitTag :
                 subset.attribute(QStringLiteral("Units")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = info.GetUnitString(unitTag);
                subsetUnits.append(unitTag == subsetDefault ? name + QLatin1Char('*') : name);
            }
            groupsColumn += QLatin1Char(':') + subsetUnits.join(QLatin1Char(',')) + QStringLiteral("; ");
        });

        Log("\t%s\t%d\t%s\t%s\t%s", U8(groupTag).constData(), Int(group, kId),
            U8(units.join(QLatin1Char(','))).constData(), U8(genericNames.join(QLatin1Char(','))).constData(),
            U8(groupsColumn).constData());
    });
    return true;
}

bool ZDatasheetDatabase::ValidateDatasheets(const ZHWResourceInfo* strings) const
{
    if (mDocument.documentElement().isNull()) {
        qDebug() << "Failed to load datasheet";
        return false;
    }
    const ZHWResourceInfo& info = strings != nullptr ? *strings : *ZHWResourceInfo::GetInstance();
    Log("*************** Validating Datasheets "
        "****************************************************************");
    const QDomElement root = mDocument.documentElement();
    TagList sensorTags;
    TagList measurementTags;
    TagList unitTags;
    TagList genericTags;
    TagList symbolTags;

    ForEach(root.firstChildElement(QStringLiteral("Sensors")), QStringLiteral("Sensor"),
            [&](const QDomElement& sensor) {
                const QString tag = sensor.attribute(kTag);
                sensorTags.Add(tag);
                sensorTags.Add(sensor.attribute(QStringLiteral("ListNameTag")));
                const QString sensorName = StringOrEmpty(info, &ZHWResourceInfo::GetSensorString, tag);
                const int32_t sensorId = Int(sensor, kId);
                Log("Testing Sensor '%s'(%d)...", U8(sensorName).constData(), sensorId);
                if (IsMissing(sensorName)) {
                    Log("**** No string found for sensor name tag '%s'", U8(tag).constData());
                }
                ForEach(sensor, kMeasurement, [&](const QDomElement& measurement) {
                    if (!IsValidated(measurement)) {
                        return;
                    }
                    const QString nameTag = measurement.attribute(QStringLiteral("NameTag"));
                    const QString unitTag = measurement.attribute(QStringLiteral("UnitType"));
                    const QString genericTag = measurement.attribute(QStringLiteral("MeasType"));
                    measurementTags.Add(nameTag);
                    measurementTags.Add(measurement.attribute(QStringLiteral("ShortNameTag")));
                    unitTags.Add(unitTag);
                    genericTags.Add(genericTag);
                    symbolTags.Add(measurement.attribute(QStringLiteral("SymbolTag")));
                    // Name tags alternate with their values.
                    const QString values = measurement.attribute(QStringLiteral("Values"));
                    if (!values.isEmpty()) {
                        const QStringList pieces = values.split(QLatin1Char(':'));
                        for (int i = 0; i < pieces.size(); i += 2) {
                            measurementTags.Add(pieces[i]);
                        }
                    }
                    const int32_t measurementId = Int(measurement, kId);
                    const auto report = [&](const char* what) {
                        Log("**** No %s found for measurement %s(%d):%s(%d)", what,
                            U8(sensorName).constData(), sensorId, U8(nameTag).constData(), measurementId);
                    };
                    if (unitTag.isEmpty()) {
                        report("units");
                    }
                    if (nameTag.isEmpty()) {
                        report("name");
                    }
                    if (genericTag.isEmpty()) {
                        report("measurement type");
                    }
                });
            });

    TagList definedUnits;
    ForEach(root.firstChildElement(QStringLiteral("Units")), kUnitGroup, [&](const QDomElement& group) {
        ForEach(group, kUnit, [&](const QDomElement& unit) {
            unitTags.Add(unit.attribute(kTag));
            definedUnits.Add(unit.attribute(kTag));
        });
    });
    QStringList definedGenerics;
    ForEach(root.firstChildElement(QStringLiteral("GenericMeasurements")), kMeasurement,
            [&](const QDomElement& generic) { definedGenerics.append(generic.attribute(kTag)); });

    const struct
    {
        const char* missingTitle;
        const char* unusedTitle;
        const TagList& tags;
        TagLookup lookup;
        ResourceStringMap (ZHWResourceInfo::*table)() const;
    } kinds[] = {
        {"All Sensor name tags without string table entries",
         "Check for unused sensor name strings in the translation table", sensorTags,
         &ZHWResourceInfo::GetSensorString, &ZHWResourceInfo::GetSensorStringMap},
        {"All Measurement name tags without string table entries",
         "Check for unused measurement name strings in the translation table", measurementTags,
         &ZHWResourceInfo::GetMeasurementString, &ZHWResourceInfo::GetMeasurementStringMap},
        {"All Unit tags without string table entries",
         "Check for unused unit name strings in the translation table", unitTags,
         &ZHWResourceInfo::GetUnitString, &ZHWResourceInfo::GetUnitStringMap},
        {"All Generic name tags without string table entries",
         "Check for unused generic name strings in the translation table", genericTags,
         &ZHWResourceInfo::GetGenericMeasurementString, &ZHWResourceInfo::GetGenericMeasurementStringMap},
        {"All Symbol tags without string table entries",
         "Check for unused symbol name strings in the translation table", symbolTags,
         &ZHWResourceInfo::GetSymbolString, &ZHWResourceInfo::GetSymbolStringMap},
    };
    for (const auto& kind : kinds) {
        LogHeader(kind.missingTitle);
        for (const QString& tag : kind.tags.Sorted()) {
            if (IsMissing((info.*kind.lookup)(tag))) {
                Log("   %s", U8(tag).constData());
            }
        }
    }

    LogHeader("All Unused Generic definition entries");
    for (const QString& tag : definedGenerics) {
        if (!genericTags.Contains(tag)) {
            Log("   %s", U8(tag).constData());
        }
    }
    LogHeader("All Generic name tags without definition entries");
    for (const QString& tag : genericTags.Sorted()) {
        if (!definedGenerics.contains(tag)) {
            Log("   %s", U8(tag).constData());
        }
    }
    LogHeader("All unit tags without definition entries");
    for (const QString& tag : unitTags.Sorted()) {
        if (!definedUnits.Contains(tag)) {
            Log("   %s", U8(tag).constData());
        }
    }

    // The sensor and measurement tables come first here, then generic before unit names.
    for (int index : {0, 1, 3, 2, 4}) {
        const auto& kind = kinds[index];
        QStringList keys = (info.*kind.table)().keys();
        for (const QString& tag : kind.tags.Tags()) {
            keys.removeOne(tag);
        }
        LogHeader(kind.unusedTitle);
        for (const QString& key : keys) {
            Log("   %s", U8(key).constData());
        }
    }
    return true;
}
