/*
 * Holds one data set as a list of segments laid end to end over a single run of indexes, and
 * answers queries on it, copies it, converts its storages and tells listeners when it changes. A
 * new segment starts where the last one ends, and methods here that remove or replace segments
 * renumber the rest, so that an index leads to one segment. The list is guarded by mLock and the
 * symbol by a mutex of its own. Where owner or listeners must be told after a change to the list,
 * the write lock is released first. Run data sets take their name and times from the parameter
 * manager, with values kept here beside them.
 */
#include "data/sets/ZDataSet.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/analysis/ZDataStats.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepositoryInternals.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// The pending start point is retried at this pace; a 0 ms timer would spin while it waits.
constexpr int kPendingStartPointRetryMs = 10;

// A run parameter of the data group's run; false without a parameter manager or a value.
bool ReadRunParameter(int32_t runNumber, const QUuid& id, QVariant& value)
{
    const ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    if (manager == nullptr) {
        return false;
    }
    // Valid and non-null are tested on top of the result code, so a caller that gets true can
    // convert the value without checking it again.
    return manager->GetRunParameterValueByNumber(value, static_cast<uint32_t>(runNumber), id) ==
               ZData::ParameterResult::Done &&
           value.isValid() && !value.isNull();
}

// Run times are kept as date-times, or as seconds since the epoch when read from numbers.
QDateTime ToDateTime(const QVariant& value)
{
    if (value.userType() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    // A number such as 86400 gives the instant one day after the epoch. What does not read as a
    // whole number, such as a date written as text, is left to QVariant's own conversion, which
    // gives an invalid date-time if that fails too.
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    return ok ? QDateTime::fromSecsSinceEpoch(seconds) : value.toDateTime();
}

IDataStorage* SideOf(const ZDataSegment* segment, bool independent)
{
    return independent ? segment->GetIndependentStorage() : segment->GetDependentStorage();
}

// The interval shared by every segment's storage of one side; false when any differs or is not fixed.
bool SharedInterval(const std::vector<ZDataSegment*>& segments, bool independent, double& interval)
{
    if (segments.empty()) {
        return false;
    }
    const IDataStorage* first = SideOf(segments.front(), independent);
    if (first == nullptr || !first->HasFixedInterval()) {
        return false;
    }
    // Written before the other segments are compared, so the caller may use it only when the
    // result is true; the getters return 0.0 otherwise.
    interval = first->GetInterval();
    for (const ZDataSegment* segment : segments) {
        const IDataStorage* storage = SideOf(segment, independent);
        // The comparison is exact: segments with intervals 0.5 and 0.5000001 have no shared
        // interval.
        if (storage == nullptr || !storage->HasFixedInterval() || storage->GetInterval() != interval) {
            return false;
        }
    }
    return true;
}

// A clone holds every value of its original; a computed series makes its values and is taken as it is.
uint32_t CheckClone(const IDataStorage& original, const IDataStorage* clone)
{
    // A stored series that holds values gets no copy when the disk cannot hold one.
    if (clone == nullptr) {
        // A null clone of a stored series with 100 values counts as a disk failure; a null clone
        // of a computed or an empty one is an invalid operation. The difference matters to
        // ReportStorageError, which passes only the first kind on to the owner.
        return !original.IsComputed() && original.GetCount() > 0 ? DataErrorCode::FileSystemError
                                                                 : DataErrorCode::InvalidOperation;
    }
    // A clone that came out shorter than its original is refused here, so a partly written copy is
    // not mistaken for a whole one.
    if (!original.IsComputed() && clone->GetCount() != original.GetCount()) {
        return DataErrorCode::FileSystemError;
    }
    return DataErrorCode::NoError;
}

} // namespace

// The new segment takes ownership of both storages, starts at index 0 and becomes current and
// completed segment at once. Only a data set that belongs to a group listens for parameter
// changes.
ZDataSet::ZDataSet(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly, int indVarType,
                   IDataStorage* independent, IDataStorage* dependent, ZData::IDataSetContainer* owner)
{
    Initialize(id, dataGroupNumber, dataGroup, readOnly, indVarType, owner);
    ZDataSegment* segment = CreateSegment(dependent, independent);
    mSegments.push_back(segment);
    mCurrentSegment = segment;
    mCompletedSegment = segment;
    if (dataGroup != kNoGroup) {
        SubscribeToParameters();
    }
}

// Starts without any segment, so current and completed segment are not set here, and methods that
// ask for the first segment must be ready for null. CopyFrom can fill such a data set.
ZDataSet::ZDataSet(ZData::IDataSetContainer* owner)
{
    Initialize(QUuid(), 0, kNoGroup, true, 0, owner);
}

