/*
 * Owns the data sets of one measurement, registered by id, together with those deleted but still
 * restorable. New and reopened data sets come in through Enter, which takes ownership and
 * announces them. Deletion either moves a data set to the deleted list or destroys it once its
 * announcement is out. Between BeginDeferringDataSetEvents and FlushDataSetEvents the
 * announcements wait in a queue, where repeats are merged and an undone deletion is withdrawn. The
 * recording pointer shared by recording and replay owns nothing, so every removal passes through
 * LeaveRecording first. Save and Open carry the data sets, a few settings and the snapshot
 * counters through the experiment XML.
 */
#include "data/measurements/ZDataMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/xml/XmlAttributes.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/InitialCacheCapacity.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStorageCacheBase.h"
#include "data/api/IDataStorage.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHalyx.h"

#include <QDomElement>
#include <QSet>

#include <algorithm>
#include <cfloat>

namespace {

// Save and Open share these names, so changing one leaves the matching values in existing
// experiment files unread.
const QString kDataGroupAttribute = QStringLiteral("DataGroup");
const QString kNeverPreviewsAttribute = QStringLiteral("DataMeasNeverPreviews");
const QString kExpectsFramedDataAttribute = QStringLiteral("DataMeasExpectsFramedData");
const QString kDataSetElement = QStringLiteral("DataSet");
const QString kScopeMapElement = QStringLiteral("NextScopeSnapshotMap");
const QString kFFTMapElement = QStringLiteral("NextFFTSnapshotMap");
const QString kSnapshotEntryElement = QStringLiteral("NextSnapshotElement");
const QString kKeyGroupKindAttribute = QStringLiteral("KeyDataGroupType");
const QString kKeyGroupNumberAttribute = QStringLiteral("KeyDataGroupNumber");
const QString kNextNumberAttribute = QStringLiteral("DataGroupNumber");
const QString kCrossRunName = QStringLiteral("!CrossRun!");
const QString kCrossRunDeviationName = QStringLiteral("!CrossRunStandardDeviation!");

constexpr double kStorageEpsilon = 1e-9;

using SnapshotMap = std::map<std::pair<int32_t, int32_t>, int32_t>;

// A decimal attribute; numbers written unsigned by older files are taken as they wrap.
int32_t ReadSnapshotNumber(const QDomElement& element, const QString& name)
{
    // The signed reading is tried first. Text such as 4294967295 does not fit an int32_t, so it is
    // read as unsigned and wraps to -1. Text that neither reading accepts gives 0.
    const QString text = element.attribute(name);
    int32_t value = 0;
    if (XmlTextToInt(text, value)) {
        return value;
    }
    uint32_t unsignedValue = 0;
    return XmlTextToUInt(text, unsignedValue) ? static_cast<int32_t>(unsignedValue) : 0;
}

void SaveSnapshotMap(QDomElement& element, const QString& name, const SnapshotMap& map)
{
    // An empty map leaves no element behind. OpenSnapshotMap copes with that, because a missing
    // element simply has no entries.
    if (map.empty()) {
        return;
    }
    QDomElement mapElement = CreateChildElement(element, name);
    for (const auto& [key, next] : map) {
        QDomElement entry = CreateChildElement(mapElement, kSnapshotEntryElement);
        WriteIntAttribute(entry, kKeyGroupKindAttribute, key.first);
        WriteIntAttribute(entry, kKeyGroupNumberAttribute, key.second);
        WriteIntAttribute(entry, kNextNumberAttribute, next);
    }
}

// Adds to the map without clearing it; OpenSnapshotMaps empties both maps beforehand.
void OpenSnapshotMap(const QDomElement& element, const QString& name, SnapshotMap& map)
{
    const QDomElement mapElement = element.firstChildElement(name);
    for (QDomElement entry = mapElement.firstChildElement(kSnapshotEntryElement); !entry.isNull();
         entry = entry.nextSiblingElement(kSnapshotEntryElement)) {
        const std::pair<int32_t, int32_t> key(ReadSnapshotNumber(entry, kKeyGroupKindAttribute),
                                              ReadSnapshotNumber(entry, kKeyGroupNumberAttribute));
        // If a key occurs twice in the element, the later entry wins.
        map[key] = ReadSnapshotNumber(entry, kNextNumberAttribute);
    }
}

// The casts rely on mKind alone, so an entry must be queued with the argument class that belongs
// to its kind. Kinds other than the three data-set events yield a null id.
QUuid IdOfEvent(const ZDataMeasurement::PendingEvent& entry)
{
    switch (entry.mKind) {
    case ZDataMeasurement::kAddedEvent:
        return static_cast<const ZData::ZDataSetAddedEventArgs&>(*entry.mArgs).mID;
    case ZDataMeasurement::kDeletedEvent:
        return static_cast<const ZData::ZDataSetDeletedEventArgs&>(*entry.mArgs).mID;
    case ZDataMeasurement::kUndeletedEvent:
        return static_cast<const ZData::ZDataSetUndeletedEventArgs&>(*entry.mArgs).mID;
    default:
        return QUuid();
    }
}

// IsSameDataSetEvent uses the result only to compare addresses; it does not look inside the data
// set.
const ZData::IDataInfo* DataSetOfEvent(const ZDataMeasurement::PendingEvent& entry)
{
    switch (entry.mKind) {
    case ZDataMeasurement::kAddedEvent:
        return static_cast<const ZData::ZDataSetAddedEventArgs&>(*entry.mArgs).mDataInfo;
    case ZDataMeasurement::kDeletedEvent:
        return static_cast<const ZData::ZDataSetDeletedEventArgs&>(*entry.mArgs).mDataInfo;
    case ZDataMeasurement::kUndeletedEvent:
        return static_cast<const ZData::ZDataSetUndeletedEventArgs&>(*entry.mArgs).mDataInfo;
    default:
        return nullptr;
    }
}

void SetSymbolColor(ZDataSet& dataSet, const ZColor& colour)
{
    // The symbol is copied, recoloured and set back whole, so its other properties stay as they
    // were.
    ZDataSymbol symbol = dataSet.GetSymbol();
    symbol.SetColor(colour);
    dataSet.SetSymbol(symbol);
}

} // namespace

