/*
 * Turns the time elapsed on a millisecond clock into the values of a time axis. Starting a
 * recording settles the recording data set and calls StartClock, which fixes the baseline and
 * starts the timer; a timer event then goes through OnTimerElapsed to Tick, which counts the whole
 * periods since the baseline, extends the data set and moves the baseline on by what it counted.
 * MoveClockTo sets the end of the axis from outside, as a replay does for a measurement that keeps
 * its recording data set. Baseline, period and the data set's own count together decide the next
 * value, so they must stay in step.
 */
#include "data/measurements/timers/ZClockTimerBase.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "core/xml/XmlAttributes.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIntervalCache.h"

#include <QDomElement>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>

namespace {

const QString kPeriodIsDoubleAttribute = QStringLiteral("PeriodIsDouble");
const QString kPeriodAttribute = QStringLiteral("Period");

// Seconds to milliseconds, rounded half away from zero and kept inside int64.
int64_t ToMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    // Negated so that NaN lands here as well: it becomes 0, while a value too low for int64
    // becomes the lower bound.
    if (!(ms > -9.0e18)) {
        return std::isnan(ms) ? 0 : static_cast<int64_t>(-9.0e18);
    }
    return ms < 9.0e18 ? static_cast<int64_t>(ms) : static_cast<int64_t>(9.0e18);
}

bool IsUsablePeriod(double seconds)
{
    return std::isfinite(seconds) && seconds > 0.0;
}

} // namespace

ZClockTimerBase::ZClockTimerBase(const QUuid& euid) : ZDataMeasurement(euid), mStartValue(0.0)
{
    mGenericType = 1;
    mBaseUnit = UnitCode::Seconds;
    mUnit = UnitCode::Seconds;
    mNumberFormatter.SetFixedDecimals(2);
    mTimer.AddHandler(MakeDelegate(this, &ZClockTimerBase::OnTimerElapsed));
}

// The clock is stopped before the handler goes, so no tick is left to reach an object being torn
// down. The call is qualified because overrides in derived classes can no longer run here.
ZClockTimerBase::~ZClockTimerBase()
{
    ZClockTimerBase::EndRecording(DBL_MAX);
    mTimer.RemoveHandler(MakeDelegate(this, &ZClockTimerBase::OnTimerElapsed));
}

int64_t ZClockTimerBase::MonotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A period of 0.1 s gives 100 ms; 0.01 s gives the minimum of 50 ms, and a tick then brings
// several values at once. NaN also ends at the minimum, and anything too long for an int at
// INT_MAX.
int ZClockTimerBase::TimerIntervalFor(double period)
{
    const double ms = std::round(period * 1000.0);
    if (!(ms > kMinimumIntervalMs)) {
        return kMinimumIntervalMs;
    }
    return ms < static_cast<double>(INT_MAX) ? static_cast<int>(ms) : INT_MAX;
}

// An empty function brings back the monotonic clock. A baseline already taken is not converted to
// the new clock's time.
void ZClockTimerBase::SetClock(Clock clock)
{
    mClock = std::move(clock);
}

int64_t ZClockTimerBase::Now() const
{
    return mClock ? mClock() : MonotonicMilliseconds();
}

// ---- Clock hooks ----

int64_t ZClockTimerBase::RestartClock()
{
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->ClearData();
    }
    // The attribute bits stay; the state becomes valid.
    mStartValue = 0.0;
    mClockStart = 0.0;
    // Unlike in StartClock, no interval is taken off: the first value comes after one full period,
    // with n = 1, and is the start value itself.
    mBaselineMs = Now();
    return mBaselineMs;
}

// Changes only the stored period. A running timer keeps its interval until the next StartClock,
// while Tick counts with the new period at once.
bool ZClockTimerBase::SetPeriod(double seconds)
{
    if (!IsUsablePeriod(seconds)) {
        return false;
    }
    mPeriod = seconds;
    return true;
}

void ZClockTimerBase::GetStartValue(ZStoredValue& out) const
{
    out = mStartValue;
}

