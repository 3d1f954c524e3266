#include "data/storage/ZAttributeExceptionList.h"

#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

const QString kRecordElement = QStringLiteral("AttributeExceptionRecord");
const QString kIndexAttribute = QStringLiteral("AttributeExceptionIndex");
const QString kAttributesAttribute = QStringLiteral("AttributeExceptionAttributes");
// Marks a record that stands for a run of indexes up to this one. Older lists of ours saved every run
// so; now only a run too long to be written index by index is.
const QString kLastIndexAttribute = QStringLiteral("AttributeExceptionLastIndex");

// The most indexes one list writes as a record each. A computed series can claim hundreds of millions
// of points from a short file; a record per point of a whole-series exclusion would exhaust memory.
constexpr uint64_t kSingleRecordBudget = uint64_t(1) << 20;

constexpr int64_t kLastIndex = UINT32_MAX;

using Run = ZAttributeExceptionList::Run;

bool CarriesPreview(uint32_t attributes)
{
    return (attributes & StoredValueMark::kPreview) != 0;
}

bool CarriesExclusion(uint32_t attributes)
{
    return (attributes & StoredValueMark::kExcluded) != 0;
}

Run MakeRun(int64_t first, int64_t last, uint32_t attributes)
{
    return Run{static_cast<uint32_t>(first), static_cast<uint32_t>(last), attributes};
}

// A missing attribute reads as 0; false only for text that is not an unsigned 32-bit number.
bool ReadUIntOrZero(const QDomElement& element, const QString& name, uint32_t& out)
{
    out = 0;
    return !element.hasAttribute(name) || XmlTextToUInt(element.attribute(name), out);
}

// Appends a run, joining it to the last one when they touch and carry the same bits.
void AppendJoined(std::vector<Run>& runs, const Run& run)
{
    if (run.attributes == 0) {
        return;
    }
    if (!runs.empty() && runs.back().attributes == run.attributes &&
        static_cast<int64_t>(runs.back().last) + 1 == run.first) {
        runs.back().last = run.last;
    } else {
        runs.push_back(run);
    }
}

} // namespace

std::vector<Run>::iterator ZAttributeExceptionList::FirstEndingFrom(int64_t index)
{
    if (index <= 0) {
        return mRuns.begin();
    }
    return std::lower_bound(mRuns.begin(), mRuns.end(), index,
                            [](const Run& r, int64_t i) { return static_cast<int64_t>(r.last) < i; });
}

std::vector<Run>::const_iterator ZAttributeExceptionList::FirstEndingFrom(int64_t index) const
{
    return const_cast<ZAttributeExceptionList*>(this)->FirstEndingFrom(index);
}

void ZAttributeExceptionList::SplitAt(int64_t index)
{
    if (index <= 0 || index > kLastIndex) {
        return;
    }
    const auto it = FirstEndingFrom(index);
    if (it != mRuns.end() && static_cast<int64_t>(it->first) < index) {
        const Run tail = MakeRun(index, it->last, it->attributes);
        it->last = static_cast<uint32_t>(index - 1);
        mRuns.insert(it + 1, tail);
    }
}

void ZAttributeExceptionList::ReplaceRange(int64_t first, int64_t last, const std::vector<Run>& inside)
{
    SplitAt(first);
    SplitAt(last + 1);
    const auto begin = FirstEndingFrom(first);
    auto end = begin;
    while (end != mRuns.end() && static_cast<int64_t>(end->first) <= last) {
        ++end;
    }
    const auto at = mRuns.erase(begin, end);
    mRuns.insert(at, inside.begin(), inside.end());
    std::vector<Run> joined;
    joined.reserve(mRuns.size());
    for (const Run& run : mRuns) {
        AppendJoined(joined, run);
    }
    mRuns.swap(joined);
    CountPreview();
}

