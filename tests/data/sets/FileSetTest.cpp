#include "../sources/video/FakeVideoSensor.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/strings/PathHelpers.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZFileSet.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/storage/StorageFixture.h"
#include "support/LogCapture.h"

#include <QDomDocument>
#include <QFile>

#include <memory>

namespace {

// A staging folder with "videos", the run parameters and a video source as the owner of the sets.
class FileSetTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("videos")));
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
    }
    void TearDown() override
    {
        mOwner.reset();
        ZDataParameterManager::DestroyInstance();
        StorageTest::TearDown();
    }

    QString VideoPath(const QString& name) const
    {
        return mStaging.path() + QStringLiteral("/videos/") + name;
    }

    static void MakeFile(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("frames");
    }

    std::unique_ptr<ZFileSet> NewSet(int32_t number = 1, const QUuid& id = QUuid::createUuid())
    {
        return std::make_unique<ZFileSet>(id, number, ZFileSet::kRunGroup, false, mOwner.get());
    }

    static QDomElement Saved(ZFileSet& set, QDomDocument& doc)
    {
        QDomElement element = doc.createElement(QStringLiteral("FileSet"));
        EXPECT_TRUE(set.Save(element));
        return element;
    }

    ZDataParameterManager* mManager = nullptr;
    std::unique_ptr<ZVideoDataSource> mOwner = std::make_unique<ZVideoDataSource>(QUuid::createUuid());
};

TEST_F(FileSetTest, AFileSetWithoutADeviceNamesTheTemporaryFileAndSavesWhatItHolds)
{
    auto set = NewSet(3);
    EXPECT_EQ(set->GetFileName(), QStringLiteral("videos/TempFname"));
    EXPECT_EQ(set->GetFilePath(), VideoPath(QStringLiteral("TempFname")));
    EXPECT_TRUE(set->IsRunDataSet());
    EXPECT_EQ(set->GetDataToken().GetDataSourceID(), mOwner->GetEUID());
    EXPECT_EQ(set->GetDataToken().GetDataSetID(), set->GetDataSetID());
    EXPECT_TRUE(set->MatchesToken(set->GetDataToken()));

    QDomDocument doc;
    QDomElement element = Saved(*set, doc);
    EXPECT_EQ(QUuid(element.attribute(QStringLiteral("FileSetID"))), set->GetDataSetID());
    EXPECT_EQ(element.attribute(QStringLiteral("FileSetDataGroupNumber")), QStringLiteral("3"));
    EXPECT_EQ(element.attribute(QStringLiteral("FileSetReadOnly")), QStringLiteral("FALSE"));
    // No offset, no attribute.
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("FileSetSyncOffset")));
    EXPECT_FALSE(element.firstChildElement(QStringLiteral("DataSymbol")).isNull());

    set->SetSyncOffset(2.5);
    EXPECT_EQ(Saved(*set, doc).attribute(QStringLiteral("FileSetSyncOffset")), QStringLiteral("2.5"));
}

TEST_F(FileSetTest, OpeningReadsTheStoredSetAndDropsAnImpossibleOffset)
{
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("FileSet"));
    const QUuid id = QUuid::createUuid();
    element.setAttribute(QStringLiteral("FileSetID"), id.toString());
    element.setAttribute(QStringLiteral("FileSetDataGroupNumber"), QStringLiteral("12"));
    element.setAttribute(QStringLiteral("FileName"), QStringLiteral("videos\\clip one.mp4"));
    element.setAttribute(QStringLiteral("FileSetReadOnly"), QStringLiteral("1"));
    element.setAttribute(QStringLiteral("FileSetSyncOffset"), QStringLiteral("0.75"));
    ZFileSet set(QUuid(), 0, ZFileSet::kRunGroup, false, mOwner.get());
    ASSERT_TRUE(set.Open(element));
    EXPECT_EQ(set.GetDataSetID(), id);
    EXPECT_EQ(set.GetDataGroupNumber(), 12);
    EXPECT_TRUE(set.IsReadOnly());
    EXPECT_DOUBLE_EQ(set.GetSyncOffset(), 0.75);
    // Backslashes of a file written elsewhere become forward slashes.
    EXPECT_EQ(set.GetFileName(), QStringLiteral("videos/clip one.mp4"));
    EXPECT_EQ(set.GetFilePath(), VideoPath(QStringLiteral("clip one.mp4")));

    element.setAttribute(QStringLiteral("FileSetSyncOffset"), QStringLiteral("1e13"));
    ASSERT_TRUE(set.Open(element));
    EXPECT_EQ(set.GetSyncOffset(), 0.0);
}

