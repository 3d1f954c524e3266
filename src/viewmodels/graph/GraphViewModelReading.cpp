#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentControl.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t kSelectedFlag = 0x10000;
constexpr uint32_t kPreRecordingFlag = 0x400;
constexpr int32_t kReadPastEnd = 2;
constexpr double kResetDataMinimum = 1.7976931348623157e308;
// Pairs of one block of a read: a page's usual request in one block, and a bound on what a graph keeps.
constexpr uint32_t kReadBlockPairs = 8192;

QString ReadingQuoted(const QUuid& id)
{
    return QLatin1Char('"') + JsEscape(id.toString()) + QLatin1Char('"');
}

// A pixel coordinate cut toward zero and held inside 32 bits; false for a value that is not finite.
bool ToPixel(double value, int64_t& out)
{
    // Inside this open range the conversion's own cut toward zero already lands in 32 bits; this is
    // the path of every point on the plot, so it stays free of calls and clamps.
    constexpr double below = -2147483649.0;
    constexpr double above = 2147483648.0;
    if (value > below && value < above) {
        out = static_cast<int64_t>(value);
        return true;
    }
    if (!std::isfinite(value)) {
        return false;
    }
    out = value < 0.0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return true;
}

int32_t ClampPixel(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Maps data pairs to pixels of one plot area for one independent and one dependent axis.
struct GraphPixelMap
{
    double xMinimum;
    double xScale;
    double xOffset;
    double yMinimum;
    double yScale;
    double yOffset;
    int64_t yFlipBase;

    double Column(double x) const { return (x - xMinimum) * xScale + 0.5 + xOffset; }
    double Row(double y) const { return (y - yMinimum) * yScale + 0.5 + yOffset; }

    bool Map(const ZStoredValue& x, const ZStoredValue& y, int32_t& px, int32_t& py) const
    {
        int64_t column = 0;
        int64_t row = 0;
        if (!ToPixel(Column(x.GetRealOrNaN()), column) || !ToPixel(Row(y.GetRealOrNaN()), row)) {
            return false;
        }
        px = ClampPixel(column);
        py = ClampPixel(yFlipBase - row);
        return true;
    }

    // The first pair from `first` on that the read must look at. The pairs passed over are unselected
    // and their numbers cut to the pixel (lx, ly): a usable one is a repeat of that pixel, an empty or
    // imaginary one has no pixel; the read ignores both. A page holds thousands of pairs per pixel
    // drawn, so this loop is where a read spends its time: it compares the unrounded coordinates with
    // the open ranges that cut to lx and to the row of ly, which is exact.
    uint32_t SkipRepeats(const ZStoredValue* xs, const ZStoredValue* ys, uint32_t first, uint32_t count,
                         int32_t lx, int32_t ly) const
    {
        constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
        constexpr int64_t highest = std::numeric_limits<int32_t>::max();
        const int64_t row = yFlipBase - ly;
        // At the ends of the range a clamp can land on the pixel too; those take the full path.
        if (lx <= lowest || lx >= highest || ly <= lowest || ly >= highest || row <= lowest ||
            row >= highest) {
            return first;
        }
        double xLow = 0.0;
        double xHigh = 0.0;
        double yLow = 0.0;
        double yHigh = 0.0;
        CutRange(lx, xLow, xHigh);
        CutRange(row, yLow, yHigh);
        uint32_t j = first;
        for (; j < count; ++j) {
            if ((ys[j].GetAttribute() & kSelectedFlag) != 0) {
                break;
            }
            const double column = Column(xs[j].GetValue());
            const double rowValue = Row(ys[j].GetValue());
            if (!(column > xLow && column < xHigh && rowValue > yLow && rowValue < yHigh)) {
                break;
            }
        }
        return j;
    }

    // The double beside a non-zero whole number on the side of zero: its pattern less one, as a
    // smaller magnitude has the smaller pattern whatever the sign.
    static double TowardZero(double whole)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &whole, sizeof bits);
        --bits;
        std::memcpy(&whole, &bits, sizeof bits);
        return whole;
    }
    // The open range of the doubles that a cut toward zero takes to the whole number n.
    static void CutRange(int64_t n, double& low, double& high)
    {
        const auto whole = static_cast<double>(n);
        if (n > 0) {
            low = TowardZero(whole);
            high = whole + 1.0;
        } else if (n < 0) {
            low = whole - 1.0;
            high = TowardZero(whole);
        } else {
            low = -1.0;
            high = 1.0;
        }
    }
};

