// The fit worker's thread: its configuration, the start and stop of fits, the notices to the owner and
// the source's events that start fits.
#include "data/analysis/ZCurveFit.h"

#include "data/api/IDataBundle2D.h"
#include "data/api/IDataBundleCurveFit.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/SelectionEventArgs.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Waits for the fit thread before a fit starts over or state goes away.
constexpr unsigned long kStopWaitMs = 5000;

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
    // What the source holds now is what this fit fits. It is read here, on the thread that owns the
    // source, so that the estimated start values (or a failed read's status) are in place when this
    // returns; the fit thread works on the collected copies only.
    ZData::IDataBundle2D* source = mSourceBundle;
    mPlan = CollectionPlan();
    mPlan.source = source;
    mPlan.total = source->GetPointCount();
    mPlan.selection = source->HasActiveSelection();
    mPlan.weighted = mLinear && mFitFunction->IsWeighted();
    mPlan.skipFlagged = mSkipFlagged;
    mPlan.offsetX = source->HasInputOffset(0) ? source->GetInputOffset(0) : 0.0;
    mPlan.offsetY = source->HasInputOffset(1) ? source->GetInputOffset(1) : 0.0;
    const Collection collected = CollectPoints(lock);
    if (collected == Collection::Cancelled) {
        return;
    }
    lock.unlock();
    if (collected == Collection::Failed) {
        PostCompletion(false);
        return;
    }
    if (onFitThread) {
        start();
        return;
    }
    Fit(true);
}

void ZCurveFit::run()
{
    // A fit cancelled before its thread got here ends without a notice.
    Fit(false);
}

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
