/*
 * Turns the latest or the selected samples of a time bundle into an amplitude spectrum and serves
 * it as a frequency and an amplitude output. Data reports, range changes and selection events lead
 * to LoadLatestSamples or LoadSelectedSamples, which fill mSampleBuffer; TransformAndPublish then
 * works on that same array, and PublishSpectrum copies it to the outputs and raises the events.
 * Since the array holds the old spectrum afterwards, each transform needs a fresh load. The
 * transform length N is mFFTIdealSampleRequired, moved by doubling and halving. mLastBuffPos marks
 * the end of the samples reported so far, and mBuffPosSize counts the current block and decides
 * when a spectrum is due.
 */
#include "core/ids/SharedEnums.h"
#include "core/numerics/ZRealFFT.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataInfo.h"
#include "data/api/IRepository.h"
#include "data/bundles/ZDataBundleFFT.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// A value of the time bundle as a sample; an imaginary one counts as not a number.
double SampleOf(const ZStoredValue& value)
{
    // A time that is not a number makes SetFrequencyAxis fail, and such a sampling rate makes
    // SetDisplayRange keep N.
    return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue();
}

// Entry 1 is the upper end of an axis: callers put half the sampling rate or the largest amplitude
// there. An entry the list does not have is ignored, so the lists may be empty.
void SetAxisStatistic(QList<ZPhysicalQuantity>& list, int entry, double value)
{
    if (entry < 0 || entry >= list.size()) {
        return;
    }
    list[entry].SetValue(ZStoredValue(value));
    list[entry].SetValidFlag(true);
}

// fs / (span / bins), truncated; 0 when that is not a positive finite number of samples.
uint32_t TargetSampleSize(double samplingFrequency, double span, double bins)
{
    // span / bins is the wanted width of one bin, and a transform of N samples has bins of fs / N.
    // With fs = 1000000, a span of 500000 and 500 bins, a bin is 1000 wide and the target is 1000
    // samples.
    const double target = samplingFrequency / (span / bins);
    // The negated comparison also catches a result that is not a number; a span of 0 gives an
    // infinite target and ends here too.
    if (!(target >= 1.0) || !std::isfinite(target)) {
        return 0;
    }
    // Converting a double beyond the range of uint32_t is undefined, so large targets are capped
    // first.
    if (target >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(target);
}

// The step back to the nearer neighbour of N: the distance to the target is more than a quarter of N.
bool TargetIsFar(uint32_t target, uint32_t size)
{
    // Widened to signed 64 bits because the target may lie below N, where an unsigned difference
    // would wrap. For N = 1024 the limit is 256, so a target of 700 is far and one of 800 is not.
    const int64_t distance = std::llabs(static_cast<int64_t>(target) - static_cast<int64_t>(size));
    return distance > static_cast<int64_t>((size - size / 2) / 2);
}

} // namespace

// Rounds down to a doubling of kSmallestSampleSize: with 256 as the smallest and 8192 as the
// largest size, 3000 gives 2048. The early return for large sizes also bounds the loop, so power *
// 2 cannot overflow.
uint32_t ZDataBundleFFT::ClampSampleSize(uint32_t size)
{
    if (size <= kSmallestSampleSize) {
        return kSmallestSampleSize;
    }
    if (size >= kLargestSampleSize) {
        return kLargestSampleSize;
    }
    uint32_t power = kSmallestSampleSize;
    while (power * 2 <= size) {
        power *= 2;
    }
    return power;
}

// ---- sample sizes ----

bool ZDataBundleFFT::SetIdealSampleRequired(uint32_t count)
{
    // With the limits reversed, the search below would have no valid range.
    if (mFFTMinimumSampleSize > mFFTMaximumSampleSize) {
        return false;
    }
    uint32_t previous = mFFTMinimumSampleSize;
    // Walks up the sizes and takes the last one not above count: from a minimum of 256, a count of
    // 1000 passes 256 and 512, stops at 1024 and stores 512. A count below the minimum stores the
    // minimum. A count above the maximum returns false and leaves N as it was.
    for (uint32_t candidate = mFFTMinimumSampleSize;; candidate *= 2) {
        if (count < candidate) {
            mFFTIdealSampleRequired = previous;
            return true;
        }
        if (count == mFFTMaximumSampleSize) {
            mFFTIdealSampleRequired = count;
            return true;
        }
        // Compared with half the maximum so that the next doubling neither passes the maximum nor
        // overflows.
        if (candidate > mFFTMaximumSampleSize / 2) {
            return false;
        }
        previous = candidate;
    }
}

