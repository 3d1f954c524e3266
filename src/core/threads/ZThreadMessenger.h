#pragma once

#include "core/threads/ZCallback.h"

#include <atomic>
#include <memory>

class _ThreadWithMessageQueueQT;

// Posts work to one thread's queue on behalf of a completion callback. Once closed, deliveries
// that reach the thread are dropped. Work already queued keeps the messenger alive (shared
// ownership), so a closed messenger is freed when the last queued delivery is gone.
class ZThreadMessenger : public std::enable_shared_from_this<ZThreadMessenger>
{
public:
    static std::shared_ptr<ZThreadMessenger> Create(_ThreadWithMessageQueueQT* queue);

    _ThreadWithMessageQueueQT* Queue() const { return mQueue; }
    bool IsClosed() const { return mClosed.load(); }

    // Queues the work for the thread; it runs there only if the messenger is still open. With no
    // queue, or a queue that is gone, the work is destroyed unrun. Returns whether it was queued.
    bool PostCallback(ZCallback work);
    void RunIfAlive(ZCallback& work);
    void Close() { mClosed.store(true); }

private:
    explicit ZThreadMessenger(_ThreadWithMessageQueueQT* queue) : mQueue(queue) {}

    _ThreadWithMessageQueueQT* mQueue; // not owning, may be null
    std::atomic<bool> mClosed{false};
};
