#include "platform/folders/ZStandardKnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString ZStandardKnownFolders::ProgramFolder() const
{
    return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString();
}

QString ZStandardKnownFolders::DocumentsFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString ZStandardKnownFolders::CommonDataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString ZStandardKnownFolders::LocalAppDataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString ZStandardKnownFolders::WorkDataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString ZStandardKnownFolders::HomeFolder() const
{
    return QDir::homePath();
}
