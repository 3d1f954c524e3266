/*
 * Declares a chain stage whose positions can be translated to upstream indexes, with the split
 * index deciding which rule applies. It holds two inputs, the split index and the window count,
 * beside three numbers that describe the window and begin at zero. The window getters hand out
 * those stored numbers, so they show the last computed state and do not look at the upstream
 * afresh.
 */
#pragma once

#include "data/adapters/ZDataAdapter.h"

// Preview: below a split index the upstream's values (preview values hidden); from it on a window of
// the latest values, as many as the window count plus the upstream's contiguous values.
class ZPreviewDataSlidingWindowAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 3;

    ZPreviewDataSlidingWindowAdapter(uint32_t splitIndex, uint32_t windowCount);

    void SetParameter1(const QVariant& value) override;
    void SetParameter2(const QVariant& value) override;
    uint32_t GetWindowOffset() const { return mWindowOffset; }
    uint32_t GetWindowSize() const { return mWindowSize; }
    QString GetDebugText() const;

    uint32_t GetCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

    void SetUpstreamAdapter(ZDataAdapter* upstream) override;
    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::PreviewSlidingWindow; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 2; }
    bool KeepsSourceQuantity() const override { return true; }

protected:
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    void Recompute();
    // The upstream index that index shows.
    uint32_t ToUpstream(uint32_t index) const;
    // One signature covers both kinds of block: independent tells whether values or independent
    // values are wanted, and n is a reference so that the count can come back changed.
    uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool independent) const;

    uint32_t mSplitIndex;
    uint32_t mWindowCount;
    // Counts towards the window's size: a window count of 10 with 4 contiguous values makes a
    // window of up to 14.
    uint32_t mContiguousCount = 0;
    uint32_t mWindowSize = 0;
    uint32_t mWindowOffset = 0;
};
