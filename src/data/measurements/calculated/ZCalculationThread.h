#pragma once

#include "core/threads/ZThreadCompletionCallback.h"
#include "core/values/ZStoredValue.h"
#include "data/measurements/calculated/ZCalculationWorkOrder.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <cstdint>
#include <memory>
#include <vector>

class ICalcInputReader;
class ZDataSet;
struct ZComputedAppend;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZData {
class IDataBundle;
}

// Who hears, on its own thread, that a work order has been written into its data set.
class ICalculationThreadOwner
{
public:
    virtual ~ICalculationThreadOwner() = default;
    // True: report no further orders to this owner.
    virtual bool OnWorkOrderCompleted(ZData::IDataBundle* bundle, ZDataSet* dataSet, std::uint32_t first,
                                      std::uint32_t last) = 0;
};

// Computes the work orders of one calculated data set on a worker of its own and writes the results
// on the thread that created it. A synchronous thread never starts and writes each order at once.
class ZCalculationThread : public QThread
{
public:
    // Create on a thread with a message queue: completed orders are written there.
    ZCalculationThread(bool synchronous, ICalculationThreadOwner* owner);
    // Stops and joins the worker before anything it reads goes away.
    ~ZCalculationThread() override;
    ZCalculationThread(const ZCalculationThread&) = delete;
    ZCalculationThread& operator=(const ZCalculationThread&) = delete;

    // False, changing nothing, while the worker runs. The bundle supplies the input reader; the
    // expression, bundle and data set must outlive the worker (Stop first).
    bool Start(ZCalculationSupport::ICalculationExpression* expression, ZData::IDataBundle* bundle,
               const QVector<ZStoredValue>& constantInputs, ZDataSet* target);
    // The same with the reader the formula's inputs are read through given apart from the bundle.
    bool Start(ZCalculationSupport::ICalculationExpression* expression, ZData::IDataBundle* bundle,
               ICalcInputReader* reader, const QVector<ZStoredValue>& constantInputs, ZDataSet* target);
    // Queues an order, merged with the last queued one where the rules allow; a synchronous thread
    // computes and writes it before returning. An order queued after Start is never lost.
    void AddWorkOrder(int kind, std::uint32_t first, std::uint32_t last, bool final, bool indexBased);
    // Queues a range as orders of at most kOrderPiece points (a remainder of one more is kept whole);
    // an empty range queues nothing.
    void AddWorkOrderInPieces(int kind, std::uint32_t first, std::uint32_t last, bool final, bool indexBased);
    // Ends the worker (wakes and joins it) and drops every order not yet written.
    void Stop();
    bool IsWritingFinalOrder() const { return mWritingFinalOrder; }
    bool IsSynchronous() const { return mSynchronous; }
    // Whether the worker loop is running (for the owner and tests).
    bool IsWorkerRunning() const;
    // Copies of the orders waiting to be computed, oldest first (for diagnostics and tests).
    QList<ZCalculationWorkOrder> GetPendingOrders() const;

    // Writes one computed order into the data set as its kind says and tells the owner; the data
    // error code of the write (0 for kinds without one).
    std::uint32_t ProcessWorkOrder(ZCalculationWorkOrder& order, ZDataSet* dataSet);
    // On the owner's thread, once per hand-over: writes the oldest completed order.
    void ApplyNextCompletedOrder(const ZThreadCompletionArgs& args);

