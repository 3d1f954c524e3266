#include "files/ApplicationLogFolder.h"

#include "files/FileManager.h"

QString ApplicationLogFolder()
{
    const QString support = QString::fromStdString(FileManager::getSupportPath());
    return support.isEmpty() ? QString() : support + QStringLiteral("/Lumora");
}
