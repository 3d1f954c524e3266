#pragma once

#include "data/adapters/ZPreviewFixedRangeAdapter.h"

// Preview: from a start index on, a fixed number of copies of one text follow the upstream's texts,
// marked as preview values. Numbers pass unchanged.
class ZPreviewDataFixedStringValueAdapter : public ZPreviewFixedRangeAdapter
{
public:
    static constexpr uint32_t kRank = 4;

    ZPreviewDataFixedStringValueAdapter(uint32_t start, uint32_t count, const ZStoredString& text);

    // A text that differs from the shown one (or in emptiness) is shown and reported as modified.
    void SetPreviewText(const ZStoredString& text);
    const ZStoredString& GetPreviewText() const { return mPreviewText; }
    void SetParameter3(const QVariant& value) override;
    QString GetDebugText() const;

    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::PreviewFixedStringValue; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;

protected:
    bool IsPreviewEmpty() const override { return mPreviewText.IsEmpty(); }

private:
    ZStoredString mPreviewText;
};
