#pragma once

#include "datasheets/ZDatasheetDatabase.h"

#include <QDomDocument>
#include <QFile>

// Appends the interfaces and sensors of a datasheet fixture file to the process-wide datasheets and reloads
// them; false when the file does not read.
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
            into.appendChild(document.importNode(e, true));
        }
    }
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    return true;
}

// The wireless test interfaces (types 1024, 1031, 1040, 1046, 1047, 1057) a slow and a burst probe, added to
// the process-wide datasheets, whose document is shared, and taken out again. The shipped datasheets must be
// loaded first.
class WirelessInterfaceDatasheets
{
public:
    static bool Add()
    {
        Remove();
        if (!AddDatasheetFixture(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/wireless-interfaces.xml"))) {
            return false;
        }
        QDomElement found;
        return ZDatasheetDatabase::GetInstance()->GetInterfaceElement(1040, found) &&
               ZDatasheetDatabase::GetInstance()->GetSensorElement(kSlowProbe, found);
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
                    id == kBurstProbe) {
                    from.removeChild(e);
                }
                e = next;
            }
        }
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

    // A probe that may sample as slowly as once a day.
    static constexpr int32_t kSlowProbe = 4191;
    // A trigger-capable probe with bursts of up to 1000 four-byte samples.
    static constexpr int32_t kBurstProbe = 4192;
};
