/*
 * Sorts the values of a source bundle's first input into bins of equal width and publishes the
 * result as two inputs of its own: bin positions at index 0 and counts at index 1. A recount
 * starts in Rebin, which forgets what was read, or in CountAppendedValues, which builds on it.
 * PlaceBins settles the range and the number of bins, CountIntoBins takes that number and rewrites
 * both inputs, and RecomputeStatistics reads them back, so it must follow. The reading methods
 * then shape positions and counts by bin mode, stacking and normalization. Settings and counts are
 * shared through mBinLock, which is not held while events are raised.
 */
#include "data/bundles/ZDataBundleHistogram.h"

#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/bundles/ZNearestDataPointHistogram.h"
#include "data/sources/ClassMakers.h"

#include <QDebug>
#include <QDomDocument>
#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Statistics slots.
constexpr int kMinimumSlot = 0;
// These are indexes into mStatistics, so they have to agree with the layout of ZDataStatsResult.
constexpr int kMaximumSlot = 1;
constexpr int kMeanSlot = 2;
constexpr int kDeviationSlot = 3;
constexpr int kCountSlot = 4;
constexpr int kModeCountSlot = 5;
// Slot 6 is not used here, hence the step from 5 to 7.
constexpr int kRootMeanSquareSlot = 7;
// The outputs are read back in blocks of this many values.
constexpr uint32_t kStatisticsBlock = 100000;

// Element and attribute names in saved documents. Save writes them and Open looks them up, so
// changing one would cut off settings that have already been saved.
const QString kProperties = QStringLiteral("BundleHistogramProperties");
const QString kBinWidth = QStringLiteral("BundleHistogramBinWidth");
const QString kMinimumBinValue = QStringLiteral("BundleHistogramMinimumBinValue");
const QString kMaximumBinValue = QStringLiteral("BundleHistogramMaximumBinValue");
const QString kBinMode = QStringLiteral("BundleHistogramBinMode");
const QString kNormalization = QStringLiteral("BundleHistogramNormalization");
const QString kDoNotBinData = QStringLiteral("BundleHistogramDoNOTBinData");

// The message promises that the old setting is kept, so callers must leave the value untouched
// when they report a refusal.
void LogRefused(const QString& what, const QString& text)
{
    qWarning().noquote()
        << QStringLiteral("Histogram bundle: %1=\"%2\" refused, kept as it was").arg(what, text);
}

// Starts from the list of a fresh ZDataStatsResult, so that the slots exist, and marks them
// invalid until a count fills them.
QList<ZPhysicalQuantity> DefaultStatistics()
{
    QList<ZPhysicalQuantity> list = ZDataStatsResult().mStatistics;
    for (ZPhysicalQuantity& quantity : list) {
        quantity.SetValidFlag(false);
    }
    return list;
}

// The number is stored even when it is marked invalid, so readers have to look at the flag. The
// slot must already exist in the list.
void SetSlot(ZDataStatsResult& result, int slot, double value, bool valid)
{
    ZPhysicalQuantity quantity(value, UnitCode::Unitless);
    quantity.SetValidFlag(valid);
    result.mStatistics[slot] = quantity;
}

} // namespace

ZDataBundleHistogram::ZDataBundleHistogram(ZData::IDataBundleOwner* owner)
    : ZDerivedDataBundle(owner), mCountAxisStatistics(DefaultStatistics())
{
    // The bins are written here, never aligned.
    BeginUpdate();
    // Statistics come from RecomputeStatistics, so the inputs' own are switched off.
    DisableInputStats();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        ZData::IDataBundle* made = repository->CreateDataBundle1D(this);
        mSourceBundle = dynamic_cast<ZData::IDataBundle1D*>(made);
        // A bundle of an unexpected type is handed back instead of being leaked. mSourceBundle
        // then stays null, which the methods using it test for.
        if (mSourceBundle == nullptr && made != nullptr) {
            repository->DeleteDataBundle(made);
        }
    }
    if (mSourceBundle != nullptr) {
        JoinSourceEvents();
        mSourceBundle->DisableInputStats();
        mSourceBundle->SetPreviewEnabled(false);
    }
    // Two inputs with empty tokens are made to receive the results. Their order fixes the
    // numbering: 0 for positions and 1 for counts, as ReadBins and GetInputStatistics expect.
    ZDataBundle::AddInput(ZDataToken());
    ZDataBundle::AddInput(ZDataToken());
    mBinPositionInput = GetInputAt(0);
    mBinCountInput = GetInputAt(1);
    // Needs both input pointers, so it follows their assignment.
    ClearOutputs();
}