ZDataMeasurement::ZDataMeasurement(const QUuid& euid)
{
    mEUID = euid;
    mNumberFormatter.SetFixedDecimals(2);
}

ZDataMeasurement::~ZDataMeasurement()
{
    // Queued events go undelivered; what they own goes with them, and so do the data sets that a
    // concrete class left registered or deleted.
    mPendingEvents.clear();
    // The pointer does not own its data set, so it is cleared before the map destroys what it
    // points to.
    mRecordingDataSet = nullptr;
    mDataSets.clear();
    mDeletedDataSets.clear();
}

// ---- Overrides of the data-source base ----

void ZDataMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    mNumberFormatter = formatter;
}

void ZDataMeasurement::SetUsePreferredColor(bool use)
{
    // Without this return, a repeated call with false would hand out fresh default colours and
    // recolour data sets for no change.
    if (use == mUsePreferredColor) {
        return;
    }
    mUsePreferredColor = use;
    for (auto& entry : mDataSets) {
        // NextDefaultColor is asked once for each data set when the preferred colour is switched
        // off, so they do not all share one request.
        SetSymbolColor(*entry.second, use ? mPreferredColor : ZDataSymbol::NextDefaultColor());
    }
}

void ZDataMeasurement::SetPreferredColor(ZColor colour)
{
    // The colour is kept even while it is not in use; a later SetUsePreferredColor(true) applies
    // it.
    mPreferredColor = colour;
    if (!mUsePreferredColor) {
        return;
    }
    for (auto& entry : mDataSets) {
        if (entry.second->GetSymbol().GetColor() != colour) {
            SetSymbolColor(*entry.second, colour);
        }
    }
}

// Changes one data set without touching mUsePreferredColor or mPreferredColor. An unknown id or an
// unchanged colour ends the call before the repository event is raised.
void ZDataMeasurement::SetDataSetColor(const QUuid& id, ZColor colour)
{
    ZDataSet* dataSet = GetDataSet(id);
    if (dataSet == nullptr || dataSet->GetSymbol().GetColor() == colour) {
        return;
    }
    SetSymbolColor(*dataSet, colour);
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository != nullptr && repository->DataSourceColorChanged.HasHandlers()) {
        ZData::ZDataSourceColorChangedEventArgs args(GetDataSourceInterface(), id, colour);
        repository->DataSourceColorChanged.Raise(*repository, args);
    }
}

void ZDataMeasurement::UsePreferredColor(ZColor colour)
{
    // The flag has to be set first, because SetPreferredColor stops after storing the colour while
    // the flag is off. Going through SetUsePreferredColor instead would first paint every data set
    // in the old preferred colour.
    mUsePreferredColor = true;
    SetPreferredColor(colour);
}

void ZDataMeasurement::SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>& symbols)
{
    // The flag is cleared directly, since SetUsePreferredColor(false) would give every data set a
    // new default colour. Here the data sets missing from the map keep the symbol they have, and
    // ids that are not registered are passed over.
    mUsePreferredColor = false;
    for (auto it = symbols.cbegin(); it != symbols.cend(); ++it) {
        if (ZDataSet* dataSet = GetDataSet(it.key())) {
            dataSet->SetSymbol(it.value());
        }
    }
}

// ---- Lookup ----

ZDataSet* ZDataMeasurement::GetDataSet(const QUuid& id) const
{
    // A data set opened without an id sits in the map under the null key; this check keeps it from
    // being returned for a null id.
    if (id.isNull()) {
        return nullptr;
    }
    const auto it = mDataSets.find(id);
    return it != mDataSets.end() ? it->second.get() : nullptr;
}

ZData::IDataInfo* ZDataMeasurement::GetDataInfo(const QUuid& id) const
{
    return GetDataSet(id);
}

ZData::IDataRead* ZDataMeasurement::GetDataRead(const QUuid& id) const
{
    ZDataSet* dataSet = GetDataSet(id);
    return dataSet != nullptr ? dataSet->GetDataRead() : nullptr;
}

ZData::IDataInfo* ZDataMeasurement::FindDataSet(int32_t groupKind, int32_t groupNumber) const
{
    return FindDataSetByGroup(groupKind, groupNumber);
}

// Looks through the registered data sets only, including the automatic one. Where several share
// the kind and number, the first in the map's order is returned; GroupIndex keeps the last one
// instead.
ZDataSet* ZDataMeasurement::FindDataSetByGroup(int32_t groupKind, int32_t groupNumber) const
{
    for (const auto& entry : mDataSets) {
        if (entry.second->GetDataGroup() == groupKind && entry.second->GetDataGroupNumber() == groupNumber) {
            return entry.second.get();
        }
    }
    return nullptr;
}

ZDataSet* ZDataMeasurement::FindDataSetByName(const QString& name) const
{
    for (const auto& entry : mDataSets) {
        if (entry.second->GetName() == name) {
            return entry.second.get();
        }
    }
    return nullptr;
}

// Latest means the highest group number, not the most recent arrival: with numbers 3, 7 and 5 in
// the group, the id of 7 is returned. The automatic data set is left out, and a group without data
// sets gives a null id.
QUuid ZDataMeasurement::GetLatestDataSetID(int32_t groupKind) const
{
    const auto index = GroupIndex(kOrdinaryDataSets, false);
    const auto group = index.find(groupKind);
    return group != index.end() && !group->second.empty() ? group->second.rbegin()->second : QUuid();
}

ZData::IDataRead* ZDataMeasurement::GetLatestDataRead(int32_t groupKind) const
{
    const QUuid id = GetLatestDataSetID(groupKind);
    return id.isNull() ? nullptr : GetDataRead(id);
}

QUuid ZDataMeasurement::GetDefaultLatestDataSetID() const
{
    return GetLatestDataSetID(GetDataGroup());
}