// The range is a fixed 0 to 10 and does not depend on the recorded data.
uint32_t ZClockTimerBase::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const
{
    minimum = ZStoredValue(0.0);
    maximum = ZStoredValue(10.0);
    return DataErrorCode::NoError;
}

// ---- Recording ----

void ZClockTimerBase::StartClock()
{
    // Needed even when no timer is used, because the baseline is set back by it. With a period of
    // 0.1 s it is 100: a tick 100 ms after the start sees 0.2 s elapsed, so n is 2 and the axis
    // runs from the start value to start + 0.1.
    const int interval = TimerIntervalFor(mPeriod);
    if (mUsesTimer) {
        mTimer.SetInterval(interval);
    }
    mClockStart = mStartValue.GetRealOrNaN();
    // The clock counts as having run one interval already: the first tick brings two values.
    mBaselineMs = Now() - interval;
    if (mUsesTimer) {
        mTimer.Start();
    }
}

int32_t ZClockTimerBase::BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                        int32_t mode, double startValue, bool flag, double endLimit,
                                        bool live)
{
    const int32_t result = ZDataMeasurement::BeginRecording(runId, groupKind, groupNumber, mode, startValue,
                                                            flag, endLimit, live);
    // The base class has been told of the run, but a clock that is already running keeps its data
    // set and baseline.
    if (mClockRunning) {
        return result;
    }
    mClockRunning = true;
    // A kept data set is emptied and used again; otherwise the run gets a new one, whose two
    // storages take the period as it is now.
    if (!mDataSets.empty() && mKeepsRecordingDataSet && mRecordingDataSet != nullptr) {
        mRecordingDataSet->ClearData();
    } else {
        IDataStorage* independent = StorageFactory::CreateIntervalCache(mPeriod);
        IDataStorage* dependent = StorageFactory::CreateIntervalCache(mPeriod);
        auto* dataSet = new ZDataSet(runId, groupNumber, groupKind, true, 1, independent, dependent, this);
        RegisterDataSet(dataSet);
        mRecordingDataSet = dataSet;
    }
    mRecordingDataSet->SetEndLimit(endLimit);
    StartClock();
    return result;
}

// Ignored while the clock runs. A kept data set stays the target whatever id is given, and only
// the mode is taken over; otherwise the base class handles the id.
void ZClockTimerBase::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    if (mClockRunning) {
        return;
    }
    mClockRunning = true;
    if (mKeepsRecordingDataSet) {
        mRecordingMode = mode;
        if (mRecordingDataSet != nullptr) {
            mRecordingDataSet->ClearData();
        }
    } else {
        ZDataMeasurement::SetRecordingDataSet(id, mode);
    }
    StartClock();
}

// The timer stops first, so that no further tick is raised while the recording is closed. The end
// limit has to be set before the pointer is dropped. A kept data set stays attached, ready to be
// cleared and refilled by the next recording.
void ZClockTimerBase::EndRecording(double endLimit)
{
    mTimer.Stop();
    mClockRunning = false;
    if (mRecordingDataSet != nullptr) {
        mRecordingDataSet->SetEndLimit(endLimit);
    }
    if (!mKeepsRecordingDataSet) {
        mRecordingDataSet = nullptr;
    }
    ZDataMeasurement::EndRecording(endLimit);
}

// ---- Replay ----

void ZClockTimerBase::AttachReplayControl(const QUuid& id, ZData::IDataReplayControl* control)
{
    // A recorded run is shown up to the replay time through its replay view: moving its own clock
    // would cut the rest of the run for good.
    if (!mKeepsRecordingDataSet) {
        ZDataMeasurement::AttachReplayControl(id, control);
        return;
    }
    // The control itself is not stored: the replay times that reach OnReplayTimeUpdated move the
    // clock instead.
    mInReplay = true;
}

void ZClockTimerBase::DetachReplayControl()
{
    if (!mKeepsRecordingDataSet) {
        ZDataMeasurement::DetachReplayControl();
        return;
    }
    mInReplay = false;
}

