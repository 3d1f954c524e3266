// The results of the last fit and what the fit knows of its source, read under the lock.
#include "data/analysis/ZCurveFit.h"

#include "data/api/IDataBundle2D.h"
#include "data/api/IDataSource.h"

#include <QMutexLocker>

#include <cfloat>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Hands out a copy taken under the lock. While the minimiser runs, evaluate writes its trial
// values into mParameters, so a caller may see those instead of final ones.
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

// NaN after a fit that was cancelled before its residuals were summed, since Fit then divides 0 by
// 0 points.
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

// Returns 0 when no function is set.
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

// An input without an offset and a fit without a source both give 0.0, so the result can be
// subtracted without a test.
double ZCurveFit::GetSourceInputOffset(uint32_t input) const
{
    QMutexLocker lock(&mStateLock);
    if (mSourceBundle == nullptr || !mSourceBundle->HasInputOffset(input)) {
        return 0.0;
    }
    return mSourceBundle->GetInputOffset(input);
}

// DBL_MAX tells the caller that there is no function, NaN that the parameters do not match it.
double ZCurveFit::Evaluate(const ZStoredValue& x) const
{
    QMutexLocker lock(&mStateLock);
    if (mFitFunction == nullptr) {
        return DBL_MAX;
    }
    if (!CountsMatch()) {
        return kNaN;
    }
    // An imaginary value has no place on the x axis, so NaN goes into the function in its stead.
    const double value = x.GetState() == ZStoredValue::StateImaginary ? kNaN : x.GetValue();
    return mFitFunction->Evaluate(value, mParameters);
}