ZDataSet::~ZDataSet()
{
    // The timer goes first, so that no tick reaches a data set that is being taken apart.
    mPendingStartPointTimer.Stop();
    mPendingStartPointTimer.RemoveHandler(MakeDelegate(this, &ZDataSet::OnPendingStartPointTimer));
    // Raised while the segments and the ID are still in place, so that handlers can still read the
    // data set they are told about.
    if (mDataSetDeletedEvent.HasHandlers()) {
        ZData::ZDataSetDeletedEventArgs args(mID, this, false);
        mDataSetDeletedEvent.Raise(*this, args);
    }
    DetachDataStreamProvider();
    UnsubscribeFromParameters();
    // The completed segment may stand outside the list, and then nothing else deletes it. If it is
    // in the list, the loop below deletes it, and deleting it here as well would free it twice.
    if (mCompletedSegment != nullptr && mCompletedSegment != mCurrentSegment &&
        std::find(mSegments.begin(), mSegments.end(), mCompletedSegment) == mSegments.end()) {
        delete mCompletedSegment;
    }
    mCompletedSegment = nullptr;
    mCurrentSegment = nullptr;
    for (ZDataSegment* segment : mSegments) {
        delete segment;
    }
    mSegments.clear();
    mID = QUuid();
    while (!mTransactions.empty()) {
        mTransactions.pop_back();
    }
    mStats.reset();
    mSymbol.reset();
}

void ZDataSet::Initialize(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly,
                          int indVarType, ZData::IDataSetContainer* owner)
{
    mID = id;
    mDataGroupNumber = dataGroupNumber;
    mDataGroup = dataGroup;
    mReadOnly = readOnly;
    mIndVarType = indVarType;
    mOwner = owner;
    mIndependentOffset = 0.0;
    mEndLimit = kNoEndLimit;
    mEndLimitReported = false;
    mFrameOpen = false;
    mFrameCounter = 0;
    mPendingStartPoint.reset();
    mPendingStartPointTimer.SetInterval(kPendingStartPointRetryMs);
    mPendingStartPointTimer.Stop();
    // The handler is attached once, with the timer stopped, and the destructor removes it; whoever
    // sets a pending start point must start the timer.
    mPendingStartPointTimer.AddHandler(MakeDelegate(this, &ZDataSet::OnPendingStartPointTimer));
}

// ---- IDataInfo ----

QString ZDataSet::GetName() const
{
    // The run parameter wins when it holds a non-empty text; otherwise a run data set falls back
    // to mName. A calibration data set is named from its group number, and mName is not consulted.
    if (mDataGroup == kRunGroup) {
        QVariant value;
        if (ReadRunParameter(mDataGroupNumber, FixedIds::kRunNameParameterID, value)) {
            const QString name = value.toString();
            if (!name.isEmpty()) {
                return name;
            }
        }
    } else if (mDataGroup == kCalibrationGroup) {
        return ZData::IRepositoryInternals::CalibrationRunName(mDataGroupNumber);
    }
    return mName;
}

void ZDataSet::SetName(const QString& name)
{
    // A run known to the parameter manager has its name written there, and this method then
    // neither touches mName nor raises an event. For an unknown run the name is kept here only
    // when the measurement holds user-entered data and its data sets track runs; in other cases
    // the call has no effect.
    if (mDataGroup == kRunGroup) {
        ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
        const auto runNumber = static_cast<uint32_t>(mDataGroupNumber);
        if (manager != nullptr && manager->HasRunNumber(runNumber)) {
            // The parameter's change notice brings the name back.
            manager->SetRunParameterValueByNumber(runNumber, FixedIds::kRunNameParameterID, name);
            return;
        }
        // Run data sets of user-entered data keep their own names.
        const ZData::IDataMeasurement* measurement = GetDataMeasurement();
        if (measurement == nullptr ||
            measurement->GetDataSourceType() != DataMeasSourceType::UserEnteredData ||
            !measurement->GetDataSetsTrackRuns()) {
            return;
        }
    }
    // Setting the same name again raises nothing, which also ends a chain of handlers that write
    // the name back.
    if (name == mName) {
        return;
    }
    mName = name;
    ZData::ZDataSetNameChangedEventArgs args(name);
    mNameChangedEvent.Raise(*this, args);
    // Raised after the data set's own event, when mName already holds the new name.
    if (ZData::IDataMeasurement* measurement = GetDataMeasurement()) {
        ZData::ZDataSetUndeletedEventArgs restored(mID, this);
        measurement->DataSetRestored.Raise(*measurement, restored);
    }
}

void ZDataSet::SetStartTime(const QDateTime& time)
{
    mStartTime = time;
    if (mDataSetStartTimeChangedEvent.HasHandlers()) {
        ZData::ZDataStartTimeChangedEventArgs args(time);
        mDataSetStartTimeChangedEvent.Raise(*this, args);
    }
}

