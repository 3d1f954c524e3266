/*
 * Keeps the runs of a video camera as file sets in a map by data set id, with a second list for
 * sets deleted but kept for undo. A set enters through AddFileSet, moves to that list or is
 * destroyed in DeleteFileSet, and comes back through UndeleteFileSet. The lookups, the id lists
 * and the experiment XML all draw on the map. A recording waiting for its trigger sits in
 * mCurrentFileSet outside the map, so teardown has to free it separately.
 */
#include "data/sources/video/ZVideoDataSource.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/sets/ZFileSet.h"
#include "data/sources/ClassMakers.h"
#include "hardware/api/IVideoSensor.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>
#include <map>
#include <utility>

namespace {
const QString kFileSetElement = QStringLiteral("FileSet");
using VideoSourceCodes::kAllSets;
using VideoSourceCodes::kMeasurementNameKind;
} // namespace

ZVideoDataSource::ZVideoDataSource() : ZVideoDataSource(QUuid()) {}

ZVideoDataSource::ZVideoDataSource(const QUuid& euid)
{
    mEUID = euid;
    mBaseUnit = UnitCode::Unitless;
    mUnit = UnitCode::Unitless;
}

ZVideoDataSource::~ZVideoDataSource()
{
    DeleteAllFileSets();
    if (DataSourceDeleted.HasHandlers()) {
        ZData::ZDataSourceDeletedEventArgs args(this, false);
        DataSourceDeleted.Raise(*this, args);
    }
}

void ZVideoDataSource::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mLoad = [] { return new ZVideoDataSource; };
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* { return new ZVideoDataSource(args.mID); };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* video = dynamic_cast<ZVideoDataSource*>(source);
        // The pointer travels on as void*, which carries no type, so it is converted to the
        // interface here; the receiver must cast it back to exactly IVideoDataSource.
        return video != nullptr ? static_cast<ZData::IVideoDataSource*>(video) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Video, std::move(maker));
}

bool ZVideoDataSource::SetVideoSensor(Halyx::IVideoSensor* sensor)
{
    if (sensor == nullptr || mVideoSensor != nullptr) {
        return false;
    }
    mVideoSensor = sensor;
    mBaseUnit = sensor->GetUnit();
    mUnit = sensor->GetUnit();
    mGenericType = sensor->GetGenericType();
    // The name is written directly, not through SetVideoName, so attaching a sensor raises no
    // VideoNameChanged.
    mMeasurementName = sensor->GetName();
    mLongName = mMeasurementName;
    return true;
}

void ZVideoDataSource::SetVideoName(const QString& name)
{
    if (name == mMeasurementName) {
        return;
    }
    const QString old = mMeasurementName;
    mMeasurementName = name;
    if (VideoNameChanged.HasHandlers()) {
        ZData::ZNameChangedEventArgs args(old, name, kMeasurementNameKind);
        VideoNameChanged.Raise(*this, args);
    }
}

Halyx::IVideoRecorder* ZVideoDataSource::GetRecorder() const
{
    return mVideoSensor != nullptr ? mVideoSensor->GetRecorder() : nullptr;
}

// ---- file sets ----

QUuid ZVideoDataSource::Resolve(const QUuid& id) const
{
    // The argument has no effect: GetLatestDataSetID looks at every group. With no sets the marker
    // turns into the null id.
    return id == FixedIds::kLatestDataSetMarkerID ? GetLatestDataSetID(1) : id;
}

ZFileSet* ZVideoDataSource::LookUp(const QUuid& id) const
{
    const QUuid resolved = Resolve(id);
    return resolved.isNull() ? nullptr : mFileSets.value(resolved, nullptr);
}

bool ZVideoDataSource::AddFileSet(ZFileSet* fileSet)
{
    // Checked before the insert, because QMap::insert would replace the pointer held for that id
    // and leave the older set without an owner.
    if (fileSet == nullptr || mFileSets.contains(fileSet->GetDataSetID())) {
        return false;
    }
    const QUuid id = fileSet->GetDataSetID();
    mFileSets.insert(id, fileSet);
    ZData::ZDataSetAddedEventArgs args(id, fileSet->GetDataGroup(), fileSet->GetDataGroupNumber(), fileSet);
    RaiseIfHeard(FileSetAdded, args);
    return true;
}