ZDataSet* ZDataMeasurement::GetDeletedDataSet(const QUuid& id) const
{
    // Searched from the back because one id can be in the list several times, and the newest
    // deletion is the one wanted.
    for (auto it = mDeletedDataSets.rbegin(); it != mDeletedDataSets.rend(); ++it) {
        if ((*it)->GetDataSetID() == id) {
            return it->get();
        }
    }
    return nullptr;
}

ZDataSet* ZDataMeasurement::FindDeletedDataSet(int32_t groupKind, int32_t groupNumber) const
{
    for (auto it = mDeletedDataSets.rbegin(); it != mDeletedDataSets.rend(); ++it) {
        if ((*it)->GetDataGroupNumber() == groupNumber) {
            return (*it)->GetDataGroup() == groupKind ? it->get() : nullptr;
        }
    }
    return nullptr;
}

bool ZDataMeasurement::HasData() const
{
    return std::any_of(mDataSets.begin(), mDataSets.end(),
                       [](const auto& entry) { return entry.second->GetCount() > 0; });
}

ZData::IDataEdit* ZDataMeasurement::GetOptionalDataAccess(const QUuid&)
{
    return nullptr;
}

ZDataSetAdapter* ZDataMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    ZDataSet* dataSet = GetDataSet(id);
    return dataSet != nullptr ? new ZDataSetAdapter(dataSet) : nullptr;
}

int32_t ZDataMeasurement::GetStorageKind(int32_t) const
{
    return 0;
}

uint32_t ZDataMeasurement::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const
{
    // Both outputs are cleared along with the error code, so a caller does not go on with values
    // left from an earlier call.
    minimum.Clear();
    maximum.Clear();
    return DataErrorCode::UndefinedResult;
}

int32_t ZDataMeasurement::GetIndependentSource(const QUuid&, QUuid&) const
{
    return 0;
}

int32_t ZDataMeasurement::GetIndependentSource(QUuid&) const
{
    return 0;
}

// ---- Lists and counts ----

bool ZDataMeasurement::IsSelected(const QUuid& id, int32_t flags)
{
    // The automatic data set is recognised by its fixed id, not by its group. Other bits, such as
    // kSkipPlaceholderRun, have no effect here, and flags with neither selection bit choose
    // nothing.
    const bool automatic = id == FixedIds::kAutomaticDataSetID;
    return ((flags & kOrdinaryDataSets) != 0 && !automatic) ||
           ((flags & kAutomaticDataSet) != 0 && automatic);
}

// Builds a fresh index from group kind to group number to id. Both levels are ordered maps, and
// the listing methods get their order from that. The result is a copy, so callers may change
// mDataSets while they walk it.
std::map<int32_t, std::map<int32_t, QUuid>> ZDataMeasurement::GroupIndex(int32_t flags,
                                                                         bool skipPlaceholderRun) const
{
    std::map<int32_t, std::map<int32_t, QUuid>> index;
    for (const auto& [id, dataSet] : mDataSets) {
        if (!IsSelected(id, flags)) {
            continue;
        }
        const int32_t kind = dataSet->GetDataGroup();
        const int32_t number = dataSet->GetDataGroupNumber();
        if (skipPlaceholderRun && kind == kRunDataGroup && number == kPlaceholderRunNumber) {
            continue;
        }
        // Data sets with the same kind and number overwrite each other here, so the index names
        // only the last one visited. Code that must reach every data set, as Save and
        // DeleteAllDataSets do, has to go through mDataSets as well.
        index[kind][number] = id;
    }
    return index;
}

// The ids come ordered by group kind, then by group number: (1, 4), (2, 1) and (1, 2) are listed
// as (1, 2), (1, 4), (2, 1). The placeholder run is included whatever the flags say.
void ZDataMeasurement::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    ids.clear();
    for (const auto& group : GroupIndex(flags, false)) {
        for (const auto& entry : group.second) {
            ids.append(entry.second);
        }
    }
}

void ZDataMeasurement::GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const
{
    dataSets.clear();
    QList<QUuid> ids;
    GetDataSetIDs(ids, flags);
    for (const QUuid& id : ids) {
        // A data set opened without an id is kept but cannot be looked up.
        if (ZDataSet* dataSet = GetDataSet(id)) {
            dataSets.append(dataSet);
        }
    }
}

void ZDataMeasurement::GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const
{
    QList<ZDataSet*> stored;
    GetDataSets(stored, flags);
    dataSets.clear();
    dataSets.reserve(stored.size());
    for (ZDataSet* dataSet : stored) {
        dataSets.append(dataSet);
    }
}

int32_t ZDataMeasurement::GetDataSetCount(int32_t flags) const
{
    // Counts the map itself, so the result can exceed the length of the list from GetDataSetIDs:
    // two data sets with the same kind and number count as 2 but are listed once.
    if (flags == kAllDataSets) {
        return static_cast<int32_t>(mDataSets.size());
    }
    return static_cast<int32_t>(std::count_if(mDataSets.begin(), mDataSets.end(), [flags](const auto& entry) {
        return IsSelected(entry.first, flags);
    }));
}

void ZDataMeasurement::GetDataSetIDsOfGroup(QList<QUuid>& ids, int32_t groupKind, int32_t flags) const
{
    ids.clear();
    // Unlike GetDataSetIDs, this method honours kSkipPlaceholderRun.
    const auto index = GroupIndex(flags, (flags & kSkipPlaceholderRun) != 0);
    const auto group = index.find(groupKind);
    if (group == index.end()) {
        return;
    }
    for (const auto& entry : group->second) {
        ids.append(entry.second);
    }
}

