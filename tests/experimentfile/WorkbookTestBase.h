#pragma once

#include "core/settings/ApplicationPaths.h"
#include "experimentfile/WorkbookElementSections.h"
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The known folders (documents, data, config, ...) as folders below home, made now.
inline void UseKnownFoldersBelow(const QString& home)
{
    for (const char* folder : {"documents", "data", "config", "cache", "home", "program", "work"}) {
        QDir(home).mkpath(folder);
    }
    FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(home));
}

// The known folders below a temporary home while it lives, the standard ones again after; as a member of
// a fixture it is in place before the fixture starts an engine and after the fixture stops it.
class KnownFoldersBelowHome
{
public:
    KnownFoldersBelowHome()
    {
        EXPECT_TRUE(mHome.isValid());
        UseKnownFoldersBelow(mHome.path());
    }
    ~KnownFoldersBelowHome()
    {
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }
    KnownFoldersBelowHome(const KnownFoldersBelowHome&) = delete;
    KnownFoldersBelowHome& operator=(const KnownFoldersBelowHome&) = delete;
    QString path() const { return mHome.path(); }

private:
    QTemporaryDir mHome;
};

// The standard folders below a temporary root, a fresh session per test (managers live for the
// process), and workbook hooks that record the order in which they ran.
class WorkbookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        UseKnownFoldersBelow(mRoot.path());
        mOtherStaging = GetExperimentStagingPath();
        mOtherSections = WorkbookElementSections::Installed();
        static int next = 0;
        mSession = "session" + std::to_string(++next);
        mManager = GetWorkbookManagerForSession(QString::fromStdString(mSession));
        ASSERT_NE(mManager, nullptr);
        WorkbookElementSections::Installed() = WorkbookElementSections();
    }
    void TearDown() override
    {
        WorkbookElementSections::Installed() = mOtherSections;
        SetExperimentStagingPath(mOtherStaging);
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

    // Hooks that log "save:SigGenState", "open:VentiqState", "clear:VentiqState", ...; the accessory
    // state is written when withAccessories is set.
    void InstallRecordingHooks(bool withAccessories)
    {
        WorkbookElementSections& s = WorkbookElementSections::Installed();
        s.saveSigGenState = [this](QDomElement& e) {
            mCalls.push_back("save:" + e.tagName().toStdString());
            e.setAttribute("Amplitude", "2.5");
        };
        s.openSigGenState = [this](const QDomElement& e) {
            mCalls.push_back("open:" + e.tagName().toStdString() + ":" +
                             e.attribute("Amplitude").toStdString());
        };
        s.hasAccessoryState = [withAccessories] { return withAccessories; };
        s.saveAccessoryState = [this](QDomElement& e) {
            mCalls.push_back("save:" + e.tagName().toStdString());
        };
        s.openVentiqState = [this](const QDomElement& e) {
            mCalls.push_back("open:" + e.tagName().toStdString());
        };
        s.clearVentiqState = [this] { mCalls.push_back("clear:VentiqState"); };
        s.openAccessoryState = [this](const QDomElement& e) {
            mCalls.push_back("open:" + e.tagName().toStdString());
        };
    }

    std::string Work(const std::string& name) const { return mRoot.path().toStdString() + "/work/" + name; }
    std::string Config(const std::string& name) const { return mManager->GetConfigFolder() + "/" + name; }

    static void Put(const std::string& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
        file.write(bytes);
    }
    static QByteArray Get(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

    // A stored experiment file made from a working folder holding these files (paths below "EPUB/").
    std::string MakeArchive(const std::string& name,
                            const std::vector<std::pair<std::string, QByteArray>>& files)
    {
        const std::string folder = Work(name + ".src/EPUB");
        for (const auto& file : files) {
            Put(folder + "/" + file.first, file.second);
        }
        const std::string archive = Work(name);
        EXPECT_TRUE(FileManager::zipFile("test", folder, archive));
        return archive;
    }

    QTemporaryDir mRoot;
    QDir mOtherStaging;
    WorkbookElementSections mOtherSections;
    std::string mSession;
    WorkbookManager* mManager = nullptr;
    std::vector<std::string> mCalls;
};
