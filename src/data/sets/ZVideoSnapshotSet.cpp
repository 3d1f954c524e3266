/*
 * Keeps the video snapshots of a run in two parallel caches, times in mTimes and image file names
 * in mFileNames, joined by index. AddSnapshot appends to both under the write lock and then
 * announces the new row. During a replay mReplayCount limits the reads by index, and
 * OnReplayTimeUpdated moves that limit with the replay time and reports the rows that appear or
 * vanish. ReadText, ReadTexts and ReadTime take no lock themselves: their callers hold it and pass
 * the limit, which is the visible count for the set and the stored count for
 * ZVideoSnapshotSetFullAccess. Save and Open carry the set through XML.
 */
#include "data/sets/ZVideoSnapshotSet.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IVideoSnapshotDataSource.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/RunSetHelpers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZStringCache.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Names in the stored XML. After a rename, Open no longer finds that part in elements saved
// earlier.
const QString kNameAttribute = QStringLiteral("Name");
const QString kIDAttribute = QStringLiteral("VideoSnapshotSetID");
const QString kGroupNumberAttribute = QStringLiteral("VideoSnapshotSetDataGroupNumber");
const QString kReadOnlyAttribute = QStringLiteral("VideoSnapshotSetReadOnly");
const QString kSyncOffsetAttribute = QStringLiteral("VideoSnapshotSetSyncOffset");
const QString kDependentElement = QStringLiteral("DependentStorageElement");
const QString kIndependentElement = QStringLiteral("IndependentStorageElement");
const QString kStorageTypeAttribute = QStringLiteral("StorageType");
const QString kSymbolElement = QStringLiteral("DataSymbol");

// The code of a read that the set does not offer in that form; it has no name among the codes.
constexpr uint32_t kNotOffered = 17;
constexpr uint32_t kInitialCapacity = 50;
constexpr double kTimeEpsilon = 1e-9;
// Slack for comparing the replay time with the first and last snapshot times, so that rounding
// noise does not count as lying before or after them.
constexpr double kReplayTolerance = 1e-9;
// A time that can be compared: read, real, a number and not marked unusable.
bool IsUsableTime(uint32_t code, const ZStoredValue& value)
{
    // The read code is tested first, because the value means nothing after a failed read. NaN is
    // ruled out because it has no order relative to a replay time.
    return code == DataErrorCode::NoError && value.GetState() == ZStoredValue::StateValid &&
           !std::isnan(value.GetValue()) && (value.GetAttribute() & ZStoredValue::kUnusableMask) == 0;
}

// The cast is unchecked, so Cache has to be the class that the factory builds for the code:
// ZDataCache goes with ValueCache and ZStringCache with TextCache. The returned pointer owns the
// cache.
template <typename Cache> std::unique_ptr<Cache> NewCache(int factoryCode)
{
    return std::unique_ptr<Cache>(static_cast<Cache*>(
        StorageFactory::CreateStorageCache(factoryCode, kInitialCapacity, kTimeEpsilon, false, false)));
}

} // namespace

ZVideoSnapshotSet::ZVideoSnapshotSet(const QUuid& id, uint32_t dataGroupNumber, uint32_t dataGroup,
                                     bool readOnly, ZData::IVideoSnapshotDataSource* source)
    : mID(id), mDataGroupNumber(dataGroupNumber), mDataGroup(dataGroup),
      mSymbol(ZDataSymbol::CreateNextDefault()), mReadOnly(readOnly), mSource(source)
{
    // A set without a group has no run name to follow. The destructor may still call
    // StopFollowingRunName, which does nothing if no subscription was made.
    if (mDataGroup != kNoGroup) {
        FollowRunName();
    }
    mTimes = NewCache<ZDataCache>(StorageFactoryCode::ValueCache);
    mFileNames = NewCache<ZStringCache>(StorageFactoryCode::TextCache);
    mLock = std::make_unique<ZDataSetLock>();
}

