// Reading a histogram's measurement: the values that count are taken from the source's records in
// pieces, with their sums and extremes, and counted while the piece is in the cache.
#include "data/bundles/ZDataBundleHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// Many values over at most this many bins are counted in four sets of counters, one for each value in
// turn, so that values of one bin close together do not wait on each other's increments.
constexpr uint32_t kSplitBins = 65536;
// Counters past the bins in each set of a tally that reads the extremes too.
constexpr uint32_t kSpareBins = 3;

// Values farther than this from the lowest edge are in no bin (those in a bin are less than binCount
// widths from it); the quotient of a distance up to it is below binCount + 2 and its bin below
// binCount + kSpareBins.
double BinReach(uint32_t binCount, double w)
{
    return (static_cast<double>(binCount) + 2.0) * w;
}

// A value takes part in counting and statistics: present, real, usable, not excluded and finite. Every
// part is evaluated (no branches): a recount asks this of every value.
bool Counts(const ZStoredValue& value)
{
    constexpr uint32_t kExcludedBit = 0x20000u;
    const uint32_t attribute = value.GetAttribute();
    const uint32_t state = attribute & ZStoredValue::kStateMask;
    const bool present = (state != ZStoredValue::StateEmpty) & (state != ZStoredValue::StateImaginary);
    const bool usable = (attribute & (kExcludedBit | ZStoredValue::kUnusableMask)) == 0;
    // False for NaN and both infinities.
    const bool finite = std::fabs(value.GetValue()) <= kLargest;
    return present & usable & finite;
}

// Passes over values that count, all finite: their extremes in two lanes of alternate values (the order
// of the comparisons decides which of -0 and +0 an extreme keeps) when kRange, and when kCount their
// counts in bins of width w from lowest, each value in turn in the next of the four sets of counters.
// With the extremes, a value outside the bins is counted in a bin or in one of the kSpareBins counters
// past them, and the caller finds it from the extremes or those counters; without, it is left out and
// the answer is true.
template <bool kRange, bool kCount, class Bin>
bool ScanValues(const double* values, size_t n, double* lowestSeen, double* highestSeen, double lowest,
                double w, uint32_t binCount, int32_t* const* sets, Bin binOf)
{
    double low[2] = {0.0, 0.0};
    double high[2] = {0.0, 0.0};
    if constexpr (kRange) {
        low[0] = low[1] = *lowestSeen;
        high[0] = high[1] = *highestSeen;
    }
    const double reach = BinReach(binCount, w);
    bool missed = false;
    const auto one = [&](int32_t* into, double value, double& lo, double& hi) {
        if constexpr (kRange) {
            lo = value < lo ? value : lo;
            hi = value > hi ? value : hi;
        }
        if constexpr (kCount) {
            const double d = value - lowest;
            if constexpr (kRange) {
                double within = d > 0.0 ? d : 0.0;
                within = within < reach ? within : reach;
                ++into[binOf(within)];
            } else if (d >= 0.0 && d < reach) {
                const uint32_t k = binOf(d);
                if (k < binCount) {
                    ++into[k];
                } else {
                    missed = true;
                }
            } else {
                missed = true;
            }
        }
    };
    int32_t* const first = sets[0];
    int32_t* const second = sets[1];
    int32_t* const third = sets[2];
    int32_t* const fourth = sets[3];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        one(first, values[i], low[0], high[0]);
        one(second, values[i + 1], low[1], high[1]);
        one(third, values[i + 2], low[0], high[0]);
        one(fourth, values[i + 3], low[1], high[1]);
    }
    for (size_t lane = 0; i < n; ++i, lane ^= 1u) {
        one(first, values[i], low[lane], high[lane]);
    }
    if constexpr (kRange) {
        *lowestSeen = std::min(low[0], low[1]);
        *highestSeen = std::max(high[0], high[1]);
    }
    return missed;
}

template <bool kRange, bool kCount>
bool ScanValuesInBins(const double* values, size_t n, double* lowestSeen, double* highestSeen, double lowest,
                      double w, uint32_t binCount, int32_t* const* sets)
{
    const double reciprocal = 1.0 / w;
    if (!std::isfinite(reciprocal)) {
        // A subnormal width has no finite reciprocal.
        return ScanValues<kRange, kCount>(values, n, lowestSeen, highestSeen, lowest, w, binCount, sets,
                                          [w](double d) { return static_cast<uint32_t>(d / w); });
    }
    // The bin of d is d / w truncated. The product with 1 / w is within a few units in the last place of
    // the quotient, which is below binCount + 2 here: when no integer lies within the margin of the
    // product, it truncates to the same bin; only otherwise is the division made.
    const double margin = 2e-15 * (static_cast<double>(binCount) + 2.0);
    return ScanValues<kRange, kCount>(values, n, lowestSeen, highestSeen, lowest, w, binCount, sets,
                                      [w, reciprocal, margin](double d) {
                                          const double q = d * reciprocal;
                                          const auto below = static_cast<uint32_t>(q - margin);
                                          if (below == static_cast<uint32_t>(q + margin)) {
                                              return below;
                                          }
                                          return static_cast<uint32_t>(d / w);
                                      });
}

} // namespace

