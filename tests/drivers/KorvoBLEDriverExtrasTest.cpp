/*
 * Runs the Korvo BLE driver against a simulated sensor and checks both ends of each exchange: the
 * exact bytes written, and what the caller gets back. Tests prepare the simulator's next answers
 * through extras (results by command number, dropped packets, errors, silence), call the driver,
 * then read the recorded writes back by command byte. Those records pile up until ClearWrites, so
 * a test that counts or indexes writes clears them first. The cases cover flash bursts, small
 * records, logging, tunnelled USB, SPI, JTAG and serial traffic, plain device commands, and two
 * threads sharing one driver.
 */
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/KorvoWireFormats.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds repeatable test data in which neighbouring bytes differ: seed 0 starts 0, 131, 6. The (i
// >> 8) term makes each page of 256 differ from the one before: byte 256 would otherwise equal
// byte 0, and a packet stored 256 bytes out of place would still compare equal.
Bytes ExtrasPattern(int length, int seed = 0)
{
    Bytes bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((i + seed) * 131 + (i >> 8));
    return bytes;
}

// Takes the left part by value, so a braced list of header bytes can be passed and extended
// without touching any caller's buffer.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The driver on a simulated sensor that answers from its own thread, as a transport would.
class KorvoExtrasTest : public ::testing::Test
{
protected:
    // The sensor has to be connected before the driver is attached to it. Clearing comes last, so
    // that whatever connecting and attaching wrote does not count in a test's own list of writes.
    void SetUp() override
    {
        sensor.SetConnectionInfo(QByteArray());
        ASSERT_TRUE(sensor.Connect(1000));
        driver.AttachDevice(&sensor);
        extras.ClearWrites();
    }
    // Returns the nth write that starts with this command byte, or an empty vector when there were
    // not that many. Tests use the empty result both ways: it fails a comparison with expected
    // bytes, and it equals an expected "nothing was sent".
    Bytes Sent(uint8_t command, size_t nth = 0) const
    {
        const auto writes = extras.WritesOf(command);
        return nth < writes.size() ? writes[nth].bytes : Bytes();
    }
    // Declaration order matters for these three: extras is a reference obtained from sensor, so
    // sensor must be built first, and driver, which is attached to the sensor, is destroyed before
    // it.
    SimulatedWirelessSensor sensor;
    SimulatedWirelessSensorExtras& extras = sensor.Extras();
    KorvoBLEDriver driver;
};

// ---- Memory ----

TEST_F(KorvoExtrasTest, BurstsRoundTripThroughFlash)
{
    // Each image travels host to RAM, RAM to flash, flash to RAM and RAM to host. The sizes pick
    // the packet edges: 300 bytes end in a short packet of 12, 1 byte is a single short packet,
    // and 256 bytes fill exactly 16 packets, of which the first and the last are lost.
    struct Case
    {
        int size;
        std::set<int> lostOnce;
    } cases[] = {{300, {}}, {300, {2}}, {1, {}}, {256, {0, 15}}};
    for (const auto& c : cases) {
        // Seeding with the size keeps old flash contents from passing for new ones, since every
        // case uses address 0x2000: the first byte is 132 for 300 bytes, 131 for 1 byte and 0 for
        // 256.
        const Bytes image = ExtrasPattern(c.size, c.size);
        extras.DropBurstPacketsOnce(c.lostOnce);
        ASSERT_TRUE(driver.BurstWrite(image.data(), c.size)) << c.size;
        ASSERT_TRUE(driver.TransferBurstRam(false, 1, 0x2000, static_cast<uint16_t>(c.size), nullptr));
        EXPECT_EQ(extras.Flash(1, 0x2000, c.size), image);

        uint16_t placed = 0;
        ASSERT_TRUE(driver.TransferBurstRam(true, 1, 0x2000, static_cast<uint16_t>(c.size), &placed));
        EXPECT_EQ(placed, c.size);
        // The losses are set a second time because the write above and the read below each need
        // their own.
        extras.DropBurstPacketsOnce(c.lostOnce);
        // Eight guard bytes follow the image. The last packet of a 300-byte read holds 12 useful
        // bytes, so copying a full 16 would run 4 bytes into the guard.
        Bytes read(static_cast<size_t>(c.size) + 8, 0xEE);
        ASSERT_TRUE(driver.BurstRead(read.data(), c.size)) << c.size;
        EXPECT_EQ(Bytes(read.begin(), read.begin() + c.size), image);
        // Nothing past the size is touched.
        EXPECT_EQ(Bytes(read.begin() + c.size, read.end()), Bytes(8, 0xEE));
    }
    // Default 20-byte packets: 16 data bytes each; 300 bytes take 19 packets.
    const Bytes start = Sent(9);
    // 300 is 0x012C and goes out low byte first; the closing 16 is the number of data bytes per
    // packet.
    EXPECT_EQ(start, (Bytes{9, 0, 0x2C, 0x01, 16}));
    // Writes are not cleared between cases, so the first two entries for command 14 are the two
    // transfers of the first case. They carry the same address and size, and only the 0x80 bit in
    // the second byte tells flash-to-RAM from RAM-to-flash.
    EXPECT_EQ(extras.WritesOf(14).front().bytes, (Bytes{14, 1, 0x00, 0x20, 0, 0, 0x2C, 0x01}));
    EXPECT_EQ(extras.WritesOf(14)[1].bytes, (Bytes{14, 0x81, 0x00, 0x20, 0, 0, 0x2C, 0x01}));
}

TEST_F(KorvoExtrasTest, BurstWriteFailsOnChecksumAndRefusesBadSizes)
{
    const Bytes image = ExtrasPattern(64);
    // With the checksum falsified the data itself still goes out, so the failure has to come from
    // comparing sums at the end of the burst. The writes are cleared afterwards, which lets the
    // final check speak for the refused calls alone.
    extras.CorruptWriteChecksum(true);
    EXPECT_FALSE(driver.BurstWrite(image.data(), 64));
    extras.CorruptWriteChecksum(false);
    extras.ClearWrites();
    Bytes big(1025);
    EXPECT_FALSE(driver.BurstWrite(big.data(), 1025));
    EXPECT_FALSE(driver.BurstWrite(image.data(), 0));
    EXPECT_FALSE(driver.BurstRead(nullptr, 10));
    EXPECT_FALSE(driver.BurstRead(big.data(), 1025));
    // More packets than the mask can follow: refused, not sent.
    EXPECT_FALSE(driver.BurstRead(big.data(), 1024));
    // A 1024-byte read at 16 bytes per packet would need 64 packets. Like the null buffer, the
    // zero size and the sizes of 1025, it must be turned down before the first byte is sent.
    EXPECT_TRUE(extras.Writes().empty());
}

TEST_F(KorvoExtrasTest, RecordsNamesAndVersions)
{
    const Bytes record = ExtrasPattern(16);
    ASSERT_TRUE(driver.WriteNvr(7, record.data(), 16));
    EXPECT_EQ(extras.Record(7), record);
    uint8_t back[16] = {};
    int length = 0;
    // Asking for 4 bytes of a 16-byte record succeeds and yields its beginning, with length giving
    // the count copied.
    ASSERT_TRUE(driver.ReadNvr(7, back, 4, length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(record.begin(), record.begin() + 4));
    EXPECT_TRUE(driver.DeleteNvr(7));
    EXPECT_FALSE(extras.HasRecord(7));
    EXPECT_FALSE(driver.ReadNvr(7, back, 4, length));

    extras.ClearWrites();
    // Sizes just outside the accepted range: 16 bytes were written above, so 17 is the first too
    // large. The writes were cleared beforehand to show that these calls never reach the sensor.
    struct Bad
    {
        int count;
    } bad[] = {{0}, {17}, {-1}};
    for (const auto& b : bad) {
        EXPECT_FALSE(driver.ReadNvr(7, back, b.count, length)) << b.count;
        EXPECT_FALSE(driver.WriteNvr(7, record.data(), b.count)) << b.count;
    }
    EXPECT_TRUE(extras.Writes().empty());

    // The name has 13 letters and only 12 are sent, so reading it back ends in L, not M.
    ASSERT_TRUE(driver.WriteDeviceName(QStringLiteral("ABCDEFGHIJKLM")));
    EXPECT_EQ(Sent(3), Cat({3}, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}));
    EXPECT_EQ(driver.ReadDeviceName(0), QStringLiteral("ABCDEFGHIJKL"));
    // A name request that gets no answer gives an empty string.
    extras.Silence(4);
    EXPECT_TRUE(driver.ReadDeviceName(1).isEmpty());

    // The first two bytes are the major and minor numbers, and text follows up to the first zero,
    // so the 'x' behind the zero must not show up. A one-byte answer has no minor number and
    // fails; the text pointer may be null.
    extras.SetFirmwareVersion({3, 14, 'b', 'e', 't', 'a', 0, 'x'});
    int major = 0, minor = 0;
    QString text;
    ASSERT_TRUE(driver.GetFirmwareVersion(major, minor, &text));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 14);
    EXPECT_EQ(text, QStringLiteral("beta"));
    extras.SetFirmwareVersion({3});
    EXPECT_FALSE(driver.GetFirmwareVersion(major, minor, nullptr));

    extras.SetResult(65, {4});
    EXPECT_EQ(driver.GetFirmwareGeneration(), 4);
    // Without an answer the generation reads as 1, so callers cannot tell silence from a real
    // generation 1.
    extras.Silence(65);
    EXPECT_EQ(driver.GetFirmwareGeneration(), 1);
}

