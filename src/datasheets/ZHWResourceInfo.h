#pragma once

#include <QString>

// The hardware resource information, as far as the engine start needs it: where the datasheet
// database lies. Names, units and pictures come with the datasheet subsystem.
class ZHWResourceInfo
{
public:
    static ZHWResourceInfo* GetInstance();

    // The common resource folder, "/", the datasheet folder name and "/".
    QString GetDatasheetFolder() const;

private:
    ZHWResourceInfo() = default;

    QString mDatasheetFolderName = QStringLiteral("Sensors");
};
