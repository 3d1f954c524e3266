#include "shell/TestManager.h"

#include "core/requests/JSONRPCResponse.h"

#include <cstdio>

namespace {

constexpr int kCounterLimit = 10000;

} // namespace

TestManager& TestManager::GetInstance()
{
    static TestManager* instance = new TestManager; // lives until the process ends
    return *instance;
}

void TestManager::interface(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    std::printf("TestManager::interface execute method = %s\n", request.method.c_str());
    TestManager& manager = GetInstance();

    JSONRPCResponse response = JSONRPCResponse::ReplyTo(request.requestId);

    const std::string& method = request.method;
    if (method == "ping") {
        response.result = "complete";
    } else if (method == "startBackgroundCounter") {
        manager.RunBackgroundCounter(response, completion);
        return;
    } else if (method == "stopBackgroundCounter") {
        std::printf("TestHandler::%s\n", "TestHandler::stopBackgroundCounter");
        manager.RequestStop();
        response.result = true;
    } else if (method == "getBackgroundCounterProgress") {
        const int count = manager.Count();
        std::printf("TestHandler::%s - %i\n", "TestHandler::getBackgroundCounterProgress", count);
        response.result = count;
    } else if (method == "GeneralTesting") {
        response.result = "OK";
    }
    JSONRPCResponse::SendResponse(response, completion);
}

void TestManager::RequestStop()
{
    {
        std::lock_guard<std::mutex> locker(mWakeLock);
        mStopRequested.store(true);
    }
    mWake.notify_all();
}

void TestManager::RunBackgroundCounter(JSONRPCResponse& response,
                                       const ZCallbackOut1<HandlerArgs>& completion)
{
    std::printf("TestHandler::%s\n", "TestHandler::startBackgroundCounter");
    mStopRequested.store(false);
    response.result = true;
    // Answered before counting: the page is not kept waiting for the whole run.
    JSONRPCResponse::SendResponse(response, completion);

    mCount.store(0);
    do {
        std::printf("background thread count: %i\n", mCount.load());
        if (mStopRequested.exchange(false)) {
            break;
        }
        {
            std::unique_lock<std::mutex> locker(mWakeLock);
            mWake.wait_for(locker, std::chrono::milliseconds(mStepMs.load()),
                           [this] { return mStopRequested.load(); });
        }
        ++mCount;
    } while (mCount.load() < kCounterLimit);
}
