#pragma once

#include "data/api/IDataStorage.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

class IMappedFile;

// The base of every storage that keeps its records in a temporary file of the staging "data" folder,
// mapped whole into memory and grown on demand. Records are written straight into the view, except
// large blocks that copy through the file where the view would fault on every page.
class ZStorageCacheBase : public IDataStorage
{
public:
    static constexpr uint32_t kMinReserve = 1000;
    static constexpr uint32_t kMaxReserve = 50000000;
    // The tolerance of a new cache: the double's machine epsilon.
    static constexpr double kDefaultEpsilon = 2.220446049250313e-16;
    // The tolerance of a cache read from XML without "CacheEpsilon".
    static constexpr double kOpenedEpsilon = 1e-9;

    // Record size 12; used by the storage factory and by CreateEmpty.
    explicit ZStorageCacheBase(bool keepTrailingEmpty);
    // Record size 0 until Open sets it; used before Open.
    ZStorageCacheBase();
    ~ZStorageCacheBase() override;
    ZStorageCacheBase(const ZStorageCacheBase&) = delete;
    ZStorageCacheBase& operator=(const ZStorageCacheBase&) = delete;

    // "FileName", "DataCacheDataSize" and "CacheEpsilon"; the records stay in the file. False when
    // the file could not be flushed, or lies outside the staging folder's "data" that the name is
    // read against.
    bool Save(QDomElement& element) override;
    // Maps the named file; a name that is not a plain name inside "data", a count the file does not
    // hold and an unreadable epsilon are refused or clamped with a log line.
    bool Open(const QDomElement& element) override;
    bool IsComputed() const override { return false; }
    bool IsTextStorage() const override { return false; }
    bool HasFixedInterval() const override { return false; }
    double GetInterval() const override { return 0.0; }
    bool IsIncreasing() const override { return false; }
    double GetEpsilon() const override { return mEpsilon; }
    void SetEpsilon(double epsilon) override { mEpsilon = epsilon; }
    // A new cache of the same class with its own file and a copy of the records.
    IDataStorage* Clone() const override;
    // Drops the values; the file keeps its size and its view.
    void Clear() override;
    void SetValueCount(uint32_t) override {}
    uint32_t GetCount() const override { return mCount; }
    uint32_t GetRecordedCount() const override { return mCount; }
    double GetDataOffsetValue() const override { return 0.0; }

    // Room for values clamped to [1000, 50000000].
    virtual bool Reserve(uint32_t values);
    virtual void SetRemovableFile(bool removable) { mRemovableFile = removable; }
    virtual void SetTemporaryFile(bool temporary) { mTemporaryFile = temporary; }
    virtual bool IsTemporaryFile() const { return mTemporaryFile; }
    // False for records of varying length, which turns the four size helpers into their failures.
    virtual bool HasFixedRecordSize() const { return true; }
    virtual uint64_t ByteOffsetOf(uint32_t index) const;
    virtual int IndexAtByteOffset(uint64_t bytes) const;
    virtual uint8_t* DataEnd() const;
    virtual int CountStoredRecords() const;
    virtual int LastIndexFitting(uint64_t bytes) const;
    // Room up to and including index, asking for twice the bytes.
    virtual bool GrowFor(uint32_t index);
    // Reserves the disk space first, then maps it; halves the extra room while the system refuses.
    // False, with the values unchanged, when even the must-have size cannot be had.
    virtual bool IncreaseStorageBytes(uint64_t requested, uint64_t mustHave);
    // Unmaps, closes and (when asked) removes the file; the names stay for the next growth.
    virtual void Close(bool removeFile);
    // True when index lies inside the view, growing it when it does not.
    virtual bool EnsureCapacity(uint32_t index);
    virtual ZStorageCacheBase* CreateEmpty() const = 0;
    virtual void TrimTrailingEmpty() = 0;