// Appends to the caller's list without clearing it, so numbers can be gathered over several calls.
// A number already present is not added again, and the result is not sorted.
void ZDataMeasurement::CollectRunNumbers(std::vector<int32_t>& runNumbers, int32_t flags) const
{
    const bool skipPlaceholderRun = (flags & kSkipPlaceholderRun) != 0;
    for (const auto& [id, dataSet] : mDataSets) {
        const int32_t number = dataSet->GetDataGroupNumber();
        if (!IsSelected(id, flags) || dataSet->GetDataGroup() != kRunDataGroup ||
            (skipPlaceholderRun && number == kPlaceholderRunNumber)) {
            continue;
        }
        if (std::find(runNumbers.begin(), runNumbers.end(), number) == runNumbers.end()) {
            runNumbers.push_back(number);
        }
    }
}

// ---- Creation and registration ----

void ZDataMeasurement::AddDataSet(ZDataSet* dataSet)
{
    // The reserved standard-deviation data set comes with the cross-run one and is not announced.
    Enter(dataSet, dataSet != nullptr && dataSet->GetDataGroup() != kCrossRunDeviationDataGroup);
}

// Takes ownership and announces the data set whatever its group kind, where AddDataSet stays
// silent for the cross-run deviation group.
void ZDataMeasurement::RegisterDataSet(ZDataSet* dataSet)
{
    Enter(dataSet, true);
}

// Takes ownership of the data set under its current id, so the id must be final before the call. A
// new id is inserted, another data set with the same id is replaced, and a data set that is
// already registered is only announced again. Null is ignored.
void ZDataMeasurement::Enter(ZDataSet* dataSet, bool announce)
{
    if (dataSet == nullptr) {
        return;
    }
    const QUuid id = dataSet->GetDataSetID();
    auto it = mDataSets.find(id);
    if (it == mDataSets.end()) {
        mDataSets.emplace(id, std::unique_ptr<ZDataSet>(dataSet));
    } else if (it->second.get() != dataSet) {
        // The data set it replaces goes for good.
        std::unique_ptr<ZDataSet> old = std::move(it->second);
        // The new data set is in place before the old one's deletion is announced, so a listener
        // that looks the id up finds the new one. The old one is passed on as owner, which makes
        // its deletion final.
        it->second.reset(dataSet);
        LeaveRecording(*old);
        ZDataSet* target = old.get();
        AnnounceDeletion(id, target, std::move(old));
    }
    if (announce) {
        // Comes last, so that after a replacement the deletion is announced or queued ahead of the
        // addition.
        AnnounceAdded(*dataSet);
    }
}

// The arguments carry a plain pointer to the data set; ownership stays with mDataSets.
void ZDataMeasurement::AnnounceAdded(ZDataSet& dataSet)
{
    auto args = std::make_unique<ZData::ZDataSetAddedEventArgs>(
        dataSet.GetDataSetID(), dataSet.GetDataGroup(), dataSet.GetDataGroupNumber(), &dataSet);
    if (mDeferringEvents) {
        QueueDataSetEvent(kAddedEvent, std::move(args));
    } else {
        RaiseDataSetAdded(*args);
    }
}

void ZDataMeasurement::CreateStorages(int32_t independentType, int32_t storageKind,
                                      IDataStorage*& independent, IDataStorage*& dependent, double interval,
                                      bool regular)
{
    // Frames of a scope-style display are short: the hardware's frame mode asks for its own room.
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Both the hardware root and its trigger state may be absent; the capacity is then worked out
    // as for unframed data.
    const Halyx::IFrameMode* frames = root != nullptr ? root->GetTriggerState() : nullptr;
    const bool framed = frames != nullptr && frames->IsFrameMode();
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // Without a repository the capacity is computed directly, with 0 as the first argument.
    const uint32_t capacity = repository != nullptr ? repository->GetInitialCacheCapacity(interval, framed)
                                                    : ComputeInitialCacheCapacity(0, interval, framed);
    dependent = StorageFactory::CreateStorageCache(storageKind, capacity, kStorageEpsilon, false, false);
    // Evenly spaced values of type 1 need only their interval, so no capacity is passed. With type
    // 1, regular set and an interval of 0.05, an interval cache for 0.05 is made; if regular is
    // false or the type differs, the independent values get an ordinary value cache.
    if (independentType == 1 && regular) {
        independent = StorageFactory::CreateIntervalCache(interval);
    } else {
        independent = StorageFactory::CreateStorageCache(StorageFactoryCode::ValueCache, capacity,
                                                         kStorageEpsilon, false, false);
    }
}

void ZDataMeasurement::CreateDataSetStorages(int32_t independentType, IDataStorage*& independent,
                                             IDataStorage*& dependent, double interval, bool regular)
{
    // The kind of the dependent storage comes from GetStorageKind, whereas CreateDataSet always
    // asks for a value cache.
    CreateStorages(independentType, GetStorageKind(independentType), independent, dependent, interval,
                   regular);
}

