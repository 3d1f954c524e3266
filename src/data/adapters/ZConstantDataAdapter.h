#pragma once

#include "data/adapters/ZDataAdapter.h"

class ZSingleValueDataSource;

namespace ZData {
class IDataSource;
class ISingleValueDataSource;
class ZDataSourceDeletedEventArgs;
class ZSingleValueChangedEventArgs;
} // namespace ZData

// The upstream end of a chain over a single-value source (an experimental constant, an immediate
// calculation): a run of exactly one point, index 0, independent value 0, the source's value. A
// user-defined constant can be edited through the chain; the source's value changes come down the chain
// as a change of point 0. Once the source is gone every read or edit that needs its value answers 8.
class ZConstantDataAdapter : public ZDataAdapter
{
public:
    explicit ZConstantDataAdapter(ZSingleValueDataSource* source);
    ~ZConstantDataAdapter() override;

    // Lets go of the source: its events are left and its value is no longer read.
    void Detach();

    // ---- reads ----
    ZData::IDataInfo* GetDataInfo() override { return nullptr; }
    uint32_t GetCount() const override { return 1; }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // A single value offers no search: not found.
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;

    // ---- the adapter's own operations ----
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Constant; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // ---- edits: only a user-defined constant's one value can change ----
    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ClearDataAtIndex(uint32_t index) override;
    uint32_t DeleteDataAtIndex(uint32_t index) override;
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t RecoverExcludedData(const QUuid& id) override;

private:
    void OnSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnSingleValueChanged(ZData::ISingleValueDataSource& sender,
                              ZData::ZSingleValueChangedEventArgs& args);
    // The source's value into out: 8 once detached.
    uint32_t ReadValue(ZStoredValue& out) const;
    // The guards every edit of the one value passes: 3 off index 0, 2 when the source takes no edits,
    // 8 once detached.
    uint32_t CheckEdit(uint32_t index) const;

    ZSingleValueDataSource* mSource = nullptr;           // not owned; null once detached
    ZData::ISingleValueDataSource* mInterface = nullptr; // the same source's events; null without them
};
