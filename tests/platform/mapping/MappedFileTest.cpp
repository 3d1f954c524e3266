#include "platform/mapping/PosixMappedFile.h"
#include "platform/mapping/SimulatedMappedFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A range of the view asked of an operation, and what the operation answers.
struct RangeCase
{
    const char* name;
    uint64_t offset;
    uint64_t bytes;
    int error;
};

} // namespace

TEST(MappedFile, CreationIsExclusiveAndOpeningNeedsARegularFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.tmp"));
    PosixMappedFile file;
    ASSERT_EQ(file.Create(path), 0);
    file.Close();
    PosixMappedFile second;
    EXPECT_EQ(second.Create(path), EEXIST);
    EXPECT_EQ(second.OpenExisting(path), 0);
    second.Close();
    EXPECT_EQ(second.OpenExisting(dir.filePath(QStringLiteral("missing.tmp"))), ENOENT);
    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link.tmp"))));
    EXPECT_EQ(second.OpenExisting(dir.filePath(QStringLiteral("link.tmp"))), ELOOP);
    EXPECT_EQ(second.OpenExisting(dir.path()), EISDIR);
    EXPECT_FALSE(second.IsOpen());
}

TEST(MappedFile, ViewsNeverReachPastTheFile)
{
    QTemporaryDir dir;
    PosixMappedFile file;
    ASSERT_EQ(file.Create(dir.filePath(QStringLiteral("b.tmp"))), 0);
    EXPECT_EQ(file.Map(4096), EINVAL);
    ASSERT_EQ(file.Reserve(4096), 0);
    uint64_t size = 0;
    ASSERT_EQ(file.GetFileSize(size), 0);
    EXPECT_EQ(size, 4096u);
    ASSERT_EQ(file.Map(4096), 0);
    std::memset(file.GetView(), 0x5a, 4096);
    EXPECT_EQ(file.Map(8192), EINVAL);
    EXPECT_EQ(file.GetMappedSize(), 4096u);
    EXPECT_EQ(file.GetView()[4095], 0x5a);
    // A mapped file is not cut below its view.
    EXPECT_EQ(file.Truncate(100), EINVAL);
    // Growing moves the view and keeps its bytes.
    ASSERT_EQ(file.Reserve(1 << 20), 0);
    ASSERT_EQ(file.Map(1 << 20), 0);
    EXPECT_EQ(file.GetView()[4095], 0x5a);
    EXPECT_EQ(file.GetView()[4096], 0);
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(file.Unmap(), 0);
    EXPECT_EQ(file.GetView(), nullptr);
}

TEST(MappedFile, InjectedFaultsAnswerTheirErrors)
{
    QTemporaryDir dir;
    auto faults = std::make_shared<MappedFileFaults>();
    faults->mDiskLimit = 8192;
    faults->mFailFlushes = 1;
    faults->mFailMaps = 1;
    faults->mFailPrepares = 1;
    SimulatedMappedFile::Install(faults);
    std::unique_ptr<IMappedFile> file = CreateMappedFile();
    SetMappedFileFactory({});
    ASSERT_EQ(file->Create(dir.filePath(QStringLiteral("c.tmp"))), 0);
    EXPECT_EQ(file->Reserve(16384), ENOSPC);
    ASSERT_EQ(file->Reserve(8192), 0);
    EXPECT_EQ(file->Map(8192), ENOMEM);
    ASSERT_EQ(file->Map(8192), 0);
    EXPECT_EQ(file->Flush(), EIO);
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(file->Prepare(0, 8192), EIO);
    EXPECT_EQ(file->Prepare(0, 8192), 0);
    EXPECT_EQ(faults->mPrepares, 1);
    EXPECT_EQ(faults->mReserveRequests, (std::vector<uint64_t>{16384, 8192}));
    EXPECT_NE(dynamic_cast<PosixMappedFile*>(CreateMappedFile().get()), nullptr);
}

