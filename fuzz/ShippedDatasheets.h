#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QString>

// The database and strings that ship with the program, in English, for targets that make sensors and
// interfaces from them. The target defines LUMORA_SOURCE_DIR.
inline void LoadShippedDatasheets()
{
    SetCommonResourcePath(QStringLiteral(LUMORA_SOURCE_DIR "/resources"));
    ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    ZHWResourceInfo::GetInstance()->ReloadStrings();
}
