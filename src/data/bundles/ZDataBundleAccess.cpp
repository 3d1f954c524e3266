// Bundle-level data access, searches, edits across inputs and the debug text.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/values/IUnitInfoSource.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/adapters/ZPreviewDataSlidingWindowAdapter.h"
#include "data/adapters/ZPreviewFixedLengthAdapter.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IDebugTreeWriter.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/selections/ZSelectionManager.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {
constexpr uint32_t kReadBlock = 100000;
constexpr uint32_t kExcludedBit = 0x20000u;
constexpr uint32_t kUnusableAttribute = 0x10000000u;
// Two inputs over the same data set, whatever unit they read it in.
constexpr uint32_t kSameDataSet = 48;

bool IsUsableTarget(const ZStoredValue& value)
{
    return !std::isnan(value.GetValue()) && !value.IsEmpty() && !value.IsImaginary() &&
           value.GetAttribute() < kUnusableAttribute;
}

bool IsUsableValue(const ZStoredValue& value)
{
    return IsUsableTarget(value) && (value.GetAttribute() & kExcludedBit) == 0;
}

bool IsAxisSource(const ZDataInput& input)
{
    const ZData::IDataSource* source = input.GetDataSource();
    return source != nullptr && (source->GetDataSourceType() == DataMeasSourceType::Time ||
                                 source->GetDataSourceType() == DataMeasSourceType::Index);
}

bool SameDataSet(const ZDataToken& a, const ZDataToken& b)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    return repository != nullptr ? repository->TokensMatch(a, b, kSameDataSet) : a == b;
}

QString Hex(const void* pointer)
{
    return QString::number(reinterpret_cast<quintptr>(pointer), 16);
}

