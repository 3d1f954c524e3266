#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZThreadCompletionCallback.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/lmmin.h"
#include "data/api/CurveFitParameter.h"
#include "data/api/IDataCurveFitFunction.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZData {
class IDataBundle;
class IDataBundle2D;
class IDataBundleCurveFit;
class ZDataBundleDeletedEventArgs;
class ZBundleDataChangedEventArgs;
class ZErrorOptionsChangedEventArgs;
class ZSelectionUpdatedEventArgs;
class ZSelectionEventArgs;
} // namespace ZData

// The update a fit hands to the creating thread: how many times the minimiser evaluated the function
// (0 for the closed-form straight line).
class ZCurveFitUpdateCallbackArgs : public ZThreadCompletionArgs
{
public:
    uint32_t mCount = 0;
};

// Fits one fit function to the points of one two-axis source bundle on a thread of its own. A fit
// collects the source's points and estimates its start values on the calling thread, then, on the fit
// thread, either forms the closed-form straight line or runs the minimiser; the results stay here
// for the owning bundle to read. The update and the completion go to the thread that made the worker,
// through its message queue. Points appended to the source while a fit runs do not stop it: once it
// completes, one new fit over the source's points of then starts.
class ZCurveFit : public QThread, public lmmin, public ZEventHandlerHost
{
public:
    // The owner is told of progress and completion on the constructing thread; it may be null.
    explicit ZCurveFit(ZData::IDataBundleCurveFit* owner = nullptr);
    // Ends a running fit and does not return before its thread has ended.
    ~ZCurveFit() override;
    ZCurveFit(const ZCurveFit&) = delete;
    ZCurveFit& operator=(const ZCurveFit&) = delete;

    // Status codes besides those of the minimiser.
    static constexpr int32_t kStatusImproperInput = 10;
    static constexpr int32_t kStatusStopped = 11;
    static constexpr int32_t kStatusInProgress = 12;
    // Points read from the source at once.
    static constexpr uint32_t kBlockSize = 10000;
    // Point attributes the collection tests.
    static constexpr uint32_t kMarkedFlag = 0x400;
    static constexpr uint32_t kSelectedFlag = 0x10000;
    static constexpr uint32_t kExcludedFlag = 0x20000;

    // Moves the subscriptions to the new source's events; a running fit goes on.
    void SetSourceBundle(ZData::IDataBundle2D* source);
    // The function fitted (not owned; may be null).
    void SetFitFunction(ZData::IDataCurveFitFunction* function);
    ZData::IDataCurveFitFunction* GetFitFunction() const;
    // Stops a running fit; both the current and the initial parameters become the vector.
    void SetInitialParameters(const QVector<CurveFitParameter>& parameters);
    // Stops a running fit; restores a stored result without fitting.
    void SetFitResult(const QVector<CurveFitParameter>& parameters, int32_t status);
    void SetSkipFlaggedPoints(bool skip);
    bool GetSkipFlaggedPoints() const;
    void SetCallLimit(int32_t limit);
    int32_t GetCallLimit() const;

    // Starts a fit of the source's present points: collected, with the start values estimated, on the
    // calling thread, then fitted on the fit thread, or with onFitThread false on the calling thread too,
    // telling the owner at once. Stops a running fit first.
    void StartFit(bool onFitThread = true);
    // Clears the running flag (and a fit due after it) without waiting.
    void CancelFit();
    // Clears the running flag (and a fit due after it) and waits up to 5000 ms for the fit thread; true
    // once it has ended.
    bool StopFit();
    bool IsFitRunning() const;

    QVector<CurveFitParameter> GetFitParameters() const;
    int32_t GetFitStatus() const;
    double GetMeanSquaredError() const;
    double GetCorrelation() const;
    int32_t GetParameterCount() const;
    int32_t GetFitType() const;
    QUuid GetSourceBundleID() const;
    // The symbol of the data source of the source's first input; empty without one.
    QString GetIndependentSymbolName() const;
    // The offset the source applies to that input; 0 without source or offset.
    double GetSourceInputOffset(uint32_t input) const;
    // The fitted function at x (an imaginary x as NaN); the largest double without function, NaN when
    // the parameters do not match the function.
    double Evaluate(const ZStoredValue& x) const;

    // On the creating thread: the notices of the fit thread.
    void OnFitUpdate(const ZCurveFitUpdateCallbackArgs& args);
    void OnFitComplete(const ZThreadCompletionArgs& args);

    // Takes the points as the collection would keep them, leaving out pairs with an unusable
    // coordinate, and forms the range, mean and middle fields (and the x deviation for the two
    // Gaussian kinds).
    void SetCollectedPoints(const std::vector<double>& x, const std::vector<double>& y);
    uint32_t GetPointCount() const;

    // Start values of the parameters marked for estimation, by the rule of the function's kind. Nothing
    // is estimated when the parameter vector does not have the function's parameter count.
    void EstimateInitialParameters();
    // Puts every parameter marked for estimation back to its initial record.
    void ResetEstimatedParameters();
    // Phase and angular frequency of the collected points from their period, for a given angular
    // frequency omega0 (0: find one).
    void EstimatePeriodAndPhase(double omega0, double& phase, double& omega) const;
    // Angular frequency of the strongest harmonic of y[0 .. count-1] sampled at spacing dx; 0 when none.
    static double EstimateAngularFrequency(const double* y, uint32_t count, double dx);

protected:
    void run() override;
    void printout(int, const double*, int, const double*, int, int, int, int) override {}
    // Residuals y - f(x) with the trial values in the free parameters, in vector order.
    void evaluate(const double* par, int m, double* fvec, int& info) override;

    void EstimateSineParameters(int amplitudeIndex, int offsetIndex);
    void EstimateCosineSquaredParameters();
    void UpdateLinearFlags();