TEST_F(KorvoExtrasTest, LoggingAndItsStatus)
{
    // Each byte of the 64-bit value is different, so a swapped or dropped byte shows at once. The
    // value goes out low byte first, followed by the second argument.
    ASSERT_TRUE(driver.StartLogging(0x0102030405060708ull, 1));
    EXPECT_EQ(Sent(25), (Bytes{25, 8, 7, 6, 5, 4, 3, 2, 1, 1}));
    EXPECT_TRUE(extras.Logging());
    // Both status cases below expect configured to be true although their status bytes differ;
    // this record is set up before either is read.
    extras.SetRecord(0x1F, {1});

    // Byte 0 of the status is the logging flag, bytes 1 to 3 are the used bytes, low byte first,
    // and bytes 4 and 5, when present, are the capacity in units of 1024. So 10 20 03 reads as
    // 0x032010, which is 204816 bytes, and 40 01 as 320 units, which is 327680 bytes. A four-byte
    // answer has no capacity field and gets 131072.
    struct Case
    {
        Bytes status;
        bool logging;
        int32_t bytes, capacity;
    } cases[] = {
        {{1, 0x10, 0x20, 0x03, 0x40, 0x01}, true, 0x032010, 0x140 * 1024},
        {{0, 5, 0, 0}, false, 5, 131072},
    };
    for (const auto& c : cases) {
        extras.SetLogStatus(c.status);
        bool logging = false, configured = false;
        int32_t bytes = -1, capacity = -1;
        ASSERT_TRUE(driver.GetLogStatus(logging, configured, bytes, capacity));
        EXPECT_TRUE(configured);
        EXPECT_EQ(logging, c.logging);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(capacity, c.capacity);
    }
    // Three bytes end in the middle of the used-bytes field, so the whole status is rejected.
    extras.SetLogStatus({1, 2, 3});
    bool logging = false, configured = false;
    int32_t bytes = 0, capacity = 0;
    EXPECT_FALSE(driver.GetLogStatus(logging, configured, bytes, capacity));

    EXPECT_TRUE(driver.StopLogging());
    EXPECT_FALSE(extras.Logging());
    EXPECT_TRUE(driver.DeleteLoggedData());
    EXPECT_TRUE(driver.EraseLogMemory());
    // The same deletion passed a moment ago; the error answer to command 33 alone has to turn it
    // into a failure.
    extras.SetError(33, 5);
    EXPECT_FALSE(driver.DeleteLoggedData());
}

