#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDomElement>
#include <QStringList>

// The datasheets and strings that ship with the program, as the import builders read them.
inline void LoadShippedImportDatasheets()
{
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    ZHWResourceInfo::GetInstance()->ReloadStrings();
}

// The child elements of that name, in document order.
inline QList<QDomElement> ChildElements(const QDomElement& parent, const QString& name)
{
    QList<QDomElement> children;
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        children.append(child);
    }
    return children;
}

inline QStringList ChildNames(const QDomElement& parent)
{
    QStringList names;
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        names.append(child.tagName());
    }
    return names;
}