// Doubles N until it reaches the target or the maximum, then goes back one step if it overshot by
// much. From 1024 with a maximum of 8192, a target of 3000 leads to 4096; the distance of 1096
// exceeds 1024, so N becomes 2048. A target of 3500 stays at 4096.
void ZDataBundleFFT::GrowSampleSizeTowards(uint32_t target, uint32_t maximum)
{
    uint32_t& size = mFFTIdealSampleRequired;
    while (size < maximum && size < target) {
        size = std::min(size * 2, maximum);
    }
    // At the maximum there is no step back. Because of the strict comparison, the step back never
    // lands on the minimum itself.
    if (size < maximum && TargetIsFar(target, size) && size / 2 > mFFTMinimumSampleSize) {
        size /= 2;
    }
}

// The mirror of GrowSampleSizeTowards. From 4096 with a minimum of 256, a target of 1500 leads to
// 1024; the distance of 476 exceeds 256, so N goes back up to 2048. A target of 1200 stays at
// 1024.
void ZDataBundleFFT::ShrinkSampleSizeTowards(uint32_t target)
{
    uint32_t& size = mFFTIdealSampleRequired;
    while (size > mFFTMinimumSampleSize && size > target) {
        size = std::max(size / 2, mFFTMinimumSampleSize);
    }
    if (size > mFFTMinimumSampleSize && TargetIsFar(target, size) && size / 2 > mFFTMinimumSampleSize) {
        size *= 2;
    }
}

// Follow-up shared by the display range and the maximum size. The caller passes N as it was before
// the change, since only a growth restarts the block.
void ZDataBundleFFT::AfterSampleSizeChange(uint32_t previous, bool recomputeSelection)
{
    mRefining = true;
    mSampleSizeChanged = true;
    // In mode 0 a longer transform starts counting its block from zero.
    if (mUpdateMode == 0 && mFFTIdealSampleRequired > previous) {
        mBuffPosSize = 0;
    }
    // While an input data set is marked nothing is computed here; mSampleSizeChanged stays set and
    // makes a later data report due in OnTimeBundleDataChanged.
    if (AnyInputDataSetMarked()) {
        return;
    }
    if (recomputeSelection && mShowsSelectionSpectrum) {
        ComputeSelectionSpectrum();
    } else {
        RecomputeSpectrum();
    }
}

// Chooses N so that the visible range is covered by about mTargetBinCount bins. With force, N is
// only grown towards the target, apart from the one step back, and is worked out again even when
// it already equals the target.
void ZDataBundleFFT::SetDisplayRange(double minimumX, double maximumX, const ZStoredValue& samplingFrequency,
                                     bool force)
{
    const double fs = SampleOf(samplingFrequency);
    const auto storeRange = [&] {
        mMinimumXAxis = minimumX;
        mMaximumXAxis = maximumX;
    };
    // A rate that is not positive and finite tells nothing about the bins: N stays.
    if (!(fs > 0.0) || !std::isfinite(fs)) {
        storeRange();
        return;
    }
    SetAxisStatistic(mFrequencyStatistics, 1, fs / 2.0);
    // The spectrum ends at half the sampling rate, so a wider display range must not make the bins
    // coarser.
    const double span = std::min(fs / 2.0, maximumX - minimumX);
    const uint32_t target = TargetSampleSize(fs, span, mTargetBinCount);
    const uint32_t previous = mFFTIdealSampleRequired;
    if (target == 0 || (!force && previous == target)) {
        storeRange();
        return;
    }
    if (force || previous < target) {
        GrowSampleSizeTowards(target, mFFTMaximumSampleSize);
    } else {
        ShrinkSampleSizeTowards(target);
    }
    AfterSampleSizeChange(previous, true);
    storeRange();
}

