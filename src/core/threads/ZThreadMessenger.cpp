#include "core/threads/ZThreadMessenger.h"

#include "core/threads/_ThreadWithMessageQueueQT.h"

namespace {

// The queued form of a messenger's work: runs it through RunIfAlive on the target thread.
class MessengerDelivery : public ICallback
{
public:
    MessengerDelivery(std::shared_ptr<ZThreadMessenger> messenger, ZCallback work)
        : mMessenger(std::move(messenger)), mWork(std::move(work))
    {
    }
    void Invoke() override { mMessenger->RunIfAlive(mWork); }
    bool Matches(const void* target, const MethodKey&) const override { return target == mMessenger.get(); }
    bool Equals(const ICallback& other) const override
    {
        return other.Matches(mMessenger.get(), MethodKey());
    }

private:
    std::shared_ptr<ZThreadMessenger> mMessenger;
    ZCallback mWork;
};

} // namespace

std::shared_ptr<ZThreadMessenger> ZThreadMessenger::Create(_ThreadWithMessageQueueQT* queue)
{
    return std::shared_ptr<ZThreadMessenger>(new ZThreadMessenger(queue));
}

bool ZThreadMessenger::PostCallback(ZCallback work)
{
    if (mQueue == nullptr) {
        return false;
    }
    ZCallback wrapped(new MessengerDelivery(shared_from_this(), std::move(work)));
    return _ThreadWithMessageQueueQT::PostWorkIfAlive(mQueue, std::move(wrapped));
}

void ZThreadMessenger::RunIfAlive(ZCallback& work)
{
    if (!mClosed.load()) {
        work.Invoke();
    }
}
