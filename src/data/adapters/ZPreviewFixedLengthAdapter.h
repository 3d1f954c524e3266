/*
 * Declares a preview stage whose length and offset are given at construction and do not change
 * afterwards, so the count varies with the upstream alone. The read overrides split into those
 * that limit and shift and those for independent values, which limit only.
 */
#pragma once

#include "data/adapters/ZDataAdapter.h"

// Preview: at most a fixed number of the upstream's values, each shifted by a constant.
class ZPreviewFixedLengthAdapter : public ZDataAdapter
{
public:
    // The rank given at construction; Clone replaces it with the rank of the adapter it copies.
    static constexpr uint32_t kRank = 2;

    ZPreviewFixedLengthAdapter(uint32_t length, double valueOffset);

    uint32_t GetLength() const { return mLength; }
    double GetValueOffset() const { return mValueOffset; }
    QString GetDebugText() const;

    uint32_t GetCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::PreviewFixedLength; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 2; }
    bool KeepsSourceQuantity() const override { return true; }

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    // An exclusive bound: length 5 admits indexes 0 to 4, and length 0 makes the adapter empty.
    uint32_t mLength;
    // Added after the upstream read, so the upstream's own values stay as they are.
    double mValueOffset;
};
