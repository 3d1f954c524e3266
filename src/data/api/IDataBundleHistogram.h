#pragma once

#include "core/values/ZStoredValue.h"
#include "data/api/IDataBundle2D.h"

#include <QVector>

#include <cstdint>
#include <vector>

namespace ZData {

// The histogram of one measurement's values: bins of equal width, shown as pairs (input 0 the bins'
// lower edges, input 1 their counts). The measurement itself lives in an internal one-input bundle;
// changing the width, the mode, the stack base or the bar placement takes effect at the next Rebin.
// Bin modes: 0 bars of several histograms side by side within a bin, 1 plain bars (any other value
// behaves as 1), 2 stacked on a stack base. Results are DataErrorCodes.
class IDataBundleHistogram : public virtual IDataBundle2D
{
public:
    ~IDataBundleHistogram() override = default;

    virtual double GetBinWidth() const = 0;
    // A width other than the current one lets the next recount choose minimum and maximum afresh.
    // Widths that are not finite or not positive are refused.
    virtual void SetBinWidth(double width) = 0;
    virtual int32_t GetBinMode() const = 0;
    // Also empties the stack base.
    virtual void SetBinMode(int32_t mode) = 0;
    // Per bin from bin 0, the height this histogram's bars start at (mode 2).
    virtual void SetStackBase(const QVector<ZStoredValue>& base) = 0;
    // The bin's count (and a position inside it); 2 for a bin past the last.
    virtual uint32_t GetBin(uint32_t index, ZStoredValue& position, ZStoredValue& count) const = 0;
    // Mode 0: how many histograms share a bin and this one's place among them, from 0.
    virtual void SetBarPlacement(uint32_t barCount, uint32_t barIndex) = 0;
    virtual void ClearStackBase() = 0;
    virtual void Touch() = 0;
    // A minimum set here stays as long as the data do not reach below it.
    virtual void SetMinimumBinValue(double value) = 0;
    // Replaced by the data maximum at the first recount with data, and whenever the data exceed it.
    virtual void SetMaximumBinValue(double value) = 0;
    virtual double GetTopBinEdge() const = 0;
    virtual double GetMaximumBinValue() const = 0;
    virtual double GetMinimumBinValue() const = 0;
    virtual double GetDataMaximum() const = 0;
    virtual double GetDataMinimum() const = 0;
    // While set, recounts leave bins, outputs and statistics as they are.
    virtual void SetDoNotBinData(bool off) = 0;
    virtual bool GetDoNotBinData() const = 0;
    // Divisor of normalized heights in mode 2.
    virtual void SetNormalizationDivisor(double divisor) = 0;
    virtual double GetNormalizationDivisor() const = 0;
    virtual bool HasBinRange() const = 0;
    virtual double GetDataLowerEdge() const = 0;
    virtual bool HasMaximumBinValue() const = 0;
    // Counts the measurement's values into bins again.
    virtual void Rebin() = 0;
    // Mode 2: the nearest-bar search also looks at the bars' tops.
    virtual int32_t GetNearestPointAtTop() const = 0;
    virtual void SetNearestPointAtTop(int32_t value) = 0;
    // The points at which the bars are labelled and searched: the centre of each bar, at its top or
    // (mode 2 without atTop) at its middle. count is the number wanted and becomes the number delivered.
    virtual uint32_t GetBarPoints(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                                  QVector<ZStoredValue>& ys, bool atTop) const = 0;
    // Lower edges and bar tops including the stack base: the next histogram's stack base.
    virtual uint32_t GetStackedTops(uint32_t start, uint32_t& count, QVector<ZStoredValue>& xs,
                                    QVector<ZStoredValue>& ys) const = 0;
    // Heights become fractions; raises BundleDataChanged, no recount.
    virtual void SetNormalization(bool on) = 0;
    virtual bool GetNormalization() const = 0;
};

} // namespace ZData
