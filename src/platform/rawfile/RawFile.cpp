/*
 * Wraps POSIX file calls around one descriptor, where -1 means closed. The three open methods
 * differ only in the flags they hand to OpenInto, and failures pass through FromErrno, so callers
 * see RawFileError rather than errno. Opening, reading and writing repeat a call that a signal
 * interrupted. The object owns its descriptor: moving hands it over, Duplicate makes another one,
 * and Close or the destructor gives it up.
 */
#include "platform/rawfile/RawFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
RawFileError FromErrno(int error)
{
    switch (error) {
    case 0:
        return RawFileError::None;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return RawFileError::NotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return RawFileError::AccessDenied;
    case EROFS:
        return RawFileError::ReadOnly;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return RawFileError::Busy;
    case EEXIST:
        return RawFileError::Exists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return RawFileError::NoSpace;
    default:
        return RawFileError::Other;
    }
}

// Stores the descriptor in fd only on success. An fd that is already open is refused, because
// overwriting it would leak the old descriptor; callers must Close first.
RawFileError OpenInto(int& fd, const QString& path, int flags)
{
    if (fd >= 0) {
        return RawFileError::Other;
    }
    if (path.isEmpty()) {
        return RawFileError::NotFound;
    }
    // Qt strings are UTF-16, while the system call takes the bytes of the file system's encoding.
    const QByteArray name = QFile::encodeName(path);
    int opened = -1;
    do {
        // The mode 0600 matters only when O_CREAT makes a new file; an existing file keeps its
        // permissions. O_CLOEXEC keeps the descriptor from passing to programs this process
        // starts.
        opened = ::open(name.constData(), flags | O_CLOEXEC, 0600);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        return FromErrno(errno);
    }
    fd = opened;
    return RawFileError::None;
}
} // namespace

RawFile::~RawFile()
{
    Close();
}

RawFile::RawFile(RawFile&& other) noexcept : mFd(other.mFd)
{
    // Without this both objects would close the same descriptor.
    other.mFd = -1;
}

RawFile& RawFile::operator=(RawFile&& other) noexcept
{
    // Moving an object onto itself would otherwise close its own file and lose the descriptor.
    if (this != &other) {
        Close();
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

RawFileError RawFile::OpenRead(const QString& path)
{
    return OpenInto(mFd, path, O_RDONLY);
}

RawFileError RawFile::OpenCreate(const QString& path, bool writable, bool truncate)
{
    return OpenInto(mFd, path, (writable ? O_RDWR : O_RDONLY) | O_CREAT | (truncate ? O_TRUNC : 0));
}

RawFileError RawFile::CreateExclusive(const QString& path)
{
    return OpenInto(mFd, path, O_RDWR | O_CREAT | O_EXCL);
}

RawFileError RawFile::Read(void* buffer, std::size_t n, std::size_t& got)
{
    got = 0;
    if (mFd < 0) {
        return RawFileError::Other;
    }
    ssize_t result = -1;
    do {
        // One successful call is enough, so got may be less than n before the end of the file; a
        // caller that needs all n bytes must loop.
        result = ::read(mFd, buffer, n);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return FromErrno(errno);
    }
    got = static_cast<std::size_t>(result);
    return RawFileError::None;
}

RawFileError RawFile::Write(const void* buffer, std::size_t n, std::size_t& written)
{
    written = 0;
    if (mFd < 0) {
        return RawFileError::Other;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    // The system may take only part of the data. With n = 100 and a first result of 60, the next
    // call starts at byte 60 with 40 left. After a failure, written still holds what went out
    // before it.
    while (written < n) {
        const ssize_t result = ::write(mFd, bytes + written, n - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FromErrno(errno);
        }
        // No progress without an error would repeat this loop forever, so it ends as a lack of
        // space.
        if (result == 0) {
            return RawFileError::NoSpace;
        }
        written += static_cast<std::size_t>(result);
    }
    return RawFileError::None;
}

RawFileError RawFile::Seek(qint64 offset, Origin origin, qint64& position)
{
    if (mFd < 0) {
        return RawFileError::Other;
    }
    const int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    // The result is counted from the start of the file whatever the origin, so an offset of 0 from
    // Current reports the present position. On failure position is left unchanged.
    const off_t result = ::lseek(mFd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        return FromErrno(errno);
    }
    position = static_cast<qint64>(result);
    return RawFileError::None;
}

RawFileError RawFile::Size(qint64& size) const
{
    size = 0;
    struct stat info = {};
    if (mFd < 0) {
        return RawFileError::Other;
    }
    if (::fstat(mFd, &info) != 0) {
        return FromErrno(errno);
    }
    size = static_cast<qint64>(info.st_size);
    return RawFileError::None;
}

RawFileError RawFile::Sync()
{
    if (mFd < 0) {
        return RawFileError::Other;
    }
    // Character devices and pipes cannot be synced; that is no failure of the data.
    if (::fsync(mFd) != 0 && errno != EINVAL && errno != EROFS) {
        return FromErrno(errno);
    }
    return RawFileError::None;
}

RawFileError RawFile::Close()
{
    if (mFd < 0) {
        return RawFileError::None;
    }
    // Cleared before the system call, so the object counts as closed whatever that call reports,
    // and a second Close does nothing.
    const int fd = mFd;
    mFd = -1;
    // Linux releases the descriptor even when close reports an error: never retry it.
    if (::close(fd) != 0 && errno != EINTR) {
        return FromErrno(errno);
    }
    return RawFileError::None;
}

RawFileError RawFile::Duplicate(RawFile& out) const
{
    // The target must be closed, or its own descriptor would be lost when it is overwritten below.
    if (mFd < 0 || out.mFd >= 0) {
        return RawFileError::Other;
    }
    // Unlike a plain dup, this sets close-on-exec on the new descriptor in the same step.
    const int fd = ::fcntl(mFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return FromErrno(errno);
    }
    out.mFd = fd;
    return RawFileError::None;
}

RawFileError RawFile::Remove(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Only the name goes away; handles still open on the file keep working until they are closed.
    if (::unlink(name.constData()) != 0) {
        return FromErrno(errno);
    }
    return RawFileError::None;
}
