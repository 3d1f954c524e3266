#pragma once

#include "data/storage/ZStorageCacheBase.h"

#include <QVector>

// The storage of text values: a list of text cells in memory, mirrored into the mapped file as
// records {attribute word, byte length, UTF-16 text}. Changes only mark the file out of date; the
// changed records are written when the cache is saved, closed with its file kept, or destroyed with
// its file kept. Storage kind 7.
class ZStringCache final : public ZStorageCacheBase
{
public:
    // The size of a record of an empty text; it only serves reservations and the size check of Open.
    static constexpr uint32_t kEmptyRecordSize = 8;
    // The most texts a cache holds in memory: opening reads no more, and appends past it answer 9.
    static constexpr uint32_t kMaxTexts = kMaxReserve;

    explicit ZStringCache(bool keepTrailingEmpty);
    ZStringCache();
    ~ZStringCache() override;

    // Writes the pending records first; when they cannot be written the count saved is the number of
    // records the file really holds, and Save answers false.
    bool Save(QDomElement& element) override;
    // Reads count records from the file; a record that runs past the file ends the reading with a log
    // line, and the count becomes the number of texts read.
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::Text; }
    bool IsTextStorage() const override { return true; }
    void ClearPreviewMarks(int& first, int& last) override;
    void RemovePreviewRun(int& first, int& last) override;
    IDataStorage* Clone() const override;
    void Clear() override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    int FindText(const ZStoredString& text) const override;
    int FindValue(const ZStoredValue&) const override { return -1; }
    int FindTextUnbounded(const ZStoredString& text) const override { return FindText(text); }
    int FindValueUnbounded(const ZStoredValue&) const override { return -1; }
    int FindNearestIndex(const ZStoredValue&, bool, bool) const override { return -1; }
    int FindSortedPosition(const ZStoredValue&, bool& found) const override;
    uint32_t AppendText(const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& value) override;
    uint32_t AppendTexts(const std::vector<ZStoredString>& texts) override;
    uint32_t AppendValues(const std::vector<ZStoredValue>& values) override;
    uint32_t AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                           uint32_t attributes) override;
    uint32_t InsertText(uint32_t index, const ZStoredString& text) override;
    uint32_t InsertValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t InsertTexts(uint32_t index, const std::vector<ZStoredString>& texts) override;
    uint32_t InsertValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    uint32_t SetLastValue(const ZStoredValue&, bool) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceText(uint32_t index, const ZStoredString& text) override;
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t ReplaceTexts(uint32_t index, const std::vector<ZStoredString>& texts) override;
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    void SetDataOffsetValue(double) override {}
    bool SupportsDataOffset() const override { return false; }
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

    bool HasFixedRecordSize() const override { return false; }
    // Writes pending records before a close that keeps the file; the list is emptied either way.
    void Close(bool removeFile) override;
    ZStorageCacheBase* CreateEmpty() const override;
    void TrimTrailingEmpty() override;

    // Writes the records of the texts changed since the last write into the file, growing it when
    // needed. False, with the file's earlier records untouched, when the file cannot grow.
    bool WritePendingTexts();
    // The number of leading texts whose records the file holds as they are.
    int GetWrittenTextCount() const { return mCleanCells; }

private:
    // The file's records from index on no longer match the texts.
    void MarkChanged(int index);
    // Pads the list with empty cells up to index; false (nothing added) past the most texts.
    bool PadTo(uint32_t index);
    // True when more texts still fit under the most texts; a log line when they do not.
    bool HasRoomFor(uint64_t more) const;
    uint32_t Mark(uint32_t first, uint32_t last, bool exclude, std::vector<ExclusionRecoveryRecord>& changes);
    bool AnyInRange(uint32_t first, uint32_t last, bool excluded) const;
    static ZStoredString CellFrom(const ZStoredValue& value);

    // A vector, so that a text costs its cell and no node of its own.
    QVector<ZStoredString> mTexts;
    bool mTrimGuard = false;
    // Records [0, mCleanCells) lie in the file as the texts are, in mCleanBytes bytes.
    int mCleanCells = 0;
    uint64_t mCleanBytes = 0;
};