void ZDataBundleFFT::SetMaximumSampleSize(uint32_t maximum)
{
    // The work array holds 8192 samples at most; sizes are powers of two.
    maximum = ClampSampleSize(maximum);
    if (maximum == mFFTMaximumSampleSize) {
        return;
    }
    // Kept before any change, because AfterSampleSizeChange compares it with the new N.
    const uint32_t previous = mFFTIdealSampleRequired;
    // A higher maximum may let N come closer to the target of the stored display range, while a
    // lower one only cuts N down to itself. If the range gives no target, N stays.
    if (maximum > mFFTMaximumSampleSize) {
        const uint32_t target =
            TargetSampleSize(mSamplingFrequency, mMaximumXAxis - mMinimumXAxis, mTargetBinCount);
        if (target != 0) {
            GrowSampleSizeTowards(target, maximum);
        }
    } else if (mFFTIdealSampleRequired > maximum) {
        mFFTIdealSampleRequired = maximum;
    }
    mFFTMaximumSampleSize = maximum;
    AfterSampleSizeChange(previous, false);
}

void ZDataBundleFFT::IncreaseSampleSize()
{
    if (mFFTIdealSampleRequired >= mFFTMaximumSampleSize) {
        return;
    }
    // The new N is stored even when a data set is marked; the spectrum is then left as it is.
    mFFTIdealSampleRequired = std::min(mFFTIdealSampleRequired * 2, mFFTMaximumSampleSize);
    if (!AnyInputDataSetMarked()) {
        RecomputeSpectrum();
    }
}

void ZDataBundleFFT::DecreaseSampleSize()
{
    if (mFFTIdealSampleRequired <= mFFTMinimumSampleSize) {
        return;
    }
    mFFTIdealSampleRequired = std::max(mFFTIdealSampleRequired / 2, mFFTMinimumSampleSize);
    if (!AnyInputDataSetMarked()) {
        RecomputeSpectrum();
    }
}

void ZDataBundleFFT::SetNormalization(bool normalize)
{
    mNormalization = normalize;
    RecomputeSpectrum();
}

void ZDataBundleFFT::CycleUpdateMode()
{
    // Runs through 0, 1, 2, 3 and back to 0. In OnTimeBundleDataChanged, mode 3 makes a spectrum
    // due on each report that gets as far as that test, and mode 0 keeps the block count when N
    // changes.
    mUpdateMode = (mUpdateMode + 1) % 4;
}

void ZDataBundleFFT::RestartSpectrum()
{
    // Must come before the two resets, because RecomputeSpectrum reads mFFTCurrentSampleRequired
    // and writes mBuffPosSize itself. Afterwards new data starts again with the shortest block.
    RecomputeSpectrum();
    mFFTCurrentSampleRequired = mFFTMinimumSampleSize;
    mBuffPosSize = 0;
}

// ---- gathering samples ----

void ZDataBundleFFT::OnTimeBundleDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
{
    if (mOutOfMemory) {
        return;
    }
    const int32_t kind = args.mChangeKind;
    const uint32_t last = args.mLastRow;
    const uint32_t size = mFFTIdealSampleRequired;
    bool restarted = false;
    // Deleted data empties both outputs and passes the report on to this bundle's own listeners.
    // With the frequency output empty, the next PublishSpectrum writes the axis again.
    if (kind == DataChangeKind::Deleted) {
        mLastBuffPos = 0;
        mFrequencyInput->ResetCachesLocked();
        mAmplitudeInput->ResetCachesLocked();
        RaiseBundleDataChanged(args);
        mBuffPosSize = 0;
        return;
    }
    if (kind == DataChangeKind::FrameComplete) {
        const ZData::IRepository* repository = ZData::GetRepository();
        if (repository != nullptr && repository->GetCollectionState() == 3) {
            mLastBuffPos = 0;
            restarted = true;
        }
    }
    // The data has started again at a lower row, so the old block is worthless: counting restarts
    // from here and no spectrum is made for this report.
    if (!restarted && last < mLastBuffPos && kind != DataChangeKind::Modified) {
        mBuffPosSize = 0;
        mLastBuffPos = last;
        return;
    }
    // Unsigned on purpose: a Modified report with a smaller last index wraps to a large count and so
    // computes a spectrum.
    mBuffPosSize = mBuffPosSize - mLastBuffPos + last;
    // Early spectra come from short blocks that grow. With a minimum of 256 and N = 1024, a new
    // measurement is due once the block passes 256, then 512, then 1024 samples.
    const bool due = mBuffPosSize > size || mBuffPosSize > mFFTCurrentSampleRequired ||
                     (mSampleSizeChanged && last > mFFTMinimumSampleSize) || mUpdateMode == 3;
    if (!due) {
        mLastBuffPos = last;
        return;
    }
    // The block becomes the newest samples, as many as there are up to N, instead of those counted
    // since the last reset.
    if ((mSampleSizeChanged && mUpdateMode != 0) || mUpdateMode == 3) {
        mBuffPosSize = std::min(last, size);
    }
    if (mFFTCurrentSampleRequired > size) {
        mFFTCurrentSampleRequired = size;
    }
    // Set before the load, because LoadLatestSamples takes its end position from mLastBuffPos.
    mLastBuffPos = last;
    if (LoadLatestSamples()) {
        TransformAndPublish();
    }
    // Raises the block length needed for the next spectrum until it reaches N. At that point the
    // block is complete: the count starts again from zero and refining ends.
    if (mBuffPosSize >= mFFTCurrentSampleRequired) {
        if (mFFTCurrentSampleRequired < size) {
            mFFTCurrentSampleRequired *= 2;
        } else {
            mBuffPosSize = 0;
            mRefining = false;
        }
    }
    mSampleSizeChanged = false;
    mLastBuffPos = last;
}