void ZAttributeExceptionList::Normalise()
{
    // A sweep over the run boundaries with a count per bit: where runs overlap their bits are ored.
    std::vector<std::pair<int64_t, int64_t>> events;
    events.reserve(mRuns.size() * 2);
    for (size_t i = 0; i < mRuns.size(); ++i) {
        events.emplace_back(mRuns[i].first, static_cast<int64_t>(i) + 1);
        events.emplace_back(static_cast<int64_t>(mRuns[i].last) + 1, -static_cast<int64_t>(i) - 1);
    }
    std::sort(events.begin(), events.end());
    std::array<uint32_t, 32> counts{};
    std::vector<Run> result;
    size_t e = 0;
    while (e < events.size()) {
        const int64_t at = events[e].first;
        for (; e < events.size() && events[e].first == at; ++e) {
            const int64_t which = events[e].second;
            const uint32_t bits = mRuns[static_cast<size_t>(std::abs(which) - 1)].attributes;
            for (int b = 0; b < 32; ++b) {
                if (bits & (1u << b)) {
                    counts[static_cast<size_t>(b)] += which > 0 ? 1 : static_cast<uint32_t>(-1);
                }
            }
        }
        if (e == events.size()) {
            break;
        }
        uint32_t bits = 0;
        for (int b = 0; b < 32; ++b) {
            bits |= counts[static_cast<size_t>(b)] != 0 ? (1u << b) : 0u;
        }
        AppendJoined(result, MakeRun(at, events[e].first - 1, bits));
    }
    mRuns.swap(result);
    CountPreview();
}

void ZAttributeExceptionList::CountPreview()
{
    uint64_t count = 0;
    for (const Run& run : mRuns) {
        count += CarriesPreview(run.attributes) ? uint64_t(run.last) - run.first + 1 : 0;
    }
    mPreviewCount = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

void ZAttributeExceptionList::ApplyTo(int64_t index, ZStoredValue& value) const
{
    const auto it = FirstEndingFrom(index);
    if (it != mRuns.end() && static_cast<int64_t>(it->first) <= index && index >= 0) {
        value.SetAttribute(value.GetAttribute() | it->attributes);
    }
}

void ZAttributeExceptionList::ApplyTo(int64_t first, std::vector<ZStoredValue>& values) const
{
    if (mRuns.empty() || values.empty()) {
        return;
    }
    const int64_t end = first + static_cast<int64_t>(values.size());
    for (auto it = FirstEndingFrom(first); it != mRuns.end() && it->first < end; ++it) {
        const int64_t from = std::max<int64_t>(first, it->first);
        const int64_t to = std::min<int64_t>(end - 1, it->last);
        for (int64_t i = from; i <= to; ++i) {
            ZStoredValue& v = values[static_cast<size_t>(i - first)];
            v.SetAttribute(v.GetAttribute() | it->attributes);
        }
    }
}

void ZAttributeExceptionList::Set(uint32_t index, const ZStoredValue& value)
{
    SetRange(index, index, value.GetAttribute());
}

void ZAttributeExceptionList::SetFrom(uint32_t first, const std::vector<ZStoredValue>& values)
{
    if (values.empty()) {
        return;
    }
    // Every index of the range ends with exactly the bits of its value.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(values.size()), kLastIndex - first + 1);
    std::vector<Run> inside;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t bits = values[static_cast<size_t>(i)].GetAttribute() & ZStoredValue::kFlagMask;
        AppendJoined(inside, MakeRun(first + i, first + i, bits));
    }
    ReplaceRange(first, first + n - 1, inside);
}

void ZAttributeExceptionList::SetRange(int64_t first, int64_t last, uint32_t attributes)
{
    first = std::max<int64_t>(first, 0);
    last = std::min(last, kLastIndex);
    if (last < first) {
        return;
    }
    const uint32_t bits = attributes & ZStoredValue::kFlagMask;
    std::vector<Run> inside;
    AppendJoined(inside, MakeRun(first, last, bits));
    ReplaceRange(first, last, inside);
}

void ZAttributeExceptionList::ShiftFrom(int64_t index, int64_t delta)
{
    if (mRuns.empty() || delta == 0) {
        return;
    }
    SplitAt(index);
    std::vector<Run> shifted;
    shifted.reserve(mRuns.size());
    for (const Run& run : mRuns) {
        if (run.first < index) {
            shifted.push_back(run);
            continue;
        }
        const int64_t first = std::max<int64_t>(static_cast<int64_t>(run.first) + delta, 0);
        const int64_t last = std::min<int64_t>(static_cast<int64_t>(run.last) + delta, kLastIndex);
        if (first <= last) {
            shifted.push_back(MakeRun(first, last, run.attributes));
        }
    }
    // Moved runs may now meet earlier ones; an index keeps the bits of both.
    mRuns.swap(shifted);
    Normalise();
}

