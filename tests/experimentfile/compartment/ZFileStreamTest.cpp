/*
 * Exercises the stream class that the compartment code reads and writes through, on real files,
 * temporary files and a device that is always full. The tests work on return codes: 0 is success,
 * 3 a missing file, 5 the end of the data, 7 a full disk and -1 other failures. Some codes stay in
 * the stream and stop later calls, others are only returned, and much of the checking is about
 * which is which. The rest follows ownership: a stream that makes a temporary file removes it,
 * while a stream attached to another shares its file and position and leaves the removal to it.
 */
#include "experimentfile/compartment/ZFileStream.h"

#include "experimentfile/compartment/Compartment.h"
#include "support/FullDiskGuard.h"
#include "support/RawCompartmentWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Leaves the bytes on disk under the given name and returns the full path. The QFile is local, so
// its destructor flushes and closes it before the caller can open the path.
QString WriteBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Opening named files for reading: the status, the mark found and the first byte of content.
TEST(ZFileStream, OpensForReadingAndSkipsAMark)
{
    QTemporaryDir dir;
    // One file and what opening it must give. base is the number of bytes the mark takes, so the
    // content starts there: EF BB BF 41 gives kind 3 and base 3, and the first read returns 0x41.
    struct Case
    {
        const char* name;
        QByteArray bytes; // null: no file at all
        int status;
        int kind;
        quint32 base;
        int firstByte; // -1: nothing to read
    };
    const Case cases[] = {
        {"missing", QByteArray(), 3, 0, 0, -1},
        {"empty", QByteArray(""), 5, 0, 0, -1},
        {"utf8 mark", QByteArray("\xEF\xBB\xBF\x41"), 0, 3, 3, 0x41},
        {"no mark", QByteArray("\x41\x42\x43"), 0, 0, 0, 0x41},
        {"utf16 le", QByteArray("\xFF\xFE\x41"), 0, 1, 2, 0x41},
        {"utf16 be", QByteArray("\xFE\xFF\x42"), 0, 2, 2, 0x42},
        {"mark only", QByteArray("\xFF\xFE"), 0, 1, 2, -1},
        // Shorter than any mark: content all the same.
        {"one byte", QByteArray("\x41"), 0, 0, 0, 0x41},
        {"two bytes", QByteArray("\xEF\xBB"), 0, 0, 0, 0xEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QByteArray() is null but QByteArray("") is only empty. The null case gets a path where
        // nothing was written and expects 3; the empty one gets a real file of no bytes and
        // expects 5.
        const QString path = c.bytes.isNull() ? dir.filePath("none") : WriteBytes(dir, c.name, c.bytes);
        ZFileStream stream;
        EXPECT_EQ(stream.Open(path, false, false, false, 0, "T"), c.status);
        EXPECT_EQ(stream.Status(), c.status);
        // After a failed open there is no mark or content to compare.
        if (c.status != 0) {
            continue;
        }
        EXPECT_EQ(stream.GetMarkKind(), c.kind);
        EXPECT_EQ(stream.HasMark(), c.kind != 0);
        EXPECT_EQ(stream.BaseOffset(), c.base);
        EXPECT_FALSE(stream.IsWritable());
        quint8 byte = 0;
        const int read = stream.ReadUInt8(byte);
        if (c.firstByte < 0) {
            // A file holding just a mark opens with 0 and reports the end on the first read,
            // unlike the empty file, which already reports 5 from Open.
            EXPECT_EQ(read, 5);
        } else {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(byte, c.firstByte);
        }
    }
}

TEST(ZFileStream, UnreadableFileFailsOnOpening)
{
    QTemporaryDir dir;
    ZFileStream stream;
    // A folder opens but cannot be read: the mark detection finds the failure.
    EXPECT_EQ(stream.Open(dir.path(), false, false, false, 0, "T"), -1);
    // The failure found while opening stays with the stream, so a later read returns -1 as well.
    quint8 byte = 0;
    EXPECT_EQ(stream.ReadUInt8(byte), -1);
}

// An empty path makes Open create a temporary file, which is writable although the three flags are
// false. One stream is closed by hand and the other just goes out of scope, so both ways of
// removing the file are covered.
TEST(ZFileStream, TemporaryFilesAreUniqueAndGoWithTheStream)
{
    // The paths are kept outside the block because they are still needed once the streams are
    // gone.
    QString first;
    QString second;
    {
        ZFileStream a;
        ZFileStream b;
        ASSERT_EQ(a.Open(QString(), false, false, false, 0, "T"), 0);
        ASSERT_EQ(b.Open(QString(), false, false, false, 0, "T"), 0);
        first = a.Path();
        second = b.Path();
        EXPECT_NE(first, second);
        EXPECT_TRUE(a.IsTemporary());
        EXPECT_TRUE(a.IsWritable());
        // The pattern ends in T, the text given to Open, eight upper-case hex digits and the
        // extension.
        const QRegularExpression name("^KORVO_T[0-9A-F]{8}\\.tmp$");
        EXPECT_TRUE(name.match(QFileInfo(first).fileName()).hasMatch()) << first.toStdString();
        EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(QFile::exists(first));
        EXPECT_TRUE(QFile::exists(second));
        // Closing one stream must remove its own file only; the second file is still there until
        // its stream is destroyed at the end of the block.
        EXPECT_EQ(a.Close(), 0);
        EXPECT_FALSE(QFile::exists(first));
        EXPECT_TRUE(QFile::exists(second));
    }
    EXPECT_FALSE(QFile::exists(second));
}

// Reading past the end stores 5 in the stream. From then on writing, seeking and flushing return 5
// without acting, until ClearStatus is called, so code that wants to append after reading to the
// end must clear the status first.
TEST(ZFileStream, EndOfFileIsStickyAndBlocksWrites)
{
    ZFileStream stream;
    ASSERT_EQ(stream.Open(QString(), false, false, false, 0, "T"), 0);
    ASSERT_EQ(stream.WriteUInt32(0x04030201), 0);
    ASSERT_EQ(stream.SeekToStart(), 0);
    quint32 value = 0;
    ASSERT_EQ(stream.ReadUInt32(value), 0);
    EXPECT_EQ(value, 0x04030201u);
    quint8 byte = 0;
    EXPECT_EQ(stream.ReadUInt8(byte), 5);
    EXPECT_EQ(stream.WriteUInt8(7), 5);
    EXPECT_EQ(stream.Seek(0, ZFileStream::SeekBegin), 5);
    EXPECT_EQ(stream.Flush(), 5);
    // Still the four bytes of the first write: the refused WriteUInt8 added nothing.
    EXPECT_EQ(stream.Size(), 4u);
    stream.ClearStatus();
    // The position is still at the end, after byte 4, so this write makes the file one byte
    // longer.
    EXPECT_EQ(stream.WriteUInt8(7), 0);
    EXPECT_EQ(stream.Size(), 5u);
}

// A request for no bytes is answered with -1, but the status stays 0, so the stream remains usable
// afterwards. This differs from the end of the file and from a failed open, which are both stored.
TEST(ZFileStream, ZeroLengthRequestsAreRefusedWithoutStoring)
{
    ZFileStream stream;
    ASSERT_EQ(stream.Open(QString(), false, false, false, 0, "T"), 0);
    char buffer[1] = {};
    quint32 count = 9;
    EXPECT_EQ(stream.Read(buffer, 0, count), -1);
    EXPECT_EQ(stream.Write(buffer, 0, count), -1);
    EXPECT_EQ(stream.Status(), 0);
}

// A full disk gives 7 from the write itself and leaves the status at 0, so the caller may free
// some space and try again without ClearStatus.
TEST(ZFileStream, FullDiskIsReportedAndNotKept)
{
    {
        ZFileStream stream;
        // On Linux this device accepts being opened, but writes to it fail as if no space were
        // left.
        ASSERT_EQ(stream.Open("/dev/full", false, false, true, 0, "T"), 0);
        // The code must come from this call, not from a later Flush or Close, so the failure may
        // not stay hidden in a buffer.
        EXPECT_EQ(stream.WriteUInt32(1), 7);
        EXPECT_EQ(stream.Status(), 0);
        EXPECT_EQ(stream.WriteUInt32(1), 7);
        EXPECT_EQ(stream.Close(), 0);
    }
    ZFileStream stream;
    ASSERT_EQ(stream.Open(QString(), false, false, false, 0, "T"), 0);
    const QByteArray block(64, 'x');
    quint32 count = 0;
    {
        // The guard has its own block, so its effect ends before the stream is used again below.
        FullDiskGuard guard(16);
        EXPECT_EQ(stream.Write(block.constData(), 64, count), 7);
    }
    EXPECT_EQ(stream.Status(), 0);
    // The next write is attempted as usual and now succeeds.
    EXPECT_EQ(stream.Write(block.constData(), 64, count), 0);
    // The repeated write reports the whole block, not a remainder left by the failed attempt.
    EXPECT_EQ(count, 64u);
}

// The attached stream takes over write access but not the ownership of the temporary file. Moving
// either stream moves both, so code that uses two of them in turn has to seek before it reads.
TEST(ZFileStream, AttachedStreamsShareOnePosition)
{
    ZFileStream stream;
    ASSERT_EQ(stream.Open(QString(), false, false, false, 0, "T"), 0);
    quint32 count = 0;
    ASSERT_EQ(stream.Write("ABCDEF", 6, count), 0);
    ZFileStream twin;
    ASSERT_EQ(twin.Attach(stream), 0);
    EXPECT_TRUE(twin.IsWritable());
    EXPECT_FALSE(twin.IsTemporary());
    EXPECT_TRUE(twin.IsAttached());
    EXPECT_FALSE(stream.IsAttached());
    EXPECT_EQ(twin.BaseOffset(), 0u);
    // Offset 2 of ABCDEF is C. The twin reads it without seeking itself, and the first stream then
    // stands at 3.
    ASSERT_EQ(stream.Seek(2, ZFileStream::SeekBegin), 0);
    quint8 byte = 0;
    ASSERT_EQ(twin.ReadUInt8(byte), 0);
    EXPECT_EQ(byte, 'C');
    EXPECT_EQ(stream.Position(), 3u);
    ZFileStream closed;
    ZFileStream orphan;
    // Attaching to a stream that was not opened fails, and the failure is also stored as the
    // status of the stream that asked.
    EXPECT_EQ(orphan.Attach(closed), -1);
    EXPECT_EQ(orphan.Status(), -1);
}

// A file read from memory sits in a temporary file; its nested compartments read it through second
// handles, which leave the file, and pushing it to the disk, to the stream that made it.
TEST(ZFileStream, NestedCompartmentsReadThroughAttachedHandles)
{
    // Item 1 with the value 42 lies inside compartment 3, while item 2 with the value 7 belongs to
    // the root.
    const QByteArray bytes = RawCompartmentWriter().Begin(3).Int32(1, 42).End().Int32(2, 7).Finish();
    Compartment root;
    ASSERT_EQ(root.OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
    EXPECT_FALSE(root.Stream()->IsAttached());
    // Each child is destroyed at the end of its round. If its handle took the temporary file
    // along, the next round or the checks after the loop would fail.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<Compartment> child(root.ReadCompartment(3, 1));
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->Stream()->IsAttached());
        EXPECT_FALSE(child->Stream()->IsTemporary());
        qint32 value = 0;
        EXPECT_EQ(child->ReadInt32(1, value), 0);
        EXPECT_EQ(value, 42);
    }
    EXPECT_TRUE(QFile::exists(root.Stream()->Path()));
    qint32 value = 0;
    // The root must find its own item even though the children have been reading through its
    // stream in the meantime.
    EXPECT_EQ(root.ReadInt32(2, value), 0);
    EXPECT_EQ(value, 7);
}