bool ZDataBundleFFT::SetFrequencyAxis(double previousTime, double lastTime)
{
    // A repeated, reversed or unreadable time gives no frequency axis and so no spectrum.
    const double interval = lastTime - previousTime;
    // Written so that an interval that is not a number fails as well.
    if (!(interval > 0.0) || !std::isfinite(interval)) {
        return false;
    }
    const double nyquist = 0.5 / interval;
    if (!std::isfinite(nyquist)) {
        return false;
    }
    // The bin width equals fs / N. Times 0.001 apart give fs = 1000 and an upper end of 500; with
    // N = 1024 the width is 500 / 512, about 0.977.
    mFrequencyResolution = nyquist / (mFFTIdealSampleRequired / 2.0);
    mSamplingFrequency = 2.0 * nyquist;
    SetAxisStatistic(mFrequencyStatistics, 1, mSamplingFrequency / 2.0);
    return true;
}

// Fills the work array with the samples that end at mLastBuffPos and sets the frequency axis.
// Returns false when there is no spectrum to make; the array may already be overwritten by then,
// but the outputs keep their old points.
bool ZDataBundleFFT::LoadLatestSamples()
{
    if (mOutOfMemory || mTimeBundle == nullptr) {
        return false;
    }
    const uint32_t size = mFFTIdealSampleRequired;
    // The samples of a partial block: those that arrived since the block count was reset.
    const bool partial = mBuffPosSize < size;
    const uint32_t wanted = partial ? mBuffPosSize : size;
    // Keeps the unsigned subtraction for first from wrapping.
    if (mLastBuffPos < wanted) {
        return false;
    }
    // A partial block is read from its start for as many pairs as the last index names, a full one for
    // N; the time bundle gives those it holds. The samples are the block's measured values, and the
    // frequency axis comes from the last two times of the read.
    const uint32_t first = mLastBuffPos - wanted;
    const uint32_t held = std::min(mTimeBundle->GetInputValueCount(0), mTimeBundle->GetInputValueCount(1));
    if (first >= held) {
        return false;
    }
    const uint32_t delivered = std::min(partial ? mLastBuffPos : size, held - first);
    uint32_t count = std::min(wanted, delivered);
    // Kept between spectra, so a read costs no allocation.
    std::vector<ZStoredValue>& values = mReadValues;
    values.clear();
    if (mTimeBundle->GetInputValues(1, first, count, values) != DataErrorCode::NoError) {
        return false;
    }
    const size_t read = std::min<size_t>({count, values.size(), wanted});
    // Samples start at element 1, and PublishSpectrum reads element 0 as the position of the peak.
    // The array therefore needs N + 1 elements.
    double* samples = mSampleBuffer.get() + 1;
    for (size_t i = 0; i < read; ++i) {
        samples[i] = SampleOf(values[i]);
    }
    // Zero padding: a shorter read must not transform what the last transform left there.
    std::fill(samples + read, samples + size, 0.0);
    // Two times are needed for an interval, and first + delivered - 2 below relies on it.
    if (delivered < 2) {
        return false;
    }
    std::vector<ZStoredValue>& times = mReadTimes;
    times.clear();
    uint32_t timeCount = 2;
    if (mTimeBundle->GetInputValues(0, first + delivered - 2, timeCount, times) != DataErrorCode::NoError ||
        timeCount < 2 || times.size() < 2) {
        return false;
    }
    return SetFrequencyAxis(SampleOf(times[0]), SampleOf(times[1]));
}