ZVideoSnapshotSet::~ZVideoSnapshotSet()
{
    // The files go first, while mFileNames can still be read for their names. Both subscriptions
    // are then removed, so that neither the parameter manager nor the replay control calls into a
    // destroyed set.
    RemoveImageFiles();
    StopFollowingRunName();
    if (mReplayControl != nullptr) {
        mReplayControl->ReplayTimeUpdated.RemoveHandler(
            MakeDelegate(this, &ZVideoSnapshotSet::OnReplayTimeUpdated));
    }
    mID = QUuid();
}

void ZVideoSnapshotSet::RemoveImageFiles()
{
    // Deletes nothing when the set was told to keep its images or when cache files are to outlive
    // their sets.
    if (mKeepImageFiles || mFileNames == nullptr || !GetRemoveCacheFilesOnDestroy()) {
        return;
    }
    // Without a staging folder the images folder would be one below the working folder.
    if (GetExperimentStagingPath() == QDir()) {
        return;
    }
    // Cleaned so that it can be compared as text with the folder of each file below.
    const QString folder = QDir::cleanPath(GetExperimentStagingSubfolder(kStagingImages).absolutePath());
    const uint32_t count = mFileNames->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        ZStoredString text;
        if (mFileNames->GetText(i, text) != DataErrorCode::NoError) {
            // A name that cannot be read is skipped, and the remaining files are still deleted.
            continue;
        }
        const QString name = text.GetText();
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
        // The names may come from a stored element, so each must be a plain name and its cleaned
        // path must lie directly in the images folder. With the folder /s/images, the name
        // ../a.png gives /s/a.png, whose folder is /s, and the file is left alone.
        if (!IsPlainFileName(name) || QFileInfo(path).absolutePath() != folder) {
            qDebug().noquote()
                << QStringLiteral("Refused deleting %1: not a file of the images folder").arg(name);
            continue;
        }
        if (!QFile::remove(path)) {
            qDebug().noquote()
                << QStringLiteral("Failed deleting file %1 during destruction of ZFilesSet").arg(name);
        }
    }
}

void ZVideoSnapshotSet::AddSnapshot(double time, const QString& fileName)
{
    uint32_t count = 0;
    {
        // Both appends happen under one lock, so no reader sees a time without its file name. The
        // block ends before the event is raised, because a listener may read the set and would
        // meet the held write lock.
        ZDataSetWriteGuard guard(*mLock);
        mTimes->AppendValue(ZStoredValue(time));
        mFileNames->AppendText(ZStoredString(fileName));
        count = mFileNames->GetCount();
    }
    // The count after the append gives the new row: with three snapshots stored before, count is 4
    // and the event covers 3 to 3. At 0 there is no row to report, and count - 1 would wrap
    // around.
    if (count != 0) {
        ZData::ZDataChangedEventArgs args(static_cast<int32_t>(count - 1), static_cast<int32_t>(count - 1),
                                          DataChangeKind::Appended);
        args.IsRecordedData = true;
        mDataChangedEvent.Raise(*this, args);
    }
}

// Call this without holding the lock, since the listeners run inside Raise and may read the set.
// Both first and last are included in the range.
void ZVideoSnapshotSet::RaiseChange(int32_t first, int32_t last, int32_t kind, bool replayCount)
{
    ZData::ZDataChangedEventArgs args(first, last, kind);
    args.IsReplayCountChange = replayCount;
    mDataChangedEvent.Raise(*this, args);
}

// ---- names and times ----

