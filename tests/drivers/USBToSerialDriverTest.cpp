/*
 * Exercises a USB-to-serial bridge against a simulated chip. A data thread moves bytes from the
 * chip's bulk reads into a FIFO, from which ReadData takes them, while settings, purges and writes
 * go straight to the chip. Because the thread runs alongside the test, checks on held bytes first
 * wait until the chip is drained and the thread is back in its read. Bridges built with false have
 * no data thread, which leaves the recorded requests and status polls to the call under test.
 */
#include "BytePattern.h"
#include "drivers/serial/USBToSerialDriver.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedUsbSerialBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Request = SimulatedUsbSerialBridge::Request;

// A bridge bound to a simulated chip, its data thread running, as the hardware root makes it.
class USBToSerialDriverTest : public testing::Test
{
protected:
    USBToSerialDriverTest() { mBridge->SetUsbDriver(&mChip); }
    // Ends the data thread while the chip it reads from still exists. A test that has already
    // reset the bridge makes this a no-op.
    ~USBToSerialDriverTest() override { mBridge.reset(); }

    // Everything the chip's line received has gone through the data thread.
    bool ChipDrained()
    {
        return WaitFor([this] { return mChip.DrainedWithReaderWaiting(); });
    }

    // Gathers partial reads until enough bytes have come or WaitFor gives up. A shortfall is
    // returned as it is, for the caller's comparison to show.
    QByteArray ReadAll(int expected)
    {
        QByteArray got;
        char buffer[4096];
        WaitFor([&] {
            int count = 0;
            EXPECT_TRUE(mBridge->ReadData(buffer, sizeof buffer, &count, 20));
            got.append(buffer, count);
            return got.size() >= expected;
        });
        return got;
    }

    SimulatedUsbSerialBridge mChip;
    std::unique_ptr<USBToSerialDriver> mBridge = std::make_unique<USBToSerialDriver>(true);
};

