#include "data/analysis/ZCurveFit.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "core/numerics/ZRealFFT.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataBundleCurveFit.h"
#include "data/api/IDataSource.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kPeriodTolerance = 1e-9;
constexpr uint32_t kLongestTransform = 4096;

// Waits for the fit thread before a fit starts over or state goes away.
constexpr unsigned long kStopWaitMs = 5000;
// Thirty times the double epsilon: the minimiser's tolerances and difference step.
constexpr double kFitTolerance = 6.661338147750939e-15;
constexpr double kStepBound = 100.0;
// Correlation of a straight line whose spread in x or y is below this is taken as exact.
constexpr double kSpreadTolerance = 1.1102230246251565e-15;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int SignOf(double v)
{
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

// The level was crossed between the previous deviation and this one.
bool Crossed(double previous, double current)
{
    return (current * previous < 0.0) || (previous == 0.0 && current != 0.0);
}

// IsUsableDouble's test (finite, not the largest double of either sign) in one comparison the point
// loop can inline.
inline bool IsUsableCoordinate(double v)
{
    return std::fabs(v) < DBL_MAX;
}

// The sum of the squares in their order.
double SumOfSquares(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values) {
        sum += v * v;
    }
    return sum;
}

bool IsEmptyOrImaginary(const ZStoredValue& value)
{
    const uint32_t state = value.GetState();
    return state == ZStoredValue::StateEmpty || state == ZStoredValue::StateImaginary;
}

// Ten times the value's leading digit in its decimal place: 3.7 gives 30, 0.0042 gives 0.04.
double LeadingDigitBound(double value)
{
    double h = std::fabs(value);
    int k = 0;
    if (h > 0.0 && h < 1.0) {
        while (h < 1.0) {
            h *= 10.0;
            ++k;
        }
    } else {
        while (h >= 10.0) {
            h /= 10.0;
            --k;
        }
    }
    return 10.0 * std::trunc(h) * std::pow(10.0, -k);
}

} // namespace

ZCurveFit::ZCurveFit(ZData::IDataBundleCurveFit* owner)
    : mUpdateCallback(std::make_unique<ZThreadCompletionCallback<const ZCurveFitUpdateCallbackArgs&>>(
          this, &ZCurveFit::OnFitUpdate, false)),
      mCompletionCallback(std::make_unique<ZThreadCompletionCallback<const ZThreadCompletionArgs&>>(
          this, &ZCurveFit::OnFitComplete, false)),
      mOwner(owner)
{
}

ZCurveFit::~ZCurveFit()
{
    {
        QMutexLocker lock(&mStateLock);
        mRunning = false;
    }
    JoinFitThread();
    Unsubscribe(mSourceBundle);
    mSourceBundle = nullptr;
    ReleasePoints();
    {
        QMutexLocker lock(&mUpdateLock);
        // Closes the messenger: an update still queued for the creating thread is dropped.
        mUpdateCallback.reset();
    }
    QMutexLocker lock(&mCompletionLock);
    mCompletionCallback.reset();
}

void ZCurveFit::JoinFitThread()
{
    if (QThread::currentThread() == this) {
        return;
    }
    while (!wait(kStopWaitMs)) {
        qWarning() << "ZCurveFit: the fit thread has not ended yet; still waiting";
    }
}

// ---- configuration ----

void ZCurveFit::SetSourceBundle(ZData::IDataBundle2D* source)
{
    QMutexLocker lock(&mStateLock);
    if (source == mSourceBundle) {
        return;
    }
    Unsubscribe(mSourceBundle);
    mSourceBundle = source;
    Subscribe(mSourceBundle);
}

void ZCurveFit::Subscribe(ZData::IDataBundle* source)
{
    if (source == nullptr) {
        return;
    }
    source->BundleDeletedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnBundleDeleted));
    source->BundleDataChangedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnBundleDataChanged));
    source->ErrorOptionsChangedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnErrorOptionsChanged));
    source->SelectionUpdatedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnSelectionUpdated));
    source->SelectionActivatedEvent.AddHandler(
        MakeDelegate(this, &ZCurveFit::OnSourceSelectionEventWithSelection));
    source->SelectionDeactivatedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnSourceSelectionEvent));
    source->SelectionRemovedEvent.AddHandler(MakeDelegate(this, &ZCurveFit::OnSourceSelectionEvent));
}

void ZCurveFit::Unsubscribe(ZData::IDataBundle* source)
{
    if (source == nullptr) {
        return;
    }
    source->BundleDeletedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnBundleDeleted));
    source->BundleDataChangedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnBundleDataChanged));
    source->ErrorOptionsChangedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnErrorOptionsChanged));
    source->SelectionUpdatedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnSelectionUpdated));
    source->SelectionActivatedEvent.RemoveHandler(
        MakeDelegate(this, &ZCurveFit::OnSourceSelectionEventWithSelection));
    source->SelectionDeactivatedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnSourceSelectionEvent));
    source->SelectionRemovedEvent.RemoveHandler(MakeDelegate(this, &ZCurveFit::OnSourceSelectionEvent));
}

void ZCurveFit::SetFitFunction(ZData::IDataCurveFitFunction* function)
{
    QMutexLocker lock(&mStateLock);
    mFitFunction = function;
    ++mModelChanges;
    UpdateLinearFlags();
}

ZData::IDataCurveFitFunction* ZCurveFit::GetFitFunction() const
{
    QMutexLocker lock(&mStateLock);
    return mFitFunction;
}

