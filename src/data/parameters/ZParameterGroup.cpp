/*
 * Keeps parameter values as an in-memory table: definitions act as columns, rows are found by id,
 * and a number index leads from a run or trial number to its row id. SetValue checks a change,
 * stores it, keeps the index in step and then tells the owner; presets live in the definition and
 * are reported the same way. Removing a parameter or row can move it to a separate store, from
 * which the matching restore call brings it back. The index is derived from the rows, so code that
 * changes a number by another path has to update or rebuild it.
 */
#include "data/parameters/ZParameterGroup.h"

#include "core/ids/FixedIdentifiers.h"

namespace {

bool IsNumberParameter(const QUuid& id)
{
    return id == FixedIds::kRunNumberParameterID || id == FixedIds::kTrialNumberParameterID;
}

// The number 0 is not empty, because its text is "0"; an invalid, null or blank value is.
bool IsEmptyValue(const QVariant& value)
{
    return !value.isValid() || value.isNull() || value.toString().isEmpty();
}

} // namespace

ZDataParameterRowAccessor::~ZDataParameterRowAccessor()
{
    // A row that still belongs to a group is freed by that group, so an accessor must not own it
    // or it would be deleted twice.
    if (mOwnsRow) {
        delete mRow;
    }
}

int ZDataParameterRowAccessor::GetValue(const QUuid& parameterId, QVariant& value) const
{
    if (mRow == nullptr) {
        return ZData::ParameterResult::NoRow;
    }
    // NoParameter depends on the row's own content here, not on the definitions as in
    // ZParameterGroup::GetValue. On failure value is left alone.
    const auto it = mRow->constFind(parameterId);
    if (it == mRow->constEnd()) {
        return ZData::ParameterResult::NoParameter;
    }
    value = it.value();
    return ZData::ParameterResult::Done;
}

ZParameterGroup::~ZParameterGroup()
{
    ClearRows();
    ClearParameters();
}

QUuid ZParameterGroup::GetNumberParameter() const
{
    if (HasParameter(FixedIds::kRunNumberParameterID)) {
        return FixedIds::kRunNumberParameterID;
    }
    if (HasParameter(FixedIds::kTrialNumberParameterID)) {
        return FixedIds::kTrialNumberParameterID;
    }
    return QUuid();
}

int ZParameterGroup::AddParameter(const QUuid& id, const QString& name, uint32_t attributes, bool applyValue,
                                  const QVariant& value)
{
    // For a known id, name and attributes are ignored. With rows present and applyValue set, value
    // overwrites that column in every row directly, without the number check, index update or
    // notice that SetValue performs.
    if (HasParameter(id)) {
        if (mRows.empty() || !applyValue) {
            return ZData::ParameterResult::AlreadyDefined;
        }
        for (auto& row : mRows) {
            row.second->insert(id, value);
        }
        return ZData::ParameterResult::Done;
    }
    ParameterDefinition& definition = mDefinitions[id];
    definition.id = id;
    definition.attributes = attributes;
    definition.name = name;
    // The index has to exist before a number is set, since UpdateAltKey does nothing without one.
    if (IsNumberParameter(id)) {
        mAltKeyIndexes[id] = AltKeyIndex();
    }
    for (auto& row : mRows) {
        row.second->insert(id, QVariant());
    }
    if (mOwner != nullptr) {
        mOwner->OnParameterAdded(ZData::ZDataGroupParameterEventArgs(mKind, id));
    }
    return ZData::ParameterResult::Done;
}

// Refuses an unknown id and a parameter without the User bit, so the latter stays defined.
bool ZParameterGroup::RemoveParameter(const QUuid& id, bool keepForUndo)
{
    const auto definition = mDefinitions.find(id);
    if (definition == mDefinitions.end() ||
        !(definition->second.attributes & ZData::ParameterAttribute::User)) {
        return false;
    }
    if (keepForUndo) {
        // The copied definition takes its presets along, while the row values are saved by row id
        // for RestoreParameter.
        mRemovedDefinitions[id] = definition->second;
        QMap<QUuid, QVariant> values;
        for (auto& row : mRows) {
            values.insert(row.first, row.second->take(id));
        }
        mRemovedValues[id] = values;
    } else {
        for (auto& row : mRows) {
            row.second->remove(id);
        }
    }
    mDefinitions.erase(definition);
    return true;
}

bool ZParameterGroup::RestoreParameter(const QUuid& id)
{
    const auto values = mRemovedValues.find(id);
    if (values == mRemovedValues.end()) {
        return false;
    }
    // Copied because the erase below ends the life of the element that values points to.
    const QMap<QUuid, QVariant> stored = values->second;
    mRemovedValues.erase(values);
    const auto definition = mRemovedDefinitions.find(id);
    if (definition != mRemovedDefinitions.end()) {
        mDefinitions[id] = definition->second;
        mRemovedDefinitions.erase(definition);
    }
    for (auto& row : mRows) {
        // A row added since the removal gets an invalid value: with 5 saved for row A and rows A
        // and B now live, A gets 5 and B stays unset. Values saved for rows that are gone are
        // dropped.
        row.second->insert(id, stored.value(row.first));
    }
    return true;
}

