#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// Why a raw file call failed, with the operating system's codes folded into the few that callers
// tell apart. None means success.
enum class RawFileError
{
    None,
    NotFound,     // the file or a folder of its path is missing
    AccessDenied, // permissions, or a folder where a file was expected
    ReadOnly,     // the file system is mounted read-only
    Busy,         // locked or in use
    Exists,       // an exclusive create found the name taken
    NoSpace,      // disk full or file size limit reached
    Other,
};

// One open file handle of our own: the handful of calls the older experiment file layer needs,
// each answering a RawFileError instead of setting errno. Move-only; the destructor closes.
class RawFile
{
public:
    enum class Origin
    {
        Begin,
        Current,
        End
    };

    RawFile() = default;
    ~RawFile();
    RawFile(RawFile&& other) noexcept;
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens an existing file for reading only.
    RawFileError OpenRead(const QString& path);
    // Opens for writing (read and write) or reading; creates the file when missing; truncate empties it.
    RawFileError OpenCreate(const QString& path, bool writable, bool truncate);
    // Creates the file exclusively (fails with Exists when the name is taken), read and write, owner only.
    RawFileError CreateExclusive(const QString& path);

    bool IsOpen() const { return mFd >= 0; }
    // Reads up to n bytes; got 0 at the end of the file. Interrupted calls are retried.
    RawFileError Read(void* buffer, std::size_t n, std::size_t& got);
    // Writes all n bytes unless a failure stops it; written tells how many went out.
    RawFileError Write(const void* buffer, std::size_t n, std::size_t& written);
    RawFileError Seek(qint64 offset, Origin origin, qint64& position);
    RawFileError Size(qint64& size) const;
    // Pushes written data to the disk.
    RawFileError Sync();
    RawFileError Close();
    // A second handle on the same open file: both share one file position.
    RawFileError Duplicate(RawFile& out) const;

    // Removes a file by name.
    static RawFileError Remove(const QString& path);

private:
    int mFd = -1;
};
