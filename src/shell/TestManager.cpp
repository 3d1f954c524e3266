#include "shell/TestManager.h"

#include "core/requests/JSONRPCResponse.h"

#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kCounterLimit = 10000;
// How often a step looks whether its worker is asked to end (the program closes).
constexpr std::chrono::milliseconds kEndCheck{50};

bool WorkerIsEnding()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

TestManager& TestManager::GetInstance()
{
    static TestManager* instance = new TestManager; // lives until the process ends
    return *instance;
}

struct TestManagerMethods
{
    static void Ping(RequestContext& c) { c.response.result = "complete"; }
    static void StartBackgroundCounter(RequestContext& c)
    {
        TestManager::GetInstance().RunBackgroundCounter(c.response, c.completion);
    }
    static void StopBackgroundCounter(RequestContext& c)
    {
        std::printf("TestHandler::%s\n", "TestHandler::stopBackgroundCounter");
        TestManager::GetInstance().RequestStop();
        c.response.result = true;
    }
    static void GetBackgroundCounterProgress(RequestContext& c)
    {
        const int count = TestManager::GetInstance().Count();
        std::printf("TestHandler::%s - %i\n", "TestHandler::getBackgroundCounterProgress", count);
        c.response.result = count;
    }
    static void GeneralTesting(RequestContext& c) { c.response.result = "OK"; }
    static bool Preamble(RequestContext& c)
    {
        std::printf("TestManager::interface execute method = %s\n", c.request.method.c_str());
        return true;
    }
};

namespace {

const RequestMethodEntry kMethods[] = {
    {"ping", &TestManagerMethods::Ping},
    {"startBackgroundCounter", &TestManagerMethods::StartBackgroundCounter},
    {"stopBackgroundCounter", &TestManagerMethods::StopBackgroundCounter},
    {"getBackgroundCounterProgress", &TestManagerMethods::GetBackgroundCounterProgress},
    {"GeneralTesting", &TestManagerMethods::GeneralTesting},
};

} // namespace

const RequestMethodTable& TestManager::Methods()
{
    static const RequestMethodTable table{"TestHandler", kMethods, std::size(kMethods),
                                          &TestManagerMethods::Preamble, false};
    return table;
}

void TestManager::interface(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}

void TestManager::RequestStop()
{
    {
        std::lock_guard<std::mutex> locker(mWakeLock);
        mStopRequested.store(true);
    }
    mWake.notify_all();
}

void TestManager::RunBackgroundCounter(JSONRPCResponse& response, ZCallbackOut1<HandlerArgs>& completion)
{
    std::printf("TestHandler::%s\n", "TestHandler::startBackgroundCounter");
    mStopRequested.store(false);
    response.result = true;
    // Answered before counting: the page is not kept waiting for the whole run.
    JSONRPCResponse::SendResponse(response, completion);
    completion.Reset();

    mCount.store(0);
    do {
        std::printf("background thread count: %i\n", mCount.load());
        if (mStopRequested.exchange(false)) {
            break;
        }
        {
            const auto stepEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(mStepMs.load());
            std::unique_lock<std::mutex> locker(mWakeLock);
            while (!mStopRequested.load() && !WorkerIsEnding()) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= stepEnd) {
                    break;
                }
                mWake.wait_for(locker,
                               std::min<std::chrono::steady_clock::duration>(stepEnd - now, kEndCheck));
            }
        }
        if (WorkerIsEnding()) {
            std::printf("background thread count: %i, ended with its worker\n", mCount.load());
            break;
        }
        ++mCount;
    } while (mCount.load() < kCounterLimit);
}