// The selected positions of one read, in runs of consecutive emitted points.
class SelectionBlocks
{
public:
    void Add(int64_t position)
    {
        if (!mOpen) {
            mBlock = JsonValue::array();
            mOpen = true;
        }
        mBlock.push_back(position);
        ++mCount;
    }
    void Close()
    {
        if (mOpen) {
            mBlocks.push_back(std::move(mBlock));
            mOpen = false;
        }
    }
    bool IsOpen() const { return mOpen; }
    int64_t Count() const { return mCount; }
    JsonValue Take()
    {
        Close();
        return {{"SelectionBlocks", std::move(mBlocks)}, {"NumSelectedPoints", mCount}};
    }

private:
    JsonValue mBlocks = JsonValue::array();
    JsonValue mBlock;
    bool mOpen = false;
    int64_t mCount = 0;
};

// The thinning of one read: a pair is sent when its pixel differs from the last one sent, and selected
// pairs are noted as blocks of the positions sent. It goes on from block to block of one read.
class PixelThinning
{
public:
    PixelThinning(const GraphPixelMap& map, int32_t lx, int32_t ly, uint64_t maximumPoints,
                  JsonValue& xPixels, JsonValue& yPixels, SelectionBlocks& selection)
        : mMap(map), mLx(lx), mLy(ly), mMaximumPoints(maximumPoints), mXPixels(xPixels), mYPixels(yPixels),
          mSelection(selection)
    {
    }

    // Looks at n pairs; the number looked at, fewer once more than the maximum of points were sent.
    uint32_t Take(const ZStoredValue* xs, const ZStoredValue* ys, uint32_t n)
    {
        for (uint32_t j = 0; j < n; ++j) {
            j = mMap.SkipRepeats(xs, ys, j, n, mLx, mLy);
            if (j == n) {
                break;
            }
            const ZStoredValue& x = xs[j];
            const ZStoredValue& y = ys[j];
            int32_t px = 0;
            int32_t py = 0;
            // Empty, imaginary and far-off points have no pixel; they leave a selection block open.
            if (x.IsEmpty() || y.IsEmpty() || !mMap.Map(x, y, px, py)) {
                continue;
            }
            const bool selected = (y.GetAttribute() & kSelectedFlag) != 0;
            if (px == mLx && py == mLy) {
                if (!mInBlock && selected) {
                    mSelection.Add(mEmitted - 1);
                    mInBlock = true;
                }
                continue;
            }
            ++mEmitted;
            mLx = px;
            mLy = py;
            mXPixels.push_back(px);
            mYPixels.push_back(py);
            if (selected) {
                mSelection.Add(mEmitted - 1);
                mInBlock = true;
            } else {
                mInBlock = false;
                mSelection.Close();
            }
            if (static_cast<uint64_t>(mEmitted) > mMaximumPoints) {
                mFull = true;
                return j + 1;
            }
        }
        return n;
    }
    bool IsFull() const { return mFull; }

private:
    const GraphPixelMap& mMap;
    int32_t mLx;
    int32_t mLy;
    uint64_t mMaximumPoints;
    JsonValue& mXPixels;
    JsonValue& mYPixels;
    SelectionBlocks& mSelection;
    int64_t mEmitted = 0;
    bool mInBlock = false;
    bool mFull = false;
};

} // namespace