ZDataBundleHistogram::~ZDataBundleHistogram()
{
    // Stops timers, tasks and handlers first, so that nothing works on the bundle while the rest
    // is taken apart.
    Teardown();
    // Raised while the inputs still exist, so a listener is not handed a bundle that has already
    // been emptied.
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(this);
        BundleDeletedEvent.Raise(*this, args);
    }
    // The search works on this bundle, so it is disconnected and stopped before the inputs go.
    if (mNearestPointFinder != nullptr) {
        mNearestPointFinder->NearestPointFound.RemoveHandler(
            MakeDelegate(this, &ZDataBundleHistogram::OnNearestPointFound));
        mNearestPointFinder->Stop();
        delete mNearestPointFinder;
        mNearestPointFinder = nullptr;
    }
    RemoveAllInputs();
    mBinPositionInput = nullptr;
    mBinCountInput = nullptr;
    if (mSourceBundle != nullptr) {
        // The member is cleared before the source is released, so code running during the release
        // finds no source bundle.
        ZData::IDataBundle* source = mSourceBundle;
        mSourceBundle = nullptr;
        // Nothing of the source reaches this object any more; the repository deletes it later.
        source->BeginUpdate();
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            repository->DeleteDataBundle(source);
        } else {
            ClassMakers::ReleaseDataBundle(source);
        }
    }
}

// Gives ClassMakers a set of functions for making, identifying, detaching and destroying histogram
// bundles through the IDataBundle interface, filed under kBundleHistogram.
void ZDataBundleHistogram::RegisterBundleClass()
{
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundleHistogram(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundleHistogram, std::move(maker));
}

QString ZDataBundleHistogram::GetOwnerName() const
{
    // The name other parts of the program know this owner by, spelling included.
    return QStringLiteral("ZDataBundleHistorgram");
}

// ---- settings ----

void ZDataBundleHistogram::SetBinWidth(double width)
{
    // A width of 0, below 0 or not finite would make no bins or endless ones.
    if (!std::isfinite(width) || width <= 0.0) {
        LogRefused(kBinWidth, QString::number(width));
        return;
    }
    // The bin edges lie on a grid set by the width, so a new width makes the old range useless and
    // PlaceBins has to find it again. Setting the same width keeps the range. No recount is
    // started here.
    if (width != mBinWidth) {
        mMinimumValid = false;
        mHasBinRange = false;
        mMaximumValid = false;
    }
    QWriteLocker lock(&mBinLock);
    mBinWidth = width;
}

int32_t ZDataBundleHistogram::GetBinMode() const
{
    QReadLocker lock(&mBinLock);
    return mBinMode;
}

void ZDataBundleHistogram::SetBinMode(int32_t mode)
{
    QWriteLocker lock(&mBinLock);
    mBinMode = mode;
    // The heights to stack on belonged to the former mode. A caller that wants a new base has to
    // set the mode first and the base second.
    mStackBase.clear();
}

// One entry per bin, giving the height on which this histogram's bar stands. CountIntoBins uses
// the base in mode 2 if it covers the full number of bins.
void ZDataBundleHistogram::SetStackBase(const QVector<ZStoredValue>& base)
{
    QWriteLocker lock(&mBinLock);
    mStackBase = base;
}

void ZDataBundleHistogram::ClearStackBase()
{
    QWriteLocker lock(&mBinLock);
    mStackBase.clear();
}

// In mode 0 barCount bars share the width of one bin and barIndex, counted from 0, picks this
// one's place. A barCount of 0 means that no share is worked out.
void ZDataBundleHistogram::SetBarPlacement(uint32_t barCount, uint32_t barIndex)
{
    QWriteLocker lock(&mBinLock);
    mBarCount = barCount;
    mBarIndex = barIndex;
}

void ZDataBundleHistogram::SetNormalizationDivisor(double divisor)
{
    QWriteLocker lock(&mBinLock);
    mNormalizationDivisor = divisor;
}

int32_t ZDataBundleHistogram::GetNearestPointAtTop() const
{
    QReadLocker lock(&mBinLock);
    return mNearestPointAtTop;
}

void ZDataBundleHistogram::SetNearestPointAtTop(int32_t value)
{
    QWriteLocker lock(&mBinLock);
    mNearestPointAtTop = value;
}

// The number of bins, not of the values counted into them.
uint32_t ZDataBundleHistogram::GetPointCount() const
{
    QReadLocker lock(&mBinLock);
    return mBinCount;
}

