// Every file the file services write on a disk that fills up answers false and leaves the file that
// was there before; reads of what an archive brought stop at their cap.
#include "FilesTestBase.h"
#include "TestZip.h"

#include "core/util/SaveFileCommit.h"
#include "support/FileTrees.h"
#include "support/FullDiskGuard.h"

#include <QSaveFile>

#include <functional>

namespace {

constexpr std::uint64_t kFullDiskRoom = 1024;

class FullDiskTest : public FilesTest
{
};

TEST_F(FullDiskTest, EveryWriterAnswersFalseAndKeepsTheOldFileWhenTheDiskIsFull)
{
    // Most write a few KB: small enough that Qt still held them in its buffer when the disk filled.
    const QByteArray text = QByteArray("line\n").repeated(800);
    const QByteArray noise = RandomBytes(4000, 7);
    struct Case
    {
        const char* name;
        std::string target;
        std::function<bool()> write;
    } const cases[] = {
        {"write", Work("written.txt"),
         [&] { return Adapter().write(Work("written.txt"), text.toStdString()); }},
        {"screenshot", Work("shot.png"),
         [&] {
             return Adapter().saveScreenshotToDisk("data:image/png;base64," + noise.toBase64().toStdString(),
                                                   Work("shot.png"));
         }},
        {"copy", Work("copied.bin"),
         [&] { return Adapter().copy(Work("source/noise.bin"), Work("copied.bin")); }},
        // Too large for the buffer: the disk takes part of one write.
        {"large copy", Work("copied-large.bin"),
         [&] { return Adapter().copy(Work("large/noise.bin"), Work("copied-large.bin")); }},
        {"zip", Work("book.lmx"),
         [&] {
             ZipProgress progress;
             return Adapter().zipFileAtPath(progress, Work("source"), Work("book.lmx"));
         }},
        {"cover", Work("covers/cover.png"),
         [&] { return !Adapter().unzipCoverImage(Work("covered.lmx"), Work("covers")).empty(); }},
    };
    Put(Work("source/noise.bin"), noise);
    Put(Work("large/noise.bin"), RandomBytes(64 * 1024, 8));
    Put(Work("covered.lmx"), "s" + BuildTestZip({{"EPUB/covers/cover.png", noise}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.target, "the user's file");
        bool written = true;
        testing::internal::CaptureStdout();
        {
            FullDiskGuard full(kFullDiskRoom);
            written = c.write();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written);
        EXPECT_EQ(Get(c.target), "the user's file");
        // With room again the same write succeeds.
        EXPECT_TRUE(c.write());
        EXPECT_NE(Get(c.target), "the user's file");
    }
}

TEST_F(FullDiskTest, ACommitAfterAFailedFlushDiscardsTheNewFile)
{
    Put(Work("kept.txt"), "old");
    QSaveFile file(QString::fromStdString(Work("kept.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes(4000, 'x');
    bool committed = true;
    {
        FullDiskGuard full(kFullDiskRoom);
        // Still in Qt's buffer: the write itself seems to succeed.
        ASSERT_EQ(file.write(bytes), bytes.size());
        committed = CommitSaveFile(file);
    }
    EXPECT_FALSE(committed);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(Get(Work("kept.txt")), "old");
    EXPECT_EQ(QDir(QString::fromStdString(Work())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"kept.txt"})
        << "no temporary file is left";
}

TEST_F(FullDiskTest, ReadsStopAtTheirCapAndArchivesDeclaringMoreAreRefusedBeforeExtraction)
{
    Put(Work("hundred.txt"), QByteArray(100, 'h'));
    QByteArray bytes = "before";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Adapter().readCappedFile(Work("hundred.txt"), 99, bytes));
    EXPECT_FALSE(Adapter().readCappedFile(Work("missing.txt"), 99, bytes));
    EXPECT_EQ(bytes, "before");
    EXPECT_TRUE(Adapter().readCappedFile(Work("hundred.txt"), 100, bytes));
    EXPECT_EQ(bytes, QByteArray(100, 'h'));

    // Entries declaring more than their cap, truthfully or not, and one whose data run past what
    // it declares.
    const auto cap = [](const std::string& name) -> quint64 { return name == "EPUB/capped.txt" ? 10 : 1000; };
    Put(Work("dest/EPUB/mine.txt"), "student work");
    ZipProgress progress;
    for (const TestZipEntry& entry : {TestZipEntry{"EPUB/capped.txt", QByteArray(11, 'c')},
                                      TestZipEntry{"EPUB/capped.txt", "c", false, 1 << 30, true},
                                      TestZipEntry{"EPUB/capped.txt", QByteArray(11, 'c'), false, 5, true}}) {
        SCOPED_TRACE(entry.data.size());
        Put(Work("in.zip"), BuildTestZip({{"EPUB/free.txt", QByteArray(500, 'f')}, entry}));
        EXPECT_FALSE(Adapter().unzipFileAtPath(progress, Work("in.zip"), Work("dest"), cap));
        EXPECT_EQ(Get(Work("dest/EPUB/mine.txt")), "student work");
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("entry EPUB/capped.txt declares 1073741824 bytes, more than the 10 allowed"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("more than the declared 5 bytes"), std::string::npos) << printed;

    Put(Work("in.zip"),
        BuildTestZip({{"EPUB/free.txt", QByteArray(500, 'f')}, {"EPUB/capped.txt", "ten bytes!"}}));
    ASSERT_TRUE(Adapter().unzipFileAtPath(progress, Work("in.zip"), Work("dest"), cap));
    EXPECT_EQ(Get(Work("dest/EPUB/capped.txt")), "ten bytes!");
}

} // namespace