// ---- Tunnels and bridges ----

TEST_F(KorvoExtrasTest, TunnelledControlTransfers)
{
    // A tunnel packet of 20 bytes spends two on the command and the sequence number, leaving 18
    // for data. The 40 bytes therefore arrive as packets 0, 1 and 2 holding 18, 18 and 4 bytes.
    const Bytes reply = ExtrasPattern(40);
    extras.SetVendorBytes(0x21, reply);
    struct Case
    {
        std::set<int> lost;
        // The expected resend request is command 85 followed by the sequence numbers that were
        // lost, lowest first. Empty means that no such request may be sent when everything
        // arrived.
        Bytes resend;
    } cases[] = {{{}, {}}, {{1}, {85, 1}}, {{0, 2}, {85, 0, 2}}};
    for (const auto& c : cases) {
        extras.ClearWrites();
        extras.DropTunnelPacketsOnce(c.lost);
        Bytes in(64, 0);
        int actual = -1;
        EXPECT_EQ(driver.UsbControlIn(0x21, 0x1234, 0x0005, in.data(), 64, actual), 0);
        EXPECT_EQ(actual, 40);
        EXPECT_EQ(Bytes(in.begin(), in.begin() + 40), reply);
        // The request is laid out like a USB setup packet: type 0xC0, request 0x21, then value,
        // index and length, low byte first. The length is the 64 bytes asked for, not the 40 that
        // come back.
        EXPECT_EQ(Sent(81), (Bytes{81, 0xC0, 0x21, 0x34, 0x12, 0x05, 0x00, 64, 0}));
        EXPECT_EQ(Sent(85), c.resend);
    }
    // A device that reports more than was asked for is held to the buffer.
    Bytes small(10, 0);
    int actual = -1;
    EXPECT_EQ(driver.UsbControlIn(0x21, 0, 0, small.data(), 10, actual), 0);
    EXPECT_LE(actual, 10);

    extras.ClearWrites();
    const Bytes out = ExtrasPattern(40, 3);
    EXPECT_EQ(driver.UsbControlOut(0x22, 1, 2, out.data(), 40), 0);
    EXPECT_EQ(extras.VendorBytes(0x22), out);
    // Outgoing data is cut the same way as incoming: 18 + 18 + 4 bytes, with the sequence number
    // in the second byte. The last packet starts at offset 36 and is not padded.
    const auto packets = extras.WritesOf(82);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].bytes.size(), 20u);
    EXPECT_EQ(packets[2].bytes, Cat({82, 2}, Bytes(out.begin() + 36, out.end())));

    // Refusing writes comes last, as it stays on for the rest of the test. Both directions must
    // then report -1, where 0 means success.
    sensor.SetRefuseWrites(true);
    EXPECT_EQ(driver.UsbControlIn(0x21, 0, 0, small.data(), 10, actual), -1);
    EXPECT_EQ(driver.UsbControlOut(0x22, 0, 0, out.data(), 4), -1);
}

