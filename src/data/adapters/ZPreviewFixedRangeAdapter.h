#pragma once

#include "data/adapters/ZDataAdapter.h"

#include <algorithm>
#include <cstddef>

// What the two fixed-value preview adapters share: from a start index on, a number of copies of one
// preview content follow the upstream's values; the adapter's count ends with them.
class ZPreviewFixedRangeAdapter : public ZDataAdapter
{
public:
    // Preview values carry this attribute bit.
    static constexpr uint32_t kPreviewBit = 0x400u;

    void SetParameter1(const QVariant& value) override;
    void SetParameter2(const QVariant& value) override;
    // Unless quiet, the indexes from the old start to the new end are reported as modified.
    void SetPreviewStart(uint32_t start, bool quiet);
    uint32_t GetPreviewStart() const { return mPreviewStart; }
    uint32_t GetPreviewCount() const { return mPreviewCount; }
    uint32_t GetPreviewEnd() const { return mPreviewEnd; }

    uint32_t GetCount() const override { return mPreviewEnd; }
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;

    void SetUpstreamAdapter(ZDataAdapter* upstream) override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 3; }
    bool KeepsSourceQuantity() const override { return true; }

protected:
    ZPreviewFixedRangeAdapter(uint32_t rank, uint32_t start, uint32_t count);

    virtual bool IsPreviewEmpty() const = 0;
    void RecomputeEnd();
    // After the preview content changed: the indexes it covered before or covers now are modified.
    void ReportContentChange(uint32_t oldEnd);
    void RaiseChange(int32_t first, int32_t last, int32_t kind, const ZData::ZDataChangedEventArgs* flags);
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;
    // Block reads: the first clipped to the adapter's count, the rest of the answer the caller's.
    // Returns false (answering 2) when first is not below the count.
    bool ClipBlock(uint32_t first, uint32_t& n) const;
    uint32_t UpstreamCount() const;
    // A block of cells: the part below the start read from the upstream as one block (preview cells
    // there come out empty, a short answer is filled up with empty cells), then copies of preview.
    template <class Cell, class Read>
    uint32_t ReadBlock(uint32_t first, uint32_t& n, std::vector<Cell>& out, const Cell& preview,
                       Read&& readUpstream) const
    {
        out.clear();
        if (!ClipBlock(first, n)) {
            return 2;
        }
        const uint32_t below = first < mPreviewStart ? std::min(first + n, mPreviewStart) - first : 0;
        if (below > 0) {
            uint32_t m = below;
            const uint32_t code = readUpstream(first, m, out);
            if (code != 0) {
                return code;
            }
            out.resize(std::min<std::size_t>(out.size(), below));
            for (Cell& cell : out) {
                if ((cell.GetAttribute() & kPreviewBit) != 0) {
                    cell.Clear();
                }
            }
            out.resize(below);
        }
        out.resize(n, preview);
        return 0;
    }

    uint32_t mPreviewStart;
    uint32_t mPreviewCount;
    uint32_t mPreviewEnd;
};