// Gathers the first N selected points and puts them next to each other, so gaps between selected
// areas vanish and the rest is zero. The frequency axis still comes from the last two times of the
// whole bundle, not from the selection.
bool ZDataBundleFFT::LoadSelectedSamples()
{
    if (mOutOfMemory || mTimeBundle == nullptr) {
        return false;
    }
    const uint32_t size = mFFTIdealSampleRequired;
    double* samples = mSampleBuffer.get() + 1;
    const int32_t aligned = std::max(mTimeBundle->GetAlignedCount(), 0);
    constexpr uint32_t kSelectedBit = 0x10000u;
    uint32_t taken = 0;
    for (int32_t j = 0; j < aligned && taken < size; ++j) {
        ZStoredValue time;
        ZStoredValue value;
        mTimeBundle->GetDataPoint(static_cast<uint32_t>(j), time, value);
        // A row with neither time nor value ends the data, while a row lacking just one of them is
        // skipped.
        if (time.IsEmpty() && value.IsEmpty()) {
            break;
        }
        if (time.IsEmpty() || value.IsEmpty()) {
            continue;
        }
        // The mark on either the time or the value is enough to select the point.
        if (((time.GetAttribute() | value.GetAttribute()) & kSelectedBit) != 0) {
            samples[taken++] = SampleOf(value);
        }
    }
    std::fill(samples + taken, samples + size, 0.0);
    // Without two readable times the last frequency step stays in use, and the selection is still
    // transformed. Only times that were read but give no valid interval return false.
    if (mLastBuffPos < 2) {
        return true;
    }
    ZStoredValue previousTime;
    ZStoredValue lastTime;
    ZStoredValue unused;
    if (mTimeBundle->GetDataPoint(mLastBuffPos - 2, previousTime, unused) != DataErrorCode::NoError ||
        mTimeBundle->GetDataPoint(mLastBuffPos - 1, lastTime, unused) != DataErrorCode::NoError) {
        return true;
    }
    return SetFrequencyAxis(SampleOf(previousTime), SampleOf(lastTime));
}

void ZDataBundleFFT::ComputeSelectionSpectrum()
{
    if (mOutOfMemory) {
        return;
    }
    if (LoadSelectedSamples()) {
        TransformAndPublish();
    }
}

// Computes again from samples already held, for changes that come without new data. Without a data
// source, or with an empty first point, the present spectrum stays.
void ZDataBundleFFT::RecomputeSpectrum()
{
    if (mOutOfMemory || mTimeBundle == nullptr) {
        return;
    }
    ZData::IDataInfo* timeData = mTimeBundle->GetInputDataInfo(0);
    if (timeData == nullptr || timeData->GetDataToken().GetDataSourceID().isNull()) {
        return;
    }
    ZStoredValue time;
    ZStoredValue value;
    mTimeBundle->GetDataPoint(0, time, value);
    if (time.IsEmpty() || value.IsEmpty()) {
        return;
    }
    // A finished block has a count of zero, which would read no samples, so a length is put in
    // here first.
    if (mBuffPosSize == 0) {
        mBuffPosSize = mFFTCurrentSampleRequired;
    }
    // A block shorter than N is widened to all samples so far. With N = 1024 and 700 samples, all
    // 700 are read and 324 zeros follow; with 5000 samples the count exceeds N and the newest 1024
    // are read.
    if (mBuffPosSize < mFFTIdealSampleRequired) {
        mBuffPosSize = mLastBuffPos;
    }
    if (LoadLatestSamples()) {
        TransformAndPublish();
    }
}

// ---- transform and publication ----

void ZDataBundleFFT::TransformAndPublish()
{
    // Over the bundle's own array; the transform object owns nothing.
    const ZRealFFT transform(mSampleBuffer.get(), static_cast<int>(mFFTIdealSampleRequired));
    PublishSpectrum();
}