void ZClockTimerBase::OnReplayTimeUpdated(const ZStoredValue& time)
{
    if (mKeepsRecordingDataSet) {
        MoveClockTo(time, true);
    }
}

// ---- The clock ----

// A quotient a hair below a whole number (0.3 / 0.1) still counts that number: floating point must
// not cost the axis a value.
double ZClockTimerBase::WholePeriods(double span, double period)
{
    return std::floor(span / period + kTimeTolerance);
}

void ZClockTimerBase::OnTimerElapsed(ZTimer&, ZTimerElapsedEventArgs&)
{
    Tick(Now());
}

void ZClockTimerBase::Tick(int64_t nowMs)
{
    // The steps below hold for a tick that comes late or early, since the number of new values
    // follows from the time elapsed and not from the number of ticks.
    ZDataSet* dataSet = mRecordingDataSet;
    // A rate that does not move time forward stops the axis rather than running it backwards.
    if (dataSet == nullptr || !(mRate > 0.0)) {
        return;
    }
    // Counted in double: a long or fast-rated run must not wrap a 32-bit count.
    const double elapsed = std::trunc(static_cast<double>(nowMs - mBaselineMs) * mRate) / 1000.0;
    const double n = WholePeriods(elapsed, mPeriod);
    // Less than one period has passed. The baseline stays, so the time goes on adding up for a
    // later tick.
    if (!(n >= 1.0)) {
        return;
    }
    ZStoredValue start;
    GetStartValue(start);
    ZStoredValue last;
    const bool hasLast = dataSet->GetLastValue(last) == DataErrorCode::NoError && !last.IsEmpty();
    const double count = static_cast<double>(dataSet->GetCount());

    ZStoredValue next;
    if (!start.IsEmpty() && !start.IsImaginary()) {
        // The data set's count gives the position on the grid: with start 0, period 0.5, 4 values
        // held (0 to 1.5) and n = 2, the new end is 0 + (4 + 2 - 1) * 0.5 = 2.5. An empty or
        // imaginary start leaves next empty.
        next = ZStoredValue::FromRaw(start.GetAttribute(), start.GetValue() + (count + n - 1.0) * mPeriod);
    }
    // An override may pull the value back or empty it. The comparison with the last value below
    // then keeps the axis from going backwards or repeating its end.
    LimitNextValue(next);

    bool added = false;
    if (!next.IsEmpty()) {
        const bool mark = dataSet->GetMarkPreview();
        if (hasLast) {
            if (CompareWithTolerance(next.GetValue(), last.GetValue(), kTimeTolerance) > 0) {
                dataSet->ExtendGeneratedSeries(next.GetValue(), mark, true);
                added = true;
            }
        } else {
            dataSet->RestartGeneratedSeries(start.GetValue(), next.GetValue(), mark, true);
            added = true;
        }
    }
    // The part of a period beyond the n whole ones stays counted for the next tick.
    mBaselineMs += ToMilliseconds(n * mPeriod / mRate);
    if (added) {
        OnValueAdded(next);
    }
}

