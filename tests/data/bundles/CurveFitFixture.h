#pragma once

#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/CurveFitSource.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/ZCurveFit.h"
#include "data/api/IDataBundleCurveFit.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleCurveFit.h"

#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <vector>

// What a curve-fit bundle raised: its completions (with the running flag as the handler saw it) and
// its progress events, in order.
class CurveFitEventLog : public ZEventHandlerHost
{
public:
    struct Progress
    {
        int32_t mStatus = 0;
        uint32_t mCount = 0;
    };

    void Watch(ZData::IDataBundleCurveFit& bundle)
    {
        mBundle = &bundle;
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &CurveFitEventLog::OnDataChanged));
        bundle.FitProgress.AddHandler(MakeDelegate(this, &CurveFitEventLog::OnProgress));
    }
    bool WaitForCompletions(size_t count)
    {
        return WaitFor([&] { return mCompletions.size() >= count; }, 30000);
    }

    std::vector<BundleDataChange> mCompletions;
    std::vector<bool> mRunningAtCompletion;
    std::vector<Progress> mProgress;

private:
    void OnDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mCompletions.push_back({args.mFirstRow, args.mLastRow, args.mAlignedEnd, args.mChangeKind,
                                args.mReason, args.mRequestKind, args.mFlag});
        mRunningAtCompletion.push_back(mBundle->IsFitRunning());
    }
    void OnProgress(ZData::IDataBundleCurveFit&, ZData::ZCurveFitBundleProgressEventArgs& args)
    {
        mProgress.push_back({args.mStatus, args.mProgress});
    }
    ZData::IDataBundleCurveFit* mBundle = nullptr;
};

// Holds a fit thread until the test opens it; kept by the test so that it outlives the worker.
class FitGate
{
public:
    bool WaitUntilHeld()
    {
        return WaitFor([&] {
            QMutexLocker lock(&mMutex);
            return mHeld;
        });
    }
    void Open()
    {
        QMutexLocker lock(&mMutex);
        mOpen = true;
        mChanged.wakeAll();
    }
    void Pass()
    {
        QMutexLocker lock(&mMutex);
        mHeld = true;
        while (!mOpen) {
            mChanged.wait(&mMutex);
        }
    }

private:
    QMutex mMutex;
    QWaitCondition mChanged;
    bool mHeld = false;
    bool mOpen = false;
};

// A worker that stops on its fit thread after the first evaluation until the gate opens: the fit is
// then inside the minimiser, between two evaluations, holding no lock.
class GatedCurveFit : public ZCurveFit
{
public:
    GatedCurveFit(ZData::IDataBundleCurveFit* owner, FitGate& gate) : ZCurveFit(owner), mGate(gate) {}

protected:
    void printout(int, const double*, int, const double*, int, int, int, int) override { mGate.Pass(); }

private:
    FitGate& mGate;
};

// A worker whose fit thread waits at the gate before it fits.
class HeldBeforeFitCurveFit : public ZCurveFit
{
public:
    HeldBeforeFitCurveFit(ZData::IDataBundleCurveFit* owner, FitGate& gate) : ZCurveFit(owner), mGate(gate) {}

protected:
    void run() override
    {
        mGate.Pass();
        ZCurveFit::run();
    }

private:
    FitGate& mGate;
};

// A curve-fit bundle whose worker of that kind passes the gate.
template <class Worker> class GatedBundle : public ZDataBundleCurveFit
{
public:
    GatedBundle(ZData::IDataBundleOwner* owner, FitGate& gate)
        : ZDataBundleCurveFit(owner, [&gate](ZData::IDataBundleCurveFit* self) -> std::unique_ptr<ZCurveFit> {
              return std::make_unique<Worker>(self, gate);
          })
    {
    }
};
using GatedCurveFitBundle = GatedBundle<GatedCurveFit>;

// A repository with the two-axis and the curve-fit bundle classes registered as at engine start, and a
// message queue on this thread for the notices of the fit threads (the tests pump it while they wait).
class CurveFitBundleTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleCurveFit::RegisterBundleClass();
        mQueue.AttachToThread(QThread::currentThread());
    }
    void TearDown() override
    {
        mSource.reset();
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleCurveFit, BundleClassMaker{});
    }

    // A curve-fit bundle of the repository's factory, watched by the log.
    ZDataBundleCurveFit* MakeFit()
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundleCurveFit(&mOwner);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        EXPECT_NE(dynamic_cast<ZData::IDataBundleCurveFit*>(made), nullptr);
        auto* bundle = dynamic_cast<ZDataBundleCurveFit*>(made);
        if (bundle != nullptr) {
            mLog.Watch(*bundle);
        }
        return bundle;
    }
    // A two-axis bundle of the repository's factory.
    ZDataBundle2D* Make2D()
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundle2D(&mOwner);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        return dynamic_cast<ZDataBundle2D*>(made);
    }
    // A fit function of that kind (with that many terms where the kind has terms), kept by the test.
    ZData::IDataCurveFitFunction* Function(unsigned int kind, int terms = 0)
    {
        mFunctions.emplace_back(CreateCurveFitFunction(kind));
        if (terms > 0) {
            mFunctions.back()->SetTermCount(terms);
        }
        return mFunctions.back().get();
    }
    // A curve-fit bundle over array points with that function and start.
    ZDataBundleCurveFit* FitOver(const std::vector<double>& x, const std::vector<double>& y,
                                 ZData::IDataCurveFitFunction* function,
                                 const QVector<CurveFitParameter>& start)
    {
        mSource = std::make_unique<ArraySource>();
        mSource->SetPoints(x, y);
        ZDataBundleCurveFit* fit = MakeFit();
        if (fit != nullptr) {
            fit->SetSourceBundle(mSource.get());
            fit->SetFitFunction(function);
            fit->SetInitialParameters(start);
        }
        return fit;
    }

    static QVector<CurveFitParameter> Free(std::initializer_list<double> values)
    {
        QVector<CurveFitParameter> parameters;
        for (double v : values) {
            parameters.append(CurveFitParameter{v, 0.0, false, false});
        }
        return parameters;
    }

    _ThreadWithMessageQueueQT mQueue;
    CurveFitEventLog mLog;
    std::unique_ptr<ArraySource> mSource;
    std::vector<std::unique_ptr<ZData::IDataCurveFitFunction>> mFunctions;
};
