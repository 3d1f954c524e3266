#include "data/analysis/ZSelection.h"

#include "core/xml/XmlAttributes.h"
#include "data/api/IRepository.h"

#include <QDomElement>

#include <algorithm>
#include <limits>

namespace {

const QString kIdAttribute = QStringLiteral("SelectionID");
const QString kTokenAttribute = QStringLiteral("SelectionDataToken");
const QString kActiveAttribute = QStringLiteral("SelectionActive");
const QString kInternalAttribute = QStringLiteral("SelectionInternal");
const QString kTypeAttribute = QStringLiteral("SelectionType");
const QString kBeginValueElement = QStringLiteral("SelectionBeginValue");
const QString kEndValueElement = QStringLiteral("SelectionEndValue");
const QString kBeginIndexAttribute = QStringLiteral("SelectionBeginIndex");
const QString kEndIndexAttribute = QStringLiteral("SelectionEndIndex");

// Same data source and same data set.
constexpr uint32_t kSameSourceAndDataSet = 0x30;

uint32_t ReadIndex(const QDomElement& element, const QString& name)
{
    uint32_t index = 0;
    if (!XmlTextToUInt(element.attribute(name), index)) {
        index = 0;
    }
    return index;
}

} // namespace

const ZSelection EmptySelection;

ZSelection::ZSelection(const QUuid& id, const ZDataToken& token) : mID(id), mDataToken(token), mActive(true)
{
}

ZSelection::ZSelection(const ZSelection& other) : ISavable(other)
{
    CopyFrom(other);
}

ZSelection& ZSelection::operator=(const ZSelection& other)
{
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

void ZSelection::CopyFrom(const ZSelection& other)
{
    mID = other.mID;
    mDataToken = other.mDataToken;
    mActive = other.mActive;
    mInternal = other.mInternal;
    mExcluded = other.mExcluded;
    mResolved = other.mResolved;
    mParentID = other.mParentID;
    mType = other.mType;
    mBeginValue = other.mBeginValue;
    mEndValue = other.mEndValue;
    mLowerValue = other.mLowerValue;
    mUpperValue = other.mUpperValue;
    mBeginIndex = other.mBeginIndex;
    mEndIndex = other.mEndIndex;
    mLowerIndex = other.mLowerIndex;
    mUpperIndex = other.mUpperIndex;
    mOwner = other.mOwner;
}

bool ZSelection::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kIdAttribute, mID.toString());
    element.setAttribute(kTokenAttribute, QString::fromLatin1(mDataToken.ToByteArray().toBase64()));
    WriteBoolAttribute(element, kActiveAttribute, mActive);
    WriteBoolAttribute(element, kInternalAttribute, mInternal);
    element.setAttribute(kTypeAttribute, QString::number(mType));
    QDomElement begin = CreateChildElement(element, kBeginValueElement);
    mBeginValue.Save(begin);
    QDomElement end = CreateChildElement(element, kEndValueElement);
    mEndValue.Save(end);
    element.setAttribute(kBeginIndexAttribute, QString::number(mBeginIndex));
    element.setAttribute(kEndIndexAttribute, QString::number(mEndIndex));
    return true;
}

bool ZSelection::Open(const QDomElement& element)
{
    mID = QUuid(element.attribute(kIdAttribute));
    const QString tokenText = element.attribute(kTokenAttribute);
    mDataToken = tokenText.isEmpty() ? ZDataToken() : ZDataToken(QByteArray::fromBase64(tokenText.toUtf8()));
    ReadBoolAttribute(element, kActiveAttribute, mActive);
    if (!ReadBoolAttribute(element, kInternalAttribute, mInternal)) {
        mInternal = false;
    }
    int32_t type = None;
    if (!XmlTextToInt(element.attribute(kTypeAttribute), type)) {
        type = None;
    }
    mType = type;
    mBeginValue.Open(element.firstChildElement(kBeginValueElement));
    mEndValue.Open(element.firstChildElement(kEndValueElement));
    mBeginIndex = ReadIndex(element, kBeginIndexAttribute);
    mEndIndex = ReadIndex(element, kEndIndexAttribute);
    DeriveOrderedValues();
    DeriveOrderedIndices();
    mResolved = true;
    return true;
}

void ZSelection::GetValueRange(ZStoredValue& begin, ZStoredValue& end) const
{
    begin = mBeginValue;
    end = mEndValue;
}

