/*
 * Keeps fixed-size records in a file that is mapped whole into memory, so the end of the stored
 * data is a pointer into the view rather than a file offset. A growth or an Open passes through
 * OpenFile, which names and claims a path, then reserves disk space, maps it and lets AdoptView
 * reset the pointers. Between such operations the descriptor is released, and later file access
 * opens the file again by its current name. Two process-wide locks guard this: sFileNamesLock is
 * taken first and keeps names steady, and sClaimedMutex guards the table that keeps two caches off
 * one path. MoveStagingTo takes both to rename the files of live caches while their views stay
 * mapped.
 */
#include "data/storage/ZStorageCacheBase.h"

#include "core/settings/ApplicationPaths.h"
#include "platform/mapping/IMappedFile.h"

#include <QDebug>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Save writes these three names and Open looks them up. After a rename of one, elements saved
// earlier would open with a new file, a count of 0 or the default tolerance.
const QString kFileNameAttribute = QStringLiteral("FileName");
const QString kDataSizeAttribute = QStringLiteral("DataCacheDataSize");
const QString kEpsilonAttribute = QStringLiteral("CacheEpsilon");

// 64 bits: the sequence part of a name never comes round again within a process.
std::atomic<uint64_t> sNameSequence{1};

// Held for reading while a cache names, opens, grows, flushes or closes its file, and for writing while
// the staging folder moves and the files with it: no cache then uses a name that is about to change.
// Recursive, since one cache's growth may make another (a clone) on the same thread.
QReadWriteLock sFileNamesLock(QReadWriteLock::Recursive);

// Paths mapped by a cache of this process, with the cache; a second cache naming one of them is
// refused.
QMutex sClaimedMutex;
// Keyed by absolute path, so an entry must be removed before the owner's mAbsolutePath changes.
// The pointers are not owned; the destructor's Close takes the entry out before the cache is gone.
QHash<QString, ZStorageCacheBase*> sClaimedPaths;

// Test and insert share one lock, so two caches racing for a path cannot both get it. A repeated
// claim by the same cache is refused too, which is why OpenFile looks at mPathClaimed first.
bool ClaimPath(const QString& path, ZStorageCacheBase* cache)
{
    QMutexLocker lock(&sClaimedMutex);
    if (sClaimedPaths.contains(path)) {
        return false;
    }
    sClaimedPaths.insert(path, cache);
    return true;
}

// A path that nobody claims counts as free here, so the answer is false for it as well as for the
// cache's own path.
bool IsClaimedByOther(const QString& path, const ZStorageCacheBase* cache)
{
    QMutexLocker lock(&sClaimedMutex);
    const auto found = sClaimedPaths.constFind(path);
    return found != sClaimedPaths.constEnd() && found.value() != cache;
}

void UnclaimPath(const QString& path)
{
    QMutexLocker lock(&sClaimedMutex);
    sClaimedPaths.remove(path);
}

// Cleaned, because callers compare it as a string with QFileInfo::absolutePath; a stray separator
// would make a file in the folder look like one outside it.
QString DataFolderPath()
{
    return QDir::cleanPath(GetExperimentStagingSubfolder(kStagingData).absolutePath());
}

// Without a staging folder of its own the data folder would be one below the process's working
// folder, outside anything the program keeps.
bool HasStagingFolder()
{
    return !QDir::isRelativePath(GetExperimentStagingPath().path());
}

// A plain file name: no folder part of either kind, not "." or "..", no NUL.
bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The sizes are the first one asked for, the last one tried and the least that would have done;
// the first two differ when the retries in IncreaseStorageBytes shrank the request.
void LogMappingError(const QString& message, int error, uint64_t first, uint64_t last, uint64_t mustHave)
{
    qDebug().noquote() << QStringLiteral(
                              "ZDataCache::IncreaseStorageBytes: Memory mapped file error occured, "
                              "msg = %1, error = %2, requested size = %3, final retry size = %4, "
                              "must have size = %5")
                              .arg(message)
                              .arg(error)
                              .arg(first)
                              .arg(last)
                              .arg(mustHave);
}

} // namespace

ZStorageCacheBase::ZStorageCacheBase(bool keepTrailingEmpty)
    : mValueSize(ZStoredValue::kPackedSize), mKeepTrailingEmpty(keepTrailingEmpty)
{
}

ZStorageCacheBase::ZStorageCacheBase() = default;

