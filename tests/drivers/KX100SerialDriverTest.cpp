/*
 * Runs KX100SerialDriver against a simulated device behind a simulated USB bridge, with
 * USBToSerialDriver between them. Connect either finds the main firmware already running or sends
 * the patch and then the firmware from the folder. The tests read the outcome from the simulated
 * device's stage, records and commands, and failures from the captured log. The chip has to be
 * attached to the port, and the device's starting state set, before Connect is called.
 */
#include "drivers/serial/KX100SerialDriver.h"
#include "drivers/serial/USBToSerialDriver.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedKX100.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// A made-up main firmware of 520 bytes at the load address, as S2 records of 26 bytes.
QByteArray Kx100FirmwareBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 520; ++i) {
        bytes.append(static_cast<char>((i * 7 + 3) & 0xFF));
    }
    return bytes;
}

// The last record is shorter when the size is no multiple of 26; the 520 bytes used here make
// exactly 20 full ones.
QByteArray Kx100SRecords(const QByteArray& data, uint32_t address)
{
    QByteArray text;
    for (int at = 0; at < data.size(); at += 26) {
        text.append(firmware_records::SRecord(2, address + static_cast<uint32_t>(at), data.mid(at, 26)));
    }
    // An end record for address 0x200: its bytes 04, 00, 02 and 00 add up to 6, whose complement
    // is the checksum F9.
    return text + "S804000200F9\n";
}

// The KX100 behind the USB serial bridge, with a firmware folder the test fills.
class KX100SerialDriverTest : public testing::Test
{
protected:
    KX100SerialDriverTest()
    {
        mPort->SetUsbDriver(&mChip);
        // Replaces the driver's waits with nothing, so the tests spend no real time on them.
        mDriver.SetSleep([](int) {});
    }
    ~KX100SerialDriverTest() override { mPort.reset(); }

    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    void WriteFirmwareFile(const char* name, const QByteArray& contents)
    {
        QFile file(mFolder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    void WriteBothImages()
    {
        WriteFirmwareFile(KX100SerialDriver::kPatchFileName, QByteArray(118, '\x11'));
        WriteFirmwareFile(KX100SerialDriver::kFirmwareFileName, Kx100SRecords(Kx100FirmwareBytes(), 0x200));
    }

    // The order of these members matters: the chip is declared before the port that points to it
    // and so outlives it, and mDriver's initializer needs mPort and mFolder to exist already.
    SimulatedKX100Bridge mChip;
    std::unique_ptr<USBToSerialDriver> mPort = std::make_unique<USBToSerialDriver>(true);
    QTemporaryDir mFolder;
    KX100SerialDriver mDriver{mPort.get(), mFolder.path()};
};

TEST_F(KX100SerialDriverTest, LoadsPatchAndFirmwareThroughTheRomLoader)
{
    WriteBothImages();
    LogCapture log;
    ASSERT_TRUE(mDriver.Connect());
    EXPECT_TRUE(log.Contains("KX100 successfully connected."));
    SimulatedKX100& device = mChip.Device();
    EXPECT_EQ(device.GetStage(), SimulatedKX100::Stage::Main);
    // The patch's divisor byte moved the line to the bridge's rate.
    EXPECT_EQ(device.GetRate(), 125000u);
    EXPECT_EQ(device.LoadedFirmware(), Kx100FirmwareBytes());
    // The patch in one record, then the firmware in records of 240, 240 and 40 bytes.
    const QVector<SimulatedKX100::Record> records = device.Records();
    // Ends the test on a wrong count, since the loop below indexes four records.
    ASSERT_EQ(records.size(), 4);
    // The firmware addresses advance by the record length: 0x200 + 240 is 0x2F0, and another 240
    // gives 0x3E0. The patch goes to 0x200 too, so the firmware is loaded over the same addresses.
    const int expected[][2] = {{0x200, 118}, {0x200, 240}, {0x2F0, 240}, {0x3E0, 40}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].address, uint32_t(expected[i][0])) << i;
        EXPECT_EQ(records[i].length, expected[i][1]) << i;
    }
}

// The folder stays empty, so a driver that tried to load would have nothing to send. The running
// firmware has to be found at either line rate.
TEST_F(KX100SerialDriverTest, ADeviceRunningItsFirmwareIsConnectedWithoutALoad)
{
    for (unsigned rate : {125000u, 19200u}) {
        SimulatedKX100Bridge chip;
        chip.Device().StartInMain(rate);
        USBToSerialDriver port(true);
        port.SetUsbDriver(&chip);
        KX100SerialDriver driver(&port, mFolder.path());
        EXPECT_TRUE(driver.Connect()) << rate;
        EXPECT_TRUE(chip.Device().Records().isEmpty()) << rate;
        // Detaches the local chip before it and the port go out of scope. The EXPECT checks do not
        // return early, so this is reached after a failure too.
        port.SetUsbDriver(nullptr);
    }
}

