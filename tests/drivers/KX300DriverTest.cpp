/*
 * Checks the KX300 drivers against simulated hardware, once over a serial line on a pseudo
 * terminal and once over a fake USB bus. Each fixture sets up the simulated device first and the
 * driver last. Commands go out through the driver, and the tests compare its results with what the
 * device recorded. Samples come the other way: the simulation streams them after a start command,
 * and the test polls until enough bytes came or a deadline passed.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/kx300/KX300Driver.h"
#include "drivers/serial/SerialPort.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/devices/SimulatedKX300.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The last byte is the complement of the eight-bit sum of the 31 bytes before it. With one entry
// the sum is 1 + 100 + 1 = 102 (0x66), so the good checksum is 0x99 and all 32 bytes add up to
// 0xFF. The bad block carries 0x66 itself, which cannot pass, as no byte equals its own
// complement.
QByteArray Kx300ConfigBlock(uint8_t entries, bool goodChecksum)
{
    QByteArray block(32, '\0');
    block[2] = char(entries);
    block[6] = 0;
    block[9] = char(100);
    block[13] = 1;
    uint8_t sum = 0;
    for (int i = 0; i < 31; ++i) {
        sum = uint8_t(sum + uint8_t(block[i]));
    }
    block[31] = char(goodChecksum ? uint8_t(~sum) : uint8_t(sum));
    return block;
}

// The block comes by value because SendCommand takes a writable buffer, and data() then points
// into this call's own copy. Byte 4 of the command repeats the length of 32 passed as an argument.
bool Kx300Configure(KX300Driver& driver, QByteArray block)
{
    const uint8_t cdb[6] = {0x0A, 0x80, 0, 0, 32, 0};
    return driver.SendCommand(cdb, true, reinterpret_cast<uint8_t*>(block.data()), 32, nullptr, 500);
}

// A KX300 at the far end of a pseudo terminal and a serial port opened on it.
class KX300SerialDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. The line has to exist in the
        // folder before the port can open it by name.
        ASSERT_TRUE(mFolder.isValid());
        mLine = std::make_unique<SimulatedKX300Line>(mFolder.path(), QStringLiteral("ttyKX0"));
        ASSERT_TRUE(mLine->IsValid());
        mPort = std::make_unique<SerialPort>(mPorts, QString(), QStringLiteral("ttyKX0"));
        ASSERT_TRUE(mPort->Open());
        mDriver = std::make_unique<KX300SerialDriver>(mPort.get());
    }

    // Members are destroyed from the bottom up, so the driver goes before the port whose raw
    // pointer it was given, and the folder goes last.
    QTemporaryDir mFolder;
    SimulatedSerialPorts mPorts{mFolder.path()};
    std::unique_ptr<SimulatedKX300Line> mLine;
    std::unique_ptr<SerialPort> mPort;
    std::unique_ptr<KX300Driver> mDriver;
};

TEST_F(KX300SerialDriverTest, ConnectIdentifiesWithOneByteAndChecksTheRevision)
{
    QString vendor;
    QString product;
    QString revision;
    EXPECT_TRUE(mDriver->Connect());
    EXPECT_TRUE(mDriver->Identify(&vendor, &product, &revision));
    EXPECT_EQ(vendor, QStringLiteral("LUMORA"));
    EXPECT_EQ(product, QStringLiteral("KX300 INTERFACE"));
    EXPECT_EQ(revision, QStringLiteral("U2.1"));
    const auto commands = mLine->Device().Commands();
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.first().cdb, QByteArray(1, '\x01'));

    // A reply that is not a KX300's fails the connection.
    mLine->Device().SetRevisionLetter('X');
    EXPECT_FALSE(mDriver->Connect());
}

TEST_F(KX300SerialDriverTest, ConfigurationReportsTheDeviceStatusAndStreamingFollowsStartAndStop)
{
    EXPECT_FALSE(Kx300Configure(*mDriver, Kx300ConfigBlock(1, false)));
    EXPECT_TRUE(Kx300Configure(*mDriver, Kx300ConfigBlock(1, true)));
    EXPECT_EQ(mLine->Device().Configuration(), Kx300ConfigBlock(1, true));

    mLine->Device().SetInput(0, 1.0);
    const uint8_t start[6] = {0x02, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mDriver->SendCommand(start, true, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(mDriver->IsStreaming());
    mLine->Stream(4);
    QByteArray got;
    uint8_t buffer[64];
    // Four samples of three bytes make 12. A read that finds nothing yet still has to succeed with
    // a count of 0, so the loop polls on.
    for (QDeadlineTimer deadline(5000); got.size() < 12 && !deadline.hasExpired();) {
        int count = 0;
        EXPECT_TRUE(mDriver->ReadStreamData(buffer, sizeof buffer, &count));
        got.append(reinterpret_cast<const char*>(buffer), count);
        QThread::msleep(1);
    }
    // Each sample is 0x10 and a signed 16-bit value, high byte first: 1.0 gives 0x0CCD, which is
    // 3277, about a tenth of 32767.
    EXPECT_EQ(got, QByteArray::fromHex("100ccd100ccd100ccd100ccd"));

    const uint8_t stop[6] = {0x05, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mDriver->SendCommand(stop, true, nullptr, 0, nullptr, 0));
    int count = 0;
    EXPECT_FALSE(mDriver->ReadStreamData(buffer, sizeof buffer, &count));
}

TEST(KX300DriverCodes, OutputCommandsClampTheirCodes)
{
    // Full scale lies at 5.0: for 2.5 the halves of 4095 and 32767 lose their fractions and give
    // 2047 and 16383. The DC code has the opposite sign to the voltage and stops at 32767 either
    // way. The amplitude code has no sign, and both negative inputs expect the full 4095.
    const struct
    {
        double volts;
        uint16_t amplitude;
        int16_t dc;
    } cases[] = {
        {-1.0, 4095, 6553}, {2.5, 2047, -16383}, {6.0, 4095, -32767}, {-6.0, 4095, 32767}, {0.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        EXPECT_EQ(KX300Driver::AmplitudeCode(c.volts), c.amplitude);
        EXPECT_EQ(KX300Driver::DcLevelCode(c.volts), c.dc);
    }
}

// The KX300 found by the real USB scan, with the USB driver bound to it.
class KX300UsbDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fake host has to be in place before the managers are created, and the device plugged
        // in before the scan that is to report it.
        mBus = std::make_shared<FakeUsbBus>();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
        mDevice = std::make_shared<SimulatedKX300Usb>();
        mBus->Plug(QStringLiteral("1-1"), mDevice);
        UsbArrivalRecorder arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        ASSERT_FALSE(arrivals.arrived.empty());
        EXPECT_EQ(arrivals.arrived.back()->GetProductId(), KX300USBDriver::kProductId);
        mDriver = std::make_unique<KX300USBDriver>(arrivals.arrived.back());
    }
    void TearDown() override
    {
        mDriver.reset();
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }

    QByteArray ReadStream(int want)
    {
        // The result of each read is left aside, because a stream that ended in an overflow
        // reports its end while the bytes it held can still be read.
        QByteArray got;
        uint8_t buffer[4096];
        for (QDeadlineTimer deadline(5000); got.size() < want && !deadline.hasExpired();) {
            int count = 0;
            mDriver->ReadStreamData(buffer, sizeof buffer, &count);
            got.append(reinterpret_cast<const char*>(buffer), count);
            QThread::msleep(1);
        }
        return got;
    }

    std::shared_ptr<FakeUsbBus> mBus;
    std::shared_ptr<SimulatedKX300Usb> mDevice;
    std::unique_ptr<KX300USBDriver> mDriver;
};

TEST_F(KX300UsbDriverTest, CommandsTravelAsVendorRequestsAndTheThreadFillsTheFifo)
{
    EXPECT_TRUE(mDriver->Connect());
    EXPECT_TRUE(mDriver->Identify(nullptr, nullptr, nullptr));
    EXPECT_TRUE(Kx300Configure(*mDriver, Kx300ConfigBlock(1, true)));
    EXPECT_FALSE(Kx300Configure(*mDriver, Kx300ConfigBlock(1, false)));
    // 1234.5678 Hz is 1234567.8 mHz; the fraction is cut, which leaves 1234567 or 0x0012D687.
    ASSERT_TRUE(mDriver->SetOutputFrequency(1234.5678));
    const auto commands = mDevice->Device().Commands();
    // Frequency in mHz, big-endian in bytes 1-4; byte 5 does not travel.
    EXPECT_EQ(commands.last().cdb, QByteArray::fromHex("0d0012d68700").left(5) + QByteArray(1, '\0'));

    mDevice->Device().SetInput(0, -0.5);
    const uint8_t start[6] = {0x02, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mDriver->SendCommand(start, true, nullptr, 0, nullptr, 0));
    mDevice->Stream(3);
    const int before = mDevice->Device().Commands().size();
    // Reading the stream through the command path takes from the FIFO and sends no request.
    QByteArray got;
    for (QDeadlineTimer deadline(5000); got.size() < 9 && !deadline.hasExpired();) {
        uint8_t buffer[64];
        int actual = 0;
        const uint8_t read[6] = {0x08, 0, 0, 0, 64, 0};
        mDriver->SendCommand(read, false, buffer, sizeof buffer, &actual, 0);
        got.append(reinterpret_cast<const char*>(buffer), actual);
        QThread::msleep(1);
    }
    // An input of -0.5 reads as -1638, which is 0xF99A in two's complement.
    EXPECT_EQ(got, QByteArray::fromHex("10f99a10f99a10f99a"));
    EXPECT_EQ(mDevice->Device().Commands().size(), before);

    // Stopping while the thread waits on the idle pipe ends that read and the stream.
    for (QDeadlineTimer deadline(5000); mDevice->BlockedReads() == 0 && !deadline.hasExpired();) {
        QThread::msleep(1);
    }
    // Without a read waiting at this point, the stop would have none to break into. The stream
    // must be over when the stop command returns, so no wait follows it.
    ASSERT_EQ(mDevice->BlockedReads(), 1);
    const uint8_t stop[6] = {0x05, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mDriver->SendCommand(stop, true, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(mDriver->IsStreaming());
    EXPECT_FALSE(mDriver->HadReadError());
    EXPECT_FALSE(mDriver->HadOverflow());
}

TEST_F(KX300UsbDriverTest, AFifoAboutToFillDropsTheReadAndMarksAnOverflow)
{
    const uint8_t start[6] = {0x02, 0, 0, 0, 0, 0};
    ASSERT_TRUE(mDriver->SendCommand(start, true, nullptr, 0, nullptr, 0));
    // Fill the FIFO to 262,100 bytes without reading it, then 30 more bytes come.
    const QByteArray filler(2000, '\x70');
    int queued = 0;
    while (queued + filler.size() <= 262100) {
        mDevice->StreamBytes(filler);
        queued += filler.size();
    }
    mDevice->StreamBytes(QByteArray(262100 - queued, '\x70'));
    // The pipe has to run empty first. Otherwise the 30 bytes could share a read with the last
    // filler bytes, and dropping that read would lose bytes that are counted below.
    for (QDeadlineTimer deadline(10000); mDevice->QueuedIn(0x82) > 0 && !deadline.hasExpired();) {
        QThread::msleep(1);
    }
    mDevice->StreamBytes(QByteArray(30, '\x71'));
    for (QDeadlineTimer deadline(10000); !mDriver->HadOverflow() && !deadline.hasExpired();) {
        QThread::msleep(1);
    }
    ASSERT_TRUE(mDriver->HadOverflow());
    EXPECT_FALSE(mDriver->IsStreaming());
    // The 262,100 bytes held are followed by 15 bytes of 0x62, the driver's mark for the overflow.
    // None of the 0x71 bytes got in.
    const QByteArray got = ReadStream(262100 + 15);
    ASSERT_EQ(got.size(), 262100 + 15);
    EXPECT_EQ(got.right(15), QByteArray(15, '\x62'));
    EXPECT_FALSE(got.contains('\x71'));
}

} // namespace
