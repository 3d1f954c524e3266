#pragma once

#include "data/adapters/ZDataAdapter.h"

#include <map>
#include <memory>

class ZDataSet;
class ZDataSetReadAccess;

namespace ZData {
class ZDataSetDeletedEventArgs;
}

// The upstream end of a chain over one data set: the data set's notices become the chain's events,
// edits go straight to the data set, reads go through an exchangeable read access (see
// ZDataSetReadAccess). What a measurement's CreateDataSetAdapter hands out; owned by the caller.
// The adapter follows its data set: once the data set is deleted as a run, edits answer 8 while reads
// go on; once the data set object is destroyed, every read answers as unconnected too.
class ZDataSetAdapter : public ZDataAdapter
{
public:
    explicit ZDataSetAdapter(ZDataSet* dataSet);
    ~ZDataSetAdapter() override;

    // Chooses the read access: 0 plain, 1 completed part, 2 every stored value; any other kind leaves
    // the adapter reading as unconnected until a valid kind is chosen. The caller lets its consumers
    // re-read afterwards.
    void SetReadAccessKind(int32_t kind);
    // The kind of the current read access; -1 when there is none.
    int32_t GetReadAccessKind() const;
    // The data set edits go to; null once it was deleted.
    ZDataSet* GetDataSet() const { return mDataSet; }

    // ---- reads: through the read access ----
    ZData::IDataInfo* GetDataInfo() override;
    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override;
    // Straight to the data set.
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override;

    // ---- the adapter's own operations ----
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
    // Always the upstream end: nothing goes above it.
    void AddUpstreamAdapter(ZDataAdapter*) override {}
    // Leaves its downstream without an upstream.
    void RemoveFromChain() override;

    // ---- edits: straight to the data set ----
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t SetDataAtIndependentValue(const ZStoredValue& independent,
                                       const ZStoredValue& dependent) override;
    uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) override;
    uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                        const std::vector<ZStoredValue>& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent) override;
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent) override;
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) override;
    uint32_t ClearDataAtIndex(uint32_t index) override;
    uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) override;
    uint32_t ClearData() override;
    uint32_t DeleteDataAtIndex(uint32_t index) override;
    uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) override;
    uint32_t RecoverDeletedDataBlock(const QUuid& id) override;
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t RecoverExcludedData(const QUuid& id) override;

private:
    void OnDataSetChanged(ZDataSet& sender, ZData::ZDataChangedEventArgs& args);
    void OnDataSetStartTimeChanged(ZDataSet& sender, ZData::ZDataStartTimeChangedEventArgs& args);
    void OnDataSetScratchBegun(ZDataSet& sender);
    void OnDataSetScratchEnded(ZDataSet& sender);
    void OnDataSetDeleted(ZDataSet& sender, ZData::ZDataSetDeletedEventArgs& args);
    // Drops the delegates that carry the data set's changes (all but the deletion notice).
    void UnsubscribeChanges(ZDataSet& dataSet);
    // The data set object goes away: nothing may reach it any more.
    void ForgetDataSetObject();

    ZDataSet* mDataSet = nullptr; // not owned; null after the data set's deletion
    // The data set the read accesses read; followed until it is destroyed.
    ZDataSet* mReadDataSet = nullptr;
    ZDataSetReadAccess* mReadAccess = nullptr; // one of mReadAccesses, or null
    std::map<int32_t, std::unique_ptr<ZDataSetReadAccess>> mReadAccesses;
};
