#include "platform/audio/QtAudioCapture.h"

#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The test machines have no sound input: the layer must answer "not available" once and open nothing.
TEST(QtAudioCaptureTest, WithoutADeviceNothingOpensAndTheLogSaysSoOnce)
{
    LogCapture log;
    QtAudioCapture capture;
    if (capture.IsAvailable()) {
        GTEST_SKIP() << "this computer has a sound input";
    }
    std::atomic<int> blocks{0};
    EXPECT_TRUE(capture.SampleRates().isEmpty());
    EXPECT_FALSE(capture.Start(44100, [&](const float*, std::size_t) { ++blocks; }));
    EXPECT_FALSE(capture.IsRunning());
    EXPECT_FALSE(capture.IsAvailable());
    capture.Stop();
    EXPECT_EQ(blocks.load(), 0);
    EXPECT_EQ(log.Count("Sound input: not available"), 1);
}

// Where a sound input is listed, it either opens and delivers blocks until stop joins its thread, or
// says in the log why it did not open.
TEST(QtAudioCaptureTest, WithADeviceBlocksArriveUntilStop)
{
    QtAudioCapture capture;
    if (!capture.IsAvailable()) {
        GTEST_SKIP() << "this computer has no sound input";
    }
    LogCapture log;
    std::atomic<int> blocks{0};
    if (!capture.Start(44100, [&](const float*, std::size_t count) { blocks += count > 0 ? 1 : 0; })) {
        EXPECT_FALSE(capture.IsRunning());
        EXPECT_TRUE(log.Contains("Sound input:"));
        return;
    }
    EXPECT_TRUE(WaitFor([&] { return blocks.load() > 2; }));
    capture.Stop();
    EXPECT_FALSE(capture.IsRunning());
}

} // namespace