// A start time set here takes precedence over the run parameter. Setting an invalid date-time
// therefore brings the parameter's value back for a run data set. GetStopTime has no such local
// value and depends on the parameter alone.
QDateTime ZDataSet::GetStartTime() const
{
    if (mStartTime.isValid()) {
        return mStartTime;
    }
    QVariant value;
    if (mDataGroup == kRunGroup &&
        ReadRunParameter(mDataGroupNumber, FixedIds::kStartTimeParameterID, value)) {
        return ToDateTime(value);
    }
    return {};
}

QDateTime ZDataSet::GetStopTime() const
{
    QVariant value;
    if (mDataGroup == kRunGroup &&
        ReadRunParameter(mDataGroupNumber, FixedIds::kStopTimeParameterID, value)) {
        return ToDateTime(value);
    }
    return {};
}

ZData::IDataMeasurement* ZDataSet::GetDataMeasurement() const
{
    return mOwner != nullptr ? mOwner->GetOwnerInterface() : nullptr;
}

// The owner's token with this data set's ID put in; without an owner the token is empty, and
// MatchesToken then matches nothing.
ZDataToken ZDataSet::GetDataToken() const
{
    if (mOwner == nullptr) {
        return {};
    }
    ZDataToken token = mOwner->GetDataToken();
    token.SetDataSetID(mID);
    return token;
}

bool ZDataSet::MatchesToken(const ZDataToken& token) const
{
    return mOwner != nullptr && token.GetDataSourceID() == mOwner->GetEUID() && token.GetDataSetID() == mID;
}

// Not const, because GetSymbol makes and keeps a symbol when there is none yet.
ZColor ZDataSet::GetColor()
{
    return GetSymbol().GetColor();
}

void ZDataSet::SetSymbol(const ZDataSymbol& symbol)
{
    {
        std::lock_guard<std::mutex> guard(mSymbolMutex);
        // An equal symbol ends the call without an event, so listeners hear only of real changes.
        if (mSymbol && *mSymbol == symbol) {
            return;
        }
        // The existing object is assigned to rather than replaced, so a reference handed out
        // earlier by GetSymbol still points to a live symbol. PutSymbol does the same.
        if (mSymbol) {
            *mSymbol = symbol;
        } else {
            mSymbol = std::make_unique<ZDataSymbol>(symbol);
        }
    }
    // Raised after the mutex is released: a handler that asks for the symbol would otherwise block
    // on a mutex its own thread holds.
    ZData::ZDataSymbolChangedEventArgs args(symbol);
    mSymbolChangedEvent.Raise(*this, args);
}

ZDataSymbol& ZDataSet::GetSymbol()
{
    {
        std::lock_guard<std::mutex> guard(mSymbolMutex);
        if (mSymbol) {
            return *mSymbol;
        }
    }
    // Made outside the mutex, since the owner may look at its other data sets for a colour; a
    // display thread that made one at the same time keeps the first.
    ZDataSymbol made;
    if (mOwner != nullptr && mOwner->GetUsePreferredColor()) {
        made.SetShape(ZDataSymbol::NextDefaultShape());
        made.SetColor(mOwner->GetNewDataSetColor());
    } else {
        made = ZDataSymbol::CreateNextDefault();
    }
    std::lock_guard<std::mutex> guard(mSymbolMutex);
    if (!mSymbol) {
        mSymbol = std::make_unique<ZDataSymbol>(made);
    }
    return *mSymbol;
}

// Sets the symbol as SetSymbol does, but without comparing and without an event; CopyFrom uses it
// while the data set is still being filled.
void ZDataSet::PutSymbol(const ZDataSymbol& symbol)
{
    std::lock_guard<std::mutex> guard(mSymbolMutex);
    if (mSymbol) {
        *mSymbol = symbol;
    } else {
        mSymbol = std::make_unique<ZDataSymbol>(symbol);
    }
}

bool ZDataSet::HasSymbol() const
{
    std::lock_guard<std::mutex> guard(mSymbolMutex);
    return mSymbol != nullptr;
}

// Gives a default symbol when none is set and, unlike GetSymbol, does not create one, so it can be
// used on a const source and leaves the owner's choice of colours alone.
ZDataSymbol ZDataSet::CopyOfSymbol() const
{
    std::lock_guard<std::mutex> guard(mSymbolMutex);
    return mSymbol ? *mSymbol : ZDataSymbol();
}

bool ZDataSet::HasFixedIndependentInterval() const
{
    ZDataSetReadGuard guard(mLock);
    double interval = 0.0;
    return SharedInterval(mSegments, true, interval);
}

// Outside the run group the recording mode is 0, so the variable type alone decides there. A run
// whose mode reads 2 is not time-based even when its type is 1 or 2.
bool ZDataSet::IsTimeBased() const
{
    return (mIndVarType == 1 || mIndVarType == 2) && GetRecordingMode() != 2;
}

double ZDataSet::GetIndependentInterval() const
{
    ZDataSetReadGuard guard(mLock);
    double interval = 0.0;
    return SharedInterval(mSegments, true, interval) ? interval : 0.0;
}