void ZDataBundleFFT::PublishSpectrum()
{
    if (mOutOfMemory) {
        return;
    }
    const uint32_t size = mFFTIdealSampleRequired;
    const double* spectrum = mSampleBuffer.get();
    const double peakPosition = spectrum[0];
    // Element 0 holds a position as a double; it is checked before it becomes an index, and one
    // out of range or not a number falls back to element 1.
    const uint32_t peak =
        peakPosition >= 1.0 && peakPosition <= size / 2 + 1 ? static_cast<uint32_t>(peakPosition) : 1u;
    mMaximumAmplitude = spectrum[peak];
    const uint32_t countBefore = mFrequencyInput->GetCount();
    // Elements 2 to N / 2 - 1 are published, so N = 1024 gives 510 points. The test for 6 keeps
    // the unsigned subtraction from wrapping for tiny sizes.
    const uint32_t points = size >= 6 ? size / 2 - 2 : 0;
    const double df = mFrequencyResolution;
    // The frequency axis depends on N and delta f only: an output that holds it already stays.
    const bool axisKept =
        countBefore == points && mWrittenFrequencySize == size && mWrittenFrequencyStep == df;
    if (!axisKept) {
        mFrequencyInput->ResetCachesLocked();
    }
    mAmplitudeInput->ResetCachesLocked();
    SetAxisStatistic(mAmplitudeStatistics, 1, mMaximumAmplitude);

    // A silent signal has no largest amplitude to divide by: its normalised amplitudes are 0.
    const bool divide = mNormalization && mMaximumAmplitude > 0.0 && std::isfinite(mMaximumAmplitude);
    // The points are built in place first and appended after: a value built on the stack and copied
    // at once into the write cache stalls on every point.
    mPublishedValues.clear();
    for (uint32_t p = 2; p < points + 2; ++p) {
        double amplitude = spectrum[p];
        if (divide) {
            amplitude /= mMaximumAmplitude;
        } else if (mNormalization) {
            amplitude = 0.0;
        }
        mPublishedValues.emplace_back(amplitude);
    }
    for (const ZStoredValue& amplitude : mPublishedValues) {
        mAmplitudeInput->AppendToWriteCache(amplitude);
    }
    mAmplitudeInput->FlushWriteCache();
    if (!axisKept) {
        mPublishedValues.clear();
        for (uint32_t p = 2; p < points + 2; ++p) {
            // Output row p - 2 gets the middle of its bin: p = 2 gives 0.5 df and p = 3 gives 1.5
            // df.
            mPublishedValues.emplace_back((p - 1) * df - df / 2.0);
        }
        for (const ZStoredValue& frequency : mPublishedValues) {
            mFrequencyInput->AppendToWriteCache(frequency);
        }
        mFrequencyInput->FlushWriteCache();
        mWrittenFrequencySize = size;
        mWrittenFrequencyStep = df;
    }

    // The report names the points the outputs now hold.
    const uint32_t countAfter = mFrequencyInput->GetCount();
    const uint32_t lastRow = countAfter > 0 ? countAfter - 1 : 0;
    ZData::ZBundleDataChangedEventArgs changed(
        0, lastRow, static_cast<int32_t>(lastRow),
        countAfter > countBefore ? DataChangeKind::Appended : DataChangeKind::Modified,
        DataChangeReason::MeasurementDataChanged, DataChangeKind::Modified, false);
    RaiseBundleDataChanged(changed);

    ZData::ZDataStatsEventArgs stats;
    stats.mResult.mComplete = true;
    stats.mResult.mInputIndex = 1;
    RaiseDataStats(stats);
}

// ---- queries of the spectrum ----

uint32_t ZDataBundleFFT::GetOutputCount() const
{
    if (mFrequencyInput == nullptr || mAmplitudeInput == nullptr) {
        return 0;
    }
    return std::max(mFrequencyInput->GetCount(), mAmplitudeInput->GetCount());
}

int32_t ZDataBundleFFT::GetAlignedCount() const
{
    // Capped at the largest int32_t so that the result cannot turn negative.
    return static_cast<int32_t>(std::min<uint32_t>(GetOutputCount(), 0x7FFFFFFFu));
}

uint32_t ZDataBundleFFT::GetPointCount() const
{
    return GetOutputCount();
}

uint32_t ZDataBundleFFT::GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const
{
    x.Clear();
    y.Clear();
    if (index >= GetOutputCount()) {
        return DataErrorCode::InvalidIndex;
    }
    ZStoredValue frequency;
    const uint32_t code = mFrequencyInput->GetValue(index, frequency);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Only a valid frequency is scaled to the chosen unit; otherwise x stays cleared while the
    // amplitude is still read.
    if (frequency.GetState() == ZStoredValue::StateValid) {
        x = ZStoredValue(frequency.GetValue() / mFrequencyUnitScale);
    }
    return mAmplitudeInput->GetValue(index, y);
}

