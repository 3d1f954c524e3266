#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/xml/ISavable.h"
#include "data/api/DataAdapterDescriptor.h"
#include "data/api/IDataEdit.h"
#include "data/api/IDataRead.h"

#include <cstdint>

// One link of a chain that leads from a data set to its consumer. Reads and edits pass upstream to the
// link that holds the data; the upstream's five events come back down as this link's own. Links keep the
// chain sorted by rank (lower ranks towards the data). A chain owns nothing: its owner unlinks each
// adapter before deleting it, and deletes only those that say they are chain-owned. The chain's owner
// serialises building, changing and reading it; adapters that are read from other threads lock
// themselves.
class ZDataAdapter : public ZData::IDataRead,
                     public ZData::IDataEdit,
                     public ISavable,
                     public ZEventHandlerHost
{
public:
    explicit ZDataAdapter(uint32_t rank);
    ~ZDataAdapter() override;
    ZDataAdapter(const ZDataAdapter&) = delete;
    ZDataAdapter& operator=(const ZDataAdapter&) = delete;

    // ---- read interface: passed to the upstream unchanged ----
    ZData::IDataInfo* GetDataInfo() override;
    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    void GetCounts(uint32_t& count, uint32_t& recorded) const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t GetLiveValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;
    void TransformValue(ZStoredValue& value) const override;
    uint32_t GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const override;

    // ---- the adapter's own operations ----
    // An unlinked copy with the same rank and parameters; null for kinds that cannot be copied.
    virtual ZDataAdapter* Clone() const = 0;
    virtual int32_t GetAdapterType() const = 0;
    // Operation None, the type, the rank and the parameters the kind uses.
    virtual void GetDescriptor(ZDataAdapterDescriptor& descriptor) const = 0;
    // True when tearing down the chain deletes this adapter.
    virtual bool IsChainOwned() const = 0;
    // How many of SetParameter1 and SetParameter2 a change request may use (0 to 3).
    virtual int32_t GetParameterCount() const = 0;
    // False once the values leaving the adapter are no longer the source measurement's quantity.
    virtual bool KeepsSourceQuantity() const = 0;
    virtual void SetParameter1(const QVariant&) {}
    virtual void SetParameter2(const QVariant&) {}
    virtual void SetParameter3(const QVariant&) {}

    // Places an adapter of lower rank at its place upstream of this one; a rank that does not fit is
    // logged and leaves the adapter unlinked (its caller's to delete).
    virtual void AddUpstreamAdapter(ZDataAdapter* adapter);
    virtual void AddDownstreamAdapter(ZDataAdapter* adapter);
    // Takes this adapter out and joins its neighbours.
    virtual void RemoveFromChain();
    // Makes the reader (an adapter, or null to disconnect) this adapter's direct upstream.
    virtual void SetUpstreamAdapter(ZDataAdapter* upstream);
    virtual void DisconnectUpstream();

    // This adapter when it has the type, else the first of that type walking up (true) or down the chain.
    ZDataAdapter* FindAdapterByType(int32_t type, bool upstream);
    // The last adapter reached walking up (true) or down; this one when it has no neighbour that way.
    ZDataAdapter* FindChainEnd(bool upstream);
    // Only while unlinked.
    void SetRank(uint32_t rank);
    uint32_t GetRank() const { return mRank; }
    ZDataAdapter* GetUpstream() const { return mUpstream; }
    ZDataAdapter* GetDownstream() const { return mDownstream; }

    // Tears down the chain upstream of the owner: every adapter is unlinked, and deleted when chain-owned.
    static void TearDownChainAbove(ZDataAdapter& owner);

    // ---- edit interface: passed to the upstream unchanged ----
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

    // ---- persistence: the rank as "DataAdapterRank" ----
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

protected:
    // Re-raise the upstream's events as this adapter's own, with the same argument object.
    virtual void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args);
    virtual void OnStartTimeChanged(ZData::IDataRead& sender, ZData::ZDataStartTimeChangedEventArgs& args);
    virtual void OnScratchBegun(ZData::IDataRead& sender);
    virtual void OnScratchEnded(ZData::IDataRead& sender);
    virtual void OnDataStats(ZData::IDataRead& sender, ZData::ZDataStatsEventArgs& args);

    // For an adapter at the upstream end that reads its data itself: forgets its downstream.
    void ForgetDownstream() { mDownstream = nullptr; }
    void SetDownstream(ZDataAdapter* downstream) { mDownstream = downstream; }

    ZDataAdapter* mUpstream = nullptr;         // not owned
    ZData::IDataEdit* mUpstreamEdit = nullptr; // the same object's edit interface
    ZDataAdapter* mDownstream = nullptr;       // not owned
    uint32_t mRank;
};