// A mark written when asked, and found again when the file is read.
TEST(ZFileStream, WrittenMarksAreFoundAgain)
{
    QTemporaryDir dir;
    struct Case
    {
        int kind;
        QByteArray bytes;
    };
    const Case cases[] = {{1, "\xFF\xFE"}, {2, "\xFE\xFF"}, {3, "\xEF\xBB\xBF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString path = dir.filePath(QString("mark%1").arg(c.kind));
        {
            // The writing stream is closed before the file is looked at from outside.
            ZFileStream stream;
            ASSERT_EQ(stream.Open(path, true, true, true, c.kind, "T"), 0);
            EXPECT_EQ(stream.WriteUInt8('Z'), 0);
            EXPECT_EQ(stream.Close(), 0);
        }
        // QFile shows the raw bytes, with no mark skipped. Kind 3 must give EF BB BF followed by
        // Z, four bytes in all.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.bytes + "Z");
        ZFileStream stream;
        // No kind is asked for here, so the one reported can only come from the bytes in the file.
        ASSERT_EQ(stream.Open(path, false, false, false, 0, "T"), 0);
        EXPECT_EQ(stream.GetMarkKind(), c.kind);
        quint8 byte = 0;
        EXPECT_EQ(stream.ReadUInt8(byte), 0);
        EXPECT_EQ(byte, 'Z');
    }
}
} // namespace