void ZCurveFit::SetInitialParameters(const QVector<CurveFitParameter>& parameters)
{
    StopFit();
    QMutexLocker lock(&mStateLock);
    mParameters = parameters;
    mInitialParameters = parameters;
    ++mModelChanges;
    UpdateLinearFlags();
}

void ZCurveFit::SetFitResult(const QVector<CurveFitParameter>& parameters, int32_t status)
{
    StopFit();
    QMutexLocker lock(&mStateLock);
    mParameters = parameters;
    mStatus = status;
    ++mModelChanges;
}

void ZCurveFit::UpdateLinearFlags()
{
    mLinear = dynamic_cast<PolynomialFunc*>(mFitFunction) != nullptr && mInitialParameters.size() == 2;
    mLinearFree = mLinear && !mInitialParameters[0].mFixed && !mInitialParameters[1].mFixed;
}

void ZCurveFit::SetSkipFlaggedPoints(bool skip)
{
    QMutexLocker lock(&mStateLock);
    mSkipFlagged = skip;
}

bool ZCurveFit::GetSkipFlaggedPoints() const
{
    QMutexLocker lock(&mStateLock);
    return mSkipFlagged;
}

void ZCurveFit::SetCallLimit(int32_t limit)
{
    QMutexLocker lock(&mStateLock);
    mCallLimit = limit;
}

int32_t ZCurveFit::GetCallLimit() const
{
    QMutexLocker lock(&mStateLock);
    return mCallLimit;
}

// ---- running ----

void ZCurveFit::CancelFit()
{
    QMutexLocker lock(&mStateLock);
    mRunning = false;
    mRefitPending = false;
}

bool ZCurveFit::StopFit()
{
    {
        QMutexLocker lock(&mStateLock);
        mRunning = false;
        mRefitPending = false;
    }
    if (QThread::currentThread() == this) {
        return false;
    }
    return wait(kStopWaitMs);
}

bool ZCurveFit::IsFitRunning() const
{
    QMutexLocker lock(&mStateLock);
    return mRunning;
}

void ZCurveFit::StartFit(bool onFitThread)
{
    QMutexLocker lock(&mStateLock);
    // A thread still ending its last fit is waited for too: starting a running QThread does nothing.
    if (mRunning || isRunning()) {
        lock.unlock();
        if (!StopFit()) {
            // The old fit still owns the points; a second one on the same state must not start.
            qWarning() << "ZCurveFit: the previous fit did not end in time; the new fit is not started";
            return;
        }
        lock.relock();
    }
    if (mSourceBundle == nullptr || mFitFunction == nullptr) {
        return;
    }
    mRunning = true;
    mRefitPending = false;
    mStatus = kStatusInProgress;
    const int count = std::min(mParameters.size(), mInitialParameters.size());
    for (int i = 0; i < count; ++i) {
        if (mParameters[i].mEstimate) {
            mParameters[i] = mInitialParameters[i];
        }
    }
    // What the source holds now is what this fit fits; the fit thread reads it.
    ZData::IDataBundle2D* source = mSourceBundle;
    mPlan = CollectionPlan();
    mPlan.source = source;
    mPlan.total = source->GetPointCount();
    mPlan.selection = source->HasActiveSelection();
    mPlan.weighted = mLinear && mFitFunction->IsWeighted();
    mPlan.skipFlagged = mSkipFlagged;
    mPlan.offsetX = source->HasInputOffset(0) ? source->GetInputOffset(0) : 0.0;
    mPlan.offsetY = source->HasInputOffset(1) ? source->GetInputOffset(1) : 0.0;
    if (onFitThread) {
        lock.unlock();
        start();
        return;
    }
    const Collection collected = CollectPoints(lock);
    if (collected == Collection::Cancelled) {
        return;
    }
    lock.unlock();
    if (collected == Collection::Failed) {
        PostCompletion(false);
        return;
    }
    Fit(true);
}

void ZCurveFit::ResetSummary()
{
    mCorrelation = 0.0;
    mMaxX = mMaxY = -DBL_MAX;
    mMinX = mMinY = DBL_MAX;
    mMeanX = mMeanY = mStdDevX = 0.0;
    mSigma.clear();
    mSmallestSigma = DBL_MAX;
    mPointCount = 0;
}

ZCurveFit::Collection ZCurveFit::CollectPoints(QMutexLocker& lock)
{
    const CollectionPlan plan = mPlan;
    // The last fit's room is read into; no fit uses it now.
    CollectedPoints points;
    points.x.swap(mX);
    points.y.swap(mY);
    points.sigma.swap(mSigma);
    // Readers of the results are not held up while the source is read.
    lock.unlock();
    const Collection collected = ReadPoints(plan, points);
    lock.relock();
    if (collected == Collection::Failed) {
        // Nothing to fit: the fit ends here, reported like any other.
        ResetSummary();
        mStatus = kStatusImproperInput;
        mRunning = false;
        ReleasePoints();
    }
    if (collected != Collection::Collected) {
        return collected;
    }
    ResetSummary();
    mX = std::move(points.x);
    mY = std::move(points.y);
    mSigma = std::move(points.sigma);
    mSmallestSigma = points.smallestSigma;
    mPointCount = points.count;
    mMinX = points.minX;
    mMaxX = points.maxX;
    mMinY = points.minY;
    mMaxY = points.maxY;
    FinishSummary(points.sumX, points.sumY);
    EstimateInitialParameters();
    return Collection::Collected;
}

