/*
 * Keeps one flat list of rows for many per-trial data sets of a run or trial parameter, with the
 * rows of one data set lying together as a block, in trial order. Where a block starts is not
 * stored: it is worked out by adding up the row counts of the ids before it in mContainedIDs.
 * Adding, removing and resyncing therefore need the id list and the rows to stay in the same
 * order. The counts and numbers come from the owner's measurement and the parameter manager.
 * Saving writes ids instead of rows, and opening adds the ids again one by one, which rebuilds the
 * rows.
 */
#include "data/sets/ZAggregateDataSet.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDomDocument>
#include <QDomElement>

#include <algorithm>

namespace {

const QString kContainedElement = QStringLiteral("ContainedDataSetID");
const QString kContainedIdAttribute = QStringLiteral("DataSetID");

constexpr double kEpsilon = 1e-8;
// The dependent record of a row names its number.
constexpr uint32_t kReferenceFlag = 0x200;
// The parameter reference storage reads values per run or per trial number.
constexpr int32_t kAggregateCacheType = 0;

IDataStorage* CreateNumberStorage()
{
    return StorageFactory::CreateStorageCache(StorageFactoryCode::ValueCache, 0, kEpsilon, false, false);
}

// The rows refer to runs and trials; the storage resolves them against the owner's parameter.
IDataStorage* CreateParameterReferenceStorage(const QUuid& sourceId, int32_t sourceType, int32_t cacheType)
{
    return new ZParameterReferenceCache(sourceId, sourceType, cacheType);
}

// Takes the owner as an argument because the constructor needs this storage for its base class,
// before GetOwner can be used. Without an owner a default token supplies the source id and type.
IDataStorage* CreateReferenceStorageOf(const ZData::IDataSetContainer* owner)
{
    const ZDataToken token = owner != nullptr ? owner->GetDataToken() : ZDataToken();
    return CreateParameterReferenceStorage(
        token.GetDataSourceID(), static_cast<int32_t>(token.GetDataSourceType()), kAggregateCacheType);
}

} // namespace

// Both columns grow together, so they keep equal length. Add(4, 3) gives three rows that all hold
// the number 4 and a flagged reference to 4; zero times adds nothing.
void ZAggregateDataSet::Rows::Add(int32_t number, uint32_t times)
{
    for (uint32_t i = 0; i < times; ++i) {
        numbers.emplace_back(static_cast<double>(number));
        references.emplace_back(kReferenceFlag, static_cast<double>(number));
    }
}

// Does not check its range: first + count must not exceed Size(), or the iterators run past the
// end.
ZAggregateDataSet::Rows ZAggregateDataSet::Rows::Slice(size_t first, size_t count) const
{
    Rows part;
    const auto begin = static_cast<std::ptrdiff_t>(first);
    const auto end = static_cast<std::ptrdiff_t>(first + count);
    part.numbers.assign(numbers.begin() + begin, numbers.begin() + end);
    part.references.assign(references.begin() + begin, references.begin() + end);
    return part;
}

ZAggregateDataSet::ZAggregateDataSet(const QUuid& id, int32_t dataGroupNumber,
                                     ZData::IDataSetContainer* owner)
    : ZDataSet(id.isNull() ? QUuid::createUuid() : id, dataGroupNumber, kAggregateDataGroup, false,
               kAggregateIndVarType, CreateNumberStorage(), CreateReferenceStorageOf(owner), owner)
{
}

ZAggregateDataSet::ZAggregateDataSet(ZData::IDataSetContainer* owner) : ZDataSet(owner) {}

ZAggregateDataSet::~ZAggregateDataSet()
{
    mContainedIDs.clear();
    mRemovedIDs.clear();
}

bool ZAggregateDataSet::IsListed() const
{
    return !mHidden && ZDataSet::IsListed();
}

bool ZAggregateDataSet::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    SaveAttributes(element);
    for (const QUuid& id : mContainedIDs) {
        QDomElement child = element.ownerDocument().createElement(kContainedElement);
        child.setAttribute(kContainedIdAttribute, id.toString(QUuid::WithBraces));
        element.appendChild(child);
    }
    return true;
}