void ZDataMeasurement::CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber,
                                     int32_t independentType)
{
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    CreateStorages(independentType, StorageFactoryCode::ValueCache, independent, dependent, 0.0, false);
    // The id works both ways: a null one is replaced by a new id that the caller gets back, and a
    // given one is used as it is. If that id is already registered, Enter replaces the data set
    // that holds it.
    if (id.isNull()) {
        id = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    auto* dataSet = new ZDataSet(id, groupNumber, kCreatedDataGroup, false, independentType, independent,
                                 dependent, this);
    // The number is filled in only where the template has a place for it, since arg() on a string
    // without a marker logs a warning. "Copy %1" with group number 3 becomes "Copy 3"; "Copy"
    // stays "Copy".
    dataSet->SetName(nameTemplate.contains(QLatin1String("%1")) ? nameTemplate.arg(groupNumber)
                                                                : nameTemplate);
    RegisterDataSet(dataSet);
}

QUuid ZDataMeasurement::CreateDataSetWithStorages(int32_t groupKind, int32_t groupNumber, const QUuid& id,
                                                  const QString& name, int32_t independentType, bool readOnly,
                                                  IDataStorage* independent, IDataStorage* dependent,
                                                  double zeroOffset)
{
    const QUuid dataSetId = id.isNull() ? ZExperimentUIDManager::GetInstance()->CreateUID() : id;
    auto* dataSet = new ZDataSet(dataSetId, groupNumber, groupKind, readOnly, independentType, independent,
                                 dependent, this);
    dataSet->SetName(name);
    // Name and zero offset are set before registration, because the announcement may reach
    // listeners during that call and they should see the finished data set.
    dataSet->SetZeroOffsetValue(zeroOffset);
    RegisterDataSet(dataSet);
    return dataSetId;
}

// Returns the registered data set of the id, or creates and announces one. The returned pointer
// stays owned by the measurement.
ZDataSet* ZDataMeasurement::GetOrCreateDataSet(int32_t groupKind, int32_t groupNumber, QUuid& id)
{
    // The id is written back, so a caller that passed a null id learns that it got the all-runs
    // data set.
    if (id.isNull()) {
        id = FixedIds::kAllRunsDataSetID;
    }
    // An existing data set is returned as it is: the group arguments are not compared with it, and
    // nothing is announced.
    if (ZDataSet* existing = GetDataSet(id)) {
        return existing;
    }
    ZDataSet* dataSet = nullptr;
    if (IsRunParameterSourceType(GetDataSourceType()) || IsTrialParameterSourceType(GetDataSourceType())) {
        // For parameter sources the group kind is not used, and the group number matters only as
        // to whether it is the placeholder run.
        dataSet =
            ParameterDataSets::CreateRunControlDataSet(*this, id, groupNumber != kPlaceholderRunNumber, 0);
    } else {
        dataSet = ParameterDataSets::CreateRunReferenceDataSet(*this, groupKind, groupNumber, id);
    }
    RegisterDataSet(dataSet);
    // The listing is ordered by trial: a run moved to another trial moves in it too. The event
    // library ignores a second subscription of the same handler.
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        repository->RunMovedToTrial.AddHandler(
            MakeDelegate(this, &ZDataMeasurement::OnRunMovedBetweenTrials));
        mSubscribedToTrialControl = true;
    }
    return dataSet;
}

void ZDataMeasurement::OnRunMovedBetweenTrials(ZData::IRepository&, ZData::ZRunMovedToTrialEventArgs&)
{
    // A moved run is treated like a delivered addition, which refills the all-runs data set. The
    // base hook does not look at the kind passed.
    OnDataSetEventDelivered(kAddedEvent);
}

void ZDataMeasurement::CreateReservedDataSets()
{
    // Only the cross-run group is checked, because the deviation data set is created in the same
    // call. Repeated calls therefore create nothing more.
    const bool exists = std::any_of(mDataSets.begin(), mDataSets.end(), [](const auto& entry) {
        return entry.second->GetDataGroup() == kCrossRunDataGroup;
    });
    if (exists) {
        return;
    }
    const int32_t type = GetIndependentVariableType();
    const auto addReserved = [this, type](int32_t kind, int32_t number, const QString& name) {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        CreateDataSetStorages(type, independent, dependent, 0.0, false);
        // Each reserved data set gets a fresh id, so it has to be found by its group or name and
        // not by a fixed id.
        auto* dataSet = new ZDataSet(ZExperimentUIDManager::GetInstance()->CreateUID(), number, kind, false,
                                     type, independent, dependent, this);
        dataSet->SetName(name);
        AddDataSet(dataSet);
    };
    addReserved(kCrossRunDataGroup, kCrossRunGroupNumber, kCrossRunName);
    addReserved(kCrossRunDeviationDataGroup, kCrossRunDeviationGroupNumber, kCrossRunDeviationName);
}

// ---- Deletion ----

std::unique_ptr<ZDataSet> ZDataMeasurement::TakeDeletedDataSet(const QUuid& id)
{
    // Goes from the newest to the oldest, so that of several deletions of one id the last is taken
    // first.
    for (auto it = mDeletedDataSets.rbegin(); it != mDeletedDataSets.rend(); ++it) {
        if ((*it)->GetDataSetID() == id) {
            std::unique_ptr<ZDataSet> taken = std::move(*it);
            // A reverse iterator's base() is the element after the one it stands for, so it is
            // advanced once before converting. With three entries and a match on the last,
            // it.base() is the end, while std::next(it).base() is the third entry.
            mDeletedDataSets.erase(std::next(it).base());
            return taken;
        }
    }
    return nullptr;
}

void ZDataMeasurement::AnnounceDeletion(const QUuid& id, ZDataSet* dataSet,
                                        std::unique_ptr<ZDataSet> finalOwner)
{
    // Ownership decides the kind of deletion: an empty owner means that the deleted list still
    // holds the data set and the deletion can be undone; a filled one means that it goes for good.
    const bool undoable = finalOwner == nullptr;
    auto args = std::make_unique<ZData::ZDataSetDeletedEventArgs>(id, dataSet, undoable);
    if (mDeferringEvents) {
        // The queue entry takes the owner along, so that a finally deleted data set still exists
        // when its announcement is delivered.
        QueueDataSetEvent(kDeletedEvent, std::move(args), std::move(finalOwner));
        return;
    }
    RaiseDataSetDeleted(*args);
    // A final deletion destroys the data set here, after the announcement.
}

void ZDataMeasurement::LeaveRecording(ZDataSet& dataSet)
{
    // Any other data set leaves the recording state untouched, so this can be called for every one
    // that is removed.
    if (&dataSet != mRecordingDataSet) {
        return;
    }
    // A data set that leaves the measurement leaves the replay as well: it may outlive the control
    // in the undo history, and would otherwise keep showing only the replayed values.
    if (mInReplay) {
        dataSet.DetachReplayControl();
    }
    mRecordingDataSet = nullptr;
}