// A temporary file goes in any case, a removable one only when the program's setting asks for it,
// and with neither flag the file stays. The derived part is already destroyed here, so Close runs
// as this class defines it and not as an override.
ZStorageCacheBase::~ZStorageCacheBase()
{
    if (mRemovableFile || mTemporaryFile) {
        mCount = 0;
        mWritePosition = mViewStart;
        mFull = false;
        Close(GetRemoveCacheFilesOnDestroy() || mTemporaryFile);
    } else {
        Close(false);
    }
}

// Rounded down to whole records below 4 GiB: with 12-byte records 4294967295 / 12 gives 357913941,
// so the limit is 4294967292 bytes. A record size still at 0 is counted as the packed size, which
// also avoids a division by zero.
uint64_t ZStorageCacheBase::MaxViewBytes() const
{
    const uint64_t size = mValueSize == 0 ? ZStoredValue::kPackedSize : mValueSize;
    return (UINT32_MAX / size) * size;
}

// Must follow each successful Map, since the view may have a new address and every pointer kept
// from before is then stale. The write position is rebuilt from a byte count for that reason, and
// capped at the mapped size.
void ZStorageCacheBase::AdoptView(uint64_t dataBytes)
{
    mViewStart = mFile->GetView();
    const uint64_t mapped = mFile->GetMappedSize();
    mViewEnd = mViewStart + mapped;
    mWritePosition = mViewStart + std::min(dataBytes, mapped);
    mLastIndexFits = LastIndexFitting(mapped);
}

// A read can fail after some chunks were already consumed, so a caller that falls back to the view
// has to discard what it gathered and start over.
bool ZStorageCacheBase::ScanStoredBytes(const std::function<void(const uint8_t*, size_t)>& consume) const
{
    if (!mFile || mViewStart == nullptr || ReopenFile() != 0) {
        return false;
    }
    // Chunks of whole records that stay in the core's cache while they are consumed, in one buffer per
    // thread that opening a thousand caches reuses.
    constexpr uint64_t kChunkBytes = 256 * 1024;
    const uint64_t size = std::max<uint32_t>(mValueSize, 1);
    // With 12-byte records this is 21845 * 12 = 262140 bytes, so no record is split between two
    // calls of consume. The last chunk may be shorter.
    const uint64_t chunk = kChunkBytes / size * size;
    // A second scan started from inside consume on the same thread would overwrite the bytes being
    // consumed, and a pointer into the buffer is good only until consume returns.
    static thread_local std::unique_ptr<uint8_t[]> sBuffer(new uint8_t[kChunkBytes]);
    const uint64_t total = static_cast<uint64_t>(mWritePosition - mViewStart);
    bool read = true;
    for (uint64_t at = 0; at < total && read; at += chunk) {
        const uint64_t n = std::min(chunk, total - at);
        read = mFile->Read(at, sBuffer.get(), n) == 0;
        if (read) {
            consume(sBuffer.get(), static_cast<size_t>(n));
        }
    }
    mFile->ReleaseDescriptor();
    return read;
}

// Reads by path and leaves the shared descriptor alone, unlike ScanStoredBytes, which reopens and
// releases it.
bool ZStorageCacheBase::CopyStoredBytes(uint64_t offset, uint8_t* buffer, uint64_t bytes) const
{
    const uint64_t stored = mViewStart != nullptr ? static_cast<uint64_t>(mWritePosition - mViewStart) : 0;
    QReadLocker names(&sFileNamesLock);
    // Testing bytes first keeps stored - bytes from wrapping, and no sum of offset and bytes is
    // formed that could overflow. With 120 bytes stored, a block of 24 is accepted at offset 96
    // and refused at 97.
    if (!mFile || bytes > stored || offset > stored - bytes || mAbsolutePath.isEmpty()) {
        return false;
    }
    return mFile->ReadFromFile(mAbsolutePath, offset, buffer, bytes) == 0;
}

// Clear moves the write position back but leaves mWrittenEnd, so the larger of the two counts:
// after NoteWritten(1200) and a Clear the answer is still 1200, as those pages were touched
// before.
uint64_t ZStorageCacheBase::UnwrittenFrom() const
{
    const uint64_t stored = mViewStart != nullptr ? static_cast<uint64_t>(mWritePosition - mViewStart) : 0;
    return std::max(mWrittenEnd, stored);
}

// Each success must be paired with EndFileWrites, which gives the descriptor back.
// WriteStoredBytes tests neither the file nor the view and relies on this call having succeeded.
bool ZStorageCacheBase::BeginFileWrites()
{
    return mFile && mViewStart != nullptr && ReopenFile() == 0;
}