bool ZDataSet::IsDependentIncreasing() const
{
    // Each segment must be increasing in itself, and each must begin above the last value of the
    // one before. With no segments the answer is true; with a single empty one it is false, since
    // there is no last value to read.
    ZDataSetReadGuard guard(mLock);
    double previousLast = 0.0;
    for (size_t s = 0; s < mSegments.size(); ++s) {
        const IDataStorage* storage = mSegments[s]->GetDependentStorage();
        const uint32_t count = storage != nullptr ? storage->GetCount() : 0;
        // A last segment that has not received values yet does not break the order.
        if (s > 0 && count == 0 && s + 1 == mSegments.size()) {
            return true;
        }
        if (storage == nullptr || !storage->IsIncreasing()) {
            return false;
        }
        if (s > 0) {
            ZStoredValue first;
            // A segment ending at 5.0 followed by one starting at 5.0 fails, because the step of 0
            // is not above kTolerance. Written as a negated "greater than", the test also turns
            // down a NaN, which compares false with everything.
            if (storage->GetValue(0, first) != DataErrorCode::NoError || first.IsEmpty() ||
                !(first.GetValue() - previousLast > kTolerance)) {
                return false;
            }
        }
        ZStoredValue last;
        if (count == 0 || storage->GetValue(count - 1, last) != DataErrorCode::NoError || last.IsEmpty()) {
            return false;
        }
        previousLast = last.GetValue();
    }
    return true;
}

bool ZDataSet::HasFixedDependentInterval() const
{
    ZDataSetReadGuard guard(mLock);
    double interval = 0.0;
    return SharedInterval(mSegments, false, interval);
}

double ZDataSet::GetDependentInterval() const
{
    ZDataSetReadGuard guard(mLock);
    double interval = 0.0;
    return SharedInterval(mSegments, false, interval) ? interval : 0.0;
}

bool ZDataSet::GetOwnerFlag(int, int) const
{
    return mOwner != nullptr && mOwner->HasRunSamplePeriods();
}

double ZDataSet::GetRunSampleRate(int) const
{
    return mOwner != nullptr ? mOwner->GetRunSamplePeriod(mID) : 0.0;
}

bool ZDataSet::IsLiveRecordingInMode(int, int) const
{
    return mOwner != nullptr && mOwner->IsRecordingManually() && mLiveRecording;
}

bool ZDataSet::HasData() const
{
    return GetCount() != 0;
}

bool ZDataSet::HasDeletions() const
{
    ZDataSetReadGuard guard(mLock);
    return std::any_of(mTransactions.begin(), mTransactions.end(),
                       [](const auto& record) { return record->mType == TransactionRecord::Deletion; });
}

// The exclusion queries only read: the read lock serves them, and a reader that holds it may ask.
bool ZDataSet::HasExcludedData() const
{
    ZDataSetReadGuard guard(mLock);
    return std::any_of(mSegments.begin(), mSegments.end(),
                       [](const ZDataSegment* segment) { return segment->HasExcluded(); });
}

// Shared by the excluded and included queries. Both bounds are inclusive data-set indexes; a
// reversed range or a last index of UINT32_MAX gives false.
bool ZDataSet::HasMarkedDataIn(uint32_t first, uint32_t last, bool excluded) const
{
    if (last < first || last == UINT32_MAX) {
        return false;
    }
    ZDataSetReadGuard guard(mLock);
    for (const ZDataSegment* segment : mSegments) {
        const int32_t end = segment->GetEndIndex();
        const int32_t start = segment->GetStartIndex();
        // Skips segments that are unplaced or empty, for which the end index is -1, and those that
        // lie outside the range. The sign tests come first, since -1 cast to unsigned would pass
        // for a huge index.
        if (start < 0 || end < start || static_cast<uint32_t>(end) < first ||
            static_cast<uint32_t>(start) > last) {
            continue;
        }
        // The range is cut to the segment and shifted to storage indexes. For a segment holding
        // 100 to 199 and a query of 150 to 250, from is 50 and to is 99.
        const uint32_t from = std::max(first, static_cast<uint32_t>(start)) - static_cast<uint32_t>(start);
        const uint32_t to = std::min(last, static_cast<uint32_t>(end)) - static_cast<uint32_t>(start);
        if (excluded ? segment->HasExcludedIn(from, to) : segment->HasIncludedIn(from, to)) {
            return true;
        }
    }
    return false;
}

bool ZDataSet::HasExcludedDataIn(uint32_t first, uint32_t last) const
{
    return HasMarkedDataIn(first, last, true);
}

bool ZDataSet::HasIncludedDataIn(uint32_t first, uint32_t last) const
{
    return HasMarkedDataIn(first, last, false);
}

// The records change under the write lock, on the data-engine worker, while displays ask.
bool ZDataSet::HasTransactions() const
{
    ZDataSetReadGuard guard(mLock);
    return !mTransactions.empty();
}

