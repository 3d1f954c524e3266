#include "data/bundles/ZNearestDataPoint.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QReadLocker>
#include <QWriteLocker>

#include <utility>

ZNearestDataPointThread::ZNearestDataPointThread(Pause pause) : mPause(std::move(pause)) {}

ZNearestDataPointThread::~ZNearestDataPointThread()
{
    SetStopFlag(true);
    {
        QMutexLocker locker(&mWaitMutex);
        mEnding = true;
        mWakeCondition.wakeAll();
    }
    // The search reads the bundle: the thread must be gone before anything it reads is.
    if (!wait(QDeadlineTimer(5000))) {
        qWarning().noquote() << "ZNearestDataPointThread: waiting for the search to end";
        wait();
    }
    SetCompletion(nullptr);
}

void ZNearestDataPointThread::SetBundle(ZData::IDataBundle2D* bundle)
{
    QWriteLocker locker(&mParameterLock);
    mBundle = bundle;
}

void ZNearestDataPointThread::RequestSearch(double targetX, double targetY, double xScale, double yScale,
                                            bool skip)
{
    SetSkip(skip);
    SetSearchParameters(targetX, targetY, xScale, yScale);
    SetDataChanged(false);
    SetStopFlag(false);
    Wake();
}

void ZNearestDataPointThread::Stop()
{
    RequestStop();
}

void ZNearestDataPointThread::RequestStop()
{
    SetStopFlag(true);
    {
        QMutexLocker locker(&mWaitMutex);
        mEnding = true;
    }
    Wake();
}

void ZNearestDataPointThread::Wake()
{
    QMutexLocker locker(&mWaitMutex);
    mRequestPending = true;
    mWakeCondition.wakeAll();
}

void ZNearestDataPointThread::SetDataChanged(bool changed)
{
    QWriteLocker locker(&mParameterLock);
    mDataChanged = changed;
}

ZData::IDataBundle2D* ZNearestDataPointThread::GetBundle() const
{
    QReadLocker locker(&mParameterLock);
    return mBundle;
}

double ZNearestDataPointThread::GetTargetX() const
{
    QReadLocker locker(&mParameterLock);
    return mTargetX;
}

double ZNearestDataPointThread::GetTargetY() const
{
    QReadLocker locker(&mParameterLock);
    return mTargetY;
}

double ZNearestDataPointThread::GetXScale() const
{
    QReadLocker locker(&mParameterLock);
    return mXScale;
}

double ZNearestDataPointThread::GetYScale() const
{
    QReadLocker locker(&mParameterLock);
    return mYScale;
}

uint32_t ZNearestDataPointThread::GetPointCount() const
{
    QReadLocker locker(&mParameterLock);
    return mPointCount;
}

uint32_t ZNearestDataPointThread::GetFoundIndex() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundIndex;
}

double ZNearestDataPointThread::GetFoundX() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundX;
}

double ZNearestDataPointThread::GetFoundY() const
{
    QReadLocker locker(&mParameterLock);
    return mFoundY;
}

double ZNearestDataPointThread::GetAux1() const
{
    QReadLocker locker(&mParameterLock);
    return mAux1;
}

double ZNearestDataPointThread::GetAux2() const
{
    QReadLocker locker(&mParameterLock);
    return mAux2;
}

bool ZNearestDataPointThread::GetSkip() const
{
    QReadLocker locker(&mParameterLock);
    return mSkip;
}

bool ZNearestDataPointThread::GetDataChanged() const
{
    QReadLocker locker(&mParameterLock);
    return mDataChanged;
}

bool ZNearestDataPointThread::GetStopFlag() const
{
    QReadLocker locker(&mParameterLock);
    return mStop;
}

bool ZNearestDataPointThread::GetRetryFlag() const
{
    QReadLocker locker(&mParameterLock);
    return mRetry;
}

void ZNearestDataPointThread::SetSearchParameters(double targetX, double targetY, double xScale,
                                                  double yScale)
{
    QWriteLocker locker(&mParameterLock);
    mTargetX = targetX;
    mTargetY = targetY;
    mXScale = xScale;
    mYScale = yScale;
}

void ZNearestDataPointThread::SetPointCount(uint32_t count)
{
    QWriteLocker locker(&mParameterLock);
    mPointCount = count;
}

void ZNearestDataPointThread::SetFound(uint32_t index, double x, double y)
{
    QWriteLocker locker(&mParameterLock);
    mFoundIndex = index;
    mFoundX = x;
    mFoundY = y;
}

void ZNearestDataPointThread::SetSkip(bool skip)
{
    QWriteLocker locker(&mParameterLock);
    mSkip = skip;
}

void ZNearestDataPointThread::SetStopFlag(bool stop)
{
    QWriteLocker locker(&mParameterLock);
    mStop = stop;
}

void ZNearestDataPointThread::SetRetryFlag(bool retry)
{
    QWriteLocker locker(&mParameterLock);
    mRetry = retry;
}