uint32_t ZDataBundleFFT::GetDataPointText(uint32_t index, QString& x, QString& y) const
{
    x.clear();
    y.clear();
    if (index >= GetOutputCount()) {
        return DataErrorCode::InvalidIndex;
    }
    ZStoredString text;
    const uint32_t code = mFrequencyInput->GetText(index, text);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    x = text.GetText();
    const uint32_t amplitudeCode = mAmplitudeInput->GetText(index, text);
    y = text.GetText();
    return amplitudeCode;
}

uint32_t ZDataBundleFFT::GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                                      std::vector<ZStoredValue>& ys) const
{
    xs.clear();
    ys.clear();
    if (first >= GetOutputCount()) {
        return DataErrorCode::InvalidIndex;
    }
    std::vector<ZStoredValue> frequencies;
    // The frequency read gets its own copy, so whatever it does to the count cannot change how
    // many amplitudes are asked for.
    uint32_t frequencyCount = count;
    const uint32_t code = mFrequencyInput->GetValues(first, frequencyCount, frequencies);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    const uint32_t amplitudeCode = mAmplitudeInput->GetValues(first, count, ys);
    xs.reserve(frequencies.size());
    for (const ZStoredValue& frequency : frequencies) {
        xs.push_back(ZStoredValue::DivideByScalar(frequency, mFrequencyUnitScale));
    }
    return amplitudeCode;
}

uint32_t ZDataBundleFFT::GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const
{
    const uint32_t count = GetOutputCount();
    // With no points, index 0 is out of range and GetDataPoint answers InvalidIndex.
    return GetDataPoint(count > 0 ? count - 1 : 0, x, y);
}

double ZDataBundleFFT::GetIndependentInterval() const
{
    return mFrequencyResolution / mFrequencyUnitScale;
}

uint32_t ZDataBundleFFT::GetDataAtFrequency(double frequency, ZStoredValue& x, ZStoredValue& y)
{
    x.Clear();
    y.Clear();
    const bool computable = mSamplingFrequency > 0.0 && !std::isnan(frequency);
    // This is the frequency divided by the bin width, rounded down to a row. With N = 1024 and fs
    // = 1000, a frequency of 100 gives 102.4 and so row 102, whose middle is 102.5 bins, about
    // 100.1.
    const double position =
        computable ? std::trunc(mFFTIdealSampleRequired * frequency / mSamplingFrequency) : 0.0;
    // The index as the trace shows it; a position past the int range shows as its nearest end.
    const int traced =
        static_cast<int>(std::clamp(position, static_cast<double>(std::numeric_limits<int>::min()),
                                    static_cast<double>(std::numeric_limits<int>::max())));
    const auto trace = [&](char sign) {
        qDebug().noquote() << QString::asprintf("%cGetDataAtFrequency indexFrequency =%f, IndexAtFreq = %d, "
                                                "mSamplingFrequency =%10f, mFFTIdealSampleRequired =%d",
                                                sign, frequency, traced, mSamplingFrequency,
                                                static_cast<int>(mFFTIdealSampleRequired));
    };
    trace('-');
    const uint32_t code = ReadDataAtPosition(computable, position, x, y);
    trace('+');
    return code;
}

uint32_t ZDataBundleFFT::ReadDataAtPosition(bool computable, double position, ZStoredValue& x,
                                            ZStoredValue& y) const
{
    // Without a sampling frequency there is no position to read.
    if (!computable) {
        return DataErrorCode::InvalidValue;
    }
    // Checked while still a double, since converting a negative or too large value to uint32_t is
    // undefined.
    if (!(position >= 0.0) || position >= static_cast<double>(GetOutputCount())) {
        return DataErrorCode::InvalidIndex;
    }
    const auto index = static_cast<uint32_t>(position);
    const uint32_t code = mFrequencyInput->GetValue(index, x);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    return mAmplitudeInput->GetValue(index, y);
}