ZCurveFit::Collection ZCurveFit::ReadPoints(const CollectionPlan& plan, CollectedPoints& points) const
{
    ZData::IDataBundle2D* source = plan.source;
    const uint32_t total = plan.total;
    points.x.assign(total, 0.0);
    points.y.assign(total, 0.0);
    if (plan.weighted) {
        points.sigma.assign(total, 0.0);
    }
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    for (uint32_t first = 0; first < total;) {
        if (!mRunning) {
            return Collection::Cancelled;
        }
        uint32_t granted = std::min(kBlockSize, total - first);
        xs.clear();
        ys.clear();
        const uint32_t error = source->GetDataRange(first, granted, xs, ys);
        if (error != 0 || granted == 0 || xs.size() != granted || ys.size() != granted) {
            return Collection::Failed;
        }
        // The running figures stay in locals through the block: kept in `points` they would be stored
        // again at every point, as a store of a coordinate may alias them.
        double* px = points.x.data();
        double* py = points.y.data();
        uint32_t n = points.count;
        double smallestSigma = points.smallestSigma;
        double minX = points.minX;
        double maxX = points.maxX;
        double minY = points.minY;
        double maxY = points.maxY;
        double sumX = points.sumX;
        double sumY = points.sumY;
        for (uint32_t k = 0; k < granted; ++k) {
            const ZStoredValue& vx = xs[k];
            const ZStoredValue& vy = ys[k];
            const uint32_t ax = vx.GetAttribute();
            const uint32_t ay = vy.GetAttribute();
            if (plan.skipFlagged && ((ax | ay) & kMarkedFlag) != 0) {
                continue;
            }
            if (IsEmptyOrImaginary(vx) || IsEmptyOrImaginary(vy)) {
                continue;
            }
            const double x = vx.GetValue() - plan.offsetX;
            const double y = vy.GetValue() - plan.offsetY;
            if (!IsUsableCoordinate(x) || !IsUsableCoordinate(y)) {
                continue;
            }
            if (((ax | ay) & kExcludedFlag) != 0) {
                continue;
            }
            if (plan.selection && ((ax | ay) & kSelectedFlag) == 0) {
                continue;
            }
            px[n] = x;
            py[n] = y;
            if (plan.weighted) {
                double sigma = source->GetInputErrorAt(1, first + k, 0);
                if (!IsUsableDouble(sigma)) {
                    sigma = 0.0;
                }
                points.sigma[n] = sigma;
                if (sigma != 0.0 && sigma < smallestSigma) {
                    smallestSigma = sigma;
                }
            }
            ++n;
            maxX = std::max(maxX, x);
            minX = std::min(minX, x);
            maxY = std::max(maxY, y);
            minY = std::min(minY, y);
            sumX += x;
            sumY += y;
        }
        points.count = n;
        points.smallestSigma = smallestSigma;
        points.minX = minX;
        points.maxX = maxX;
        points.minY = minY;
        points.maxY = maxY;
        points.sumX = sumX;
        points.sumY = sumY;
        first += granted;
    }
    return Collection::Collected;
}

void ZCurveFit::FinishSummary(double sumX, double sumY)
{
    if (mPointCount == 0) {
        return;
    }
    const double n = mPointCount;
    mMeanX = sumX / n;
    mMeanY = sumY / n;
    mMidX = (mMaxX - mMinX) * 0.5 + mMinX;
    mMidY = (mMaxY - mMinY) * 0.5 + mMinY;
    const int type = mFitFunction != nullptr ? mFitFunction->GetFitType() : -1;
    if (type == CurveFitType::GAUSSIAN || type == CurveFitType::GAUSSIAN_NORMALIZED) {
        mStdDevX = 0.0;
        if (mPointCount >= 2) {
            double squares = 0.0;
            for (uint32_t i = 0; i < mPointCount; ++i) {
                squares += (mX[i] - mMeanX) * (mX[i] - mMeanX);
            }
            mStdDevX = std::sqrt(squares / (n - 1.0));
        }
    }
}

void ZCurveFit::SetCollectedPoints(const std::vector<double>& x, const std::vector<double>& y)
{
    QMutexLocker lock(&mStateLock);
    ++mModelChanges;
    ResetSummary();
    mX.clear();
    mY.clear();
    double sumX = 0.0;
    double sumY = 0.0;
    const size_t count = std::min(x.size(), y.size());
    for (size_t i = 0; i < count; ++i) {
        if (!IsUsableDouble(x[i]) || !IsUsableDouble(y[i])) {
            continue;
        }
        mX.push_back(x[i]);
        mY.push_back(y[i]);
        ++mPointCount;
        mMaxX = std::max(mMaxX, x[i]);
        mMinX = std::min(mMinX, x[i]);
        mMaxY = std::max(mMaxY, y[i]);
        mMinY = std::min(mMinY, y[i]);
        sumX += x[i];
        sumY += y[i];
    }
    FinishSummary(sumX, sumY);
}

uint32_t ZCurveFit::GetPointCount() const
{
    QMutexLocker lock(&mStateLock);
    return mPointCount;
}

void ZCurveFit::ResetEstimatedParameters()
{
    QMutexLocker lock(&mStateLock);
    ++mModelChanges;
    const int count = std::min(mParameters.size(), mInitialParameters.size());
    for (int i = 0; i < count; ++i) {
        if (mParameters[i].mEstimate) {
            mParameters[i] = mInitialParameters[i];
        }
    }
}