    // How many points one evaluation call computes at most before the worker looks at its stop flag
    // again; the block shrinks while points are slow, so that a stop ends a long fill promptly.
    static constexpr std::uint32_t kEvaluationBlock = 16384;
    // The first block of an order, and the time a block should take at most.
    static constexpr std::uint32_t kFirstEvaluationBlock = 64;
    static constexpr int kBlockTargetMicroseconds = 2000;
    // How often an idle worker asks whether its inputs can still grow.
    static constexpr int kIdlePollMs = 250;
    // The points of one piece of a long range.
    static constexpr std::uint32_t kOrderPiece = 500000;

protected:
    void run() override;

private:
    void ProcessQueue();
    // Queues (or, synchronous, computes and writes) one order; the spare lists stay for the next one.
    void QueueOrder(int kind, std::uint32_t first, std::uint32_t last, bool final, bool indexBased);
    // Gives an empty order the lists of an order written before, so that a long fill does not allocate
    // (and fault in) two lists per order.
    void TakeSpareLists(ZCalculationWorkOrder& order);
    // Keeps a written order's lists, values and all, for the next order to write over.
    void KeepSpareLists(ZCalculationWorkOrder& order);
    void DropSpareLists();
    // Computes mCurrentOrder on the worker; false when the worker was stopped meanwhile.
    bool ComputeCurrentOrder();
    // The evaluation loop shared by both modes; stops early, returning false, when shouldStop says so.
    // With direct the points go straight into the data set's records, unless something there makes
    // the loop leave them for the order's lists (it then clears direct's active flag).
    template <typename StopCheck>
    bool ComputeRange(ZCalculationWorkOrder& order, StopCheck shouldStop, ZComputedAppend* direct = nullptr);
    void HandOver();
    // Posts ApplyNextCompletedOrder to the owner's thread.
    void NotifyOwnerThread();
    // Starts the QThread; the caller has set mRunning and joined an earlier worker.
    void LaunchWorker();
    static ICalcInputReader* ReaderOf(ZData::IDataBundle* bundle);
    void ComputeAndWriteNow(ZCalculationWorkOrder& order);
    // Computes an order that appends at the end of the data set straight into its records and writes
    // it as ProcessWorkOrder would; false, having computed nothing, where the data set cannot take it so.
    bool ComputeAndWriteInPlace(ZCalculationWorkOrder& order);
    // What follows every write of an order: the owner hears of it.
    void ReportWritten(ZCalculationWorkOrder& order, ZDataSet* dataSet);
    // Merges the order into the last queued one or appends it; the caller holds mQueueMutex.
    void QueueMerged(std::unique_ptr<ZCalculationWorkOrder> order);
    // Whether some input of the bundle can still grow.
    bool InputsCanGrow() const;
    void DeleteOrders();
    // Tells the worker to end, wakes it and joins it.
    void EndWorker();
    // Joins a worker that is ending by itself or was told to end; logs while it takes long.
    void JoinWorker();

    QMutex mCallbackMutex;
    // Posts ApplyNextCompletedOrder to the creating thread; guarded by mCallbackMutex.
    std::unique_ptr<ZThreadCompletionCallback<const ZThreadCompletionArgs&>> mCompletionCallback;
    // Guarded by mRunMutex; cleared only with mQueueMutex held too, so that the decision to end and
    // a newly queued order never pass each other.
    bool mRunning = false;
    const bool mSynchronous;
    // Set by Start, cleared by Stop: an order queued while the worker has ended restarts it.
    bool mStarted = false;
    mutable QMutex mRunMutex;
    mutable QMutex mQueueMutex;
    // Woken by new orders and by Stop; the idle worker waits on it instead of sleeping.
    QWaitCondition mQueueCondition;
    QMutex mDoneMutex;
    ZCalculationWorkOrder mCurrentOrder;
    QList<ZCalculationWorkOrder*> mPending;   // owned, oldest first
    QList<ZCalculationWorkOrder*> mCompleted; // owned, oldest first
    // The lists of one written order, with its values, while a fill goes on. Guarded by mDoneMutex.
    std::vector<ZStoredValue> mSpareIndependentValues;
    std::vector<ZStoredValue> mSpareValues;
    // The room a block computed straight into the data set passes through. Guarded by mDoneMutex.
    std::vector<ZStoredValue> mSpareBlockXs;
    std::vector<ZStoredValue> mSpareBlockYs;
    // Set by the worker when its loop ended; the owner then clears the data-arriving flag after
    // writing the last completed order. Guarded by mDoneMutex.
    bool mWorkerEnded = false;
    ICalculationThreadOwner* mOwner; // not owned; null once it asked to be left alone
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr; // not owned
    ZData::IDataBundle* mBundle = nullptr;                              // not owned
    ICalcInputReader* mInputReader = nullptr;                           // the bundle's
    // One entry per formula reference: a parameter input's value for the run, else empty.
    std::vector<ZStoredValue> mConstantInputs;
    ZDataSet* mTargetDataSet = nullptr; // not owned
    bool mWritingFinalOrder = false;
};
