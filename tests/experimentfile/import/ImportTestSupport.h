#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "experimentfile/import/ImportHardware.h"

#include <QDomElement>
#include <QStringList>

#include <vector>

// The datasheets and strings that ship with the program, as the import builders read them.
inline void LoadShippedImportDatasheets()
{
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    ZHWResourceInfo::GetInstance()->ReloadStrings();
}

// The child elements of that name, in document order.
inline QList<QDomElement> ElementsNamed(const QDomElement& parent, const QString& name)
{
    QList<QDomElement> children;
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        children.append(child);
    }
    return children;
}

inline QStringList ChildElementNames(const QDomElement& parent)
{
    QStringList names;
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        names.append(child.tagName());
    }
    return names;
}

// Sensors of these periods added through an interface record, so the period table holds them; their
// EUIDs in the order given.
inline std::vector<QUuid> AddSensorPeriods(const std::vector<double>& periods)
{
    ImportHelper::InterfaceInfo interface;
    std::vector<QUuid> ids;
    for (double period : periods) {
        ImportHelper::SensorInfo sensor(0);
        sensor.mSamplePeriod = period;
        interface.AddSensor(sensor);
        ids.push_back(sensor.mEUID);
    }
    return ids;
}
