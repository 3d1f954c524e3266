#include "data/storage/ZAttributeExceptionList.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>

namespace {

const QString kRecordElement = QStringLiteral("AttributeExceptionRecord");
const QString kIndexAttribute = QStringLiteral("AttributeExceptionIndex");
const QString kAttributesAttribute = QStringLiteral("AttributeExceptionAttributes");

constexpr int64_t kLastIndex = UINT32_MAX;

bool CarriesPreview(uint32_t attributes)
{
    return (attributes & StoredValueMark::kPreview) != 0;
}

bool CarriesExclusion(uint32_t attributes)
{
    return (attributes & StoredValueMark::kExcluded) != 0;
}

// A missing attribute reads as 0; false only for text that is not an unsigned 32-bit number.
bool ReadUIntOrZero(const QDomElement& element, const QString& name, uint32_t& out)
{
    out = 0;
    return !element.hasAttribute(name) || XmlTextToUInt(element.attribute(name), out);
}

} // namespace

std::vector<ZAttributeExceptionList::Entry>::iterator ZAttributeExceptionList::LowerBound(int64_t index)
{
    if (index <= 0) {
        return mEntries.begin();
    }
    return std::lower_bound(mEntries.begin(), mEntries.end(), index,
                            [](const Entry& e, int64_t i) { return static_cast<int64_t>(e.index) < i; });
}

std::vector<ZAttributeExceptionList::Entry>::const_iterator
ZAttributeExceptionList::LowerBound(int64_t index) const
{
    return const_cast<ZAttributeExceptionList*>(this)->LowerBound(index);
}

void ZAttributeExceptionList::CountPreview()
{
    mPreviewCount = static_cast<uint32_t>(std::count_if(
        mEntries.begin(), mEntries.end(), [](const Entry& e) { return CarriesPreview(e.attributes); }));
}

void ZAttributeExceptionList::ApplyTo(int64_t index, ZStoredValue& value) const
{
    if (index < GetFirstIndex() || index > GetLastIndex()) {
        return;
    }
    const auto it = LowerBound(index);
    if (it != mEntries.end() && it->index == index) {
        value.SetAttribute(value.GetAttribute() | it->attributes);
    }
}

void ZAttributeExceptionList::ApplyTo(int64_t first, std::vector<ZStoredValue>& values) const
{
    if (mEntries.empty() || values.empty()) {
        return;
    }
    const int64_t end = first + static_cast<int64_t>(values.size());
    for (auto it = LowerBound(first); it != mEntries.end() && it->index < end; ++it) {
        ZStoredValue& v = values[static_cast<size_t>(it->index - first)];
        v.SetAttribute(v.GetAttribute() | it->attributes);
    }
}

void ZAttributeExceptionList::Set(uint32_t index, const ZStoredValue& value)
{
    const uint32_t bits = value.GetAttribute() & ZStoredValue::kFlagMask;
    auto it = LowerBound(index);
    if (it != mEntries.end() && it->index == index) {
        mPreviewCount -= CarriesPreview(it->attributes) ? 1 : 0;
        if (bits != 0) {
            it->attributes = bits;
            mPreviewCount += CarriesPreview(bits) ? 1 : 0;
        } else {
            mEntries.erase(it);
        }
    } else if (bits != 0) {
        mEntries.insert(it, Entry{index, bits});
        mPreviewCount += CarriesPreview(bits) ? 1 : 0;
    }
}

void ZAttributeExceptionList::SetFrom(uint32_t first, const std::vector<ZStoredValue>& values)
{
    if (values.empty()) {
        return;
    }
    // Every index of the range ends with exactly the bits of its value, so the range is rebuilt
    // from the values and the entries on either side are kept as they are.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(values.size()), kLastIndex - first + 1);
    std::vector<Entry> merged;
    merged.reserve(mEntries.size() + 16);
    const auto begin = LowerBound(first);
    const auto after = LowerBound(first + n);
    merged.insert(merged.end(), mEntries.begin(), begin);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t bits = values[static_cast<size_t>(i)].GetAttribute() & ZStoredValue::kFlagMask;
        if (bits != 0) {
            merged.push_back(Entry{static_cast<uint32_t>(first + i), bits});
        }
    }
    merged.insert(merged.end(), after, mEntries.end());
    mEntries.swap(merged);
    CountPreview();
}