bool ZDataSet::HasOffsets() const
{
    ZDataSetReadGuard guard(mLock);
    return std::any_of(mTransactions.begin(), mTransactions.end(),
                       [](const auto& record) { return record->mType == TransactionRecord::Offset; });
}

// Gives 0 outside the run group, without a stored value, and when the value does not convert to a
// number, so 0 cannot be told apart from a missing mode.
int32_t ZDataSet::GetRecordingMode() const
{
    if (mDataGroup != kRunGroup) {
        return 0;
    }
    // The stored number, not the mode's display name.
    QVariant value(QStringLiteral("NoFormat"));
    return ReadRunParameter(mDataGroupNumber, FixedIds::kModeParameterID, value) ? value.toInt() : 0;
}

bool ZDataSet::IndependentSupportsDataOffset() const
{
    // The first segment answers for the whole data set, here and in the three methods that follow;
    // later segments are not consulted. Without a segment or a storage the answer is false, or 0.0
    // for the offset values.
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = FirstSegment();
    return segment != nullptr && segment->GetIndependentStorage() != nullptr &&
           segment->GetIndependentStorage()->SupportsDataOffset();
}

bool ZDataSet::DependentSupportsDataOffset() const
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = FirstSegment();
    return segment != nullptr && segment->GetDependentStorage() != nullptr &&
           segment->GetDependentStorage()->SupportsDataOffset();
}

double ZDataSet::GetIndependentDataOffset() const
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = FirstSegment();
    return segment != nullptr && segment->GetIndependentStorage() != nullptr
               ? segment->GetIndependentStorage()->GetDataOffsetValue()
               : 0.0;
}

double ZDataSet::GetDependentDataOffset() const
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = FirstSegment();
    return segment != nullptr && segment->GetDependentStorage() != nullptr
               ? segment->GetDependentStorage()->GetDataOffsetValue()
               : 0.0;
}

bool ZDataSet::IsListed() const
{
    // The fixed data sets of the independent measurements stay out of lists.
    return mID != FixedIds::kIndexDataSetID && mID != FixedIds::kFrequencyDataSetID &&
           mDataGroup != kCalibrationGroup;
}

// ---- IDataReadFilter ----

void ZDataSet::SetReadFilter(int32_t kind, const QList<int>& values)
{
    // Kind and values are stored before the owner is asked to refresh, so that a refresh that
    // reads the filter back finds the new one.
    mReadFilterKind = kind;
    mReadFilter = values;
    if (mOwner != nullptr) {
        mOwner->RefreshDataSet(mID);
    }
}

int32_t ZDataSet::GetReadFilter(QList<int>& values) const
{
    values = mReadFilter;
    return mReadFilterKind;
}

void ZDataSet::SetReadFilter(int32_t kind, const QVector<int>& values)
{
    SetReadFilter(kind, QList<int>(values.begin(), values.end()));
}

int32_t ZDataSet::GetReadFilter(QVector<int>& values) const
{
    values = QVector<int>(mReadFilter.begin(), mReadFilter.end());
    return mReadFilterKind;
}

// Clearing is setting kind 0 with no values, so it makes the owner refresh the data set as well.
void ZDataSet::ClearReadFilter()
{
    SetReadFilter(0, QList<int>());
}

// ---- Structure ----

ZDataSegment* ZDataSet::CreateSegment(IDataStorage* dependent, IDataStorage* independent)
{
    // The segment takes the storages but is not put in the list. The caller must append it before
    // creating the next one, or both would get the same start index.
    auto* segment = new ZDataSegment(dependent, independent, this);
    const ZDataSegment* last = LastSegment();
    // A last segment starting at 100 with 50 values puts the new one at 150. The sum uses the
    // start and count because the end index of an empty segment is -1.
    segment->SetStartIndex(last != nullptr ? last->GetStartIndex() + static_cast<int32_t>(last->GetCount())
                                           : 0);
    return segment;
}

void ZDataSet::AddRecordingSegment(IDataStorage* dependent, IDataStorage* independent)
{
    // Readers on other threads walk the list while a recording resumes or a calculation refills.
    ZDataSetWriteGuard guard(mLock);
    ZDataSegment* segment = CreateSegment(dependent, independent);
    mSegments.push_back(segment);
    mCurrentSegment = segment;
    mCompletedSegment = segment;
}

void ZDataSet::RenumberSegments()
{
    // Start plus count rather than end index plus one, so that an empty segment in the middle does not
    // send the next one back to 0.
    int32_t start = 0;
    // Counts of 10, 0 and 5 give starts of 0, 10 and 10. The shared start does no harm:
    // FindSegment(10) passes over the empty segment, as 10 + 0 is not above 10.
    for (ZDataSegment* segment : mSegments) {
        segment->SetStartIndex(start);
        start += static_cast<int32_t>(segment->GetCount());
    }
}

