#pragma once

#include "core/strings/ZLocalizedStrings.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

// The dictionary's file services over a bundle folder (the language fixtures unless changed) and an
// optional stored locale choice.
class FixtureStringsFiles : public ILocalizedStringsFiles
{
public:
    std::string GetLocaleFilePath() override { return localeFile.toStdString(); }
    std::string GetBundleResourcesPath() override { return bundle.toStdString(); }
    bool Exists(const std::string& path) override { return QFileInfo::exists(QString::fromStdString(path)); }
    std::string ReadTextFile(const std::string& path) override
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QString bundle = QStringLiteral(LUMORA_FIXTURES_DIR "/language");
    QString localeFile;
};