int32_t GraphViewModel::ReadData(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t beginIndex,
                                 uint32_t maximumPoints, int32_t lastPixelX, int32_t lastPixelY,
                                 uint32_t pixelPointCount, JSONRPCResponse& response)
{
    JsonValue answer = JsonValue::object();
    const auto axis = mDependentAxes.constFind(axisId);
    const auto area =
        axis != mDependentAxes.constEnd() ? mPlotAreas.constFind(axis->plotAreaId) : mPlotAreas.constEnd();
    auto* bundle = dynamic_cast<ZData::IDataBundle2D*>(mDataInterfaces.value(dataInterfaceId, nullptr));
    if (axis == mDependentAxes.constEnd() || bundle == nullptr || axis->plotAreaId.isNull() ||
        area == mPlotAreas.constEnd()) {
        response.result = answer;
        return 0;
    }

    const ZStoredValue first = GetFirstDependentValue(bundle);
    const bool preRecording = !first.IsEmpty() && (first.GetAttribute() & kPreRecordingFlag) != 0;
    JsonValue xPixels = JsonValue::array();
    JsonValue yPixels = JsonValue::array();
    const bool unsetPoint = lastPixelX == std::numeric_limits<int32_t>::max() &&
                            lastPixelY == std::numeric_limits<int32_t>::max();
    if (beginIndex != 0 && lastPixelX >= 0 && lastPixelY >= 0 && !unsetPoint && !preRecording) {
        xPixels.push_back(lastPixelX);
        yPixels.push_back(lastPixelY);
    }
    int32_t lx = lastPixelX;
    int32_t ly = lastPixelY;

    const int64_t alignedCount = std::max<int32_t>(bundle->GetAlignedCount(), 0);
    if (mManualSamplingActive && bundle->GetPointCount() != 0) {
        xPixels = JsonValue::array();
        yPixels = JsonValue::array();
    }
    const uint32_t begin = static_cast<uint32_t>(std::max(beginIndex, 0));
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(alignedCount), pixelPointCount);
    // The pairs come a block at a time into buffers kept from read to read: fresh buffers for each page
    // cost as much as mapping its points, and a graph never holds a whole run's worth of memory.
    std::vector<ZStoredValue>& xs = mPageXs;
    std::vector<ZStoredValue>& ys = mPageYs;
    uint32_t asked = std::min(count, kReadBlockPairs);
    uint32_t block = asked;
    const uint32_t result = bundle->GetDataRange(begin, block, xs, ys);
    if (result != 0 && result != kReadPastEnd) {
        SetDataError(response, answer, static_cast<int32_t>(result));
        qDebug() << "Graph View Model readData error " << result;
        response.result = answer;
        return static_cast<int32_t>(result);
    }

    int64_t next = begin;
    SelectionBlocks selection;
    if (result == 0) {
        const PlotArea& plot = area.value();
        const GraphPixelMap map{mIndependentAxis.minimum,
                                mIndependentAxis.scale,
                                static_cast<double>(static_cast<uint32_t>(plot.xPixelOffset)),
                                axis->minimum,
                                axis->scale,
                                static_cast<double>(static_cast<uint32_t>(plot.yPixelOffset)),
                                plot.yFlipBase};
        PixelThinning thinning(map, lx, ly, maximumPoints, xPixels, yPixels, selection);
        uint32_t looked = 0;
        for (;;) {
            block = std::min<uint32_t>(block, static_cast<uint32_t>(std::min(xs.size(), ys.size())));
            const uint32_t taken = thinning.Take(xs.data(), ys.data(), block);
            looked += taken;
            // A block shorter than asked for is where the shorter input ends.
            if (thinning.IsFull() || block < asked || looked >= count) {
                break;
            }
            asked = std::min(count - looked, kReadBlockPairs);
            block = asked;
            if (bundle->GetDataRange(begin + looked, block, xs, ys) != 0) {
                break;
            }
        }
        next = static_cast<int64_t>(begin) + looked;
        AddStatisticsValues(bundle, answer);
    }

    const int64_t reported = mManualSamplingActive ? 0 : next;
    answer["NextDataPointIndex"] = reported;
    answer["XPixels"] = std::move(xPixels);
    answer["YPixels"] = std::move(yPixels);
    if (selection.Count() > 0) {
        answer["SelectionState"] = selection.Take();
    }
    answer["MoreDataToGet"] = alignedCount != 0 && reported < alignedCount - 1;
    answer["PreRecording"] = preRecording;
    response.result = std::move(answer);
    return 0;
}

int32_t GraphViewModel::SetPlotAreaSize(const QUuid& plotAreaId, int32_t xPixelOffset, int32_t yPixelOffset,
                                        int32_t pixelHeight, int32_t pixelWidth)
{
    const auto found = mPlotAreas.find(plotAreaId);
    if (found == mPlotAreas.end()) {
        return 35;
    }
    found->xPixelOffset = xPixelOffset;
    found->yPixelOffset = yPixelOffset;
    found->pixelWidth = pixelWidth;
    found->pixelHeight = pixelHeight;
    found->yFlipBase = pixelHeight;
    if (!mIndependentAxis.id.isNull()) {
        mIndependentAxis.scale = PixelScale(pixelWidth, mIndependentAxis.minimum, mIndependentAxis.maximum,
                                            mIndependentAxis.scale);
    }
    // Every dependent axis takes this height, also those drawn by other plot areas.
    for (GraphAxis& axis : mDependentAxes) {
        axis.scale = PixelScale(pixelHeight, axis.minimum, axis.maximum, axis.scale);
    }
    return 0;
}

