#include "core/power/IIdleTimeSource.h"
#include "core/power/ZInactivityListener.h"

#include "support/WaitFor.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Input and clock times set by the test; counts how often the input time was asked for.
class FakeIdleSource : public IIdleTimeSource
{
public:
    bool GetLastInputTick(uint32_t& tick) override
    {
        ++calls;
        if (fail) {
            return false;
        }
        tick = lastInput;
        return true;
    }
    uint32_t GetTickCount() override { return now; }

    std::atomic<uint32_t> lastInput{0};
    std::atomic<uint32_t> now{0};
    std::atomic<bool> fail{false};
    std::atomic<int> calls{0};
};

TEST(InactivityListener, FlagFollowsTheInputTime)
{
    FakeIdleSource source;
    source.now = 31000;
    ZInactivityListener listener(&source);
    listener.SetPeriod(1);
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }));
    source.lastInput = 30999; // one mouse movement
    ASSERT_TRUE(WaitFor([&] { return !listener.IsInactive(); }));
}

TEST(InactivityListener, ComparisonSurvivesTheTickCountWrapping)
{
    struct Case
    {
        uint32_t lastInput;
        uint32_t now;
        bool inactive;
    };
    const Case cases[] = {
        {0xFFFFFF00u, 0xFFFFFF10u, false},
        {0xFFFFFF00u, 0x00000010u, false}, // wrapped 272 ms after the input
        {0xFFFFFF00u, 0xFFFFFF00u + 30000u, false},
        {0xFFFFFF00u, 0xFFFFFF00u + 30001u, true},
        {1000u, 40000u, true},
    };
    FakeIdleSource source;
    ZInactivityListener listener(&source);
    listener.SetPeriod(60000); // the test drives the checks
    for (const Case& c : cases) {
        source.lastInput = c.lastInput;
        source.now = c.now;
        listener.CheckInactivity();
        EXPECT_EQ(listener.IsInactive(), c.inactive) << c.lastInput << " " << c.now;
    }
}

TEST(InactivityListener, DisabledOrFailingChecksKeepTheFlag)
{
    FakeIdleSource source;
    source.now = 100000;
    ZInactivityListener listener(&source);
    listener.SetPeriod(60000);
    listener.CheckInactivity();
    ASSERT_TRUE(listener.IsInactive());

    source.fail = true;
    source.lastInput = 100000;
    listener.CheckInactivity();
    EXPECT_TRUE(listener.IsInactive());

    source.fail = false;
    listener.SetThresholdSeconds(0);
    listener.CheckInactivity();
    EXPECT_TRUE(listener.IsInactive());
    listener.SetThresholdSeconds(30);
    listener.CheckInactivity();
    EXPECT_FALSE(listener.IsInactive());

    ZInactivityListener withoutSource(nullptr);
    withoutSource.CheckInactivity();
    EXPECT_FALSE(withoutSource.IsInactive());
}

TEST(InactivityListener, ResetHoldsOffForOneThresholdTime)
{
    FakeIdleSource source;
    source.now = 500000;
    ZInactivityListener listener(&source);
    listener.SetThresholdSeconds(1);
    listener.SetPeriod(1);
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }));
    listener.ResetActivity();
    QElapsedTimer sinceReset;
    sinceReset.start();
    EXPECT_FALSE(listener.IsInactive());
    ASSERT_TRUE(WaitFor([&] { return listener.IsInactive(); }));
    // A thousand checks one millisecond apart passed over the input time first.
    EXPECT_GE(sinceReset.elapsed(), 900);
}

TEST(InactivityListener, DestructionNeverWaitsOnTheThread)
{
    FakeIdleSource source;
    for (int i = 0; i < 20; ++i) {
        // A long period: destruction interrupts the pause instead of sitting it out.
        ZInactivityListener slow(&source);
        slow.SetPeriod(3600 * 1000);
        // A tight period: destruction meets the thread in the middle of its checks.
        ZInactivityListener busy(&source);
        busy.SetPeriod(1);
        busy.SetThresholdSeconds(1);
        busy.ResetActivity();
    }
    SUCCEED();
}

} // namespace