void ZVideoDataSource::DropFileSet(ZFileSet* fileSet)
{
    if (fileSet == nullptr) {
        return;
    }
    const ZFileSet* entered = mFileSets.value(fileSet->GetDataSetID(), nullptr);
    if (entered != nullptr && entered != fileSet && entered->GetFilePath() == fileSet->GetFilePath()) {
        fileSet->KeepVideoFile();
    }
    delete fileSet;
}

void ZVideoDataSource::CreateFileSet(const QUuid& id, int32_t groupNumber)
{
    auto* fileSet = new ZFileSet(id, groupNumber, ZFileSet::kRunGroup, false, this);
    if (!AddFileSet(fileSet)) {
        DropFileSet(fileSet);
    }
}

void ZVideoDataSource::DeleteFileSet(const QUuid& id, bool keep)
{
    // A copy that outlives the entry: DeleteAllFileSets passes firstKey(), a reference into the
    // map that the erase below ends, so later steps use resolved and not id.
    const QUuid resolved = Resolve(id);
    const auto entry = mFileSets.find(resolved);
    if (entry != mFileSets.end()) {
        ZFileSet* fileSet = entry.value();
        if (fileSet == mCurrentFileSet) {
            mCurrentFileSet = nullptr;
        }
        if (fileSet == mReplayFileSet) {
            mReplayFileSet = nullptr;
        }
        mFileSets.erase(entry);
        if (keep) {
            mDeletedFileSets.push_back(fileSet);
        }
        // Handlers run after the erase, so lookups no longer find the set, but before the delete,
        // so the object they receive is still alive.
        ZData::ZDataSetDeletedEventArgs args(resolved, fileSet, keep);
        RaiseIfHeard(FileSetDeleted, args);
        if (!keep) {
            delete fileSet;
        }
        return;
    }
    if (keep) {
        return;
    }
    if (ZFileSet* fileSet = TakeDeletedFileSet(resolved)) {
        ZData::ZDataSetDeletedEventArgs args(resolved, fileSet, false);
        RaiseIfHeard(FileSetDeleted, args);
        delete fileSet;
    }
}

ZFileSet* ZVideoDataSource::TakeDeletedFileSet(const QUuid& id)
{
    // The search starts at the newest end, so an id deleted twice gives back the latest deletion.
    const auto found = std::find_if(mDeletedFileSets.rbegin(), mDeletedFileSets.rend(),
                                    [&id](const ZFileSet* fileSet) { return fileSet->GetDataSetID() == id; });
    if (found == mDeletedFileSets.rend()) {
        return nullptr;
    }
    ZFileSet* fileSet = *found;
    // erase needs a forward iterator, and base() of a reverse iterator lies one place further on.
    // With three sets and a match at index 2, found.base() is end() while std::next(found).base()
    // is index 2.
    mDeletedFileSets.erase(std::next(found).base());
    return fileSet;
}

ZFileSet* ZVideoDataSource::UndeleteFileSet(const QUuid& id)
{
    // The id is compared as given; the latest marker is not resolved here, since it stands for a
    // set still in the map.
    ZFileSet* fileSet = TakeDeletedFileSet(id);
    if (fileSet == nullptr) {
        return nullptr;
    }
    if (mFileSets.contains(id)) {
        // The id came back meanwhile: the set handed back would belong nowhere.
        DropFileSet(fileSet);
        return mFileSets.value(id);
    }
    mFileSets.insert(id, fileSet);
    ZData::ZDataSetUndeletedEventArgs args(id, fileSet);
    RaiseIfHeard(FileSetUndeleted, args);
    return fileSet;
}

void ZVideoDataSource::DeleteAllFileSets()
{
    while (!mDeletedFileSets.empty()) {
        // Each pass removes one set. If the id is also in the map, DeleteFileSet takes that entry
        // first and the kept set goes on a later pass.
        DeleteFileSet(mDeletedFileSets.back()->GetDataSetID(), false);
    }
    QList<QUuid> ids;
    GetDataSetIDs(ids, kAllSets);
    for (const QUuid& id : ids) {
        DeleteFileSet(id, false);
    }
    // Entries that share a group with a later one are not listed by GetDataSetIDs.
    while (!mFileSets.isEmpty()) {
        DeleteFileSet(mFileSets.firstKey(), false);
    }
    // DeleteFileSet has cleared the field for a set it removed, so what is left here is a set that
    // never entered the map, or null, for which delete does nothing.
    if (!IsCurrentFileSetAdded()) {
        delete mCurrentFileSet;
    }
    mCurrentFileSet = nullptr;
    mReplayFileSet = nullptr;
}