// The debug text and node kind of one link of an input's chain.
QString DescribeAdapter(ZDataAdapter& adapter, const ZDataInput& input, int& kind)
{
    const int32_t inputIndex = input.GetIndex();
    switch (adapter.GetAdapterType()) {
    case DataAdapterType::DataSet: {
        kind = 2;
        ZData::IDataInfo* info = input.GetDataInfo();
        if (info == nullptr) {
            return QStringLiteral("DS%1").arg(inputIndex);
        }
        if (input.GetDataSource() == nullptr) {
            return info->GetName();
        }
        return QStringLiteral("%1 (0x%2)\n%3/%4:%5\n%6")
            .arg(info->GetName(), Hex(info), info->GetDataSetID().toString().left(10))
            .arg(info->GetDataGroup())
            .arg(info->GetDataGroupNumber())
            .arg(adapter.GetCount());
    }
    case DataAdapterType::Constant:
        kind = 1;
        return QStringLiteral("Const%1").arg(inputIndex);
    case DataAdapterType::Selection:
        kind = 3;
        return QStringLiteral("sel");
    case DataAdapterType::UnitConverter: {
        kind = 6;
        const auto* converter = dynamic_cast<const ZUnitConverterAdapter*>(&adapter);
        if (converter == nullptr) {
            return QStringLiteral("uc");
        }
        return GetLocalizedUnitName(converter->GetConverter().GetBaseUnit()) + QStringLiteral("->") +
               GetLocalizedUnitName(converter->GetConverter().GetConverterUnit());
    }
    case DataAdapterType::Input: {
        kind = 0;
        const auto& self = static_cast<const ZDataInput&>(adapter);
        QString text = QStringLiteral("Input %1(0x%2)").arg(self.GetIndex()).arg(Hex(&self));
        if (self.GetDataSource() != nullptr) {
            text += QStringLiteral("\n%1\n%2")
                        .arg(self.GetDataSource()->GetShortName(),
                             self.GetDataSource()->GetEUID().toString().left(10));
        }
        return text;
    }
    case DataAdapterType::QuickCalc: {
        kind = 4;
        static const char* const kNames[] = {"q²", "q³", "√ q", "1/q", "1/q²", "-q", "ln(q)"};
        const auto* quick = dynamic_cast<const ZQuickCalcAdapter*>(&adapter);
        const int32_t calc = quick != nullptr ? quick->GetKind() : 0;
        return calc >= 1 && calc <= 7 ? QString::fromUtf8(kNames[calc - 1]) : QStringLiteral("QC?");
    }
    case DataAdapterType::Offset:
    case DataAdapterType::OffsetB: {
        kind = adapter.GetAdapterType() == DataAdapterType::Offset ? 3 : 5;
        const auto* offset = dynamic_cast<const ZAdapterOffset*>(&adapter);
        const double value = offset != nullptr ? offset->GetOffset() : 0.0;
        return value >= 0.0
                   ? QStringLiteral("+") + QString::number(value, 'g', QLocale::FloatingPointShortest)
                   : QString::number(value, 'g', 6);
    }
    case DataAdapterType::ConditionTester:
        kind = 3;
        return QStringLiteral("Start Stop Condition");
    case DataAdapterType::SoftTrigger:
        kind = 3;
        return QStringLiteral("Soft Triger");
    case DataAdapterType::Smooth: {
        kind = 5;
        const auto* smooth = dynamic_cast<const ZSmoothAdapter*>(&adapter);
        return QStringLiteral("smooth(%1)").arg(smooth != nullptr ? smooth->GetWindowCount() : 0u);
    }
    case DataAdapterType::Frame: {
        kind = 1;
        const auto* frame = dynamic_cast<const ZFrameAdapter*>(&adapter);
        return frame != nullptr && !frame->IsFrameInProgress() ? QStringLiteral("Frame*")
                                                               : QStringLiteral("Frame.");
    }
    default:
        break;
    }
    kind = 7;
    if (auto* fixed = dynamic_cast<ZPreviewDataFixedValueAdapter*>(&adapter)) {
        return fixed->GetDebugText();
    }
    if (auto* length = dynamic_cast<ZPreviewFixedLengthAdapter*>(&adapter)) {
        return length->GetDebugText();
    }
    if (auto* window = dynamic_cast<ZPreviewDataSlidingWindowAdapter*>(&adapter)) {
        return window->GetDebugText();
    }
    if (auto* text = dynamic_cast<ZPreviewDataFixedStringValueAdapter*>(&adapter)) {
        return text->GetDebugText();
    }
    if (auto* timeOffset = dynamic_cast<ZAdapterOffset*>(&adapter)) {
        return timeOffset->GetDebugText();
    }
    return QString();
}
} // namespace

// ---- totals and the nearest value ----

bool ZDataBundle::GetInputPointTotals(uint32_t limit, uint32_t& largest, uint32_t& sum) const
{
    largest = 0;
    sum = 0;
    for (const ZDataInput* input : mInputs) {
        const uint32_t count = input->GetUpstream() != nullptr ? std::min(limit, input->GetCount()) : 0;
        largest = std::max(largest, count);
        sum += count;
    }
    return mActiveAlignmentMode != Index;
}