// Needs mFile to exist; callers test that first. The read lock is held across the open so that the
// name cannot be moved away in between, and it may already be held by the same thread.
int ZStorageCacheBase::ReopenFile() const
{
    QReadLocker names(&sFileNamesLock);
    return mAbsolutePath.isEmpty() ? ENOENT : mFile->Reopen(mAbsolutePath);
}

// The copy is taken under the lock, since MoveStagingTo on another thread may be rewriting the
// string.
QString ZStorageCacheBase::GetRelativeFileName() const
{
    QReadLocker names(&sFileNamesLock);
    return mRelativeFileName;
}

QString ZStorageCacheBase::GetAbsolutePath() const
{
    QReadLocker names(&sFileNamesLock);
    return mAbsolutePath;
}

bool ZStorageCacheBase::WriteStoredBytes(uint64_t offset, const uint8_t* bytes, uint64_t n)
{
    return mFile->Write(offset, bytes, n) == 0;
}

void ZStorageCacheBase::EndFileWrites()
{
    mFile->ReleaseDescriptor();
}

// Readies the gap between what is already written or prepared and the end of the window that holds
// end. It is an optimisation only, so a failure is not reported and the writes go ahead through
// the view.
void ZStorageCacheBase::PrepareWindowFor(uint64_t end)
{
    // Windows grow with the data up to 2 MiB, so that a short run readies no more room than it
    // filled, and the view's writes never meet a page the readahead would make small.
    constexpr uint64_t kWindowBytes = 2 * 1024 * 1024;
    // Doubles from 4096 until it covers end or reaches 2 MiB. For end = 5000 the window is 8192
    // bytes; for end = 3000000 it stays at 2097152 and the target below rounds up to 4194304, if
    // that much is mapped.
    uint64_t window = 4096;
    while (window < kWindowBytes && window < end) {
        window *= 2;
    }
    const uint64_t mapped = GetMappedBytes();
    // Starting past both marks keeps stored bytes, and those of a file as it was opened, out of
    // the call to Prepare.
    const uint64_t from = std::max(UnwrittenFrom(), mPreparedEnd);
    const uint64_t to = std::min((end + window - 1) / window * window, mapped);
    if (to <= from) {
        return;
    }
    // A refusal is not asked again for the same window: the view takes the writes as it always can.
    mPreparedEnd = to;
    if (BeginFileWrites()) {
        mFile->Prepare(from, to - from);
        EndFileWrites();
    }
}

// The address alone would repeat when a cache is made where a destroyed one lay; the sequence
// tells them apart. Address 0x1a2b with sequence 7 gives "Z_00001a2b_7.tmp". A file left by
// another process may still bear the name, which OpenFile and MoveFileTo deal with.
QString ZStorageCacheBase::NextFileName() const
{
    const uint64_t sequence = sNameSequence.fetch_add(1, std::memory_order_relaxed);
    const auto address = reinterpret_cast<quintptr>(this);
    return QStringLiteral("Z_%1_%2.tmp")
        .arg(QString::number(address, 16), 8, QLatin1Char('0'))
        .arg(QString::number(sequence));
}

void ZStorageCacheBase::MakeFileName()
{
    mBareFileName = NextFileName();
    mRelativeFileName = GetStagingRelativePath(kStagingData, mBareFileName);
    mAbsolutePath = DataFolderPath() + QLatin1Char('/') + mBareFileName;
}

// Accepts exactly the data subfolder's name and one plain file name, with either kind of slash. A
// name such as "data/../x" splits into three parts and is refused, as is an absolute path. The
// result is empty on refusal and bare is then left alone.
QString ZStorageCacheBase::StoredFilePath(const QString& stored, QString* bare)
{
    QString name = stored;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[0] != GetStagingSubfolderName(kStagingData) || !IsPlainName(parts[1])) {
        return QString();
    }
    const QString folder = DataFolderPath();
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + parts[1]);
    // Checks the joined path once more after cleaning, so acceptance does not rest on the name
    // test alone.
    if (QFileInfo(path).absolutePath() != folder) {
        return QString();
    }
    if (bare != nullptr) {
        *bare = parts[1];
    }
    return path;
}

// On refusal the three name fields keep their values, so Open clears them beforehand. The relative
// name is built anew rather than copied, which drops a backslash the stored form may have had.
bool ZStorageCacheBase::AcceptFileName(const QString& stored)
{
    QString bare;
    const QString path = StoredFilePath(stored, &bare);
    if (path.isEmpty()) {
        return false;
    }
    mBareFileName = bare;
    mRelativeFileName = GetStagingRelativePath(kStagingData, mBareFileName);
    mAbsolutePath = path;
    return true;
}