// Marks the minimum as valid, so PlaceBins keeps it as the first bin's edge unless the data calls
// for a lower one. A change of width discards it.
void ZDataBundleHistogram::SetMinimumBinValue(double value)
{
    mMinimumBinValue = value;
    mMinimumValid = true;
}

void ZDataBundleHistogram::SetNormalization(bool on)
{
    {
        QWriteLocker lock(&mBinLock);
        mNormalize = on;
    }
    // The inner block has released the lock by now. Listeners may read back through methods such
    // as GetPointCount, which take the same lock and would wait on it. The counts stay as they
    // are, since normalization is applied when reading.
    ZData::ZBundleDataChangedEventArgs args(0, mBinCount - 1, GetLastAlignedIndex(), DataChangeKind::Appended,
                                            DataChangeReason::UserRequested, DataChangeKind::Modified, false);
    RaiseBundleDataChanged(args);
}

// ---- recount ----

void ZDataBundleHistogram::ClearOutputs()
{
    // Opening the base's part may have relinked the outputs and dropped their caches: the caches are
    // made again where missing, and emptied.
    mBinPositionInput->CreateReferenceCaches(false);
    mBinCountInput->CreateReferenceCaches(false);
}

// Tells listeners of a new axis limit. The flag is up while they run, so code reached from a
// listener can tell that it is inside such an event.
void ZDataBundleHistogram::RaiseRangeEvent(ZEvent<ZData::IDataBundle&, double>& event, double value)
{
    if (!event.HasHandlers()) {
        return;
    }
    mRaisingRangeEvent = true;
    event.Raise(*this, value);
    mRaisingRangeEvent = false;
}

void ZDataBundleHistogram::Rebin()
{
    // The second test stops re-entry: a listener that asks for a recount while one is running gets
    // none.
    if (mDoNotBinData || mRebinning) {
        return;
    }
    // Forgets the values, the sums and the position reached, so that the following read starts at
    // the beginning. The token is remembered for CountAppendedValues to compare with.
    mReadCount = 0;
    mReadToken = mSourceBundle != nullptr ? mSourceBundle->GetInputDataTokenAt(0) : ZDataToken();
    mCountedValues.clear();
    mLanes = SumLanes();
    ReadAndCount(false);
}

void ZDataBundleHistogram::CountAppendedValues()
{
    if (mDoNotBinData || mRebinning) {
        return;
    }
    // Values read before belong to another run or unit, or are gone: they are all read again.
    if (mSourceBundle == nullptr || mSourceBundle->GetInputDataTokenAt(0) != mReadToken ||
        mSourceBundle->GetCount() < mReadCount) {
        // A source that now holds 800 values after 1000 were read has lost some, so adding to the
        // old counts would be wrong.
        Rebin();
        return;
    }
    ReadAndCount(true);
}

uint32_t ZDataBundleHistogram::PlaceBins()
{
    // With nothing read the lanes hold no real extremes, so the former ones are left in place.
    if (mReadCount != 0) {
        mDataMinimum = mLanes.lowest;
        mDataMaximum = mLanes.highest;
    }
    const double w = mBinWidth;
    uint32_t binCount = 0;
    if (!mCountedValues.empty()) {
        const double h = w * 0.5;
        const double m = mDataMinimum;
        double edge = 0.0;
        // Edges lie at odd half widths, which puts 0 at the middle of a bin. For a width of 1, a
        // minimum of 0.3 gives the edge -0.5, 2.7 gives floor(3.2) - 0.5 = 2.5, and -2.7 gives 0.5
        // + floor(-3.2) = -3.5.
        if (-h < m && m < h) {
            edge = -h;
        } else if (m > 0.0) {
            edge = std::floor((m + h) / w) * w - h;
        } else {
            edge = h + std::floor((m - h) / w) * w;
        }
        mDataLowerEdge = edge;
        mHasBinRange = true;
        // The axis minimum moves downwards only, until a new width resets it, so data that stays
        // above it does not shift the bins.
        if (!mMinimumValid || edge < mMinimumBinValue) {
            mMinimumBinValue = edge;
            mMinimumValid = true;
            RaiseRangeEvent(AxisMinimumChangedEvent, mMinimumBinValue);
        }
        bool maximumRaised = false;
        // The maximum is the largest value itself, not a bin edge, and likewise it only grows
        // until it is reset.
        if (!mMaximumValid || mDataMaximum > mMaximumBinValue) {
            mMaximumBinValue = mDataMaximum;
            mMaximumValid = true;
            maximumRaised = true;
        }
        // Must come after the edge has been worked out, which needs the true minimum.
        if (mDataMinimum > 0.0) {
            mDataMinimum = 0.0;
        }
        // One bin more than the span's whole bins, so that a maximum on a bin's upper edge (which belongs
        // to the next bin) is counted too.
        // A width so small that the edges leave the doubles gives a span below 0 or none at all.
        const double span = (mMaximumBinValue - mMinimumBinValue) / w;
        // From -0.5 with a width of 1, a maximum of 3.2 spans 3.7 and gives 4 bins, while 3.5
        // spans 4 and gives 5. The limits also keep the conversion to an integer in range, and NaN
        // fails both comparisons.
        if (span >= 0.0 && span < static_cast<double>(kMaxBinCount)) {
            binCount = static_cast<uint32_t>(span) + 1;
        } else {
            qWarning().noquote() << QStringLiteral(
                                        "Histogram bundle: %1 bins of width %2 cannot be made; none made")
                                        .arg(span)
                                        .arg(w);
        }
        // Waits for the number of bins, because the top edge depends on it: 5 bins of width 1 from
        // -0.5 end at 4.5. Listeners are called after that edge is up to date.
        if (maximumRaised) {
            mTopBinEdge = w * binCount + mMinimumBinValue;
            RaiseRangeEvent(AxisMaximumChangedEvent, mMaximumBinValue);
        }
    }
    return binCount;
}