bool ZAggregateDataSet::Open(const QDomElement& element)
{
    {
        // The first segment stays, emptied; without one a new pair of storages is made.
        ZDataSetWriteGuard guard(GetLock());
        const bool hadSegment = GetSegmentCount() > 0;
        ClearAllUnlocked();
        if (!hadSegment) {
            AddRecordingSegment(CreateReferenceStorageOf(GetOwner()), CreateNumberStorage());
        }
        RenumberSegments();
    }
    // Read after the reset, which would clear the stored deletion flag.
    OpenAttributes(element);
    mContainedIDs.clear();
    mRemovedIDs.clear();
    // The measurement must already know the contained data sets, since AddContainedDataSet looks
    // each one up to find its trial and rows. An id that is not found is left out of the list and
    // opening goes on.
    for (QDomElement child = element.firstChildElement(kContainedElement); !child.isNull();
         child = child.nextSiblingElement(kContainedElement)) {
        AddContainedDataSet(QUuid(child.attribute(kContainedIdAttribute)));
    }
    return true;
}

bool ZAggregateDataSet::IsTrialParameter() const
{
    const ZData::IDataMeasurement* measurement = GetDataMeasurement();
    return measurement != nullptr && IsTrialParameterSourceType(measurement->GetDataSourceType());
}

bool ZAggregateDataSet::IsRunParameter() const
{
    const ZData::IDataMeasurement* measurement = GetDataMeasurement();
    return measurement != nullptr && IsRunParameterSourceType(measurement->GetDataSourceType());
}

ZData::IDataInfo* ZAggregateDataSet::FindContained(const QUuid& id) const
{
    ZData::IDataMeasurement* measurement = GetDataMeasurement();
    if (measurement == nullptr) {
        return nullptr;
    }
    ZData::IDataRead* read = measurement->GetDataRead(id);
    return read != nullptr ? read->GetDataInfo() : nullptr;
}

// Gives the count as it stands now in the manager or the data set, not the number of rows this
// aggregate holds for the id. The two differ after runs of the trial were added or removed, until
// ResyncContainedDataSet has run. A negative run count is taken as zero.
uint32_t ZAggregateDataSet::RowCountOf(const QUuid& id) const
{
    ZData::IDataInfo* info = FindContained(id);
    if (info == nullptr) {
        return 0;
    }
    if (mOneRowPerRun && IsTrialParameter()) {
        const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
        const int32_t count =
            runs != nullptr ? runs->GetRunCountOfTrial(static_cast<uint32_t>(info->GetDataGroupNumber())) : 0;
        return static_cast<uint32_t>(std::max(count, 0));
    }
    ZData::IDataRead* read = info->GetDataRead();
    return read != nullptr ? read->GetCount() : 0;
}

// With last set to the position of an id, this is the index of that id's first row: blocks of 3, 2
// and 5 rows give 5 for RowCountOf(0, 2).
uint32_t ZAggregateDataSet::RowCountOf(int first, int last) const
{
    uint32_t rows = 0;
    for (int i = std::max(first, 0); i < last && i < mContainedIDs.size(); ++i) {
        rows += RowCountOf(mContainedIDs[i]);
    }
    return rows;
}

// For a trial 4 with three runs, a run parameter gets one row for each run number, while a trial
// parameter gets the number 4 three times, or once when mOneRowPerRun is off. Other source types,
// or no manager, give no rows.
ZAggregateDataSet::Rows ZAggregateDataSet::RowsOfTrial(int32_t g) const
{
    Rows rows;
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (runs == nullptr) {
        return rows;
    }
    const auto trial = static_cast<uint32_t>(g);
    if (IsRunParameter()) {
        for (int32_t run : runs->GetRunsOfTrial(trial)) {
            rows.Add(run);
        }
    } else if (IsTrialParameter()) {
        rows.Add(g, mOneRowPerRun ? static_cast<uint32_t>(std::max(runs->GetRunCountOfTrial(trial), 0)) : 1);
    }
    return rows;
}

