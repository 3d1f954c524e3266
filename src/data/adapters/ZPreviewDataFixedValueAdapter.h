#pragma once

#include "data/adapters/ZPreviewFixedRangeAdapter.h"

// Preview: from a start index on, a fixed number of copies of one value follow the upstream's values,
// marked as preview values.
class ZPreviewDataFixedValueAdapter : public ZPreviewFixedRangeAdapter
{
public:
    static constexpr uint32_t kRank = 1;

    ZPreviewDataFixedValueAdapter(uint32_t start, uint32_t count, const ZStoredValue& value);

    // A value that differs from the shown one by more than 1e-9 is shown and reported as modified.
    void SetPreviewValue(const ZStoredValue& value);
    const ZStoredValue& GetPreviewValue() const { return mPreviewValue; }
    // A number (NaN for an imaginary value); anything else empties the value.
    void SetParameter3(const QVariant& value) override;
    QString GetDebugText() const;

    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::PreviewFixedValue; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;

protected:
    bool IsPreviewEmpty() const override { return mPreviewValue.IsEmpty(); }

private:
    ZStoredValue mPreviewValue;
};