// Has three ways to fill the counts: take over mWorkCounts when they were counted beforehand,
// count afresh when from is 0, or add the values from that position on. Adding presumes that the
// existing counts were made with the same lowest edge and width, which are recorded below for that
// purpose.
void ZDataBundleHistogram::CountIntoBins(uint32_t binCount, size_t from, bool counted)
{
    QWriteLocker lock(&mBinLock);
    ClearOutputs();
    mBinCount = binCount;
    mTallestBar = 0;
    if (counted) {
        mCounts.swap(mWorkCounts);
        mCounts.resize(binCount, 0);
    } else if (from == 0) {
        mCounts.assign(binCount, 0);
    } else {
        // The old counts stay and new bins at the upper end start at 0.
        mCounts.resize(binCount, 0);
    }
    const double w = mBinWidth;
    const double lowest = mMinimumBinValue;
    // Without a base entry for each bin the bars are treated as unstacked.
    const bool stacked = mBinMode == 2 && mStackBase.size() >= static_cast<int>(binCount);
    // Taken after the resizing above, which may move the counts in memory.
    int32_t* counts = mCounts.data();
    if (!counted && mCountedValues.size() > from) {
        Tally tally = PrepareTally(lowest, w, binCount, 0, counts, mCountedValues.size() - from);
        tally.Count(mCountedValues.data() + from, mCountedValues.size() - from, nullptr);
        MergeTally(tally);
    }
    // With no bins nothing was counted: the next values cannot be added to these counts.
    mCountsKept = binCount != 0;
    mCountedLowest = lowest;
    mCountedWidth = w;
    for (uint32_t k = 0; !stacked && k < binCount; ++k) {
        mTallestBar = std::max<uint64_t>(mTallestBar, static_cast<uint64_t>(counts[k]));
    }
    for (uint32_t k = 0; stacked && k < binCount; ++k) {
        const double top = counts[k] + StackEntry(k);
        // An empty bin does not raise the top, even on a high base. A count of 3 on a base of 5
        // makes 8.
        if (counts[k] != 0 && top > static_cast<double>(mTallestBar)) {
            mTallestBar = static_cast<uint64_t>(top);
        }
    }
    for (uint32_t j = 0; j < binCount; ++j) {
        mBinCountInput->AppendToWriteCache(ZStoredValue(static_cast<double>(counts[j])));
        // The stored position is the bin's lower edge: with a width of 0.5 from -0.25, bin 2 is
        // stored at 0.75. Readers add their own offset to reach a centre or a bar.
        mBinPositionInput->AppendToWriteCache(ZStoredValue(j * w + lowest));
    }
    mBinCountInput->FlushWriteCache();
    mBinPositionInput->FlushWriteCache();
    // Bars stand on 0, so the count axis starts there whatever the smallest count is.
    mCountAxisStatistics[kMinimumSlot] = ZPhysicalQuantity(0.0, UnitCode::Unitless);
    mCountAxisStatistics[kMaximumSlot] =
        ZPhysicalQuantity(static_cast<double>(mTallestBar), UnitCode::Unitless);
}