void GraphViewModel::RaiseDataInterfaceDataChanged(ZData::IDataBundle* bundle, bool modified,
                                                   bool preRecording, int32_t count)
{
    if (bundle == nullptr) {
        return;
    }
    bool dataEntry = false;
    for (uint32_t input = 0; input < 2; ++input) {
        const ZData::IDataSource* source = bundle->GetInputSourceObject(input);
        dataEntry = dataEntry || (source != nullptr &&
                                  IsUserEnteredSourceType(static_cast<int>(source->GetDataSourceType())));
    }
    // While recording the page reads the new data itself; it hears only of changes it cannot expect.
    if (mExperimentActive && !dataEntry && !modified && !preRecording) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("DataInterfaceDataChanged"),
                        QStringLiteral("DataInterfaceID:%1,ModifiedData:%2,PreRecording:%3,Count:%4")
                            .arg(ReadingQuoted(bundle->GetBundleId()), JsNumber(modified ? 1 : 0),
                                 JsNumber(preRecording ? 1 : 0), JsNumber(count)));
}

void GraphViewModel::OnInputDataSetDeleted(ZData::IDataBundle& bundle,
                                           ZData::ZInputDataSetDeletedEventArgs& args)
{
    if (args.mInputIndex != 1) {
        return;
    }
    const QUuid id = bundle.GetBundleId();
    QUuid axisId;
    for (auto it = mAxisDataInterfaces.begin(); it != mAxisDataInterfaces.end(); ++it) {
        if (!it.value().contains(id)) {
            continue;
        }
        axisId = it.key();
        RemoveDataInterface(id);
        it.value().removeAll(id);
        if (it.value().isEmpty()) {
            mAxisDataInterfaces.erase(it);
        }
        break;
    }
    RaiseDataInterfacesDeleted(axisId, {id});
}

void GraphViewModel::RemoveDataInterface(const QUuid& dataInterfaceId)
{
    ZData::IDataBundle* bundle = mDataInterfaces.take(dataInterfaceId);
    if (bundle == nullptr) {
        return;
    }
    bundle->DataStatsEvent.RemoveHandler(MakeDelegate(this, &GraphViewModel::OnStatisticsComplete));
    bundle->BundleDataChangedEvent.RemoveHandler(
        MakeDelegate(this, &GraphViewModel::OnDataInterfaceDataChanged));
    // The repository deletes the bundle later; until then its events must not reach this model.
    bundle->InputDataSetDeletedEvent.RemoveHandler(
        MakeDelegate(this, &GraphViewModel::OnInputDataSetDeleted));
    bundle->InterpolatedValuesEvent.RemoveHandler(MakeDelegate(this, &GraphViewModel::OnInterpolatedValues));
    mStatisticsFlags.remove(dataInterfaceId);
    DisconnectBundle(bundle);
    RemoveSelection(bundle);
    RemoveCurveFit(dataInterfaceId);
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DeleteDataBundle(bundle);
    }
}

void GraphViewModel::RaiseDataInterfacesDeleted(const QUuid& axisId, const QList<QUuid>& dataInterfaceIds)
{
    if (axisId.isNull() || dataInterfaceIds.isEmpty()) {
        return;
    }
    QStringList ids;
    for (const QUuid& id : dataInterfaceIds) {
        ids.append(ReadingQuoted(id));
    }
    RaiseViewModelEvent(QStringLiteral("DataInterfacesDeleted"),
                        QStringLiteral("AxisID:%1,DataInterfaces:[%2]")
                            .arg(ReadingQuoted(axisId), ids.join(QLatin1Char(','))));
}

void GraphViewModel::OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                                const ExperimentControls::ZExperimentControlEventArgs& args)
{
    ViewModelBase::OnExperimentControlChanged(control, args);
    if (args.mNewMode == 0) {
        // The next data after a run are scanned again from the start.
        mIndependentAxis.dataMinimum = kResetDataMinimum;
        mIndependentAxis.dataMaximum = -kResetDataMinimum;
        for (GraphAxis& axis : mDependentAxes) {
            axis.dataMinimum = kResetDataMinimum;
            axis.dataMaximum = -kResetDataMinimum;
            axis.lastAutoRangedIndex = -1;
        }
    } else if (args.mNewMode == 2 && args.mPreviousMode == 1) {
        RaiseViewModelEvent(
            QStringLiteral("RecordingStateChanged"),
            QStringLiteral("RecordingState:%1,PreviousRecordingState:%2").arg(JsNumber(2), JsNumber(1)));
    }
}