uint32_t ZDataBundle::FindNearestInputValue(uint32_t input, const ZStoredValue& target, bool searchForward,
                                            ZStoredValue& value, ZStoredString& text, int32_t& index,
                                            bool& moreBeyond) const
{
    const auto clear = [&] {
        value = ZStoredValue();
        text = ZStoredString();
        index = -1;
        moreBeyond = false;
    };
    clear();
    const ZDataInput* searched = GetInputAt(input);
    if (!IsUsableTarget(target)) {
        return DataErrorCode::NoError;
    }
    if (searched == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    const ZDataInput& source = *searched;
    if (!source.CanEdit()) {
        return DataErrorCode::NoDataConnection;
    }
    const uint32_t count = source.GetCount();
    if (count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    // The answer at an index: its value, index, flag and text; the text's failure clears them again.
    const auto answer = [&](const ZStoredValue& found, int64_t at, bool beyond) -> uint32_t {
        value = found;
        index = static_cast<int32_t>(at);
        moreBeyond = beyond;
        const uint32_t code = source.GetText(static_cast<uint32_t>(at), text);
        if (code != DataErrorCode::NoError) {
            clear();
        }
        return code;
    };
    const ZData::IDataInfo* info = source.GetDataInfo();
    if (!source.HasReferenceCaches() && info != nullptr && info->IsDependentIncreasing()) {
        // Signed bounds: a backward search with nothing below the target ends at -1 instead of
        // wrapping round to the top.
        int64_t lower = 0;
        int64_t upper = static_cast<int64_t>(count) - 1;
        while (lower <= upper) {
            const int64_t probe = searchForward ? lower + (upper - lower) / 2 : upper - (upper - lower) / 2;
            ZStoredValue read;
            const uint32_t code = source.GetValue(static_cast<uint32_t>(probe), read);
            if (code != DataErrorCode::NoError) {
                return code;
            }
            const bool comparable = IsUsableTarget(read);
            if (searchForward) {
                (comparable && read > target) ? upper = probe : lower = probe + 1;
            } else {
                (comparable && read < target) ? lower = probe : upper = probe - 1;
            }
            if (lower != upper || lower != probe) {
                continue;
            }
            const int64_t step = searchForward ? 1 : -1;
            for (int64_t at = probe; at >= 0 && at < static_cast<int64_t>(count); at += step) {
                const uint32_t walked = at == probe ? static_cast<uint32_t>(DataErrorCode::NoError)
                                                    : source.GetValue(static_cast<uint32_t>(at), read);
                if (walked != DataErrorCode::NoError) {
                    return walked;
                }
                if (IsUsableValue(read)) {
                    return answer(read, at, searchForward ? at < static_cast<int64_t>(count) - 1 : at > 0);
                }
            }
            break;
        }
        return searchForward ? DataErrorCode::NoError : DataErrorCode::InvalidIndex;
    }
    ZStoredValue best;
    int64_t bestIndex = -1;
    double bestDistance =
        searchForward ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    bool beyond = false;
    uint32_t code = DataErrorCode::NoError;
    std::vector<ZStoredValue> block;
    for (uint32_t first = 0; first < count;) {
        uint32_t n = std::min(kReadBlock, count - first);
        code = source.GetValues(first, n, block);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        if (n == 0) {
            break;
        }
        for (uint32_t i = 0; i < n && i < block.size(); ++i) {
            const ZStoredValue& read = block[i];
            if (!IsUsableValue(read)) {
                continue;
            }
            const double difference = read.GetValue() - target.GetValue();
            if (searchForward) {
                beyond = beyond || (!best.IsEmpty() && read > best);
                if (difference > 0.0 && difference < bestDistance && read > target) {
                    best = read;
                    bestDistance = difference;
                    bestIndex = first + i;
                }
            } else {
                beyond = beyond || (read < target && !best.IsEmpty() && read != best);
                if (difference < 0.0 && difference > bestDistance && read < target) {
                    best = read;
                    bestDistance = difference;
                    bestIndex = first + i;
                }
            }
        }
        first += n;
    }
    if (bestIndex < 0) {
        return code;
    }
    return answer(best, bestIndex, beyond);
}

// ---- selection queries ----

ZSelection ZDataBundle::ApplyInputSelection(uint32_t input, bool makeSet,
                                            const std::function<void(ZSelection&)>& shape)
{
    ZSelection result;
    const ZDataInput* target = GetInputAt(input);
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    // A graph's rectangle and a table's cells start on inputs without a set: nothing else gives them
    // one, so a range asked for makes the input's set on its first selection.
    QUuid setId = target != nullptr ? target->mSelectionSetId : QUuid();
    if (makeSet && target != nullptr && setId.isNull()) {
        setId = GetInputSelectionSetId(input);
    }
    if (target != nullptr && !setId.isNull() && manager != nullptr) {
        result = manager->GetSelection(setId);
        shape(result);
        UpdateSelection(input, result, false);
    }
    result.SetOwner(this);
    return result;
}

ZSelection ZDataBundle::GetInputSelection(uint32_t input)
{
    return ApplyInputSelection(input, false, [](ZSelection& selection) { selection.SetAll(); });
}

ZSelection ZDataBundle::GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                                 const ZStoredValue& to)
{
    return ApplyInputSelection(input, true,
                               [&](ZSelection& selection) { selection.SetValueRange(from, to); });
}

ZSelection ZDataBundle::GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last)
{
    return ApplyInputSelection(input, true, [&](ZSelection& selection) {
        selection.SetIndexRange(static_cast<int32_t>(first), static_cast<int32_t>(last));
    });
}