// Gets the total and the modes from the stored bins, but the mean, deviation and root mean square
// from the values themselves, so the bin width does not coarsen those.
void ZDataBundleHistogram::RecomputeStatistics()
{
    const uint32_t n = std::min(mBinPositionInput->GetCount(), mBinCountInput->GetCount());
    double total = 0.0;
    double best = 0.0;
    int32_t modeCount = 0;
    std::vector<double> modes;
    std::vector<ZStoredValue> positions;
    std::vector<ZStoredValue> counts;
    for (uint32_t done = 0; done < n;) {
        uint32_t wanted = std::min(kStatisticsBlock, n - done);
        uint32_t got = wanted;
        positions.clear();
        counts.clear();
        if (mBinPositionInput->GetValues(done, wanted, positions) != DataErrorCode::NoError ||
            mBinCountInput->GetValues(done, got, counts) != DataErrorCode::NoError) {
            break;
        }
        const size_t pairs = std::min(positions.size(), counts.size());
        // The loop advances by the pairs it received, so an empty block has to end it or it would
        // not finish.
        if (pairs == 0) {
            break;
        }
        for (size_t i = 0; i < pairs; ++i) {
            if (!IsValidDataValue(positions[i]) || !IsValidDataValue(counts[i])) {
                continue;
            }
            const double count = counts[i].GetValue();
            total += count;
            // Counts of 3, 5, 5, 2 yield two modes, the positions of the second and third bin.
            // Empty bins do not become modes: 0 is not above the initial best, and ties count once
            // a mode exists.
            if (count > best) {
                modes.assign(1, positions[i].GetValue());
                best = count;
                modeCount = 1;
            } else if (count == best && modeCount > 0) {
                modes.push_back(positions[i].GetValue());
                ++modeCount;
            }
        }
        done += static_cast<uint32_t>(pairs);
    }
    // The sums were taken when the values were read.
    const double sum = mSum;
    const double squares = mSumOfSquares;
    const uint64_t counted = mCountedValues.size();
    double deviation = 0.0;
    bool hasDeviation = false;
    if (counted > 1) {
        // The sum of squared deviations without a second pass: 1, 2, 3 give 14 - 36 / 3 = 2, then
        // 2 / 2 = 1 and a deviation of 1. Equal values give 0 and rounding may even go below it;
        // the deviation is then marked invalid.
        const double v = squares - sum * sum / static_cast<double>(counted);
        if (v > 0.0) {
            deviation = std::sqrt(v / static_cast<double>(counted - 1));
            hasDeviation = true;
        }
    }
    const bool any = counted > 0;
    const double mean = any ? sum / static_cast<double>(counted) : 0.0;
    const double rms = any ? std::sqrt(squares / static_cast<double>(counted)) : 0.0;
    ZDataStatsResult result;
    SetSlot(result, kCountSlot, total, true);
    SetSlot(result, kModeCountSlot, modeCount, modeCount != 0);
    SetSlot(result, kMeanSlot, mean, any);
    SetSlot(result, kRootMeanSquareSlot, rms, any);
    SetSlot(result, kDeviationSlot, deviation, hasDeviation);
    result.mValues = modes;
    result.mComplete = true;
    result.mStreaming = false;
    const ZData::IDataInfo* positionInfo = mBinPositionInput->GetDataInfo();
    const ZData::IDataInfo* countInfo = mBinCountInput->GetDataInfo();
    result.mCollecting = (positionInfo != nullptr && positionInfo->IsLiveRecording()) ||
                         (countInfo != nullptr && countInfo->IsLiveRecording());
    {
        // The lock covers just the copy and is free again when the event below is raised, so
        // listeners can use the locking methods.
        QWriteLocker lock(&mBinLock);
        mHistogramStatistics = result;
    }
    ZData::ZDataStatsEventArgs args;
    args.mResult = result;
    args.mResult.mComplete = true;
    RaiseDataStats(args);
}

// ---- reads ----

double ZDataBundleHistogram::CountedTotal() const
{
    // Read from the stored statistics, so the total matches the bins once RecomputeStatistics has
    // run after a count.
    return mHistogramStatistics.mStatistics[kCountSlot].GetValue().GetRealOrNaN();
}

// Turns a raw count into the height to draw. Mode 2 normalizes the stacked height by the common
// divisor; the other modes take the bin's share of the total, so 20 out of 80 become 0.25.
double ZDataBundleHistogram::HeightOf(uint32_t bin, double count) const
{
    const bool hasBase = HasStackEntry(bin);
    const double stacked = hasBase ? count + StackEntry(bin) : count;
    if (!mNormalize) {
        return stacked;
    }
    if (mBinMode == 2) {
        return stacked / mNormalizationDivisor;
    }
    return count / CountedTotal();
}

