#include "FilesTestBase.h"
#include "TestZip.h"

#include "files/archive/ZParallelDeflater.h"
#include "files/archive/ZZipDevice.h"
#include "files/archive/ZZipWriter.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <minizip/zip.h>

namespace {

const QDateTime kStamp(QDate(2024, 6, 1), QTime(10, 20, 30));
// Deflated files longer than this wait in temporary files.
constexpr qint64 kMemoryPerFile = 64 * 1024;

struct Source
{
    std::string entryName;
    QString path;
};

QByteArray RandomFill(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Rows of time and a noisy reading: compressible, but not trivially.
QByteArray MeasurementRows(int count)
{
    QRandomGenerator generator(7);
    QByteArray rows;
    for (int i = 0; i < count; ++i) {
        rows += QByteArray::number(i * 0.05, 'f', 2) + ',' +
                QByteArray::number(22.0 + generator.bounded(1000) * 1e-3, 'f', 3) + '\n';
    }
    return rows;
}

struct Written
{
    QByteArray archive;
    std::vector<ZZipWriter::Result> results;
    int spilled = 0;
};

// The marker byte and the archive of the sources, deflated on `threads` workers, every entry stamped
// with one fixed time; stops at the first entry that fails.
Written WriteWithThreads(const std::vector<Source>& sources, const QString& spillFolder, int threads)
{
    Written written;
    QBuffer buffer(&written.archive);
    buffer.open(QIODevice::ReadWrite);
    buffer.write("s", 1);
    ZZipWriter writer(buffer, 1, [] { return kStamp; });
    std::vector<QString> paths;
    for (const Source& source : sources) {
        paths.push_back(source.path);
    }
    ZParallelDeflater deflater(paths, spillFolder, threads, kMemoryPerFile);
    for (const Source& source : sources) {
        ZDeflatedFile file = deflater.TakeNext();
        written.spilled += file.file ? 1 : 0;
        written.results.push_back(writer.AddFile(source.entryName, file));
        if (written.results.back() != ZZipWriter::Result::Ok) {
            return written;
        }
    }
    EXPECT_TRUE(writer.Close());
    return written;
}

// The same archive with the zip library deflating each file itself, in one stream fed in chunks. The
// library marks entries it guesses to be text in their internal attributes; those are set to 0 here, as
// workbook archives have them.
QByteArray WriteWithLibraryDeflate(const std::vector<Source>& sources)
{
    QByteArray archive;
    QBuffer buffer(&archive);
    buffer.open(QIODevice::ReadWrite);
    buffer.write("s", 1);
    ZZipDevice device(buffer, 1);
    zipFile zip = zipOpen2_64(&device, APPEND_STATUS_CREATE, nullptr, device.Functions());
    zip_fileinfo info{};
    info.tmz_date.tm_sec = 30;
    info.tmz_date.tm_min = 20;
    info.tmz_date.tm_hour = 10;
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_mon = 5;
    info.tmz_date.tm_year = 2024;
    for (const Source& source : sources) {
        QFile file(source.path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        EXPECT_EQ(zipOpenNewFileInZip3(zip, source.entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, 9, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0),
                  ZIP_OK);
        for (int at = 0; at < content.size(); at += 100000) {
            const int length = std::min(100000, content.size() - at);
            EXPECT_EQ(zipWriteInFileInZip(zip, content.constData() + at, static_cast<unsigned>(length)),
                      ZIP_OK);
        }
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    const int end = archive.size() - 22;
    int at = 1 + static_cast<int>(GetLe(archive, end + 16, 4));
    for (quint32 i = 0; i < GetLe(archive, end + 10, 2); ++i) {
        archive[at + 36] = 0;
        archive[at + 37] = 0;
        at += 46 + static_cast<int>(GetLe(archive, at + 28, 2));
    }
    return archive;
}

class ZipWriterTest : public FilesTest
{
protected:
    // Nested folders of empty, small, compressible and incompressible files; the last three deflate to
    // more than a file may hold in memory.
    std::vector<Source> MakeFiles()
    {
        const std::vector<std::pair<std::string, QByteArray>> files = {
            {"EPUB/config/empty.json", QByteArray()},
            {"EPUB/config/toc.json", R"({"tableOfContents":[{"htmlFile":"page1.html"}]})"},
            {"EPUB/data/run1.csv", MeasurementRows(20000)},
            {"EPUB/html/deep/er/page1.html", QByteArray("<p>Ölçüm</p>\n").repeated(20000)},
            {"EPUB/images/photo.jpg", RandomFill(300 * 1024, 1)},
            {"EPUB/videos/clip.mp4", RandomFill(500 * 1024, 2)},
        };
        std::vector<Source> sources;
        for (const auto& file : files) {
            Put(Work("src/" + file.first), file.second);
            sources.push_back({file.first, QString::fromStdString(Work("src/" + file.first))});
        }
        return sources;
    }
    QString SpillFolder() const { return QString::fromStdString(Work("spill")); }
    QStringList Spilled() const
    {
        return QDir(SpillFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void SetUp() override
    {
        FilesTest::SetUp();
        QDir().mkpath(SpillFolder());
    }
};

TEST_F(ZipWriterTest, ArchiveBytesAreTheSameForAnyThreadCountAndAsOneLibraryStream)
{
    const std::vector<Source> sources = MakeFiles();
    const QByteArray reference = WriteWithLibraryDeflate(sources);
    // No worker: every file is deflated as it is taken.
    for (const int threads : {0, 1, 3, 8}) {
        SCOPED_TRACE(threads);
        const Written written = WriteWithThreads(sources, SpillFolder(), threads);
        EXPECT_EQ(written.results, std::vector<ZZipWriter::Result>(sources.size(), ZZipWriter::Result::Ok));
        EXPECT_EQ(written.spilled, 3);
        EXPECT_TRUE(written.archive == reference) << "archive bytes differ";
        EXPECT_EQ(Spilled(), QStringList()) << "no temporary file is left";
    }
}

TEST_F(ZipWriterTest, UnreadableFileStopsTheArchiveThereAndLeavesNoTemporaryFiles)
{
    std::vector<Source> sources = MakeFiles();
    // A link to nothing is listed but cannot be read; the large files after it are deflated ahead.
    const QString broken = QString::fromStdString(Work("src/EPUB/broken.txt"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(Work("gone")), broken));
    sources.insert(sources.begin() + 2, Source{"EPUB/broken.txt", broken});
    for (const int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        const Written written = WriteWithThreads(sources, SpillFolder(), threads);
        EXPECT_EQ(written.results,
                  (std::vector<ZZipWriter::Result>{ZZipWriter::Result::Ok, ZZipWriter::Result::Ok,
                                                   ZZipWriter::Result::ReadFailed}));
        EXPECT_EQ(Spilled(), QStringList());
    }
}

} // namespace