    // Writes the view's changes to the file: 0, or 9 when the system refuses.
    uint32_t Flush();
    bool HasView() const { return mViewStart != nullptr; }
    // The stored bytes of the records [first, first + n), or null unless the view holds them all.
    const uint8_t* RecordBytes(uint32_t first, uint32_t n) const;
    bool IsFull() const { return mFull; }
    uint64_t GetMappedBytes() const { return static_cast<uint64_t>(mViewEnd - mViewStart); }
    QString GetRelativeFileName() const;
    QString GetAbsolutePath() const;

    // Makes folder the staging folder, with its subfolders, and moves the file of every cache of the
    // process kept elsewhere into its "data", under a new name where that one is taken: what was stored
    // goes along wherever the staging folder goes. False when a file could not be moved; its cache
    // keeps it where it was.
    static bool MoveStagingTo(const QDir& folder);

protected:
    // The most bytes a view may have: last index that fits and counts are 32-bit.
    uint64_t MaxViewBytes() const;
    // Puts the view pointers on the file's current view, keeping data bytes of stored values.
    void AdoptView(uint64_t dataBytes);
    // Hands the stored records' bytes to consume in chunks, read through the file rather than the
    // view: a scan of a whole file then costs a copy, not a fault per page. False when the file could
    // not be read; the caller then scans the view.
    bool ScanStoredBytes(const std::function<void(const uint8_t*, size_t)>& consume) const;
    // Copies stored bytes through the file rather than the view, for blocks large enough that faults
    // on pages of the view not mapped yet would cost more than the copy. Safe from several readers at
    // once; false when the file could not be read, and the caller then copies from the view.
    bool CopyStoredBytes(uint64_t offset, uint8_t* buffer, uint64_t bytes) const;
    // From this byte of the view on nothing has been written since the room was made: a first write
    // there through the view costs a fault per page, through the file a copy.
    uint64_t UnwrittenFrom() const;
    void NoteWritten(uint64_t end) { mWrittenEnd = std::max(mWrittenEnd, end); }
    // Writes bytes through the file into pages the view shares, with the descriptor opened for this
    // run of writes; false when the file could not be opened or written, and the caller then writes
    // the view (a failed write may have left part of the bytes in place).
    bool BeginFileWrites();
    bool WriteStoredBytes(uint64_t offset, const uint8_t* bytes, uint64_t n);
    void EndFileWrites();
    // Called before bytes up to end are written through the view from the stored data's end on: the
    // window that end falls in is readied in one call, so that writing it costs no fault per page.
    // Never more than a window past end is touched, and never a byte of stored data or of a file as
    // it was opened.
    void PrepareRoomFor(uint64_t end)
    {
        if (end > mPreparedEnd) {
            PrepareWindowFor(end);
        }
    }

    uint8_t* mViewStart = nullptr;
    uint8_t* mViewEnd = nullptr;
    uint8_t* mWritePosition = nullptr;
    int32_t mLastIndexFits = -1;
    uint32_t mCount = 0;
    uint32_t mValueSize = 0;
    double mEpsilon = kDefaultEpsilon;
    bool mRemovableFile = true;
    bool mTemporaryFile = false;
    bool mFull = false;
    bool mKeepTrailingEmpty = false;
    QString mBareFileName;
    QString mAbsolutePath;
    QString mRelativeFileName;
    std::unique_ptr<IMappedFile> mFile;

private:
    QString NextFileName() const;
    void MakeFileName();
    // Opens the file of the view again by its current name.
    int ReopenFile() const;
    // Renames the file into folder; the registry of claimed paths is locked by the caller.
    bool MoveFileTo(const QString& folder);
    // Opens the file at the absolute path: an existing one, else a new one made exclusively.
    int OpenFile(bool allowExisting, bool& created);
    bool AcceptFileName(const QString& stored);
    // The absolute path a stored name stands for, or empty when it is not a plain name in the data folder.
    static QString StoredFilePath(const QString& stored, QString* bare);
    void ReleasePath();
    void RemoveFile();

    void PrepareWindowFor(uint64_t end);

    bool mPathClaimed = false;
    // Room below this byte is readied already, was written, or belonged to the file when it was opened.
    uint64_t mPreparedEnd = 0;
    // The end of the bytes written since the view was made; room past it is untouched.
    uint64_t mWrittenEnd = 0;
};
