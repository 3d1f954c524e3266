/*
 * Serves texts from two sources split by index: below mPreviewStart they come from the upstream,
 * from there up to mPreviewEnd they are the one stored text. A change of text goes through
 * RecomputeEnd and then ReportContentChange, in that order.
 */
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"

#include "core/ids/SharedEnums.h"

ZPreviewDataFixedStringValueAdapter::ZPreviewDataFixedStringValueAdapter(uint32_t start, uint32_t count,
                                                                         const ZStoredString& text)
    : ZPreviewFixedRangeAdapter(kRank, start, count), mPreviewText(text)
{
    if (!mPreviewText.IsEmpty()) {
        mPreviewText.SetAttribute(mPreviewText.GetAttribute() | kPreviewBit);
    }
    // Has to follow the member's initialisation, since IsPreviewEmpty reads the text; the base
    // constructor could not reach that override.
    RecomputeEnd();
}

// Attributes take no part in the comparison: the stored text carries the added preview bit, so an
// unmarked but equal text would otherwise count as a change.
void ZPreviewDataFixedStringValueAdapter::SetPreviewText(const ZStoredString& text)
{
    if (mPreviewText.IsEmpty() == text.IsEmpty() && mPreviewText.GetText() == text.GetText()) {
        return;
    }
    // Taken before RecomputeEnd so that the report gets the end as it stood with the old text.
    const uint32_t oldEnd = mPreviewEnd;
    mPreviewText = text;
    if (!mPreviewText.IsEmpty()) {
        mPreviewText.SetAttribute(mPreviewText.GetAttribute() | kPreviewBit);
    }
    RecomputeEnd();
    ReportContentChange(oldEnd);
}

void ZPreviewDataFixedStringValueAdapter::SetParameter3(const QVariant& value)
{
    SetPreviewText(value.isNull() ? ZStoredString() : ZStoredString(value.toString()));
}

QString ZPreviewDataFixedStringValueAdapter::GetDebugText() const
{
    return QStringLiteral("PreviewFixedStringValue\nValue=%1,size=%2")
        .arg(mPreviewText.GetText())
        .arg(mPreviewEnd);
}

// With start 3 and end 5, indexes 0 to 2 are read upstream, 3 and 4 give the preview text, and 5
// is invalid and leaves out cleared.
uint32_t ZPreviewDataFixedStringValueAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    out.Clear();
    if (index < mPreviewStart) {
        return ZDataAdapter::GetText(index, out);
    }
    if (index < mPreviewEnd) {
        out = mPreviewText;
        return DataErrorCode::NoError;
    }
    return DataErrorCode::InvalidIndex;
}

uint32_t ZPreviewDataFixedStringValueAdapter::GetTexts(uint32_t first, uint32_t& n,
                                                       std::vector<ZStoredString>& out) const
{
    return ReadBlock(first, n, out, mPreviewText,
                     [this](uint32_t a, uint32_t& m, std::vector<ZStoredString>& part) {
                         // Qualified so that the upstream part skips this override and does not
                         // recurse.
                         return ZDataAdapter::GetTexts(a, m, part);
                     });
}

// Lookup by independent value is refused, with index and out left untouched.
uint32_t ZPreviewDataFixedStringValueAdapter::GetTextAtIndependent(const ZStoredValue&, int&,
                                                                   ZStoredString&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZPreviewDataFixedStringValueAdapter::GetLatestText(ZStoredString& out) const
{
    out = mPreviewText;
    return DataErrorCode::NoError;
}

ZDataAdapter* ZPreviewDataFixedStringValueAdapter::Clone() const
{
    auto* copy = new ZPreviewDataFixedStringValueAdapter(mPreviewStart, mPreviewCount, mPreviewText);
    // The constructor sets kRank, so a rank changed later has to be carried over by hand.
    copy->SetRank(mRank);
    return copy;
}

void ZPreviewDataFixedStringValueAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::PreviewFixedStringValue;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(static_cast<uint>(mPreviewStart));
    descriptor.mParameter2 = QVariant(static_cast<uint>(mPreviewCount));
    descriptor.mParameter3 = QVariant(mPreviewText.GetText());
}