// Returns 0 or an errno value. On most failures the claim is still held, so callers call
// ReleasePath; created is true only when this call made the file, which tells a caller whether it
// may delete it.
int ZStorageCacheBase::OpenFile(bool allowExisting, bool& created)
{
    created = false;
    if (!mFile) {
        mFile = CreateMappedFile();
    }
    if (mFile->IsOpen()) {
        return 0;
    }
    if (!HasStagingFolder()) {
        qDebug().noquote() << QStringLiteral("ZStorageCacheBase: no staging folder, %1 is not made")
                                  .arg(mRelativeFileName.isEmpty() ? QStringLiteral("a data file")
                                                                   : mRelativeFileName);
        return ENOENT;
    }
    // A file of our own making is always new; a name that another cache maps gets a new file.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // An empty path means that a fresh name is due. Turning allowExisting off with it keeps a
        // leftover file that happens to bear the new name from being adopted as this cache's data.
        if (mAbsolutePath.isEmpty()) {
            MakeFileName();
            allowExisting = false;
        }
        // Claimed before the file is touched, so a file mapped by another cache is neither opened
        // nor created over. The path is cleared without ReleasePath, because the claim belongs to
        // the other cache.
        if (!mPathClaimed && !ClaimPath(mAbsolutePath, this)) {
            qDebug().noquote() << QStringLiteral(
                                      "ZStorageCacheBase: the file %1 is already in use, a new one "
                                      "takes its place")
                                      .arg(mRelativeFileName);
            mAbsolutePath.clear();
            continue;
        }
        mPathClaimed = true;
        int error = allowExisting ? mFile->OpenExisting(mAbsolutePath) : ENOENT;
        // Serves two cases: an existing file was wanted but is missing, or only a new one will do.
        if (error == ENOENT) {
            error = mFile->Create(mAbsolutePath);
            created = error == 0;
        }
        // A leftover file holds the fresh name, so the next pass tries another one. The release
        // comes before the clear because the claim is found by the path.
        if (error == EEXIST && !allowExisting) {
            ReleasePath();
            mAbsolutePath.clear();
            continue;
        }
        return error;
    }
    return EEXIST;
}

// Has to run while mAbsolutePath still holds the claimed path; after a change the old entry would
// stay and block that name.
void ZStorageCacheBase::ReleasePath()
{
    if (mPathClaimed) {
        UnclaimPath(mAbsolutePath);
        mPathClaimed = false;
    }
}

// The name fields stay, so a later growth makes the file again under the same name.
void ZStorageCacheBase::RemoveFile()
{
    if (!mAbsolutePath.isEmpty()) {
        QFile::remove(mAbsolutePath);
    }
}

// Both sizes are equal, so IncreaseStorageBytes does not settle for less than asked. A call for 10
// values reserves 1000, or 12000 bytes with 12-byte records.
bool ZStorageCacheBase::Reserve(uint32_t values)
{
    const uint32_t n = std::clamp(values, kMinReserve, kMaxReserve);
    const uint64_t bytes = static_cast<uint64_t>(n) * mValueSize;
    return IncreaseStorageBytes(bytes, bytes);
}

uint64_t ZStorageCacheBase::ByteOffsetOf(uint32_t index) const
{
    return HasFixedRecordSize() ? static_cast<uint64_t>(index) * mValueSize : 0;
}

// Gives the record that starts at or holds the byte, capped at INT32_MAX; -1 stands for records
// without a fixed size.
int ZStorageCacheBase::IndexAtByteOffset(uint64_t bytes) const
{
    if (!HasFixedRecordSize() || mValueSize == 0) {
        return -1;
    }
    return static_cast<int>(std::min<uint64_t>(bytes / mValueSize, INT32_MAX));
}

// Derived from mCount and not from mWritePosition, which lets Open compute the write position from
// the count it read.
uint8_t* ZStorageCacheBase::DataEnd() const
{
    if (mViewStart == nullptr) {
        return nullptr;
    }
    return mViewStart + std::min(ByteOffsetOf(mCount), GetMappedBytes());
}