uint32_t ZAggregateDataSet::PlaceRows(uint32_t index, const Rows& rows)
{
    if (index == GetCount()) {
        return AppendData(rows.numbers, rows.references);
    }
    return InsertDataBlockAtIndex(index, rows.numbers, rows.references);
}

// Both ends are included, so a block of n rows ends at first + n - 1 and n must be at least 1.
uint32_t ZAggregateDataSet::DeleteRows(uint32_t first, uint32_t last)
{
    QUuid record;
    return DeleteData(record, first, last, true);
}

uint32_t ZAggregateDataSet::AddContainedDataSet(const QUuid& id)
{
    if (mContainedIDs.contains(id)) {
        return DataErrorCode::NoError;
    }
    if (GetDataMeasurement() == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const ZData::IDataInfo* info = FindContained(id);
    // An aggregate (this one among them) has no trial of its own to list.
    if (info == nullptr || info->GetDataGroup() == kAggregateDataGroup) {
        return kIdNotFound;
    }
    const int32_t g = info->GetDataGroupNumber();
    // Equal trial numbers follow the ones already there.
    int position = mContainedIDs.size();
    uint32_t first = 0;
    // Finds the list position and the row index in one pass. With trials 1, 2 and 4 holding 3, 2
    // and 5 rows, a new trial 3 stops at trial 4 with position 2 and first 5, so its rows go in
    // ahead of row 5. Ids whose data set is gone are passed over and add no rows.
    for (int i = 0; i < mContainedIDs.size(); ++i) {
        const ZData::IDataInfo* other = FindContained(mContainedIDs[i]);
        if (other == nullptr) {
            continue;
        }
        if (other->GetDataGroupNumber() > g) {
            position = i;
            break;
        }
        first += RowCountOf(mContainedIDs[i]);
    }
    const Rows rows = RowsOfTrial(g);
    mContainedIDs.insert(position, id);
    return PlaceRows(first, rows);
}

uint32_t ZAggregateDataSet::AddAllTrials()
{
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (runs == nullptr) {
        return DataErrorCode::NoError;
    }
    Rows rows;
    // Ids and rows go to the end in the order the manager gives the trials, with no search for ids
    // already listed. A trial without runs is listed too, although with mOneRowPerRun it brings no
    // row.
    for (int32_t trial : runs->GetTrialNumbers()) {
        const auto number = static_cast<uint32_t>(trial);
        mContainedIDs.append(runs->GetTrialId(number));
        rows.Add(trial,
                 mOneRowPerRun ? static_cast<uint32_t>(std::max(runs->GetRunCountOfTrial(number), 0)) : 1);
    }
    if (rows.Size() == 0) {
        return DataErrorCode::NoError;
    }
    return AppendData(rows.numbers, rows.references);
}

uint32_t ZAggregateDataSet::RemoveContainedDataSet(const QUuid& id, bool keep)
{
    const int k = mContainedIDs.indexOf(id);
    if (k < 0) {
        return kIdNotFound;
    }
    if (GetDataMeasurement() == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    // Must be worked out while the id is still in the list, because the blocks before and after it
    // are found by its position k.
    const uint32_t first = RowCountOf(0, k);
    uint32_t code = DataErrorCode::NoError;
    if (IsTrialParameter() && !mOneRowPerRun) {
        code = DeleteRows(first, first);
    } else {
        const ZData::IDataInfo* info = FindContained(id);
        const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
        const int32_t b = info != nullptr && runs != nullptr
                              ? runs->GetRunCountOfTrial(static_cast<uint32_t>(info->GetDataGroupNumber()))
                              : 0;
        // With first 5 and four runs this deletes rows 5 to 8. When the data set or its runs are
        // gone the block size is taken from what remains: 14 rows with 5 after the block again
        // give 14 - 5 - 1 = 8 as the last row.
        if (b > 0) {
            code = DeleteRows(first, first + static_cast<uint32_t>(b) - 1);
        } else {
            // Everything up to the rows of the data sets after it.
            const uint32_t after = RowCountOf(k + 1, mContainedIDs.size());
            const uint32_t count = GetCount();
            if (count > after && count - after > first) {
                code = DeleteRows(first, count - after - 1);
            }
        }
    }
    mContainedIDs.removeAt(k);
    if (keep && !mRemovedIDs.contains(id)) {
        mRemovedIDs.append(id);
    }
    return code;
}

uint32_t ZAggregateDataSet::RestoreContainedDataSet(const QUuid& id)
{
    if (!mRemovedIDs.contains(id)) {
        return kIdNotFound;
    }
    // The id leaves the removed list only once adding has succeeded, so a failed restore can be
    // tried again. An id that is already contained counts as success.
    const uint32_t code = AddContainedDataSet(id);
    if (code == DataErrorCode::NoError) {
        mRemovedIDs.removeAll(id);
    }
    return code;
}

uint32_t ZAggregateDataSet::RemoveAllRows()
{
    const uint32_t count = GetCount();
    uint32_t code = DataErrorCode::NoError;
    if (count > 0) {
        code = DeleteRows(0, count - 1);
    }
    mContainedIDs.clear();
    return code;
}

uint32_t ZAggregateDataSet::SetOneRowPerRun(bool oneRowPerRun)
{
    if (oneRowPerRun == mOneRowPerRun) {
        return DataErrorCode::NoError;
    }
    // The copy is needed because RemoveAllRows clears mContainedIDs. The flag changes only between
    // removing and adding, as AddContainedDataSet uses it to size and place each block. A failing
    // id does not stop the rest, and the last failure is the one returned.
    const QList<QUuid> contained = mContainedIDs;
    uint32_t result = RemoveAllRows();
    mOneRowPerRun = oneRowPerRun;
    for (const QUuid& id : contained) {
        const uint32_t code = AddContainedDataSet(id);
        if (code != DataErrorCode::NoError) {
            result = code;
        }
    }
    return result;
}

uint32_t ZAggregateDataSet::ResyncContainedDataSet(const QUuid& id)
{
    const int k = mContainedIDs.indexOf(id);
    if (k < 0) {
        return kIdNotFound;
    }
    if (!mOneRowPerRun) {
        return DataErrorCode::NoError;
    }
    const ZData::IDataInfo* info = FindContained(id);
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (info == nullptr || runs == nullptr) {
        return kIdNotFound;
    }
    const int32_t g = info->GetDataGroupNumber();
    const Rows wanted = RowsOfTrial(g);
    const uint32_t first = RowCountOf(0, k);
    const uint32_t outside = first + RowCountOf(k + 1, mContainedIDs.size());
    const uint32_t count = GetCount();
    // The rows held for this id can't be asked from RowCountOf, which already answers with the new
    // run count, so they are the total less all other blocks. With 14 rows, first 5 and outside
    // 10, shown is 4.
    const uint32_t shown = count > outside ? count - outside : 0;
    const auto n = static_cast<uint32_t>(wanted.Size());
    if (n == shown) {
        return DataErrorCode::NoError;
    }
    // The part both versions share is overwritten in place, and just the difference is inserted or
    // deleted. With first 5 and shown 4, six wanted rows replace 5 to 8 and insert two at 9; two
    // wanted rows replace 5 and 6 and delete 7 to 8.
    const uint32_t kept = std::min(n, shown);
    if (kept > 0) {
        const Rows head = wanted.Slice(0, kept);
        const uint32_t code = ReplaceData(first, head.numbers, head.references);
        if (code != DataErrorCode::NoError) {
            return code;
        }
    }
    if (shown < n) {
        return PlaceRows(first + shown, wanted.Slice(shown, n - shown));
    }
    if (shown - n == 1) {
        return DeleteDataAtIndex(first + n);
    }
    return DeleteRows(first + n, first + shown - 1);
}
