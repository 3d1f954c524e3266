#pragma once

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// A temporary datasheet folder whose "datasheets.xml" the test writes, and a database that reads it.
class DatasheetFolder
{
public:
    DatasheetFolder() = default;
    explicit DatasheetFolder(const QByteArray& xml) { Write(xml); }

    void Write(const QByteArray& xml)
    {
        QFile file(mDir.filePath(QStringLiteral("datasheets.xml")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(xml);
    }
    QString Path() const { return mDir.path() + QLatin1Char('/'); }

    // A database of its own, loaded once.
    std::unique_ptr<ZDatasheetDatabase> Load() const
    {
        auto database = std::make_unique<ZDatasheetDatabase>(Path());
        database->LoadDatabase();
        return database;
    }

private:
    QTemporaryDir mDir;
};

// A document with the given sections inside its root element.
inline QByteArray Document(const QByteArray& sections)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Datasheets>\n" + sections + "\n</Datasheets>\n";
}

// A test with the running program's names (a missing string is its bare tag) and a database loaded from
// the document the test gives.
class LoadedDatabaseTest : public ::testing::Test
{
protected:
    explicit LoadedDatabaseTest(const QByteArray& xml) : mFolder(xml)
    {
        ZHWResourceInfo::GetInstance()->SetMissingMarker(QString());
        mDatabase = mFolder.Load();
    }

    DatasheetFolder mFolder;
    std::unique_ptr<ZDatasheetDatabase> mDatabase;
};
