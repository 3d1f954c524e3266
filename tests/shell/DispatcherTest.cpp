#include "DispatchFixture.h"

#include "support/LogCapture.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Results of the stopped callback, counted on the thread that runs it.
class StopWatcher
{
public:
    void OnStopped()
    {
        ++calls;
        thread = QThread::currentThread();
    }
    int calls = 0;
    QThread* thread = nullptr;
};

ZCallback StoppedCallback(StopWatcher& watcher)
{
    return ZCallback(new ZCallback0<StopWatcher>(&watcher, &StopWatcher::OnStopped));
}

// Stands in for the data-engine controller's worker.
_ThreadWithMessageQueueQT* sEngineWorker = nullptr;
_ThreadWithMessageQueueQT* EngineWorker()
{
    return sEngineWorker;
}

TEST_F(DispatchTest, PingReachesTheTestHandlerAndTheReplyTheOutput)
{
    EXPECT_EQ(Dispatch(R"({"requestId":"r1","object":"TestHandler","method":"ping"})"),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mOutput.Parsed(0),
              JsonValue::parse(R"({"responseId":"r1","result":"complete","jsonrpc":"2.0"})"));
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 1; }));
    EXPECT_EQ(DispatchRequestToEngine(R"({"requestId":"r2","object":"TestHandler","method":"ping"})"), 0);
    ASSERT_TRUE(WaitForReplies(2));
}

struct RefusalCase
{
    std::string text;
    int result;
    std::string logged;
};

TEST_F(DispatchTest, UnreadableOrUnroutableRequestsGetTheirCodeAndLogLineAndNoReply)
{
    const RefusalCase cases[] = {
        {"not json", 2, "Error parsing json: 1:2: syntax_error\n   not json\n    ^"},
        {"", 2, "Error parsing json: 1:1: no_read_input"},
        {R"({"requestId":1,"object":"TestHandler"})", 2, "expected_quote"},
        {R"({"version":"7","object":"TestHandler","method":"ping"})", 2, "unknown_key"},
        {R"({"object":"TestHandler","params":)" + std::string(50000, '['), 2, "exceeded_max_depth"},
        {R"({"object":"TestHandler","params":[1e99999]})", 2, "syntax_error"},
        {"{\"object\":\"Test\xFFHandler\"}", 2, "syntax_error"},
        {R"({"object":"NoSuchHandler"})", 7,
         "ThreadDispatcher::DispatchRequest, unknown object name, NoSuchHandler"},
        {R"({"object":"testhandler"})", 7,
         "ThreadDispatcher::DispatchRequest, unknown object name, testhandler"},
        {R"({"requestId":"x"})", 7, "ThreadDispatcher::DispatchRequest, unknown object name, "},
        {R"({"object":"CameraHandler"})", 7,
         "ThreadDispatcher::DispatchRequest: missing enumerated value for handle function pointer list, "
         "value = 1"},
        {R"({"object":"WorkbookHandler"})", 7,
         "ThreadDispatcher::DispatchRequest: missing enumerated value for handle function pointer list, "
         "value = 16"},
    };
    for (const RefusalCase& c : cases) {
        LogCapture log;
        EXPECT_EQ(Dispatch(c.text), c.result) << c.logged;
        ASSERT_EQ(log.Lines().size(), 1) << c.logged;
        EXPECT_TRUE(log.Lines()[0].contains(QString::fromStdString(c.logged)))
            << log.Lines()[0].toStdString();
    }
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
    EXPECT_EQ(mDispatcher->IdleWorkerCount(), 0);
    // Replies come back in order through the GUI queue: the only one is the ping's.
    ASSERT_EQ(Dispatch(Envelope("after", "TestHandler", "ping")), 0);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mOutput.texts.size(), 1u);
}

// The engine's own objects, and those that drive its hardware, which its polls add and delete.
TEST_F(DispatchTest, EngineObjectsRunOnTheEngineWorkerOnly)
{
    const char* const objects[] = {"DataEngineHandler", "SensorHandler",         "SignalGeneratorHandler",
                                   "VentiqHandler",     "RovanAccessoryHandler", "ViewModelHandler",
                                   "WorkbookHandler"};
    for (const char* object : objects) {
        ASSERT_TRUE(mDispatcher->SetRequestFunction(object, &GatedHandler)) << object;
    }
    EXPECT_FALSE(mDispatcher->SetRequestFunction("NoSuchHandler", &GatedHandler));
    {
        LogCapture log;
        EXPECT_EQ(Dispatch(Envelope("w0", "WorkbookHandler", "answer", "w0")), 7);
        EXPECT_TRUE(log.Contains("ThreadDispatcher::DispatchRequest: no worker thread found"));
    }

    _ThreadWithMessageQueueQT engine;
    engine.Start();
    sEngineWorker = &engine;
    ThreadDispatcher::SetEngineWorkerSource(&EngineWorker);
    std::size_t replies = 0;
    for (const char* object : objects) {
        const std::string gate = std::string("w-") + object;
        Gates::Instance().Open(gate);
        EXPECT_EQ(Dispatch(Envelope(gate, object, "answer", gate)), 0) << object;
        ASSERT_TRUE(WaitForReplies(++replies)) << object;
        EXPECT_EQ(Gates::Instance().ThreadOf(gate), engine.Thread()) << object;
        EXPECT_EQ(mOutput.Parsed(replies - 1)["responseId"], gate);
    }
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
    EXPECT_EQ(mDispatcher->IdleWorkerCount(), 0);
    sEngineWorker = nullptr;
}