TEST_F(FileSetTest, StoredItemsOutOfRangeTakeTheirDefaults)
{
    const struct Case
    {
        const char* attribute;
        const char* text;
        bool readOnly;
        double offset;
        int32_t number;
    } cases[] = {
        // Absent, the read-only flag keeps the constructor's; present, only "TRUE" and "1" set it.
        {"FileSetReadOnly", nullptr, true, 0.0, 0},
        {"FileSetReadOnly", "", false, 0.0, 0},
        {"FileSetReadOnly", "TRUE", true, 0.0, 0},
        {"FileSetReadOnly", "1", true, 0.0, 0},
        {"FileSetReadOnly", "true", false, 0.0, 0},
        {"FileSetSyncOffset", "0.1", true, 0.1, 0},
        {"FileSetSyncOffset", "1e12", true, 1e12, 0},
        {"FileSetSyncOffset", "-1e13", true, 0.0, 0},
        {"FileSetSyncOffset", "inf", true, 0.0, 0},
        {"FileSetSyncOffset", "nan", true, 0.0, 0},
        {"FileSetSyncOffset", "-nan", true, 0.0, 0},
        {"FileSetSyncOffset", "late", true, 0.0, 0},
        {"FileSetDataGroupNumber", "2147483647", true, 0.0, 2147483647},
        {"FileSetDataGroupNumber", "2147483648", true, 0.0, 0},
        {"FileSetDataGroupNumber", "-1", true, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + (c.text != nullptr ? c.text : "(none)"));
        QDomDocument doc;
        QDomElement element = doc.createElement(QStringLiteral("FileSet"));
        if (c.text != nullptr) {
            element.setAttribute(QString::fromLatin1(c.attribute), QString::fromLatin1(c.text));
        }
        ZFileSet set(QUuid(), 5, ZFileSet::kRunGroup, true, mOwner.get());
        set.SetSyncOffset(4.0);
        ASSERT_TRUE(set.Open(element));
        EXPECT_EQ(set.IsReadOnly(), c.readOnly);
        EXPECT_EQ(set.GetSyncOffset(), c.offset);
        EXPECT_EQ(set.GetDataGroupNumber(), c.number);
    }
}

TEST_F(FileSetTest, StoredNamesOutsideTheVideosFolderAreRefusedAndTheirFilesLeftAlone)
{
    // A file that a hostile name points at, in the staging folder and beside it.
    MakeFile(mStaging.path() + QStringLiteral("/secret.mp4"));
    const char* hostile[] = {"../secret.mp4",
                             "videos/../secret.mp4",
                             "videos/../../secret.mp4",
                             "videos/sub/clip.mp4",
                             "/etc/passwd",
                             "C:\\secret.mp4",
                             "videos\\..\\secret.mp4",
                             "videos/",
                             "secret.mp4",
                             "videos/..",
                             "Videos/clip.mp4"};
    for (const char* name : hostile) {
        LogCapture log;
        QDomDocument doc;
        QDomElement element = doc.createElement(QStringLiteral("FileSet"));
        element.setAttribute(QStringLiteral("FileSetID"), QUuid::createUuid().toString());
        element.setAttribute(QStringLiteral("FileName"), QString::fromLatin1(name));
        {
            ZFileSet set(QUuid(), 0, ZFileSet::kRunGroup, false, mOwner.get());
            EXPECT_FALSE(set.Open(element)) << name;
            EXPECT_EQ(set.GetFileName(), QString()) << name;
            EXPECT_EQ(set.GetFilePath(), QString()) << name;
            EXPECT_TRUE(log.Contains(QStringLiteral("not a file of the videos folder"))) << name;
        }
        EXPECT_TRUE(QFile::exists(mStaging.path() + QStringLiteral("/secret.mp4"))) << name;
    }
}