uint32_t ZDataBundleFFT::GetInputStatsRange(uint32_t input, ZStoredValue& minimum, ZStoredValue& maximum,
                                            bool& fromSource) const
{
    if (input > 1) {
        return DataErrorCode::NoError;
    }
    // Before any data has been reported there is no range to give, and the caller is pointed to
    // the source. In the other cases fromSource is left as the caller set it.
    if (mLastBuffPos == 0) {
        fromSource = true;
        return DataErrorCode::NoError;
    }
    minimum = ZStoredValue(0.0);
    if (input == 1) {
        // Normalised amplitudes are divided by the largest one, so their upper end is 1.
        maximum = ZStoredValue(mNormalization ? 1.0 : mMaximumAmplitude);
    } else {
        maximum = ZStoredValue(mSamplingFrequency / 2.0);
    }
    return DataErrorCode::NoError;
}

void ZDataBundleFFT::GetInputStatistics(uint32_t input, ZDataStatsResult& result) const
{
    if (input == 0) {
        result.mStatistics = mFrequencyStatistics;
    } else if (input == 1) {
        result.mStatistics = mNormalization ? mNormalizedAmplitudeStatistics : mAmplitudeStatistics;
    }
    result.mComplete = mFrequencyInput != nullptr && mFrequencyInput->GetCount() > 0;
    result.mStreaming = false;
}

UnitType ZDataBundleFFT::GetInputUnit(uint32_t input) const
{
    if (input == 0) {
        return mIndependentAxisUnitType;
    }
    return ZDataBundle::GetInputUnit(input);
}

// Changes only how frequencies are read: the outputs keep unscaled values, and GetDataPoint,
// GetDataRange and GetIndependentInterval divide by the scale. With a scale of 1000, a stored 2500
// reads as 2.5, and no new spectrum is needed. Other inputs belong to the time bundle.
uint32_t ZDataBundleFFT::SetInputUnit(uint32_t input, UnitType unit)
{
    if (input != 0) {
        return mTimeBundle != nullptr ? mTimeBundle->SetInputUnit(input, unit)
                                      : static_cast<uint32_t>(DataErrorCode::InvalidOperation);
    }
    mIndependentAxisUnitType = unit;
    switch (unit) {
    case 7936:
        mFrequencyUnitScale = 1.0;
        break;
    case 7937:
        mFrequencyUnitScale = 1000.0;
        break;
    case 7938:
        mFrequencyUnitScale = 1000000.0;
        break;
    case 7939:
        mFrequencyUnitScale = 1000000000.0;
        break;
    default:
        break;
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataBundleFFT::GetInputSourceType(uint32_t input) const
{
    if (input == 0) {
        return DataMeasSourceType::Frequency;
    }
    return ZDataBundle::GetInputSourceType(input);
}

// ---- selection events of the time bundle ----

bool ZDataBundleFFT::IsFromTimeBundle(const ZData::IDataBundle& sender) const
{
    return mTimeBundle != nullptr && sender.GetBundleId() == mTimeBundle->GetBundleId();
}

void ZDataBundleFFT::ShowSelectionSpectrumIfSelected()
{
    if (mTimeBundle->HasActiveSelection()) {
        ComputeSelectionSpectrum();
        // Makes a later change of the display range compute the selection again instead of the
        // latest samples.
        mShowsSelectionSpectrum = true;
    }
}

void ZDataBundleFFT::OnTimeSelectionAdded(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    if (IsFromTimeBundle(sender)) {
        ShowSelectionSpectrumIfSelected();
    }
}

void ZDataBundleFFT::OnTimeSelectionUpdated(ZData::IDataBundle& sender, ZData::ZSelectionUpdatedEventArgs&)
{
    if (IsFromTimeBundle(sender)) {
        ShowSelectionSpectrumIfSelected();
    }
}

void ZDataBundleFFT::OnTimeSelectionActivated(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    if (IsFromTimeBundle(sender)) {
        ShowSelectionSpectrumIfSelected();
    }
}

void ZDataBundleFFT::OnTimeSelectionDeactivated(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    if (IsFromTimeBundle(sender) && mTimeBundle->HasActiveSelection()) {
        mShowsSelectionSpectrum = false;
        RecomputeSpectrum();
    }
}

void ZDataBundleFFT::OnTimeSelectionRemoved(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    if (IsFromTimeBundle(sender)) {
        // Cleared so that later size changes also go back to the latest samples.
        mShowsSelectionSpectrum = false;
        RecomputeSpectrum();
    }
}
