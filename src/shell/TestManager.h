#pragma once

#include "core/requests/RequestFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// State of the "TestHandler" object, with which the page checks the request road end to end: a
// ping, a background counter that further requests watch and stop, and a fixed answer. One per
// process, created by the first request and never destroyed.
class TestManager
{
public:
    // The request function of "TestHandler".
    static void interface(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    // Its methods need no params, so a request without them is answered too.
    static const RequestMethodTable& Methods();

    static TestManager& GetInstance();

    int Count() const { return mCount.load(); }
    // The counter's step is one second; tests shorten it.
    void SetCounterStep(std::chrono::milliseconds step) { mStepMs.store(static_cast<int>(step.count())); }

private:
    TestManager() = default;

    void RunBackgroundCounter(JSONRPCResponse& response, ZCallbackOut1<HandlerArgs>& completion);
    void RequestStop();
    friend struct TestManagerMethods;

    std::atomic<int> mCount{0};
    std::atomic<bool> mStopRequested{false};
    std::atomic<int> mStepMs{1000};
    // Lets a stop end the current step at once instead of after it.
    std::mutex mWakeLock;
    std::condition_variable mWake;
};
