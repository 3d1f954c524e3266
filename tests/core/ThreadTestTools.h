#pragma once

#include "core/threads/ICallback.h"

#include <atomic>
#include <functional>

// Work whose running and destruction the test can observe.
class ProbeWork : public ICallback
{
public:
    explicit ProbeWork(std::function<void()> run, std::atomic<int>* destroyed = nullptr)
        : mRun(std::move(run)), mDestroyed(destroyed)
    {
    }
    ~ProbeWork() override
    {
        if (mDestroyed != nullptr) {
            ++*mDestroyed;
        }
    }
    void Invoke() override
    {
        if (mRun) {
            mRun();
        }
    }
    bool Matches(const void* target, const MethodKey&) const override { return target == this; }
    bool Equals(const ICallback& other) const override { return other.Matches(this, MethodKey()); }

private:
    std::function<void()> mRun;
    std::atomic<int>* mDestroyed;
};