// Works in two steps: the registered data set of the id is removed, then, for a final deletion
// only, one entry of the deleted list. A final deletion can thus produce two announcements for one
// id, and an unknown id produces none.
void ZDataMeasurement::DeleteDataSet(const QUuid& dataSetId, bool undoable)
{
    // A copy: the caller's id may live in the entry that goes.
    const QUuid id = dataSetId;
    const auto it = mDataSets.find(id);
    if (it != mDataSets.end()) {
        // The data set leaves the map before anything is announced, so listeners no longer find it
        // under its id.
        std::unique_ptr<ZDataSet> dataSet = std::move(it->second);
        mDataSets.erase(it);
        LeaveRecording(*dataSet);
        ZDataSet* target = dataSet.get();
        if (undoable) {
            // The deleted list owns it; the announcement only names it.
            mDeletedDataSets.push_back(std::move(dataSet));
        }
        // After an undoable deletion the pointer has been moved into the deleted list and is empty
        // here, which AnnounceDeletion takes as undoable. Otherwise it still owns the data set and
        // hands it over.
        AnnounceDeletion(id, target, std::move(dataSet));
    }
    if (undoable) {
        return;
    }
    // One step of the undo history is dropped: the newest deleted data set of the id goes for good.
    // Older ones belong to steps that can still be undone.
    if (std::unique_ptr<ZDataSet> deleted = TakeDeletedDataSet(id)) {
        ZDataSet* target = deleted.get();
        AnnounceDeletion(id, target, std::move(deleted));
    }
}

// Brings back the newest deleted data set of the id. When nothing with that id has been deleted,
// the call does nothing.
void ZDataMeasurement::UndeleteDataSet(const QUuid& dataSetId)
{
    const QUuid id = dataSetId;
    // A deletion still in the queue never was: withdraw it silently.
    for (auto it = mPendingEvents.begin(); it != mPendingEvents.end(); ++it) {
        PendingEvent& entry = **it;
        if (entry.mKind != kDeletedEvent) {
            continue;
        }
        const auto& args = static_cast<const ZData::ZDataSetDeletedEventArgs&>(*entry.mArgs);
        // Only an undoable deletion can be withdrawn, and only while the id is free; otherwise the
        // restored data set would clash with the one that took its place.
        if (!args.mUndoable || args.mID != id || mDataSets.count(id) != 0) {
            continue;
        }
        std::unique_ptr<ZDataSet> dataSet = TakeDeletedDataSet(id);
        if (dataSet == nullptr) {
            continue;
        }
        // While deferring, deleting and then undeleting X leaves no trace: the queued entry is
        // removed, X returns to the map, and listeners hear of neither. The erase invalidates the
        // iterator, so the method has to return instead of going on with the loop.
        mPendingEvents.erase(it);
        mDataSets.emplace(id, std::move(dataSet));
        return;
    }
    std::unique_ptr<ZDataSet> dataSet = TakeDeletedDataSet(id);
    if (dataSet == nullptr) {
        return;
    }
    if (mDataSets.count(id) != 0) {
        // Another data set holds the id now: the deleted one stays deleted.
        mDeletedDataSets.push_back(std::move(dataSet));
        return;
    }
    ZDataSet* restored = dataSet.get();
    mDataSets.emplace(id, std::move(dataSet));
    auto args = std::make_unique<ZData::ZDataSetUndeletedEventArgs>(id, restored);
    if (mDeferringEvents) {
        QueueDataSetEvent(kUndeletedEvent, std::move(args));
    } else {
        RaiseDataSetUndeleted(*args);
    }
}

void ZDataMeasurement::DeleteAllDataSets()
{
    // Each pass removes the newest deleted data set of that id, so the list shrinks and the loop
    // ends. A registered data set with the same id goes in the same call.
    while (!mDeletedDataSets.empty()) {
        DeleteDataSet(mDeletedDataSets.back()->GetDataSetID(), false);
    }
    // The ids are copied before deleting, because each deletion changes the map.
    QList<QUuid> ids;
    GetDataSetIDs(ids, kAllDataSets);
    for (const QUuid& id : ids) {
        DeleteDataSet(id, false);
    }
    // Data sets that share a group with another one are not listed; they go as well.
    while (!mDataSets.empty()) {
        DeleteDataSet(mDataSets.begin()->first, false);
    }
}

// ---- Deferred data-set events ----

void ZDataMeasurement::BeginDeferringDataSetEvents()
{
    // A plain flag, not a counter: after two calls, a single FlushDataSetEvents ends the deferral.
    mDeferringEvents = true;
}

bool ZDataMeasurement::IsSameDataSetEvent(const PendingEvent* queued, const PendingEvent* added) const
{
    if (queued == nullptr || added == nullptr || queued->mKind != added->mKind) {
        return false;
    }
    // Queued events of other kinds are never merged, so each of them is delivered.
    if (queued->mKind != kAddedEvent && queued->mKind != kDeletedEvent && queued->mKind != kUndeletedEvent) {
        return false;
    }
    if (IdOfEvent(*queued) != IdOfEvent(*added)) {
        return false;
    }
    // Another data set that took the id over is news of its own; deletions of one id are merged.
    return queued->mKind == kDeletedEvent || DataSetOfEvent(*queued) == DataSetOfEvent(*added);
}

// Puts an announcement at the end of the queue unless an equal one is waiting already. The waiting
// entry then keeps its place and its arguments, and the new one is dropped.
void ZDataMeasurement::QueueDataSetEvent(int32_t kind, std::unique_ptr<ZEventArgs> args,
                                         std::unique_ptr<ZDataSet> finallyDeleted)
{
    auto entry = std::make_unique<PendingEvent>();
    entry->mKind = kind;
    entry->mArgs = std::move(args);
    entry->mFinallyDeleted = std::move(finallyDeleted);
    for (auto& queued : mPendingEvents) {
        if (!IsSameDataSetEvent(queued.get(), entry.get())) {
            continue;
        }
        if (entry->mFinallyDeleted != nullptr) {
            // A final deletion after a queued undoable one of the same id: the queued entry becomes
            // the final one and destroys the data set once delivered.
            auto& queuedArgs = static_cast<ZData::ZDataSetDeletedEventArgs&>(*queued->mArgs);
            queuedArgs.mUndoable = false;
            if (queued->mFinallyDeleted == nullptr) {
                // The announcement must name the data set that this entry now owns, since that is
                // the one destroyed after delivery.
                queuedArgs.mDataInfo = entry->mFinallyDeleted.get();
                queued->mFinallyDeleted = std::move(entry->mFinallyDeleted);
            } else {
                // Another data set of the same id already goes: this one goes with it.
                queued->mAlsoDeleted.push_back(std::move(entry->mFinallyDeleted));
            }
        }
        return;
    }
    mPendingEvents.push_back(std::move(entry));
}