TEST_F(DispatchTest, ConcurrentRequestsGetTheirOwnWorkersAndIdleOnesAreReusedOldestFirst)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    ASSERT_EQ(Dispatch(Envelope("a", "UserHandler", "answer", "a")), 0);
    ASSERT_EQ(Dispatch(Envelope("b", "UserHandler", "answer", "b")), 0);
    ASSERT_TRUE(WaitFor([] { return Gates::Instance().Arrived("a") && Gates::Instance().Arrived("b"); }));
    QThread* threadA = Gates::Instance().ThreadOf("a");
    QThread* threadB = Gates::Instance().ThreadOf("b");
    EXPECT_NE(threadA, threadB);
    EXPECT_EQ(mDispatcher->InFlightCount(), 2);

    Gates::Instance().Open("b");
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 1; }));
    Gates::Instance().Open("a");
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 2; }));
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.Parsed(0)["responseId"], "b");

    Gates::Instance().Open("c");
    ASSERT_EQ(Dispatch(Envelope("c", "UserHandler", "answer", "c")), 0);
    ASSERT_TRUE(WaitForReplies(3));
    EXPECT_EQ(Gates::Instance().ThreadOf("c"), threadB);
}

TEST_F(DispatchTest, StopWithNothingInFlightRunsTheStoppedCallbackOncePerStop)
{
    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    ThreadDispatcher::Stop();
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
    EXPECT_EQ(watcher.thread, QThread::currentThread());

    LogCapture log;
    EXPECT_EQ(Dispatch(Envelope("late", "TestHandler", "ping")), 7);
    EXPECT_EQ(Dispatch("not json"), 7);
    EXPECT_EQ(DispatchRequestToEngine(R"({"object":"NoSuchHandler"})"), 7);
    EXPECT_TRUE(log.Lines().isEmpty());

    ThreadDispatcher::Stop();
    ThreadDispatcher::Stop();
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 2; }));
    EXPECT_FALSE(WaitFor([&] { return watcher.calls > 2; }, 50));
}

TEST_F(DispatchTest, StopAndDestroyWaitForRequestsInFlight)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    ASSERT_EQ(Dispatch(Envelope("slow", "UserHandler", "answer", "slow")), 0);
    ThreadDispatcher::Stop();
    ThreadDispatcher::DestroyInstance();
    EXPECT_EQ(ThreadDispatcher::GetInstance(), mDispatcher);
    EXPECT_EQ(Dispatch(Envelope("refused", "TestHandler", "ping")), 7);
    EXPECT_FALSE(WaitFor([&] { return watcher.calls > 0; }, 50));

    Gates::Instance().Open("slow");
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mOutput.Parsed(0)["responseId"], "slow");
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
    EXPECT_EQ(DispatchRequestToEngine(Envelope("refused", "TestHandler", "ping")), 7);
}

TEST_F(DispatchTest, StopFromAnotherThreadRunsTheStoppedCallbackOnTheGuiThread)
{
    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    std::unique_ptr<QThread> other(QThread::create([] { ThreadDispatcher::Stop(); }));
    other->start();
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
    other->wait();
    EXPECT_EQ(watcher.thread, QThread::currentThread());
}

// The page may reuse a request id or send none: every request is still tracked until it answers.
class DuplicateIds : public DispatchTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DuplicateIds, StopWaitsForEveryRequestThatShareAnId)
{
    const std::string id = GetParam();
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    ASSERT_EQ(Dispatch(Envelope(id, "UserHandler", "answer", "first")), 0);
    ASSERT_EQ(Dispatch(Envelope(id, "UserHandler", "answer", "second")), 0);
    EXPECT_EQ(mDispatcher->InFlightCount(), 2);

    Gates::Instance().Open("first");
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mDispatcher->InFlightCount(), 1);
    ThreadDispatcher::Stop();
    EXPECT_FALSE(WaitFor([&] { return watcher.calls > 0; }, 50));

    Gates::Instance().Open("second");
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
    ASSERT_EQ(mOutput.texts.size(), 2u);
    EXPECT_EQ(mOutput.Parsed(1), JsonValue({{"responseId", id}, {"result", "second"}, {"jsonrpc", "2.0"}}));
    EXPECT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Ids, DuplicateIds, ::testing::Values("same", ""));

TEST_F(DispatchTest, ThrowingRequestFunctionIsLoggedAndReleasesItsWorker)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    Gates::Instance().Open("t");
    LogCapture log;
    ASSERT_EQ(Dispatch(Envelope("t", "UserHandler", "throw", "t")), 0);
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 1; }));
    EXPECT_TRUE(log.Contains("Exception caught: boom"));
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);

    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    // The same worker serves again.
    Gates::Instance().Open("after");
    ASSERT_EQ(Dispatch(Envelope("after", "UserHandler", "answer", "after")), 0);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(Gates::Instance().ThreadOf("after"), Gates::Instance().ThreadOf("t"));
    EXPECT_EQ(mOutput.Parsed(0)["responseId"], "after");
    ThreadDispatcher::Stop();
    ASSERT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
}

