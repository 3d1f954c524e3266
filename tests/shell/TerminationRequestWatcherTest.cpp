#include "platform/process/TerminationRequestWatcher.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

TEST(TerminationRequestWatcher, SignalKeepsErrnoAndReachesTheEventLoop)
{
    TerminationRequestWatcher watcher;
    ASSERT_TRUE(watcher.IsInstalled());
    int received = 0;
    QObject::connect(&watcher, &TerminationRequestWatcher::terminationRequested,
                     [&](int number) { received = number; });

    // The handler runs inside raise(): the interrupted code's errno must survive it.
    errno = EDOM;
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(WaitFor([&] { return received == SIGTERM; }));
}

TEST(TerminationRequestWatcher, ManySignalsUnreadDoNotBlockTheHandler)
{
    TerminationRequestWatcher watcher;
    ASSERT_TRUE(watcher.IsInstalled());
    int received = 0;
    QObject::connect(&watcher, &TerminationRequestWatcher::terminationRequested, [&](int) { ++received; });
    // Far more than the socket holds while nobody reads: the handler must drop, not wait.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(std::raise(SIGINT), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return received > 0; }));
}

} // namespace
