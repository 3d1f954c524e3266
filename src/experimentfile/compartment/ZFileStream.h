#pragma once

#include "platform/rawfile/RawFile.h"

#include <QString>
#include <QtGlobal>

// The byte stream under every compartment: a named file (read, or written) or a temporary file deleted
// when it is closed, with byte-order-mark detection, little-endian integers and a sticky status.
class ZFileStream
{
public:
    enum SeekOrigin
    {
        SeekBegin = 0,
        SeekCurrent = 1,
        SeekEnd = 2
    };
    enum MarkKind
    {
        MarkNone = 0,
        MarkUtf16LittleEndian = 1,
        MarkUtf16BigEndian = 2,
        MarkUtf8 = 3
    };

    // Statuses; 0 is success.
    static constexpr int StatusLocked = 1;
    static constexpr int StatusWriteProtected = 2;
    static constexpr int StatusNotFound = 3;
    static constexpr int StatusAccessDenied = 4;
    static constexpr int StatusEndOfFile = 5;
    static constexpr int StatusDiskFull = 7;
    static constexpr int StatusExists = 8;
    static constexpr int StatusOther = -1;

    ZFileStream();
    ~ZFileStream();
    ZFileStream(const ZFileStream&) = delete;
    ZFileStream& operator=(const ZFileStream&) = delete;

    // Empty path: a new temporary file named from the prefix. A path with create or writable: opened for
    // writing (create truncates); writeMark writes the mark of markKind. Otherwise opened for reading
    // and a leading byte-order mark skipped.
    int Open(const QString& path, bool create, bool writeMark, bool writable, int markKind,
             const QString& prefix);
    // A second stream on other's open file, sharing its file position; status -1 when that fails.
    int Attach(const ZFileStream& other);
    // Flushes a writable stream and closes; a temporary file is removed.
    int Close();
    int Flush();

    quint32 BaseOffset() const;
    // The file size (low 32 bits); 0 when not open.
    quint32 Size() const;
    // Moves the position; with a status set returns it and moves nothing. newPosition gets the position.
    int Seek(qint64 distance, SeekOrigin origin, quint32* newPosition = nullptr);
    // The current position; 0 when it cannot be told.
    quint32 Position() const;
    int SeekToStart();

    // 0 with count set (may be fewer than n), 5 at the end of the file, -1 on failure or n = 0.
    int Read(void* buffer, quint32 n, quint32& count);
    // A read that must return all bytes; fewer stores 5.
    int ReadExactly(void* buffer, quint32 n);
    int ReadUInt8(quint8& value);
    int ReadUInt16(quint16& value);
    int ReadUInt32(quint32& value);
    // 0 with count = n; 7 (not stored) for a short write or a full disk; -1 on other failures.
    int Write(const void* buffer, quint32 n, quint32& count);
    int WriteUInt8(quint8 value);
    int WriteUInt16(quint16 value);
    int WriteUInt32(quint32 value);

    int Status() const { return mStatus; }
    void ClearStatus() { mStatus = 0; }
    bool IsOpen() const { return mFile.IsOpen(); }
    bool IsWritable() const { return mWritable; }
    bool IsTemporary() const { return mTemporary; }
    // A second handle made by Attach.
    bool IsAttached() const { return mAttached; }
    bool HasMark() const { return mHasMark; }
    int GetMarkKind() const { return mMarkKind; }
    // Treats the bytes taken for a mark as content after all (base offset 0).
    void ForgetMark()
    {
        mHasMark = false;
        mMarkKind = MarkNone;
    }
    const QString& Path() const { return mPath; }

    // The status for a raw failure; stored unless it is None.
    static int MapError(RawFileError error);
    // The folder and name a temporary stream with this prefix and number would use.
    static QString TemporaryPath(const QString& prefix, quint32 number);

private:
    int Store(int status);
    // Written data of a file this stream opened itself, and that outlives it, goes to the disk.
    bool PushesToDisk() const { return mWritable && !mTemporary && !mAttached; }
    int OpenTemporary(const QString& prefix);
    int DetectMark();
    int WriteMark(int kind);

    RawFile mFile;
    QString mPath;
    int mStatus = 0;
    int mMarkKind = MarkNone;
    bool mTemporary = false;
    bool mAttached = false;
    bool mWritable = false;
    bool mHasMark = false;
};
