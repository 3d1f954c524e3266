#pragma once

#include "core/threads/ZCallbacks.h"
#include "core/threads/ZThreadMessenger.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <memory>
#include <type_traits>

// Base of the completion arguments of the data-engine workers; by itself it only says "done".
class ZThreadCompletionArgs
{
public:
    virtual ~ZThreadCompletionArgs() = default;
};

// Lets a worker report a result on the thread that created the callback. Invoked on a worker, it
// posts the result to the creator's queue and, with wait set, blocks until the result was taken.
// A creator without a queue gets the result synchronously on the worker.
template <typename A> class ZThreadCompletionCallback : public ICallbackWithOutput<A>
{
public:
    template <class T>
    ZThreadCompletionCallback(T* target, void (T::*method)(A), bool wait)
        : mShared(std::make_shared<Shared>(new ZCallbackWithOutput1<T, T, A>(target, method))),
          mMessenger(ZThreadMessenger::Create(_ThreadWithMessageQueueQT::GetCurrentThreadQueue())),
          mWait(wait)
    {
    }
    // With a receiver of the caller's own making (owned), for results that need more than a member
    // function to be routed, such as the dispatcher's per-request bookkeeping.
    ZThreadCompletionCallback(ICallbackWithOutput<A>* inner, bool wait)
        : mShared(std::make_shared<Shared>(inner)),
          mMessenger(ZThreadMessenger::Create(_ThreadWithMessageQueueQT::GetCurrentThreadQueue())),
          mWait(wait)
    {
    }
    ~ZThreadCompletionCallback() override { mMessenger->Close(); }

    ZThreadCompletionCallback* Clone() const override { return new ZThreadCompletionCallback(*this); }

    void Invoke(A value) override
    {
        if (mMessenger->Queue() == nullptr) {
            if (mShared->inner) {
                mShared->inner->Invoke(static_cast<A>(value));
            }
            return;
        }
        auto ticket = std::make_shared<Ticket>();
        ZCallback delivery(new Delivery(mShared, ticket, value));
        mMessenger->PostCallback(std::move(delivery));
        if (mWait) {
            // The ticket is done when the delivery ran or was discarded (queue gone, closed,
            // quitting), so a worker never waits for a delivery that can no longer happen.
            QMutexLocker locker(&mShared->lock);
            while (!ticket->done) {
                mShared->delivered.wait(&mShared->lock);
            }
        }
    }

private:
    using Stored = std::decay_t<A>;

    // State that a started delivery keeps alive even when its callback is deleted meanwhile.
    struct Shared
    {
        explicit Shared(ICallbackWithOutput<A>* callback) : inner(callback) {}
        std::unique_ptr<ICallbackWithOutput<A>> inner;
        QMutex lock;
        QWaitCondition delivered;
    };
    struct Ticket
    {
        bool done = false; // guarded by Shared::lock
    };

    class Delivery : public ICallback
    {
    public:
        Delivery(std::shared_ptr<Shared> shared, std::shared_ptr<Ticket> ticket, const Stored& value)
            : mShared(std::move(shared)), mTicket(std::move(ticket)), mValue(value)
        {
        }
        ~Delivery() override { Finish(); }
        void Invoke() override
        {
            {
                QMutexLocker locker(&mShared->lock);
                if (mShared->inner && !mTicket->done) {
                    Stored copy(mValue);
                    mShared->inner->Invoke(static_cast<A>(copy));
                }
            }
            Finish();
        }
        bool Matches(const void* target, const MethodKey&) const override { return target == mShared.get(); }
        bool Equals(const ICallback& other) const override
        {
            return other.Matches(mShared.get(), MethodKey());
        }

    private:
        void Finish()
        {
            QMutexLocker locker(&mShared->lock);
            mTicket->done = true;
            mShared->delivered.wakeAll();
        }
        std::shared_ptr<Shared> mShared;
        std::shared_ptr<Ticket> mTicket;
        Stored mValue;
    };

    ZThreadCompletionCallback(const ZThreadCompletionCallback& other)
        : mShared(std::make_shared<Shared>(other.mShared->inner ? other.mShared->inner->Clone() : nullptr)),
          mMessenger(ZThreadMessenger::Create(other.mMessenger->Queue())), mWait(other.mWait)
    {
    }

    std::shared_ptr<Shared> mShared;
    std::shared_ptr<ZThreadMessenger> mMessenger;
    bool mWait;
};