uint32_t ZDataBundle::RefreshInputSelections()
{
    if (!mSelectionsEnabled) {
        return 0;
    }
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    for (ZDataInput* input : mInputs) {
        RemoveInputSelectionAdapter(input);
        if (!mSelectionScopeId.isNull()) {
            EnsureInputSelectionAdapter(
                input, manager != nullptr ? manager->FindSelectionSet(input->mSelectionSetId) : nullptr);
        }
    }
    return GetInputCount();
}

bool ZDataBundle::HasActiveSelection()
{
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (manager == nullptr) {
        return false;
    }
    for (ZDataInput* input : mInputs) {
        const ZSelectionSet* set = GetInputSelectionSet(input);
        if ((set != nullptr && set->CountUserSelections() > 0) ||
            manager->HasSelectionSets(input->GetDataToken(), mSelectionScopeId)) {
            return true;
        }
    }
    return false;
}

uint32_t ZDataBundle::GetInputSelectionCount(uint32_t input) const
{
    const ZSelectionSet* set = GetInputSelectionSet(GetInputAt(input));
    return set != nullptr ? set->CountUserSelections() : 0;
}

QVector<ZSelection> ZDataBundle::GetInputSelections(uint32_t input) const
{
    const ZSelectionSet* set = GetInputSelectionSet(GetInputAt(input));
    return set != nullptr ? set->GetUserSelections() : QVector<ZSelection>();
}

bool ZDataBundle::IsInputSelectionActive(uint32_t row, uint32_t input) const
{
    ZDataInput* target = GetInputAt(input);
    const ZSelectionSet* set = GetInputSelectionSet(target);
    // The set holds the input's own indexes: a row selects its own value there, and a row it has none
    // on (filled in by the alignment) selects nothing.
    uint32_t first = row;
    uint32_t last = row;
    return set != nullptr && TranslateRows(*target, first, last) && set->IsIndexInIndexSelection(first);
}

bool ZDataBundle::InputHasSelectedData(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (target == nullptr || manager == nullptr) {
        return false;
    }
    const ZSelectionSet* own = manager->FindSelectionSet(target->mSelectionSetId);
    if (own != nullptr && own->HasActiveSelection()) {
        return true;
    }
    const QList<ZSelectionSet*> sets = manager->FindSelectionSets(target->GetDataToken(), mSelectionScopeId);
    return std::any_of(sets.begin(), sets.end(),
                       [](const ZSelectionSet* set) { return set != nullptr && set->HasActiveSelection(); });
}

bool ZDataBundle::HasSelection(const ZSelection& selection) const
{
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    return manager != nullptr && !selection.GetID().isNull() &&
           manager->GetSelection(selection.GetID()).GetID() == selection.GetID();
}

bool ZDataBundle::IsRangeSelected(const ZDataToken& token, const QUuid& setId, uint32_t first,
                                  uint32_t last) const
{
    const ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (manager == nullptr) {
        return false;
    }
    return mSelectionsEnabled ? manager->ContainsIndexRange(token, mSelectionScopeId, first, last)
                              : manager->ContainsIndexRange(setId, first, last);
}

void ZDataBundle::RemoveSelectionById(const QUuid& id)
{
    if (ZSelectionManager* manager = ZSelectionManager::FindInstance()) {
        manager->DeleteSelectionSet(id);
    }
}

// ---- deletion, exclusion and inclusion ----