TEST_F(KorvoExtrasTest, SpiAccessoryAndJtagPackets)
{
    const Bytes write = ExtrasPattern(20);
    Bytes read(20, 0);
    // Sending 20 bytes while reading 20 back is refused before anything is written, although 20
    // bytes out alone and 2 bytes out with 20 back are both accepted below.
    EXPECT_FALSE(driver.XferModulonSpiData(1, write.data(), 20, read.data(), 20));
    EXPECT_TRUE(extras.Writes().empty());
    ASSERT_TRUE(driver.XferModulonSpiData(1, write.data(), 20, nullptr, 0));
    const auto spi = extras.WritesOf(15);
    // The 20 bytes leave in pieces of 16 and 4, each behind its own two-byte header.
    ASSERT_EQ(spi.size(), 2u);
    EXPECT_EQ(spi[0].service, 2);
    EXPECT_EQ(spi[0].bytes, Cat({15, 0}, Bytes(write.begin(), write.begin() + 16)));
    EXPECT_EQ(spi[1].bytes, Cat({15, 0}, Bytes(write.begin() + 16, write.end())));
    ASSERT_TRUE(driver.XferModulonSpiData(0, write.data(), 2, read.data(), 20));
    EXPECT_EQ(read[0], 0xA0);
    // The simulated answers begin with 0xA0. Finding it at offset 16 again shows that the 20 bytes
    // were gathered from two answers and that the second was stored right behind the first 16.
    EXPECT_EQ(read[16], 0xA0);

    // The one buffer holds the command on the way out and the answer on the way back. The answer
    // here has three bytes, so the other three must be cleared and not keep 8, 7, 6 from the
    // command.
    uint8_t accessory[6] = {0x30, 3, 9, 8, 7, 6};
    ASSERT_TRUE(driver.SendAccessoryCommand(accessory, 6));
    EXPECT_EQ(Sent(42), (Bytes{42, 0x30, 3, 9, 8, 7, 6}));
    EXPECT_EQ(Bytes(accessory, accessory + 6), (Bytes{0xA0, 0xA1, 0xA2, 0, 0, 0}));
    ASSERT_TRUE(driver.SendChannelAccessoryCommand(4, 5));
    EXPECT_EQ(extras.WritesOf(42)[1].service, 3);
    EXPECT_EQ(extras.WritesOf(42)[1].bytes, (Bytes{42, 100, 0, 0xB7, 4, 5}));
    EXPECT_EQ(driver.SetAccessoryPort(2), 1);

    // 70 bits: a chunk of 64 and one of 6, TDO back in the same order.
    Bytes tms(9), tdi(9), tdo(9, 0xFF);
    for (size_t i = 0; i < 9; ++i) {
        tms[i] = static_cast<uint8_t>(i);
        tdi[i] = static_cast<uint8_t>(0x5A + i);
    }
    // Byte 8 holds bits 64 to 71, of which only six belong to the 70-bit shift. Masking turns 0x62
    // into 0x22, so the byte can be compared directly with what is sent.
    tdi[8] &= 0x3F;
    ASSERT_TRUE(driver.JtagBits(70, tms.data(), tdi.data(), tdo.data()));
    const auto jtag = extras.WritesOf(88);
    ASSERT_EQ(jtag.size(), 2u);
    // A chunk is the command, the bit count, eight TMS bytes and eight TDI bytes. The short second
    // chunk keeps that layout: its one TMS and one TDI byte are each padded with zeros to eight.
    EXPECT_EQ(jtag[0].bytes,
              Cat(Cat({88, 64}, Bytes(tms.begin(), tms.begin() + 8)), Bytes(tdi.begin(), tdi.begin() + 8)));
    EXPECT_EQ(jtag[1].bytes, Cat(Cat({88, 6, tms[8], 0, 0, 0, 0, 0, 0, 0}, {tdi[8]}), Bytes(7, 0)));
    // The simulator returns TDI as TDO, so captured bits can be checked against the input.
    EXPECT_EQ(Bytes(tdo.begin(), tdo.begin() + 8), Bytes(tdi.begin(), tdi.begin() + 8));
    // Bits past the 70th keep their value.
    EXPECT_EQ(tdo[8], static_cast<uint8_t>(tdi[8] | 0xC0));
    EXPECT_FALSE(driver.JtagBits(0, tms.data(), tdi.data(), nullptr));
    bool bit = false;
    EXPECT_TRUE(driver.JtagBit(false, true, &bit));
    EXPECT_TRUE(bit);
}

