/*
 * Searches a histogram's bars for the point nearest to a target, using the base worker's loop,
 * request and flags with a Search of its own. That Search reads bar points in chunks, and for
 * stacked bars optionally a second set at their tops, and delivers through a separate callback
 * because its result also says whether a bar's middle was hit. The finder keeps its worker in
 * mHistogramWorker and overrides ActiveWorker, so the inherited Stop, AttachWorker and data-change
 * handler reach it. OnHistogramSearchCompleted then turns the result into the same
 * NearestPointFound event.
 */
#include "data/bundles/ZNearestDataPointHistogram.h"

#include "data/api/IDataBundleHistogram.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The squared, weighted distance of a point from the target.
double Distance(double targetX, double targetY, double xScale, double yScale, double x, double y)
{
    // The scales weigh the axes before squaring: with scales 2 and 1, target (3, 5) and point (1,
    // 2), the result is 16 + 9 = 25.
    const double dx = xScale * (targetX - x);
    const double dy = yScale * (targetY - y);
    return dx * dx + dy * dy;
}

} // namespace

// ---- worker ----

ZNearestDataPointHistogramThread::ZNearestDataPointHistogramThread(Pause pause)
    : ZNearestDataPointThread(std::move(pause))
{
}

ZNearestDataPointHistogramThread::~ZNearestDataPointHistogramThread()
{
    // This class's Search may be running: the thread ends here, not in the base's destructor.
    RequestStop();
    if (!wait(QDeadlineTimer(5000))) {
        qWarning().noquote() << "ZNearestDataPointHistogramThread: waiting for the search to end";
        // Waits without limit after the warning, because the worker still uses this class's
        // members and its Search override.
        wait();
    }
    SetHistogramCompletion(nullptr);
}

void ZNearestDataPointHistogramThread::SetHistogramCompletion(
    std::unique_ptr<ZThreadCompletionCallback<const HistogramNearestDataPointFoundArgs&>> callback)
{
    std::unique_ptr<ZThreadCompletionCallback<const HistogramNearestDataPointFoundArgs&>> old;
    // Declared after old, so it is destroyed first: the mutex is free again by the time the
    // previous callback is deleted.
    QMutexLocker locker(&mHistogramCompletion.mutex);
    old = std::exchange(mHistogramCompletion.callback, std::move(callback));
}

HistogramNearestDataPointFoundArgs ZNearestDataPointHistogramThread::NotFoundBarResult() const
{
    HistogramNearestDataPointFoundArgs args;
    // Assigns just the base part; mFoundAtMiddle keeps its default until Search sets it.
    static_cast<NearestDataPointFoundArgs&>(args) = NotFoundResult();
    return args;
}

void ZNearestDataPointHistogramThread::DeliverBarResult(const HistogramNearestDataPointFoundArgs& args)
{
    DeliverTo(mHistogramCompletion, args);
}

