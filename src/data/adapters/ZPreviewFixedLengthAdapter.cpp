/*
 * Cuts the upstream down to its first mLength positions and adds mValueOffset to the values read
 * there; independent values are cut but not shifted. A read tests the index against mLength, lets
 * the base class fetch, and shifts the result after a successful fetch. Texts and the last and
 * latest reads are built on GetValue, so they carry the same limit and shift. Change notices are
 * cut to the same range before they go on.
 */
#include "data/adapters/ZPreviewFixedLengthAdapter.h"

#include "core/ids/SharedEnums.h"

#include <QLocale>

#include <algorithm>

ZPreviewFixedLengthAdapter::ZPreviewFixedLengthAdapter(uint32_t length, double valueOffset)
    : ZDataAdapter(kRank), mLength(length), mValueOffset(valueOffset)
{
}

QString ZPreviewFixedLengthAdapter::GetDebugText() const
{
    return QStringLiteral("PreviewFixedLength\nOffset=%1,size=%2")
        .arg(QString::number(mValueOffset, 'g', QLocale::FloatingPointShortest))
        .arg(mLength);
}

uint32_t ZPreviewFixedLengthAdapter::GetCount() const
{
    // With a length of 100, an upstream of 500 values counts 100 and one of 30 counts 30.
    return mUpstream != nullptr ? std::min(mUpstream->GetCount(), mLength) : 0;
}

uint32_t ZPreviewFixedLengthAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    // Only the length is tested here; an index below it but past the upstream's own count is left
    // to the base read to answer.
    if (index >= mLength) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t code = ZDataAdapter::GetValue(index, out);
    if (code == DataErrorCode::NoError) {
        out.AddInPlace(mValueOffset);
    }
    return code;
}

uint32_t ZPreviewFixedLengthAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    // The text is made from the shifted value, not fetched as text from the upstream, which would
    // lack the offset. On an error out stays untouched.
    ZStoredValue value;
    const uint32_t code = GetValue(index, value);
    if (code == DataErrorCode::NoError) {
        out = value;
    }
    return code;
}

uint32_t ZPreviewFixedLengthAdapter::GetValues(uint32_t first, uint32_t& n,
                                               std::vector<ZStoredValue>& out) const
{
    if (first >= mLength) {
        out.clear();
        return DataErrorCode::InvalidIndex;
    }
    // Cannot wrap, as first is below mLength here: with length 100, a request for 25 from 90
    // becomes 10, and the caller sees the smaller n.
    n = std::min(n, mLength - first);
    const uint32_t code = ZDataAdapter::GetValues(first, n, out);
    if (code == DataErrorCode::NoError) {
        for (ZStoredValue& v : out) {
            v.AddInPlace(mValueOffset);
        }
    }
    return code;
}

uint32_t ZPreviewFixedLengthAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                           ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // The base search does not know the length, so it may find a position past it. In that case
    // out is emptied, while index still holds the position found.
    if (index < 0 || static_cast<uint32_t>(index) >= mLength) {
        out.Clear();
        return DataErrorCode::InvalidIndex;
    }
    out.AddInPlace(mValueOffset);
    return code;
}

uint32_t ZPreviewFixedLengthAdapter::GetLastValue(ZStoredValue& out) const
{
    const uint32_t last = GetCount();
    // An empty adapter answers NoError and leaves out as the caller passed it; the test also keeps
    // last - 1 from wrapping.
    if (last == 0) {
        return DataErrorCode::NoError;
    }
    return GetValue(last - 1, out);
}

uint32_t ZPreviewFixedLengthAdapter::GetLastText(ZStoredString& out) const
{
    ZStoredValue value;
    const uint32_t code = GetLastValue(value);
    if (code == DataErrorCode::NoError) {
        out = value;
    }
    return code;
}

uint32_t ZPreviewFixedLengthAdapter::GetLatestText(ZStoredString& out) const
{
    // Latest means the last position within the length: with 500 upstream values and a length of
    // 100 it is index 99, however far the upstream grows.
    return GetLastText(out);
}

uint32_t ZPreviewFixedLengthAdapter::GetLatestValue(ZStoredValue& out) const
{
    return GetLastValue(out);
}

uint32_t ZPreviewFixedLengthAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    if (index >= mLength) {
        return DataErrorCode::InvalidIndex;
    }
    return ZDataAdapter::GetIndependentValue(index, out);
}

uint32_t ZPreviewFixedLengthAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                                          std::vector<ZStoredValue>& out) const
{
    if (first >= mLength) {
        out.clear();
        return DataErrorCode::InvalidIndex;
    }
    n = std::min(n, mLength - first);
    return ZDataAdapter::GetIndependentValues(first, n, out);
}

void ZPreviewFixedLengthAdapter::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // A change that starts at or past the length touches nothing shown here and is dropped, as is
    // one with a negative first index.
    if (args.FirstIndex < 0 || static_cast<uint32_t>(args.FirstIndex) >= mLength ||
        !mDataChangedEvent.HasHandlers()) {
        return;
    }
    // The clipping is done on a copy, so the sender's own arguments keep their range. With length
    // 100, a change of 90 to 120 goes on as 90 to 99.
    ZData::ZDataChangedEventArgs shown(args);
    shown.LastIndex =
        static_cast<int32_t>(std::min<int64_t>(args.LastIndex, static_cast<int64_t>(mLength) - 1));
    mDataChangedEvent.Raise(*this, shown);
}

ZDataAdapter* ZPreviewFixedLengthAdapter::Clone() const
{
    auto* copy = new ZPreviewFixedLengthAdapter(mLength, mValueOffset);
    // The constructor sets kRank, so a rank changed since then has to be carried over separately.
    // The upstream is not handed to the copy.
    copy->SetRank(mRank);
    return copy;
}

void ZPreviewFixedLengthAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::PreviewFixedLength;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(static_cast<uint>(mLength));
    descriptor.mParameter2 = QVariant(mValueOffset);
    descriptor.mParameter3 = QVariant();
}