const uint8_t* ZStorageCacheBase::RecordBytes(uint32_t first, uint32_t n) const
{
    // Added in 64 bits, so a large first plus n cannot wrap and pass the tests below.
    const uint64_t end = static_cast<uint64_t>(first) + n;
    if (mViewStart == nullptr || mValueSize == 0 || !HasFixedRecordSize() || end > mCount ||
        end * mValueSize > GetMappedBytes()) {
        return nullptr;
    }
    return mViewStart + ByteOffsetOf(first);
}

// Goes by the write position, not mCount; an incomplete record at the end is dropped by the
// division.
int ZStorageCacheBase::CountStoredRecords() const
{
    if (mValueSize == 0 || mWritePosition == nullptr) {
        return 0;
    }
    return static_cast<int>(static_cast<uint64_t>(mWritePosition - mViewStart) / mValueSize);
}

// One less than the number of whole records: 12000 bytes of 12-byte records give 999, and 11 bytes
// give -1, the same as no room at all.
int ZStorageCacheBase::LastIndexFitting(uint64_t bytes) const
{
    const int index = IndexAtByteOffset(bytes);
    return index < 0 ? -1 : index - 1;
}

bool ZStorageCacheBase::GrowFor(uint32_t index)
{
    if (!HasFixedRecordSize()) {
        return false;
    }
    // Room for the record at index itself, and never less than a first reservation.
    const uint64_t mustHave = ByteOffsetOf(index) + mValueSize;
    const uint64_t minimum = static_cast<uint64_t>(kMinReserve) * mValueSize;
    // Index 2000 with 12-byte records needs 24012 bytes and asks for 48000, which keeps repeated
    // appends from growing each time. For index 0 the doubled offset is 0 and the minimum of 12000
    // decides.
    const uint64_t requested = std::max({2 * ByteOffsetOf(index), mustHave, minimum});
    return IncreaseStorageBytes(requested, mustHave);
}

bool ZStorageCacheBase::EnsureCapacity(uint32_t index)
{
    if (mViewStart != nullptr && static_cast<int64_t>(index) <= mLastIndexFits) {
        return true;
    }
    // The fit is tested again because IncreaseStorageBytes also returns true when it had nothing
    // to do, for instance for a request of zero bytes.
    return GrowFor(index) && mViewStart != nullptr && static_cast<int64_t>(index) <= mLastIndexFits;
}

// On success the view may have moved, so pointers into it must be fetched again. After a refusal
// by the system mFull makes further calls fail at once, until Clear or Close resets it; a
// must-have size above the limit fails without setting it.
bool ZStorageCacheBase::IncreaseStorageBytes(uint64_t requested, uint64_t mustHave)
{
    QReadLocker names(&sFileNamesLock);
    if (mFull) {
        return false;
    }
    const uint64_t current = GetMappedBytes();
    const QString warning = QStringLiteral("ZDataCache WARNING in increase storage bytes: ");
    if (requested == 0) {
        qDebug().noquote() << warning + QStringLiteral("requested new size was ZERO.");
        return true;
    }
    if (requested <= current) {
        qDebug().noquote() << warning + QStringLiteral("requested new size is less than or equal to existing "
                                                       "size: new=%1, existing=%2")
                                            .arg(requested)
                                            .arg(current);
        return true;
    }
    if (mValueSize == 0) {
        mValueSize = ZStoredValue::kPackedSize;
    }
    // Kept as an offset, since mapping the new size invalidates the pointers it is computed from.
    const uint64_t data =
        mWritePosition > mViewStart ? static_cast<uint64_t>(mWritePosition - mViewStart) : 0;
    const uint64_t first = requested;
    const uint64_t limit = MaxViewBytes();
    if (mustHave > limit) {
        LogMappingError(QStringLiteral("the must-have size passes the largest view"), EFBIG, first, first,
                        mustHave);
        return false;
    }
    requested = std::min(requested, limit);

    bool created = false;
    // A mapped cache keeps no descriptor between growths: it opens its own file again for each one.
    int error =
        mViewStart != nullptr ? mFile->Reopen(mAbsolutePath) : OpenFile(!mAbsolutePath.isEmpty(), created);
    if (error != 0 && mViewStart != nullptr) {
        LogMappingError(QStringLiteral("ZStorageCacheBase::IncreaseStorageBytes: Failed to reopen file, "
                                       "path=%1")
                            .arg(mAbsolutePath),
                        error, first, requested, mustHave);
        return false;
    }
    if (error != 0) {
        LogMappingError(QStringLiteral("ZStorageCacheBase::IncreaseStorageBytes: Failed to open temp file, "
                                       "path=%1")
                            .arg(mAbsolutePath),
                        error, first, requested, mustHave);
        // The names are kept, so a later call can try the same path again, but meanwhile another
        // cache may claim it.
        ReleasePath();
        return false;
    }
    // The old view stays mapped until the new size is both reserved on disk and mapped, so a refusal
    // at any step leaves every value where it was.
    uint64_t tried = requested;
    for (;;) {
        tried = requested;
        error = mFile->Reserve(requested);
        if (error == 0) {
            error = mFile->Map(requested);
        }
        if (error == 0) {
            AdoptView(data);
            mFile->ReleaseDescriptor();
            return true;
        }
        // Gives up half of the extra room each time. With 12000 bytes mapped, 48000 requested and
        // 24012 needed, the tries are 48000 and 30000; the next, 21000, is below the need and ends
        // the loop. It also ends once less than 1000 bytes would be gained.
        const uint64_t next = requested - (requested - current) / 2;
        if (next - current < 1000 || next < mustHave) {
            break;
        }
        requested = next;
    }

    // Remembered so that each further append does not run through the whole series of refused
    // sizes again.
    mFull = true;
    QString message;
    uint64_t fileSize = 0;
    if (mFile->GetFileSize(fileSize) == 0 && fileSize > current && mViewStart != nullptr) {
        // Give back what a partial reservation took; the view is untouched.
        if (mFile->Truncate(current) != 0) {
            message =
                QStringLiteral("ZStorageCacheBase::IncreaseStorageBytes: Failed to resize file, size=%1")
                    .arg(current);
        }
    }
    if (mViewStart == nullptr) {
        // Without a view the file is closed; one that this growth made holds nothing.
        mFile->Close();
        // A file that was there before this call is left on disk, as it may hold stored values.
        if (created) {
            RemoveFile();
        }
        ReleasePath();
    } else {
        mFile->ReleaseDescriptor();
    }
    LogMappingError(message, error, first, tried, mustHave);
    return false;
}