void ZDataMeasurement::DeliverPending(PendingEvent& entry)
{
    switch (entry.mKind) {
    case kAddedEvent:
        RaiseDataSetAdded(static_cast<ZData::ZDataSetAddedEventArgs&>(*entry.mArgs));
        OnDataSetEventDelivered(kAddedEvent);
        break;
    case kDeletedEvent:
        RaiseDataSetDeleted(static_cast<ZData::ZDataSetDeletedEventArgs&>(*entry.mArgs));
        // The data sets are destroyed only after listeners have heard of the deletion, and before
        // the hook runs, so the refill in OnDataSetEventDelivered works without them.
        entry.mFinallyDeleted.reset();
        entry.mAlsoDeleted.clear();
        OnDataSetEventDelivered(kDeletedEvent);
        break;
    case kUndeletedEvent:
        RaiseDataSetUndeleted(static_cast<ZData::ZDataSetUndeletedEventArgs&>(*entry.mArgs));
        OnDataSetEventDelivered(kUndeletedEvent);
        break;
    default:
        // Kinds unknown to this switch are handed over whole, as their arguments cannot be
        // interpreted here.
        OnQueuedEvent(entry);
        break;
    }
}

void ZDataMeasurement::FlushDataSetEvents()
{
    // Cleared first, so that events caused by the handlers below go out at once and do not join
    // the queue being emptied.
    mDeferringEvents = false;
    while (!mPendingEvents.empty()) {
        // The entry leaves the queue before delivery. A handler may itself change the queue, for
        // example through UndeleteDataSet, and must not be able to remove the entry in use.
        std::unique_ptr<PendingEvent> entry = std::move(mPendingEvents.front());
        mPendingEvents.pop_front();
        DeliverPending(*entry);
    }
}

void ZDataMeasurement::OnDataSetEventDelivered(int32_t)
{
    // The all-runs data set summarises the others, so it is filled again after each delivered
    // event. Measurements without one do nothing here.
    if (ZDataSet* allRuns = GetDataSet(FixedIds::kAllRunsDataSetID)) {
        ParameterDataSets::FillParameterDataSet(*this, *allRuns);
    }
}

// ---- Recording and replay ----

int32_t ZDataMeasurement::BeginRecording(const QUuid&, int32_t, int32_t, int32_t mode, double, bool, double,
                                         bool)
{
    // The base only notes the mode and returns it; the remaining arguments have no effect at this
    // level.
    mRecordingMode = mode;
    return mode;
}

int32_t ZDataMeasurement::BeginRecordingWithoutStream(const QUuid&, int32_t, int32_t, int32_t mode)
{
    mRecordingMode = mode;
    return mode;
}

void ZDataMeasurement::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    // An unknown or null id leaves no recording data set, and IsRecordingManually then answers
    // false.
    mRecordingDataSet = GetDataSet(id);
    mRecordingMode = mode;
}

void ZDataMeasurement::SetRecordingMode(double, double, int32_t mode, double)
{
    mRecordingMode = mode;
}

uint32_t ZDataMeasurement::ReplaceRecordedValue(uint32_t, const ZStoredValue&)
{
    return DataErrorCode::NoError;
}

void ZDataMeasurement::EndRecording(double)
{
    // Mode and limit flags are reset, but mRecordingDataSet stays set. The zero mode is enough to
    // make IsRecordingManually false.
    mRecordingMode = 0;
    mHasRecordingEndLimit = false;
    mRecordingEndLimitReached = false;
}

void ZDataMeasurement::EndRecordingWithoutLimit()
{
    EndRecording(DBL_MAX);
}

// Makes the data set follow the control; the control itself stays owned by the caller's side.
// Attaching again for the data set already in replay just passes it the new control.
void ZDataMeasurement::AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control)
{
    mReplayDataSetID = id;
    mReplayControl = control;
    ZDataSet* dataSet = GetDataSet(id);
    // The data set replayed so far stops following the control, which may go before it does.
    if (mInReplay && mRecordingDataSet != nullptr && mRecordingDataSet != dataSet) {
        mRecordingDataSet->DetachReplayControl();
        mRecordingDataSet = nullptr;
        mInReplay = false;
    }
    // Only data sets with independent type 1 that do not belong to the created group can follow a
    // replay. For others, and for an unknown id, no data set is attached.
    if (dataSet != nullptr && dataSet->GetIndVarType() == 1 && dataSet->GetDataGroup() != kCreatedDataGroup) {
        mRecordingDataSet = dataSet;
        mInReplay = true;
        dataSet->AttachReplayControl(control);
    }
}

void ZDataMeasurement::DetachReplayControl()
{
    if (!mInReplay) {
        return;
    }
    mReplayControl = nullptr;
    mInReplay = false;
    // LeaveRecording clears this pointer without ending the replay, so it can be null here when
    // the replayed data set was removed in the meantime.
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->DetachReplayControl();
    }
    mRecordingDataSet = nullptr;
    mReplayDataSetID = QUuid();
}

// ---- Cross-run hooks ----

void ZDataMeasurement::RefreshCrossRunData(const std::vector<int32_t>& runNumbers)
{
    // The reserved data sets have to exist before the repository is asked to update them; if they
    // do already, this call does nothing.
    CreateReservedDataSets();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->UpdateCrossRunDataSource(mEUID, runNumbers);
    }
}

