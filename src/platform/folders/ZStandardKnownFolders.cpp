#include "platform/folders/ZStandardKnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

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
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!IsMemoryBacked(cache)) {
        return cache;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? cache : data + "/cache";
}

bool ZStandardKnownFolders::IsMemoryBacked(const QString& folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int cut = existing.lastIndexOf('/');
        existing = cut > 0 ? existing.left(cut) : QStringLiteral("/");
    }
    const QStorageInfo storage(existing);
    const QByteArray type = storage.fileSystemType();
    return storage.isValid() && (type == "tmpfs" || type == "ramfs");
}

QString ZStandardKnownFolders::HomeFolder() const
{
    return QDir::homePath();
}