uint32_t ZDataBundleHistogram::GetBin(uint32_t index, ZStoredValue& position, ZStoredValue& count) const
{
    QReadLocker lock(&mBinLock);
    position = ZStoredValue();
    count = ZStoredValue();
    if (index >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    // Any position inside the bin serves: the caller reads the count.
    position = ZStoredValue(index * mBinWidth + mMinimumBinValue + 1.0);
    if (mCounts.size() < static_cast<size_t>(index) + 1) {
        return DataErrorCode::InvalidIndex;
    }
    // This is the raw count, with neither stacking nor normalization applied.
    count = ZStoredValue(static_cast<double>(mCounts[index]));
    return DataErrorCode::NoError;
}

uint32_t ZDataBundleHistogram::GetDataPoint(uint32_t index, ZStoredValue& x, ZStoredValue& y) const
{
    x = ZStoredValue();
    y = ZStoredValue();
    if (index >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    // The centre of the bin: with a width of 1 from -0.5, bin 2 gives 2.
    x = ZStoredValue(index * mBinWidth + mMinimumBinValue + mBinWidth * 0.5);
    if (index >= mCounts.size()) {
        return DataErrorCode::InvalidIndex;
    }
    y = ZStoredValue(HeightOf(index, mCounts[index]));
    return DataErrorCode::NoError;
}

uint32_t ZDataBundleHistogram::GetLastDataPoint(ZStoredValue& x, ZStoredValue& y) const
{
    // With no bins the subtraction wraps to the largest index, which GetDataPoint refuses as
    // invalid.
    return GetDataPoint(GetPointCount() - 1, x, y);
}

// Goes through the two inputs for their text, so x is the bin's stored lower edge, not its centre.
// The count's text is asked for only if the position's succeeded.
uint32_t ZDataBundleHistogram::GetDataPointText(uint32_t index, QString& x, QString& y) const
{
    x.clear();
    y.clear();
    if (index >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    ZStoredString text;
    uint32_t code = GetInputValueText(0, index, text);
    x = text.GetText();
    if (code == DataErrorCode::NoError) {
        ZStoredString countText;
        code = GetInputValueText(1, index, countText);
        y = countText.GetText();
    }
    return code;
}

uint32_t ZDataBundleHistogram::ReadBins(uint32_t start, uint32_t& count, std::vector<ZStoredValue>& positions,
                                        std::vector<ZStoredValue>* counts) const
{
    // The first read may lower count, so the original request is kept and used for the second one
    // too. The smaller of the two results is reported.
    const uint32_t wanted = count;
    uint32_t code = ZDataBundle::GetInputValues(0, start, count, positions);
    if (code != DataErrorCode::NoError || counts == nullptr) {
        return code;
    }
    uint32_t countsWanted = wanted;
    code = ZDataBundle::GetInputValues(1, start, countsWanted, *counts);
    count = std::min<uint32_t>(count, countsWanted);
    return code;
}

uint32_t ZDataBundleHistogram::GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                                            std::vector<ZStoredValue>& ys) const
{
    xs.clear();
    ys.clear();
    if (first >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    const bool heights = mBinMode == 2 || mNormalize;
    std::vector<ZStoredValue> counts;
    const uint32_t code = ReadBins(first, count, xs, &counts);
    if (!xs.empty() && mBinMode == 0 && mBarCount != 0) {
        // Shifts to the left edge of this histogram's bar within the bin: with a width of 1, 4
        // bars and index 2 the shift is 0.5.
        const double offset = mBarIndex * (mBinWidth / mBarCount);
        for (ZStoredValue& x : xs) {
            x.AddInPlace(offset);
        }
    }
    // Unstacked, unnormalized counts are already the heights, so they are moved out as they are.
    if (!heights) {
        ys = std::move(counts);
        return code;
    }
    ys.reserve(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        // The bin number is counted from first, because the stack base is indexed by bin and not
        // by place in the result. A count without a real value becomes NaN.
        ys.emplace_back(HeightOf(first + static_cast<uint32_t>(i), counts[i].GetRealOrNaN()));
    }
    return code;
}

uint32_t ZDataBundleHistogram::GetBarPoints(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                                            QVector<ZStoredValue>& ys, bool atTop) const
{
    // Held for the whole read, so a recount cannot change the bins between positions and heights.
    // Methods that take mBinLock themselves must not be called from here, as the lock is not
    // recursive by default.
    QReadLocker lock(&mBinLock);
    xs.clear();
    ys.clear();
    if (start >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    std::vector<ZStoredValue> positions;
    std::vector<ZStoredValue> counts;
    const uint32_t code = ReadBins(start, count, positions, &counts);
    // When some positions were read before an error, they are still delivered and the error code
    // goes back with them.
    if (positions.empty() && code != DataErrorCode::NoError) {
        return code;
    }
    // Points to the middle of the bar, hence the extra half: a width of 1, 4 bars and index 2 give
    // 0.625. Outside mode 0 the bar fills the bin and its middle is half the width.
    const double offset = mBinMode == 0 ? (mBarCount != 0 ? (mBarIndex + 0.5) * (mBinWidth / mBarCount) : 0.0)
                                        : mBinWidth * 0.5;
    for (ZStoredValue x : positions) {
        x.AddInPlace(offset);
        xs.push_back(x);
    }
    const bool heights = mBinMode == 2 || mNormalize;
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint32_t bin = start + static_cast<uint32_t>(i);
        const double c = counts[i].GetRealOrNaN();
        if (!heights) {
            ys.push_back(counts[i]);
            continue;
        }
        double y = 0.0;
        if (mBinMode == 2) {
            const double base = HasStackEntry(bin) ? StackEntry(bin) : 0.0;
            // With a base of 4 and a count of 6, the top lies at 10 and the middle of this segment
            // at 7. The atTop choice has an effect in mode 2 alone.
            y = atTop ? base + c : base + c * 0.5;
            if (mNormalize) {
                y /= mNormalizationDivisor;
            }
        } else {
            y = (HasStackEntry(bin) ? StackEntry(bin) + c : c) / CountedTotal();
        }
        ys.push_back(ZStoredValue(y));
    }
    return code;
}

uint32_t ZDataBundleHistogram::GetStackedTops(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                                              QVector<ZStoredValue>& ys) const
{
    xs.clear();
    ys.clear();
    if (start >= mBinCount) {
        return DataErrorCode::InvalidIndex;
    }
    std::vector<ZStoredValue> positions;
    std::vector<ZStoredValue> counts;
    const uint32_t code = ReadBins(start, count, positions, &counts);
    if (positions.empty() && code != DataErrorCode::NoError) {
        return code;
    }
    // The positions stay at the lower edges of the bins, without an offset for bars, and the
    // heights below are not normalized.
    for (const ZStoredValue& x : positions) {
        xs.push_back(x);
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint32_t bin = start + static_cast<uint32_t>(i);
        const double c = counts[i].GetRealOrNaN();
        ys.push_back(ZStoredValue(HasStackEntry(bin) ? c + StackEntry(bin) : c));
    }
    return code;
}

void ZDataBundleHistogram::GetInputStatistics(uint32_t input, ZDataStatsResult& result) const
{
    result = ZDataStatsResult();
    // Everything starts out invalid, so slots that are not filled below, or an input number other
    // than 0 and 1, report no figure.
    for (ZPhysicalQuantity& quantity : result.mStatistics) {
        quantity.SetValidFlag(false);
    }
    result.mComplete = true;
    result.mStreaming = false;
    if (input == 0) {
        result.mValues = mHistogramStatistics.mValues;
        for (int slot : {kCountSlot, kModeCountSlot, kMeanSlot, kRootMeanSquareSlot, kDeviationSlot}) {
            result.mStatistics[slot] = mHistogramStatistics.mStatistics[slot];
        }
    } else if (input == 1) {
        result.mStatistics = mCountAxisStatistics;
        if (mNormalize) {
            // The stored maximum is a plain count, so it is scaled like the bars: a tallest bar of
            // 40 out of 200 gives 0.2.
            const double t = static_cast<double>(mTallestBar);
            const double top = mBinMode == 2 ? t / mNormalizationDivisor : t / CountedTotal();
            result.mStatistics[kMaximumSlot] = ZPhysicalQuantity(top, UnitCode::Unitless);
        }
    }
}

// ---- snapshot and nearest bar ----

uint32_t ZDataBundleHistogram::TakeSnapshot(QUuid& dataSetId, uint32_t runNumber, const QString& nameTemplate)
{
    // Stays null on an early return, so the caller gets no ID for a data set that was not written.
    dataSetId = QUuid();
    ZData::IDataSource* source = mSourceBundle != nullptr ? mSourceBundle->GetInputSourceObject(0) : nullptr;
    if (source == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    // Set up to lead from the source's base unit to the unit the source bundle uses for its first
    // input.
    ZUnitConverter converter;
    converter.SetBaseUnit(source->GetBaseUnit());
    converter.SetConverterUnit(mSourceBundle->GetInputUnit(0));
    // Stored positions are the bins' centres.
    return WriteSnapshot(dataSetId, 1, static_cast<int32_t>(runNumber), nameTemplate, source, mBinWidth * 0.5,
                         mBinCountInput, mBinPositionInput, nullptr, &converter);
}

void ZDataBundleHistogram::StartNearestPointSearch(double x, double y, double xScale, double yScale,
                                                   bool skip)
{
    // The finder is made on first use and its handler is joined just then, so repeated searches do
    // not report a result more than once.
    if (mNearestPointFinder == nullptr) {
        mNearestPointFinder = new ZNearestDataPointHistogram();
        mNearestPointFinder->NearestPointFound.AddHandler(
            MakeDelegate(this, &ZDataBundleHistogram::OnNearestPointFound));
    }
    mNearestPointFinder->SetBundle(this);
    mNearestPointFinder->FindNearest(x, y, xScale, yScale, skip);
}

void ZDataBundleHistogram::StopNearestPointSearch()
{
    if (mNearestPointFinder == nullptr) {
        mNearestPointFinder = new ZNearestDataPointHistogram();
        mNearestPointFinder->NearestPointFound.AddHandler(
            MakeDelegate(this, &ZDataBundleHistogram::OnNearestPointFound));
    }
    mNearestPointFinder->Stop();
}

// Passes the result on with this bundle as the sender, so listeners need not know about the
// finder.
void ZDataBundleHistogram::OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
{
    if (FindNearestPointEvent.HasHandlers()) {
        FindNearestPointEvent.Raise(*this, args);
    }
}

// ---- persistence ----

bool ZDataBundleHistogram::Save(QDomElement& element)
{
    if (!ZDataBundle::Save(element)) {
        return false;
    }
    QDomElement properties = element.ownerDocument().createElement(kProperties);
    properties.setAttribute(kBinWidth, mBinWidth);
    properties.setAttribute(kMinimumBinValue, mMinimumBinValue);
    properties.setAttribute(kMaximumBinValue, mMaximumBinValue);
    properties.setAttribute(kBinMode, QString::number(mBinMode));
    WriteBoolAttribute(properties, kNormalization, mNormalize);
    WriteBoolAttribute(properties, kDoNotBinData, mDoNotBinData);
    if (mSourceBundle != nullptr) {
        // The source bundle saves itself inside the properties element, the same place from which
        // Open reads it.
        mSourceBundle->Save(properties);
    }
    element.appendChild(properties);
    return true;
}

bool ZDataBundleHistogram::Open(const QDomElement& element)
{
    if (!ZDataBundle::Open(element)) {
        return false;
    }
    const QDomElement properties = element.firstChildElement(kProperties);
    if (!properties.isNull()) {
        if (properties.hasAttribute(kBinWidth)) {
            const QString text = properties.attribute(kBinWidth);
            bool ok = false;
            const double width = text.toDouble(&ok);
            // Text that is not a number is refused here, and SetBinWidth refuses numbers that are
            // not a usable width. Either way the present width stays.
            if (ok) {
                SetBinWidth(width);
            } else {
                LogRefused(kBinWidth, text);
            }
        }
        if (properties.hasAttribute(kBinMode)) {
            const QString text = properties.attribute(kBinMode);
            bool ok = false;
            const int mode = text.toInt(&ok, 10);
            if (ok) {
                mBinMode = mode;
            } else {
                LogRefused(kBinMode, text);
            }
        }
        bool normalize = false;
        ReadBoolAttribute(properties, kNormalization, normalize);
        mNormalize = normalize;
        // Starts from the present setting, so a missing or empty attribute leaves it alone,
        // whereas normalization starts from false.
        bool doNotBin = mDoNotBinData;
        if (!properties.attribute(kDoNotBinData).isEmpty()) {
            ReadBoolAttribute(properties, kDoNotBinData, doNotBin);
        }
        mDoNotBinData = doNotBin;
        if (mSourceBundle != nullptr) {
            // The source must be opened before the recount below, which reads its values.
            mSourceBundle->Open(properties);
        }
    }
    // The bins are counted anew from the source's data instead of being restored, and PlaceBins
    // works out their range. With mDoNotBinData set, the call returns at once.
    Rebin();
    return true;
}

// ---- value entry: the base's, without the two-axis refinement ----

uint32_t ZDataBundleHistogram::SetInputValueText(uint32_t input, uint32_t index,
                                                 const ZStoredValue& independent, const QString& text)
{
    // Naming ZDataBundle calls its version directly and passes over an override in a class between
    // the two; an unqualified call would come back to this method.
    return ZDataBundle::SetInputValueText(input, index, independent, text);
}

uint32_t ZDataBundleHistogram::SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                             const ZStoredValue& value)
{
    return ZDataBundle::SetInputValue(input, index, independent, value);
}