void ZParameterGroup::ClearParameters()
{
    mDefinitions.clear();
    mAltKeyIndexes.erase(FixedIds::kRunNumberParameterID);
}

bool ZParameterGroup::GetParameterIds(QList<QUuid>& ids) const
{
    for (const auto& definition : mDefinitions) {
        ids.append(definition.first);
    }
    return true;
}

// Appends to ids without clearing it; the result tells whether this call added an id, not whether
// the list has entries.
bool ZParameterGroup::GetUserParameterIds(QList<QUuid>& ids) const
{
    bool any = false;
    for (const auto& definition : mDefinitions) {
        if (definition.second.attributes & ZData::ParameterAttribute::User) {
            ids.append(definition.first);
            any = true;
        }
    }
    return any;
}

const ParameterDefinition* ZParameterGroup::GetDefinition(const QUuid& id) const
{
    const auto it = mDefinitions.find(id);
    return it == mDefinitions.end() ? nullptr : &it->second;
}

// An undefined id gives NoRow, as in the two setters that follow, whereas value and preset calls
// give NoParameter.
int ZParameterGroup::GetParameterInfo(const QUuid& id, QString& name, uint32_t& attributes) const
{
    const ParameterDefinition* definition = GetDefinition(id);
    if (definition == nullptr) {
        return ZData::ParameterResult::NoRow;
    }
    name = definition->name;
    attributes = definition->attributes;
    return ZData::ParameterResult::Done;
}

int ZParameterGroup::SetParameterAttributes(const QUuid& id, uint32_t attributes)
{
    const auto it = mDefinitions.find(id);
    if (it == mDefinitions.end()) {
        return ZData::ParameterResult::NoRow;
    }
    // Replaces the whole mask; to change one bit, a caller has to read the mask and merge first.
    it->second.attributes = attributes;
    return ZData::ParameterResult::Done;
}

int ZParameterGroup::SetParameterName(const QUuid& id, const QString& name)
{
    const auto it = mDefinitions.find(id);
    if (it == mDefinitions.end()) {
        return ZData::ParameterResult::NoRow;
    }
    it->second.name = name;
    return ZData::ParameterResult::Done;
}

bool ZParameterGroup::IsUserParameter(const QUuid& id) const
{
    const ParameterDefinition* definition = GetDefinition(id);
    return definition != nullptr && (definition->attributes & ZData::ParameterAttribute::User);
}

// An undefined id counts as read-only, and as internal in the next method, although
// IsUserParameter answers false for it.
bool ZParameterGroup::IsParameterReadOnly(const QUuid& id) const
{
    const ParameterDefinition* definition = GetDefinition(id);
    return definition == nullptr || (definition->attributes & ZData::ParameterAttribute::ReadOnly);
}

bool ZParameterGroup::IsParameterInternal(const QUuid& id) const
{
    const ParameterDefinition* definition = GetDefinition(id);
    return definition == nullptr || (definition->attributes & ZData::ParameterAttribute::Internal);
}

// An invalid value removes the preset. Unlike SetValue, the owner is told even when old and new
// are equal.
int ZParameterGroup::SetPresetValue(const QUuid& parameterId, const QUuid& presetKey, const QVariant& value,
                                    bool deferred)
{
    const auto it = mDefinitions.find(parameterId);
    if (it == mDefinitions.end()) {
        return ZData::ParameterResult::NoParameter;
    }
    QMap<QUuid, QVariant>& presets = it->second.presets;
    const QVariant oldValue = presets.value(presetKey);
    if (value.isValid()) {
        presets.insert(presetKey, value);
    } else {
        presets.remove(presetKey);
    }
    // The null row id marks the event as a preset change; the preset key is not part of it.
    NotifyValueChanged(parameterId, QUuid(), oldValue, value, deferred);
    return ZData::ParameterResult::Done;
}

