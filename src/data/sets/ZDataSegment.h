#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataStorage.h"

#include <cstdint>
#include <memory>
#include <vector>

class ZDataCache;
class ZDataSegment;

// The data set as its segments see it.
class ZDataSegmentOwner
{
public:
    virtual ~ZDataSegmentOwner() = default;
    // Removes the segment from the data set, deletes it and renumbers the others.
    virtual void ReleaseSegment(ZDataSegment* segment) = 0;
};

// A stretch of consecutive data-set indexes kept in two storages of equal length: the dependent
// (measured) values and the independent values they are plotted against. Reads and edits take
// data-set indexes and translate them; an edit whose second storage fails undoes the first.
class ZDataSegment : public ISavable, public ZEventHandlerHost
{
public:
    // Takes ownership of both storages (either may be null before Open).
    ZDataSegment(IDataStorage* dependent, IDataStorage* independent, ZDataSegmentOwner* owner);
    ~ZDataSegment() override;
    ZDataSegment(const ZDataSegment&) = delete;
    ZDataSegment& operator=(const ZDataSegment&) = delete;

    IDataStorage* GetDependentStorage() const { return mDependent.get(); }
    IDataStorage* GetIndependentStorage() const { return mIndependent.get(); }
    // Delete the storage held on that side and take the new one.
    void SetDependentStorage(IDataStorage* storage);
    void SetIndependentStorage(IDataStorage* storage);
    ZDataSegmentOwner* GetOwner() const { return mOwner; }
    // The storages again where they are value caches, else null: single reads copy the record
    // without a virtual call.
    const ZDataCache* GetDependentCache() const { return mDependentCache; }
    const ZDataCache* GetIndependentCache() const { return mIndependentCache; }

    int32_t GetStartIndex() const { return mStartIndex; }
    void SetStartIndex(int32_t index) { mStartIndex = index; }
    int64_t GetSequenceNumber() const { return mSequenceNumber; }
    void SetSequenceNumber(int64_t number) { mSequenceNumber = number; }
    // Start index + dependent count - 1; -1 when unplaced or empty.
    int32_t GetEndIndex() const;
    // The dependent count; 0 without a dependent storage.
    uint32_t GetCount() const { return mDependent ? mDependent->GetCount() : 0; }

    // Reads by data-set index: 2 outside the segment, else the storage's code.
    uint32_t GetData(uint32_t index, ZStoredValue& out) const;
    uint32_t GetText(uint32_t index, ZStoredString& out) const;
    uint32_t GetValues(uint32_t index, int& n, std::vector<ZStoredValue>& out) const;
    uint32_t GetTexts(uint32_t index, int& n, std::vector<ZStoredString>& out) const;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const;
    uint32_t GetIndependentValues(uint32_t index, int& n, std::vector<ZStoredValue>& out) const;
    uint32_t AreValuesEmpty(uint32_t index, int& n, bool& allEmpty) const;

    // Appends to the end of both storages, dependent first.
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent);
    uint32_t AppendText(const ZStoredValue& independent, const ZStoredString& dependent);
    uint32_t AppendValues(const std::vector<ZStoredValue>& independent,
                          const std::vector<ZStoredValue>& dependent);
    uint32_t AppendTexts(const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredString>& dependent);
    // With stride 2 an array of (x, y) pairs becomes x values and y values.
    uint32_t AppendPairs(const double* first, const double* end, uint32_t n, int stride, uint32_t attributes);

    // Edits by data-set index.
    uint32_t InsertValue(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent);
    uint32_t InsertText(uint32_t index, const ZStoredValue& independent, const ZStoredString& dependent);
    uint32_t InsertValues(uint32_t index, const std::vector<ZStoredValue>& independent,
                          const std::vector<ZStoredValue>& dependent);
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent);
    uint32_t ReplaceText(uint32_t index, const ZStoredValue& independent, const ZStoredString& dependent);
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& independent,
                           const std::vector<ZStoredValue>& dependent);
    uint32_t ReplaceTexts(uint32_t index, const std::vector<ZStoredValue>& independent,
                          const std::vector<ZStoredString>& dependent);
    // 10 when afterwards the two storages' counts differ.
    uint32_t ReplaceDependentValues(uint32_t index, const std::vector<ZStoredValue>& dependent);
    uint32_t DeleteValue(uint32_t index);
    uint32_t DeleteRange(uint32_t first, uint32_t last);

    // These take storage indexes.
    uint32_t Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes);
    uint32_t Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes);
    bool HasExcluded() const;
    bool HasExcludedIn(uint32_t first, uint32_t last) const;
    bool HasIncludedIn(uint32_t first, uint32_t last) const;
    uint32_t SetLastValue(const ZStoredValue& value, bool preview);
    void ClearPreviewMarks(int& first, int& last);
    void RemovePreviewRun(int& first, int& last);
    void Clear();
    void SetDependentDataOffset(double offset);
    void SetIndependentDataOffset(double offset);

    // "DependentStorageElement" and "IndependentStorageElement", each with "StorageType".
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

private:
    // 1 without both storages, 2 below the start index (or, with upToEnd, past the end index).
    uint32_t ToStorageIndex(uint32_t index, bool upToEnd, uint32_t& i) const;
    // read(storage index) when the index lies in the segment.
    template <typename Read> uint32_t ReadAt(uint32_t index, Read read) const;
    // The dependent step, then the independent one; a failed second step cuts the dependent back.
    template <typename AppendDependent, typename AppendIndependent>
    uint32_t AppendPair(AppendDependent appendDependent, AppendIndependent appendIndependent);
    template <typename InsertDependent, typename InsertIndependent>
    uint32_t InsertPair(uint32_t index, uint32_t n, InsertDependent insertDependent,
                        InsertIndependent insertIndependent);
    // One value: the dependent's old entry is kept and put back by undo when the independent step fails.
    template <typename DependentStep, typename IndependentStep, typename Undo>
    uint32_t ChangeOne(uint32_t index, DependentStep dependentStep, IndependentStep independentStep,
                       Undo undo);
    template <typename ReplaceDependent>
    uint32_t ReplacePair(uint32_t index, const ZStoredValue& independent, ReplaceDependent replace);
    template <typename T>
    uint32_t ReplaceBlock(uint32_t index, const std::vector<ZStoredValue>& independent,
                          const std::vector<T>& dependent);
    void ReadBlock(uint32_t i, int& n, std::vector<ZStoredValue>& out) const;
    void ReadBlock(uint32_t i, int& n, std::vector<ZStoredString>& out) const;
    uint32_t WriteBlock(uint32_t i, const std::vector<ZStoredValue>& values);
    uint32_t WriteBlock(uint32_t i, const std::vector<ZStoredString>& texts);

    std::unique_ptr<IDataStorage> mDependent;
    std::unique_ptr<IDataStorage> mIndependent;
    // Kept beside the storages whenever one is set.
    const ZDataCache* mDependentCache = nullptr;
    const ZDataCache* mIndependentCache = nullptr;
    int32_t mStartIndex = -1;
    ZDataSegmentOwner* mOwner; // not owned
    int64_t mSequenceNumber = 0;
};
