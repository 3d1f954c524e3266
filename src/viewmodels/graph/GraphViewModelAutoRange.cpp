/*
 * Keeps the graph's axes wide enough for their data. A data change either centres a new dependent
 * axis on its first value or scans the rows not yet covered and widens the axes, at most about
 * four times a second for each dependent axis. A request to fit works from statistics, selections
 * and prediction bounds instead. It goes plot area by plot area and carries the x limits along in
 * one FitState, because the areas have the independent axis in common. Bounds that moved are
 * collected in an AxisChangeMap and raised together once the axes are done.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/stats/ZDataStatsResult.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Starting value for a low limit, with its negative for the high one: the first real value
// replaces both through std::min and std::max. A limit that still equals its starting value
// afterwards means that nothing was found.
constexpr double kLargest = 1.7976931348623157e308;
constexpr int64_t kAutoRangeIntervalMs = 250;
constexpr double kMargin = 0.05;
constexpr double kTimeUpperMargin = 0.25;
constexpr double kAbsoluteMargin = 1.0;
constexpr double kRangeTolerance = 1e-9;
constexpr uint32_t kPreRecordingFlag = 0x400;
constexpr int32_t kTextValues = 2;

// Either flag alone holds an axis. The initial centring and FitEachAxis ask here before they move
// one.
bool IsLocked(const GraphAxis& axis)
{
    return axis.axisLocked || axis.secondLock;
}

// A selection with no value range would put the axes around 0.
bool HasValueRanges(const ZSelectionPair* pair)
{
    // A null pair is a normal case, as mSelections yields null for a data interface without a
    // selection. Both dimensions must be non-empty value ranges because FitEachAxis takes x and y
    // from the pair together.
    return pair != nullptr && pair->xSelection.GetType() == ZSelection::ValueRange &&
           !pair->xSelection.IsEmpty() && pair->ySelection.GetType() == ZSelection::ValueRange &&
           !pair->ySelection.IsEmpty();
}

// Widens [low, high] by the input's statistics minimum and maximum, where they are known.
void WidenByStatistics(const ZData::IDataBundle& bundle, uint32_t input, double& low, double& high)
{
    ZDataStatsResult result;
    bundle.GetInputStatistics(input, result);
    // Position 0 holds the minimum and position 1 the maximum, so a shorter list leaves the range
    // as it was.
    if (result.mStatistics.size() < 2) {
        return;
    }
    const ZPhysicalQuantity& minimum = result.mStatistics.at(0);
    const ZPhysicalQuantity& maximum = result.mStatistics.at(1);
    // Each limit is checked on its own: with a valid minimum and an invalid maximum only low can
    // move. An infinite value would win over all finite limits gathered after it.
    if (minimum.IsValid() && std::isfinite(minimum.GetValue().GetValue())) {
        low = std::min(low, minimum.GetValue().GetValue());
    }
    if (maximum.IsValid() && std::isfinite(maximum.GetValue().GetValue())) {
        high = std::max(high, maximum.GetValue().GetValue());
    }
}

// Text values on the independent axis are drawn at their positions 0 … n.
void GatherIndependentRange(const ZData::IDataBundle& bundle, bool byIndex, double& low, double& high)
{
    if (byIndex) {
        low = 0.0;
        high = bundle.GetInputValueCount(0);
    } else {
        // Input 0 carries the independent values; the fits read the dependent ones from input 1.
        WidenByStatistics(bundle, 0, low, high);
    }
}

// The range with margins on both sides; a range too small to see counts as 1.
void WithMargins(double low, double high, double margin, double& minimum, double& maximum)
{
    double range = high - low;
    // A flat curve would otherwise get margins of almost no width. With low and high both 5 and a
    // margin of 0.05 the result is 4.95 to 5.05, while 2 to 10 gives 1.6 to 10.4.
    if (std::fabs(range) < kRangeTolerance) {
        range = 1.0;
    }
    const double d = std::fabs(range * margin);
    minimum = low - d;
    maximum = high + d;
}

} // namespace

// System time in milliseconds. ExpandToNewData uses only the difference between two readings.
int64_t GraphViewModel::AutoRangeClockMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Adjusts the axis the bundle belongs to, raises the bounds that moved and then raises the data
// change itself. A bundle without a dependent axis skips the axis part but still has its data
// change raised.
void GraphViewModel::OnDataInterfaceDataChanged(ZData::IDataBundle& bundle,
                                                ZData::ZBundleDataChangedEventArgs& args)
{
    AxisChangeMap changes;
    const QUuid axisId = FindAxisOfDataInterface(bundle.GetBundleId());
    const auto found = mDependentAxes.find(axisId);
    if (!axisId.isNull() && found != mDependentAxes.end()) {
        GraphAxis& axis = found.value();
        // UpdateDependentAxis sets pendingInitialScale for a measurement that has no data sets
        // yet. With initial scaling disabled the axis goes straight to ordinary expansion.
        if (axis.pendingInitialScale && !mDisableInitialScaleToFit) {
            // The first value of a new axis centres it.
            if (!IsLocked(axis) && !mOriginLocked) {
                const ZStoredValue first = GetFirstDependentValue(&bundle);
                if (!first.IsEmpty()) {
                    const double value = first.GetRealOrNaN();
                    // A first value of 20.5 gives 19.5 to 21.5. A NaN moves nothing, because
                    // SetAxisRange refuses bounds that are not finite.
                    if (SetAxisRange(&axis, value - 1.0, value + 1.0)) {
                        RecordAxisChange(changes, axis);
                    }
                }
            }
        } else {
            ExpandToNewData(bundle, args, axis, changes);
        }
        // Cleared after either branch, so an axis is centred at most once for each time the flag
        // is set.
        axis.pendingInitialScale = false;
        // With the origin locked the other dependent axes follow this one, but only if its own
        // bounds moved. This must come before the raise below, which sends what was collected and
        // empties the map.
        if (mOriginLocked && changes.contains(axis.id)) {
            ShareAxisRange(GraphAxis(axis), changes);
        }
        RaiseAxisBoundsChanged(changes);
    }

    bool preRecording = false;
    ZStoredValue y;
    // Type 1 gives x and y through the 2D interface, type 2 gives the dependent value as input 1.
    // Only the first changed row is read and its attribute stands for the whole change; a failed
    // read leaves preRecording false.
    if (bundle.GetBundleType() == 1) {
        ZStoredValue x;
        if (auto* pairs = dynamic_cast<ZData::IDataBundle2D*>(&bundle)) {
            preRecording =
                pairs->GetDataPoint(args.mFirstRow, x, y) == 0 && (y.GetAttribute() & kPreRecordingFlag) != 0;
        }
    } else if (bundle.GetBundleType() == 2) {
        preRecording =
            bundle.GetInputValue(1, args.mFirstRow, y) == 0 && (y.GetAttribute() & kPreRecordingFlag) != 0;
    }
    RaiseDataInterfaceDataChanged(&bundle, args.mChangeKind == DataChangeKind::Modified, preRecording,
                                  bundle.GetAlignedCount());
}

// Scans the rows added since the last scan into the stored data extremes of both axes, then
// expands both axes to them. The extremes persist between calls, which is what makes an
// incremental scan enough.
void GraphViewModel::ExpandToNewData(ZData::IDataBundle& bundle,
                                     const ZData::ZBundleDataChangedEventArgs& args, GraphAxis& axis,
                                     AxisChangeMap& changes)
{
    // A fast run costs one incremental scan per quarter second, not one per sample.
    const int64_t now = AutoRangeClockMs();
    // Rows skipped here are picked up later: lastAutoRangedIndex stays where it was, so the next
    // scan reaches back to them. A gap of exactly 250 ms is still skipped.
    if (now - axis.lastAutoRangeTime <= kAutoRangeIntervalMs) {
        return;
    }
    axis.lastAutoRangeTime = now;
    // -1 means that nothing has been scanned yet. If the last scan ended at row 40 and a change to
    // rows 41 to 50 was skipped, a change to rows 51 to 60 now scans 40 to 60.
    uint32_t from = axis.lastAutoRangedIndex == -1 ? 0u : static_cast<uint32_t>(axis.lastAutoRangedIndex);
    // An edit of row 10 after a scan up to row 40 moves the start back to 10; without this the
    // edited value would be missed.
    from = std::min(from, args.mFirstRow);
    GetDataRangeExtremes(&bundle, static_cast<int32_t>(from), static_cast<int32_t>(args.mLastRow),
                         mIndependentAxis.dataMinimum, mIndependentAxis.dataMaximum, axis.dataMinimum,
                         axis.dataMaximum);
    axis.lastAutoRangedIndex = static_cast<int32_t>(args.mLastRow);

    double low = 0.0;
    double high = 0.0;
    // A time-like axis gets a margin at its upper end only.
    if (mIndependentAxis.timeLike) {
        high = mIndependentAxis.absoluteMargins ? kAbsoluteMargin : kTimeUpperMargin;
    } else {
        low = mIndependentAxis.absoluteMargins ? kAbsoluteMargin : kMargin;
        high = kMargin;
    }
    ExpandAxisToData(mIndependentAxis, low, high, changes);
    const double margin = axis.absoluteMargins ? kAbsoluteMargin : kMargin;
    ExpandAxisToData(axis, margin, margin, changes);
}

// When this is true, fits take the x range from value positions instead of statistics. Without a
// repository or a measurement the answer is false.
bool GraphViewModel::IndependentAxisShowsText() const
{
    ZData::IRepository* repository = ZData::GetRepository();
    const ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(mIndependentAxis.token.GetDataSourceID())
                              : nullptr;
    return measurement != nullptr &&
           measurement->GetDataSourceType() == DataMeasSourceType::UserEnteredData &&
           measurement->GetDataType() == kTextValues;
}

// With a free origin each axis is fitted by itself. With a locked origin the axes of a plot area
// get one common range, and nothing is fitted at all if GetLockedAxis finds a locked axis. The
// answer is an empty object in each case.
void GraphViewModel::ScaleToFit(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                                const PredictionBounds* predictionBounds, const QUuid&, double yMargin,
                                double xMargin, JSONRPCResponse& response)
{
    QUuid firstLocked;
    int32_t lockedCount = 0;
    const bool anyLocked = GetLockedAxis(firstLocked, lockedCount);
    AxisChangeMap changes;
    if (!mOriginLocked) {
        FitEachAxis(entries, activeRunInterfaceId, predictionBounds, yMargin, xMargin, changes);
    } else if (!anyLocked) {
        FitAxesTogether(entries, predictionBounds, yMargin, xMargin, changes);
    }
    RaiseAxisBoundsChanged(changes);
    response.result = JsonValue::object();
}

// Fits the listed unlocked axes, each to its own data, and the independent axis to what all areas
// supply. The y limits build up in a fixed order: selection or statistics, present bounds for a
// limit still unknown, prediction, zero, and margins last.
void GraphViewModel::FitEachAxis(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                                 const PredictionBounds* predictionBounds, double yMargin, double xMargin,
                                 AxisChangeMap& changes)
{
    FitState fit(*this, predictionBounds);
    // These refer into fit, so what GatherIndependent collects shows up here, and x limits taken
    // from a selection are what later areas widen.
    double& xLow = fit.xLow;
    double& xHigh = fit.xHigh;
    const bool xLocked = fit.xLocked;

    for (const PlotArea& area : qAsConst(mPlotAreas)) {
        for (const ScaleToFitEntry& entry : entries) {
            const auto found = mDependentAxes.find(entry.axisId);
            // Axes of other plot areas are fitted when their own area comes.
            if (found == mDependentAxes.end() || found.value().plotAreaId != area.id) {
                continue;
            }
            GraphAxis& axis = found.value();
            const bool yLocked = IsLocked(axis);
            double yLow = kLargest;
            double yHigh = -kLargest;
            bool selectionUsed = false;
            bool dataSeen = false;
            for (const QUuid& dataInterfaceId : entry.dataInterfaceIds) {
                const ZData::IDataBundle* bundle = mDataInterfaces.value(dataInterfaceId, nullptr);
                if (bundle == nullptr) {
                    continue;
                }
                const ZSelectionPair* selection = mSelections.value(dataInterfaceId, nullptr);
                // A selection on the active run replaces the limits gathered so far, in x as well
                // as in y, and ends the reading of this entry's data interfaces.
                if (dataInterfaceId == activeRunInterfaceId && HasValueRanges(selection) && !yLocked) {
                    ZStoredValue begin;
                    ZStoredValue end;
                    selection->ySelection.GetValueRange(begin, end);
                    yLow = begin.GetRealOrNaN();
                    yHigh = end.GetRealOrNaN();
                    selection->xSelection.GetValueRange(begin, end);
                    xLow = begin.GetRealOrNaN();
                    xHigh = end.GetRealOrNaN();
                    selectionUsed = true;
                    break;
                }
                dataSeen = true;
                fit.GatherIndependent(*bundle);
                if (!yLocked) {
                    WidenByStatistics(*bundle, 1, yLow, yHigh);
                }
            }
            if (yLow == kLargest) {
                yLow = axis.minimum;
            }
            if (yHigh == -kLargest) {
                yHigh = axis.maximum;
            }
            // InArea guards the access to predictionBounds, so it must be false when there are
            // none. The prediction widens only the axis it names and leaves a selected range
            // alone.
            if (!selectionUsed && fit.InArea(area.id) && !yLocked && axis.id == predictionBounds->axisId) {
                yLow = std::min(yLow, predictionBounds->yMin);
                yHigh = std::max(yHigh, predictionBounds->yMax);
            }
            // 3 to 8 becomes 0 to 8, and -8 to -3 becomes -8 to 0. Zero is added before the
            // margins so that it gets one too.
            if (mScaleToFitIncludesZero) {
                yLow = std::min(yLow, 0.0);
                yHigh = std::max(yHigh, 0.0);
            }
            // Without this test an axis with nothing to show would fall back to its present bounds
            // and grow by the margins on each call.
            if ((dataSeen || selectionUsed || predictionBounds != nullptr) && !yLocked) {
                double minimum = 0.0;
                double maximum = 0.0;
                WithMargins(yLow, yHigh, yMargin, minimum, maximum);
                if (SetAxisRange(&axis, minimum, maximum)) {
                    RecordAxisChange(changes, axis);
                }
            }
            // The selection decides this plot area alone.
            if (selectionUsed) {
                break;
            }
        }
    }

    if (xLow == kLargest) {
        xLow = mIndependentAxis.minimum;
    }
    if (xHigh == -kLargest) {
        xHigh = mIndependentAxis.maximum;
    }
    // The independent axis serves all plot areas, so the prediction counts here whichever area it
    // belongs to.
    if (predictionBounds != nullptr) {
        xLow = std::min(xLow, predictionBounds->xMin);
        xHigh = std::max(xHigh, predictionBounds->xMax);
    }
    if (mScaleToFitIncludesZero) {
        xLow = std::min(xLow, 0.0);
        xHigh = std::max(xHigh, 0.0);
    }
    if (!xLocked) {
        FitIndependentAxis(xLow, xHigh, xMargin, changes);
    }
}

// Gives the listed axes of a plot area one y range. It is gathered over all entries first and
// applied in a second pass, since an axis set too early would miss the data of later entries.
// Dependent locks are not tested here; ScaleToFit has already asked GetLockedAxis.
void GraphViewModel::FitAxesTogether(const QList<ScaleToFitEntry>& entries,
                                     const PredictionBounds* predictionBounds, double yMargin, double xMargin,
                                     AxisChangeMap& changes)
{
    FitState fit(*this, predictionBounds);
    double& xLow = fit.xLow;
    double& xHigh = fit.xHigh;

    for (const PlotArea& area : qAsConst(mPlotAreas)) {
        double yLow = kLargest;
        double yHigh = -kLargest;
        for (const ScaleToFitEntry& entry : entries) {
            const auto found = mDependentAxes.constFind(entry.axisId);
            if (found == mDependentAxes.constEnd() || found.value().plotAreaId != area.id) {
                continue;
            }
            for (const QUuid& dataInterfaceId : entry.dataInterfaceIds) {
                const ZData::IDataBundle* bundle = mDataInterfaces.value(dataInterfaceId, nullptr);
                if (bundle == nullptr) {
                    continue;
                }
                fit.GatherIndependent(*bundle);
                WidenByStatistics(*bundle, 1, yLow, yHigh);
            }
        }
        if (fit.InArea(area.id)) {
            yLow = std::min(yLow, predictionBounds->yMin);
            yHigh = std::max(yHigh, predictionBounds->yMax);
            xLow = std::min(xLow, predictionBounds->xMin);
            xHigh = std::max(xHigh, predictionBounds->xMax);
        }
        // An area that lacks either limit keeps its bounds, since a leftover starting value is
        // nothing to scale to.
        if (yLow == kLargest || yHigh == -kLargest) {
            continue;
        }
        for (const ScaleToFitEntry& entry : entries) {
            const auto found = mDependentAxes.find(entry.axisId);
            if (found == mDependentAxes.end() || found.value().plotAreaId != area.id) {
                continue;
            }
            double minimum = 0.0;
            double maximum = 0.0;
            WithMargins(yLow, yHigh, yMargin, minimum, maximum);
            if (SetAxisRange(&found.value(), minimum, maximum)) {
                RecordAxisChange(changes, found.value());
            }
        }
    }

    // Unlike in FitEachAxis, the present bounds do not stand in for a limit that was not found.
    if (xLow != kLargest && xHigh != -kLargest) {
        FitIndependentAxis(xLow, xHigh, xMargin, changes);
    }
}

void GraphViewModel::FitIndependentAxis(double low, double high, double margin, AxisChangeMap& changes)
{
    // Absolute margins widen only the upper end, by the margin itself.
    double minimum = low;
    double maximum = high + margin;
    // For 2 to 10, an absolute margin of 1 gives 2 to 11, while a relative margin of 0.05 gives
    // 1.6 to 10.4.
    if (!mIndependentAxis.absoluteMargins) {
        WithMargins(low, high, margin, minimum, maximum);
    }
    if (SetAxisRange(&mIndependentAxis, minimum, maximum)) {
        RecordAxisChange(changes, mIndependentAxis);
    }
}

// Settles once for the whole fit whether x runs by index, whether the independent axis is locked
// and which plot area holds the predicted axis. Bounds that name an unknown axis count as having
// no area.
GraphViewModel::FitState::FitState(GraphViewModel& graph, const PredictionBounds* bounds)
    : byIndex(graph.IndependentAxisShowsText()), xLocked(IsLocked(graph.mIndependentAxis)), prediction(bounds)
{
    const auto predicted =
        bounds != nullptr ? graph.mDependentAxes.constFind(bounds->axisId) : graph.mDependentAxes.constEnd();
    hasPredictionArea = predicted != graph.mDependentAxes.constEnd();
    predictionArea = hasPredictionArea ? predicted.value().plotAreaId : QUuid();
}

void GraphViewModel::FitState::GatherIndependent(const ZData::IDataBundle& bundle)
{
    // A locked axis keeps its range, so the x values of its bundles are not read.
    if (!xLocked) {
        GatherIndependentRange(bundle, byIndex, xLow, xHigh);
    }
}
