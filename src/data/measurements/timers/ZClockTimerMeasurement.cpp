/*
 * Fills a time column either during runs or in data sets made on request, as mTracksRuns decides.
 * When it tracks runs, recording calls go on to ZClockTimerBase, whose clock extends the run's
 * data set; when it does not, they do nothing and CreateTimerDataSet makes the data sets instead.
 * Both kinds rest on interval storages built from the period, so SetPeriod has to rebuild the
 * storages of existing data sets. Save and Open carry the two flags, the period and the next group
 * number, and RegisterSourceClass supplies the functions that make the object for loading or from
 * the factory's arguments.
 */
#include "data/measurements/timers/ZClockTimerMeasurement.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIntervalCache.h"

#include <QDomElement>

#include <algorithm>
#include <cmath>

namespace {

const QString kTracksRunsAttribute = QStringLiteral("TracksRuns");
const QString kFixedLengthAttribute = QStringLiteral("UseFixedLengthDataSets");
const QString kNextGroupNumberAttribute = QStringLiteral("NextGroupNumber");

// The smallest resolution a clock timer answers when it holds data sets.
constexpr double kFinestResolution = 1e-8;

// Two interval storages of the period; with an end value both already reach it from 0.
void CreateTimerStorages(double period, const ZStoredValue* end, IDataStorage*& independent,
                         IDataStorage*& dependent)
{
    ZIntervalCache* first = StorageFactory::CreateIntervalCache(period);
    ZIntervalCache* second = StorageFactory::CreateIntervalCache(period);
    if (end != nullptr) {
        first->SetLastValue(*end, false);
        second->SetLastValue(*end, false);
    }
    independent = first;
    dependent = second;
}

bool IsRecordingManuallyMode(int32_t mode)
{
    return mode == 2 || mode == 4;
}

} // namespace

// The base class's period of 1 s holds here, not kDefaultPeriod, until Open reads another.
ZClockTimerMeasurement::ZClockTimerMeasurement() : ZDataMeasurementBinding(QUuid()) {}

ZClockTimerMeasurement::ZClockTimerMeasurement(const QUuid& euid, bool tracksRuns, bool fixedLengthDataSets)
    : ZDataMeasurementBinding(euid), mTracksRuns(tracksRuns), mUseFixedLengthDataSets(fixedLengthDataSets),
      mNextGroupNumber(1)
{
    mDataGroup = kNaturalIndependentGroup;
    mPeriod = kDefaultPeriod;
}

// The data sets go first, and the deletion is announced while this class's part of the object
// still exists.
ZClockTimerMeasurement::~ZClockTimerMeasurement()
{
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

double ZClockTimerMeasurement::GetResolution() const
{
    if (mDataSets.empty()) {
        return mPeriod;
    }
    double resolution = kFinestResolution;
    for (const auto& entry : mDataSets) {
        const double spacing = entry.second->GetDependentInterval();
        if (spacing > 0.0) {
            resolution = std::min(resolution, spacing);
        }
    }
    return resolution;
}

// ---- Recording ----

int32_t ZClockTimerMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                               int32_t mode, double startValue, bool flag, double endLimit,
                                               bool live)
{
    // Without run tracking the clock is never started here, and the caller gets 0.
    if (!mTracksRuns) {
        return 0;
    }
    const int32_t result = ZClockTimerBase::BeginRecording(runId, groupKind, groupNumber, mode, startValue,
                                                           flag, endLimit, live);
    // Done after the base call, which makes or reuses the data set. Tick reads this mark back and
    // passes it on with the values it adds.
    if (mRecordingDataSet != nullptr && IsRecordingManuallyMode(mRecordingMode)) {
        mRecordingDataSet->SetMarkPreview(true);
    }
    return result;
}

void ZClockTimerMeasurement::SetRecordingMode(double triggerTime, double preSpan, int32_t mode,
                                              double endLimit)
{
    mRecordingMode = mode;
    mRecording = true;
    if (mRecordingDataSet != nullptr) {
        const double spacing = mRecordingDataSet->GetIndependentInterval();
        double start = triggerTime;
        // Rounded in double: a late trigger must not wrap a 32-bit count of periods.
        if (spacing != 0.0) {
            // With a spacing of 0.1, a trigger at 1.27 gives floor(12.7 + 0.5) = 13 and so a start
            // of 1.3; one at 1.23 gives 1.2. A spacing of 0 leaves the trigger time as it is.
            start = std::floor(triggerTime / spacing + 0.5) * spacing;
        }
        mRecordingDataSet->SetPendingStartPoint(start, preSpan);
        // Data sets of fixed length keep the end limit they have.
        if (!mUseFixedLengthDataSets) {
            mRecordingDataSet->SetEndLimit(endLimit);
            mHasRecordingEndLimit = true;
        }
    }
    mRecording = false;
}