void ZDataBundleHistogram::Tally::Count(const double* values, size_t n, SumLanes* range)
{
    if (n == 0) {
        return;
    }
    bool outside = false;
    if (binCount == 0) {
        if (range != nullptr) {
            ScanValuesInBins<true, false>(values, n, &range->lowest, &range->highest, lowest, width, 0, sets);
        }
    } else if (range != nullptr && spare >= kSpareBins) {
        outside = ScanValuesInBins<true, true>(values, n, &range->lowest, &range->highest, lowest, width,
                                               binCount, sets);
        // Values below the bins or far above were counted in the wrong ones.
        outside =
            outside || !(range->lowest >= lowest) || !(range->highest - lowest < BinReach(binCount, width));
    } else {
        if (range != nullptr) {
            ScanValuesInBins<true, false>(values, n, &range->lowest, &range->highest, lowest, width, 0, sets);
        }
        outside = ScanValuesInBins<false, true>(values, n, nullptr, nullptr, lowest, width, binCount, sets);
    }
    missed = missed || outside;
}

void ZDataBundleHistogram::ReadAndCount(bool appended)
{
    const size_t from = mCountedValues.size();
    const uint32_t total = mSourceBundle != nullptr ? mSourceBundle->GetCount() : 0;
    const uint32_t wanted = total > mReadCount ? total - mReadCount : 0;
    // The bins seldom move between counts: the values are counted into the last count's bins while
    // they are read, and those counts are taken when the bins placed afterwards are the same.
    Tally tally;
    const bool counting = mCountsKept && wanted != 0;
    if (counting) {
        if (appended) {
            mWorkCounts.assign(mCounts.begin(), mCounts.end());
            mWorkCounts.resize(static_cast<size_t>(mBinCount) + kSpareBins, 0);
        } else {
            mWorkCounts.assign(static_cast<size_t>(mBinCount) + kSpareBins, 0);
        }
        tally =
            PrepareTally(mCountedLowest, mCountedWidth, mBinCount, kSpareBins, mWorkCounts.data(), wanted);
    }
    ReadSourceValues(counting ? &tally : nullptr);
    MergeTally(tally);
    mRebinning = true;
    const uint32_t binCount = PlaceBins();
    const bool sameBins = mCountsKept && mMinimumBinValue == mCountedLowest && mBinWidth == mCountedWidth &&
                          binCount >= mBinCount;
    if (counting && sameBins && !tally.missed) {
        CountIntoBins(binCount, 0, true);
    } else {
        CountIntoBins(binCount, appended && sameBins ? from : 0, false);
    }
    mRebinning = false;
    RecomputeStatistics();
}

ZDataBundleHistogram::Tally ZDataBundleHistogram::PrepareTally(double lowest, double width, uint32_t binCount,
                                                               uint32_t spare, int32_t* counts, size_t values)
{
    Tally tally;
    tally.lowest = lowest;
    tally.width = width;
    tally.binCount = binCount;
    tally.spare = spare;
    for (int32_t*& set : tally.sets) {
        set = counts;
    }
    const size_t length = static_cast<size_t>(binCount) + spare;
    if (binCount != 0 && binCount <= kSplitBins && values >= 16 * static_cast<size_t>(binCount)) {
        mMoreCounts.assign(3 * length, 0);
        for (size_t set = 1; set < 4; ++set) {
            tally.sets[set] = mMoreCounts.data() + (set - 1) * length;
        }
    }
    return tally;
}

void ZDataBundleHistogram::MergeTally(Tally& tally)
{
    const size_t length = static_cast<size_t>(tally.binCount) + tally.spare;
    if (tally.sets[1] != tally.sets[0]) {
        for (size_t k = 0; k < length; ++k) {
            tally.sets[0][k] += tally.sets[1][k] + tally.sets[2][k] + tally.sets[3][k];
        }
        for (size_t set = 1; set < 4; ++set) {
            tally.sets[set] = tally.sets[0];
        }
    }
    // A value in a spare counter lay above the bins.
    for (size_t k = tally.binCount; k < length; ++k) {
        tally.missed = tally.missed || tally.sets[0][k] != 0;
    }
}