// The claim is given up last, after the file is closed and possibly removed; released earlier, the
// path could be taken by another cache whose file would then be deleted. Record size and tolerance
// survive along with the names.
void ZStorageCacheBase::Close(bool removeFile)
{
    QReadLocker names(&sFileNamesLock);
    if (mFile) {
        mFile->Close();
    }
    if (removeFile) {
        RemoveFile();
    }
    ReleasePath();
    mViewStart = nullptr;
    mViewEnd = nullptr;
    mWritePosition = nullptr;
    mCount = 0;
    mLastIndexFits = -1;
    mFull = false;
    mWrittenEnd = 0;
    mPreparedEnd = 0;
}

// Resetting mFull lets growth be tried again. mWrittenEnd and mPreparedEnd stay, because the view
// and its touched pages are still the same.
void ZStorageCacheBase::Clear()
{
    mWritePosition = mViewStart;
    mCount = 0;
    mFull = false;
}

// Without a view there is nothing to write, which counts as success. The descriptor was released
// after the last growth, so the file is opened again just for this call.
uint32_t ZStorageCacheBase::Flush()
{
    QReadLocker names(&sFileNamesLock);
    if (!mFile || mViewStart == nullptr) {
        return DataErrorCode::NoError;
    }
    int error = ReopenFile();
    if (error == 0) {
        error = mFile->Flush();
        mFile->ReleaseDescriptor();
    }
    if (error != 0) {
        qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Flush: the file %1 could not be written, "
                                             "error = %2 (%3)")
                                  .arg(mRelativeFileName)
                                  .arg(error)
                                  .arg(DescribeMappedFileError(error));
        return DataErrorCode::FileSystemError;
    }
    return DataErrorCode::NoError;
}

// The attributes are set before the checks, so a false result leaves the element filled in and the
// caller has to act on the result.
bool ZStorageCacheBase::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    QReadLocker names(&sFileNamesLock);
    element.setAttribute(kFileNameAttribute, mRelativeFileName);
    element.setAttribute(kDataSizeAttribute, QString::number(mCount));
    // 17 significant digits bring a double back exactly when Open reads it.
    element.setAttribute(kEpsilonAttribute, QString::number(mEpsilon, 'g', 17));
    // The saved name is read against the staging folder: values kept in a file anywhere else would
    // not come back with the experiment.
    if (mWritePosition > mViewStart && QFileInfo(mAbsolutePath).absolutePath() != DataFolderPath()) {
        qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Save: the file %1 lies outside the staging "
                                             "folder; its values are not saved")
                                  .arg(mAbsolutePath);
        return false;
    }
    return Flush() == DataErrorCode::NoError;
}

