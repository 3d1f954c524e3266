#pragma once

#include "datasheets/ZDatasheetDatabase.h"

#include <QDomDocument>
#include <QFile>
#include <QStringList>

// Adds the interfaces and sensors of a datasheet fixture file to the process-wide datasheets, each replacing
// one of the same kind and ID, and reloads them; false when the file does not read.
inline bool AddDatasheetFixture(const QString& path)
{
    QFile file(path);
    QDomDocument fixture;
    if (!file.open(QIODevice::ReadOnly) || !fixture.setContent(&file)) {
        return false;
    }
    QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
    for (const QString& section : {QStringLiteral("Interfaces"), QStringLiteral("Sensors")}) {
        QDomElement into = document.documentElement().firstChildElement(section);
        const QDomElement from = fixture.documentElement().firstChildElement(section);
        for (QDomElement e = from.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            for (QDomElement old = into.firstChildElement(e.tagName()); !old.isNull();) {
                const QDomElement next = old.nextSiblingElement(e.tagName());
                if (old.attribute(QStringLiteral("ID")) == e.attribute(QStringLiteral("ID"))) {
                    into.removeChild(old);
                }
                old = next;
            }
            into.appendChild(document.importNode(e, true));
        }
    }
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    return true;
}

// The wireless test interfaces (types 1024, 1031, 1040, 1046, 1047, 1057) a slow and a burst probe, or the
// cart and actuator that placeholders match, added to the process-wide datasheets, whose document is
// shared, and taken out again. The shipped datasheets must be loaded first.
class WirelessInterfaceDatasheets
{
public:
    static bool Add()
    {
        Remove();
        QDomElement found;
        return Import(QStringLiteral("wireless-interfaces.xml")) &&
               ZDatasheetDatabase::GetInstance()->GetInterfaceElement(1040, found) &&
               ZDatasheetDatabase::GetInstance()->GetSensorElement(kSlowProbe, found);
    }
    // A cart (1029: a force and a position sensor built in) and an actuator (1057: three ports that report
    // what is plugged in), each replacing a test interface of its type.
    static bool AddMatcherUnits()
    {
        QDomElement found;
        return Import(QStringLiteral("wireless-matcher-interfaces.xml")) &&
               ZDatasheetDatabase::GetInstance()->GetInterfaceElement(1029, found);
    }
    // The type becomes one of the interfaces that keep user calibrations on the sensor.
    static void KeepCalibrationsOnSensor(int32_t type)
    {
        QDomElement group = CalibrationGroup();
        group.setAttribute(kGroupIds, group.attribute(kGroupIds) + QLatin1Char(',') + QString::number(type));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }
    static void Remove()
    {
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        for (const QString& section : {QStringLiteral("Interfaces"), QStringLiteral("Sensors")}) {
            QDomElement from = document.documentElement().firstChildElement(section);
            for (QDomElement e = from.firstChildElement(); !e.isNull();) {
                const QDomElement next = e.nextSiblingElement();
                const int id = e.attribute(QStringLiteral("ID")).toInt();
                if ((e.tagName() == QStringLiteral("Interface") && id >= 1024) || id == kSlowProbe ||
                    id == kBurstProbe || id == kSettingsProbe) {
                    from.removeChild(e);
                }
                e = next;
            }
        }
        QDomElement group = CalibrationGroup();
        QStringList kept;
        for (const QString& item : group.attribute(kGroupIds).split(QLatin1Char(','))) {
            if (item.toInt() < 1024) {
                kept << item;
            }
        }
        group.setAttribute(kGroupIds, kept.join(QLatin1Char(',')));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

    // A probe that may sample as slowly as once a day.
    static constexpr int32_t kSlowProbe = 4191;
    // A trigger-capable probe with bursts of up to 1000 four-byte samples.
    static constexpr int32_t kBurstProbe = 4192;
    // A probe of the model that the engine sends its settings when it connects.
    static constexpr int32_t kSettingsProbe = 2080;

private:
    static inline const QString kGroupIds = QStringLiteral("InterfaceIDs");

    static bool Import(const QString& fixtureName)
    {
        return AddDatasheetFixture(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/") + fixtureName);
    }
    static QDomElement CalibrationGroup()
    {
        const QDomElement groups =
            ZDatasheetDatabase::GetInstance()->GetDocument().documentElement().firstChildElement(
                QStringLiteral("InterfaceGroups"));
        for (QDomElement group = groups.firstChildElement(QStringLiteral("Group")); !group.isNull();
             group = group.nextSiblingElement(QStringLiteral("Group"))) {
            if (group.attribute(QStringLiteral("ID")) == QLatin1String("1")) {
                return group;
            }
        }
        return QDomElement();
    }
};