void ZCurveFit::ReleasePoints()
{
    // Room for up to a million points stays for the next fit: memory the fit thread gives back is
    // faulted in again page by page when the next fit reads its points.
    constexpr size_t kKeptPoints = size_t(1) << 20;
    for (std::vector<double>* points : {&mX, &mY, &mSigma}) {
        points->clear();
        if (points->capacity() > kKeptPoints) {
            points->shrink_to_fit();
        }
    }
    mPointCount = 0;
}

bool ZCurveFit::CountsMatch() const
{
    return mFitFunction != nullptr && mParameters.size() == mFitFunction->GetParameterCount();
}

// ---- the fit ----

void ZCurveFit::run()
{
    {
        QMutexLocker lock(&mStateLock);
        if (!mRunning) {
            return;
        }
        const Collection collected = CollectPoints(lock);
        if (collected == Collection::Cancelled) {
            return;
        }
        if (collected == Collection::Failed) {
            lock.unlock();
            PostCompletion(false);
            return;
        }
    }
    Fit(false);
}

void ZCurveFit::Fit(bool direct)
{
    QMutexLocker lock(&mStateLock);
    if (!mRunning) {
        return;
    }
    if (!CountsMatch()) {
        // The owner replaced the function without the parameters: no fit, but the fit ends.
        mStatus = kStatusImproperInput;
        mRunning = false;
        ReleasePoints();
        lock.unlock();
        PostCompletion(direct);
        return;
    }
    const bool closedForm = mLinear && mLinearFree;
    const RoadResult road = closedForm ? FitStraightLine(lock) : FitWithMinimiser(lock);

    // A fit cancelled meanwhile sums nothing. (y - f)^2 is (f - y)^2 to the bit.
    double ssr = 0.0;
    uint32_t summed = 0;
    if (mRunning && CountsMatch()) {
        ssr = road.residuals.empty() ? SumSquaredResiduals() : SumOfSquares(road.residuals);
        summed = mPointCount;
    }
    if (!closedForm) {
        // Every minimiser fit, a line with a coefficient held included, is scaled by its scatter.
        const double scale = std::sqrt(ssr / (static_cast<double>(summed) - road.freeCount));
        for (CurveFitParameter& parameter : mParameters) {
            parameter.mUncertainty *= scale;
        }
        if (ssr != 0.0) {
            ApplyProportionRule();
        }
    }
    ReleasePoints();
    mRunning = false;
    mStatus = (!closedForm && road.freeCount == 0) ? 3 : road.status;
    mMeanSquaredError = ssr / summed;
    mCorrelation = road.correlation;
    lock.unlock();
    PostUpdate(road.count, direct);
    PostCompletion(direct);
}

void ZCurveFit::PostUpdate(uint32_t count, bool direct)
{
    if (direct) {
        if (mOwner != nullptr) {
            mOwner->NotifyFitProgress(count);
        }
        return;
    }
    QMutexLocker lock(&mUpdateLock);
    if (mUpdateCallback) {
        ZCurveFitUpdateCallbackArgs args;
        args.mCount = count;
        mUpdateCallback->Invoke(args);
    }
}

void ZCurveFit::PostCompletion(bool direct)
{
    if (direct) {
        if (mOwner != nullptr) {
            mOwner->NotifyFitComplete();
        }
        return;
    }
    QMutexLocker lock(&mCompletionLock);
    if (mCompletionCallback) {
        ZThreadCompletionArgs args;
        mCompletionCallback->Invoke(args);
    }
}

void ZCurveFit::AccumulateLinearSums(double sums[6], double& spread)
{
    QMutexLocker lock(&mStateLock);
    const bool weighted = !mSigma.empty();
    const double fallback = mSmallestSigma != DBL_MAX ? mSmallestSigma / 1000.0 : 2.220446049250313e-16;
    std::fill(sums, sums + 6, 0.0);
    const uint32_t n = mPointCount;
    uint32_t i = 0;
    for (; i < n && mRunning; ++i) {
        double w = 1.0;
        if (weighted) {
            const double sigma = mSigma[i] != 0.0 ? mSigma[i] : fallback;
            w = 1.0 / (sigma * sigma);
        }
        const double x = mX[i];
        const double y = mY[i];
        sums[0] += w;
        sums[1] += w * x;
        sums[2] += w * y;
        sums[3] += w * x * x;
        sums[4] += w * y * y;
        sums[5] += w * x * y;
    }
    if (!weighted) {
        sums[0] = n;
    }
    spread = 0.0;
    const double mean = n > 0 ? sums[1] / n : 0.0;
    for (uint32_t j = 0; j < i; ++j) {
        spread += (mX[j] - mean) * (mX[j] - mean);
    }
}