// Takes no lock, so the caller must hold the write lock. One segment is left even when it is
// empty, because other code relies on the list having a last element.
void ZDataSet::RemoveEmptySegments()
{
    for (size_t s = 0; s < mSegments.size() && mSegments.size() > 1;) {
        ZDataSegment* segment = mSegments[s];
        if (segment->GetCount() != 0) {
            ++s;
            continue;
        }
        // After the erase the next segment stands at position s, so s must not advance. Current
        // and completed segment are moved to the last one before the delete, or they would point
        // to freed memory.
        mSegments.erase(mSegments.begin() + static_cast<std::ptrdiff_t>(s));
        if (mCompletedSegment == segment) {
            mCompletedSegment = mSegments.back();
        }
        if (mCurrentSegment == segment) {
            mCurrentSegment = mSegments.back();
        }
        delete segment;
    }
    RenumberSegments();
}

// Gives null for an index beyond the values and for UINT32_MAX. It takes no lock; the pointer is
// good only as long as the caller keeps the list from changing.
ZDataSegment* ZDataSet::FindSegment(uint32_t index) const
{
    if (index == UINT32_MAX) {
        return nullptr;
    }
    for (ZDataSegment* segment : mSegments) {
        const int32_t start = segment->GetStartIndex();
        // Adding in 64 bits keeps a large start plus count from wrapping round to a small number
        // and missing the index.
        if (start >= 0 && static_cast<uint32_t>(start) <= index &&
            static_cast<uint64_t>(start) + segment->GetCount() > index) {
            return segment;
        }
    }
    return nullptr;
}

// With segments at 0 to 9, 10 to 19 and 20 to 29, a range of 5 to 12 gives the first two. A last
// index beyond the data finds no segment, so collection runs to the end of the list; a first index
// beyond it gives an empty result. First must not lie above last.
std::vector<ZDataSegment*> ZDataSet::CollectSegments(uint32_t first, uint32_t last) const
{
    std::vector<ZDataSegment*> segments;
    const ZDataSegment* firstSegment = FindSegment(first);
    if (firstSegment == nullptr) {
        return segments;
    }
    const ZDataSegment* lastSegment = FindSegment(last);
    auto it = std::find(mSegments.begin(), mSegments.end(), firstSegment);
    for (; it != mSegments.end(); ++it) {
        segments.push_back(*it);
        if (*it == lastSegment) {
            break;
        }
    }
    return segments;
}

// Returns the number of segments, or -1 if one failed. A failure does not stop the loop: the
// remaining segments are still converted, and the first error code is the one reported.
int ZDataSet::ConvertIntervalStorages()
{
    ZDataSetWriteGuard guard(mLock);
    uint32_t code = DataErrorCode::NoError;
    for (ZDataSegment* segment : mSegments) {
        const uint32_t converted =
            ConvertSegmentIntervals(*segment, [](const IDataStorage&) { return true; });
        if (code == DataErrorCode::NoError) {
            code = converted;
        }
    }
    const int segments = static_cast<int>(mSegments.size());
    // The count is taken and the lock released before the owner is called, since an owner that
    // reads this data set in response would meet the write lock.
    guard.Unlock();
    if (code != DataErrorCode::NoError) {
        ReportStorageError(code);
        return -1;
    }
    return segments;
}

