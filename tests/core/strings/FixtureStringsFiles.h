#pragma once

#include "core/strings/ZLocalizedStrings.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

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

// Tests that read the process-wide dictionary through the fixture files; it is dropped before and
// after each test.
class DictionaryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ZLocalizedStrings::InstallFiles(&files);
        ZLocalizedStrings::DestroyInstance();
    }
    void TearDown() override
    {
        ZLocalizedStrings::DestroyInstance();
        ZLocalizedStrings::InstallFiles(nullptr);
    }

    FixtureStringsFiles files;
};