QString ZVideoSnapshotSet::GetName() const
{
    // In the run group the name lives in the run's parameter, and mName is used only for the other
    // groups. A missing parameter value gives an empty name.
    if (mDataGroup != kRunGroup) {
        return mName;
    }
    const QVariant value = ReadRunParameter(mDataGroupNumber, FixedIds::kRunNameParameterID);
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

void ZVideoSnapshotSet::SetName(const QString& name)
{
    // For a run set mName stays untouched and no event is raised here. Without a manager, or with
    // a run number it does not know, the call has no effect.
    if (mDataGroup == kRunGroup) {
        ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
        if (manager != nullptr && manager->HasRunNumber(mDataGroupNumber)) {
            // The parameter's change notice brings the name back.
            manager->SetRunParameterValueByNumber(mDataGroupNumber, FixedIds::kRunNameParameterID, name);
        }
        return;
    }
    if (name == mName) {
        return;
    }
    mName = name;
    ZData::ZDataSetNameChangedEventArgs args(name);
    mNameChangedEvent.Raise(*this, args);
}

// Start and stop are parameters of the run, looked up by its group number; they are not derived
// from the snapshot times.
QDateTime ZVideoSnapshotSet::GetStartTime() const
{
    return RunParameterTime(mDataGroupNumber, FixedIds::kStartTimeParameterID);
}

QDateTime ZVideoSnapshotSet::GetStopTime() const
{
    return RunParameterTime(mDataGroupNumber, FixedIds::kStopTimeParameterID);
}

ZDataToken ZVideoSnapshotSet::GetDataToken() const
{
    return OwnedToken(mSource, mID);
}

bool ZVideoSnapshotSet::MatchesToken(const ZDataToken& token) const
{
    return IsOwnedToken(mSource, mID, token);
}

void ZVideoSnapshotSet::SetSymbol(const ZDataSymbol& symbol)
{
    ChangeSymbol(mSymbol, symbol);
}

// ---- replay ----

bool ZVideoSnapshotSet::IsReplayActive() const
{
    ZDataSetReadGuard guard(*mLock);
    return mReplayActive;
}

// Begins with every stored snapshot visible, and the first time notice then adjusts the count. A
// null control or a replay already running changes nothing. The control has to stay alive until
// StopReplay or the destructor, because both use the pointer to unsubscribe.
void ZVideoSnapshotSet::StartReplay(ZData::IDataReplayControl* control)
{
    if (control == nullptr) {
        return;
    }
    {
        ZDataSetWriteGuard guard(*mLock);
        if (mReplayActive) {
            return;
        }
        mReplayControl = control;
        mReplayActive = true;
        mReplayCount = mFileNames->GetCount();
        // The replay time starts at the last stored time, which fits a count that shows
        // everything.
        if (mReplayCount != 0 && mTimes->GetCount() != 0) {
            mTimes->GetValue(mTimes->GetCount() - 1, mReplayTime);
        }
    }
    // Subscribed after the lock is released, because the handler takes the write lock itself.
    control->ReplayTimeUpdated.AddHandler(MakeDelegate(this, &ZVideoSnapshotSet::OnReplayTimeUpdated));
}

void ZVideoSnapshotSet::StopReplay()
{
    uint32_t oldCount = 0;
    uint32_t n = 0;
    ZData::IDataReplayControl* control = nullptr;
    {
        ZDataSetWriteGuard guard(*mLock);
        if (!mReplayActive) {
            return;
        }
        // What the later steps need is copied before the state is reset, so that unsubscribing and
        // raising the event can happen outside the lock.
        control = mReplayControl;
        mReplayControl = nullptr;
        n = mFileNames->GetCount();
        oldCount = mReplayCount;
        mReplayRecording = false;
        mReplayActive = false;
        mReplayTime.Clear();
        mReplayCount = 0;
    }
    if (control != nullptr) {
        control->ReplayTimeUpdated.RemoveHandler(MakeDelegate(this, &ZVideoSnapshotSet::OnReplayTimeUpdated));
    }
    // The snapshots that the replay still hid become visible again. With 10 stored and 4 shown,
    // listeners are told that rows 4 to 9 were appended; if all were shown, there is nothing to
    // tell.
    if (oldCount < n) {
        RaiseChange(static_cast<int32_t>(oldCount), static_cast<int32_t>(n - 1), DataChangeKind::Appended,
                    true);
    }
}

void ZVideoSnapshotSet::OnReplayTimeUpdated(ZData::IDataReplayControl&,
                                            ZData::ZDataReplayTimeUpdatedEventArgs& args)
{
    const ZStoredValue& time = args.mTime;
    const double t = time.GetRealOrNaN();
    // Signed 64-bit, so that -1 can mean "none" and steps such as visible - 1 cannot wrap at zero.
    int64_t first = -1;
    int64_t last = -1;
    int32_t kind = DataChangeKind::Undefined;
    {
        // The whole update under the write lock, so that a snapshot added meanwhile is counted once.
        ZDataSetWriteGuard guard(*mLock);
        mReplayTime = time;
        if (!mReplayActive) {
            return;
        }
        const int64_t n = mFileNames->GetCount();
        const int64_t visible = mReplayCount;
        ZStoredValue firstTime;
        ZStoredValue lastTime;
        const uint32_t firstCode = mTimes->GetValue(0, firstTime);
        // With no snapshots n - 1 would turn into a huge index, so the read is replaced by an
        // error code that IsUsableTime rejects.
        const uint32_t lastCode = n > 0 ? mTimes->GetValue(static_cast<uint32_t>(n - 1), lastTime)
                                        : static_cast<uint32_t>(DataErrorCode::InvalidIndex);
        // The replay stands before the first snapshot, so all visible ones are withdrawn. With 5
        // shown, rows 0 to 4 are reported as deleted and the count becomes 0.
        if (IsUsableTime(firstCode, firstTime) &&
            CompareWithTolerance(t, firstTime.GetValue(), kReplayTolerance) < 0 && visible != 0) {
            first = 0;
            last = visible - 1;
            kind = DataChangeKind::Deleted;
            mReplayCount = 0;
        } else if (visible < n && IsUsableTime(lastCode, lastTime) &&
                   CompareWithTolerance(t, lastTime.GetValue(), kReplayTolerance) > 0) {
            // The replay stands after the last snapshot, so all the hidden ones appear at once,
            // from the first hidden row to the last stored one.
            first = visible;
            last = n - 1;
            kind = DataChangeKind::Appended;
            mReplayCount = static_cast<uint32_t>(n);
        } else {
            // Between the ends the time cache is searched without rounding up, and the row found
            // becomes the last visible one.
            int64_t i = mTimes->FindNearestIndex(time, false, true);
            // No matching row: the visible count stays as it was and no event is raised.
            if (i == -1) {
                return;
            }
            // An index beyond the file names is replaced by the last visible row. That makes k
            // equal to visible, so the update ends below without a change.
            if (i >= n) {
                i = visible - 1;
            }
            // An index becomes a count. If i is 1, k is 2: with 4 shown, rows 2 to 3 are deleted,
            // and with 1 shown, row 1 is appended. With 2 shown nothing changes.
            const int64_t k = i + 1;
            if (k < visible) {
                first = k;
                last = visible - 1;
                kind = DataChangeKind::Deleted;
            } else if (k > visible) {
                first = visible;
                last = i;
                kind = DataChangeKind::Appended;
            } else {
                return;
            }
            mReplayCount = static_cast<uint32_t>(k);
        }
    }
    // Reached only when the visible count has changed, since the other paths have returned. The
    // lock is released by now, so listeners may read the set.
    RaiseChange(static_cast<int32_t>(first), static_cast<int32_t>(last), kind, true);
}

// ---- reads ----

uint32_t ZVideoSnapshotSet::StoredCount() const
{
    return mFileNames != nullptr ? mFileNames->GetCount() : 0;
}

uint32_t ZVideoSnapshotSet::TimeCount() const
{
    return mTimes != nullptr ? mTimes->GetCount() : 0;
}

// The caller holds the lock. The smaller count is taken because Open can replace the name cache
// with a shorter one while a replay count is set.
uint32_t ZVideoSnapshotSet::VisibleCount() const
{
    return mReplayActive ? std::min(mReplayCount, StoredCount()) : StoredCount();
}

uint32_t ZVideoSnapshotSet::GetCount() const
{
    ZDataSetReadGuard guard(*mLock);
    return VisibleCount();
}

// The caller holds the lock and chooses the limit. The output is cleared first, so a refused read
// leaves an empty text and not the previous one.
uint32_t ZVideoSnapshotSet::ReadText(uint32_t index, uint32_t limit, ZStoredString& out) const
{
    out = ZStoredString();
    if (mFileNames == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // A snapshot hidden by the replay is not read, even where the storage holds it.
    if (index >= limit) {
        return DataErrorCode::InvalidIndex;
    }
    return mFileNames->GetText(index, out);
}

uint32_t ZVideoSnapshotSet::ReadTexts(uint32_t first, uint32_t limit, uint32_t& n,
                                      std::vector<ZStoredString>& out) const
{
    if (mFileNames == nullptr) {
        n = 0;
        return DataErrorCode::UnitializedStorage;
    }
    // A start equal to the limit is accepted and asks for zero texts, so a caller reading block by
    // block can end exactly at the limit without an error.
    if (first > limit) {
        n = 0;
        return DataErrorCode::InvalidIndex;
    }
    // On entry n is the number wanted, on return the number the cache reported. With a limit of
    // 10, first 8 and n 5, only 2 are requested.
    int wanted = static_cast<int>(std::min<uint32_t>(n, limit - first));
    const uint32_t code = mFileNames->GetTexts(first, wanted, out);
    n = static_cast<uint32_t>(std::max(wanted, 0));
    return code;
}

uint32_t ZVideoSnapshotSet::ReadTime(uint32_t index, uint32_t limit, ZStoredValue& out) const
{
    out.Clear();
    if (mTimes == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // The limit counts file names, so the index is also checked against the times. The two caches
    // can differ in length after Open, which loads them separately.
    if (index >= limit || index >= mTimes->GetCount()) {
        return DataErrorCode::InvalidIndex;
    }
    return mTimes->GetValue(index, out);
}

uint32_t ZVideoSnapshotSet::GetText(uint32_t index, ZStoredString& out) const
{
    ZDataSetReadGuard guard(*mLock);
    return ReadText(index, VisibleCount(), out);
}

uint32_t ZVideoSnapshotSet::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    ZDataSetReadGuard guard(*mLock);
    return ReadTexts(first, VisibleCount(), n, out);
}

// A snapshot's content is a file name, not a number. The reads of numeric values therefore refuse
// and leave their outputs unchanged.
uint32_t ZVideoSnapshotSet::GetValue(uint32_t, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::GetValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::IsRangeEmpty(uint32_t first, uint32_t&, bool& allEmpty) const
{
    // GetCount takes the read lock itself, so none is taken here. A start equal to the count is
    // accepted, and a refused call leaves allEmpty as it was.
    if (first > GetCount()) {
        return DataErrorCode::InvalidIndex;
    }
    allEmpty = false;
    return DataErrorCode::NoError;
}

uint32_t ZVideoSnapshotSet::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    index = -1;
    out = ZStoredString();
    ZDataSetReadGuard guard(*mLock);
    if (mTimes == nullptr || mFileNames == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    index = mTimes->FindValue(x);
    if (index == -1) {
        return DataErrorCode::ValueNotFound;
    }
    // The index found among the times is used for the file names, which relies on both caches
    // being filled in step. When no time matches, index stays -1 and the text empty.
    return mFileNames->GetText(static_cast<uint32_t>(index), out);
}

uint32_t ZVideoSnapshotSet::GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::GetLastText(ZStoredString& out) const
{
    ZDataSetReadGuard guard(*mLock);
    // The last visible snapshot is meant: with 4 of 10 shown by a replay, index 3 is read. The
    // test for zero keeps count - 1 from wrapping.
    const uint32_t count = VisibleCount();
    if (count == 0) {
        out = ZStoredString();
        return DataErrorCode::ValueNotFound;
    }
    return ReadText(count - 1, count, out);
}

uint32_t ZVideoSnapshotSet::GetLastValue(ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::GetLatestText(ZStoredString&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::GetLatestValue(ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::GetLiveValue(ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZVideoSnapshotSet::EvaluateAt(const ZStoredValue&, ZStoredValue&) const
{
    return kNotOffered;
}

uint32_t ZVideoSnapshotSet::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    ZDataSetReadGuard guard(*mLock);
    return ReadTime(index, VisibleCount(), out);
}

uint32_t ZVideoSnapshotSet::GetIndependentValues(uint32_t first, uint32_t& n,
                                                 std::vector<ZStoredValue>& out) const
{
    ZDataSetReadGuard guard(*mLock);
    // Bounded by both caches, so a shorter time cache is never read past its end. With 10 visible
    // names but 8 times, first 6 and n 5 give 2 values. Unlike ReadTexts, a start equal to the
    // count is an error here.
    const uint32_t count = std::min(VisibleCount(), TimeCount());
    if (mTimes == nullptr || first >= count) {
        n = 0;
        return DataErrorCode::InvalidIndex;
    }
    int wanted = static_cast<int>(std::min<uint32_t>(n, count - first));
    const uint32_t code = mTimes->GetValues(first, wanted, out);
    n = static_cast<uint32_t>(std::max(wanted, 0));
    return code;
}

int ZVideoSnapshotSet::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    ZDataSetReadGuard guard(*mLock);
    if (mTimes == nullptr) {
        return -1;
    }
    int i = mTimes->FindNearestIndex(x, roundUp, mustExist);
    // During a replay a hit among the hidden rows is not returned. With 4 shown and row 6 found,
    // rounding up gives -1, since no visible row follows, and rounding down gives 3. With none
    // shown, both give -1.
    if (mReplayActive && i != -1 &&
        (static_cast<uint32_t>(i) >= mTimes->GetCount() || static_cast<uint32_t>(i) >= mReplayCount)) {
        i = roundUp ? -1 : static_cast<int>(mReplayCount) - 1;
    }
    return i;
}

int ZVideoSnapshotSet::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    ZDataSetReadGuard guard(*mLock);
    return mTimes != nullptr ? mTimes->FindValue(x) : -1;
}

// ---- reads without the replay limit ----

uint32_t ZVideoSnapshotSetFullAccess::GetFullCount() const
{
    // These reads take the set's own lock and go through the same helpers, but pass the stored
    // count as the limit, so snapshots hidden by a replay can be read too.
    ZDataSetReadGuard guard(*mSet.mLock);
    return mSet.StoredCount();
}

uint32_t ZVideoSnapshotSetFullAccess::GetText(uint32_t index, ZStoredString& out) const
{
    ZDataSetReadGuard guard(*mSet.mLock);
    return mSet.ReadText(index, mSet.StoredCount(), out);
}

uint32_t ZVideoSnapshotSetFullAccess::GetTexts(uint32_t first, uint32_t& n,
                                               std::vector<ZStoredString>& out) const
{
    ZDataSetReadGuard guard(*mSet.mLock);
    return mSet.ReadTexts(first, mSet.StoredCount(), n, out);
}

uint32_t ZVideoSnapshotSetFullAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    ZDataSetReadGuard guard(*mSet.mLock);
    return mSet.ReadTime(index, mSet.StoredCount(), out);
}

// Full access covers texts and single times. This read and those below refuse and leave their
// outputs unchanged, including n.
uint32_t ZVideoSnapshotSetFullAccess::GetValue(uint32_t, ZStoredValue&) const
{
    return kNotOffered;
}

uint32_t ZVideoSnapshotSetFullAccess::GetValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const
{
    return kNotOffered;
}

uint32_t ZVideoSnapshotSetFullAccess::GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const
{
    return kNotOffered;
}

uint32_t ZVideoSnapshotSetFullAccess::GetIndependentValues(uint32_t, uint32_t&,
                                                           std::vector<ZStoredValue>&) const
{
    return kNotOffered;
}

// ---- persistence ----

bool ZVideoSnapshotSet::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kNameAttribute, mName);
    element.setAttribute(kIDAttribute, mID.toString());
    element.setAttribute(kGroupNumberAttribute, QString::number(mDataGroupNumber));
    bool ok = true;
    QDomDocument document = element.ownerDocument();
    {
        // Saving writes the pending text records, so readers wait.
        ZDataSetWriteGuard guard(*mLock);
        QDomElement names = document.createElement(kDependentElement);
        names.setAttribute(kStorageTypeAttribute, mFileNames->GetStorageType());
        // The call stands before "&& ok" so that it runs even after an earlier failure. Every part
        // is written, and the result still reports any that failed.
        ok = mFileNames->Save(names) && ok;
        element.appendChild(names);
        QDomElement times = document.createElement(kIndependentElement);
        times.setAttribute(kStorageTypeAttribute, mTimes->GetStorageType());
        ok = mTimes->Save(times) && ok;
        element.appendChild(times);
    }
    // A suspicious offset is only logged here and is still written; Open is what replaces it with
    // 0.
    if (IsSuspiciousSyncOffset(mSyncOffset)) {
        qDebug().noquote() << QStringLiteral("Suspicious Sync offset in ZVideoSnapshotSet::Save!!!");
    }
    // Zero is left out, because Open takes a missing attribute as 0.
    if (mSyncOffset != 0.0 || std::isnan(mSyncOffset)) {
        WriteDoubleAttribute(element, kSyncOffsetAttribute, mSyncOffset);
    }
    QDomElement symbol = document.createElement(kSymbolElement);
    ok = mSymbol.Save(symbol) && ok;
    element.appendChild(symbol);
    return ok;
}

bool ZVideoSnapshotSet::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    mName = element.attribute(kNameAttribute);
    // A missing or malformed id gives a null QUuid and does not make Open fail.
    mID = QUuid(element.attribute(kIDAttribute));
    mDataGroupNumber = 0;
    // Text that is not a number gives group number 0, whatever the parser left in the variable.
    // The sync offset below is treated the same way.
    if (!XmlTextToUInt(element.attribute(kGroupNumberAttribute), mDataGroupNumber)) {
        mDataGroupNumber = 0;
    }
    ReadBoolAttribute(element, kReadOnlyAttribute, mReadOnly);
    mSyncOffset = 0.0;
    if (element.hasAttribute(kSyncOffsetAttribute) &&
        !XmlTextToDouble(element.attribute(kSyncOffsetAttribute), mSyncOffset)) {
        mSyncOffset = 0.0;
    }
    bool ok = true;
    {
        // The caches themselves are replaced here, so readers have to be kept out until the new
        // ones are loaded.
        ZDataSetWriteGuard guard(*mLock);
        const QDomElement names = element.firstChildElement(kDependentElement);
        // Without the element the present cache stays in place, and the result is not affected.
        // The same holds for the times.
        if (!names.isNull()) {
            mFileNames = std::make_unique<ZStringCache>();
            ok = mFileNames->Open(names) && ok;
        }
        const QDomElement times = element.firstChildElement(kIndependentElement);
        if (!times.isNull()) {
            mTimes = std::make_unique<ZDataCache>();
            ok = mTimes->Open(times) && ok;
        }
    }
    if (IsSuspiciousSyncOffset(mSyncOffset)) {
        mSyncOffset = 0.0;
    }
    const QDomElement symbol = element.firstChildElement(kSymbolElement);
    if (!symbol.isNull()) {
        mSymbol.Open(symbol);
    }
    return ok;
}