TEST_F(KX100SerialDriverTest, EachLoaderFailureStopsWithItsLogLine)
{
    struct Case
    {
        const char* what;
        QByteArray patch;
        QByteArray firmware;
        // Index of the record whose echo is spoiled, counting the patch as 0, or -1 for none; 2 is
        // therefore the second firmware record.
        int badEcho;
        const char* line;
    } cases[] = {
        {"no patch shipped", QByteArray(), Kx100SRecords(Kx100FirmwareBytes(), 0x200), -1,
         "Failed to download KX100 patch code"},
        {"patch echo wrong", QByteArray(118, '\x11'), Kx100SRecords(Kx100FirmwareBytes(), 0x200), 0,
         "Failed to download KX100 patch code"},
        {"no firmware file", QByteArray(118, '\x11'), QByteArray(), -1, "Failed to read KX100 firmware at"},
        {"malformed firmware", QByteArray(118, '\x11'), "S2garbage\n", -1, "err=2"},
        {"firmware outside the window", QByteArray(118, '\x11'), Kx100SRecords(Kx100FirmwareBytes(), 0x8000),
         -1, "Failed: KX100 firmware contains no data"},
        {"second firmware record echo wrong", QByteArray(118, '\x11'),
         Kx100SRecords(Kx100FirmwareBytes(), 0x200), 2, "Failed to download KX100 firmware"},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        auto write = [&folder](const char* name, const QByteArray& contents) {
            // Empty contents mean that the file is absent, so it is not created at all.
            if (!contents.isEmpty()) {
                QFile file(folder.filePath(QLatin1String(name)));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(contents);
            }
        };
        write(KX100SerialDriver::kPatchFileName, c.patch);
        write(KX100SerialDriver::kFirmwareFileName, c.firmware);
        SimulatedKX100Bridge chip;
        chip.Device().CorruptEchoOfRecord(c.badEcho);
        USBToSerialDriver port(true);
        port.SetUsbDriver(&chip);
        KX100SerialDriver driver(&port, folder.path());
        driver.SetSleep([](int) {});
        LogCapture log;
        EXPECT_FALSE(driver.Connect()) << c.what;
        EXPECT_TRUE(log.Contains(QLatin1String(c.line))) << c.what << "\n"
                                                         << log.Lines().join('\n').toStdString();
        EXPECT_NE(chip.Device().GetStage(), SimulatedKX100::Stage::Main) << c.what;
        // A wrong echo ends the load at that record.
        if (c.badEcho >= 0) {
            EXPECT_EQ(chip.Device().Records().size(), c.badEcho + 1) << c.what;
        }
        port.SetUsbDriver(nullptr);
    }
}

TEST_F(KX100SerialDriverTest, NoAnswerAndNoPortFailWithoutLoading)
{
    // With a null port the calls have to report failure and must not use the pointer.
    KX100SerialDriver portless(nullptr);
    EXPECT_FALSE(portless.Connect());
    EXPECT_FALSE(portless.StartSampling());
    EXPECT_FALSE(portless.SetTiming(1, 2, 3, 0));

    mChip.Unplug();
    EXPECT_FALSE(mDriver.Connect());
    EXPECT_TRUE(mChip.Device().Records().isEmpty());
}

TEST_F(KX100SerialDriverTest, CommandFramesAreBigEndian)
{
    // Starting in the main firmware lets Connect skip the load. The comparison of the full list
    // also shows that connecting adds no entry of its own.
    mChip.Device().StartInMain(125000);
    ASSERT_TRUE(mDriver.Connect());
    ASSERT_TRUE(mDriver.SetChannelMasks(0x06, 0x90));
    ASSERT_TRUE(mDriver.SetTiming(100, 0x01020304, 499, 0));
    ASSERT_TRUE(mDriver.SetTrigger(1, true, -2));
    ASSERT_TRUE(mDriver.SetMode(2));
    ASSERT_TRUE(mDriver.StartSampling());
    ASSERT_TRUE(mDriver.StopSampling());
    const QVector<QByteArray> commands = mChip.Device().Commands();
    // SetTiming sends 100 and 0x01020304 as four bytes each, 499 as the two bytes 01f3 and the
    // last argument as one byte. The trigger's -2 goes out in 16-bit two's complement as fffe.
    const QVector<QByteArray> expected = {
        QByteArray::fromHex("110690"),     QByteArray::fromHex("12000000640102030401f300"),
        QByteArray::fromHex("130101fffe"), QByteArray::fromHex("1402"),
        QByteArray::fromHex("21"),         QByteArray::fromHex("22"),
    };
    EXPECT_EQ(commands, expected);
}

} // namespace