ZCurveFit::RoadResult ZCurveFit::FitStraightLine(QMutexLocker& lock)
{
    const bool weighted = !mSigma.empty();
    const uint32_t n = mPointCount;
    lock.unlock();
    double s[6];
    double v = 0.0;
    AccumulateLinearSums(s, v);
    const double W = s[0], Sx = s[1], Sy = s[2], Sxx = s[3], Syy = s[4], Sxy = s[5];
    const double D = W * Sxx - Sx * Sx;
    RoadResult road;
    double b = 0.0;
    double m = 0.0;
    if (n < 2 || D == 0.0) {
        road.status = kStatusImproperInput;
    } else {
        b = (Sy * Sxx - Sx * Sxy) / D;
        m = (W * Sxy - Sx * Sy) / D;
    }
    if (n >= 2) {
        const double qx = W * Sxx - Sx * Sx;
        const double qy = W * Syy - Sy * Sy;
        const double product = qx * qy;
        const double d = product < 0.0 ? kNaN : std::sqrt(product);
        if (d == 0.0 || v == 0.0 || std::fabs(qx) <= kSpreadTolerance || std::fabs(qy) <= kSpreadTolerance) {
            road.correlation = m >= 0.0 ? 1.0 : -1.0;
        } else {
            road.correlation = (W * Sxy - Sx * Sy) / d;
        }
    }
    lock.relock();
    double sb = 0.0;
    double sm = 0.0;
    if (n > 2) {
        if (weighted) {
            sb = std::sqrt(Sxx / D);
            sm = std::sqrt(W / D);
        } else {
            double squares = 0.0;
            bool complete = true;
            for (uint32_t i = 0; i < n; ++i) {
                if (!mRunning) {
                    complete = false;
                    break;
                }
                const double r = mY[i] - b - m * mX[i];
                squares += r * r;
            }
            if (complete) {
                const double scatter = std::sqrt(squares / (n - 2.0));
                sb = scatter * std::sqrt(Sxx / D);
                sm = scatter * std::sqrt(n / D);
            }
        }
    }
    if (mParameters.size() >= 2) {
        mParameters[0].mValue = b;
        mParameters[0].mUncertainty = sb;
        mParameters[1].mValue = m;
        mParameters[1].mUncertainty = sm;
    }
    return road;
}

ZCurveFit::RoadResult ZCurveFit::FitWithMinimiser(QMutexLocker& lock)
{
    std::vector<double> start;
    for (const CurveFitParameter& parameter : mParameters) {
        if (!parameter.mFixed) {
            start.push_back(parameter.mValue);
        }
    }
    const int n = static_cast<int>(start.size());
    lm_control_struct control;
    control.ftol = control.xtol = control.gtol = control.epsilon = kFitTolerance;
    control.stepbound = kStepBound;
    control.maxcall = mCallLimit;
    control.scale_diag = 1;
    control.printflags = 0;
    const int m = static_cast<int>(std::min<uint32_t>(mPointCount, INT32_MAX));
    std::vector<double> errors(n, 0.0);
    lm_status_struct status;
    RoadResult road;
    mMinimiserFreeCount = n;
    const uint64_t changes = mModelChanges;
    lock.unlock();
    Minimize(n, start.data(), m, errors.data(), control, status, &road.residuals);
    lock.relock();
    mMinimiserFreeCount = -1;

    // The parameters were replaced meanwhile only when a new vector came in; its values stay.
    int freeCount = 0;
    for (const CurveFitParameter& parameter : mParameters) {
        freeCount += parameter.mFixed ? 0 : 1;
    }
    if (freeCount == n) {
        int k = 0;
        for (CurveFitParameter& parameter : mParameters) {
            if (!parameter.mFixed) {
                parameter.mValue = start[k];
                parameter.mUncertainty = errors[k];
                ++k;
            }
        }
    }
    // The final residuals are those of the fitted values only when every evaluation used this function,
    // these points and these held values.
    if (freeCount != n || changes != mModelChanges || road.residuals.size() != mPointCount) {
        road.residuals.clear();
    }
    road.status = status.info;
    road.count = static_cast<uint32_t>(std::max(status.nfev, 0));
    road.freeCount = n;
    return road;
}

void ZCurveFit::ApplyProportionRule()
{
    auto rejectAll = [this] {
        for (CurveFitParameter& parameter : mParameters) {
            parameter.mUncertainty = kNaN;
        }
    };
    for (const CurveFitParameter& parameter : mParameters) {
        if (std::isnan(parameter.mUncertainty)) {
            rejectAll();
            return;
        }
        if (parameter.mFixed) {
            continue;
        }
        // A value that is no number has no leading digit to measure its uncertainty against.
        if (!std::isfinite(parameter.mValue)) {
            rejectAll();
            return;
        }
        const double bound = LeadingDigitBound(parameter.mValue);
        const double u = std::fabs(parameter.mUncertainty);
        if (CompareWithTolerance(u, bound, DBL_EPSILON) >= 0 ||
            CompareWithTolerance(u, 0.0, DBL_EPSILON) == 0) {
            rejectAll();
            return;
        }
    }
}

void ZCurveFit::evaluate(const double* par, int m, double* fvec, int& info)
{
    QMutexLocker lock(&mStateLock);
    if (mFitFunction == nullptr) {
        info = -1;
        return;
    }
    if (mMinimiserFreeCount >= 0) {
        // A fit ends at a cancel; a vector given meanwhile may free other parameters than it fits.
        const auto freeCount =
            std::count_if(mParameters.cbegin(), mParameters.cend(),
                          [](const CurveFitParameter& parameter) { return !parameter.mFixed; });
        if (!mRunning || !CountsMatch() || freeCount != mMinimiserFreeCount) {
            info = -1;
            return;
        }
    }
    int k = 0;
    for (CurveFitParameter& parameter : mParameters) {
        if (!parameter.mFixed) {
            parameter.mValue = par[k++];
        }
    }
    const int count = std::min(m, static_cast<int>(std::min<size_t>(mPointCount, mX.size())));
    ComputeResiduals(0, count, fvec);
    std::fill(fvec + std::max(count, 0), fvec + std::max(m, 0), 0.0);
}