bool ZDataBundle::TranslateRows(const ZDataInput& input, uint32_t& first, uint32_t& last)
{
    const uint32_t from = input.MapAlignedIndexToSource(first, true);
    const uint32_t to = input.MapAlignedIndexToSource(last, false);
    if (from == ZSelection::kUnsetIndex || to == ZSelection::kUnsetIndex || to < from) {
        return false;
    }
    first = from;
    last = to;
    return true;
}

uint32_t ZDataBundle::DeleteInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    struct Entry
    {
        ZDataInput* mInput;
        uint32_t mFirst;
        uint32_t mLast;
        uint32_t mResult;
    };
    // The entries of one data set, disjoint and ascending; a group goes to the end of the work list
    // whenever a range joins it, so groups are ordered by their last touch.
    struct Group
    {
        ZDataInput* mInput;
        std::vector<Entry> mEntries;
        uint64_t mTouched;
        bool mFailed;
    };
    // Each input's token once, by its position in the list.
    std::vector<ZDataToken> tokens(mInputs.size());
    for (size_t i = 0; i < mInputs.size(); ++i) {
        tokens[i] = mInputs[i]->GetDataToken();
    }
    const auto tokenOf = [&](const ZDataInput* input) -> const ZDataToken& {
        return tokens[static_cast<size_t>(std::find(mInputs.begin(), mInputs.end(), input) -
                                          mInputs.begin())];
    };
    const auto sameSet = [&](const Group& group, ZDataInput* input) {
        return !group.mFailed &&
               (group.mInput == input || SameDataSet(tokenOf(group.mInput), tokenOf(input)));
    };
    std::vector<Group> groups;
    size_t lastGroup = 0;
    uint64_t touch = 0;
    for (const ZData::InputIndexRange& range : ranges) {
        ZDataInput* input =
            range.mInputIndex >= 0 ? GetInputAt(static_cast<uint32_t>(range.mInputIndex)) : nullptr;
        if (input == nullptr) {
            continue;
        }
        Entry joined{input, range.mFirstIndex, range.mLastIndex, 0};
        if ((range.mTranslate && !TranslateRows(*input, joined.mFirst, joined.mLast)) ||
            joined.mFirst > joined.mLast) {
            // Rows that map to no value of the input, or a reversed range, fail on their own.
            groups.push_back(Group{input, {Entry{input, 1, 0, DataErrorCode::InvalidIndex}}, ++touch, true});
            continue;
        }
        // Ranges mostly arrive grouped by data set: the group touched last is tried first.
        size_t found = groups.size();
        if (lastGroup < groups.size() && sameSet(groups[lastGroup], input)) {
            found = lastGroup;
        } else {
            for (size_t g = 0; g < groups.size(); ++g) {
                if (sameSet(groups[g], input)) {
                    found = g;
                    break;
                }
            }
        }
        if (found == groups.size()) {
            groups.push_back(Group{input, {}, 0, false});
        }
        Group& group = groups[found];
        group.mTouched = ++touch;
        lastGroup = found;
        std::vector<Entry>& entries = group.mEntries;
        // Collected runs arrive ascending: appended at once. Otherwise every entry sharing an index
        // with the range joins it (disjoint entries ascend by last index as well).
        if (entries.empty() || entries.back().mLast < joined.mFirst) {
            entries.push_back(joined);
            continue;
        }
        auto from = std::lower_bound(entries.begin(), entries.end(), joined.mFirst,
                                     [](const Entry& entry, uint32_t first) { return entry.mLast < first; });
        auto to = from;
        for (; to != entries.end() && to->mFirst <= joined.mLast; ++to) {
            joined.mFirst = std::min(joined.mFirst, to->mFirst);
            joined.mLast = std::max(joined.mLast, to->mLast);
        }
        entries.insert(entries.erase(from, to), joined);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.mTouched < b.mTouched; });
    // Within a data set the highest range goes first, so a deletion never moves the indexes of the next.
    std::vector<Entry> work;
    size_t count = 0;
    for (const Group& group : groups) {
        count += group.mEntries.size();
    }
    work.reserve(count);
    for (const Group& group : groups) {
        work.insert(work.end(), group.mEntries.rbegin(), group.mEntries.rend());
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    std::vector<EditRecord> records;
    records.reserve(work.size());
    for (Entry& entry : work) {
        if (entry.mFirst > entry.mLast) {
            continue;
        }
        QUuid transaction;
        entry.mResult = entry.mInput->DeleteData(transaction, entry.mFirst, entry.mLast, true);
        if (entry.mResult != DataErrorCode::NoError) {
            continue;
        }
        const ZDataToken& token = tokenOf(entry.mInput);
        QUuid selectionRecord;
        if (manager != nullptr && !mSelectionScopeId.isNull()) {
            manager->AdjustForDeletedData(selectionRecord, token, mSelectionScopeId, entry.mFirst,
                                          entry.mLast, entry.mInput->mSelectionSetId);
        }
        records.push_back({token, transaction, selectionRecord, 0});
    }
    mDeleteTransactions.push_back({ZExperimentUIDManager::GetInstance()->CreateUID(), std::move(records)});
    for (const Entry& entry : work) {
        if (entry.mResult != DataErrorCode::NoError && entry.mResult != DataErrorCode::InvalidOperation) {
            return entry.mResult;
        }
    }
    return work.empty() ? static_cast<uint32_t>(DataErrorCode::NoError) : work.back().mResult;
}

