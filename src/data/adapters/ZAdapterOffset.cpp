#include "data/adapters/ZAdapterOffset.h"

#include "core/format/DateTimeFormat.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataInfo.h"

#include <QDomElement>
#include <QLocale>

namespace {

const QString kOffsetAttribute = QStringLiteral("Offset");

} // namespace

ZAdapterOffset::ZAdapterOffset() : ZInvertingAdapter(kRank) {}

ZAdapterOffset::ZAdapterOffset(int32_t type, double offset)
    : ZInvertingAdapter(kRank), mOffsetType(type), mOffset(offset)
{
}

void ZAdapterOffset::AddTo(ZStoredValue& value) const
{
    value.AddInPlace(mOffset);
}

// ---- reads ----

uint32_t ZAdapterOffset::GetValue(uint32_t index, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValue(index, out);
    if (code == DataErrorCode::NoError) {
        AddTo(out);
    }
    return code;
}

uint32_t ZAdapterOffset::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    const uint32_t code = ZDataAdapter::GetValues(first, n, out);
    if (code == DataErrorCode::NoError) {
        for (ZStoredValue& v : out) {
            AddTo(v);
        }
    }
    return code;
}

uint32_t ZAdapterOffset::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        AddTo(out);
    }
    return code;
}

uint32_t ZAdapterOffset::GetLastValue(ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetLastValue(out);
    if (code == DataErrorCode::NoError) {
        AddTo(out);
    }
    return code;
}

uint32_t ZAdapterOffset::GetLatestText(ZStoredString& out) const
{
    ZStoredValue value;
    const uint32_t code = GetLastValue(value);
    if (code == DataErrorCode::NoError) {
        out = value;
    }
    return code;
}

uint32_t ZAdapterOffset::GetLatestValue(ZStoredValue& out) const
{
    return GetLastValue(out);
}

uint32_t ZAdapterOffset::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::EvaluateAt(Stored(input), out);
    if (code == DataErrorCode::NoError) {
        AddTo(out);
    }
    return code;
}

void ZAdapterOffset::TransformValue(ZStoredValue& value) const
{
    ZDataAdapter::TransformValue(value);
    AddTo(value);
}

int ZAdapterOffset::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    return ZDataAdapter::FindIndex(Stored(x), roundUp, mustExist);
}

int ZAdapterOffset::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return ZDataAdapter::FindIndexOfIndependentValue(Stored(x));
}

// ---- events ----

void ZAdapterOffset::OnStartTimeChanged(ZData::IDataRead& sender, ZData::ZDataStartTimeChangedEventArgs& args)
{
    mOffset = static_cast<double>(ToMSecsSinceEpochInZone(args.mStartTime) / 1000);
    ZDataAdapter::OnStartTimeChanged(sender, args);
}

// ---- adapter ----

QString ZAdapterOffset::GetDebugText()
{
    QString start;
    ZData::IDataInfo* info = mUpstream != nullptr ? GetDataInfo() : nullptr;
    if (info != nullptr) {
        start = info->GetStartTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));
    }
    return QStringLiteral("ZAdapterOffset (0x%1)\nData Set Offset=%2\nmOffset=%3")
        .arg(QString::number(reinterpret_cast<quintptr>(this), 16), start,
             QString::number(mOffset, 'g', QLocale::FloatingPointShortest));
}

ZDataAdapter* ZAdapterOffset::Clone() const
{
    // The copy on an error input must stay the same kind: the bundle finds start-time and zero-offset
    // links by their type.
    auto* copy = new ZAdapterOffset(mOffsetType, mOffset);
    copy->SetRank(mRank);
    return copy;
}

void ZAdapterOffset::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::Offset;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(mOffset);
}

void ZAdapterOffset::SetParameter1(const QVariant& value)
{
    mOffset = value.toDouble();
}

bool ZAdapterOffset::Save(QDomElement& element)
{
    ZDataAdapter::Save(element);
    element.setAttribute(kOffsetAttribute, QString::number(mOffset, 'g', QLocale::FloatingPointShortest));
    return true;
}

bool ZAdapterOffset::Open(const QDomElement& element)
{
    ZDataAdapter::Open(element);
    mOffset = element.attribute(kOffsetAttribute).toDouble();
    return true;
}