void ZCurveFit::ComputeResiduals(uint32_t first, int count, double* residuals) const
{
    const double* x = mX.data() + first;
    const double* y = mY.data() + first;
    const auto* kind = dynamic_cast<const CurveFitFunctionBase*>(mFitFunction);
    if (kind == nullptr || !kind->ComputeResiduals(x, y, count, mParameters, residuals)) {
        for (int j = 0; j < count; ++j) {
            residuals[j] = y[j] - mFitFunction->Evaluate(x[j], mParameters);
        }
    }
}

double ZCurveFit::SumSquaredResiduals() const
{
    constexpr uint32_t kBlock = 1024;
    double block[kBlock];
    double ssr = 0.0;
    for (uint32_t first = 0; first < mPointCount; first += kBlock) {
        const uint32_t count = std::min(kBlock, mPointCount - first);
        ComputeResiduals(first, static_cast<int>(count), block);
        for (uint32_t j = 0; j < count; ++j) {
            ssr += block[j] * block[j];
        }
    }
    return ssr;
}

// ---- results ----

QVector<CurveFitParameter> ZCurveFit::GetFitParameters() const
{
    QMutexLocker lock(&mStateLock);
    return mParameters;
}

int32_t ZCurveFit::GetFitStatus() const
{
    QMutexLocker lock(&mStateLock);
    return mStatus;
}

double ZCurveFit::GetMeanSquaredError() const
{
    QMutexLocker lock(&mStateLock);
    return mMeanSquaredError;
}

double ZCurveFit::GetCorrelation() const
{
    QMutexLocker lock(&mStateLock);
    return mCorrelation;
}

int32_t ZCurveFit::GetParameterCount() const
{
    QMutexLocker lock(&mStateLock);
    return mFitFunction != nullptr ? mFitFunction->GetParameterCount() : 0;
}

int32_t ZCurveFit::GetFitType() const
{
    QMutexLocker lock(&mStateLock);
    return mFitFunction != nullptr ? mFitFunction->GetFitType() : 0;
}

QUuid ZCurveFit::GetSourceBundleID() const
{
    QMutexLocker lock(&mStateLock);
    return mSourceBundle != nullptr ? mSourceBundle->GetBundleId() : QUuid();
}

QString ZCurveFit::GetIndependentSymbolName() const
{
    QMutexLocker lock(&mStateLock);
    if (mSourceBundle == nullptr) {
        return QString();
    }
    const ZData::IDataSource* source = mSourceBundle->GetInputDataSource(0);
    return source != nullptr ? source->GetSymbolName() : QString();
}

double ZCurveFit::GetSourceInputOffset(uint32_t input) const
{
    QMutexLocker lock(&mStateLock);
    if (mSourceBundle == nullptr || !mSourceBundle->HasInputOffset(input)) {
        return 0.0;
    }
    return mSourceBundle->GetInputOffset(input);
}

double ZCurveFit::Evaluate(const ZStoredValue& x) const
{
    QMutexLocker lock(&mStateLock);
    if (mFitFunction == nullptr) {
        return DBL_MAX;
    }
    if (!CountsMatch()) {
        return kNaN;
    }
    const double value = x.GetState() == ZStoredValue::StateImaginary ? kNaN : x.GetValue();
    return mFitFunction->Evaluate(value, mParameters);
}

// ---- notices and source events ----

void ZCurveFit::OnFitUpdate(const ZCurveFitUpdateCallbackArgs& args)
{
    if (mOwner != nullptr) {
        mOwner->NotifyFitProgress(args.mCount);
    }
}

void ZCurveFit::OnFitComplete(const ZThreadCompletionArgs&)
{
    if (mOwner != nullptr) {
        mOwner->NotifyFitComplete();
    }
    // The result is out; points appended meanwhile get one new fit. A completion of a fit that a new
    // start ended leaves the running fit to finish first.
    QMutexLocker lock(&mStateLock);
    if (!mRefitPending || mRunning) {
        return;
    }
    mRefitPending = false;
    lock.unlock();
    StartFit(true);
}

void ZCurveFit::OnBundleDeleted(ZData::IDataBundle&, ZData::ZDataBundleDeletedEventArgs&)
{
    {
        QMutexLocker lock(&mStateLock);
        mRunning = false;
    }
    // The fit thread works on collected copies; only the collection reads the source, under the lock.
    JoinFitThread();
    QMutexLocker lock(&mStateLock);
    mSourceBundle = nullptr;
    mRefitPending = false;
}

void ZCurveFit::OnBundleDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
{
    // Points recorded while a fit runs wait for its completion; any other change starts afresh.
    if (args.mChangeKind == DataChangeKind::Appended && args.mRequestKind == DataChangeKind::Appended) {
        QMutexLocker lock(&mStateLock);
        if (mRunning) {
            mRefitPending = true;
            return;
        }
    }
    StartFit(true);
}

void ZCurveFit::OnErrorOptionsChanged(ZData::IDataBundle&, ZData::ZErrorOptionsChangedEventArgs&)
{
    QMutexLocker lock(&mStateLock);
    if (mLinear && mFitFunction != nullptr && mFitFunction->IsWeighted()) {
        lock.unlock();
        StartFit(true);
    }
}

