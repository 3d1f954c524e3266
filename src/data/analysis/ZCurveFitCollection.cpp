// The fit's points: read from the source block by block, or taken as given, with their summary.
#include "data/analysis/ZCurveFit.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "data/api/IDataBundle2D.h"

#include <QMutexLocker>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

namespace {

bool IsEmptyOrImaginary(const ZStoredValue& value)
{
    const uint32_t state = value.GetState();
    return state == ZStoredValue::StateEmpty || state == ZStoredValue::StateImaginary;
}

} // namespace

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

ZCurveFit::Collection ZCurveFit::ReadPoints(const CollectionPlan& planned, CollectedPoints& points) const
{
    // A copy of its own, which no call of the loop can reach: its fields stay in registers.
    const CollectionPlan plan = planned;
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
        // Without y errors the loop calls nothing, and its figures are not spilled around a call.
        auto readBlock = [&](auto weighted) {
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
                if (!IsUsableDouble(x) || !IsUsableDouble(y)) {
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
                if constexpr (decltype(weighted)::value) {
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
        };
        if (plan.weighted) {
            readBlock(std::true_type{});
        } else {
            readBlock(std::false_type{});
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