void ZDataBundleHistogram::ReadSourceValues(Tally* tally)
{
    // Pieces small enough to stay in the cache between taking the values, finding their extremes and
    // counting them.
    static constexpr uint32_t kTakeBlock = 2048;
    const uint32_t total = mSourceBundle != nullptr ? mSourceBundle->GetCount() : 0;
    if (mReadCount < total) {
        uint32_t wanted = total - mReadCount;
        // Grown by at least half, so that a run recorded block by block is not copied at every block.
        const size_t needed = mCountedValues.size() + wanted;
        if (needed > mCountedValues.capacity()) {
            mCountedValues.reserve(
                std::max(needed, mCountedValues.capacity() + mCountedValues.capacity() / 2));
        }
        // Without bins to count into, a piece only gives its extremes.
        Tally none;
        Tally& into = tally != nullptr ? *tally : none;
        // Whatever the read delivers is counted; a failing read leaves fewer values.
        mSourceBundle->VisitValues(
            mReadCount, wanted, [this, &into](const ZStoredValue* records, uint32_t count) {
                for (uint32_t done = 0; done < count;) {
                    const uint32_t part = std::min(kTakeBlock, count - done);
                    const size_t start = mCountedValues.size();
                    mCountedValues.resize(start + part);
                    const size_t end =
                        TakeValues(records + done, part, mReadCount, mCountedValues.data(), start, mLanes);
                    mCountedValues.resize(end);
                    into.Count(mCountedValues.data() + start, end - start, &mLanes);
                    mReadCount += part;
                    done += part;
                }
            });
    }
    mSum = (mLanes.sums[0] + mLanes.sums[1]) + (mLanes.sums[2] + mLanes.sums[3]);
    mSumOfSquares = (mLanes.squares[0] + mLanes.squares[1]) + (mLanes.squares[2] + mLanes.squares[3]);
}

bool ZDataBundleHistogram::TakePlainValues(const ZStoredValue* records, size_t count, uint32_t index,
                                           double* counted, SumLanes& lanes)
{
    // The same additions in the same lanes as for values that may not count, without the masks.
    uint32_t flags = 0;
    double sums[4] = {lanes.sums[0], lanes.sums[1], lanes.sums[2], lanes.sums[3]};
    double squares[4] = {lanes.squares[0], lanes.squares[1], lanes.squares[2], lanes.squares[3]};
    const auto take = [&](size_t k, size_t lane) {
        const double x = records[k].GetValue();
        flags |= records[k].GetAttribute() ^ ZStoredValue::StateValid;
        counted[k] = x;
        sums[lane] += x;
        squares[lane] += x * x;
    };
    size_t k = 0;
    for (; k < count && (index + k) % 4 != 0; ++k) {
        take(k, (index + k) % 4);
    }
    for (; k + 4 <= count; k += 4) {
        take(k, 0);
        take(k + 1, 1);
        take(k + 2, 2);
        take(k + 3, 3);
    }
    for (; k < count; ++k) {
        take(k, (index + k) % 4);
    }
    // A value that is not finite leaves a sum that is not finite; so may a finite one, which the
    // general way then takes.
    bool finite = true;
    for (size_t lane = 0; lane < 4; ++lane) {
        finite = finite && std::fabs(sums[lane]) <= kLargest && std::fabs(squares[lane]) <= kLargest;
    }
    if (flags != 0 || !finite) {
        return false;
    }
    for (size_t lane = 0; lane < 4; ++lane) {
        lanes.sums[lane] = sums[lane];
        lanes.squares[lane] = squares[lane];
    }
    return true;
}

size_t ZDataBundleHistogram::TakeValues(const ZStoredValue* records, size_t count, uint32_t index,
                                        double* counted, size_t n, SumLanes& lanes)
{
    // Most pieces are recorded values, all plain and finite.
    if (TakePlainValues(records, count, index, counted + n, lanes)) {
        return n + count;
    }
    // A value that does not count adds +0 to its lane, which changes no sum; the mask is taken on the
    // bits, so that no branch is made.
    const auto take = [&](const ZStoredValue& record) {
        const double value = record.GetValue();
        // A plain recorded value (valid state, no flag) needs only the finiteness test.
        const bool counts =
            record.GetAttribute() == ZStoredValue::StateValid ? std::fabs(value) <= kLargest : Counts(record);
        const uint64_t keep = 0 - static_cast<uint64_t>(counts);
        counted[n] = value;
        n += keep & 1u;
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= keep;
        double x = 0.0;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    };
    size_t k = 0;
    for (; k < count && (index + k) % 4 != 0; ++k) {
        const double x = take(records[k]);
        lanes.sums[(index + k) % 4] += x;
        lanes.squares[(index + k) % 4] += x * x;
    }
    // Whole groups of four in lanes 0 to 3, kept in registers: independent chains, so that no pass waits
    // on one long chain of additions.
    double sums[4] = {lanes.sums[0], lanes.sums[1], lanes.sums[2], lanes.sums[3]};
    double squares[4] = {lanes.squares[0], lanes.squares[1], lanes.squares[2], lanes.squares[3]};
    for (; k + 4 <= count; k += 4) {
        for (size_t lane = 0; lane < 4; ++lane) {
            const double x = take(records[k + lane]);
            sums[lane] += x;
            squares[lane] += x * x;
        }
    }
    for (size_t lane = 0; lane < 4; ++lane) {
        lanes.sums[lane] = sums[lane];
        lanes.squares[lane] = squares[lane];
    }
    for (; k < count; ++k) {
        const double x = take(records[k]);
        lanes.sums[(index + k) % 4] += x;
        lanes.squares[(index + k) % 4] += x * x;
    }
    return n;
}
