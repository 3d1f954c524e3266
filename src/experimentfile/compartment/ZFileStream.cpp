#include "experimentfile/compartment/ZFileStream.h"

#include <QDateTime>
#include <QDir>
#include <QtEndian>

#include <atomic>

namespace {
// Temporary names must differ among the streams open at one time, also across processes sharing the
// temporary folder: a per-process counter mixed with the process's start time, retried when taken.
quint32 NextTemporaryNumber()
{
    static std::atomic<quint32> counter{static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()) *
                                        2654435761u};
    return counter.fetch_add(0x9E3779B1u);
}

constexpr int TemporaryAttempts = 64;
} // namespace

ZFileStream::ZFileStream() = default;

ZFileStream::~ZFileStream()
{
    Close();
}

int ZFileStream::Store(int status)
{
    if (status != 0) {
        mStatus = status;
    }
    return status;
}

int ZFileStream::MapError(RawFileError error)
{
    switch (error) {
    case RawFileError::None:
        return 0;
    case RawFileError::NotFound:
        return StatusNotFound;
    case RawFileError::AccessDenied:
        return StatusAccessDenied;
    case RawFileError::ReadOnly:
        return StatusWriteProtected;
    case RawFileError::Busy:
        return StatusLocked;
    case RawFileError::Exists:
        return StatusExists;
    case RawFileError::NoSpace:
    case RawFileError::Other:
        break;
    }
    return StatusOther;
}

QString ZFileStream::TemporaryPath(const QString& prefix, quint32 number)
{
    const QString digits = QString::number(number, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    return QDir::tempPath() + QDir::separator() + QStringLiteral("KORVO_") + prefix + digits +
           QStringLiteral(".tmp");
}

int ZFileStream::Open(const QString& path, bool create, bool writeMark, bool writable, int markKind,
                      const QString& prefix)
{
    if (mFile.IsOpen()) {
        return StatusOther;
    }
    mAttached = false;
    if (path.isEmpty()) {
        return OpenTemporary(prefix);
    }
    mPath = path;
    if (create || writable) {
        mWritable = writable;
        const int status = MapError(mFile.OpenCreate(path, writable, create));
        if (status != 0 && status != StatusExists) {
            return Store(status);
        }
        if (writeMark && markKind >= MarkUtf16LittleEndian && markKind <= MarkUtf8) {
            mHasMark = true;
            mMarkKind = markKind;
            return WriteMark(markKind);
        }
        return 0;
    }
    mWritable = false;
    const int status = Store(MapError(mFile.OpenRead(path)));
    if (status != 0) {
        return status;
    }
    return DetectMark();
}

int ZFileStream::OpenTemporary(const QString& prefix)
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return Store(StatusOther);
    }
    mTemporary = true;
    mWritable = true;
    for (int attempt = 0; attempt < TemporaryAttempts; ++attempt) {
        const QString path = TemporaryPath(prefix, NextTemporaryNumber());
        const RawFileError error = mFile.CreateExclusive(path);
        if (error == RawFileError::Exists) {
            continue;
        }
        if (error != RawFileError::None) {
            return Store(MapError(error));
        }
        mPath = path;
        return 0;
    }
    return Store(StatusExists);
}

int ZFileStream::DetectMark()
{
    unsigned char head[3] = {};
    quint32 got = 0;
    // A file shorter than a mark is content like any other; only an empty one is refused.
    while (got < 3) {
        std::size_t count = 0;
        if (mFile.Read(head + got, 3 - got, count) != RawFileError::None) {
            return Store(StatusOther);
        }
        if (count == 0) {
            break;
        }
        got += static_cast<quint32>(count);
    }
    if (got == 0) {
        return Store(StatusEndOfFile);
    }
    int kind = MarkNone;
    quint32 length = 0;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        kind = MarkUtf16LittleEndian;
        length = 2;
    } else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        kind = MarkUtf16BigEndian;
        length = 2;
    } else if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        kind = MarkUtf8;
        length = 3;
    }
    mMarkKind = kind;
    mHasMark = kind != MarkNone;
    qint64 position = 0;
    return Store(MapError(mFile.Seek(length, RawFile::Origin::Begin, position)));
}

int ZFileStream::WriteMark(int kind)
{
    if (kind == MarkUtf16LittleEndian) {
        return WriteUInt16(0xFEFF);
    }
    if (kind == MarkUtf16BigEndian) {
        return WriteUInt16(0xFFFE);
    }
    const int status = WriteUInt16(0xBBEF);
    return status != 0 ? status : WriteUInt8(0xBF);
}

int ZFileStream::Attach(const ZFileStream& other)
{
    if (mFile.IsOpen() || other.mFile.Duplicate(mFile) != RawFileError::None) {
        return Store(StatusOther);
    }
    mWritable = other.mWritable;
    mAttached = true;
    mHasMark = false;
    mMarkKind = MarkNone;
    mPath = other.mPath;
    return 0;
}