// An axis without values is started up to the target; otherwise it is extended, cut, started again
// or left waiting, depending on where the target lies. The baseline becomes the current time only
// when the data set reported no error. An empty value leaves the axis alone and counts on from its
// present end.
void ZClockTimerBase::MoveClockTo(const ZStoredValue& value, bool truncate)
{
    ZDataSet* dataSet = mRecordingDataSet;
    if (dataSet == nullptr) {
        return;
    }
    const int64_t now = Now();
    ZStoredValue target = value;
    // A value that is no usable number moves nothing; the axis end is re-read below.
    if (!target.IsEmpty() && !std::isfinite(target.GetValue())) {
        target = ZStoredValue();
    }
    ZStoredValue last;
    const bool hasLast = dataSet->GetLastValue(last) == DataErrorCode::NoError && !last.IsEmpty();
    uint32_t result = DataErrorCode::NoError;
    if (!target.IsEmpty()) {
        bool restart = !hasLast;
        if (hasLast) {
            // The limit changed the target to a time the axis has already reached, so there is
            // nothing to move, and the baseline stays as well.
            if (LimitNextValue(target) &&
                CompareWithTolerance(target.GetValue(), last.GetValue(), kTimeTolerance) <= 0) {
                return;
            }
            const int side = CompareWithTolerance(target.GetValue(), last.GetValue(), kTimeTolerance);
            ZStoredValue first;
            if (side > 0) {
                result = dataSet->ExtendGeneratedSeries(target.GetValue(), false, true);
            } else if (side < 0 && !truncate) {
                // The axis stays; the ticks add nothing until the clock has caught up with it.
                mBaselineMs = now + ToMilliseconds(last.GetValue() - target.GetValue());
                return;
            } else if (side < 0 && dataSet->GetValue(0, first) == DataErrorCode::NoError &&
                       !first.IsEmpty() &&
                       CompareWithTolerance(target.GetValue(), first.GetValue(), kTimeTolerance) < 0) {
                // Cutting cannot go below the axis's first value (a replay's range starts before it): the
                // axis starts again.
                restart = true;
            } else if (side < 0) {
                // The value found for the target stays and those after it go: if index 7 is found
                // among 11 values, 8 to 10 are deleted. When it is already the last one, nothing
                // is cut.
                const int index = dataSet->FindIndexAtTime(target);
                const uint32_t count = dataSet->GetCount();
                if (index >= 0 && static_cast<uint32_t>(index) + 1 < count) {
                    QUuid id;
                    result =
                        dataSet->DeleteData(id, static_cast<uint32_t>(index) + 1, count - 1, false, true);
                }
            }
        }
        if (restart) {
            ZStoredValue start;
            GetStartValue(start);
            result = dataSet->RestartGeneratedSeries(start.GetValue(), target.GetValue(), false, true);
        }
    }
    // After a failed change the old baseline stays and OnValueAdded is not called.
    if (result != DataErrorCode::NoError) {
        return;
    }
    if (!target.IsEmpty()) {
        mBaselineMs = now;
        OnValueAdded(target);
        return;
    }
    ZStoredValue end;
    if (dataSet->GetLastValue(end) == DataErrorCode::NoError && !end.IsEmpty()) {
        mBaselineMs = now;
        OnValueAdded(end);
    }
}

// ---- Experiment XML ----

void ZClockTimerBase::SavePeriod(QDomElement& element) const
{
    WriteBoolAttribute(element, kPeriodIsDoubleAttribute, true);
    WriteDoubleAttribute(element, kPeriodAttribute, mPeriod);
}

// Without the flag the text is a count of milliseconds: "250" becomes 0.25 s. Text that does not
// parse, or a period that is not finite and above zero, leaves mPeriod unchanged.
void ZClockTimerBase::OpenPeriod(const QDomElement& element)
{
    bool isDouble = false;
    if (!ReadBoolAttribute(element, kPeriodIsDoubleAttribute, isDouble)) {
        isDouble = false;
    }
    double period = 0.0;
    if (isDouble) {
        if (!ReadDoubleAttribute(element, kPeriodAttribute, period)) {
            return;
        }
    } else {
        // Older files count whole milliseconds.
        int64_t ms = 0;
        if (!XmlTextToInt64(element.attribute(kPeriodAttribute), ms)) {
            return;
        }
        period = static_cast<double>(ms) / 1000.0;
    }
    // Stored straight: the data sets just read keep their storages.
    if (IsUsablePeriod(period)) {
        mPeriod = period;
    }
}

bool ZClockTimerBase::Save(QDomElement& element)
{
    SavePeriod(element);
    return ZDataMeasurement::Save(element);
}

bool ZClockTimerBase::Open(const QDomElement& element)
{
    const bool result = ZDataMeasurement::Open(element);
    OpenPeriod(element);
    return result;
}