void ZCurveFit::OnSelectionUpdated(ZData::IDataBundle&, ZData::ZSelectionUpdatedEventArgs&)
{
    StartFit(true);
}

bool ZCurveFit::IsFromSource(const ZData::IDataBundle& sender) const
{
    return mSourceBundle != nullptr && sender.GetBundleId() == mSourceBundle->GetBundleId();
}

void ZCurveFit::OnSourceSelectionEventWithSelection(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    QMutexLocker lock(&mStateLock);
    if (IsFromSource(sender) && mSourceBundle->HasActiveSelection()) {
        lock.unlock();
        StartFit(true);
    }
}

void ZCurveFit::OnSourceSelectionEvent(ZData::IDataBundle& sender, ZData::ZSelectionEventArgs&)
{
    QMutexLocker lock(&mStateLock);
    if (IsFromSource(sender)) {
        lock.unlock();
        StartFit(true);
    }
}

// ---- start-value estimates ----

void ZCurveFit::EstimateInitialParameters()
{
    if (mFitFunction == nullptr || mParameters.size() != mFitFunction->GetParameterCount()) {
        return;
    }
    ++mModelChanges;
    auto estimate = [this](int index, double value) {
        if (index < mParameters.size() && mParameters[index].mEstimate) {
            mParameters[index].mValue = value;
        }
    };
    switch (mFitFunction->GetFitType()) {
    case CurveFitType::INVERSE_SQUARE:
    case CurveFitType::INVERSE_NTH:
        estimate(0, mMeanY);
        break;
    case CurveFitType::INVERSE_EXPONENTIAL:
        estimate(0, mMinY + mMaxY);
        estimate(1, -mMaxY);
        break;
    case CurveFitType::SINE:
        EstimateSineParameters(1, 0);
        break;
    case CurveFitType::SINE_DAMPED:
        EstimateSineParameters(0, 4);
        break;
    case CurveFitType::GAUSSIAN:
        estimate(1, mMeanX);
        estimate(2, mStdDevX);
        break;
    case CurveFitType::GAUSSIAN_NORMALIZED:
        estimate(0, mMeanX);
        estimate(2, mStdDevX);
        break;
    case CurveFitType::COSINE_SQUARED:
        EstimateCosineSquaredParameters();
        break;
    default:
        break;
    }
}

void ZCurveFit::EstimateSineParameters(int amplitudeIndex, int offsetIndex)
{
    // The rule reads and writes p0 to p4 at most; a sine of no term has only p0.
    const int needed = std::max({amplitudeIndex, offsetIndex, 3}) + 1;
    if (mParameters.size() < needed) {
        return;
    }
    CurveFitParameter& frequency = mParameters[2];
    CurveFitParameter& phase = mParameters[3];
    if ((frequency.mEstimate || phase.mEstimate) && mPointCount > 2) {
        const double omega = EstimateAngularFrequency(mY.data(), mPointCount, std::fabs(mX[1] - mX[0]));
        if (omega != 0.0 && frequency.mEstimate) {
            frequency.mValue = omega;
        }
    }
    if (mParameters[amplitudeIndex].mEstimate) {
        mParameters[amplitudeIndex].mValue = (mMaxY - mMinY) * 0.5;
    }
    if (mParameters[offsetIndex].mEstimate) {
        mParameters[offsetIndex].mValue = mMidY;
    }
    if (!frequency.mEstimate && !phase.mEstimate) {
        return;
    }
    double phi = 0.0;
    double omega = 0.0;
    EstimatePeriodAndPhase(frequency.mValue, phi, omega);
    if (phase.mEstimate) {
        phase.mValue = phi;
    }
}

void ZCurveFit::EstimateCosineSquaredParameters()
{
    if (mParameters.size() < 4) {
        return;
    }
    if (mParameters[1].mEstimate) {
        mParameters[1].mValue = mMaxY - mMinY;
    }
    if (mParameters[0].mEstimate) {
        mParameters[0].mValue = mMinY;
    }
    if (!mParameters[2].mEstimate && !mParameters[3].mEstimate) {
        return;
    }
    double phi = 0.0;
    double omega = 0.0;
    EstimatePeriodAndPhase(0.0, phi, omega);
    if (mParameters[3].mEstimate) {
        mParameters[3].mValue = phi - kHalfPi;
    }
    if (mParameters[2].mEstimate) {
        mParameters[2].mValue = omega * 0.5;
    }
}