int ZFileStream::Close()
{
    if (!mFile.IsOpen()) {
        return 0;
    }
    int status = 0;
    // Temporary files go with the stream: syncing them would only cost time. A second handle leaves
    // that to the stream that opened the file (a nested compartment of a file read into a temporary
    // one would otherwise push the whole file to the disk each time it is closed).
    if (PushesToDisk()) {
        status = Store(MapError(mFile.Sync()));
    }
    const int closed = Store(MapError(mFile.Close()));
    if (mTemporary) {
        RawFile::Remove(mPath);
    }
    return status != 0 ? status : closed;
}

int ZFileStream::Flush()
{
    if (mStatus != 0) {
        return mStatus;
    }
    if (PushesToDisk()) {
        mFile.Sync();
    }
    return 0;
}

quint32 ZFileStream::BaseOffset() const
{
    if (!mHasMark) {
        return 0;
    }
    return mMarkKind == MarkUtf8 ? 3 : (mMarkKind == MarkNone ? 0 : 2);
}

quint32 ZFileStream::Size() const
{
    qint64 size = 0;
    mFile.Size(size);
    return static_cast<quint32>(size);
}

int ZFileStream::Seek(qint64 distance, SeekOrigin origin, quint32* newPosition)
{
    if (mStatus != 0) {
        return mStatus;
    }
    const RawFile::Origin from = origin == SeekBegin     ? RawFile::Origin::Begin
                                 : origin == SeekCurrent ? RawFile::Origin::Current
                                                         : RawFile::Origin::End;
    qint64 position = 0;
    const int status = Store(MapError(mFile.Seek(distance, from, position)));
    if (status != 0) {
        return status;
    }
    // Positions are 32-bit: a file of 4 GB or more is not one of ours.
    if (position > 0xFFFFFFFFLL) {
        return Store(StatusOther);
    }
    if (newPosition != nullptr) {
        *newPosition = static_cast<quint32>(position);
    }
    return 0;
}

quint32 ZFileStream::Position() const
{
    qint64 position = 0;
    // Seeking by 0 from the current position changes nothing: the const cast is harmless.
    const_cast<RawFile&>(mFile).Seek(0, RawFile::Origin::Current, position);
    return static_cast<quint32>(position);
}

int ZFileStream::SeekToStart()
{
    return Seek(BaseOffset(), SeekBegin);
}

int ZFileStream::Read(void* buffer, quint32 n, quint32& count)
{
    count = 0;
    if (mStatus != 0) {
        return mStatus;
    }
    if (n == 0) {
        return StatusOther;
    }
    std::size_t got = 0;
    if (mFile.Read(buffer, n, got) != RawFileError::None) {
        return Store(StatusOther);
    }
    if (got == 0) {
        return Store(StatusEndOfFile);
    }
    count = static_cast<quint32>(got);
    return 0;
}

int ZFileStream::ReadExactly(void* buffer, quint32 n)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    quint32 done = 0;
    while (done < n) {
        quint32 count = 0;
        const int status = Read(bytes + done, n - done, count);
        if (status != 0) {
            return status;
        }
        done += count;
    }
    return n == 0 ? StatusOther : 0;
}

int ZFileStream::ReadUInt8(quint8& value)
{
    return ReadExactly(&value, 1);
}

int ZFileStream::ReadUInt16(quint16& value)
{
    unsigned char bytes[2] = {};
    const int status = ReadExactly(bytes, 2);
    if (status == 0) {
        value = qFromLittleEndian<quint16>(bytes);
    }
    return status;
}

int ZFileStream::ReadUInt32(quint32& value)
{
    unsigned char bytes[4] = {};
    const int status = ReadExactly(bytes, 4);
    if (status == 0) {
        value = qFromLittleEndian<quint32>(bytes);
    }
    return status;
}

int ZFileStream::Write(const void* buffer, quint32 n, quint32& count)
{
    count = 0;
    if (mStatus != 0) {
        return mStatus;
    }
    if (n == 0) {
        return StatusOther;
    }
    std::size_t written = 0;
    const RawFileError error = mFile.Write(buffer, n, written);
    if (error == RawFileError::NoSpace) {
        return StatusDiskFull;
    }
    if (error != RawFileError::None) {
        return Store(StatusOther);
    }
    if (written != n) {
        return StatusDiskFull;
    }
    count = n;
    return 0;
}

int ZFileStream::WriteUInt8(quint8 value)
{
    quint32 count = 0;
    return Write(&value, 1, count);
}

int ZFileStream::WriteUInt16(quint16 value)
{
    unsigned char bytes[2] = {};
    qToLittleEndian(value, bytes);
    quint32 count = 0;
    return Write(bytes, 2, count);
}

int ZFileStream::WriteUInt32(quint32 value)
{
    unsigned char bytes[4] = {};
    qToLittleEndian(value, bytes);
    quint32 count = 0;
    return Write(bytes, 4, count);
}
