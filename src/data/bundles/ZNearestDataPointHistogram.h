#pragma once

#include "data/bundles/ZNearestDataPoint.h"

#include <memory>

// A nearest-bar result: as a nearest-point result, and whether the point is the middle of a stacked
// bar rather than its top.
class HistogramNearestDataPointFoundArgs : public NearestDataPointFoundArgs
{
public:
    bool mFoundAtMiddle = false;
};

// The search worker of a histogram: walks the points at which the bars are shown (their centres, at
// the top or, stacked, at the middle and optionally also the top) instead of the aligned points.
// Request path, loop, flags and locks are the nearest-point worker's; results go through a
// completion of their own.
class ZNearestDataPointHistogramThread : public ZNearestDataPointThread
{
public:
    explicit ZNearestDataPointHistogramThread(Pause pause = Pause());
    // Ends the loop and joins the thread before anything the search uses goes.
    ~ZNearestDataPointHistogramThread() override;

    void SetHistogramCompletion(
        std::unique_ptr<ZThreadCompletionCallback<const HistogramNearestDataPointFoundArgs&>> callback);
    void Search() override;

private:
    HistogramNearestDataPointFoundArgs NotFoundBarResult() const;
    void DeliverBarResult(const HistogramNearestDataPointFoundArgs& args);

    CompletionHolder<HistogramNearestDataPointFoundArgs> mHistogramCompletion;
};

// The histogram bundle's nearest-bar search. Results name the bin: the index, the bar point's x and
// y; for the middle of a stacked bar, Y is the bin's count. Found and the two side flags are always
// false.
class ZNearestDataPointHistogram : public ZNearestDataPoint
{
public:
    ZNearestDataPointHistogram() = default;
    ~ZNearestDataPointHistogram() override;

    void FindNearest(double targetX, double targetY, double xScale, double yScale, bool skip) override;
    void StartWorker() override;

    // On the requesting thread: turns a result into NearestPointFound.
    void OnHistogramSearchCompleted(const HistogramNearestDataPointFoundArgs& args);

    ZNearestDataPointHistogramThread* GetHistogramWorker() const { return mHistogramWorker; }

protected:
    ZNearestDataPointThread* ActiveWorker() const override;

private:
    ZNearestDataPointHistogramThread* mHistogramWorker = nullptr; // owned
};
