/*
 * Lets one number stand in for a run of points after the upstream's own: reads below mPreviewStart
 * go upstream, reads before mPreviewEnd return the stored value, as a number or as text. The
 * setter and SetParameter3 both end in the same path, which drops unchanged values, recomputes the
 * end and reports the change.
 */
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"

#include "core/ids/SharedEnums.h"

#include <QLocale>

#include <cmath>

ZPreviewDataFixedValueAdapter::ZPreviewDataFixedValueAdapter(uint32_t start, uint32_t count,
                                                             const ZStoredValue& value)
    : ZPreviewFixedRangeAdapter(kRank, start, count), mPreviewValue(value)
{
    // An empty value stays unmarked; IsPreviewEmpty tells the base class about it.
    if (!mPreviewValue.IsEmpty()) {
        mPreviewValue.SetAttribute(mPreviewValue.GetAttribute() | kPreviewBit);
    }
    RecomputeEnd();
}

void ZPreviewDataFixedValueAdapter::SetPreviewValue(const ZStoredValue& value)
{
    const double a = mPreviewValue.GetRealOrNaN();
    const double b = value.GetRealOrNaN();
    // NaN never compares as close to anything, so two NaNs need their own test. A step from 2 to
    // 2.0000000005 counts as the same number, a step to 2.00000001 does not.
    const bool sameNumber = (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9;
    // Emptiness is compared first, so two empty values match whatever number they would yield.
    if (mPreviewValue.IsEmpty() == value.IsEmpty() && (value.IsEmpty() || sameNumber)) {
        return;
    }
    const uint32_t oldEnd = mPreviewEnd;
    mPreviewValue = value;
    if (!mPreviewValue.IsEmpty()) {
        mPreviewValue.SetAttribute(mPreviewValue.GetAttribute() | kPreviewBit);
    }
    RecomputeEnd();
    ReportContentChange(oldEnd);
}

// Text that parses as a number is accepted too: "2.5" gives 2.5, while "abc" or a null variant
// empties the value.
void ZPreviewDataFixedValueAdapter::SetParameter3(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    SetPreviewValue(ok ? ZStoredValue(number) : ZStoredValue());
}

QString ZPreviewDataFixedValueAdapter::GetDebugText() const
{
    // The shortest form prints just enough digits to read back as the same double, so 0.1 shows as
    // 0.1.
    return QStringLiteral("PreviewFixedValue\nValue=%1,size=%2")
        .arg(QString::number(mPreviewValue.GetRealOrNaN(), 'g', QLocale::FloatingPointShortest))
        .arg(mPreviewEnd);
}

uint32_t ZPreviewDataFixedValueAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    out.Clear();
    if (index < mPreviewStart) {
        return ZDataAdapter::GetValue(index, out);
    }
    if (index < mPreviewEnd) {
        out = mPreviewValue;
        return DataErrorCode::NoError;
    }
    return DataErrorCode::InvalidIndex;
}

uint32_t ZPreviewDataFixedValueAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    out.Clear();
    if (index < mPreviewStart) {
        return ZDataAdapter::GetText(index, out);
    }
    if (index < mPreviewEnd) {
        // The assignment turns the number into text, so text reads cover the same range as
        // GetValue.
        out = mPreviewValue;
        return DataErrorCode::NoError;
    }
    return DataErrorCode::InvalidIndex;
}

uint32_t ZPreviewDataFixedValueAdapter::GetValues(uint32_t first, uint32_t& n,
                                                  std::vector<ZStoredValue>& out) const
{
    // ReadBlock joins the upstream part, fetched through the lambda, with copies of the preview
    // value.
    return ReadBlock(first, n, out, mPreviewValue,
                     [this](uint32_t a, uint32_t& m, std::vector<ZStoredValue>& part) {
                         return ZDataAdapter::GetValues(a, m, part);
                     });
}

uint32_t ZPreviewDataFixedValueAdapter::GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

// The latest point is taken to be the preview value itself, so the upstream is not asked.
uint32_t ZPreviewDataFixedValueAdapter::GetLatestText(ZStoredString& out) const
{
    out = mPreviewValue;
    return DataErrorCode::NoError;
}

uint32_t ZPreviewDataFixedValueAdapter::GetLatestValue(ZStoredValue& out) const
{
    out = mPreviewValue;
    return DataErrorCode::NoError;
}

ZDataAdapter* ZPreviewDataFixedValueAdapter::Clone() const
{
    auto* copy = new ZPreviewDataFixedValueAdapter(mPreviewStart, mPreviewCount, mPreviewValue);
    copy->SetRank(mRank);
    return copy;
}

void ZPreviewDataFixedValueAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::PreviewFixedValue;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(static_cast<uint>(mPreviewStart));
    descriptor.mParameter2 = QVariant(static_cast<uint>(mPreviewCount));
    // An empty value is written as a null variant, which SetParameter3 turns back into an empty
    // value.
    descriptor.mParameter3 = mPreviewValue.IsEmpty() ? QVariant() : QVariant(mPreviewValue.GetRealOrNaN());
}
