/*
 * Wraps a curve-fit worker as a data bundle: setters and queries go straight to the worker, and
 * the outcome of a fit comes back through NotifyFitComplete and NotifyFitProgress, which raise the
 * bundle's events. A maker function creates the worker in the constructor and is given the bundle
 * itself as the owner to report to. The forwarding methods test the worker pointer first, so
 * without a worker a setter does nothing and a query returns a fixed fallback. No points are
 * stored; a dependent value is computed from the fit at the moment it is asked for.
 */
#include "data/bundles/ZDataBundleCurveFit.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/ZCurveFit.h"
#include "data/analysis/ZSelection.h"
#include "data/sources/ClassMakers.h"

#include <cmath>

ZDataBundleCurveFit::ZDataBundleCurveFit(ZData::IDataBundleOwner* owner)
    : ZDataBundleCurveFit(owner,
                          [](ZData::IDataBundleCurveFit* self) { return std::make_unique<ZCurveFit>(self); })
{
}

// While makeWorker runs, the base is built but mCurveFit is not, so a maker may hand the pointer
// on but must not call bundle methods that read the worker.
ZDataBundleCurveFit::ZDataBundleCurveFit(ZData::IDataBundleOwner* owner, const WorkerMaker& makeWorker)
    : ZDerivedDataBundle(owner), mCurveFit(makeWorker(this))
{
}

ZDataBundleCurveFit::~ZDataBundleCurveFit()
{
    Teardown();
    // Raised while the worker still exists, so a handler can still read the fit's results from the
    // sender.
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(this);
        BundleDeletedEvent.Raise(*this, args);
    }
    RemoveAllInputs();
    // Its destructor ends a running fit before the bundle's events go.
    mCurveFit.reset();
}

void ZDataBundleCurveFit::RegisterBundleClass()
{
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return static_cast<ZData::IDataBundleCurveFit*>(new ZDataBundleCurveFit(owner));
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    // Deleting through the interface runs the derived destructor only because the destructor is
    // virtual.
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundleCurveFit, std::move(maker));
}

void ZDataBundleCurveFit::SetSourceBundle(ZData::IDataBundle2D* source)
{
    if (mCurveFit) {
        mCurveFit->SetSourceBundle(source);
    }
}

QString ZDataBundleCurveFit::GetIndependentSymbolName() const
{
    return mCurveFit ? mCurveFit->GetIndependentSymbolName() : QString();
}

void ZDataBundleCurveFit::SetFitFunction(ZData::IDataCurveFitFunction* function)
{
    if (mCurveFit) {
        mCurveFit->SetFitFunction(function);
    }
}

void ZDataBundleCurveFit::SetInitialParameters(const QVector<CurveFitParameter>& parameters)
{
    if (mCurveFit) {
        mCurveFit->SetInitialParameters(parameters);
    }
}

void ZDataBundleCurveFit::SetFitResult(const QVector<CurveFitParameter>& parameters, int32_t status)
{
    if (mCurveFit) {
        mCurveFit->SetFitResult(parameters, status);
    }
}

QVector<CurveFitParameter> ZDataBundleCurveFit::GetFitParameters() const
{
    return mCurveFit ? mCurveFit->GetFitParameters() : QVector<CurveFitParameter>();
}

bool ZDataBundleCurveFit::GetSkipFlaggedPoints() const
{
    return mCurveFit && mCurveFit->GetSkipFlaggedPoints();
}

void ZDataBundleCurveFit::SetSkipFlaggedPoints(bool skip)
{
    if (mCurveFit) {
        mCurveFit->SetSkipFlaggedPoints(skip);
    }
}

void ZDataBundleCurveFit::SetCallLimit(int32_t limit)
{
    if (mCurveFit) {
        mCurveFit->SetCallLimit(limit);
    }
}

int32_t ZDataBundleCurveFit::GetCallLimit() const
{
    return mCurveFit ? mCurveFit->GetCallLimit() : 0;
}

int32_t ZDataBundleCurveFit::GetFitStatus() const
{
    // The fallback is -1 here, not the 0 of the other integer queries, and NotifyFitProgress would
    // send it on as the status.
    return mCurveFit ? mCurveFit->GetFitStatus() : -1;
}

double ZDataBundleCurveFit::GetMeanSquaredError() const
{
    return mCurveFit ? mCurveFit->GetMeanSquaredError() : 0.0;
}

double ZDataBundleCurveFit::GetCorrelation() const
{
    return mCurveFit ? mCurveFit->GetCorrelation() : 0.0;
}

int32_t ZDataBundleCurveFit::GetParameterCount() const
{
    return mCurveFit ? mCurveFit->GetParameterCount() : 0;
}

int32_t ZDataBundleCurveFit::GetFitType() const
{
    return mCurveFit ? mCurveFit->GetFitType() : 0;
}

QUuid ZDataBundleCurveFit::GetSourceBundleID() const
{
    return mCurveFit ? mCurveFit->GetSourceBundleID() : QUuid();
}

double ZDataBundleCurveFit::GetSourceInputOffset(uint32_t input) const
{
    return mCurveFit ? mCurveFit->GetSourceInputOffset(input) : 0.0;
}

void ZDataBundleCurveFit::CancelFit()
{
    if (mCurveFit) {
        mCurveFit->CancelFit();
    }
}

bool ZDataBundleCurveFit::IsFitRunning() const
{
    return mCurveFit && mCurveFit->IsFitRunning();
}

void ZDataBundleCurveFit::StartFit()
{
    if (mCurveFit) {
        mCurveFit->StartFit(true);
    }
}

void ZDataBundleCurveFit::NotifyFitComplete()
{
    // A fit that completes while mOpening is set raises nothing and is not announced later, so a
    // listener has to read the results itself after opening.
    if (mOpening || !BundleDataChangedEvent.HasHandlers()) {
        return;
    }
    ZData::ZBundleDataChangedEventArgs args(0, 0, -1, 3, DataChangeReason::CurveFitComplete, 3, false);
    BundleDataChangedEvent.Raise(*this, args);
}

void ZDataBundleCurveFit::NotifyFitProgress(uint32_t progress)
{
    if (mOpening || !FitProgress.HasHandlers()) {
        return;
    }
    // The status is read from the worker at the moment of raising; the caller supplies the
    // progress alone.
    ZData::ZCurveFitBundleProgressEventArgs args(GetFitStatus(), progress);
    FitProgress.Raise(*this, args);
}

// The return code tells whether there is a worker, not whether the value is usable. A result of
// 2.5 is stored and 0 returned; NaN or infinity stores an empty value and also returns 0, so
// callers must check the value too. Without a worker, value is left untouched.
uint32_t ZDataBundleCurveFit::LookupDependentValue(const ZStoredValue& key, ZStoredValue& value) const
{
    if (!mCurveFit) {
        return kUndefinedResult;
    }
    const double result = mCurveFit->Evaluate(key);
    if (std::isnan(result) || std::isinf(result)) {
        value = ZStoredValue();
    } else {
        value = ZStoredValue(result);
    }
    return 0;
}

ZSelection ZDataBundleCurveFit::GetInputSelection(uint32_t)
{
    return EmptySelection;
}

ZSelection ZDataBundleCurveFit::GetInputSelectionInRange(uint32_t, const ZStoredValue&, const ZStoredValue&)
{
    return EmptySelection;
}

ZSelection ZDataBundleCurveFit::GetInputSelectionAt(uint32_t, uint32_t, uint32_t)
{
    return EmptySelection;
}
