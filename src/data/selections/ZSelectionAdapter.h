#pragma once

#include "core/ids/ZDataToken.h"
#include "data/adapters/ZDataAdapter.h"

#include <QMutex>
#include <QUuid>

// The link of an input's chain that marks selected points: it sets or clears the selected bit of
// each value it passes, asking the selection manager afresh on every read, and changes nothing else.
// Reads come from any thread and pass one at a time; a read that waits more than a second answers 11.
class ZSelectionAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 10;
    static constexpr int kLockWaitMs = 1000;

    ZSelectionAdapter(const QUuid& setID, const ZDataToken& token, const QUuid& scopeID);
    // Waits for a read in progress.
    ~ZSelectionAdapter() override;

    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;

    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Selection; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // False: only the set under the set id; true: every set of the token in the scope.
    void SetMultiSelection(bool multi) { mMultiSelection = multi; }
    bool IsMultiSelection() const { return mMultiSelection; }
    const QUuid& GetSetID() const { return mSetID; }
    const QUuid& GetScopeID() const { return mScopeID; }
    const ZDataToken& GetToken() const { return mToken; }

private:
    // Sets or clears the selected bit of a value read at the index.
    void MarkValue(uint32_t index, ZStoredValue& value) const;

    QUuid mSetID;
    QUuid mScopeID;
    ZDataToken mToken;
    bool mMultiSelection = false;
    mutable QMutex mAdapterMutex;
};