// A request function that returns without answering, or whose reply cannot be written, can never be
// answered once every copy of its completion is gone: it must not keep a stop from completing.
class UnansweredRequests : public DispatchTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UnansweredRequests, LeaveTheBookkeepingSoAStopCompletes)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    Gates::Instance().Open("u");
    ASSERT_EQ(Dispatch(Envelope("u", "UserHandler", GetParam(), "u")), 0);
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));

    StopWatcher watcher;
    mDispatcher->SetStoppedCallback(StoppedCallback(watcher));
    ThreadDispatcher::Stop();
    EXPECT_TRUE(WaitFor([&] { return watcher.calls == 1; }));
    EXPECT_TRUE(mOutput.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, UnansweredRequests, ::testing::Values("silent", "unwritable"));

TEST_F(DispatchTest, SecondAnswerReachesTheOutputWithoutTouchingTheBookkeeping)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    Gates::Instance().Open("twice");
    ASSERT_EQ(Dispatch(Envelope("twice", "UserHandler", "answerTwice", "twice")), 0);
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.texts[0], mOutput.texts[1]);
    EXPECT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 1; }));
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
}

TEST_F(DispatchTest, WorkerThatAnsweredEarlyIsNotReusedWhileItStillWorks)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    Gates::Instance().Open("early");
    ASSERT_EQ(Dispatch(Envelope("early", "UserHandler", "answerEarly", "early")), 0);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
    EXPECT_EQ(mDispatcher->IdleWorkerCount(), 0);

    // Served at once on another worker, not queued behind the one still working.
    Gates::Instance().Open("next");
    ASSERT_EQ(Dispatch(Envelope("next", "UserHandler", "answer", "next")), 0);
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_NE(Gates::Instance().ThreadOf("next"), Gates::Instance().ThreadOf("early"));

    Gates::Instance().Open("early-end");
    EXPECT_TRUE(WaitFor([&] { return mDispatcher->IdleWorkerCount() == 2; }));
}

// The engine's teardown holds pooled requests off: the hold waits for the one that runs, even after
// it answered, and keeps the next one waiting until it is released.
TEST_F(DispatchTest, AHoldWaitsForRunningPooledRequestsAndKeepsNewOnesWaiting)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    ASSERT_EQ(Dispatch(Envelope("running", "UserHandler", "answerEarly", "running")), 0);
    ASSERT_TRUE(WaitFor([] { return Gates::Instance().Arrived("running"); }));
    std::atomic<bool> held{false};
    std::thread holder([&] {
        ThreadDispatcher::HoldPooledRequests();
        held.store(true);
    });
    ASSERT_TRUE(WaitFor([] { return ThreadDispatcher::IsHoldingPooledRequests(); }));
    Gates::Instance().Open("running");
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_FALSE(held.load()) << "the request has answered but is still at work";

    Gates::Instance().Open("next");
    ASSERT_EQ(Dispatch(Envelope("next", "UserHandler", "answer", "next")), 0);
    Gates::Instance().Open("running-end");
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    holder.join();
    EXPECT_FALSE(Gates::Instance().Arrived("next"));
    EXPECT_EQ(mOutput.texts.size(), 1u);

    ThreadDispatcher::ReleasePooledRequests();
    EXPECT_FALSE(ThreadDispatcher::IsHoldingPooledRequests());
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(mOutput.Parsed(1)["responseId"], "next");
}

// The worker answers again while this thread destroys the dispatcher and waits for it: neither may
// wait for the other for ever.
TEST_F(DispatchTest, DestroyingWhileABusyWorkerAnswersAgainDoesNotDeadlock)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &GatedHandler));
    Gates::Instance().Open("late");
    ASSERT_EQ(Dispatch(Envelope("late", "UserHandler", "answerAgainLater", "late")), 0);
    ASSERT_TRUE(WaitForReplies(1));
    EXPECT_EQ(mDispatcher->BusyWorkerCount(), 1);
    Gates::Instance().Open("late-end");
    ThreadDispatcher::DestroyInstance();
    EXPECT_EQ(ThreadDispatcher::GetInstance(), nullptr);
}

TEST_F(DispatchTest, RequestThatItsWorkerRefusesDoesNotStayInFlight)
{
    ASSERT_TRUE(mDispatcher->SetRequestFunction("DataEngineHandler", &GatedHandler));
    _ThreadWithMessageQueueQT engine;
    engine.Start();
    engine.SetQuitting();
    sEngineWorker = &engine;
    ThreadDispatcher::SetEngineWorkerSource(&EngineWorker);
    EXPECT_EQ(Dispatch(Envelope("lost", "DataEngineHandler", "answer", "lost")), 0);
    EXPECT_EQ(mDispatcher->InFlightCount(), 0);
    sEngineWorker = nullptr;
}

} // namespace