// A command answered without result bytes copies nothing: the caller's buffer reads as empty (cleared
// where the command clears it, untouched where it reports a length), never a copy from no data.
TEST_F(KorvoExtrasTest, RepliesWithoutDataCopyNothing)
{
    // The record exists but is empty, so reading it succeeds with length 0, unlike the deleted
    // record in the earlier test, where the read fails.
    extras.SetRecord(5, {});
    const struct
    {
        const char* name;
        std::function<bool(Bytes& buffer)> run;
        Bytes expected;
    } cases[] = {
        {"accessory", [&](Bytes& b) { return driver.SendAccessoryCommand(b.data(), 4); }, Bytes(4, 0)},
        {"accessory transfer",
         [&](Bytes& b) {
             const uint8_t command[1] = {0x30};
             return driver.TransferAccessory(0, 9, command, 1, b.data(), 0, 0);
         },
         Bytes{0x30, 0, 9, 8}},
        {"record",
         [&](Bytes& b) {
             // Starting at -1 proves that the zero was reported by the call and is not left over
             // from the initial value.
             int length = -1;
             return driver.ReadNvr(5, b.data(), 4, length) && length == 0;
         },
         Bytes{0x30, 0, 9, 8}},
        {"serial read",
         [&](Bytes& b) {
             int length = -1;
             return driver.SerialRead(b.data(), 4, length) && length == 0;
         },
         Bytes{0x30, 0, 9, 8}},
    };
    for (const auto& c : cases) {
        Bytes buffer{0x30, 0, 9, 8};
        EXPECT_TRUE(c.run(buffer)) << c.name;
        EXPECT_EQ(buffer, c.expected) << c.name;
    }
}

// The status of the on-device program is read while another thread sends commands: each exchange
// holds the command lock until its answer is read, so neither takes the other's answer.
TEST_F(KorvoExtrasTest, AProgramStatusReadRacingOtherCommandsGetsItsOwnAnswer)
{
    // The two answers differ in length and content: three bytes for the status and one byte, 0x42,
    // for the custom read. An answer delivered to the wrong thread therefore shows up as a failed
    // call or a wrong value.
    extras.SetResult(62, {1, 9, 1});
    extras.SetResult(55, {0x42}, 7);
    constexpr int kRounds = 100;
    // Atomic because the status thread counts in it while this thread polls it to stop early.
    // otherFailures is touched by this thread alone and can stay a plain int.
    std::atomic<int> statusFailures{0};
    std::thread status([&] {
        for (int i = 0; i < kRounds && statusFailures == 0; ++i) {
            bool running = false, flag = false;
            uint8_t code = 0;
            if (!driver.ReadKorvocodeStatus(running, code, flag) || !running || code != 9 || !flag)
                ++statusFailures;
        }
    });
    int otherFailures = 0;
    for (int i = 0; i < kRounds && otherFailures == 0 && statusFailures == 0; ++i) {
        if (!driver.ExecuteKorvocode(1, 4) || driver.ReadCustomByte(7) != 0x42)
            ++otherFailures;
    }
    // The thread refers to locals of this function, so it has to end before they are judged or go
    // out of scope.
    status.join();
    EXPECT_EQ(statusFailures.load(), 0);
    EXPECT_EQ(otherFailures, 0);
    for (const auto& write : extras.WritesOf(61))
        EXPECT_EQ(write.bytes, (Bytes{61, 1, 4}));
}