void ZCurveFit::EstimatePeriodAndPhase(double omega0, double& phase, double& omega) const
{
    phase = 0.0;
    omega = omega0;
    const int n = static_cast<int>(std::min<size_t>({mPointCount, mX.size(), mY.size()}));
    if (n < 7) {
        return;
    }
    const double* x = mX.data();
    const double* y = mY.data();
    auto sameX = [](double a, double b) { return CompareWithTolerance(a, b, kPeriodTolerance) == 0; };

    int iMin = 0;
    int iMax = 0;
    for (int i = 1; i < n; ++i) {
        if (x[i] == mMinX) {
            iMin = i;
        }
        if (x[i] == mMaxX) {
            iMax = i;
        }
    }
    if (iMin == iMax) {
        return;
    }
    // The scan runs from the run at one end of the x range to the run at the other, in index order.
    int dir = 1;
    int s = iMin;
    int e = iMax;
    double startX = mMinX;
    double endX = mMaxX;
    if (iMax < iMin) {
        dir = -1;
        s = iMax;
        e = iMin;
        startX = mMaxX;
        endX = mMinX;
    }
    while (s + 1 < n && sameX(x[s + 1], startX)) {
        ++s;
    }
    while (e - 1 >= 0 && sameX(x[e - 1], endX)) {
        --e;
    }
    if (s == e) {
        return;
    }

    const int w = std::max(2, static_cast<int>(std::trunc(std::cbrt(static_cast<double>(n)))) - 1);
    const int h = std::max(2, w / 2);

    bool periodFound = false;
    bool peakFound = false;
    bool zeroFound = false;
    int trendSign = 0;
    double periodEnd = DBL_MAX;
    int minStartIndex = s;
    int maxMidIndex = s;
    int minMidIndex = s;
    // The x at which the line through points j - 1 and j reaches the start level.
    auto levelCrossingX = [&](int j) {
        const double dy = y[j] - y[j - 1];
        if (dy == 0.0) {
            return x[j];
        }
        return x[j - 1] + (y[s] - y[j - 1]) * (x[j] - x[j - 1]) / dy;
    };

    if (s + w <= e) {
        const double y0 = y[s];
        double lastX = x[s + w - 1];
        double previousStart = y[s + w - 1] - y0;
        double previousMid = y0 - mMidY;
        double minStartDistance = DBL_MAX;
        double maxMidDistance = 0.0;
        double minMidDistance = std::fabs(y0 - mMidY);
        int trendSum = 0;
        std::deque<int> signs;
        bool turned = false;
        bool crossedStart = false;
        bool crossedMiddle = false;
        int returns = 0;
        int startCounter = 0;
        int peakCounter = 0;
        int zeroCounter = 0;

        for (int i = s + w; i <= e; ++i) {
            if (sameX(x[i], lastX) || (x[i] - lastX) * dir < 0.0) {
                continue;
            }
            if (static_cast<int>(signs.size()) > w) {
                trendSum -= signs.front();
                signs.pop_front();
            }
            const int sign = SignOf(y[i] - y[i - w]);
            trendSum += sign;
            signs.push_back(sign);

            if (!turned) {
                if (std::abs(trendSum) > h) {
                    if (trendSign == 0) {
                        trendSign = trendSum;
                    }
                    turned = trendSum * trendSign < 0;
                } else if (i == n - 1 && trendSign == 0) {
                    trendSign = trendSum;
                }
            }

            const bool zeroAtStart = zeroFound;
            const double d0 = y[i] - y0;
            if (periodFound || std::fabs(d0) > minStartDistance) {
                ++startCounter;
                if (startCounter > h && crossedStart) {
                    ++returns;
                    if (returns < 2) {
                        crossedStart = false;
                        minStartDistance = DBL_MAX;
                    } else if (peakFound || zeroFound) {
                        periodFound = true;
                        periodEnd = levelCrossingX(minStartIndex);
                    }
                }
            } else {
                startCounter = 0;
                minStartDistance = std::fabs(d0);
                minStartIndex = i;
            }
            if (Crossed(previousStart, d0) && trendSign != 0) {
                crossedStart = true;
            }

            const double dm = y[i] - mMidY;
            if (peakFound || std::fabs(dm) < maxMidDistance) {
                ++peakCounter;
                if (!zeroAtStart && peakCounter > h && turned) {
                    peakFound = true;
                }
            } else {
                peakCounter = 0;
                maxMidDistance = std::fabs(dm);
                maxMidIndex = i;
            }
            if (zeroAtStart || std::fabs(dm) > minMidDistance) {
                ++zeroCounter;
                if (!peakFound && zeroCounter > h && crossedMiddle) {
                    zeroFound = true;
                }
            } else {
                zeroCounter = 0;
                minMidDistance = std::fabs(dm);
                minMidIndex = i;
            }
            if (Crossed(previousMid, dm) && trendSign != 0) {
                crossedMiddle = true;
            }

            lastX = x[i];
            previousStart = d0;
            previousMid = dm;
            if (periodFound && (peakFound || zeroFound)) {
                break;
            }
        }
        if (!periodFound && crossedStart && returns == 1) {
            periodFound = true;
            periodEnd = levelCrossingX(minStartIndex);
        }
    }

    if (omega0 == 0.0) {
        omega = periodFound
                    ? kTwoPi / std::fabs(periodEnd - x[s])
                    : EstimateAngularFrequency(y, static_cast<uint32_t>(n), std::fabs((x[n - 1] - x[s]) / n));
    }
    if (omega > 0.0) {
        if (peakFound) {
            phase = (trendSign > 0 ? kHalfPi : kThreeHalfPi) - omega * (x[maxMidIndex] - x[s]);
        } else if (zeroFound) {
            phase = (trendSign > 0 ? kTwoPi : kPi) - omega * (x[minMidIndex] - x[s]);
        }
    }
}

double ZCurveFit::EstimateAngularFrequency(const double* y, uint32_t count, double dx)
{
    if (y == nullptr || count == 0 || dx == 0.0) {
        return 0.0;
    }
    uint32_t length = 2;
    while (length <= count && length <= kLongestTransform) {
        length *= 2;
    }
    length /= 2;
    if (length < 4) {
        return 0.0;
    }
    std::vector<double> buffer(length + 1, 0.0);
    std::copy(y, y + length, buffer.begin() + 1);
    ZRealFFT transform(buffer.data(), static_cast<int>(length));
    const double peak = buffer[0];
    return kTwoPi * (peak - 1.0) / (length * dx);
}