void ZClockTimerMeasurement::EndRecording(double endLimit)
{
    // BeginRecording started no clock without run tracking, so there is nothing to end. The base
    // class's destructor calls its own version and does not pass through this check.
    if (mTracksRuns) {
        ZClockTimerBase::EndRecording(endLimit);
    }
}

bool ZClockTimerMeasurement::IsRecordingManually() const
{
    return mTracksRuns && mRecordingDataSet != nullptr && IsRecordingManuallyMode(mRecordingMode);
}

// ---- IClockTimerMeasurement ----

bool ZClockTimerMeasurement::SetPeriod(double seconds)
{
    // Read before the base call overwrites it, to tell a real change from the same period set
    // again. The same period returns early, and the data sets keep their storages.
    const double old = mPeriod;
    if (!ZClockTimerBase::SetPeriod(seconds)) {
        return false;
    }
    if (seconds == old) {
        return true;
    }
    for (const auto& entry : mDataSets) {
        ZDataSet& dataSet = *entry.second;
        ZStoredValue last;
        const uint32_t count = dataSet.GetCount();
        // A fixed-length data set keeps its span in time, on the new period's grid.
        const bool keepsSpan = mUseFixedLengthDataSets && count > 0 &&
                               dataSet.GetValue(count - 1, last) == DataErrorCode::NoError;
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        CreateTimerStorages(seconds, keepsSpan ? &last : nullptr, independent, dependent);
        dataSet.ReplaceLastSegment(dependent, independent);
    }
    return true;
}

// Does nothing, and leaves id untouched, when the timer tracks runs. The end time counts only for
// data sets of fixed length.
void ZClockTimerMeasurement::CreateTimerDataSet(QUuid& id, const QString& nameTemplate, double endTime)
{
    if (mTracksRuns) {
        return;
    }
    QString name = nameTemplate;
    // Uses the number before it is incremented below, so name and data set agree: with 3 as the
    // next number, "Timer %1" becomes "Timer 3" and the following data set gets 4.
    name.replace(QLatin1String("%1"), QString::number(mNextGroupNumber));
    const ZStoredValue end(endTime);
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    CreateTimerStorages(mPeriod, mUseFixedLengthDataSets ? &end : nullptr, independent, dependent);
    const QUuid newId = ZExperimentUIDManager::GetInstance()->CreateUID();
    const int groupNumber = static_cast<int>(mNextGroupNumber++);
    auto* dataSet =
        new ZDataSet(newId, groupNumber, kTimerDataSetGroup, false, 1, independent, dependent, this);
    RegisterDataSet(dataSet);
    // Named once it is known: the rename notice then follows the data set's announcement.
    if (!name.isEmpty()) {
        dataSet->SetName(name);
    }
    id = newId;
}

// With an end time of 0, a fixed-length data set reaches no further than 0.
void ZClockTimerMeasurement::CreateTimerDataSet(QUuid& id, const QString& nameTemplate)
{
    CreateTimerDataSet(id, nameTemplate, 0.0);
}

// ---- Experiment XML ----

bool ZClockTimerMeasurement::Save(QDomElement& element)
{
    WriteBoolAttribute(element, kTracksRunsAttribute, mTracksRuns);
    WriteBoolAttribute(element, kFixedLengthAttribute, mUseFixedLengthDataSets);
    element.setAttribute(kNextGroupNumberAttribute, QString::number(mNextGroupNumber));
    SavePeriod(element);
    // Goes straight to ZDataMeasurement, as Open does: ZClockTimerBase::Save would write the
    // period a second time.
    return ZDataMeasurement::Save(element);
}

bool ZClockTimerMeasurement::Open(const QDomElement& element)
{
    const bool result = ZDataMeasurement::Open(element);
    OpenPeriod(element);
    ReadBoolAttribute(element, kTracksRunsAttribute, mTracksRuns);
    ReadBoolAttribute(element, kFixedLengthAttribute, mUseFixedLengthDataSets);
    uint32_t next = 0;
    // Absent or unreadable text gives 0, not the 1 that a newly created timer starts from.
    mNextGroupNumber = XmlTextToUInt(element.attribute(kNextGroupNumberAttribute), next) ? next : 0;
    return result;
}

void ZClockTimerMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    // Makes a blank timer with a null id, to be filled by Open.
    maker.mLoad = []() -> ZDataSource* { return new ZClockTimerMeasurement(); };
    // The factory passes two integers: whether the timer tracks runs, whether its data sets have a
    // fixed length.
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // An integer that was not passed counts as false: a list holding only 1 makes a timer that
        // tracks runs, with data sets of no fixed length.
        const bool tracksRuns = args.mIntegers.size() > 0 && args.mIntegers[0] != 0;
        const bool fixedLength = args.mIntegers.size() > 1 && args.mIntegers[1] != 0;
        return new ZClockTimerMeasurement(args.mID, tracksRuns, fixedLength);
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::ClockTimer, std::move(maker));
}