void ZNearestDataPointHistogramThread::Search()
{
    ZData::IDataBundle2D* bundle = GetBundle();
    if (bundle == nullptr) {
        DeliverBarResult(NotFoundBarResult());
        return;
    }
    const uint32_t binCount = bundle->GetPointCount();
    if (binCount == kUnknownCount) {
        return;
    }
    SetPointCount(binCount);
    if (GetSkip() || Interrupted()) {
        return;
    }
    double best = std::numeric_limits<double>::max();
    bool top = false;
    bool stacked = false;
    uint32_t start = 0;
    uint32_t remaining = binCount;
    QVector<ZStoredValue> xs;
    QVector<ZStoredValue> ys;
    QVector<ZStoredValue> topXs;
    QVector<ZStoredValue> topYs;
    // Takes the point when it is nearer than the best so far; ties keep the one met first.
    auto consider = [&](const ZStoredValue& x, const ZStoredValue& y, uint32_t bin, bool isTop) {
        // A value that is not a real number becomes NaN, which makes the distance NaN and the
        // comparison below false, so the point is passed over.
        const double px = x.GetRealOrNaN();
        const double py = y.GetRealOrNaN();
        const double d = Distance(GetTargetX(), GetTargetY(), GetXScale(), GetYScale(), px, py);
        if (d < best) {
            SetFound(bin, px, py);
            top = isTop;
            best = d;
        }
    };
    while (remaining > 0) {
        if (Interrupted()) {
            return;
        }
        const uint32_t chunk = std::min(remaining, kChunk);
        auto* histogram = dynamic_cast<ZData::IDataBundleHistogram*>(bundle);
        // A bundle without the histogram interface is answered with a not-found result instead of
        // a retry, which could not succeed.
        if (histogram == nullptr) {
            DeliverBarResult(NotFoundBarResult());
            return;
        }
        // Holds the wanted size before the call, and the walk advances by what it holds
        // afterwards. If 4000 of 10000 bars come back out of 12000, the next round starts at 4000
        // with 8000 remaining.
        uint32_t read = chunk;
        if (histogram->GetBarPoints(start, read, xs, ys, false) != 0) {
            // A failed read delivers nothing; run() pauses and starts the search again from the
            // first bin.
            SetRetryFlag(true);
            return;
        }
        stacked = histogram->GetBinMode() == 2;
        // Tops are read for stacked bars alone, and when the histogram asks for them. The flag
        // also guards the use of topXs and topYs below, which may still hold an earlier chunk.
        const bool withTops = stacked && histogram->GetNearestPointAtTop() != 0;
        if (withTops) {
            // Has its own count, so that the read of the tops does not change how far the walk
            // advances.
            uint32_t topRead = chunk;
            if (histogram->GetBarPoints(start, topRead, topXs, topYs, true) != 0) {
                SetRetryFlag(true);
                return;
            }
        }
        for (uint32_t i = 0; i < chunk; ++i) {
            // Tested before the data change: a stop or retry ends the run silently, while changed
            // data is answered with a not-found result.
            if (Interrupted()) {
                return;
            }
            if (GetDataChanged()) {
                DeliverBarResult(NotFoundBarResult());
                return;
            }
            const uint32_t bin = start + i;
            const int at = static_cast<int>(i);
            if (at < xs.size() && at < ys.size()) {
                bool candidate = true;
                if (stacked) {
                    // An empty stacked bar has no middle to point at.
                    ZStoredValue position;
                    ZStoredValue count;
                    histogram->GetBin(bin, position, count);
                    // A NaN count differs from 0.0 and so does not rule the bar out here.
                    candidate = count.GetRealOrNaN() != 0.0;
                }
                if (candidate) {
                    consider(xs[at], ys[at], bin, false);
                }
            }
            // Considered after the bar's first point, so at equal distance that one is kept and
            // top stays false.
            if (withTops && at < topXs.size() && at < topYs.size()) {
                consider(topXs[at], topYs[at], bin, true);
            }
        }
        // A read that delivers nothing would be repeated for ever: the walk ends with what it found.
        if (read == 0) {
            break;
        }
        start += read;
        remaining -= std::min(remaining, read);
        PauseFor(kPauseMs);
    }
    HistogramNearestDataPointFoundArgs result = NotFoundBarResult();
    // Without tops, top stays false, so a point found on a stacked bar is reported as its middle.
    result.mFoundAtMiddle = stacked && !top;
    DeliverBarResult(result);
}

// ---- finder ----

ZNearestDataPointHistogram::~ZNearestDataPointHistogram()
{
    // Done while mHistogramWorker is still valid. The base destructor repeats the call, which then
    // returns early because nothing is subscribed.
    ListenToBundle(false);
    if (mHistogramWorker != nullptr) {
        // A result still on its way is dropped with its callback.
        mHistogramWorker->SetHistogramCompletion(nullptr);
        delete mHistogramWorker;
        mHistogramWorker = nullptr;
    }
}

void ZNearestDataPointHistogram::FindNearest(double targetX, double targetY, double xScale, double yScale,
                                             bool skip)
{
    if (mHistogramWorker == nullptr) {
        StartWorker();
        mHistogramWorker->SetHistogramCompletion(
            std::make_unique<ZThreadCompletionCallback<const HistogramNearestDataPointFoundArgs&>>(
                this, &ZNearestDataPointHistogram::OnHistogramSearchCompleted, false));
    }
    // The bundle is set before the request wakes the worker; the other way round, run() could find
    // no bundle and use up the request.
    AttachWorker();
    mHistogramWorker->RequestSearch(targetX, targetY, xScale, yScale, skip);
}

ZNearestDataPointThread* ZNearestDataPointHistogram::ActiveWorker() const
{
    return mHistogramWorker;
}

// Leaves the base's mWorker null, so the base destructor has no second worker to delete.
void ZNearestDataPointHistogram::StartWorker()
{
    mHistogramWorker = new ZNearestDataPointHistogramThread(GetPause());
    mHistogramWorker->start(QThread::InheritPriority);
}

void ZNearestDataPointHistogram::OnHistogramSearchCompleted(const HistogramNearestDataPointFoundArgs& args)
{
    if (mBundle == nullptr) {
        return;
    }
    ZData::ZFindNearestPointEventArgs event;
    event.mIndex = args.mFoundIndex;
    event.mX = args.mFoundX;
    event.mY = args.mFoundY;
    event.mFound = args.mFound;
    event.mSkip = args.mSkip;
    event.mPointX = args.mFoundX;
    event.mPointY = args.mFoundY;
    event.mAux1 = args.mAux1;
    event.mAux2 = args.mAux2;
    if (args.mFoundAtMiddle) {
        if (auto* histogram = dynamic_cast<ZData::IDataBundleHistogram*>(mBundle)) {
            ZStoredValue position;
            ZStoredValue count;
            histogram->GetBin(static_cast<uint32_t>(args.mFoundIndex), position, count);
            // Replaces mY with the bin's count while mPointY keeps the y that was found: a bar of
            // count 40 hit at y 20 reports mY 40 and mPointY 20. The bin is read now, on delivery,
            // not during the search.
            event.mY = count.GetRealOrNaN();
        }
    }
    NearestPointFound.Raise(*mBundle, event);
}
