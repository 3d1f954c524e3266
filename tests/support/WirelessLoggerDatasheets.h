#pragma once

#include "datasheets/ZDatasheetDatabase.h"

#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <initializer_list>

// The logging wireless sensor of tests/fixtures/datasheets/wireless-logger.xml (interface 1090 with a
// temperature channel, sensor 4193, and a pressure channel, sensor 4194), added to the process-wide
// datasheets (loaded before) and taken out again.
class WirelessLoggerDatasheets
{
public:
    static constexpr int32_t kType = 1090;
    static constexpr int32_t kTemperature = 4193;
    static constexpr int32_t kPressure = 4194;

    static bool Add()
    {
        QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/wireless-logger.xml"));
        QDomDocument fixture;
        if (!file.open(QIODevice::ReadOnly) || !fixture.setContent(&file)) {
            return false;
        }
        Remove();
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        for (QDomElement e = fixture.documentElement().firstChildElement(); !e.isNull();
             e = e.nextSiblingElement()) {
            Section(document, e.tagName()).appendChild(document.importNode(e, true));
        }
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        QDomElement found;
        return ZDatasheetDatabase::GetInstance()->GetInterfaceElement(kType, found) &&
               ZDatasheetDatabase::GetInstance()->GetSensorElement(kTemperature, found);
    }
    static void Remove()
    {
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        RemoveFrom(Section(document, QStringLiteral("Interface")), QStringLiteral("Interface"), {kType});
        RemoveFrom(Section(document, QStringLiteral("Sensor")), QStringLiteral("Sensor"),
                   {kTemperature, kPressure});
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

private:
    static QDomElement Section(QDomDocument& document, const QString& tag)
    {
        return document.documentElement().firstChildElement(tag + QLatin1Char('s'));
    }
    static void RemoveFrom(QDomElement parent, const QString& tag, std::initializer_list<int32_t> ids)
    {
        for (QDomElement e = parent.firstChildElement(tag); !e.isNull();) {
            const QDomElement next = e.nextSiblingElement(tag);
            if (std::find(ids.begin(), ids.end(), e.attribute(QStringLiteral("ID")).toInt()) != ids.end()) {
                parent.removeChild(e);
            }
            e = next;
        }
    }
};