TEST_F(KorvoExtrasTest, SerialBridgeToModuleAndProbe)
{
    // An unsupported speed is refused by the driver itself, with nothing sent.
    EXPECT_FALSE(driver.SetSerialSpeed(19200));
    EXPECT_TRUE(extras.Writes().empty());
    ASSERT_TRUE(driver.Co2ZeroCalibration());
    // Between the two-byte bridge header and a closing zero sits the nine-byte module frame. Its
    // checksum covers the bytes after 0xFF: 0x01 + 0x87 is 0x88, and 0x100 - 0x88 is 0x78.
    EXPECT_EQ(Sent(53), (Bytes{53, 0, 0xFF, 0x01, 0x87, 0, 0, 0, 0, 0, 0x78, 0}));

    // The version comes as four ASCII digits from answer byte 2 on, so "0127" reads as 127.
    extras.SetSerialAnswer(KorvoWire::Co2Frame(0xA0, 0), {0xFF, 0xA0, '0', '1', '2', '7', 0, 0, 0});
    int version = 0;
    ASSERT_TRUE(driver.Co2ReadFirmwareVersion(version));
    EXPECT_EQ(version, 127);

    // Answers with and without the bridge's leading zero read the same.
    for (const Bytes& lead : {Bytes{}, Bytes{0}}) {
        // The header announces 8 data bytes, which are two floats. The probe sends them in the
        // opposite order from the outputs: 21.5, second on the wire, must land in first. The CRC
        // is taken before the leading zero is put in front, so the driver has to drop that zero
        // before checking. Both values are exact in binary and can be compared with EXPECT_EQ.
        Bytes sample{0x01, 0x03, 0x08};
        KorvoWire::PutF32(sample, 8.25f);
        KorvoWire::PutF32(sample, 21.5f);
        KorvoWire::PutU16(sample, KorvoWire::ModbusCrc16(sample.data(), static_cast<int>(sample.size())));
        extras.SetSerialAnswer(KorvoWire::OdoReadFrame(0x26, 4), Cat(lead, sample));
        double first = 0, second = 0;
        ASSERT_TRUE(driver.ReadOdoSample(first, second));
        EXPECT_EQ(first, 21.5);
        EXPECT_EQ(second, 8.25);
    }

    // Cap coefficients read back from the three register blocks, floats from answer byte 3.
    struct Block
    {
        // Nine coefficients lie in three blocks: 0 to 4 at 0x0F, 5 to 7 at 0x10 and 8 at 0x0D. A
        // float fills two registers, so the 5-value block is asked for as 10 registers and answers
        // with 20 bytes.
        uint8_t reg;
        int first, count;
    } blocks[] = {{0x0F, 0, 5}, {0x10, 5, 3}, {0x0D, 8, 1}};
    for (const auto& block : blocks) {
        Bytes answer{0x01, 0x03, static_cast<uint8_t>(4 * block.count)};
        for (int v = 0; v < block.count; ++v)
            KorvoWire::PutF32(answer, 0.5f * static_cast<float>(block.first + v + 1));
        KorvoWire::PutU16(answer, KorvoWire::ModbusCrc16(answer.data(), static_cast<int>(answer.size())));
        extras.SetSerialAnswer(KorvoWire::OdoReadFrame(block.reg, static_cast<uint8_t>(2 * block.count)),
                               answer);
    }
    OdoCapCoefficients read;
    ASSERT_TRUE(driver.ReadOdoCapCoefficients(read));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(read.values[i], 0.5 * (i + 1)) << i;

    // A write whose answer echoes another register fails after the first block; its 29-byte frame
    // leaves as a deferred piece of 16 and a piece of 13 so the probe sees it whole.
    float firstBlock[5];
    // The simulated answer is tied to the exact request frame, so the same five floats that the
    // driver is going to write are needed here.
    for (int v = 0; v < 5; ++v)
        firstBlock[v] = static_cast<float>(read.values[v]);
    // The third byte names register 0x10 although 0x0F was written. The CRC is correct, so only
    // the register comparison can reject this answer.
    Bytes echo{0x01, 0x10, 0x10, 0x00, 0x00, 0x0A};
    KorvoWire::PutU16(echo, KorvoWire::ModbusCrc16(echo.data(), 6));
    extras.SetSerialAnswer(KorvoWire::OdoWriteFrame(0x0F, firstBlock, 5), echo);
    extras.ClearWrites();
    EXPECT_FALSE(driver.WriteOdoCapCoefficients(read));
    const auto bridge = extras.WritesOf(53);
    ASSERT_GE(bridge.size(), 3u);
    // The frame is 7 header bytes, 20 data bytes and 2 CRC bytes. With the two-byte bridge header
    // the pieces are 18 and 15 bytes long; the second byte is 10 on the piece that is held back
    // and 0 on the one that completes the frame.
    EXPECT_EQ(bridge[0].bytes, (Bytes{53, 2}));
    EXPECT_EQ(bridge[1].bytes.size(), 18u);
    EXPECT_EQ(bridge[1].bytes[1], 10);
    EXPECT_EQ(bridge[2].bytes.size(), 15u);
    EXPECT_EQ(bridge[2].bytes[1], 0);
}

// ---- Device commands, byte for byte ----