void ZDataMeasurement::UpdateCrossRunDataSource(int32_t value, bool flag)
{
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->UpdateCrossRunDataSource(mEUID, value, flag);
    }
}

// ---- Snapshot numbers ----

int32_t ZDataMeasurement::NextSnapshotNumber(int32_t keyGroupKind, int32_t keyGroupNumber,
                                             int32_t snapshotKind)
{
    SnapshotMap* map = snapshotKind == kScopeSnapshot ? &mNextScopeSnapshotMap
                       : snapshotKind == kFFTSnapshot ? &mNextFFTSnapshotMap
                                                      : nullptr;
    // Other snapshot kinds keep no counter and always get 1.
    if (map == nullptr) {
        return 1;
    }
    // The map holds the last number given out. The first request for a key inserts 1 and returns
    // it; later ones add 1 first. If 3 was saved with the experiment, the next request after
    // reopening returns 4.
    const auto [it, inserted] = map->emplace(std::make_pair(keyGroupKind, keyGroupNumber), 1);
    if (!inserted) {
        ++it->second;
    }
    return it->second;
}

// ---- IDataSetContainer ----

void ZDataMeasurement::OnStorageError()
{
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        // The error is not handled on the spot; the repository is only asked to queue its deferred
        // work.
        repository->QueueDeferredWork();
    }
}

bool ZDataMeasurement::IsRecordingManually() const
{
    // A matching mode alone is not enough, because the mode can be set without a recording data
    // set; the data set must also be recording live.
    return mRecordingDataSet != nullptr && mRecordingDataSet->IsLiveRecording() &&
           (mRecordingMode == 2 || mRecordingMode == 4);
}

void ZDataMeasurement::OnRecordingEndLimitReached()
{
    // The flag is set before the repository is notified, so code that runs in response already
    // sees the limit as reached. EndRecording clears it.
    mRecordingEndLimitReached = true;
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        repository->NotifyDataTimerIfIdle();
    }
}

ZColor ZDataMeasurement::GetNewDataSetColor() const
{
    return mUsePreferredColor ? mPreferredColor : ZColor();
}

// ---- Experiment XML ----

bool ZDataMeasurement::IsStorable(const ZDataSet& dataSet)
{
    // Automatic and preview data sets are left out of the file, so they are absent after
    // reopening.
    return dataSet.GetDataSetID() != FixedIds::kAutomaticDataSetID &&
           dataSet.GetDataGroup() != kPreviewDataGroup;
}

bool ZDataMeasurement::Save(QDomElement& element)
{
    // A data set whose values could not all be stored fails the save, so that no file is taken for whole
    // that lacks them.
    bool saved = ZDataSource::Save(element);
    WriteIntAttribute(element, kDataGroupAttribute, mDataGroup);
    WriteBoolAttribute(element, kNeverPreviewsAttribute, mNeverPreviews);
    WriteBoolAttribute(element, kExpectsFramedDataAttribute, mExpectsFramedData);
    if (SavesDataSets()) {
        QList<QUuid> ids;
        GetDataSetIDs(ids, kAllDataSets);
        // Data sets that share a group kind and number with a listed one are not listed; they are
        // saved after the listed ones, so that reopening brings every data set back.
        const QSet<QUuid> listed(ids.begin(), ids.end());
        for (const auto& entry : mDataSets) {
            if (!listed.contains(entry.first)) {
                ids.append(entry.first);
            }
        }
        for (const QUuid& id : ids) {
            ZDataSet* dataSet = GetDataSet(id);
            if (dataSet != nullptr && IsStorable(*dataSet)) {
                QDomElement child = CreateChildElement(element, kDataSetElement);
                // Save stands on the left of the && on purpose: it runs for every data set even
                // after one has failed, so the file still gets all that can be written while the
                // result stays false.
                saved = dataSet->Save(child) && saved;
            }
        }
    }
    SaveSnapshotMaps(element);
    return saved;
}

void ZDataMeasurement::SaveSnapshotMaps(QDomElement& element) const
{
    SaveSnapshotMap(element, kScopeMapElement, mNextScopeSnapshotMap);
    SaveSnapshotMap(element, kFFTMapElement, mNextFFTSnapshotMap);
}

void ZDataMeasurement::OpenSnapshotMaps(const QDomElement& element)
{
    // Both maps are emptied first. An element without a map then leaves no counters from the
    // previous contents.
    mNextScopeSnapshotMap.clear();
    mNextFFTSnapshotMap.clear();
    OpenSnapshotMap(element, kScopeMapElement, mNextScopeSnapshotMap);
    OpenSnapshotMap(element, kFFTMapElement, mNextFFTSnapshotMap);
}

// Replaces the whole contents with what the element holds. Missing or unreadable settings fall
// back to 0 or false, and the result is true in every case.
bool ZDataMeasurement::Open(const QDomElement& element)
{
    ZDataSource::Open(element);
    int group = 0;
    mDataGroup = ReadIntAttribute(element, kDataGroupAttribute, group) ? group : 0;
    bool flag = false;
    mNeverPreviews = ReadBoolAttribute(element, kNeverPreviewsAttribute, flag) && flag;
    // Reset so that the value read for the previous attribute cannot carry over into this one.
    flag = false;
    mExpectsFramedData = ReadBoolAttribute(element, kExpectsFramedDataAttribute, flag) && flag;
    // The old data sets go before the new ones are read, including those kept for undo, so no
    // earlier deletion can be restored into the reopened measurement.
    DeleteAllDataSets();
    for (QDomElement child = element.firstChildElement(kDataSetElement); !child.isNull();
         child = child.nextSiblingElement(kDataSetElement)) {
        auto* dataSet = new ZDataSet(this);
        // A data set that reads only part of its element is kept all the same.
        dataSet->Open(child);
        // Registered only after Open, because Enter files the data set under the id that it has at
        // this moment. If two elements carry the same id, the later one replaces the earlier,
        // whose deletion is announced as final.
        RegisterDataSet(dataSet);
    }
    OpenSnapshotMaps(element);
    return true;
}