void ZNearestDataPointThread::SetCompletion(
    std::unique_ptr<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>> callback)
{
    std::unique_ptr<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>> old;
    {
        QMutexLocker locker(&mCompletion.mutex);
        old = std::exchange(mCompletion.callback, std::move(callback));
    }
}

bool ZNearestDataPointThread::HasCompletion()
{
    QMutexLocker locker(&mCompletion.mutex);
    return mCompletion.callback != nullptr;
}

int ZNearestDataPointThread::CountSearchRuns() const
{
    QMutexLocker locker(const_cast<QMutex*>(&mWaitMutex));
    return mSearchRuns;
}

void ZNearestDataPointThread::DeliverResult(const NearestDataPointFoundArgs& args)
{
    DeliverTo(mCompletion, args);
}

NearestDataPointFoundArgs ZNearestDataPointThread::NotFoundResult() const
{
    QReadLocker locker(&mParameterLock);
    NearestDataPointFoundArgs args;
    args.mFoundIndex = static_cast<int32_t>(mFoundIndex);
    args.mFoundX = mFoundX;
    args.mFoundY = mFoundY;
    args.mAux1 = mAux1;
    args.mAux2 = mAux2;
    args.mSkip = mSkip;
    return args;
}

bool ZNearestDataPointThread::Interrupted() const
{
    QReadLocker locker(&mParameterLock);
    return mStop || mRetry;
}

void ZNearestDataPointThread::PauseFor(unsigned long ms) const
{
    if (mPause) {
        mPause(ms);
    } else {
        QThread::msleep(ms);
    }
}

bool ZNearestDataPointThread::IsEnding() const
{
    QMutexLocker locker(const_cast<QMutex*>(&mWaitMutex));
    return mEnding;
}

void ZNearestDataPointThread::WaitForRequest()
{
    QMutexLocker locker(&mWaitMutex);
    while (!mRequestPending && !mEnding) {
        mWakeCondition.wait(&mWaitMutex);
    }
    mRequestPending = false;
}

void ZNearestDataPointThread::run()
{
    // A run begins only after a request has stored its parameters; a request that arrives during a
    // run leaves its mark pending, so one more run follows.
    for (;;) {
        WaitForRequest();
        for (;;) {
            if (IsEnding()) {
                return;
            }
            if (GetBundle() != nullptr) {
                {
                    QMutexLocker locker(&mWaitMutex);
                    ++mSearchRuns;
                }
                Search();
            }
            if (!GetRetryFlag()) {
                break;
            }
            SetRetryFlag(false);
            PauseFor(kPauseMs);
        }
    }
}

void ZNearestDataPointThread::Search()
{
    DeliverResult(NotFoundResult());
}

ZNearestDataPoint::~ZNearestDataPoint()
{
    ListenToBundle(false);
    if (mWorker != nullptr) {
        // A result still on its way is dropped with its callback.
        mWorker->SetCompletion(nullptr);
        delete mWorker;
        mWorker = nullptr;
    }
}

void ZNearestDataPoint::SetBundle(ZData::IDataBundle2D* bundle)
{
    mBundle = bundle;
}

void ZNearestDataPoint::FindNearest(double targetX, double targetY, double xScale, double yScale, bool skip)
{
    if (mWorker == nullptr) {
        StartWorker();
        mWorker->SetCompletion(std::make_unique<ZThreadCompletionCallback<const NearestDataPointFoundArgs&>>(
            this, &ZNearestDataPoint::OnSearchCompleted, false));
    }
    AttachWorker();
    mWorker->RequestSearch(targetX, targetY, xScale, yScale, skip);
}

void ZNearestDataPoint::Stop()
{
    if (mWorker != nullptr) {
        mWorker->Stop();
    }
}

void ZNearestDataPoint::OnBundleDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
{
    if ((args.mChangeKind == DataChangeKind::Deleted || args.mChangeKind == DataChangeKind::FrameComplete) &&
        mWorker != nullptr) {
        mWorker->SetDataChanged(true);
    }
}

void ZNearestDataPoint::AttachWorker()
{
    if (mWorker != nullptr) {
        mWorker->SetBundle(mBundle);
    }
    ListenToBundle(mBundle != nullptr);
}

void ZNearestDataPoint::StartWorker()
{
    mWorker = new ZNearestDataPointThread(mPause);
    mWorker->start(QThread::InheritPriority);
}

void ZNearestDataPoint::ListenToBundle(bool listen)
{
    // Placeholder until the two-axis interface is in: no subscription.
    (void)listen;
    mListenedBundle = nullptr;
}

void ZNearestDataPoint::OnSearchCompleted(const NearestDataPointFoundArgs& args)
{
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
    event.mHasSmallerX = args.mHasSmallerX;
    event.mHasLargerX = args.mHasLargerX;
    (void)event;
}