// Replaces whatever the cache held before. Bad attributes are logged and replaced by defaults, and
// a file that cannot be opened gives way to a new one; the result is false only when no file could
// be opened, sized and mapped.
bool ZStorageCacheBase::Open(const QDomElement& element)
{
    QReadLocker names(&sFileNamesLock);
    const QString storedName = element.attribute(kFileNameAttribute);
    // A file of the cache's own that the element does not name would stay behind, reached by nothing;
    // it goes as it would when the cache is destroyed.
    const bool removable = mTemporaryFile || (mRemovableFile && GetRemoveCacheFilesOnDestroy());
    // The old file is spared when the element names that same file, as it is about to be opened,
    // and when another cache has claimed the path since this one gave it up.
    Close(removable && !mAbsolutePath.isEmpty() && StoredFilePath(storedName, nullptr) != mAbsolutePath &&
          !IsClaimedByOther(mAbsolutePath, this));
    if (mValueSize == 0) {
        mValueSize = ZStoredValue::kPackedSize;
    }

    // With the names empty, a missing or refused stored name leads OpenFile to make up a new one
    // instead of reusing the previous file.
    mBareFileName.clear();
    mRelativeFileName.clear();
    mAbsolutePath.clear();
    if (!storedName.isEmpty() && !AcceptFileName(storedName)) {
        qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Open: refused the file name \"%1\": not a "
                                             "plain name inside the data folder")
                                  .arg(storedName);
    }

    // Held in 64 bits for the size product further down, though toUInt accepts no more than 32
    // bits.
    uint64_t count = 0;
    if (element.hasAttribute(kDataSizeAttribute)) {
        bool ok = false;
        count = element.attribute(kDataSizeAttribute).toUInt(&ok);
        if (!ok) {
            qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Open: refused the value count \"%1\"")
                                      .arg(element.attribute(kDataSizeAttribute));
            count = 0;
        }
    }
    mEpsilon = kOpenedEpsilon;
    if (element.hasAttribute(kEpsilonAttribute)) {
        bool ok = false;
        const double epsilon = element.attribute(kEpsilonAttribute).toDouble(&ok);
        // NaN, infinity and negative values are turned away, and the tolerance set above stays in
        // force.
        if (ok && std::isfinite(epsilon) && epsilon >= 0.0) {
            mEpsilon = epsilon;
        } else {
            qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Open: refused the tolerance \"%1\"")
                                      .arg(element.attribute(kEpsilonAttribute));
        }
    }

    bool created = false;
    int error = OpenFile(true, created);
    if (error != 0 && !mAbsolutePath.isEmpty()) {
        // A link, a device or an unreadable file under the stored name: a new file takes its place.
        qDebug().noquote() << QStringLiteral("ZStorageCacheBase::Open: refused the file %1, error = %2 (%3)")
                                  .arg(mRelativeFileName)
                                  .arg(error)
                                  .arg(DescribeMappedFileError(error));
        ReleasePath();
        mAbsolutePath.clear();
        error = OpenFile(false, created);
    }
    uint64_t size = 0;
    if (error == 0) {
        error = mFile->GetFileSize(size);
    }
    // An empty file, such as one just created, is given room for 1000 records before it is mapped.
    if (error == 0 && size == 0) {
        size = static_cast<uint64_t>(mValueSize) * kMinReserve;
        error = mFile->Reserve(size);
    }
    if (error == 0) {
        size = std::min(size, MaxViewBytes());
        error = mFile->Map(size);
    }
    if (error != 0) {
        qDebug().noquote() << QStringLiteral("ZDataCache::IncreaseStorageBytes: Memory mapped file error "
                                             "occurred, QT error = %1")
                                  .arg(error);
        // The file stays on disk after a failure, but its claim is released and the cache is left
        // without a view.
        Clear();
        Close(false);
        return false;
    }
    if (size < static_cast<uint64_t>(mValueSize) * count) {
        qDebug().noquote() << QStringLiteral(
                                  "Error reading data file in ZStorageCacheBase::Open: mDataSize is "
                                  "%1 (%2 bytes), file size is %3")
                                  .arg(count)
                                  .arg(static_cast<uint64_t>(mValueSize) * count)
                                  .arg(size);
        // Cut to the whole records the view holds: 500 records of 12 bytes need 6000 bytes, so a
        // view of 4800 leaves 400.
        count = size / mValueSize;
    }
    mCount = static_cast<uint32_t>(count);
    // The count must be set and the view adopted before DataEnd is called, as it works from
    // mCount, mViewStart and mViewEnd.
    AdoptView(0);
    mWritePosition = DataEnd();
    // Marks all of the opened file as prepared, so PrepareWindowFor starts beyond it, in room
    // added by a later growth.
    mPreparedEnd = GetMappedBytes();
    mFile->ReleaseDescriptor();
    return true;
}

