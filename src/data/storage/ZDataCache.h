#pragma once

#include "data/storage/PendingRecords.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QMutex>

#include <atomic>
#include <cstring>

// The storage of recorded numbers: 12-byte value records one after the other in the mapped file, a
// data offset that reading adds, the count of values without the preview mark, and a cached verdict
// on their order that lets searches use a binary search. Storage kind 0.
class ZDataCache final : public ZStorageCacheBase
{
public:
    // Order states kept for the sorted searches.
    enum OrderState : int
    {
        OrderUnknown = 0,
        OrderNone = 1,
        OrderIncreasing = 2,
        OrderDecreasing = 3
    };

    explicit ZDataCache(bool keepTrailingEmpty);
    ZDataCache() = default;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::ValueCache; }
    bool IsIncreasing() const override;
    void ClearPreviewMarks(int& first, int& last) override;
    void RemovePreviewRun(int& first, int& last) override;
    IDataStorage* Clone() const override;
    void Clear() override;
    // Counted over the records on first use after Open.
    uint32_t GetRecordedCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    // Inline, so that a data set that knows its storage is this class reads a value without a call.
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        if (index >= mCount) {
            out.Clear();
            return DataErrorCode::InvalidIndex;
        }
        // Each field is read as it lies in the record: the copy needs no call, and the double is not
        // read back across two partial stores.
        const uint8_t* record = mViewStart + static_cast<size_t>(index) * ZStoredValue::kPackedSize;
        uint32_t attribute = 0;
        double value = 0.0;
        std::memcpy(&attribute, record, sizeof attribute);
        std::memcpy(&value, record + sizeof attribute, sizeof value);
        out = ZStoredValue::FromRaw(attribute, value + mDataOffset);
        return DataErrorCode::NoError;
    }
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue& value) const override;
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue& value) const override { return FindValue(value); }
    int FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const override;
    int FindSortedPosition(const ZStoredValue& value, bool& found) const override;
    uint32_t AppendText(const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& value) override;
    uint32_t AppendTexts(const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t AppendValues(const std::vector<ZStoredValue>& values) override;
    uint32_t AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                           uint32_t attributes) override;
    uint32_t InsertText(uint32_t index, const ZStoredString& text) override;
    uint32_t InsertValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t InsertTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    uint32_t SetLastValue(const ZStoredValue&, bool) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceText(uint32_t index, const ZStoredString& text) override;
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    void SetDataOffsetValue(double offset) override { mDataOffset = offset; }
    bool SupportsDataOffset() const override { return true; }
    double GetDataOffsetValue() const override { return mDataOffset; }
    uint32_t DeleteValue(uint32_t index) override;
    uint32_t DeleteRange(uint32_t first, uint32_t last) override;
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    uint32_t Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) override;
    bool HasExcluded() const override;
    bool HasExcludedIn(uint32_t first, uint32_t last) const override;
    bool HasIncludedIn(uint32_t first, uint32_t last) const override;

    void Close(bool removeFile) override;
    ZStorageCacheBase* CreateEmpty() const override;
    void TrimTrailingEmpty() override;

    // Counters of a data set that wrote records straight into the view: count and recorded count over
    // the first n records (at most those the view holds); the write position stays.
    void RecountPrefix(uint32_t n);
    // Takes the records between two positions of the view into the count; positions outside the view
    // are clamped to it.
    void AdoptRecords(const uint8_t* from, const uint8_t* to);
    // Where the record at index lies in the view, for a data set that decodes records straight into
    // it; null when the view does not reach that record (EnsureCapacity grows it).
    uint8_t* RecordAddress(uint32_t index);

    int GetOrderState() const { return mOrderState.load(std::memory_order_relaxed); }

    // Records appended past the end a block at a time, for a writer that computes them there, and
    // counted only when AdoptPending takes them all: the counters, order verdict and room are then
    // those one AppendValues of the same records leaves. Begin refuses (false) unless the view holds
    // room records after the end without growing.
    bool BeginPending(uint32_t room, ZPendingRecords& pending);
    // Copies n records after those placed; false, placing nothing, once the cache has changed since
    // Begin or the room would be passed.
    bool PlacePending(ZPendingRecords& pending, const ZStoredValue* values, uint32_t n);
    // Whether the placed records still lie untouched past the end, so that they can be read back.
    bool HoldsPending(const ZPendingRecords& pending) const;
    // The placed records, while HoldsPending.
    const ZStoredValue* PendingRecordsAt(const ZPendingRecords& pending) const;
    // Takes the placed records into the count; false, changing nothing, when the cache cannot.
    bool AdoptPending(const ZPendingRecords& pending);

private:
    ZStoredValue RawAt(uint32_t index) const;
    uint32_t AppendRecords(const ZStoredValue* values, std::size_t n);
    // Copies n records into the view from byte start, which holds record index (through the file where
    // many land on room never written), and adds their preview marks and order to counted's; the
    // caller moves the count. streamAll: every piece goes past the processor's cache, not large ones only.
    void WriteRecords(uint64_t start, uint32_t index, const ZStoredValue* values, std::size_t n,
                      ZPendingRecords& counted, bool streamAll);
    void WriteAt(uint32_t index, const ZStoredValue& value);
    // Compares a stored number with a probe within the epsilon: 0 equal, -1 smaller, 1 greater (NaN).
    int Compare(double stored, double probe) const;
    void UpdateOrderState() const;
    // After an append: an increasing series stays known as increasing when the new value continues it.
    void NoteAppended(const ZStoredValue* previous, const ZStoredValue& value);
    int BinarySearch(double probe, bool& found) const;
    // Counts the records without the preview mark into the recorded count.
    void CountRecorded() const;
    void KnowRecorded() const;
    // The recorded count for a change, counted first when Open left it to the first use.
    uint32_t& Recorded();
    void SetRecorded(uint32_t n);
    uint32_t Mark(uint32_t first, uint32_t n, bool exclude, std::vector<ExclusionRecoveryRecord>& changes);
    bool AnyInRange(uint32_t first, uint32_t last, bool excluded) const;

    double mDataOffset = 0.0;
    // Written by concurrent searches under a shared read lock; every writer computes the same answer.
    mutable std::atomic<int> mOrderState{OrderUnknown};
    bool mTrimGuard = false;
    // Open leaves the count to the first reader; the mutex lets one of several readers count.
    mutable QMutex mRecordedMutex;
    mutable std::atomic<bool> mRecordedKnown{true};
    mutable uint32_t mRecordedCount = 0;
};