uint32_t ZDataBundle::IncludeAllData()
{
    std::vector<EditRecord> records;
    uint32_t result = DataErrorCode::NoError;
    for (ZDataInput* input : mInputs) {
        result = IncludeInputData(*input, records);
    }
    if (!records.empty()) {
        mClearTransactions.push_back({ZExperimentUIDManager::GetInstance()->CreateUID(), std::move(records)});
    }
    return result;
}

uint32_t ZDataBundle::MarkInputRange(ZDataInput& input, uint32_t first, uint32_t last, bool exclude,
                                     std::vector<EditRecord>& records)
{
    QUuid transaction;
    const uint32_t code = exclude ? input.ExludeData(transaction, first, last)
                                  : input.IncludeDataRange(transaction, first, last);
    if (code == DataErrorCode::NoError) {
        records.push_back({input.GetDataToken(), transaction, QUuid(), 0});
    }
    return code;
}

uint32_t ZDataBundle::IncludeInputData(ZDataInput& input, std::vector<EditRecord>& records)
{
    const uint32_t count = input.GetCount();
    // An empty input has no last index: the input's own guard answers for it.
    return MarkInputRange(input, 0, count == 0 ? 0 : count - 1, false, records);
}

uint32_t ZDataBundle::IncludeInputRange(ZDataInput& input, uint32_t firstRow, uint32_t lastRow,
                                        std::vector<EditRecord>& records)
{
    if (!TranslateRows(input, firstRow, lastRow)) {
        return DataErrorCode::InvalidIndex;
    }
    return MarkInputRange(input, firstRow, lastRow, false, records);
}

uint32_t ZDataBundle::ExcludeInputRange(ZDataInput& input, uint32_t firstRow, uint32_t lastRow,
                                        std::vector<EditRecord>& records)
{
    if (!TranslateRows(input, firstRow, lastRow)) {
        return DataErrorCode::InvalidIndex;
    }
    return MarkInputRange(input, firstRow, lastRow, true, records);
}

uint32_t ZDataBundle::ExcludeSelectedData(ZDataInput& input, std::vector<EditRecord>& records)
{
    ZSelectionSet* set = GetInputSelectionSet(&input);
    if (IsAxisSource(input) || set == nullptr) {
        return DataErrorCode::NoError;
    }
    for (ZSelection selection : set->GetSelections()) {
        if (selection.GetType() != ZSelection::IndexRange) {
            continue;
        }
        uint32_t lower = 0;
        uint32_t upper = 0;
        selection.GetOrderedIndexRange(lower, upper);
        const uint32_t code = MarkInputRange(input, lower, upper, true, records);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        selection.SetExcluded(true);
        set->UpdateSelection(selection, true, true, ZSelectionSummary());
    }
    return DataErrorCode::NoError;
}