uint32_t ZDataSet::ConvertSegmentIntervals(ZDataSegment& segment,
                                           const std::function<bool(const IDataStorage&)>& convert)
{
    // Both sides are converted before either is exchanged, so a failure on the second leaves the
    // segment with its two old storages. A side that is not an interval cache, or that the
    // predicate turns down, is passed over and counts as success.
    const IDataStorage* sides[2] = {segment.GetIndependentStorage(), segment.GetDependentStorage()};
    std::unique_ptr<IDataStorage> values[2];
    for (int s = 0; s < 2; ++s) {
        const auto* interval = dynamic_cast<const ZIntervalCache*>(sides[s]);
        if (interval == nullptr || !convert(*interval)) {
            continue;
        }
        std::unique_ptr<ZDataCache> converted;
        uint32_t code = interval->ConvertToValueCache(converted);
        // A conversion that reports success but holds fewer values is treated as a file-system
        // error, so that the complete interval series is not thrown away for a short one.
        if (code == DataErrorCode::NoError && converted->GetCount() != interval->GetCount()) {
            code = DataErrorCode::FileSystemError;
        }
        if (code != DataErrorCode::NoError) {
            qWarning().noquote() << QStringLiteral("ZDataSet: an interval series of %1 values could not be "
                                                   "stored as values; it stays as it is")
                                        .arg(interval->GetCount());
            return code;
        }
        values[s] = std::move(converted);
    }
    // Setting a storage deletes the old one, so the pointers in sides must not be used from here
    // on.
    if (values[0]) {
        segment.SetIndependentStorage(values[0].release());
    }
    if (values[1]) {
        segment.SetDependentStorage(values[1].release());
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::CopyFrom(const ZDataSet& source, const QUuid& id, bool copySymbol, bool copyGroupNumber,
                            bool copyName)
{
    // Clones are taken under the source's lock alone, so that the two locks are never held together;
    // and first of all, so that a clone the disk cannot hold leaves this data set as it was.
    std::vector<std::pair<std::unique_ptr<IDataStorage>, std::unique_ptr<IDataStorage>>> clones;
    bool sourceHasSegments = false;
    {
        ZDataSetReadGuard sourceGuard(source.mLock);
        sourceHasSegments = !source.mSegments.empty();
        for (const ZDataSegment* segment : source.mSegments) {
            const IDataStorage* dependent = segment->GetDependentStorage();
            const IDataStorage* independent = segment->GetIndependentStorage();
            // A segment lacking either storage is left out of the copy, and the segments after it
            // move up when the list is renumbered.
            if (dependent == nullptr || independent == nullptr) {
                continue;
            }
            clones.emplace_back(std::unique_ptr<IDataStorage>(dependent->Clone()),
                                std::unique_ptr<IDataStorage>(independent->Clone()));
            const uint32_t code = CheckClone(*dependent, clones.back().first.get());
            const uint32_t independentCode = CheckClone(*independent, clones.back().second.get());
            if (code != DataErrorCode::NoError || independentCode != DataErrorCode::NoError) {
                qWarning() << "ZDataSet::CopyFrom: a copy of" << dependent->GetCount()
                           << "values could not be made; the data set is left unchanged";
                // Leaving here drops the clones made so far through their unique_ptrs. When both
                // sides failed, the dependent side's code is returned.
                return code != DataErrorCode::NoError ? code : independentCode;
            }
        }
    }

    mID = id;
    mDataGroup = source.mDataGroup;
    mIndVarType = source.mIndVarType;
    mReadOnly = source.mReadOnly;
    if (copyGroupNumber) {
        mDataGroupNumber = source.mDataGroupNumber;
    }
    if (copyName) {
        mName = source.mName;
    }
    mLiveRecording = false;
    mReplayRecording = false;
    if (mStreamProvider != nullptr) {
        DetachDataStreamProvider();
    }
    mStreamProvider = nullptr;
    // The statistics belong to the old values and must not outlive them.
    mStats.reset();
    if (copySymbol && source.HasSymbol()) {
        PutSymbol(source.CopyOfSymbol());
    }
    // A source without segments passes on its attributes only; the values already held here stay.
    if (!sourceHasSegments) {
        return DataErrorCode::NoError;
    }

    const bool hadSegments = !mSegments.empty();
    if (hadSegments) {
        ClearData();
    }
    ZDataSetWriteGuard guard(mLock);
    // The last old segment is set aside while the clones go in. If there are none, because each
    // source segment lacked a storage, it goes back so that the list does not end up empty;
    // otherwise it is deleted.
    ZDataSegment* kept = nullptr;
    if (hadSegments && !mSegments.empty()) {
        kept = mSegments.back();
        mSegments.pop_back();
    }
    for (auto& clone : clones) {
        mSegments.push_back(CreateSegment(clone.first.release(), clone.second.release()));
    }
    if (mSegments.empty()) {
        if (kept != nullptr) {
            mSegments.push_back(kept);
        }
    } else {
        delete kept;
    }
    RenumberSegments();
    // Both pointers may still refer to the segment just deleted, so they must be reset before the
    // lock is released.
    mCurrentSegment = LastSegment();
    mCompletedSegment = mCurrentSegment;
    uint32_t count = 0;
    for (const ZDataSegment* segment : mSegments) {
        count += segment->GetCount();
    }
    guard.Unlock();

    // Raised after the unlock, so that handlers can read the new values. A copy of 250 values is
    // announced as 0 to 249; an empty copy is not announced, as its last index would be -1.
    if (count != 0 && mDataSetChangedEvent.HasHandlers()) {
        ZData::ZDataChangedEventArgs args(0, static_cast<int32_t>(count) - 1, DataChangeKind::Appended);
        args.IsRecordedData = source.GetRecordingMode() != 0;
        args.IsOwnerFinishing = IsOwnerFinishing();
        mDataSetChangedEvent.Raise(*this, args);
    }
    return DataErrorCode::NoError;
}

// 0 means no segment, -1 text and 1 values. A first segment without a dependent storage also
// counts as values.
int ZDataSet::GetValueKind() const
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* segment = FirstSegment();
    if (segment == nullptr) {
        return 0;
    }
    const IDataStorage* dependent = segment->GetDependentStorage();
    return dependent != nullptr && dependent->IsTextStorage() ? -1 : 1;
}

void ZDataSet::ReleaseSegment(ZDataSegment* segment)
{
    ZDataSetWriteGuard guard(mLock);
    // The pointer is only compared, not followed, until it is found in the list, so a segment that
    // has already left the data set is ignored.
    auto it = std::find(mSegments.begin(), mSegments.end(), segment);
    if (it == mSegments.end()) {
        return;
    }
    if (mSegments.size() == 1) {
        // The list is never left empty: the only segment stays.
        qWarning() << "ZDataSet::ReleaseSegment: the only segment of a data set stays";
        return;
    }
    mSegments.erase(it);
    // At least one segment remains after the erase, so back() is valid. If the released segment
    // was both current and completed, both move to the last one; if it was only completed, it is
    // replaced by the current one.
    if (mCurrentSegment == segment) {
        if (mCompletedSegment == mCurrentSegment) {
            mCompletedSegment = mSegments.back();
        }
        mCurrentSegment = mSegments.back();
    }
    if (mCompletedSegment == segment) {
        mCompletedSegment = mCurrentSegment;
    }
    delete segment;
    RenumberSegments();
}

// ---- Shared helpers ----

void ZDataSet::RaiseDataChanged(ZData::ZDataChangedEventArgs& args)
{
    // Both events get the same args object, the data set's own event first, so what a handler
    // changes in it is seen by those that follow.
    mDataSetChangedEvent.Raise(*this, args);
    mDataChangedEvent.Raise(*this, args);
}

void ZDataSet::NotifyDataChanged(int32_t first, int32_t last, int32_t kind)
{
    ZData::ZDataChangedEventArgs args(first, last, kind);
    args.IsRecordedData = false;
    args.IsOwnerFinishing = IsOwnerFinishing();
    RaiseDataChanged(args);
}

bool ZDataSet::IsOwnerFinishing() const
{
    // Tells whether the owner is recording at this moment; without an owner it is false.
    return mOwner != nullptr && mOwner->IsRecording();
}

// Takes the total after growth, not the number of values added. It is 64 bits wide so that the
// caller can add two 32-bit counts without wrapping, if it adds them in 64 bits. A total equal to
// kMaxValueCount is still accepted. It only logs and returns the code; telling the owner is left
// to ReportStorageError.
uint32_t ZDataSet::CheckRoom(uint64_t newCount) const
{
    if (newCount <= kMaxValueCount) {
        return DataErrorCode::NoError;
    }
    qWarning().noquote() << QStringLiteral(
                                "ZDataSet: refused to grow to %1 values; a data set holds at most %2")
                                .arg(newCount)
                                .arg(kMaxValueCount);
    return DataErrorCode::StorageBufferOverflow;
}

void ZDataSet::ReportStorageError(uint32_t code)
{
    // Other codes, such as InvalidOperation, do not reach the owner: they concern the call, not
    // the space for the data.
    if (mOwner != nullptr &&
        (code == DataErrorCode::FileSystemError || code == DataErrorCode::StorageBufferOverflow)) {
        mOwner->OnStorageError();
    }
}

// Takes no lock itself, so the caller must hold the write lock. Afterwards at most one segment is
// left, the first, emptied and placed at 0; if the list was empty, current and completed segment
// become null.
void ZDataSet::ClearAllUnlocked()
{
    // Worked out before any segment is deleted. Only a completed segment outside the list is
    // deleted separately, as the loop below takes care of those inside it.
    const bool spareCompleted =
        mCompletedSegment != nullptr && mCompletedSegment != mCurrentSegment &&
        std::find(mSegments.begin(), mSegments.end(), mCompletedSegment) == mSegments.end();
    if (spareCompleted) {
        delete mCompletedSegment;
    }
    mCompletedSegment = nullptr;
    while (mSegments.size() > 1) {
        delete mSegments.back();
        mSegments.pop_back();
    }
    ZDataSegment* remaining = FirstSegment();
    if (remaining != nullptr) {
        remaining->Clear();
        remaining->SetStartIndex(0);
    }
    mCurrentSegment = remaining;
    mCompletedSegment = remaining;
    mDataHasBeenDeleted = false;
}

void ZDataSet::SubscribeToParameters()
{
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    // The flag keeps a second call from adding the handler twice. Without a manager it stays
    // false, so a later call can still subscribe.
    if (manager == nullptr || mSubscribedToParameters) {
        return;
    }
    manager->RunParameterValueChanged.AddHandler(MakeDelegate(this, &ZDataSet::OnParameterValueChanged));
    mSubscribedToParameters = true;
}

void ZDataSet::UnsubscribeFromParameters()
{
    if (!mSubscribedToParameters) {
        return;
    }
    mSubscribedToParameters = false;
    // The manager is asked for again rather than remembered, since it may be gone by the time a
    // data set is destroyed; then there is no handler left to remove.
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->RunParameterValueChanged.RemoveHandler(
            MakeDelegate(this, &ZDataSet::OnParameterValueChanged));
    }
}