int ZParameterGroup::GetPresetValue(const QUuid& parameterId, const QUuid& presetKey, QVariant& value) const
{
    const ParameterDefinition* definition = GetDefinition(parameterId);
    if (definition == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    const auto it = definition->presets.constFind(presetKey);
    if (it == definition->presets.constEnd()) {
        return ZData::ParameterResult::NoPreset;
    }
    value = it.value();
    return ZData::ParameterResult::Done;
}

void ZParameterGroup::AddRow(const QUuid& rowKey)
{
    if (HasRow(rowKey)) {
        return;
    }
    auto row = std::make_unique<ParameterRow>();
    for (const auto& definition : mDefinitions) {
        row->insert(definition.first, QVariant());
    }
    mRows[rowKey] = std::move(row);
}

// Each refusal returns before the stored value or the index changes, so a failed call leaves the
// old value in place.
int ZParameterGroup::SetValue(const QUuid& rowKey, const QUuid& parameterId, const QVariant& value,
                              bool deferred)
{
    const auto rowIt = mRows.find(rowKey);
    if (rowIt == mRows.end()) {
        return ZData::ParameterResult::NoRow;
    }
    if (!HasParameter(parameterId)) {
        return ZData::ParameterResult::NoParameter;
    }
    ParameterRow& row = *rowIt->second;
    if (!row.contains(parameterId)) {
        row.insert(parameterId, QVariant());
    }
    const QVariant oldValue = row.value(parameterId);
    // Setting the same value again is Done, but raises no event and does not touch the index.
    if (oldValue == value) {
        return ZData::ParameterResult::Done;
    }
    const bool isNumber = IsNumberParameter(parameterId);
    if (isNumber) {
        if (IsEmptyValue(value)) {
            return ZData::ParameterResult::EmptyNumber;
        }
        // Looks through the rows instead of the index, because the index keeps one row per number
        // and rows read from a file may share one.
        for (const auto& other : mRows) {
            if (other.first == rowKey) {
                continue;
            }
            const QVariant otherValue = other.second->value(parameterId);
            if (!IsEmptyValue(otherValue) && otherValue == value) {
                return ZData::ParameterResult::NumberInUse;
            }
        }
        // Has to come before the insert: the old entry is found through the number still in the
        // row. Going from 4 to 9 drops entry 4, stores 9 and then adds entry 9.
        RemoveAltKey(parameterId, rowKey);
    }
    row.insert(parameterId, value);
    if (isNumber) {
        UpdateAltKey(parameterId, rowKey);
    }
    NotifyValueChanged(parameterId, rowKey, oldValue, value, deferred);
    return ZData::ParameterResult::Done;
}

int ZParameterGroup::GetValue(QVariant& value, const QUuid& rowKey, const QUuid& parameterId) const
{
    const ParameterRow* row = GetRow(rowKey);
    if (row == nullptr) {
        return ZData::ParameterResult::NoRow;
    }
    if (!HasParameter(parameterId)) {
        return ZData::ParameterResult::NoParameter;
    }
    value = row->value(parameterId);
    return ZData::ParameterResult::Done;
}

const ParameterRow* ZParameterGroup::GetRow(const QUuid& rowKey) const
{
    const auto it = mRows.find(rowKey);
    return it == mRows.end() ? nullptr : it->second.get();
}

QList<QUuid> ZParameterGroup::GetRowKeys() const
{
    QList<QUuid> keys;
    for (const auto& row : mRows) {
        keys.append(row.first);
    }
    return keys;
}

void ZParameterGroup::RemoveRowNumber(const QUuid& rowKey)
{
    const QUuid numberParameter = GetNumberParameter();
    if (!numberParameter.isNull()) {
        RemoveAltKey(numberParameter, rowKey);
    }
}

// A live row goes to the undo store, with a null result, or out to the caller. Without
// keepForUndo, a row that is no longer live is taken from the undo store instead, so a kept row
// can be dropped for good. deleteRow frees what would be returned.
std::unique_ptr<ParameterRow> ZParameterGroup::RemoveRow(const QUuid& rowKey, bool keepForUndo,
                                                         bool deleteRow)
{
    std::unique_ptr<ParameterRow> row;
    const auto live = mRows.find(rowKey);
    if (live != mRows.end()) {
        // The index entry goes first, since RemoveAltKey can read the number only while the row is
        // in mRows.
        RemoveRowNumber(rowKey);
        row = std::move(live->second);
        mRows.erase(live);
        if (keepForUndo) {
            mRemovedRows[rowKey] = std::move(row);
        }
    } else if (!keepForUndo) {
        const auto kept = mRemovedRows.find(rowKey);
        if (kept != mRemovedRows.end()) {
            row = std::move(kept->second);
            mRemovedRows.erase(kept);
        }
    }
    if (deleteRow) {
        row.reset();
    }
    return row;
}

void ZParameterGroup::RestoreRow(const QUuid& rowKey)
{
    const auto kept = mRemovedRows.find(rowKey);
    if (kept == mRemovedRows.end()) {
        return;
    }
    // Held in a local before RemoveRow runs, because that call takes a kept row out and deletes it
    // when no live row has the key.
    std::unique_ptr<ParameterRow> row = std::move(kept->second);
    mRemovedRows.erase(kept);
    RemoveRow(rowKey, false, true);
    mRows[rowKey] = std::move(row);
    const QUuid numberParameter = GetNumberParameter();
    if (!numberParameter.isNull()) {
        // The restored row takes over the entry for its number, even where another row has taken
        // that number since.
        UpdateAltKey(numberParameter, rowKey);
    }
}

void ZParameterGroup::ClearRows()
{
    // Indexes are emptied but stay registered, so rows added later can be indexed without defining
    // the number parameter again. Rows in the undo store are not touched.
    for (auto& index : mAltKeyIndexes) {
        index.second.clear();
    }
    mRows.clear();
}

std::unique_ptr<ZDataParameterRowAccessor> ZParameterGroup::CreateRowAccessor(const QUuid& rowKey)
{
    // The kept row wins when a live row has the same id. The accessor points at a row the group
    // holds, so it must not be used after that row is freed.
    const auto kept = mRemovedRows.find(rowKey);
    if (kept != mRemovedRows.end()) {
        return std::make_unique<ZDataParameterRowAccessor>(kept->second.get());
    }
    const auto live = mRows.find(rowKey);
    if (live != mRows.end()) {
        return std::make_unique<ZDataParameterRowAccessor>(live->second.get());
    }
    return nullptr;
}

QUuid ZParameterGroup::FindRowKeyByAltKey(const QUuid& parameterId, const QVariant& value) const
{
    const auto index = mAltKeyIndexes.find(parameterId);
    if (index == mAltKeyIndexes.end()) {
        return QUuid();
    }
    // Text and numbers both work as the key: "12" and 12 find the same entry, and text that is no
    // number is looked up as 0.
    const auto entry = index->second.find(value.toUInt());
    return entry == index->second.end() ? QUuid() : entry->second;
}

const ParameterRow* ZParameterGroup::GetRowByAltKey(const QUuid& parameterId, const QVariant& value) const
{
    const QUuid key = FindRowKeyByAltKey(parameterId, value);
    return key.isNull() ? nullptr : GetRow(key);
}

QList<uint32_t> ZParameterGroup::GetAltKeyValues(const QUuid& parameterId) const
{
    QList<uint32_t> numbers;
    const auto index = mAltKeyIndexes.find(parameterId);
    if (index != mAltKeyIndexes.end()) {
        for (const auto& entry : index->second) {
            numbers.append(entry.first);
        }
    }
    return numbers;
}

void ZParameterGroup::UpdateAltKey(const QUuid& parameterId, const QUuid& rowKey)
{
    const auto index = mAltKeyIndexes.find(parameterId);
    const ParameterRow* row = GetRow(rowKey);
    if (index == mAltKeyIndexes.end() || row == nullptr || !HasParameter(parameterId)) {
        return;
    }
    // The last row entered wins when two share a number. An unset number converts to 0 and is
    // entered as 0.
    index->second[row->value(parameterId).toUInt()] = rowKey;
}

void ZParameterGroup::RemoveAltKey(const QUuid& parameterId, const QUuid& rowKey)
{
    const auto index = mAltKeyIndexes.find(parameterId);
    const ParameterRow* row = GetRow(rowKey);
    if (index == mAltKeyIndexes.end() || row == nullptr || !HasParameter(parameterId)) {
        return;
    }
    // Only this row's own entry: after opening a file two rows may share a number.
    const auto entry = index->second.find(row->value(parameterId).toUInt());
    if (entry != index->second.end() && entry->second == rowKey) {
        index->second.erase(entry);
    }
}

// Needed after row numbers were written without SetValue. Starts from an empty index, so entries
// for numbers no longer in the rows disappear; if the number parameter is undefined, the group is
// left with no index for it.
void ZParameterGroup::RebuildNumberIndex()
{
    const QUuid numberParameter = mKind == ZData::ParameterGroupKind::Run ? FixedIds::kRunNumberParameterID
                                                                          : FixedIds::kTrialNumberParameterID;
    mAltKeyIndexes.erase(numberParameter);
    if (!HasParameter(numberParameter)) {
        return;
    }
    mAltKeyIndexes[numberParameter] = AltKeyIndex();
    for (const auto& row : mRows) {
        UpdateAltKey(numberParameter, row.first);
    }
}

void ZParameterGroup::NotifyValueChanged(const QUuid& parameterId, const QUuid& rowKey,
                                         const QVariant& oldValue, const QVariant& newValue, bool deferred)
{
    // A group without an owner stores values the same way but reports nothing. The call is direct,
    // so the owner's handler runs before the setter returns.
    if (mOwner != nullptr) {
        mOwner->OnParameterValueChanged(
            ZData::ZDataParameterValueChangedEventArgs(mKind, parameterId, rowKey, oldValue, newValue),
            deferred);
    }
}