bool ZDataBundle::InputHasExcludedData(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && target->GetDataInfo() != nullptr && target->HasExcludedData();
}

bool ZDataBundle::InputHasExcludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && TranslateRows(*target, firstRow, lastRow) &&
           target->HasExcludedDataInRange(firstRow, lastRow);
}

bool ZDataBundle::InputHasIncludedDataInRange(uint32_t input, uint32_t firstRow, uint32_t lastRow) const
{
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr && TranslateRows(*target, firstRow, lastRow) &&
           target->HasIncludedDataInRange(firstRow, lastRow);
}

bool ZDataBundle::AnyInputHasExcludedData() const
{
    for (uint32_t i = 0; i < mInputs.size(); ++i) {
        if (InputHasExcludedData(i)) {
            return true;
        }
    }
    return false;
}

// ---- debug text ----

void ZDataBundle::BuildDebugTree(ZData::IDebugTreeWriter* writer, int value)
{
    BuildDebugText(writer, nullptr, 0, value);
}

void ZDataBundle::BuildDebugTreeForList(ZData::IDebugTreeWriter* writer,
                                        const std::vector<ZData::IDataBundle*>& bundles,
                                        const std::vector<int>& values)
{
    if (writer == nullptr || bundles.empty()) {
        return;
    }
    ZData::IDebugTreeNode* root = writer->AddNode(0, 2, QStringLiteral("BundleSet"), nullptr);
    if (root == nullptr) {
        return;
    }
    for (size_t i = 0; i < bundles.size(); ++i) {
        if (auto* bundle = dynamic_cast<ZDataBundle*>(bundles[i])) {
            bundle->BuildDebugText(writer, root, 1, i < values.size() ? values[i] : -1);
        }
    }
}

void ZDataBundle::BuildDebugText(ZData::IDebugTreeWriter* writer, ZData::IDebugTreeNode* parent, int level,
                                 int value)
{
    if (writer == nullptr) {
        return;
    }
    static const char* const kModeNames[] = {"Undefined", "Index", "Time_Interleaved", "Time_Interpolated"};
    const int32_t mode = mActiveAlignmentMode >= 0 && mActiveAlignmentMode <= 3 ? mActiveAlignmentMode : 0;
    const QString text = QStringLiteral("Bundle(0x%1)\nAligned:%2\nlast index=%3")
                             .arg(Hex(this), QLatin1String(kModeNames[mode]))
                             .arg(mLastAlignedIndex);
    ZData::IDebugTreeNode* bundleNode = writer->AddNode(level, 1, text, parent);
    if (bundleNode != nullptr) {
        bundleNode->SetNodeValue(value);
    }
    for (ZDataInput* input : mInputs) {
        ZData::IDebugTreeNode* node = bundleNode;
        int depth = level + 1;
        for (ZDataAdapter* link = input; link != nullptr; link = link->GetUpstream(), ++depth) {
            int kind = 7;
            const QString linkText = DescribeAdapter(*link, *input, kind);
            node = writer->AddNode(depth, kind, linkText, node);
            if (node == nullptr) {
                break;
            }
            if (link == input && input->GetDataInfo() != nullptr) {
                node->SetNodeValue(static_cast<int>(input->GetDataInfo()->GetSymbol().GetColor().GetValue()));
            }
            if (link->GetAdapterType() == DataAdapterType::DataSet) {
                // A computed data set shows the bundle its calculation reads, one level deeper.
                const auto* calculation =
                    dynamic_cast<const ZCalculationMeasurement*>(input->GetDataSource());
                auto* reads =
                    calculation != nullptr
                        ? dynamic_cast<ZDataBundle*>(calculation->GetDataSetBundle(input->GetDataSetID()))
                        : nullptr;
                if (reads != nullptr && reads != this) {
                    reads->BuildDebugText(writer, node, depth + 1, -1);
                }
            }
        }
    }
}
