/*
 * Runs a KX900Driver against a simulated interface on a fake USB bus and checks both ends: what a
 * call returns and what the device recorded. Registers, scan lists, memory and ids travel as
 * device requests. Sample bytes arrive through a separate thread that runs after StartSampling and
 * fills a FIFO, which ReadSampleData empties, so the stream tests wait for a known state before
 * they act on it. The fixture finds its device by a scan; the last test puts a counting wrapper
 * between driver and device to see which way the stream is read.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/kx900/KX900Driver.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedKX900.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Seven shares no factor with 256, so any 256 bytes in a row are all different, and a lost,
// doubled or swapped byte shows in a comparison. Seed 0 gives 0, 7, 14 and wraps at i = 37, where
// 259 becomes 3. Another seed shifts the start, which keeps two patterns in one test apart.
QByteArray KX900Pattern(int length, int seed = 0)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 7 + seed) & 0xFF);
    }
    return bytes;
}

// The low byte goes first: 0xC0EDBABE becomes BE BA ED C0, and 48 becomes 30 00 00 00.
QByteArray KX900Le32s(std::initializer_list<uint32_t> words)
{
    QByteArray bytes;
    for (uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.append(char(uint8_t(word >> (8 * i))));
        }
    }
    return bytes;
}

// A universal interface plugged into a fake bus and found by the real USB scan.
class KX900DriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Managers left from an earlier test go first, so that the new ones work on this fixture's
        // bus. The order after that is host, managers, device, scan.
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        UsbDriverMgrList::Scan(&mRecorder);
        ASSERT_EQ(mRecorder.arrived.size(), 1u);
        mUsb = mRecorder.arrived.front();
        ASSERT_EQ(mUsb->GetProductId(), SimulatedKX900::kKX900ProductId);
        mDriver = std::make_unique<KX900Driver>();
        mDriver->SetUsbDriver(mUsb);
    }
    void TearDown() override
    {
        // The driver is destroyed while its UsbDriver is still there, because its destructor has
        // to end a read that may be blocked on it.
        mDriver.reset();
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }

    // Everything the FIFO gives until count bytes came or the deadline passed.
    QByteArray Drain(int count)
    {
        // The outcome of WaitFor is dropped: callers compare the bytes and see a timeout as a
        // short result. The last read can bring more than count, which such a comparison also
        // catches.
        QByteArray taken;
        WaitFor([&] {
            uint8_t buffer[4096];
            int got = 0;
            mDriver->ReadSampleData(buffer, sizeof(buffer), &got);
            taken.append(reinterpret_cast<const char*>(buffer), got);
            return taken.size() >= count;
        });
        return taken;
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedKX900> mDevice = std::make_shared<SimulatedKX900>();
    UsbArrivalRecorder mRecorder;
    UsbDriver* mUsb = nullptr;
    std::unique_ptr<KX900Driver> mDriver;
};

TEST_F(KX900DriverTest, BatchedRegistersWaitForTheFlushOrTheNextDirectWrite)
{
    mDriver->SetBatchMode(true);
    // Success here means only that the write was gathered; the device has seen neither the
    // register nor a 0x62 request.
    EXPECT_TRUE(mDriver->SetRegister(5, 2, 6));
    EXPECT_TRUE(mDriver->SetRegister(118, 1, KX900Driver::PhaseRegisterValue(90000)));
    EXPECT_FALSE(mDevice->HasRegister(5, 2));
    EXPECT_EQ(mDevice->RequestCount(0x62), 0);
    mDriver->SetBatchMode(false);

    // The next direct write sends the gathered words first.
    EXPECT_TRUE(mDriver->SetRegister(120, 1, KX900Driver::DutyCycleRegisterValue(50.0)));
    // Both gathered writes, four words in all, went out in one 0x62 request. The write to register
    // 120 is not among them and took another request, so the count stays at 1.
    EXPECT_EQ(mDevice->RequestCount(0x62), 1);
    EXPECT_EQ(mDevice->LastBatchWords(), 4);
    EXPECT_EQ(mDevice->Register(5, 2), 6u);
    EXPECT_EQ(mDevice->Register(118, 1), 3221225471u);
    EXPECT_EQ(mDevice->Register(120, 1), 2147483647u);

    // An empty batch sends nothing; a flush sends what was gathered.
    EXPECT_TRUE(mDriver->FlushBatch());
    EXPECT_EQ(mDevice->RequestCount(0x62), 1);
    mDriver->SetBatchMode(true);
    mDriver->SetRegister(3, 0, 1000);
    EXPECT_TRUE(mDriver->FlushBatch());
    EXPECT_EQ(mDevice->RequestCount(0x62), 2);
    EXPECT_EQ(mDevice->Register(3, 0), 1000u);

    mDevice->SetPlugWord(0x1005);
    EXPECT_EQ(mDriver->ReadRegister(2, 0), 0x1005u);
    mDevice->RefuseRequest(0x61, true);
    // A refused read gives 0, which looks the same as a register that holds 0.
    EXPECT_EQ(mDriver->ReadRegister(2, 0), 0u);
}

TEST(KX900RegisterEncoding, PhaseAndDutyCycleScaleToTheFullWord)
{
    // The phase is negated, brought into one turn and scaled to 0xFFFFFFFF with the fraction cut.
    // 90 degrees becomes 270, and 0.75 times 4294967295 is 3221225471.25. -450 becomes 450, then
    // 90, a quarter of the word. A whole turn falls back to 0.
    const struct
    {
        int64_t millidegrees;
        uint32_t value;
    } phases[] = {{90000, 3221225471u}, {-90000, 1073741823u}, {0, 0u}, {360000, 0u}, {-450000, 1073741823u}};
    for (const auto& c : phases) {
        EXPECT_EQ(KX900Driver::PhaseRegisterValue(c.millidegrees), c.value) << c.millidegrees;
    }
    // Duty cycles are held between 0 and 100 percent, so 150 gives the full word and -5 gives 0.
    // 50 percent is 2147483647.5, cut to 2147483647.
    const struct
    {
        double percent;
        uint32_t value;
    } duties[] = {{50.0, 2147483647u}, {100.0, 0xFFFFFFFFu}, {0.0, 0u}, {150.0, 0xFFFFFFFFu}, {-5.0, 0u}};
    for (const auto& c : duties) {
        EXPECT_EQ(KX900Driver::DutyCycleRegisterValue(c.percent), c.value) << c.percent;
    }
}

TEST_F(KX900DriverTest, RequestsReachTheDeviceState)
{
    mDevice->SetFirmwareVersion(3, -1, 7);
    int major = 0, minor = 0, build = 0;
    EXPECT_TRUE(mDriver->GetFirmwareVersion(&major, &minor, &build));
    EXPECT_EQ(std::make_tuple(major, minor, build), std::make_tuple(3, -1, 7));

    EXPECT_TRUE(mDriver->WriteScanList({0, 2, 1}));
    // The explicit length is needed: the first byte is zero, and without a length the array would
    // end there and be empty.
    EXPECT_EQ(mDevice->ScanList(), QByteArray("\x00\x02\x01", 3));
    EXPECT_TRUE(mDriver->ResetSampling());
    EXPECT_TRUE(mDevice->ScanList().isEmpty());

    EXPECT_TRUE(mDriver->WritePortValue(6, 0x0102));
    EXPECT_EQ(mDevice->PortWrites(6), QVector<uint16_t>{0x0102});

    const QByteArray memory("\x11\x22\x33", 3);
    EXPECT_TRUE(mDriver->WriteMemory(1, reinterpret_cast<const uint8_t*>(memory.constData()), 3));
    // The buffer is larger than the three bytes stored, so count has to tell how many really came.
    uint8_t back[8] = {};
    int count = 0;
    EXPECT_TRUE(mDriver->ReadMemory(1, back, sizeof(back), &count));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back), count), memory);

    mDevice->SetSensorRecord(2, KX900Pattern(40));
    uint8_t header[8] = {};
    EXPECT_TRUE(mDriver->ReadDatasheetBytes(2, header, 8, &count));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header), count), KX900Pattern(8));

    const QByteArray record = KX900Pattern(KX900Driver::kCalibrationRecordBytes, 3);
    mDevice->SetCalibrationRecord(record);
    uint8_t calibration[KX900Driver::kCalibrationRecordBytes] = {};
    EXPECT_TRUE(mDriver->ReadCalibration(calibration));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(calibration), sizeof(calibration)), record);
    // A short record is no record.
    mDevice->SetCalibrationRecord(record.left(50));
    EXPECT_FALSE(mDriver->ReadCalibration(calibration));
}

TEST_F(KX900DriverTest, CalibrationBlockNeedsItsMagicAndItsOwnLength)
{
    const QByteArray values = KX900Pattern(40, 9);
    // The second word counts the whole block with its own eight header bytes: 8 + 40 = 48. "length
    // 40" sends the same 48 bytes but states only the size of the values, and "cut short" states
    // 48 but delivers 16.
    const struct
    {
        const char* name;
        QByteArray block;
        bool accepted;
    } cases[] = {
        {"whole", KX900Le32s({0xC0EDBABE, 48}) + values, true},
        {"length 40", KX900Le32s({0xC0EDBABE, 40}) + values, false},
        {"wrong magic", KX900Le32s({0xC0EDBABF, 48}) + values, false},
        {"cut short", KX900Le32s({0xC0EDBABE, 48}) + values.left(8), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        mDevice->SetCalibrationBlock(c.block);
        uint8_t block[KX900Driver::kCalibrationBlockBytes];
        // The buffer is refilled for each case, so that bytes from the accepted block cannot be
        // taken for a later answer.
        std::fill(std::begin(block), std::end(block), 0xEE);
        EXPECT_EQ(mDriver->ReadCalibrationBlock(block), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(block), 48), c.block) << c.name;
        }
    }
}

TEST_F(KX900DriverTest, StableIdsNeedFourEqualAnswersInARow)
{
    // The run of 0xFFFF ends after one answer; the fifth answer is the fourth 0x0064 in a row and
    // settles the id.
    mDevice->QueueRearPanelIds({0xFFFF, 0x0064, 0x0064, 0x0064, 0x0064});
    EXPECT_EQ(mDriver->ReadStableRearPanelID(), 0x0064u);

    mDevice->QueueSensorIds(1, {5, 7, 7, 7, 7});
    EXPECT_EQ(mDriver->ReadStableSensorId(1), 7u);
    // Answers that never settle within ten rounds give no id.
    mDevice->QueueSensorIds(1, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    // Once the ten queued answers are used up, this record could still answer with a steady 9. A
    // driver that went on past ten rounds would settle on it, so the 0 shows that it gave up in
    // time.
    mDevice->SetSensorRecord(1, QByteArray("\x09\x00", 2));
    EXPECT_EQ(mDriver->ReadStableSensorId(1), 0u);
    // A one-byte answer is a failed round, never half an id.
    mDevice->SetSensorRecord(3, QByteArray("\x09", 1));
    EXPECT_EQ(mDriver->ReadStableSensorId(3), 0u);

    mDevice->SetRearPanelId(0x0123);
    EXPECT_EQ(mDriver->ReadRearPanelID(), 0x0123);
    LogCapture log;
    mDevice->RefuseRearPanelRead(true);
    // A failed single read gives -1, while the stable variant below gives 0 for the same refusal,
    // so a caller has to test each in its own way.
    EXPECT_EQ(mDriver->ReadRearPanelID(), -1);
    EXPECT_TRUE(log.Contains(QStringLiteral("ReadRearPanelID: Read request Failed")));
    EXPECT_EQ(mDriver->ReadStableRearPanelID(), 0u);
}

TEST_F(KX900DriverTest, StreamSplitAnywhereArrivesWholeAndStopsAtTheFirstEmptyRead)
{
    const QByteArray stream = KX900Pattern(10000, 1);
    mDevice->QueueStream(stream);
    // Uneven pieces, 4118 of the 10,000 bytes in all, put the read boundaries at odd places. Drain
    // has to return the bytes as though there were none.
    mDevice->SplitStreamReads({1, 3, 4095, 2, 17});
    EXPECT_TRUE(mDriver->StartSampling(0x55));
    EXPECT_TRUE(mDevice->Sampling());
    EXPECT_EQ(mDevice->StartValue(), 0x55);
    EXPECT_EQ(Drain(stream.size()), stream);
    EXPECT_TRUE(mDriver->IsStreaming());

    EXPECT_TRUE(mDriver->StopSampling());
    EXPECT_FALSE(mDevice->Sampling());
    // The stop does not promise that the thread is done: it finishes at the first empty read, so
    // its end has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return !mDriver->IsStreaming(); }));
    EXPECT_FALSE(mDriver->HasReadError());
    uint8_t byte = 0;
    // The -1 shows that the call writes count even when it returns false.
    int count = -1;
    EXPECT_FALSE(mDriver->ReadSampleData(&byte, 1, &count));
    EXPECT_EQ(count, 0);

    // A second run starts clean.
    mDevice->QueueStream(stream.left(100));
    mDriver->StartSampling(0);
    EXPECT_EQ(Drain(100), stream.left(100));
    mDriver->StopSampling();
}

TEST_F(KX900DriverTest, FullFifoDropsTheReadThatWouldReachItsMarginAndKeepsWhatItHeld)
{
    const QByteArray held = KX900Pattern(262100, 2);
    mDriver->StartSampling(0);
    mDevice->QueueStream(held);
    // An empty pipe alone is not enough, as the last bytes could still be on their way into the
    // FIFO. A blocked read shows that the thread has stored them and come back for more, so the
    // next 30 bytes arrive as a read of their own.
    ASSERT_TRUE(WaitFor([&] { return mDevice->QueuedIn(0x82) == 0 && mDevice->BlockedReads() == 1; }));
    mDevice->QueueStream(KX900Pattern(30, 5));
    ASSERT_TRUE(WaitFor([&] { return mDriver->HasOverflowed(); }));
    // The read of 30 bytes is dropped whole and no mark takes its place, so the FIFO stays at
    // 262,100 bytes.
    EXPECT_EQ(mDriver->AvailableSampleBytes(), held.size());
    EXPECT_EQ(Drain(held.size()), held);
    uint8_t more[64];
    int count = -1;
    mDriver->ReadSampleData(more, sizeof(more), &count);
    EXPECT_EQ(count, 0);
    mDriver->StopSampling();
    EXPECT_FALSE(mDriver->IsStreaming());
}

TEST_F(KX900DriverTest, UnpluggedDeviceEndsTheStreamWithAReadError)
{
    LogCapture log;
    mDriver->StartSampling(0);
    // The read has to be blocked first, so that the unplugging hits a read in progress.
    ASSERT_TRUE(WaitFor([&] { return mDevice->BlockedReads() == 1; }));
    mBus->Unplug(QStringLiteral("1-4"));
    ASSERT_TRUE(WaitFor([&] { return !mDriver->IsStreaming(); }));
    EXPECT_TRUE(mDriver->HasReadError());
    EXPECT_TRUE(log.Contains(QStringLiteral("Sample thread bulk read error")));
}

TEST_F(KX900DriverTest, DetachAndDestructionFreeABlockedRead)
{
    mDriver->StartSampling(0);
    ASSERT_TRUE(WaitFor([&] { return mDevice->BlockedReads() == 1; }));
    EXPECT_TRUE(mDriver->SetUsbDriver(nullptr));
    EXPECT_EQ(mDriver->GetUsbDriver(), nullptr);
    // This is checked without waiting: SetUsbDriver must not return before the blocked read is
    // over, and the same holds for the destructor below.
    EXPECT_EQ(mDevice->BlockedReads(), 0);

    mDriver->SetUsbDriver(mUsb);
    mDriver->StartSampling(0);
    ASSERT_TRUE(WaitFor([&] { return mDevice->BlockedReads() == 1; }));
    mDriver.reset();
    EXPECT_EQ(mDevice->BlockedReads(), 0);
}

TEST(KX900NullDriver, EveryRequestFailsWithoutADevice)
{
    KX900Driver driver;
    EXPECT_EQ(driver.GetUsbDriver(), nullptr);
    // The nines show that a failed call overwrites its outputs with zeros.
    int major = 9, minor = 9, build = 9;
    EXPECT_FALSE(driver.GetFirmwareVersion(&major, &minor, &build));
    EXPECT_EQ(major + minor + build, 0);
    EXPECT_FALSE(driver.ResetSampling());
    EXPECT_FALSE(driver.SetRegister(5, 0, 1));
    EXPECT_EQ(driver.ReadRegister(2, 0), 0u);
    EXPECT_FALSE(driver.WriteScanList({0}));
    EXPECT_EQ(driver.ReadRearPanelID(), -1);
    EXPECT_EQ(driver.AllocateDeviceBuffer(100), 0u);
    uint8_t block[KX900Driver::kCalibrationBlockBytes];
    EXPECT_FALSE(driver.ReadCalibrationBlock(block));
    // Start and stop report success; the stream shows the failure.
    EXPECT_TRUE(driver.StartSampling(0));
    EXPECT_TRUE(WaitFor([&] { return !driver.IsStreaming(); }));
    EXPECT_TRUE(driver.HasReadError());
    EXPECT_TRUE(driver.StopSampling());
}

TEST_F(KX900DriverTest, FirmwareImageIsStoredWithItsChecksum)
{
    const QByteArray image = KX900Pattern(4099, 4); // not a multiple of four
    const uint32_t buffer = mDriver->AllocateDeviceBuffer(uint32_t(image.size() + 100));
    ASSERT_NE(buffer, 0u);
    EXPECT_TRUE(mDriver->SetFlashUnlock(2));
    // Two steps, at 0 and 0x4000, make the two erased ranges counted below and cover more than the
    // 4099 bytes of the image.
    for (uint32_t at = 0; at < 0x8000; at += 0x4000) {
        EXPECT_TRUE(mDriver->EraseDeviceRange(at, 0x4000));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData());
    EXPECT_TRUE(mDriver->WriteDeviceMemory(buffer, bytes, image.size()));
    // The image has to be in the device's buffer before this call, which names that buffer as the
    // source and is given the host's bytes as well.
    EXPECT_TRUE(mDriver->CopyImageToStore(buffer, bytes, uint32_t(image.size())));
    EXPECT_TRUE(mDriver->FinishUpdate(0));

    EXPECT_EQ(mDevice->StoredImage(), image);
    EXPECT_EQ(mDevice->FlashUnlockCode(), 2);
    EXPECT_EQ(mDevice->Erased().size(), 2);
    EXPECT_EQ(mDevice->FinishCodes(), QVector<int>{0});
    uint8_t back[16] = {};
    int count = 0;
    EXPECT_TRUE(mDriver->ReadDeviceMemory(buffer + 16, back, 16, &count));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(back), count), image.mid(16, 16));
}

// A scanned device seen through a connection of the given kind: kind 2 is a wireless link other than
// the Bluetooth LE tunnel, which reaches the same device requests. Counts the stream's bulk reads.
class KX900LinkDriver : public UsbDriver
{
public:
    KX900LinkDriver(UsbDriver& device, int kind) : mDevice(device), mKind(kind) {}

    uint16_t GetVendorId() const override { return mDevice.GetVendorId(); }
    uint16_t GetProductId() const override { return mDevice.GetProductId(); }
    int GetConnectionType() const override { return mKind; }
    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override
    {
        return mDevice.VendorRequestIn(request, value, index, buffer, length, actual);
    }
    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                          int length) override
    {
        return mDevice.VendorRequestOut(request, value, index, buffer, length);
    }
    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override
    {
        ++mBulkReads;
        return Stream().BulkRead(endpoint, buffer, length, actual);
    }
    bool ResetPipe(uint8_t endpoint) override { return Stream().ResetPipe(endpoint); }
    bool AbortPipe(uint8_t endpoint) override { return Stream().AbortPipe(endpoint); }
    // By returning itself and not the device's stream driver, the link keeps bulk reads passing
    // through its own BulkRead; otherwise they would go uncounted.
    UsbDriver* GetStreamDriver() override { return this; }

    int BulkReads() const { return mBulkReads.load(); }

private:
    // The device may have a separate driver for its pipes; null means that the device itself takes
    // the pipe calls.
    UsbDriver& Stream()
    {
        UsbDriver* stream = mDevice.GetStreamDriver();
        return stream != nullptr ? *stream : mDevice;
    }

    UsbDriver& mDevice;
    const int mKind;
    // Atomic because the driver's sample thread raises it while the test thread reads it.
    std::atomic<int> mBulkReads{0};
};

// The small model reads its stream by request only behind the Bluetooth LE tunnel (the interface tests
// take that road); over any other link, tunnelled or not, the stream comes by bulk reads.
TEST(KX900Tunnel, OnlyTheSmallModelOverTheTunnelReadsItsStreamByRequest)
{
    const struct
    {
        uint16_t product;
        int kind;
        bool tunnelled;
    } cases[] = {
        {SimulatedKX900::kKX700ProductId, 2, false},
        {SimulatedKX900::kKX700ProductId, 1, false},
        {SimulatedKX900::kKX900ProductId, 2, false},
    };
    const QByteArray stream = KX900Pattern(5000, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "product " << c.product << " kind " << c.kind);
        auto bus = std::make_shared<FakeUsbBus>();
        auto device = std::make_shared<SimulatedKX900>(c.product);
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(bus);
        UsbDriverMgrList::CreateManagers();
        bus->Plug(QStringLiteral("3-1"), device);
        UsbArrivalRecorder arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        ASSERT_EQ(arrivals.arrived.size(), 1u);
        KX900LinkDriver link(*arrivals.arrived.front(), c.kind);
        {
            // The inner block ends the driver before the managers are deleted, and with them the
            // scanned device that the link refers to.
            KX900Driver driver;
            driver.SetUsbDriver(&link);
            device->QueueStream(stream);
            device->SplitStreamReads({1200, 1, 900});
            driver.StartSampling(0xFFFE);

            QByteArray taken;
            WaitFor([&] {
                uint8_t buffer[2048];
                int got = 0;
                driver.ReadSampleData(buffer, sizeof(buffer), &got);
                taken.append(reinterpret_cast<const char*>(buffer), got);
                return taken.size() >= stream.size();
            });
            EXPECT_EQ(taken, stream);
            // The two checks mirror each other. With tunnelled false, request 8 must never have
            // been made and at least one bulk read must have passed through the link.
            EXPECT_EQ(device->RequestCount(8) > 0, c.tunnelled);
            EXPECT_EQ(link.BulkReads() == 0, c.tunnelled);

            // The stream ends at the first empty answer after the stop, whichever way it is read.
            driver.StopSampling();
            EXPECT_TRUE(WaitFor([&] { return !driver.IsStreaming(); }));
            EXPECT_FALSE(driver.HasReadError());
            driver.SetUsbDriver(nullptr);
        }
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }
}

} // namespace