void ZAttributeExceptionList::RemoveRange(int64_t first, int64_t last)
{
    if (mRuns.empty() || GetLastIndex() < first || last < first) {
        return;
    }
    first = std::max<int64_t>(first, 0);
    const int64_t removed = last - first + 1;
    ReplaceRange(first, std::min(last, kLastIndex), {});
    for (auto it = FirstEndingFrom(first); it != mRuns.end(); ++it) {
        it->first = static_cast<uint32_t>(static_cast<int64_t>(it->first) - removed);
        it->last = static_cast<uint32_t>(static_cast<int64_t>(it->last) - removed);
    }
    ReplaceRange(0, -1, {});
}

void ZAttributeExceptionList::TruncateAt(int64_t index)
{
    if (index <= 0) {
        Clear();
        return;
    }
    SplitAt(index);
    mRuns.erase(FirstEndingFrom(index), mRuns.end());
    CountPreview();
}

void ZAttributeExceptionList::Exclude(int64_t first, int64_t last,
                                      std::vector<ExclusionRecoveryRecord>& changes)
{
    last = std::min(last, kLastIndex);
    if (first < 0 || last < 0 || last < first) {
        return;
    }
    std::vector<Run> inside;
    int64_t runStart = -1;
    const auto closeRun = [&](int64_t end) {
        if (runStart >= 0) {
            changes.push_back({ExclusionRecoveryRecord::Excluded, static_cast<int32_t>(runStart),
                               static_cast<int32_t>(end)});
            runStart = -1;
        }
    };
    // Each stretch with the same bits (a run, or a gap without any) is one piece of the walk.
    const auto piece = [&](int64_t from, int64_t to, uint32_t attributes) {
        if (CarriesExclusion(attributes)) {
            closeRun(from - 1);
        } else if (runStart < 0) {
            runStart = from;
        }
        AppendJoined(inside, MakeRun(from, to, attributes | StoredValueMark::kExcluded));
    };
    auto it = FirstEndingFrom(first);
    for (int64_t at = first; at <= last;) {
        if (it != mRuns.end() && it->first <= at) {
            const int64_t to = std::min<int64_t>(it->last, last);
            piece(at, to, it->attributes);
            at = to + 1;
            ++it;
        } else {
            const int64_t to = it != mRuns.end() ? std::min<int64_t>(int64_t(it->first) - 1, last) : last;
            piece(at, to, 0);
            at = to + 1;
        }
    }
    closeRun(last);
    ReplaceRange(first, last, inside);
}

void ZAttributeExceptionList::Include(int64_t first, int64_t last,
                                      std::vector<ExclusionRecoveryRecord>& changes)
{
    if (last < 0 || last < first) {
        return;
    }
    first = std::max<int64_t>(first, 0);
    auto it = FirstEndingFrom(first);
    if (it == mRuns.end() || it->first > last) {
        return;
    }
    std::vector<Run> inside;
    int64_t runStart = -1;
    int64_t previous = -1;
    for (; it != mRuns.end() && it->first <= last; ++it) {
        const int64_t from = std::max<int64_t>(first, it->first);
        const int64_t to = std::min<int64_t>(last, it->last);
        const bool carries = CarriesExclusion(it->attributes);
        const bool continues = runStart >= 0 && carries && from == previous + 1;
        if (!continues) {
            if (runStart >= 0) {
                changes.push_back({ExclusionRecoveryRecord::Included, static_cast<int32_t>(runStart),
                                   static_cast<int32_t>(previous)});
                runStart = -1;
            }
            if (carries) {
                runStart = from;
            }
        }
        AppendJoined(inside, MakeRun(from, to, it->attributes & ~StoredValueMark::kExcluded));
        previous = to;
    }
    if (runStart >= 0) {
        changes.push_back({ExclusionRecoveryRecord::Included, static_cast<int32_t>(runStart),
                           static_cast<int32_t>(previous)});
    }
    ReplaceRange(first, last, inside);
}

