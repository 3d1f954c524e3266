#include "platform/rawfile/RawFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QString MakeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Each way a file can fail to open or read, and the error it must come back as.
TEST(RawFile, FailuresFoldIntoTheirKinds)
{
    QTemporaryDir dir;
    const QString plain = MakeFile(dir, "plain", "abc");
    struct Case
    {
        const char* name;
        QString path;
        RawFileError open;
        RawFileError read;
    };
    const Case cases[] = {
        {"missing", dir.filePath("missing"), RawFileError::NotFound, RawFileError::None},
        {"below a file", plain + "/inner", RawFileError::NotFound, RawFileError::None},
        {"empty name", QString(), RawFileError::NotFound, RawFileError::None},
        // Root reads every file: a folder is what cannot be read.
        {"a folder", dir.path(), RawFileError::None, RawFileError::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawFile file;
        EXPECT_EQ(file.OpenRead(c.path), c.open);
        if (c.open == RawFileError::None) {
            char byte = 0;
            std::size_t got = 1;
            EXPECT_EQ(file.Read(&byte, 1, got), c.read);
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST(RawFile, EmptyFileReadsNothing)
{
    QTemporaryDir dir;
    RawFile file;
    ASSERT_EQ(file.OpenRead(MakeFile(dir, "empty", QByteArray())), RawFileError::None);
    char byte = 0;
    std::size_t got = 1;
    EXPECT_EQ(file.Read(&byte, 1, got), RawFileError::None);
    EXPECT_EQ(got, 0u);
}

TEST(RawFile, FullDeviceReportsNoSpace)
{
    RawFile file;
    ASSERT_EQ(file.OpenCreate("/dev/full", true, false), RawFileError::None);
    std::size_t written = 99;
    EXPECT_EQ(file.Write("abcd", 4, written), RawFileError::NoSpace);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(file.Sync(), RawFileError::None);
}

TEST(RawFile, ExclusiveCreateRefusesATakenName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("once");
    RawFile first;
    RawFile second;
    EXPECT_EQ(first.CreateExclusive(path), RawFileError::None);
    EXPECT_EQ(second.CreateExclusive(path), RawFileError::Exists);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(RawFile::Remove(path), RawFileError::None);
    EXPECT_EQ(RawFile::Remove(path), RawFileError::NotFound);
}

TEST(RawFile, DuplicateSharesThePosition)
{
    QTemporaryDir dir;
    RawFile file;
    ASSERT_EQ(file.OpenRead(MakeFile(dir, "abc", "abcdef")), RawFileError::None);
    RawFile twin;
    ASSERT_EQ(file.Duplicate(twin), RawFileError::None);
    qint64 position = 0;
    ASSERT_EQ(file.Seek(2, RawFile::Origin::Begin, position), RawFileError::None);
    char byte = 0;
    std::size_t got = 0;
    ASSERT_EQ(twin.Read(&byte, 1, got), RawFileError::None);
    EXPECT_EQ(byte, 'c');
    ASSERT_EQ(file.Seek(0, RawFile::Origin::Current, position), RawFileError::None);
    EXPECT_EQ(position, 3);
    // Closing one leaves the other open.
    EXPECT_EQ(file.Close(), RawFileError::None);
    ASSERT_EQ(twin.Read(&byte, 1, got), RawFileError::None);
    EXPECT_EQ(byte, 'd');
    qint64 size = 0;
    EXPECT_EQ(twin.Size(size), RawFileError::None);
    EXPECT_EQ(size, 6);
}

TEST(RawFile, ClosedHandleRefusesEverything)
{
    RawFile file;
    char byte = 0;
    std::size_t count = 0;
    qint64 position = 0;
    RawFile twin;
    EXPECT_EQ(file.Read(&byte, 1, count), RawFileError::Other);
    EXPECT_EQ(file.Write(&byte, 1, count), RawFileError::Other);
    EXPECT_EQ(file.Seek(0, RawFile::Origin::Begin, position), RawFileError::Other);
    EXPECT_EQ(file.Duplicate(twin), RawFileError::Other);
    EXPECT_EQ(file.Close(), RawFileError::None);
}
} // namespace
