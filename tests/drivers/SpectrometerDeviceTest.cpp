/*
 * Tests SpectrometerDevice against simulated spectrometers, first on a simulated USB bus and then
 * behind a wireless sensor's tunnel. In the bus tests a scan turns the plugged device into a
 * UsbDriver, Attach picks the model and protocol from it, and later calls are checked from both
 * ends: by what they return and by what the simulated device received. Three protocols are
 * covered: bulk commands, vendor requests and framed packets. Other tests damage, hold back or
 * shorten the replies to pin down retries, locking and partial reads.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/BleUsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/bled/BLEDScanner.h"
#include "drivers/spectrometer/SpectrometerDevice.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedSpectrometer.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/TunnelledUsbDevice.h"
#include "support/devices/UsbArrivalRecorder.h"
#include "support/devices/UsbScanSession.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Spectrometers plugged into a simulated bus and found by the real USB scan.
class SpectrometerDeviceTest : public ::testing::Test
{
protected:
    // Returns the device's side of the connection for inspection and leaves the host's side in
    // mDriver, replacing the driver of any earlier call.
    std::shared_ptr<SimulatedSpectrometer> Plug(uint16_t product, bool highSpeed = true)
    {
        auto simulated = std::make_shared<SimulatedSpectrometer>(product, highSpeed);
        mDriver = mUsb.PlugAndScan(simulated);
        return simulated;
    }

    // Expected values are percentages of full scale, so half of FullScale reads as 50. A fatal
    // assertion leaves only this helper, and the calling test goes on.
    static void ExpectSpectrumOf(const SimulatedSpectrometer& simulated, const QVector<double>& values)
    {
        // Has to hold before the loop, which asks the simulated device for a count at each index
        // of values.
        ASSERT_EQ(values.size(), simulated.PixelCount());
        for (int pixel = 0; pixel < values.size(); ++pixel) {
            const double expected = 100.0 * simulated.Counts(pixel) / simulated.FullScale();
            ASSERT_NEAR(values[pixel], expected, 1e-9) << "pixel " << pixel;
        }
    }

    UsbScanSession mUsb;
    UsbDriver* mDriver = nullptr;
    // Declared after mUsb, so it is destroyed while the session that supplied its driver still
    // exists.
    SpectrometerDevice mDevice;
};

} // namespace

TEST_F(SpectrometerDeviceTest, EveryModelSpeaksItsProtocolThroughTheScan)
{
    struct Case
    {
        uint16_t product;
        bool highSpeed;
        const char* name;
        int pixels;
        SpectrometerProtocol protocol;
        QString serial;
        QString information; // of slot 1 (slot 0 for framed)
    } cases[] = {
        {0x1014, false, "USB650", 2048, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x1002, true, "USB2000", 2048, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x1012, true, "HR4000", 3840, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x101E, false, "USB2000+", 2048, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x1022, true, "USB4000", 3840, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x1022, false, "USB4000", 3840, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x1030, true, "Amadeus", 2048, SpectrometerProtocol::BulkCommands, "SIM0001", "350.5"},
        {0x0020, true, "Korvo", 3694, SpectrometerProtocol::VendorRequests, "SIM0001", "350.5"},
        {0x8866, true, "Brolight", 2048, SpectrometerProtocol::FramedPackets, "SIM0001",
         "C0:350.5\nC1:0.25\nC2:0\nC3:0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two USB4000 rows differ only in bus speed, so the name alone would not tell which one
        // failed.
        SCOPED_TRACE(c.highSpeed);
        std::shared_ptr<SimulatedSpectrometer> simulated = Plug(c.product, c.highSpeed);
        ASSERT_NE(mDriver, nullptr);
        // One SpectrometerDevice serves all rows, so each Attach must fully replace the model and
        // protocol of the row before.
        ASSERT_TRUE(mDevice.Attach(mDriver));
        EXPECT_EQ(mDevice.GetModelName(), c.name);
        EXPECT_EQ(mDevice.GetPixelCount(), c.pixels);
        EXPECT_EQ(mDevice.GetProtocol(), c.protocol);
        EXPECT_FALSE(mDevice.IsTunnelled());
        // The older status layout and the framed device report no bus speed.
        const bool reportsSpeed =
            c.protocol != SpectrometerProtocol::FramedPackets && c.product != 0x1014 && c.product != 0x1002;
        // For example, the USB2000 row is plugged in at high speed but is still expected to answer
        // false.
        EXPECT_EQ(mDevice.IsHighSpeed(), reportsSpeed && c.highSpeed);
        // The framed model is attached without any initialise command, so its simulated device
        // stays uninitialised.
        EXPECT_EQ(simulated->Initialized(), c.protocol != SpectrometerProtocol::FramedPackets);

        EXPECT_EQ(mDevice.GetSerialNumber(), c.serial);
        QString text;
        ASSERT_TRUE(
            mDevice.QueryInformation(c.protocol == SpectrometerProtocol::FramedPackets ? 0 : 1, text));
        // The framed model returns all its coefficients as one text from slot 0, while the others
        // return a single value for slot 1.
        EXPECT_EQ(text, c.information);

        QVector<double> values;
        ASSERT_TRUE(mDevice.ReadSpectrum(values));
        ExpectSpectrumOf(*simulated, values);
        // A longer integration raises the peak: the time reached the device in its own encoding.
        ASSERT_TRUE(mDevice.SetIntegrationTime(130000));
        // 130000 suits all the encodings: it is a whole number of milliseconds for the model that
        // sends only those, needs more than 16 bits where microseconds are sent, and lies within
        // the limits of the framed model.
        EXPECT_EQ(simulated->IntegrationTime(), 130000);
        ASSERT_TRUE(mDevice.ReadSpectrum(values));
        ExpectSpectrumOf(*simulated, values);
        // Nothing is left waiting on any endpoint between operations.
        for (uint8_t endpoint : {0x81, 0x82, 0x86, 0x87}) {
            // A reply left in a queue would be taken as the answer to the next command.
            EXPECT_EQ(simulated->QueuedIn(endpoint), 0) << int(endpoint);
        }
    }
}

TEST_F(SpectrometerDeviceTest, BulkCommandBytes)
{
    // The byte after 02 starts the time, lowest byte first. Product 0x1014 sends whole
    // milliseconds in two bytes, so 1999 is cut to 1 and becomes 01 00. Product 0x1022 sends
    // microseconds in four bytes, so 70000, which is 0x00011170, becomes 70 11 01 00.
    struct Case
    {
        uint16_t product;
        int microseconds;
        QByteArray integration;
    } cases[] = {
        {0x1014, 1999, QByteArray::fromHex("020100")},
        {0x1022, 70000, QByteArray::fromHex("0270110100")},
    };
    for (const Case& c : cases) {
        std::shared_ptr<SimulatedSpectrometer> simulated = Plug(c.product);
        ASSERT_TRUE(mDevice.Attach(mDriver));
        // Attach asks for the status with FE first and then initialises with 01. Clearing the log
        // afterwards leaves only the commands under test.
        EXPECT_EQ(simulated->Commands(), (QVector<QByteArray>{"\xFE", "\x01"}));
        simulated->ClearLog();
        ASSERT_TRUE(mDevice.SetIntegrationTime(c.microseconds));
        ASSERT_TRUE(mDevice.SetSwitchOutput(0, true));
        ASSERT_TRUE(mDevice.SetSwitchOutput(5, true));
        ASSERT_TRUE(mDevice.SetSwitchOutput(5, false));
        ASSERT_TRUE(mDevice.SetTriggerMode(3));
        // Output 0 is sent without an index byte, as 03 02, while output 5 adds its index. The
        // byte after 03 is 02 for on and 00 for off, and the trigger mode follows 0a with its low
        // byte first.
        EXPECT_EQ(
            simulated->Commands(),
            (QVector<QByteArray>{c.integration, QByteArray::fromHex("0302"), QByteArray::fromHex("030205"),
                                 QByteArray::fromHex("030005"), QByteArray::fromHex("0a0300")}));
        EXPECT_TRUE(simulated->Output(0));
        EXPECT_FALSE(simulated->Output(5));
        EXPECT_EQ(simulated->TriggerMode(), 3);
        // Requests of the maker's own spectrometer do not exist here.
        int received = 0;
        uint8_t record[256] = {};
        EXPECT_FALSE(mDevice.ReadCalibrationRecord(record, 256, &received));
        EXPECT_FALSE(mDevice.WriteControl20(1));
        // A failed read is reported as -1, which no 16-bit register value can be mistaken for.
        EXPECT_EQ(mDevice.ReadControl21(), -1);
        // In the bulk command the index takes one byte, so 256 is the first that does not fit.
        EXPECT_FALSE(mDevice.SetSwitchOutput(256, true));
        EXPECT_FALSE(mDevice.SetIntegrationTime(-1));
    }
}

TEST_F(SpectrometerDeviceTest, MakersSpectrometerRequestsAndCalibration)
{
    std::shared_ptr<SimulatedSpectrometer> simulated = Plug(0x0020);
    ASSERT_TRUE(mDevice.Attach(mDriver));
    EXPECT_DOUBLE_EQ(mDevice.GetLowerLimit(), 380.0);
    EXPECT_DOUBLE_EQ(mDevice.GetUpperLimit(), 950.0);

    QByteArray record(256, '\0');
    int received = 0;
    ASSERT_TRUE(mDevice.ReadCalibrationRecord(record.data(), 256, &received));
    // The count comes back separately from the success flag, so a full record has to be checked
    // for explicitly.
    EXPECT_EQ(received, 256);
    EXPECT_EQ(record, simulated->CalibrationRecord());
    const QByteArray written = QByteArray(256, '\x5A');
    ASSERT_TRUE(mDevice.WriteCalibrationRecord(written.constData(), 256));
    EXPECT_EQ(simulated->CalibrationRecord(), written);

    simulated->ClearLog();
    // The time is wider than one 16-bit field, so it is split over two: 0x12345 travels as value
    // 0x2345 with index 0x0001, as the first row of the table below shows.
    ASSERT_TRUE(mDevice.SetIntegrationTime(0x12345));
    EXPECT_EQ(simulated->IntegrationTime(), 0x12345);
    ASSERT_TRUE(mDevice.SetSwitchOutput(3, true));
    EXPECT_TRUE(simulated->Output(3));
    ASSERT_TRUE(mDevice.SetTriggerMode(2));
    EXPECT_EQ(simulated->TriggerMode(), 2);
    ASSERT_TRUE(mDevice.WriteControl20(7));
    ASSERT_TRUE(mDevice.WriteControl21(0x1234));
    ASSERT_TRUE(mDevice.WriteIndexedControl22(4, 0x56));
    ASSERT_TRUE(mDevice.WriteControl24(0xBEEF));
    ASSERT_TRUE(mDevice.WriteIndexedControl25(2, 0x9A));
    EXPECT_EQ(simulated->Control(0x20), 7);
    EXPECT_EQ(mDevice.ReadControl21(), 0x1234);
    EXPECT_EQ(mDevice.ReadIndexedControl22(4), 0x56);
    EXPECT_EQ(mDevice.ReadControl24(), 0xBEEF);
    EXPECT_EQ(mDevice.ReadIndexedControl25(2), 0x9A);
    // Index 3 was not written, so reading 0 shows that the write to index 2 stayed in its own
    // slot.
    EXPECT_EQ(mDevice.ReadIndexedControl25(3), 0);
    ASSERT_TRUE(mDevice.SendRequestFB(9));
    ASSERT_TRUE(mDevice.SendRequest82());
    ASSERT_TRUE(mDevice.SendRequest83());
    // Values that do not fit a request's 16 bits are refused, not cut.
    EXPECT_FALSE(mDevice.WriteControl20(0x10000));
    EXPECT_FALSE(mDevice.WriteIndexedControl22(-1, 1));

    // Rows follow the order of the calls since ClearLog. Writes put the data in value and the
    // register's index in index, while indexed reads send value 0. SendRequestFB(9) carries 9 as
    // its value and a fixed index of 0x2900.
    struct Expected
    {
        bool in;
        uint8_t request;
        uint16_t value;
        uint16_t index;
    } expected[] = {
        {false, 0x02, 0x2345, 0x0001},
        {false, 0x03, 1, 3},
        {false, 0x0A, 2, 0},
        {false, 0x20, 7, 0},
        {false, 0x21, 0x1234, 0},
        {false, 0x22, 0x56, 4},
        {false, 0x24, 0xBEEF, 0},
        {false, 0x25, 0x9A, 2},
        {true, 0x21, 0, 0},
        {true, 0x22, 0, 4},
        {true, 0x24, 0, 0},
        {true, 0x25, 0, 2},
        {true, 0x25, 0, 3},
        {false, 0xFB, 9, 0x2900},
        {false, 0x82, 0, 0},
        {false, 0x83, 0, 0},
    };
    const QVector<SimulatedSpectrometer::VendorRequest> requests = simulated->VendorRequests();
    // Fatal, because the loop below indexes expected by the number of requests seen.
    ASSERT_EQ(requests.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].in, expected[i].in) << i;
        EXPECT_EQ(requests[i].request, expected[i].request) << i;
        EXPECT_EQ(requests[i].value, expected[i].value) << i;
        EXPECT_EQ(requests[i].index, expected[i].index) << i;
    }
}

TEST_F(SpectrometerDeviceTest, FramedExchangesAndTheirFaults)
{
    std::shared_ptr<SimulatedSpectrometer> simulated = Plug(0x8866);
    ASSERT_TRUE(mDevice.Attach(mDriver));
    // Status and initialisation have no exchange of their own.
    EXPECT_TRUE(simulated->Commands().isEmpty());
    SpectrometerStatus status;
    // The 9 shows that QueryStatus resets the structure: on this protocol it succeeds without
    // asking the device and reports 0 pixels.
    status.pixelCount = 9;
    ASSERT_TRUE(mDevice.QueryStatus(status));
    EXPECT_EQ(status.pixelCount, 0);

    ASSERT_TRUE(mDevice.SetIntegrationTime(1000));
    // Times out of range are moved to the nearest limit and still succeed: 1000 becomes 4000, and
    // 2000000 becomes 1000000.
    EXPECT_EQ(simulated->IntegrationTime(), 4000);
    ASSERT_TRUE(mDevice.SetIntegrationTime(2000000));
    EXPECT_EQ(simulated->IntegrationTime(), 1000000);
    simulated->ClearLog();
    // Only output 7 exists; another index sends nothing.
    EXPECT_FALSE(mDevice.SetSwitchOutput(3, true));
    // Trigger modes are refused on this protocol before anything is sent.
    EXPECT_FALSE(mDevice.SetTriggerMode(1));
    EXPECT_TRUE(simulated->Commands().isEmpty());
    ASSERT_TRUE(mDevice.SetSwitchOutput(7, true));
    EXPECT_TRUE(simulated->Output(7));
    // The whole frame is compared, checksum and terminator included, so a change in any part of
    // the framing shows up here.
    EXPECT_EQ(simulated->Commands(), QVector<QByteArray>{QByteArray::fromHex("aa0000093100dd837e")});

    // A serial reply longer than its buffer is cut before it is searched.
    simulated->SetFramedSerialReply("ID SN:AB123\r\n");
    // The serial number is the text after "SN:" without the line end.
    EXPECT_EQ(mDevice.GetSerialNumber(), "AB123");
    simulated->SetFramedSerialReply(QByteArray(60, ' ') + "SN:AB123\r\n");
    // Sixty spaces push the "SN:" marker past the cut, so it is not found and the serial number
    // comes back empty.
    EXPECT_EQ(mDevice.GetSerialNumber(), "");

    // The device's CRC, terminator and length field are not checked; a reply too short for a frame
    // fails, and the spectrum is asked for once more.
    struct Case
    {
        // Here damaged is how many replies in a row are spoiled, and failures is how many failed
        // reads are logged. With one short reply the repeated request succeeds, so the read works
        // after one logged failure. With two, both attempts are used up and the read fails.
        SimulatedSpectrometer::FrameFault fault;
        int damaged;
        bool read;
        int failures;
    } cases[] = {
        {SimulatedSpectrometer::FrameFault::BadCrc, 1, true, 0},
        {SimulatedSpectrometer::FrameFault::BadTerminator, 1, true, 0},
        {SimulatedSpectrometer::FrameFault::LongLength, 1, true, 0},
        {SimulatedSpectrometer::FrameFault::Short, 1, true, 1},
        {SimulatedSpectrometer::FrameFault::Short, 2, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        LogCapture log;
        simulated->DamageFrames(c.fault, c.damaged);
        // The -1 makes it visible that a failed read leaves the caller's vector as it was.
        QVector<double> values{-1.0};
        EXPECT_EQ(mDevice.ReadSpectrum(values), c.read);
        if (c.read) {
            ExpectSpectrumOf(*simulated, values);
        } else {
            EXPECT_EQ(values, QVector<double>{-1.0});
        }
        EXPECT_EQ(log.Count("Failed to read Brolight response packet: 0x04"), c.failures);
        // Even after a damaged frame nothing may stay queued, or the next row would read the
        // remains of this one.
        EXPECT_EQ(simulated->QueuedIn(0x81), 0);
    }
    LogCapture log;
    simulated->DamageFrames(SimulatedSpectrometer::FrameFault::Short, 1);
    QString text = "untouched";
    // One short reply is enough to fail here: unlike the spectrum, an information query is not
    // repeated.
    EXPECT_FALSE(mDevice.QueryInformation(0, text));
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(log.Contains("Failed to read Brolight response packet: 0x07"));
    // A device that stays silent ends the read at the pipe's timeout instead of holding the lock for good.
    simulated->SetFramedSerialReply("ID SN:AB123\r\n");
    simulated->DamageFrames(SimulatedSpectrometer::FrameFault::NoReply, 1);
    EXPECT_EQ(mDevice.GetSerialNumber(), "");
    EXPECT_TRUE(log.Contains("Failed to read Brolight response packet: 0x01"));
    // The next call succeeds, so the timeout has released the lock and the pipe is still usable.
    EXPECT_EQ(mDevice.GetSerialNumber(), "AB123");
}

TEST_F(SpectrometerDeviceTest, AttachRefusals)
{
    // In these rows stalled is the request the device refuses, with 0 for none, and statusLength
    // is the number of bytes its status reply is cut to, with -1 for no cut.
    struct Case
    {
        const char* what;
        uint16_t product;
        uint8_t stalled;
        int statusLength;
    } cases[] = {
        {"no such model", 0x1000, 0, -1},
        {"bulk status refused", 0x1022, 0xFE, -1},
        {"bulk status cut short", 0x1022, 0, 14},
        {"old-layout status cut short", 0x1014, 0, 8},
        {"vendor status refused", 0x0020, 0xFE, -1},
        {"vendor status cut short", 0x0020, 0, 10},
        {"vendor initialise refused", 0x0020, 0x01, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto simulated = std::make_shared<SimulatedSpectrometer>(c.product);
        if (c.stalled != 0) {
            simulated->Stall(c.stalled, true);
        }
        simulated->ShortenStatus(c.statusLength);
        UsbDriver* driver = mUsb.PlugAndScan(simulated);
        // The scan must deliver a driver in every row, so that the refusal comes from Attach and
        // not from a device that was not found.
        ASSERT_NE(driver, nullptr);
        EXPECT_FALSE(mDevice.Attach(driver));
    }
    // A product id of no model leaves the device detached: nothing reaches that driver.
    auto unknown = std::make_shared<SimulatedSpectrometer>(0x1000);
    ASSERT_FALSE(mDevice.Attach(mUsb.PlugAndScan(unknown)));
    EXPECT_EQ(mDevice.GetDriver(), nullptr);
    QVector<double> values;
    EXPECT_FALSE(mDevice.ReadSpectrum(values));
    // Checked on the device's side: neither the refused Attach nor the later ReadSpectrum sent a
    // command.
    EXPECT_TRUE(unknown->Commands().isEmpty());
}

TEST_F(SpectrometerDeviceTest, DetachedDeviceFailsEverythingAndKeepsItsRow)
{
    Plug(0x1012);
    ASSERT_TRUE(mDevice.Attach(mDriver));
    // Attaching null is the way to detach and counts as success. The model name and pixel count
    // stay, so they can still be read without a driver.
    ASSERT_TRUE(mDevice.Attach(nullptr));
    EXPECT_EQ(mDevice.GetDriver(), nullptr);
    EXPECT_EQ(mDevice.GetModelName(), "HR4000");
    EXPECT_EQ(mDevice.GetPixelCount(), 3840);
    SpectrometerStatus status;
    QString text;
    QVector<double> values;
    EXPECT_FALSE(mDevice.Initialize());
    EXPECT_FALSE(mDevice.QueryStatus(status));
    EXPECT_FALSE(mDevice.QueryInformation(1, text));
    // This call has no success flag, so an empty string is its sign of failure.
    EXPECT_EQ(mDevice.GetSerialNumber(), "");
    EXPECT_FALSE(mDevice.SetIntegrationTime(10000));
    EXPECT_FALSE(mDevice.SetSwitchOutput(1, true));
    EXPECT_FALSE(mDevice.SetTriggerMode(0));
    EXPECT_FALSE(mDevice.ReadSpectrum(values));
}

TEST_F(SpectrometerDeviceTest, ASecondCallerWaitsForTheExchangeInProgress)
{
    std::shared_ptr<SimulatedSpectrometer> simulated = Plug(0x1022);
    ASSERT_TRUE(mDevice.Attach(mDriver));
    simulated->ClearLog();
    // Replies are held back so that the first query stays inside its exchange for as long as the
    // test needs.
    simulated->HoldReplies(true);
    QString firstText;
    QString secondText;
    std::unique_ptr<QThread> first(QThread::create([&] { mDevice.QueryInformation(1, firstText); }));
    std::unique_ptr<QThread> second(QThread::create([&] { mDevice.QueryInformation(2, secondText); }));
    first->start();
    // The second thread may start only once the first is known to be waiting for its reply;
    // otherwise either could be the one in progress.
    ASSERT_TRUE(WaitFor([&] { return simulated->BlockedReads() == 1; }));
    second->start();
    // While the first waits for its reply, the second's request must not reach the wire.
    EXPECT_FALSE(WaitFor([&] { return simulated->Commands().size() > 1; }, 300));
    simulated->HoldReplies(false);
    // Both threads must have finished before the strings they write are read here.
    ASSERT_TRUE(first->wait(5000));
    ASSERT_TRUE(second->wait(5000));
    // Each caller gets the answer for its own slot, so the two replies were not swapped.
    EXPECT_EQ(firstText, "350.5");
    EXPECT_EQ(secondText, "0.25");
}

namespace {

// The maker's spectrometer behind a wireless sensor's USB tunnel, opened by name as the tunnel's manager
// does.
class TunnelledSpectrometerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scanners have to be registered, and the sensor and its tunnel in place, before
        // OpenDevice looks the sensor up by name.
        KorvoBLEDriver::SetScanners(&mRelay, &mDongle);
        auto* sensor = new SimulatedWirelessSensor(QStringLiteral("Spectrometer 1"), 1070);
        sensor->SetConnectionInfo(QByteArray());
        mDongle.AddDevice(sensor);
        mTunnel = std::make_unique<TunnelledUsbDevice>(*sensor, mSimulated);
        mDriver = mManager->OpenDevice(&mLog, QStringLiteral("Spectrometer 1"));
    }
    void TearDown() override
    {
        // The manager goes first, while the scanners are still registered. The registration is
        // then cleared because it is shared by the whole class and points at members of this
        // fixture, which are about to be destroyed.
        mManager.reset();
        KorvoBLEDriver::SetScanners(nullptr, nullptr);
    }

    BLEDScanner mRelay;
    BLEDScanner mDongle;
    UsbArrivalRecorder mLog;
    std::unique_ptr<BleUsbDriverMgr> mManager = std::make_unique<BleUsbDriverMgr>();
    std::shared_ptr<SimulatedSpectrometer> mSimulated = std::make_shared<SimulatedSpectrometer>(0x0020);
    std::unique_ptr<TunnelledUsbDevice> mTunnel;
    UsbDriver* mDriver = nullptr;
    SpectrometerDevice mDevice;
};

} // namespace

TEST_F(TunnelledSpectrometerTest, SpectrumComesInTwoRequestsWhenTheFirstFallsShort)
{
    // Checked here and not in SetUp, so a tunnel that failed to open is reported as a failure of
    // this test.
    ASSERT_NE(mDriver, nullptr);
    ASSERT_TRUE(mDevice.Attach(mDriver));
    EXPECT_TRUE(mDevice.IsTunnelled());
    EXPECT_EQ(mDevice.GetModelName(), "Korvo");
    // The model has 3694 pixels of two bytes, 7388 bytes in all. Without a limit the first reply
    // brings 4608 bytes, or 2304 pixels, so the second request starts at pixel 2304 and asks for
    // the other 2780. With 3000 bytes a reply, it starts at pixel 1500 and asks for 4388. With
    // 3001 the odd byte is half a pixel and is dropped, so the second request is the same.
    struct Case
    {
        int limit;
        QVector<std::pair<uint16_t, int>> spectrumRequests; // value, length as the device sees them
    } cases[] = {
        // The tunnel itself moves at most 4608 bytes a request.
        {-1, {{0, 4608}, {2304, 2780}}},
        {3000, {{0, 4608}, {1500, 4388}}},
        // An odd count is asked again from the pixel it cut.
        {3001, {{0, 4608}, {1500, 4388}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        mSimulated->LimitVendorIn(c.limit);
        mSimulated->ClearLog();
        QVector<double> values;
        // The read succeeds even when two replies do not cover all pixels; there is no third
        // request.
        ASSERT_TRUE(mDevice.ReadSpectrum(values));
        QVector<std::pair<uint16_t, int>> spectrumRequests;
        for (const SimulatedSpectrometer::VendorRequest& request : mSimulated->VendorRequests()) {
            EXPECT_TRUE(request.in);
            EXPECT_EQ(request.request, 0x09);
            spectrumRequests.append({request.value, request.length});
        }
        EXPECT_EQ(spectrumRequests, c.spectrumRequests);
        // Past the second request's own limit the rest stays zero.
        for (int pixel = 0; pixel < values.size(); ++pixel) {
            // With a limit of 3000, each reply carries 1500 pixels, so pixels 0 to 2999 hold data
            // and 3000 to 3693 are zero. For 3001 the integer division gives 1500 as well, leaving
            // out the half pixel at the end.
            const bool delivered = c.limit < 0 || pixel < 1500 + c.limit / 2;
            const double expected =
                delivered ? 100.0 * mSimulated->Counts(pixel) / mSimulated->FullScale() : 0.0;
            ASSERT_NEAR(values[pixel], expected, 1e-9) << pixel;
        }
    }
}