bool ZAttributeExceptionList::HasExcludedIn(int64_t first, int64_t last) const
{
    if (last < 0 || last < first) {
        return false;
    }
    for (auto it = FirstEndingFrom(first); it != mRuns.end() && it->first <= last; ++it) {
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
    int64_t at = std::max<int64_t>(first, 0);
    for (auto it = FirstEndingFrom(at); it != mRuns.end() && it->first <= last; ++it) {
        if (it->first > at || !CarriesExclusion(it->attributes)) {
            return true;
        }
        at = static_cast<int64_t>(it->last) + 1;
        if (at > last) {
            return false;
        }
    }
    return at <= last;
}

void ZAttributeExceptionList::ClearPreviewRun(int& first, int& last)
{
    first = -1;
    last = -1;
    auto it =
        std::find_if(mRuns.begin(), mRuns.end(), [](const Run& r) { return CarriesPreview(r.attributes); });
    if (it == mRuns.end()) {
        return;
    }
    first = static_cast<int>(it->first);
    for (; it != mRuns.end() && CarriesPreview(it->attributes); ++it) {
        it->attributes &= ~StoredValueMark::kPreview;
        last = static_cast<int>(it->last);
    }
    Compact();
}

void ZAttributeExceptionList::Compact()
{
    ReplaceRange(0, -1, {});
}

void ZAttributeExceptionList::Clear()
{
    mRuns.clear();
    mPreviewCount = 0;
}

bool ZAttributeExceptionList::Save(QDomElement& node)
{
    if (node.isNull()) {
        return false;
    }
    QDomDocument document = node.ownerDocument();
    // One record per index, so that a reader of the plain form gets every index of a run.
    uint64_t budget = kSingleRecordBudget;
    const auto append = [&](uint64_t index, const QString& bits, uint32_t last) {
        QDomElement record = document.createElement(kRecordElement);
        record.setAttribute(kIndexAttribute, QString::number(static_cast<qulonglong>(index)));
        record.setAttribute(kAttributesAttribute, bits);
        if (last != index) {
            record.setAttribute(kLastIndexAttribute, QString::number(last));
        }
        return !node.appendChild(record).isNull();
    };
    for (const Run& run : mRuns) {
        const QString bits = QString::number(run.attributes);
        const uint64_t length = uint64_t(run.last) - run.first + 1;
        if (length > budget) {
            if (!append(run.first, bits, run.last)) {
                return false;
            }
            continue;
        }
        budget -= length;
        for (uint64_t i = run.first; i <= run.last; ++i) {
            if (!append(i, bits, static_cast<uint32_t>(i))) {
                return false;
            }
        }
    }
    return true;
}

bool ZAttributeExceptionList::Open(const QDomElement& node)
{
    Clear();
    int refused = 0;
    for (QDomElement e = node.firstChildElement(kRecordElement); !e.isNull(); e = e.nextSiblingElement()) {
        Run run;
        if (!ReadUIntOrZero(e, kIndexAttribute, run.first) ||
            !ReadUIntOrZero(e, kAttributesAttribute, run.attributes)) {
            ++refused;
            continue;
        }
        run.last = run.first;
        if (e.hasAttribute(kLastIndexAttribute) &&
            (!XmlTextToUInt(e.attribute(kLastIndexAttribute), run.last) || run.last < run.first)) {
            ++refused;
            continue;
        }
        // The state byte is never part of a run.
        run.attributes &= ZStoredValue::kFlagMask;
        if (run.attributes == 0) {
            ++refused;
            continue;
        }
        mRuns.push_back(run);
    }
    if (refused > 0) {
        qDebug().noquote() << QStringLiteral("ZAttributeExceptionList::Open: refused %1 unreadable or empty "
                                             "records")
                                  .arg(refused);
    }
    // Records out of order or repeated come back sorted, with the bits of repeats ored.
    Normalise();
    return true;
}