void ZAttributeExceptionList::SetRange(int64_t first, int64_t last, uint32_t attributes)
{
    first = std::max<int64_t>(first, 0);
    last = std::min(last, kLastIndex);
    if (last < first) {
        return;
    }
    const uint32_t bits = attributes & ZStoredValue::kFlagMask;
    std::vector<Entry> merged;
    const auto begin = LowerBound(first);
    const auto after = LowerBound(last + 1);
    merged.reserve(mEntries.size() + (bits != 0 ? static_cast<size_t>(last - first + 1) : 0));
    merged.insert(merged.end(), mEntries.begin(), begin);
    if (bits != 0) {
        for (int64_t i = first; i <= last; ++i) {
            merged.push_back(Entry{static_cast<uint32_t>(i), bits});
        }
    }
    merged.insert(merged.end(), after, mEntries.end());
    mEntries.swap(merged);
    CountPreview();
}

void ZAttributeExceptionList::ShiftFrom(int64_t index, int64_t delta)
{
    if (mEntries.empty() || delta == 0) {
        return;
    }
    std::vector<Entry> shifted;
    shifted.reserve(mEntries.size());
    for (const Entry& e : mEntries) {
        if (e.index < index) {
            shifted.push_back(e);
            continue;
        }
        const int64_t moved = static_cast<int64_t>(e.index) + delta;
        if (moved >= 0 && moved <= kLastIndex) {
            shifted.push_back(Entry{static_cast<uint32_t>(moved), e.attributes});
        }
    }
    if (delta < 0) {
        // Moved entries may now meet earlier ones; an index keeps the bits of both.
        std::stable_sort(shifted.begin(), shifted.end(),
                         [](const Entry& a, const Entry& b) { return a.index < b.index; });
        std::vector<Entry> merged;
        for (const Entry& e : shifted) {
            if (!merged.empty() && merged.back().index == e.index) {
                merged.back().attributes |= e.attributes;
            } else {
                merged.push_back(e);
            }
        }
        shifted.swap(merged);
    }
    mEntries.swap(shifted);
    CountPreview();
}

void ZAttributeExceptionList::RemoveRange(int64_t first, int64_t last)
{
    if (mEntries.empty() || GetLastIndex() < first || last < first) {
        return;
    }
    const auto begin = LowerBound(first);
    const auto end = LowerBound(last + 1);
    const int64_t removed = last - first + 1;
    for (auto it = end; it != mEntries.end(); ++it) {
        it->index = static_cast<uint32_t>(static_cast<int64_t>(it->index) - removed);
    }
    mEntries.erase(begin, end);
    CountPreview();
}

void ZAttributeExceptionList::TruncateAt(int64_t index)
{
    mEntries.erase(LowerBound(index), mEntries.end());
    CountPreview();
}

void ZAttributeExceptionList::Exclude(int64_t first, int64_t last,
                                      std::vector<ExclusionRecoveryRecord>& changes)
{
    last = std::min(last, kLastIndex);
    if (first < 0 || last < 0 || last < first) {
        return;
    }
    std::vector<Entry> merged;
    merged.reserve(mEntries.size() + static_cast<size_t>(last - first + 1));
    auto it = LowerBound(first);
    merged.insert(merged.end(), mEntries.begin(), it);
    int64_t runStart = -1;
    const auto closeRun = [&](int64_t end) {
        if (runStart >= 0) {
            changes.push_back({ExclusionRecoveryRecord::Excluded, static_cast<int32_t>(runStart),
                               static_cast<int32_t>(end)});
            runStart = -1;
        }
    };
    for (int64_t i = first; i <= last; ++i) {
        uint32_t attributes = 0;
        if (it != mEntries.end() && it->index == i) {
            attributes = it->attributes;
            ++it;
        }
        if (CarriesExclusion(attributes)) {
            closeRun(i - 1);
        } else if (runStart < 0) {
            runStart = i;
        }
        merged.push_back(Entry{static_cast<uint32_t>(i), attributes | StoredValueMark::kExcluded});
    }
    closeRun(last);
    merged.insert(merged.end(), it, mEntries.end());
    mEntries.swap(merged);
}

