#include "platform/mapping/PosixMappedFile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

QMutex sFactoryMutex;
MappedFileFactory sFactory;

int LastError()
{
    return errno != 0 ? errno : EIO;
}

// Moves bytes with pread or pwrite until all are moved: EIO when the file ends first.
template <typename Transfer> int TransferAll(uint64_t offset, uint64_t bytes, Transfer transfer)
{
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n =
            transfer(done, static_cast<size_t>(bytes - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? LastError() : EIO;
        }
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

int ReadAll(int fd, uint64_t offset, uint8_t* buffer, uint64_t bytes)
{
    return TransferAll(offset, bytes,
                       [&](uint64_t done, size_t n, off_t at) { return ::pread(fd, buffer + done, n, at); });
}

} // namespace

std::unique_ptr<IMappedFile> CreateMappedFile()
{
    {
        QMutexLocker lock(&sFactoryMutex);
        if (sFactory) {
            return sFactory();
        }
    }
    return std::make_unique<PosixMappedFile>();
}

void SetMappedFileFactory(MappedFileFactory factory)
{
    QMutexLocker lock(&sFactoryMutex);
    sFactory = std::move(factory);
}

QString DescribeMappedFileError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

PosixMappedFile::~PosixMappedFile()
{
    Close();
}

int PosixMappedFile::Create(const QString& path)
{
    return OpenWithFlags(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
}

int PosixMappedFile::OpenExisting(const QString& path)
{
    return OpenWithFlags(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

int PosixMappedFile::OpenWithFlags(const QString& path, int flags)
{
    Close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0) {
        return LastError();
    }
    // A device or a pipe under a cache's name would block or map something else than a file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    if (flags & O_NONBLOCK) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    mFd = fd;
    mDevice = static_cast<uint64_t>(st.st_dev);
    mInode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

void PosixMappedFile::ReleaseDescriptor()
{
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

int PosixMappedFile::OpenSameFile(const QString& path, int flags, int& fd) const
{
    const QByteArray name = QFile::encodeName(path);
    fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return LastError();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != mDevice ||
        static_cast<uint64_t>(st.st_ino) != mInode) {
        ::close(fd);
        fd = -1;
        return ESTALE;
    }
    return 0;
}

int PosixMappedFile::Reopen(const QString& path)
{
    if (mFd >= 0) {
        return 0;
    }
    int fd = -1;
    if (const int error = OpenSameFile(path, O_RDWR, fd)) {
        return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mFd = fd;
    return 0;
}

void PosixMappedFile::Close()
{
    Unmap();
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

int PosixMappedFile::GetFileSize(uint64_t& bytes) const
{
    bytes = 0;
    if (mFd < 0) {
        return EBADF;
    }
    struct stat st;
    if (::fstat(mFd, &st) != 0) {
        return LastError();
    }
    bytes = static_cast<uint64_t>(st.st_size);
    return 0;
}

int PosixMappedFile::Reserve(uint64_t bytes)
{
    if (mFd < 0) {
        return EBADF;
    }
    if (bytes == 0) {
        return 0;
    }
    // posix_fallocate answers the error number itself and never shrinks the file.
    return ::posix_fallocate(mFd, 0, static_cast<off_t>(bytes));
}

int PosixMappedFile::Truncate(uint64_t bytes)
{
    if (mFd < 0) {
        return EBADF;
    }
    if (mView != nullptr && bytes < mMappedSize) {
        return EINVAL;
    }
    return ::ftruncate(mFd, static_cast<off_t>(bytes)) == 0 ? 0 : LastError();
}

int PosixMappedFile::Map(uint64_t bytes)
{
    if (mFd < 0) {
        return EBADF;
    }
    uint64_t size = 0;
    if (const int error = GetFileSize(size)) {
        return error;
    }
    // Pages past the end of the file would raise SIGBUS when touched.
    if (bytes == 0 || bytes > size) {
        return EINVAL;
    }
    void* view = nullptr;
    if (mView != nullptr) {
        view = ::mremap(mView, mMappedSize, bytes, MREMAP_MAYMOVE);
    } else {
        view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    }
    if (view == MAP_FAILED) {
        return LastError();
    }
    mView = static_cast<uint8_t*>(view);
    mMappedSize = bytes;
    return 0;
}

int PosixMappedFile::Unmap()
{
    if (mView == nullptr) {
        return 0;
    }
    if (::munmap(mView, mMappedSize) != 0) {
        return LastError();
    }
    mView = nullptr;
    mMappedSize = 0;
    return 0;
}

int PosixMappedFile::Read(uint64_t offset, uint8_t* buffer, uint64_t bytes) const
{
    if (mFd < 0) {
        return EBADF;
    }
    return ReadAll(mFd, offset, buffer, bytes);
}

int PosixMappedFile::Write(uint64_t offset, const uint8_t* buffer, uint64_t bytes)
{
    if (mFd < 0 || mView == nullptr) {
        return EBADF;
    }
    if (bytes > mMappedSize || offset > mMappedSize - bytes) {
        return EINVAL;
    }
    return TransferAll(offset, bytes, [&](uint64_t done, size_t n, off_t at) {
        return ::pwrite(mFd, buffer + done, n, at);
    });
}

int PosixMappedFile::Prepare(uint64_t offset, uint64_t bytes)
{
    if (mFd < 0 || mView == nullptr) {
        return EBADF;
    }
    if (bytes > mMappedSize || offset > mMappedSize - bytes) {
        return EINVAL;
    }
    // Zeros written through the descriptor in one call per 2 MiB: the file system makes folios as
    // large as the write, where faults on a grown view restart the readahead with single pages.
    static const uint8_t kZeros[64 * 1024] = {};
    constexpr int kPieces = 32;
    return TransferAll(offset, bytes, [&](uint64_t, size_t n, off_t at) {
        iovec pieces[kPieces];
        int count = 0;
        for (size_t queued = 0; count < kPieces && queued < n; ++count) {
            pieces[count].iov_base = const_cast<uint8_t*>(kZeros);
            pieces[count].iov_len = std::min(sizeof kZeros, n - queued);
            queued += pieces[count].iov_len;
        }
        return ::pwritev(mFd, pieces, count, at);
    });
}

int PosixMappedFile::ReadFromFile(const QString& path, uint64_t offset, uint8_t* buffer, uint64_t bytes) const
{
    if (mView == nullptr) {
        return EBADF;
    }
    int fd = -1;
    if (const int error = OpenSameFile(path, O_RDONLY, fd)) {
        return error;
    }
    const int error = ReadAll(fd, offset, buffer, bytes);
    ::close(fd);
    return error;
}

int PosixMappedFile::Flush()
{
    if (mView == nullptr) {
        return 0;
    }
    if (mFd < 0) {
        return EBADF;
    }
    // Dropping the entries hands their dirty bits to the page cache in one batched TLB flush; msync
    // would write-protect each page with a flush of its own. The bytes stay where they are, and the
    // next touch maps the same page again.
    if (::madvise(mView, mMappedSize, MADV_DONTNEED) != 0) {
        return LastError();
    }
    // Every changed page is written and waited for, and a write error is reported; the disk's own
    // cache is not flushed per file (fdatasync would cost one device flush for each of a thousand
    // files), the file system's periodic commit covers it.
    constexpr unsigned kWriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    return ::sync_file_range(mFd, 0, 0, kWriteAndWait) == 0 ? 0 : LastError();
}
