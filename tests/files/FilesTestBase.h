#pragma once

#include "files/FileAdapter.h"
#include "files/dialogs/IFileDialogProvider.h"
#include "files/content/IUrlOpener.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

// Answers file dialogs from a script and records what each one showed.
class ScriptedDialogProvider : public IFileDialogProvider
{
public:
    void Answer(const QString& path)
    {
        QMutexLocker locker(&mLock);
        mAnswers.push_back(path);
    }
    QString Show(const ZFileDialogOptions& options) override
    {
        QMutexLocker locker(&mLock);
        mShown.push_back(options);
        if (mAnswers.empty()) {
            return QString();
        }
        const QString answer = mAnswers.front();
        mAnswers.pop_front();
        return answer;
    }
    void ShowError(const QString& title, const QString& text) override
    {
        QMutexLocker locker(&mLock);
        mErrors.push_back(title + "|" + text);
    }

    QMutex mLock;
    std::deque<QString> mAnswers;
    std::deque<ZFileDialogOptions> mShown;
    std::deque<QString> mErrors;
};

class RecordingUrlOpener : public IUrlOpener
{
public:
    bool Open(const QUrl& url) override
    {
        mOpened.push_back(url);
        return true;
    }
    std::deque<QUrl> mOpened;
};

// Every file test works below a temporary root that stands in for the user's standard folders.
class FilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        mFolders = std::make_shared<ZRootedKnownFolders>(mRoot.path());
        mDialogs = std::make_shared<ScriptedDialogProvider>();
        mOpener = std::make_shared<RecordingUrlOpener>();
        Adapter().SetKnownFolders(mFolders);
        Adapter().SetDialogProvider(mDialogs);
        Adapter().SetUrlOpener(mOpener);
        for (const char* folder : {"documents", "data", "config", "cache", "home", "program", "work"}) {
            QDir(mRoot.path()).mkpath(folder);
        }
    }
    void TearDown() override
    {
        Adapter().SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
        Adapter().SetFreeSpaceQuery(nullptr);
    }

    static FileAdapter& Adapter() { return *FileAdapter::GetInstance(); }

    // A path below the test's own work folder.
    std::string Work(const std::string& relative = std::string()) const
    {
        const std::string base = mRoot.path().toStdString() + "/work";
        return relative.empty() ? base : base + "/" + relative;
    }
    std::string Root(const std::string& relative) const
    {
        return mRoot.path().toStdString() + "/" + relative;
    }

    static void Put(const std::string& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray Get(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

    QTemporaryDir mRoot;
    std::shared_ptr<ZRootedKnownFolders> mFolders;
    std::shared_ptr<ScriptedDialogProvider> mDialogs;
    std::shared_ptr<RecordingUrlOpener> mOpener;
};