// The caller owns the result and must be ready for null. The copy asks for a tenth more room than
// it needs: 2000 records reserve 2200.
IDataStorage* ZStorageCacheBase::Clone() const
{
    ZStorageCacheBase* copy = CreateEmpty();
    const uint64_t wanted = static_cast<uint64_t>(std::floor(mCount * 1.1 + 0.5));
    copy->Reserve(static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)));
    const uint64_t bytes = mViewStart != nullptr ? static_cast<uint64_t>(mWritePosition - mViewStart) : 0;
    if (bytes > 0) {
        // The reservation is clamped; the copy grows to the full size before the bytes go in.
        // A copy short of values would pass for a whole one; the caller gets none instead.
        if (copy->GetMappedBytes() < bytes && !copy->IncreaseStorageBytes(bytes, bytes)) {
            qDebug().noquote() << QStringLiteral(
                                      "ZStorageCacheBase::Clone: no room for %1 bytes, no copy is made")
                                      .arg(bytes);
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->mViewStart, mViewStart, bytes);
        copy->mCount = mCount;
        copy->mWritePosition = copy->mViewStart + bytes;
    }
    return copy;
}

// The caller holds sFileNamesLock for writing and sClaimedMutex, so the table is used directly
// here; ClaimPath or UnclaimPath would lock the same mutex again and hang.
bool ZStorageCacheBase::MoveFileTo(const QString& folder)
{
    // A name taken there gets a new one: the experiment saves whatever name the cache then has.
    QString bare = mBareFileName;
    QString target = folder + QLatin1Char('/') + bare;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. The
    // test matters because a rename can replace an existing file without an error.
    for (int attempt = 0; std::filesystem::exists(std::filesystem::symlink_status(target.toStdString())) ||
                          sClaimedPaths.contains(target);
         ++attempt) {
        if (attempt == 64) {
            return false;
        }
        bare = NextFileName();
        target = folder + QLatin1Char('/') + bare;
    }
    // A rename keeps the file the view maps; a copy would leave the view on the old one.
    std::error_code error;
    std::filesystem::rename(mAbsolutePath.toStdString(), target.toStdString(), error);
    if (error) {
        qWarning().noquote() << QStringLiteral(
                                    "ZStorageCacheBase: the file %1 could not be moved to %2 (%3); "
                                    "it stays where it was")
                                    .arg(mAbsolutePath, folder, QString::fromStdString(error.message()));
        return false;
    }
    // Table and name fields change only after the rename has succeeded, so on failure the cache
    // still refers to its old, valid path.
    sClaimedPaths.remove(mAbsolutePath);
    sClaimedPaths.insert(target, this);
    mBareFileName = bare;
    mRelativeFileName = GetStagingRelativePath(kStagingData, bare);
    mAbsolutePath = target;
    return true;
}

// Waits until no cache is busy with its file. A thread that already holds sFileNamesLock for
// reading must not call this, as the lock cannot be raised from reading to writing and the call
// would never return.
bool ZStorageCacheBase::MoveStagingTo(const QDir& folder)
{
    QWriteLocker names(&sFileNamesLock);
    // Set before DataFolderPath is called, so that the target is the new folder, and the
    // subfolders must exist before files are renamed into them.
    SetExperimentStagingPath(folder);
    CreateStagingSubfolders();
    const QString to = DataFolderPath();
    // Every file of the engine's stored data goes, also one that an earlier move had to leave behind.
    QMutexLocker claimed(&sClaimedMutex);
    // Collected first, because MoveFileTo removes and inserts table entries, which would upset an
    // iteration over it.
    std::vector<ZStorageCacheBase*> moving;
    for (auto entry = sClaimedPaths.cbegin(); entry != sClaimedPaths.cend(); ++entry) {
        if (QFileInfo(entry.key()).absolutePath() != to) {
            moving.push_back(entry.value());
        }
    }
    bool moved = true;
    for (ZStorageCacheBase* cache : moving) {
        // The move stands left of the && so that one failure does not keep the remaining files
        // from being moved.
        moved = cache->MoveFileTo(to) && moved;
    }
    return moved;
}