TEST_F(KorvoExtrasTest, DeviceCommandsGoOutByteForByte)
{
    struct Case
    {
        const char* what;
        std::function<bool(KorvoBLEDriver&)> call;
        // The service depends on the first argument for commands that take a channel, and not by
        // simply adding one: 0 goes to service 1 and 2 to service 3, but 4 goes to service 4.
        uint8_t service;
        // Numbers go out low byte first. The frequency rows show the limits: 19 on output 10 and 2
        // on output 4 are sent as zero, 440 goes out as B8 01, and 100000 on output 2 takes four
        // bytes, A0 86 01 00. The flag rows are inverted: set sends 0 and clear sends 1000, which
        // is E8 03.
        Bytes bytes;
    } cases[] = {
        {"nop", [](KorvoBLEDriver& d) { return d.SendNop(); }, 0, {0}},
        {"leds", [](KorvoBLEDriver& d) { return d.SetLeds(0x0102); }, 0, {20, 2, 1}},
        {"ack", [](KorvoBLEDriver& d) { return d.AckEvent(0x01020304); }, 0, {64, 4, 3, 2, 1}},
        {"watchdog", [](KorvoBLEDriver& d) { return d.TestWatchdog(true); }, 0, {22, 1}},
        {"range", [](KorvoBLEDriver& d) { return d.SetRange(2, 7, 4); }, 3, {40, 0, 7, 4}},
        {"raw", [](KorvoBLEDriver& d) { return d.EnableRawData(2, 15); }, 3, {45, 15, 0}},
        {"cal", [](KorvoBLEDriver& d) { return d.LocalCalCommand(0, 2); }, 1, {56, 2}},
        {"flash cal", [](KorvoBLEDriver& d) { return d.LoadFlashCalData(4, 9); }, 4, {44, 9, 0}},
        {"light", [](KorvoBLEDriver& d) { return d.SetLightSource(16, 1); }, 0, {54, 16, 1}},
        {"light query", [](KorvoBLEDriver& d) { return d.LightSourceQuery(); }, 0, {54, 14}},
        {"display", [](KorvoBLEDriver& d) { return d.SetDisplayValues(1, 2, 3); }, 0, {86, 3, 1, 2, 3}},
        {"locate", [](KorvoBLEDriver& d) { return d.Locate(); }, 0, {59, 20}},
        {"program", [](KorvoBLEDriver& d) { return d.ExecuteKorvocode(5, 6); }, 0, {61, 5, 6}},
        {"89", [](KorvoBLEDriver& d) { return d.SendCommand89(1, 200); }, 0, {89, 1, 200}},
        {"flag set", [](KorvoBLEDriver& d) { return d.SetCustomFlagValue(true); }, 0, {55, 1, 0, 0}},
        {"flag clear", [](KorvoBLEDriver& d) { return d.SetCustomFlagValue(false); }, 0, {55, 1, 0xE8, 3}},
        {"tone low", [](KorvoBLEDriver& d) { return d.SetOutputFrequency(10, 19); }, 0, {55, 10, 0, 0}},
        {"tone", [](KorvoBLEDriver& d) { return d.SetOutputFrequency(10, 440); }, 0, {55, 10, 0xB8, 1}},
        {"freq low", [](KorvoBLEDriver& d) { return d.SetOutputFrequency(4, 2); }, 0, {55, 4, 0, 0}},
        {"freq 32",
         [](KorvoBLEDriver& d) { return d.SetOutputFrequency(2, 100000); },
         0,
         {55, 2, 0xA0, 0x86, 1, 0}},
        {"wave", [](KorvoBLEDriver& d) { return d.SetOutputWaveType(3); }, 0, {55, 1, 3}},
        {"enable", [](KorvoBLEDriver& d) { return d.SetOutputEnabled(true); }, 0, {55, 4, 1}},
    };
    for (const auto& c : cases) {
        extras.ClearWrites();
        EXPECT_TRUE(c.call(driver)) << c.what;
        const auto writes = extras.Writes();
        // One call must cause exactly one write, so a stray extra command fails even when the
        // expected bytes are among the writes.
        ASSERT_EQ(writes.size(), 1u) << c.what;
        EXPECT_EQ(writes[0].service, c.service) << c.what;
        EXPECT_EQ(writes[0].bytes, c.bytes) << c.what;
    }

    // Display text is cut to what one 20-byte packet holds.
    extras.ClearWrites();
    ASSERT_TRUE(driver.SetDisplayText(1, 2, 3, QByteArray(30, 'x')));
    // Five header bytes, 12 of the 30 letters and a closing zero.
    EXPECT_EQ(Sent(86), Cat(Cat({86, 4, 1, 2, 3}, Bytes(12, 'x')), {0}));
}

