#pragma once

#include "core/page/IJavascriptSink.h"
#include "core/threads/ICallback.h"
#include "core/threads/ZCallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "support/RecordingSink.h"
#include "support/WaitFor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>

// Work for a thread's queue made of a lambda.
class LambdaCallback : public ICallback
{
public:
    explicit LambdaCallback(std::function<void()> work) : mWork(std::move(work)) {}
    void Invoke() override { mWork(); }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    std::function<void()> mWork;
};

// Runs the work on the queue's thread and waits until it is done.
inline bool RunOn(_ThreadWithMessageQueueQT* queue, std::function<void()> work, int timeoutMs = 20000)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    queue->PostWork(ZCallback(new LambdaCallback([work, done] {
        work();
        done->store(true);
    })));
    return WaitFor([&] { return done->load(); }, timeoutMs);
}