TEST(MappedFile, ReadsFromItsFileThroughADescriptorOfTheirOwn)
{
    enum class Change
    {
        None,
        Unmapped,
        Replaced,
        Removed,
        Linked
    };
    struct Case
    {
        const char* name;
        Change change;
        uint64_t offset;
        uint64_t bytes;
        int error;
    };
    const Case cases[] = {
        {"bytes written through the view", Change::None, 4000, 200, 0},
        {"past the end", Change::None, 8000, 400, EIO},
        {"no view", Change::Unmapped, 0, 16, EBADF},
        {"another file under the name", Change::Replaced, 0, 16, ESTALE},
        {"file removed", Change::Removed, 0, 16, ENOENT},
        {"link under the name", Change::Linked, 0, 16, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.tmp"));
        PosixMappedFile file;
        ASSERT_EQ(file.Create(path), 0);
        ASSERT_EQ(file.Reserve(8192), 0);
        ASSERT_EQ(file.Map(8192), 0);
        for (int i = 0; i < 8192; ++i) {
            file.GetView()[i] = static_cast<uint8_t>(i * 7);
        }
        // Readers hold no descriptor of the file's.
        file.ReleaseDescriptor();
        const QString other = dir.filePath(QStringLiteral("e.tmp"));
        if (c.change == Change::Unmapped) {
            ASSERT_EQ(file.Unmap(), 0);
        } else if (c.change == Change::Replaced || c.change == Change::Linked) {
            QFile copy(other);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write(QByteArray(8192, '\x11'));
            copy.close();
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(c.change == Change::Replaced ? QFile::rename(other, path) : QFile::link(other, path));
        } else if (c.change == Change::Removed) {
            ASSERT_TRUE(QFile::remove(path));
        }
        std::vector<uint8_t> buffer(c.bytes, 0);
        EXPECT_EQ(file.ReadFromFile(path, c.offset, buffer.data(), c.bytes), c.error);
        if (c.error == 0) {
            EXPECT_EQ(std::memcmp(buffer.data(), file.GetView() + c.offset, c.bytes), 0);
        }
    }
}

// Writes through the descriptor land in the pages the view shares and never reach past the view.
TEST(MappedFile, WritesThroughTheFileAreSeenByTheViewAndStayInsideIt)
{
    QTemporaryDir dir;
    PosixMappedFile file;
    ASSERT_EQ(file.Create(dir.filePath(QStringLiteral("w.tmp"))), 0);
    std::vector<uint8_t> bytes(3 * 4096 + 5);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    EXPECT_EQ(file.Write(0, bytes.data(), 16), EBADF);
    ASSERT_EQ(file.Reserve(1 << 16), 0);
    ASSERT_EQ(file.Map(1 << 16), 0);
    file.GetView()[100] = 0x77;
    ASSERT_EQ(file.Write(101, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(file.GetView()[100], 0x77);
    EXPECT_EQ(std::memcmp(file.GetView() + 101, bytes.data(), bytes.size()), 0);

    const RangeCase cases[] = {
        {"to the view's end", (1 << 16) - 16, 16, 0},
        {"one byte past it", (1 << 16) - 15, 16, EINVAL},
        {"more than the view", 0, (1 << 16) + 1, EINVAL},
        {"an offset that wraps", UINT64_MAX - 7, 16, EINVAL},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file.Write(c.offset, bytes.data(), c.bytes), c.error);
    }
    uint64_t size = 0;
    ASSERT_EQ(file.GetFileSize(size), 0);
    EXPECT_EQ(size, uint64_t(1 << 16));
    file.ReleaseDescriptor();
    EXPECT_EQ(file.Write(0, bytes.data(), 16), EBADF);
}

TEST(MappedFile, PreparedRoomReadsBackAsZerosAndStaysInsideTheView)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.tmp"));
    PosixMappedFile file;
    ASSERT_EQ(file.Create(path), 0);
    EXPECT_EQ(file.Prepare(0, 16), EBADF);
    // Larger than one call's worth of zeros, and ending inside a page.
    const uint64_t mapped = (5u << 20) + 1234;
    ASSERT_EQ(file.Reserve(mapped), 0);
    ASSERT_EQ(file.Map(mapped), 0);
    uint8_t* view = file.GetView();
    std::memset(view, 0x5a, 5000);

    const RangeCase cases[] = {
        {"nothing", 5000, 0, 0},
        {"from inside a page to the view's end", 5000, mapped - 5000, 0},
        {"one byte past it", mapped - 15, 16, EINVAL},
        {"more than the view", 0, mapped + 1, EINVAL},
        {"an offset that wraps", UINT64_MAX - 7, 16, EINVAL},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file.Prepare(c.offset, c.bytes), c.error);
    }
    uint64_t size = 0;
    ASSERT_EQ(file.GetFileSize(size), 0);
    EXPECT_EQ(size, mapped);
    EXPECT_EQ(view, file.GetView());
    EXPECT_EQ(std::count(view, view + 5000, 0x5a), 5000);
    EXPECT_EQ(std::count(view + 5000, view + mapped, 0), static_cast<std::ptrdiff_t>(mapped - 5000));

    // What the view writes over prepared room is what the file holds.
    std::memset(view + mapped - 3000, 0x33, 3000);
    std::vector<uint8_t> read(mapped);
    ASSERT_EQ(file.Read(0, read.data(), mapped), 0);
    EXPECT_EQ(std::memcmp(read.data(), view, mapped), 0);
    file.ReleaseDescriptor();
    EXPECT_EQ(file.Prepare(5000, 16), EBADF);
    EXPECT_EQ(file.ReadFromFile(path, 0, read.data(), mapped), 0);
    EXPECT_EQ(std::count(read.begin() + 5000, read.end() - 3000, 0),
              static_cast<std::ptrdiff_t>(mapped - 8000));
    EXPECT_EQ(std::count(read.end() - 3000, read.end(), 0x33), 3000);
}