TEST_F(KorvoExtrasTest, DeviceCommandResults)
{
    // Answers to command 55 are kept per sub-command, which is the last argument. Eight bytes hold
    // four 16-bit words, low byte first.
    extras.SetResult(55, {1, 2, 3, 4, 5, 6, 7, 8}, 8);
    int32_t stepper[4] = {};
    ASSERT_TRUE(driver.ReadStepperInfo(stepper));
    EXPECT_EQ(std::vector<int32_t>(stepper, stepper + 4), (std::vector<int32_t>{0x201, 0x403, 0x605, 0x807}));
    // Two more bytes extend the first two values upwards: 9 becomes bits 16 and up of 0x0201,
    // giving 0x90201, and 10 does the same for 0x0403.
    extras.SetResult(55, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8);
    ASSERT_TRUE(driver.ReadStepperInfo(stepper));
    EXPECT_EQ(stepper[0], 0x90201);
    EXPECT_EQ(stepper[1], 0xA0403);
    extras.SetResult(55, {1, 2, 3}, 8);
    EXPECT_FALSE(driver.ReadStepperInfo(stepper));

    // Both servo states are 16-bit words: 256 is busy as much as 1 is.
    struct ServoCase
    {
        std::vector<uint8_t> reply;
        bool first, second;
    } servoCases[] = {{{1, 0, 1, 0}, true, true},
                      {{0, 1, 0, 0}, true, false},
                      {{0, 0, 0, 1}, false, true},
                      {{0, 0, 0, 0}, false, false}};
    for (const ServoCase& c : servoCases) {
        extras.SetResult(55, c.reply, 13);
        // Both outputs start as the opposite of what is expected, so a value the call did not set
        // fails.
        bool a = !c.first, b = !c.second;
        ASSERT_TRUE(driver.ReadServoInfo(a, b));
        EXPECT_EQ(a, c.first) << int(c.reply[1]);
        EXPECT_EQ(b, c.second) << int(c.reply[3]);
    }
    extras.SetResult(55, {1, 0, 1}, 13);
    bool a = false, b = false;
    EXPECT_FALSE(driver.ReadServoInfo(a, b)) << "a short reply is an error";

    // The custom forms nothing sends yet: their bytes and how their results read.
    extras.ClearWrites();
    extras.SetResult(55, {0x34, 0x12}, 1);
    EXPECT_EQ(driver.ReadCustomWord(7, 8), 0x1234);
    EXPECT_EQ(Sent(55), (Bytes{55, 1, 7, 8}));
    EXPECT_EQ(driver.ReadCustomByteOrZero(), 0x34);
    // The same two bytes read as hundredths: 0x1234 is 4660, hence 46.6. Below, 0xFF9C is -100 as
    // a signed word, hence -1.0.
    EXPECT_DOUBLE_EQ(driver.ReadCustomHundredths(), 46.6);
    extras.SetResult(55, {0x9C, 0xFF}, 1);
    EXPECT_DOUBLE_EQ(driver.ReadCustomHundredths(), -1.0) << "a signed value";
    extras.SetResult(55, {5}, 1);
    EXPECT_EQ(driver.ReadCustomWord(0, 0), 0) << "not exactly 2 bytes";
    EXPECT_DOUBLE_EQ(driver.ReadCustomHundredths(), 0.0);
    extras.SetResult(55, {}, 1);
    EXPECT_EQ(driver.ReadCustomByteOrZero(), 0);
    extras.SetResult(55, {1, 0, 2, 0, 3, 0}, 2);
    uint16_t words[3] = {};
    ASSERT_TRUE(driver.ReadCustomWords(words));
    EXPECT_EQ(std::vector<uint16_t>(words, words + 3), (std::vector<uint16_t>{1, 2, 3}));
    extras.SetResult(55, {1, 0, 2, 0, 3}, 2);
    EXPECT_FALSE(driver.ReadCustomWords(words)) << "five bytes are too few";
    extras.SetResult(55, {3}, 14);
    bool pin1 = false, pin2 = false;
    ASSERT_TRUE(driver.ReadI2CPinInfo(pin1, pin2));
    EXPECT_TRUE(pin1 && pin2);
    extras.SetResult(55, {}, 14);
    EXPECT_FALSE(driver.ReadI2CPinInfo(pin1, pin2));
    // A nonzero first byte marks the second as valid, which is reported by setting bit 16:
    // 0x10022. With a zero first byte the result is plain 0, so a valid zero can still be told
    // from no value.
    extras.SetResult(55, {1, 0x22}, 14);
    EXPECT_EQ(driver.ReadCustomFlaggedByte(), 0x10022);
    extras.SetResult(55, {0, 0x22}, 14);
    EXPECT_EQ(driver.ReadCustomFlaggedByte(), 0);
    extras.ClearWrites();
    EXPECT_TRUE(driver.SendCustomWord(16, 0x0102));
    EXPECT_TRUE(driver.SendCustomByte(11, 9));
    EXPECT_TRUE(driver.SendCustomA3());
    EXPECT_EQ(Sent(55, 0), (Bytes{55, 16, 2, 1}));
    EXPECT_EQ(Sent(55, 1), (Bytes{55, 11, 9}));
    EXPECT_EQ(Sent(55, 2), (Bytes{55, 0xA3, 0x5C}));

    extras.SetResult(62, {1, 9});
    bool running = false, flag = false;
    uint8_t status = 0;
    EXPECT_FALSE(driver.ReadKorvocodeStatus(running, status, flag));
    extras.SetResult(62, {1, 9, 0});
    ASSERT_TRUE(driver.ReadKorvocodeStatus(running, status, flag));
    EXPECT_TRUE(running);
    EXPECT_EQ(status, 9);
    EXPECT_FALSE(flag);

    extras.SetResult(55, {0x34, 0x12}, 1);
    EXPECT_EQ(driver.ReadCustomWord(), 0x1234);
    // A refused command gives -1, whereas an answer of the wrong length gave 0 above, so the two
    // cases stay apart for the caller.
    extras.SetError(55, 3);
    EXPECT_EQ(driver.ReadCustomWord(), -1);
    EXPECT_FALSE(driver.ReadOvercurrentState());
}

} // namespace