void ZSelection::GetOrderedValueRange(ZStoredValue& lower, ZStoredValue& upper) const
{
    lower = mLowerValue;
    upper = mUpperValue;
}

void ZSelection::GetIndexRange(uint32_t& begin, uint32_t& end) const
{
    begin = mBeginIndex;
    end = mEndIndex;
}

void ZSelection::GetOrderedIndexRange(uint32_t& lower, uint32_t& upper) const
{
    lower = mLowerIndex;
    upper = mUpperIndex;
}

bool ZSelection::IsEmpty() const
{
    switch (mType) {
    case None:
        return true;
    case ValueRange:
        return mBeginValue.IsEmpty() || mEndValue.IsEmpty();
    case IndexRange:
        return mBeginIndex == kUnsetIndex || mEndIndex == kUnsetIndex;
    default:
        return false;
    }
}

bool ZSelection::ContainsValue(const ZStoredValue& value) const
{
    return mType == ValueRange && mLowerValue <= value && value <= mUpperValue;
}

bool ZSelection::operator==(const ZSelection& other) const
{
    if (mID != other.mID || mType != other.mType) {
        return false;
    }
    switch (mType) {
    case ValueRange:
        return !(mLowerValue != other.mLowerValue) && !(mUpperValue != other.mUpperValue);
    case IndexRange:
        return mResolved != other.mResolved ||
               (mLowerIndex == other.mLowerIndex && mUpperIndex == other.mUpperIndex);
    default:
        return true;
    }
}

void ZSelection::SetActive(bool active)
{
    if (!mActiveLock) {
        mActive = active;
    }
}

void ZSelection::SetValueRange(const ZStoredValue& begin, const ZStoredValue& end)
{
    if (!IsValidDataValue(begin) || !IsValidDataValue(end)) {
        return;
    }
    if (!(begin != mBeginValue) && !(end != mEndValue)) {
        return;
    }
    mType = ValueRange;
    mBeginValue = begin;
    mEndValue = end;
    DeriveOrderedValues();
    mBeginIndex = mEndIndex = mLowerIndex = mUpperIndex = kUnsetIndex;
}

void ZSelection::SetIndexRange(int32_t begin, int32_t end)
{
    const uint32_t beginIndex = static_cast<uint32_t>(begin);
    const uint32_t endIndex = static_cast<uint32_t>(end);
    if (beginIndex == mBeginIndex && endIndex == mEndIndex) {
        return;
    }
    mEndIndex = endIndex;
    mBeginIndex = beginIndex;
    mType = IndexRange;
    DeriveOrderedIndices();
    mBeginValue.Clear();
    mEndValue.Clear();
    mLowerValue.Clear();
    mUpperValue.Clear();
    mResolved = false;
}

void ZSelection::SetAll()
{
    if (mType == All) {
        return;
    }
    mType = All;
    mBeginIndex = mEndIndex = mLowerIndex = mUpperIndex = kUnsetIndex;
    // Valid reals whose flag bits stay as they were.
    mLowerValue = -std::numeric_limits<double>::infinity();
    mUpperValue = std::numeric_limits<double>::infinity();
    mBeginValue = mLowerValue;
    mEndValue = mUpperValue;
}

void ZSelection::DeriveOrderedValues()
{
    if (mBeginValue < mEndValue) {
        mLowerValue = mBeginValue;
        mUpperValue = mEndValue;
    } else {
        mLowerValue = mEndValue;
        mUpperValue = mBeginValue;
    }
}

void ZSelection::DeriveOrderedIndices()
{
    mLowerIndex = std::min(mBeginIndex, mEndIndex);
    mUpperIndex = std::max(mBeginIndex, mEndIndex);
}

int ZSelection::FindByID(const QVector<ZSelection>& selections, const QUuid& id)
{
    for (int i = 0; i < selections.size(); ++i) {
        if (selections[i].GetID() == id) {
            return i;
        }
    }
    return -1;
}

int ZSelection::FindByDataToken(const QVector<ZSelection>& selections, const ZDataToken& token)
{
    const ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return -1;
    }
    for (int i = 0; i < selections.size(); ++i) {
        if (repository->TokensMatch(token, selections[i].GetDataToken(), kSameSourceAndDataSet)) {
            return i;
        }
    }
    return -1;
}