    ZData::IDataCurveFitFunction* mFitFunction = nullptr; // not owned
    QVector<CurveFitParameter> mParameters;
    QVector<CurveFitParameter> mInitialParameters;
    mutable QMutex mStateLock;
    std::vector<double> mX;
    std::vector<double> mY;
    uint32_t mPointCount = 0;
    bool mLinear = false;
    bool mLinearFree = false;
    double mMaxY = 0.0;
    double mMinY = 0.0;
    double mMaxX = 0.0;
    double mMinX = 0.0;
    double mMeanY = 0.0;
    double mMeanX = 0.0;
    double mMidY = 0.0;
    double mMidX = 0.0;
    double mStdDevX = 0.0;

private:
    // What one road of a fit gives.
    struct RoadResult
    {
        int32_t status = 0;
        uint32_t count = 0;
        double correlation = 0.0;
        int freeCount = 0;
        // The minimiser's residuals at the fitted values, when they stand for every point of the fitted
        // model; empty when the sum of squares needs a sweep of its own.
        std::vector<double> residuals;
    };

    // What a fit reads of its source, noted on the thread that starts it.
    struct CollectionPlan
    {
        ZData::IDataBundle2D* source = nullptr;
        uint32_t total = 0;
        bool selection = false;
        bool weighted = false;
        bool skipFlagged = false;
        double offsetX = 0.0;
        double offsetY = 0.0;
    };
    // The usable points of a collection with their ranges and sums.
    struct CollectedPoints
    {
        std::vector<double> x;
        std::vector<double> y;
        std::vector<double> sigma;
        double smallestSigma = DBL_MAX;
        uint32_t count = 0;
        double minX = DBL_MAX;
        double maxX = -DBL_MAX;
        double minY = DBL_MAX;
        double maxY = -DBL_MAX;
        double sumX = 0.0;
        double sumY = 0.0;
    };

    enum class Collection
    {
        Collected,
        Cancelled, // the running flag was cleared: nothing more happens
        Failed     // the source did not deliver: the fit ends with status 10
    };
    // Collection of the planned points, called with the lock held; the lock is released while the
    // source is read.
    Collection CollectPoints(QMutexLocker& lock);
    // Reads the planned points without the lock, stopping when the running flag is cleared.
    Collection ReadPoints(const CollectionPlan& plan, CollectedPoints& points) const;
    // The fit of the collected points; direct: the owner hears of it on this thread at once.
    void Fit(bool direct);
    void ResetSummary();
    // Range, mean, middle and x deviation of the mPointCount points.
    void FinishSummary(double sumX, double sumY);
    // The closed-form straight line; called with the lock held, releases it while summing.
    RoadResult FitStraightLine(QMutexLocker& lock);
    // The minimiser over the free parameters; called with the lock held, released while it runs.
    RoadResult FitWithMinimiser(QMutexLocker& lock);
    // residuals[i] = y[i] - f(x[i]) for the points from first on, with the present parameters.
    void ComputeResiduals(uint32_t first, int count, double* residuals) const;
    // Sum of the squared residuals of the mPointCount points, in point order.
    double SumSquaredResiduals() const;
    // Weighted or plain sums of the straight line, stopping at the first point of a cancelled fit.
    void AccumulateLinearSums(double sums[6], double& spread);
    void ApplyProportionRule();
    bool CountsMatch() const;
    void ReleasePoints();
    void PostUpdate(uint32_t count, bool direct);
    void PostCompletion(bool direct);
    // Waits for the fit thread, however long it takes (logging while it does).
    void JoinFitThread();

    void Subscribe(ZData::IDataBundle* source);
    void Unsubscribe(ZData::IDataBundle* source);
    void OnBundleDeleted(ZData::IDataBundle& sender, ZData::ZDataBundleDeletedEventArgs& args);
    void OnBundleDataChanged(ZData::IDataBundle& sender, ZData::ZBundleDataChangedEventArgs& args);
    void OnErrorOptionsChanged(ZData::IDataBundle& sender, ZData::ZErrorOptionsChangedEventArgs& args);
    void OnSelectionUpdated(ZData::IDataBundle& sender, ZData::ZSelectionUpdatedEventArgs& args);
    void OnSourceSelectionEventWithSelection(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    void OnSourceSelectionEvent(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs& args);
    bool IsFromSource(const ZData::IDataBundle& sender) const;

    QMutex mUpdateLock;
    std::unique_ptr<ZThreadCompletionCallback<const ZCurveFitUpdateCallbackArgs&>> mUpdateCallback;
    QMutex mCompletionLock;
    std::unique_ptr<ZThreadCompletionCallback<const ZThreadCompletionArgs&>> mCompletionCallback;

    ZData::IDataBundleCurveFit* mOwner = nullptr;  // not owned
    ZData::IDataBundle2D* mSourceBundle = nullptr; // not owned
    std::vector<double> mSigma;                    // y errors of a weighted straight line
    double mSmallestSigma = 0.0;
    int32_t mCallLimit = 10000;
    // Free parameters of the fit's minimiser run; -1 while the minimiser is not run by a fit.
    int mMinimiserFreeCount = -1;
    // Read without the lock by a collection, while other threads may cancel it.
    std::atomic<bool> mRunning{false};
    // Points were appended to the source while the fit ran: one new fit follows its completion.
    bool mRefitPending = false;
    CollectionPlan mPlan;
    // Counts the changes of the function, points and parameters besides the minimiser's own trial
    // values: its final residuals stand for the fitted model only when none came while it ran.
    uint64_t mModelChanges = 0;
    int32_t mStatus = 0;
    double mMeanSquaredError = 0.0;
    double mCorrelation = 0.0;
    bool mSkipFlagged = false;
};