void ZAttributeExceptionList::Include(int64_t first, int64_t last,
                                      std::vector<ExclusionRecoveryRecord>& changes)
{
    if (last < 0 || last < first) {
        return;
    }
    auto it = LowerBound(first);
    if (it == mEntries.end() || it->index > last) {
        return;
    }
    int64_t runStart = -1;
    int64_t previous = -1;
    for (; it != mEntries.end() && it->index <= last; ++it) {
        const bool carries = CarriesExclusion(it->attributes);
        const bool continues = runStart >= 0 && carries && it->index == previous + 1;
        if (!continues) {
            if (runStart >= 0) {
                changes.push_back({ExclusionRecoveryRecord::Included, static_cast<int32_t>(runStart),
                                   static_cast<int32_t>(previous)});
                runStart = -1;
            }
            if (carries) {
                runStart = it->index;
            }
        }
        it->attributes &= ~StoredValueMark::kExcluded;
        previous = it->index;
    }
    if (runStart >= 0) {
        changes.push_back({ExclusionRecoveryRecord::Included, static_cast<int32_t>(runStart),
                           static_cast<int32_t>(previous)});
    }
    Compact();
}

bool ZAttributeExceptionList::HasExcludedIn(int64_t first, int64_t last) const
{
    if (last < 0 || last < first) {
        return false;
    }
    for (auto it = LowerBound(first); it != mEntries.end() && it->index <= last; ++it) {
        if (CarriesExclusion(it->attributes)) {
            return true;
        }
    }
    return false;
}

bool ZAttributeExceptionList::HasIncludedIn(int64_t first, int64_t last) const
{
    if (last < 0 || last < first) {
        return false;
    }
    first = std::max<int64_t>(first, 0);
    int64_t excluded = 0;
    for (auto it = LowerBound(first); it != mEntries.end() && it->index <= last; ++it) {
        if (!CarriesExclusion(it->attributes)) {
            return true;
        }
        ++excluded;
    }
    return excluded < last - first + 1;
}

void ZAttributeExceptionList::ClearPreviewRun(int& first, int& last)
{
    first = -1;
    last = -1;
    auto it = std::find_if(mEntries.begin(), mEntries.end(),
                           [](const Entry& e) { return CarriesPreview(e.attributes); });
    if (it == mEntries.end()) {
        return;
    }
    first = static_cast<int>(it->index);
    for (; it != mEntries.end() && CarriesPreview(it->attributes); ++it) {
        it->attributes &= ~StoredValueMark::kPreview;
        last = static_cast<int>(it->index);
    }
    Compact();
}

void ZAttributeExceptionList::Compact()
{
    mEntries.erase(
        std::remove_if(mEntries.begin(), mEntries.end(), [](const Entry& e) { return e.attributes == 0; }),
        mEntries.end());
    CountPreview();
}

void ZAttributeExceptionList::Clear()
{
    mEntries.clear();
    mPreviewCount = 0;
}

bool ZAttributeExceptionList::Save(QDomElement& node)
{
    if (node.isNull()) {
        return false;
    }
    QDomDocument document = node.ownerDocument();
    for (const Entry& e : mEntries) {
        QDomElement record = document.createElement(kRecordElement);
        record.setAttribute(kIndexAttribute, QString::number(e.index));
        record.setAttribute(kAttributesAttribute, QString::number(e.attributes));
        node.appendChild(record);
    }
    return true;
}

bool ZAttributeExceptionList::Open(const QDomElement& node)
{
    Clear();
    int refused = 0;
    for (QDomElement e = node.firstChildElement(kRecordElement); !e.isNull(); e = e.nextSiblingElement()) {
        Entry entry;
        if (!ReadUIntOrZero(e, kIndexAttribute, entry.index) ||
            !ReadUIntOrZero(e, kAttributesAttribute, entry.attributes)) {
            ++refused;
            continue;
        }
        // The state byte is never part of an entry.
        entry.attributes &= ZStoredValue::kFlagMask;
        if (entry.attributes == 0) {
            ++refused;
            continue;
        }
        mEntries.push_back(entry);
    }
    std::stable_sort(mEntries.begin(), mEntries.end(),
                     [](const Entry& a, const Entry& b) { return a.index < b.index; });
    size_t repeats = 0;
    std::vector<Entry> merged;
    merged.reserve(mEntries.size());
    for (const Entry& e : mEntries) {
        if (!merged.empty() && merged.back().index == e.index) {
            merged.back().attributes |= e.attributes;
            ++repeats;
        } else {
            merged.push_back(e);
        }
    }
    mEntries.swap(merged);
    if (refused > 0 || repeats > 0) {
        qDebug().noquote() << QStringLiteral("ZAttributeExceptionList::Open: refused %1 unreadable or empty "
                                             "records and merged %2 repeated indexes")
                                  .arg(refused)
                                  .arg(repeats);
    }
    CountPreview();
    return true;
}