TEST_F(FileSetTest, SettingAPathOutsideTheVideosFolderIsRefused)
{
    auto set = NewSet();
    LogCapture log;
    EXPECT_FALSE(set->SetFilePath(mStaging.path() + QStringLiteral("/data/clip.mp4")));
    EXPECT_FALSE(set->SetFilePath(VideoPath(QStringLiteral("../clip.mp4"))));
    EXPECT_FALSE(set->SetFilePath(QString()));
    EXPECT_EQ(
        log.Count(QStringLiteral("Attempt to set ZFileSet File Name outside of Experiment Staging Area")), 3);
    EXPECT_EQ(set->GetFileName(), QStringLiteral("videos/TempFname"));

    EXPECT_TRUE(set->SetFilePath(VideoPath(QStringLiteral("take.mp4"))));
    EXPECT_EQ(set->GetFileName(), QStringLiteral("videos/take.mp4"));
}

TEST_F(FileSetTest, TheVideoFileGoesWithTheSetUnlessItIsKept)
{
    MakeFile(VideoPath(QStringLiteral("gone.mp4")));
    MakeFile(VideoPath(QStringLiteral("kept.mp4")));
    {
        auto gone = NewSet(1);
        ASSERT_TRUE(gone->SetFilePath(VideoPath(QStringLiteral("gone.mp4"))));
        auto kept = NewSet(2);
        ASSERT_TRUE(kept->SetFilePath(VideoPath(QStringLiteral("kept.mp4"))));
        kept->KeepVideoFile();
    }
    EXPECT_FALSE(QFile::exists(VideoPath(QStringLiteral("gone.mp4"))));
    EXPECT_TRUE(QFile::exists(VideoPath(QStringLiteral("kept.mp4"))));
}

TEST_F(FileSetTest, ARunsFileSetIsRenamedThroughTheRunParameters)
{
    const QUuid run = QUuid::createUuid();
    mManager->AddRun(run);
    ASSERT_EQ(mManager->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, 4, true, false), 0);
    mManager->SetRunParameterValue(run, FixedIds::kRunNameParameterID, QStringLiteral("Run 4"), true, false);
    auto set = NewSet(4, run);
    EXPECT_EQ(set->GetName(), QStringLiteral("Run 4"));

    QStringList names;
    struct Names : ZEventHandlerHost
    {
        QStringList* out;
        void On(ZData::IDataInfo&, ZData::ZDataSetNameChangedEventArgs& args) { out->append(args.mName); }
    } listener;
    listener.out = &names;
    set->mNameChangedEvent.AddHandler(MakeDelegate(&listener, &Names::On));
    set->SetName(QStringLiteral("Swing"));
    EXPECT_EQ(set->GetName(), QStringLiteral("Swing"));
    EXPECT_EQ(names, QStringList{QStringLiteral("Swing")});
    QDomDocument doc;
    // The run's name is the run's: the set's own stays empty.
    EXPECT_EQ(Saved(*set, doc).attribute(QStringLiteral("Name")), QString());
}

TEST_F(FileSetTest, ADevicesNameBecomesAPlainPartOfTheFileName)
{
    const struct Case
    {
        QString sensorName;
    } cases[] = {{QStringLiteral("Camera")},
                 {QStringLiteral("../../etc/passwd")},
                 {QStringLiteral("a/b\\c:d*e?f\"g<h>i|j")},
                 {QStringLiteral("cam\x01\x1f\x7f"
                                 "era\ttab")},
                 {QStringLiteral("..")},
                 {QStringLiteral("...")},
                 {QString()},
                 {QString(300, QChar(u'\x00e9'))}};
    for (const Case& c : cases) {
        FakeVideoSensor sensor(c.sensorName);
        ZVideoDataSource owner(sensor.GetEUID());
        ASSERT_TRUE(owner.SetVideoSensor(&sensor));
        const QUuid run = QUuid::createUuid();
        ZFileSet set(run, 1, ZFileSet::kRunGroup, true, &owner);
        const QString name = set.GetFileName();
        ASSERT_TRUE(name.startsWith(QStringLiteral("videos/"))) << name.toStdString();
        const QString plain = name.mid(7);
        EXPECT_TRUE(IsPlainFileName(plain)) << plain.toStdString();
        EXPECT_FALSE(plain.contains(QLatin1String(".."))) << plain.toStdString();
        EXPECT_TRUE(plain.endsWith(QStringLiteral("_mID_") + sensor.GetEUID().toString() +
                                   QStringLiteral("_rID_") + run.toString()))
            << plain.toStdString();
        EXPECT_EQ(set.GetFilePath(), VideoPath(plain));
    }
}

} // namespace