TEST_F(USBToSerialDriverTest, ConfigureSendsTheChipItsRate)
{
    // Rates 9600 and 38400 are sent as they are with 0x11. The others go as a divisor with 0x12,
    // which fits 750000 / rate rounded down: 115200 gives 6.51, sent as 6, and 57600 gives 13. A
    // rate of 1000000 gives 0 and 10 gives 75000, above 65535, so both fail after the first two
    // requests are already out.
    const struct
    {
        unsigned rate;
        bool ok;
        QVector<Request> requests;
    } cases[] = {
        {9600, true, {{0x16, 1}, {0x13, 1}, {0x11, 9600}, {0x10, 0}}},
        {38400, true, {{0x16, 1}, {0x13, 1}, {0x11, 38400}, {0x10, 0}}},
        {115200, true, {{0x16, 1}, {0x13, 1}, {0x12, 6}, {0x10, 0}}},
        {125000, true, {{0x16, 1}, {0x13, 1}, {0x12, 6}, {0x10, 0}}},
        {57600, true, {{0x16, 1}, {0x13, 1}, {0x12, 13}, {0x10, 0}}},
        {4800, true, {{0x16, 1}, {0x13, 1}, {0x12, 156}, {0x10, 0}}},
        {0, false, {{0x16, 1}, {0x13, 1}}},
        // Divisors of 0 and past 16 bits cannot be sent.
        {1000000, false, {{0x16, 1}, {0x13, 1}}},
        {10, false, {{0x16, 1}, {0x13, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SimulatedUsbSerialBridge chip;
        USBToSerialDriver bridge(false);
        bridge.SetUsbDriver(&chip);
        LogCapture log;
        EXPECT_EQ(bridge.Configure(c.rate, 0, 8, 1), c.ok);
        EXPECT_EQ(chip.ReceivedRequests(), c.requests);
        EXPECT_TRUE(log.Contains(QStringLiteral("Set Flow Control: RTS=1, CTS=0")));
    }
}

TEST_F(USBToSerialDriverTest, ARefusedSettingLeavesTheReceivedBytes)
{
    mChip.ReceiveOnLine("kept");
    ASSERT_TRUE(ChipDrained());
    mChip.RefuseRequest(0x13);
    EXPECT_FALSE(mBridge->Configure(9600, 0, 8, 1));
    // Configure stops at the first refusal, so neither the rate nor the closing 0x10 follows.
    EXPECT_EQ(mChip.ReceivedRequests(), (QVector<Request>{{0x16, 1}}));
    EXPECT_EQ(ReadAll(4), QByteArray("kept"));
}

// Bytes come out in order and complete, however the chip splits them into bulk reads.
TEST_F(USBToSerialDriverTest, DeliversTheLineInOrderAtAnyReadBoundary)
{
    mChip.SetReadPieces({1, 7, 2048, 3, 513, 2000, 64});
    QByteArray sent;
    QByteArray got;
    // The rounds add up to 207,030 bytes, over three times what the FIFO holds, so its space is
    // reused. Reading each piece back before the next keeps the fill below the overflow limit.
    for (int round = 0; round < 20; ++round) {
        const QByteArray piece = BytePattern(10000 + round * 37, round);
        sent += piece;
        mChip.ReceiveOnLine(piece);
        got += ReadAll(piece.size());
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
}

TEST_F(USBToSerialDriverTest, AWaitingReadReturnsOnceEnoughHasCome)
{
    char buffer[100];
    int count = -1;
    EXPECT_TRUE(mBridge->ReadData(buffer, 100, &count, 30));
    // A read that times out with nothing received is a success with a count of 0, not an error.
    EXPECT_EQ(count, 0);

    // The deadline is far beyond the test's own: only the data thread's wake-up ends this read.
    std::atomic<int> waited{-1};
    std::thread reader([&] {
        int n = 0;
        mBridge->ReadData(buffer, 100, &n, 600000);
        waited = n;
    });
    mChip.ReceiveOnLine(BytePattern(60));
    mChip.ReceiveOnLine(BytePattern(40, 60));
    EXPECT_TRUE(WaitFor([&] { return waited >= 0; }, 10000));
    // Frees the reader if the wake-up never came; otherwise the join would hang the test run.
    if (waited < 0) {
        mBridge->StopThread();
    }
    reader.join();
    EXPECT_EQ(waited, 100);
}

// With 65,520 bytes held a chunk must leave ten bytes free; one that does not is dropped, the rest
// of the device's bytes are thrown away until the consumer has drained the FIFO, which one read then
// reports.
TEST_F(USBToSerialDriverTest, OverflowDropsChunksAndIsReportedOnceDrained)
{
    LogCapture log;
    const QByteArray held = BytePattern(65520);
    mChip.ReceiveOnLine(held);
    ASSERT_TRUE(ChipDrained());
    // 65,520 + 5 + 10 is 65,535, which still fits; the X after it would make 65,536 and is
    // dropped. Draining between the sends keeps them in separate chunks, as a merged "12345X"
    // would be dropped whole.
    mChip.ReceiveOnLine("12345");
    ASSERT_TRUE(ChipDrained());
    mChip.ReceiveOnLine("X");
    ASSERT_TRUE(ChipDrained());
    EXPECT_TRUE(log.Contains(QStringLiteral("UsbToSerial Data thread overflow")));
    mChip.ReceiveOnLine("lost");
    ASSERT_TRUE(ChipDrained());

    // Reads succeed as long as held bytes remain, so nothing accepted before the overflow is lost.
    // The failure comes once, on the first read of the empty FIFO, and "again" below shows that
    // reception has resumed.
    EXPECT_EQ(ReadAll(65525), held + "12345");
    char buffer[16];
    int count = -1;
    EXPECT_FALSE(mBridge->ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("ReadData failed due to overflow")));
    EXPECT_TRUE(mBridge->ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);

    mChip.ReceiveOnLine("again");
    EXPECT_EQ(ReadAll(5), QByteArray("again"));
}

TEST_F(USBToSerialDriverTest, PurgeRxEmptiesTheFifoAndForgetsAnOverflow)
{
    // More than the 65,525 bytes that fit, so an overflow is pending however the chip splits them.
    // Without the purge clearing it, the read below would fail.
    mChip.ReceiveOnLine(BytePattern(65530));
    ASSERT_TRUE(ChipDrained());
    mBridge->PurgeRx();
    EXPECT_EQ(mChip.ReceivedRequests().last(), (Request{0x19, 1}));
    char buffer[16];
    int count = -1;
    EXPECT_TRUE(mBridge->ReadData(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);
    mChip.ReceiveOnLine("fresh");
    EXPECT_EQ(ReadAll(5), QByteArray("fresh"));
    mBridge->PurgeTx();
    EXPECT_EQ(mChip.ReceivedRequests().last(), (Request{0x19, 2}));
}

TEST_F(USBToSerialDriverTest, WritesGoOutOnTheLineAndFailuresAreKept)
{
    EXPECT_TRUE(mBridge->WriteData("abc", 3));
    EXPECT_EQ(mBridge->GetWriteError(), 0);
    EXPECT_EQ(mChip.SentOnLine(), QByteArray("abc"));

    // The chip takes two of the four bytes, and a partial write counts as failed. The error stays
    // readable until a later write succeeds and sets it back to 0.
    mChip.ShortenNextWrite(2);
    EXPECT_FALSE(mBridge->WriteData("defg", 4));
    EXPECT_EQ(mBridge->GetWriteError(), USBToSerialDriver::kWriteFailed);
    EXPECT_TRUE(mBridge->WriteData("h", 1));
    EXPECT_EQ(mBridge->GetWriteError(), 0);

    mChip.Unplug();
    EXPECT_FALSE(mBridge->WriteData("i", 1));
    EXPECT_EQ(mBridge->GetWriteError(), USBToSerialDriver::kWriteFailed);
}

TEST_F(USBToSerialDriverTest, FlushPollsTheStatusUntilSentOrTenTimes)
{
    // Flush stops at the first poll that reports everything sent, so three unsent answers cost
    // four polls. With -1 the chip never reports it, and the limit of ten ends the loop.
    const struct
    {
        int unsentPolls;
        int polls;
    } cases[] = {{0, 1}, {3, 4}, {-1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unsentPolls);
        SimulatedUsbSerialBridge chip;
        USBToSerialDriver bridge(false);
        bridge.SetUsbDriver(&chip);
        chip.SetUnsentPolls(c.unsentPolls);
        bridge.Flush();
        EXPECT_EQ(chip.StatusPolls(), c.polls);
    }
}

TEST_F(USBToSerialDriverTest, UnboundBridgeRunsOnTheNullDriver)
{
    // With no chip bound, GetUsbDriver reports null although calls are still answered: IsOpen and
    // OpenPort succeed, while Open and whatever needs a real chip fail.
    USBToSerialDriver bridge(true);
    EXPECT_EQ(bridge.GetUsbDriver(), nullptr);
    EXPECT_TRUE(bridge.IsOpen());
    EXPECT_TRUE(bridge.OpenPort(QStringLiteral("anything")));
    EXPECT_FALSE(bridge.Open());
    EXPECT_TRUE(bridge.GetPortName().isEmpty());
    EXPECT_FALSE(bridge.Configure(9600, 0, 8, 1));
    EXPECT_FALSE(bridge.WriteData("x", 1));
    EXPECT_FALSE(bridge.StartReceiveThread(nullptr));
    bridge.SetUsbDriver(&mChip);
    EXPECT_EQ(bridge.GetUsbDriver(), &mChip);
    bridge.SetUsbDriver(nullptr);
    EXPECT_EQ(bridge.GetUsbDriver(), nullptr);
}

// The data thread is blocked in a read that would never end on its own: stopping aborts it and
// joins, whether through the hardware root's Stop or the destructor.
TEST_F(USBToSerialDriverTest, StoppingFreesADataThreadBlockedInARead)
{
    for (const bool viaStop : {true, false}) {
        SCOPED_TRACE(viaStop);
        SimulatedUsbSerialBridge chip;
        chip.SetReadTimeout(-1);
        auto bridge = std::make_unique<USBToSerialDriver>(true);
        bridge->SetUsbDriver(&chip);
        // Makes sure the thread is inside the endless read before the stop; a stop that came
        // earlier would not test the abort.
        ASSERT_TRUE(WaitFor([&] { return chip.DrainedWithReaderWaiting(); }));
        std::atomic<bool> done{false};
        // Stopping runs on its own thread so that a hang shows up as a timeout. In that case the
        // bytes sent below end the read and let the join finish.
        std::thread stopper([&] {
            if (viaStop) {
                bridge->Stop();
                EXPECT_FALSE(bridge->isRunning());
            }
            bridge.reset();
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, 10000));
        if (!done) {
            chip.ReceiveOnLine("unblock");
        }
        stopper.join();
        // Binding sends no requests, so this first one comes from stopping. On an empty list
        // value(0) yields a default Request instead of reading out of range.
        EXPECT_EQ(chip.ReceivedRequests().value(0), (Request{0x10, 0}));
    }
}

// An unplugged chip fails its reads: the pipe is reset and the thread naps until the root deletes
// the bridge.
TEST_F(USBToSerialDriverTest, AnUnpluggedChipResetsThePipeUntilTheBridgeGoes)
{
    mChip.Unplug();
    // More than a dozen resets show that the thread keeps retrying and does not give up after the
    // first failed read. The consumer sees no error meanwhile, just empty reads.
    EXPECT_TRUE(WaitFor([&] { return mChip.PipeResets() > 12; }));
    char buffer[4];
    int count = -1;
    EXPECT_TRUE(mBridge->ReadData(buffer, sizeof buffer, &count, 10));
    EXPECT_EQ(count, 0);
    mBridge.reset();
}

} // namespace
