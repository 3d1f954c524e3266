/*
 * Lines the values of several inputs up on common rows, either index by index or on the times of
 * one driving input, with the others interpolated there. RefreshAlignmentMode chooses the mode and
 * the driving input; counting, translating and reading rows all rest on that choice, so it has to
 * run first when inputs change. Align stores the new row count, compares it with what was last
 * reported and raises deleted, modified and appended ranges from the difference. While the bundle
 * is suspended, NoteChange gathers changes, and Resume or the next Align reports them.
 */
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/bundles/ZDataBundlenD.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Times no further apart than this count as equal. A row at 2.0 therefore takes an input value
// stored at 2.000000001 as it is instead of interpolating beside it.
constexpr double kTimeTolerance = 1e-8;
// Marks a value that alignment interpolated between two of the input's own values.
constexpr uint32_t kInterpolatedAttribute = 0x100;
constexpr int32_t kTimeMeasurementType = 1002;

// An input without a data source does not count as a time measurement, so ReadInputTime asks it
// for independent values.
bool IsTimeMeasurement(const ZDataInput& input)
{
    return input.GetDataSource() != nullptr &&
           input.GetDataSource()->GetDataSourceType() == kTimeMeasurementType;
}

// The time of one of the input's own values: a time measurement holds times as its values.
uint32_t ReadInputTime(const ZDataInput& input, uint32_t index, ZStoredValue& time)
{
    return IsTimeMeasurement(input) ? input.GetValue(index, time) : input.GetIndependentValue(index, time);
}

// An empty value becomes NaN, for which the comparisons in the searches below are false. A search
// thus treats an entry without a time as lying after the sought time.
double TimeOf(const ZStoredValue& value)
{
    return value.IsEmpty() ? std::numeric_limits<double>::quiet_NaN() : value.GetRealOrNaN();
}
} // namespace

