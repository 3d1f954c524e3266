#pragma once

#include "platform/folders/IKnownFolders.h"

// The standard folders as the desktop's conventions (XDG) place them.
class ZStandardKnownFolders : public IKnownFolders
{
public:
    QString ProgramFolder() const override;
    QString DocumentsFolder() const override;
    QString CommonDataFolder() const override;
    QString LocalAppDataFolder() const override;
    QString WorkDataFolder() const override;
    QString HomeFolder() const override;
};
