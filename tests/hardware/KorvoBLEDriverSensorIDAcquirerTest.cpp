/*
 * Checks how an acquirer gathers one sensor id per channel and when it calls itself complete. Ids
 * arrive through OnSensorID or are put in place with SetChannelSensorId, and completion follows
 * the index of the latest in-range report, not how many channels are filled. The last test covers
 * the link to a driver, whose mHandler points back at the acquirer while attached.
 */
#include "hardware/KorvoBLEDriverSensorIDAcquirer.h"

#include "hardware/RootFakes.h"

#include <gtest/gtest.h>

namespace {

TEST(KorvoBLEDriverSensorIDAcquirerTest, TheCompletionChannelCompletesAndOtherIndexesAreIgnored)
{
    KorvoBLEDriverSensorIDAcquirer acquirer;
    acquirer.SetChannelCount(4);
    acquirer.SetCompletionIndex(2);
    acquirer.SetChannelSensorId(3, 2082);

    acquirer.OnSensorID(0, 2041);
    acquirer.OnSensorID(1, 2097);
    EXPECT_FALSE(acquirer.IsComplete());
    acquirer.OnSensorID(2, 2501);
    EXPECT_TRUE(acquirer.IsComplete());
    // Device-given indexes outside the channels change nothing.
    acquirer.OnSensorID(5, 7);
    acquirer.OnSensorID(-1, 7);
    // The first index past the end: a count of 4 gives channels 0 to 3.
    acquirer.OnSensorID(4, 7);
    EXPECT_TRUE(acquirer.IsComplete());

    EXPECT_EQ(acquirer.GetChannelCount(), 4);
    EXPECT_EQ(acquirer.GetChannelSensorId(0), 2041);
    EXPECT_EQ(acquirer.GetChannelSensorId(1), 2097);
    EXPECT_EQ(acquirer.GetChannelSensorId(2), 2501);
    EXPECT_EQ(acquirer.GetChannelSensorId(3), 2082);
    EXPECT_EQ(acquirer.GetChannelSensorId(4), -1);
    EXPECT_EQ(acquirer.GetChannelSensorId(-1), -1);

    // A later report of another channel leaves the acquisition incomplete again.
    acquirer.OnSensorID(1, 2097);
    EXPECT_FALSE(acquirer.IsComplete());
}

TEST(KorvoBLEDriverSensorIDAcquirerTest, ChannelCountsAreKeptWithinTheFourSlots)
{
    KorvoBLEDriverSensorIDAcquirer acquirer;
    EXPECT_EQ(acquirer.GetChannelCount(), 0);
    EXPECT_EQ(acquirer.GetChannelSensorId(0), -1);
    acquirer.SetChannelCount(9);
    EXPECT_EQ(acquirer.GetChannelCount(), 4);
    // The count of 9 was cut to 4, so index 4 has no slot and the report is dropped.
    acquirer.OnSensorID(4, 7);
    EXPECT_EQ(acquirer.GetChannelSensorId(4), -1);
    acquirer.SetChannelCount(-3);
    EXPECT_EQ(acquirer.GetChannelCount(), 0);
    // There is no slot for either index, so the test asks just that the calls return.
    acquirer.SetChannelSensorId(7, 1);
    acquirer.SetChannelSensorId(-1, 1);
}

TEST(KorvoBLEDriverSensorIDAcquirerTest, ItLeavesTheDriverWhenDetachedOrGone)
{
    ReceiverDriver driver;
    {
        KorvoBLEDriverSensorIDAcquirer acquirer;
        acquirer.AttachDriver(&driver);
        EXPECT_EQ(driver.mHandler, &acquirer);
        acquirer.AttachDriver(nullptr);
        EXPECT_EQ(driver.mHandler, nullptr);
        // Attached again so that the destructor has to clear mHandler. The driver outlives the
        // acquirer and would otherwise keep a dangling pointer.
        acquirer.AttachDriver(&driver);
    }
    EXPECT_EQ(driver.mHandler, nullptr);
}

} // namespace