bool ZVideoDataSource::GetFileName(const QUuid& id, QString& fileName) const
{
    const ZFileSet* fileSet = LookUp(id);
    if (fileSet == nullptr) {
        return false;
    }
    fileName = fileSet->GetFileName();
    return true;
}

void ZVideoDataSource::SelectReplayFileSet(const QUuid& id)
{
    // An unknown id leaves the earlier selection in place.
    if (ZFileSet* fileSet = mFileSets.value(id, nullptr)) {
        mReplayFileSet = fileSet;
    }
}

// ---- lookups ----

ZData::IDataInfo* ZVideoDataSource::GetDataInfo(const QUuid& id)
{
    return LookUp(id);
}

ZFileSet* ZVideoDataSource::FindFileSet(int32_t groupKind, int32_t groupNumber) const
{
    for (ZFileSet* fileSet : mFileSets) {
        if (fileSet->GetDataGroup() == groupKind && fileSet->GetDataGroupNumber() == groupNumber) {
            return fileSet;
        }
    }
    return nullptr;
}

void ZVideoDataSource::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    ids.clear();
    // The pair key sorts by group and then by number: entries (1,3), (2,1) and (1,1) come out as
    // (1,1), (1,3), (2,1). Of two sets with the same pair the later in id order replaces the
    // earlier.
    std::map<std::pair<int32_t, int32_t>, QUuid> ordered;
    for (auto it = mFileSets.cbegin(); it != mFileSets.cend(); ++it) {
        const bool automatic = it.key() == FixedIds::kAutomaticDataSetID;
        // The value 1 admits the ordinary sets and 8 the automatic one, so flags of 9 admit both
        // and 0 gives an empty list.
        if (((flags & 1) != 0 && !automatic) || ((flags & 8) != 0 && automatic)) {
            ordered[{it.value()->GetDataGroup(), it.value()->GetDataGroupNumber()}] = it.key();
        }
    }
    for (const auto& entry : ordered) {
        ids.append(entry.second);
    }
}

ZData::IDataInfo* ZVideoDataSource::FindDataSet(int32_t groupKind, int32_t groupNumber) const
{
    return FindFileSet(groupKind, groupNumber);
}

void ZVideoDataSource::GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const
{
    dataSets.clear();
    QList<QUuid> ids;
    GetDataSetIDs(ids, flags);
    for (const QUuid& id : ids) {
        dataSets.append(mFileSets.value(id));
    }
}

void ZVideoDataSource::GetAllFileSets(QList<ZData::IDataInfo*>& sets) const
{
    GetDataSets(sets, kAllSets);
}

QUuid ZVideoDataSource::GetLatestDataSetID(int32_t) const
{
    const ZFileSet* latest = nullptr;
    for (const ZFileSet* fileSet : mFileSets) {
        // The >= lets a tie go to the later set in id order: numbers 4, 7, 7 give the second 7.
        if (latest == nullptr || fileSet->GetDataGroupNumber() >= latest->GetDataGroupNumber()) {
            latest = fileSet;
        }
    }
    return latest != nullptr ? latest->GetDataSetID() : QUuid();
}

// ---- experiment XML ----

bool ZVideoDataSource::Save(QDomElement& element)
{
    bool ok = ZDataSource::Save(element);
    QList<QUuid> ids;
    GetDataSetIDs(ids, kAllSets);
    QDomDocument document = element.ownerDocument();
    for (const QUuid& id : ids) {
        QDomElement child = document.createElement(kFileSetElement);
        // Save stands before ok in the expression, so a set is still written after an earlier one
        // failed.
        ok = mFileSets.value(id)->Save(child) && ok;
        element.appendChild(child);
    }
    return ok;
}

bool ZVideoDataSource::Open(const QDomElement& element)
{
    bool ok = ZDataSource::Open(element);
    DeleteAllFileSets();
    for (QDomElement child = element.firstChildElement(kFileSetElement); !child.isNull();
         child = child.nextSiblingElement(kFileSetElement)) {
        auto* fileSet = new ZFileSet(QUuid(), 0, ZFileSet::kRunGroup, false, this);
        ok = fileSet->Open(child) && ok;
        // The set is added after its Open, because AddFileSet uses the id it then reports as the
        // key; a set whose Open failed is still offered, and ok records the failure.
        if (!AddFileSet(fileSet)) {
            qDebug().noquote() << QStringLiteral("Refused a second file set with the id %1")
                                      .arg(fileSet->GetDataSetID().toString());
            DropFileSet(fileSet);
        }
    }
    return ok;
}