// Returns the first index for which below is false, or count if there is none. below must hold for
// a leading run and fail from there on, so the times searched must ascend. For times 0, 1, 2, 3
// and the test "at most 1", it tries index 2, then index 1, and returns 2.
template <typename Below> int64_t ZDataBundlenD::Bisect(uint32_t count, Below below)
{
    int64_t low = 0;
    int64_t high = count;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (below(static_cast<uint32_t>(middle))) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Both results, mActiveAlignmentMode and mDrivingInput, are set anew from the requested mode and
// the present inputs. mDrivingInput stays -1 outside time alignment.
void ZDataBundlenD::RefreshAlignmentMode()
{
    mActiveAlignmentMode = mAlignmentMode;
    mDrivingInput = -1;
    if (mAlignmentMode == TimeBaseKind::Undefined) {
        return;
    }
    // One time measurement among time-based inputs only repeats their common axis.
    int32_t timeBased = 0;
    bool skippedTime = false;
    for (const auto& input : mInputs) {
        if (!input->IsTimeBased()) {
            continue;
        }
        // Only the first time measurement is left out; a second one counts like another time-based
        // input.
        if (!skippedTime && IsTimeMeasurement(*input)) {
            skippedTime = true;
            continue;
        }
        ++timeBased;
    }
    // With one time axis at most there is nothing to match by time. A time measurement and one
    // time-based input count 1 and stay on indexes; another time-based input makes it 2 and leads
    // to time alignment.
    if (mAlignmentMode == TimeBaseKind::Index || timeBased <= 1) {
        mActiveAlignmentMode = TimeBaseKind::Index;
        return;
    }
    // Both time modes align on the driving input's times; the others are interpolated there.
    mActiveAlignmentMode = TimeBaseKind::Time_Interpolated;
    // A selection outside the list is ignored and the automatic choice follows. Whether the
    // selected input can be read is not tested here; ComputeAlignedCount gives no rows if it
    // cannot.
    if (mSelectedInput >= 0 && mSelectedInput < static_cast<int32_t>(mInputs.size())) {
        mDrivingInput = mSelectedInput;
        return;
    }
    // Without a chosen input: a time measurement, else the time-based input sampled most coarsely.
    double widest = -1.0;
    for (const auto& input : mInputs) {
        // A readable time measurement wins even if an earlier input was already noted as the
        // coarsest.
        if (IsTimeMeasurement(*input) && input->CanRead()) {
            mDrivingInput = input->GetIndex();
            return;
        }
        if (input->IsTimeBased() && input->GetDataSet() != nullptr) {
            const double interval = input->GetDataInfo()->GetIndependentInterval();
            // The strict comparison keeps the earlier of two equal intervals, and starting at -1
            // lets an interval of 0 be chosen. Intervals 0.1, 0.5 and 0.5 make the second input
            // drive.
            if (interval > widest) {
                widest = interval;
                mDrivingInput = input->GetIndex();
            }
        }
    }
}

uint32_t ZDataBundlenD::ReadRowTime(uint32_t row, ZStoredValue& time) const
{
    // The clamp only keeps -1 from becoming a huge unsigned index; the next test still rejects a
    // missing driving input.
    const ZDataInput* driving = InputAt(static_cast<uint32_t>(std::max(mDrivingInput, 0)));
    if (mDrivingInput < 0 || driving == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    return ReadInputTime(*driving, row, time);
}

// Only computes the count; the callers store it in mAlignedCount, against which the reads check
// their rows.
int32_t ZDataBundlenD::ComputeAlignedCount() const
{
    if (mInputs.empty() || mActiveAlignmentMode == TimeBaseKind::Undefined) {
        return 0;
    }
    // Length mode 1 keeps the rows that all series reach. Otherwise the longest series sets the
    // count in index mode and the driving input sets it in time mode.
    const bool common = mLengthMode == 1;
    if (mActiveAlignmentMode == TimeBaseKind::Index) {
        uint32_t least = std::numeric_limits<uint32_t>::max();
        uint32_t most = 0;
        bool anySeries = false;
        for (const auto& input : mInputs) {
            // ReadAligned repeats a single value on each row, so it must neither shorten nor
            // lengthen the table.
            if (input->IsSingleValue()) {
                continue;
            }
            if (!input->CanRead() && common) {
                return 0;
            }
            anySeries = true;
            // Series of 5 and 8 values give 5 rows in common length and 8 otherwise.
            const uint32_t count = input->GetCount();
            least = std::min(least, count);
            most = std::max(most, count);
        }
        // Single values alone make one row.
        const uint32_t rows = !anySeries ? 1 : common ? least : most;
        // Rows are signed elsewhere, so the count is capped before the cast could make it
        // negative.
        return static_cast<int32_t>(std::min<uint32_t>(rows, std::numeric_limits<int32_t>::max()));
    }
    const ZDataInput* driving = mDrivingInput >= 0 ? InputAt(static_cast<uint32_t>(mDrivingInput)) : nullptr;
    if (driving == nullptr || !driving->CanRead()) {
        return 0;
    }
    const uint32_t rows = std::min<uint32_t>(driving->GetCount(), std::numeric_limits<int32_t>::max());
    if (!common) {
        return static_cast<int32_t>(rows);
    }
    // Common length: rows up to the earliest last time of the other inputs.
    double limit = std::numeric_limits<double>::infinity();
    for (const auto& input : mInputs) {
        if (input.get() == driving || input->IsSingleValue()) {
            continue;
        }
        const uint32_t count = input->CanRead() ? input->GetCount() : 0;
        ZStoredValue last;
        // An input without a readable last time shares no stretch of time with the others, which
        // leaves no common rows.
        if (count == 0 || ReadInputTime(*input, count - 1, last) != DataErrorCode::NoError ||
            std::isnan(TimeOf(last))) {
            return 0;
        }
        limit = std::min(limit, TimeOf(last));
    }
    if (std::isinf(limit)) {
        return static_cast<int32_t>(rows);
    }
    // Counts the driving rows up to the limit. With driving times 0, 1, 2, 3 and another input
    // ending at 2, rows 0 to 2 pass and the count is 3.
    const int64_t within = Bisect(rows, [&](uint32_t row) {
        ZStoredValue time;
        return ReadInputTime(*driving, row, time) == DataErrorCode::NoError &&
               TimeOf(time) <= limit + kTimeTolerance;
    });
    return static_cast<int32_t>(within);
}

// Finds the row from which a change at an input's index is taken to show. On a shared index, and
// for the driving input, row and index are the same number.
int32_t ZDataBundlenD::RowOfInputIndex(const ZDataInput& input, int32_t index) const
{
    if (mActiveAlignmentMode != TimeBaseKind::Time_Interpolated || input.GetIndex() == mDrivingInput) {
        return index;
    }
    if (input.IsSingleValue()) {
        return 0;
    }
    // Rows after the lower neighbour's time read the changed value; the neighbour's own row does not.
    ZStoredValue time;
    const uint32_t neighbour = static_cast<uint32_t>(std::max(index - 1, 0));
    if (index == 0 || ReadInputTime(input, neighbour, time) != DataErrorCode::NoError ||
        std::isnan(TimeOf(time))) {
        return 0;
    }
    const ZDataInput* driving = InputAt(static_cast<uint32_t>(std::max(mDrivingInput, 0)));
    if (mDrivingInput < 0 || driving == nullptr) {
        return 0;
    }
    const double after = TimeOf(time) + kTimeTolerance;
    // With input times 0, 2, 4, driving times 0 to 4 in steps of 1 and a change at index 2, the
    // neighbour's time is 2 and the result is row 3. The result can equal the driving count, which
    // names no existing row.
    return static_cast<int32_t>(Bisect(driving->GetCount(), [&](uint32_t row) {
        ZStoredValue rowTime;
        return ReadInputTime(*driving, row, rowTime) == DataErrorCode::NoError && TimeOf(rowTime) <= after;
    }));
}

// With forward it finds the first input value at or after the row's time, otherwise the last one
// at or before it; -1 means there is none. For input times 0, 2, 4 and a row at time 1, forward
// gives 1 and backward gives 0.
int32_t ZDataBundlenD::InputIndexOfRow(const ZDataInput& input, uint32_t row, bool forward) const
{
    if (mActiveAlignmentMode != TimeBaseKind::Time_Interpolated || input.GetIndex() == mDrivingInput) {
        return row < input.GetCount() ? static_cast<int32_t>(row) : -1;
    }
    ZStoredValue time;
    if (ReadRowTime(row, time) != DataErrorCode::NoError) {
        return -1;
    }
    const double x = TimeOf(time);
    const uint32_t count = input.GetCount();
    if (forward) {
        const int64_t index = Bisect(count, [&](uint32_t i) {
            ZStoredValue own;
            return ReadInputTime(input, i, own) == DataErrorCode::NoError && TimeOf(own) < x - kTimeTolerance;
        });
        return index < count ? static_cast<int32_t>(index) : -1;
    }
    const int64_t after = Bisect(count, [&](uint32_t i) {
        ZStoredValue own;
        return ReadInputTime(input, i, own) == DataErrorCode::NoError && TimeOf(own) <= x + kTimeTolerance;
    });
    // after counts the values up to the row's time, so one less is the last of them, and -1
    // results by itself when there is none.
    return static_cast<int32_t>(after - 1);
}

// A single read has no earlier position to go on from, so it passes -1 and the whole input is
// searched.
uint32_t ZDataBundlenD::InterpolateAt(const ZDataInput& input, const ZStoredValue& x, ZStoredValue& out) const
{
    int64_t upper = -1;
    return InterpolateNext(input, x, upper, out);
}

// upper is the caller's cursor: the index of the first value after the time, kept from row to row.
// NoError with an empty out means that the input has no value at this time, which is not a
// failure.
uint32_t ZDataBundlenD::InterpolateNext(const ZDataInput& input, const ZStoredValue& x, int64_t& upper,
                                        ZStoredValue& out) const
{
    out = ZStoredValue();
    const uint32_t count = input.GetCount();
    const double at = TimeOf(x);
    if (count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    if (std::isnan(at)) {
        return DataErrorCode::NoError;
    }
    // The first value after the time; the one before it is the lower neighbour. Rows come in
    // ascending time, so a known position only moves on.
    auto notAfter = [&](uint32_t i) {
        ZStoredValue own;
        return ReadInputTime(input, i, own) == DataErrorCode::NoError && TimeOf(own) <= at + kTimeTolerance;
    };
    // A position outside 0..count, such as the initial -1, is searched by bisection. A known one
    // only steps forward, so a block of rows passes through the input once; going back to an
    // earlier time needs a fresh -1.
    if (upper < 0 || upper > count) {
        upper = Bisect(count, notAfter);
    } else {
        while (upper < count && notAfter(static_cast<uint32_t>(upper))) {
            ++upper;
        }
    }
    if (upper > 0) {
        ZStoredValue below;
        ReadInputTime(input, static_cast<uint32_t>(upper - 1), below);
        // A stored value that lies on the time is returned as it is, without the interpolated
        // mark.
        if (std::fabs(TimeOf(below) - at) <= kTimeTolerance) {
            return input.GetValue(static_cast<uint32_t>(upper - 1), out);
        }
    }
    if (count < 2 || upper >= count) {
        // Nothing to interpolate between: beyond the last value, or a single value elsewhere.
        return DataErrorCode::NoError;
    }
    // Before the first value the first two extrapolate.
    const uint32_t low = upper == 0 ? 0 : static_cast<uint32_t>(upper - 1);
    ZStoredValue x0;
    ZStoredValue x1;
    ZStoredValue y0;
    ZStoredValue y1;
    if (ReadInputTime(input, low, x0) != DataErrorCode::NoError ||
        ReadInputTime(input, low + 1, x1) != DataErrorCode::NoError ||
        input.GetValue(low, y0) != DataErrorCode::NoError ||
        input.GetValue(low + 1, y1) != DataErrorCode::NoError) {
        return DataErrorCode::NoError;
    }
    const double span = TimeOf(x1) - TimeOf(x0);
    // The negated comparison also catches a NaN span, which a test for zero would let through to
    // the division.
    if (y0.IsEmpty() || y1.IsEmpty() || !(std::fabs(span) > 0.0)) {
        return DataErrorCode::NoError;
    }
    const double a = y0.GetRealOrNaN();
    const double b = y1.GetRealOrNaN();
    // Between (2, 10) and (4, 20), time 3 gives the fraction 0.5 and the value 15. Before the
    // first point the fraction is negative: time 1 gives -0.5 and the value 5.
    const double value = a + (b - a) * ((at - TimeOf(x0)) / span);
    // The flags come from the lower neighbour, less the negative-root flag, and the added mark
    // tells the result from a stored value.
    out = ZStoredValue((y0.GetAttribute() & ZStoredValue::kFlagMask & ~ZStoredValue::kNegativeRootFlag) |
                           kInterpolatedAttribute,
                       value);
    return DataErrorCode::NoError;
}

// out and codes must have room for count entries. The return value is the code of the last row
// alone, so a failure in an earlier row shows only in codes.
uint32_t ZDataBundlenD::ReadAlignedRows(const ZDataInput& input, uint32_t first, uint32_t count,
                                        ZStoredValue* out, uint32_t* codes) const
{
    const auto rows = static_cast<uint32_t>(std::max(0, mAlignedCount.load()));
    uint32_t done = 0;
    // These conditions match the ones under which ReadAligned interpolates; if they drift apart,
    // block reads and single reads will differ.
    if (mActiveAlignmentMode == TimeBaseKind::Time_Interpolated && input.GetIndex() != mDrivingInput &&
        !input.IsSingleValue() && input.CanRead()) {
        int64_t upper = -1;
        // Stops at the end of the table. The next loop carries on from done, and ReadAligned
        // answers InvalidIndex for the rows beyond.
        for (; done < count && first + done < rows; ++done) {
            ZStoredValue time;
            codes[done] = ReadRowTime(first + done, time);
            if (codes[done] == DataErrorCode::NoError) {
                codes[done] = InterpolateNext(input, time, upper, out[done]);
            }
        }
    }
    for (; done < count; ++done) {
        codes[done] = ReadAligned(input, first + done, out[done]);
    }
    return count == 0 ? static_cast<uint32_t>(DataErrorCode::NoError) : codes[count - 1];
}

uint32_t ZDataBundlenD::ReadAligned(const ZDataInput& input, uint32_t row, ZStoredValue& out) const
{
    // The row is checked against the stored count, not a new one, so it is valid as of the last
    // alignment.
    if (row >= static_cast<uint32_t>(std::max(0, mAlignedCount.load()))) {
        return DataErrorCode::InvalidIndex;
    }
    if (input.IsSingleValue()) {
        return input.GetValue(0, out);
    }
    if (!input.CanRead()) {
        return DataErrorCode::NoDataConnection;
    }
    if (mActiveAlignmentMode != TimeBaseKind::Time_Interpolated || input.GetIndex() == mDrivingInput) {
        return input.GetValue(row, out);
    }
    ZStoredValue time;
    const uint32_t code = ReadRowTime(row, time);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    return InterpolateAt(input, time, out);
}

// Keeps only the lowest reported row touched: changes at rows 7, 3 and 5 leave mPendingRow at 3. A
// negative first notes a change without a row.
void ZDataBundlenD::NoteChange(int32_t first)
{
    mPendingChange = true;
    // Rows not yet reported reach the owner as new rows anyway.
    if (first >= 0 && first <= mLastReportedIndex) {
        mPendingRow = mPendingRow < 0 ? first : std::min(mPendingRow, first);
    }
}

void ZDataBundlenD::Resume(int32_t reason)
{
    if (IsSuspended()) {
        return;
    }
    // Without a noted change the count is refreshed silently. mLastReportedIndex stays, so the
    // next Align still reports any difference in length.
    if (!mPendingChange) {
        mAlignedCount = ComputeAlignedCount();
        return;
    }
    Align(-1, -1, DataChangeKind::Modified, reason);
}

// A negative first names no modified rows, and a last below first means up to the end. Rows gained
// or lost are found from the counts alone, whatever range is passed.
void ZDataBundlenD::Align(int32_t first, int32_t last, int32_t kind, int32_t reason)
{
    if (IsSuspended()) {
        // Connection changes before anything was reported need no news: the next report has all.
        if (reason == DataChangeReason::MeasurementDataChanged || mLastReportedIndex >= 0) {
            NoteChange(first);
        }
        return;
    }
    // A change held back earlier widens this one. Only its lowest row was kept, so the range has
    // to run to the end.
    if (mPendingChange) {
        if (mPendingRow >= 0) {
            first = first < 0 ? mPendingRow : std::min(first, mPendingRow);
            last = -1;
        }
        mPendingChange = false;
        mPendingRow = -1;
    }
    // The old count has to be taken before mLastReportedIndex is overwritten. The new state is
    // stored before any event is raised, so handlers already see it.
    const int32_t reported = mLastReportedIndex + 1;
    const int32_t rows = ComputeAlignedCount();
    mAlignedCount = rows;
    mLastReportedIndex = rows - 1;
    const uint64_t generation = ++mReportGeneration;

    struct Report
    {
        int32_t first;
        int32_t last;
        int32_t kind;
    };
    std::vector<Report> reports;
    // Going from 10 rows to 8 with a change from row 3 on reports 8..9 as deleted first, then 3..7
    // as modified.
    if (rows < reported) {
        reports.push_back({rows, reported - 1, DataChangeKind::Deleted});
    }
    const int32_t kept = std::min(rows, reported);
    if (first >= 0 && first < kept) {
        // An attribute kind is passed on only while the row count is unchanged; otherwise the rows
        // are reported as plainly modified.
        const bool attribute =
            kind >= DataChangeKind::Attribute_Selection && kind <= DataChangeKind::Attribute_Preview;
        const int32_t end = last >= first ? std::min(last, kept - 1) : kept - 1;
        reports.push_back({first, end, attribute && rows == reported ? kind : DataChangeKind::Modified});
    }
    if (rows > reported) {
        reports.push_back({reported, rows - 1, DataChangeKind::Appended});
    }
    for (const Report& report : reports) {
        // A handler that realigned or republished has told the owner the newer state already.
        if (generation != mReportGeneration) {
            break;
        }
        RaiseDataChanged(static_cast<uint32_t>(report.first), static_cast<uint32_t>(report.last), report.kind,
                         reason);
    }
}

void ZDataBundlenD::RaiseDataChanged(uint32_t first, uint32_t last, int32_t kind, int32_t reason)
{
    if (!BundleDataChangedEvent.HasHandlers()) {
        return;
    }
    ZData::ZBundleDataChangedEventArgs args(first, last, mLastReportedIndex, kind, reason, kind, false);
    BundleDataChangedEvent.Raise(*this, args);
}

// Has to be followed by EndInputChanges, which clears the flag, chooses the mode anew and
// realigns.
void ZDataBundlenD::BeginInputChanges()
{
    mInputsChanging = true;
}

void ZDataBundlenD::EndInputChanges(bool quiet)
{
    mInputsChanging = false;
    // The mode comes before any counting, because the old mDrivingInput may now point at a
    // different input or at none.
    RefreshAlignmentMode();
    if (quiet) {
        // The aligned state is dropped: the next change reports every row.
        mPendingChange = false;
        mPendingRow = -1;
        mLastReportedIndex = -1;
        if (!IsSuspended()) {
            mAlignedCount = ComputeAlignedCount();
        }
        return;
    }
    Align(0, -1, DataChangeKind::Modified, DataChangeReason::InputAddedRemoved);
}

void ZDataBundlenD::BeginUpdate()
{
    mUpdateSuspended = true;
}

void ZDataBundlenD::EndUpdate()
{
    mUpdateSuspended = false;
    Resume(DataChangeReason::UserRequested);
}

void ZDataBundlenD::CompleteAlignment(uint32_t, bool)
{
    // Alignment follows every change at once; only a suspension leaves rows to report.
    if (!IsSuspended()) {
        Resume(DataChangeReason::UserRequested);
    }
}

// With a row range, only rows reported earlier are sent again, as modified. mLastReportedIndex
// does not move, so newer rows are left for Align to append.
void ZDataBundlenD::PublishData(int32_t first, int32_t last)
{
    if (IsSuspended()) {
        return;
    }
    mPendingChange = false;
    mPendingRow = -1;
    if (first < 0) {
        // Everything again from row 0, as to an owner that holds nothing yet.
        mLastReportedIndex = -1;
        // With nothing counted as reported, a table of 5 rows goes out as one appended range 0..4.
        Align(-1, -1, DataChangeKind::Appended, DataChangeReason::UserRequested);
        return;
    }
    mAlignedCount = ComputeAlignedCount();
    // Makes an Align whose handler called this method stop its remaining reports.
    ++mReportGeneration;
    const int32_t end = std::min(last, mAlignedCount.load() - 1);
    if (first <= end && first <= mLastReportedIndex) {
        RaiseDataChanged(static_cast<uint32_t>(first),
                         static_cast<uint32_t>(std::min(end, mLastReportedIndex)), DataChangeKind::Modified,
                         DataChangeReason::UserRequested);
    }
}
