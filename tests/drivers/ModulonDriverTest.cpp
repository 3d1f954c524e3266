/*
 * Runs the Modulon driver against a simulated device, from single requests up to the sample
 * stream. A test connects with a product number and a channel count, plugs in sensors or queues
 * answers, calls the driver, then checks what came back or which requests the device saw. In the
 * stream tests the device queues bytes, the receive loop sorts them into one FIFO per channel, and
 * the test drains the FIFOs. That loop is stepped by hand through Pump or RunStreamRound, after
 * StartStreaming, except in the last test, which lets the receive thread do it.
 */
#include "ModulonTestBench.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/OwnSensorDatasheet.h"

#include <QDomDocument>

#include <cstring>

namespace modulon_driver_test {

using Request = SimulatedModulonDevice::Request;

class ModulonDriverTest : public ModulonTestBench
{
};

TEST_F(ModulonDriverTest, RequestsGoPlainOrThroughTheTunnelTheDeviceNames)
{
    // The answer lists pipe addresses, where the top bit marks the in direction: 0x81 is in, 0x01
    // is out. A tunnel needs one of each, in either order; two pipes of the same direction count
    // as no tunnel.
    const struct
    {
        const char* name;
        QByteArray answer;
        bool found;
    } cases[] = {
        {"no tunnel", QByteArray(), false},
        {"one out, one in", QByteArray("\x01\x81", 2), true},
        {"in first", QByteArray("\x81\x01", 2), true},
        {"two in pipes", QByteArray("\x81\x82", 2), false},
        {"two out pipes", QByteArray("\x01\x02", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases follow ones that had a tunnel, so their zero pipes also show that
        // nothing carries over from an earlier connection.
        Connect(2, 4, false, c.answer);
        EXPECT_EQ(mModulon->GetTunnelInPipe(), c.found ? 0x81 : 0);
        EXPECT_EQ(mModulon->GetTunnelOutPipe(), c.found ? 0x01 : 0);
        mDevice->PlugSensor(2, 1234);
        mDevice->SetSample(2, QByteArray("\x11\x22\x33", 3));
        // Connecting has sent requests of its own. They are dropped here so that the list checked
        // below holds just the configure and the read.
        mDevice->ClearRequests();

        ASSERT_TRUE(mModulon->ConfigureChannel(2, 250, 3, false, true, true));
        uint8_t sample[8] = {};
        int actual = -1;
        ASSERT_TRUE(mModulon->ReadSample(2, sample, 8, &actual));
        EXPECT_EQ(actual, 3);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(sample), 3), QByteArray("\x11\x22\x33", 3));
        // Numbers go out low byte first: the period 250 is FA 00 and the sample size 3 is 03 00.
        // The three flags follow as 00 01 01, and a zero byte closes the block. The layout is the
        // same with and without the tunnel.
        EXPECT_EQ(mDevice->PortState(2).configuration, QByteArray("\xFA\x00\x03\x00\x00\x01\x01\x00", 8));
        const QVector<Request> seen = mDevice->Requests();
        // This must be an assertion that stops the test, since the lines below index into the
        // list.
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen[0].tunnelled, c.found);
        EXPECT_EQ(seen[1].request, 0x21);
        // The port travels in the request's index, not in its value.
        EXPECT_EQ(seen[1].index, 2);
        // A refused request fails either way.
        mDevice->Refuse(0x21);
        EXPECT_FALSE(mModulon->ReadSample(2, sample, 8, &actual));
    }
}

TEST_F(ModulonDriverTest, TunnelRefusesMoreDataThanAskedAndTakesAnEmptyAnswer)
{
    Connect(2, 4, false, QByteArray("\x01\x81", 2));
    // An answer that announces nothing succeeds without data.
    EXPECT_TRUE(mModulon->SetHostControl(true));
    // The sensor holds exactly the four bytes that are asked for, so the surplus the tunnel
    // announces is the sole reason for the read to fail.
    mDevice->PlugSensor(0, 7);
    mDevice->SetSample(0, QByteArray(4, 'x'));
    mDevice->OverAnnounceTunnel(1);
    uint8_t buffer[8] = {};
    int actual = -1;
    EXPECT_FALSE(mModulon->ReadSample(0, buffer, 4, &actual));
    // A failed read leaves the caller's count as it was, so callers must look at the return value
    // first.
    EXPECT_EQ(actual, -1);
    EXPECT_EQ(buffer[0], 0) << "nothing was read into the caller's buffer";
}

TEST_F(ModulonDriverTest, StableSensorIdNeedsFourEqualReads)
{
    // The search wants one id four times running. In {5, 6, 6, 6, 6} the change to 6 restarts the
    // count. A failed read in between does not: 5, failure, 5, 5, 5 still makes four fives. The
    // search is also bounded: four failures at the start give 0 although four fives follow, and
    // the last case gives up before its fourteenth read, where the fourth 3 would have come.
    const struct
    {
        std::vector<int> reads; // -1: the read fails
        uint32_t id;
    } cases[] = {
        {{5, 5, 5, 5}, 5},
        {{5, 6, 6, 6, 6}, 6},
        {{-1, -1, -1, -1, 5, 5, 5, 5}, 0},
        {{5, -1, 5, 5, 5}, 5},
        {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 3, 3, 3, 3}, 0},
    };
    Connect(2, 2);
    for (const auto& c : cases) {
        // The plugged id 99 appears in none of the cases, so a result taken from beyond the queued
        // reads would show up as a wrong id.
        mDevice->PlugSensor(1, 99);
        mDevice->QueueIdReads(1, c.reads);
        EXPECT_EQ(mModulon->ReadStableSensorId(1), c.id);
    }
    EXPECT_EQ(mModulon->ReadStableSensorId(0), 0u) << "nothing plugged";
}

TEST_F(ModulonDriverTest, SensorDatasheetIsReadFromTheSensorAndConverted)
{
    const QByteArray image = OwnSensorDatasheet(4321);
    // An empty image would make the rest of the test meaningless, so it stops here.
    ASSERT_FALSE(image.isEmpty());

    Connect(2, 2);
    mDevice->PlugSensor(1, 4321, image);
    QDomDocument document;
    QDomElement sensor = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(sensor);
    // The converter fills an element the caller owns, so the element has to be created and put
    // into its document beforehand.
    ASSERT_TRUE(mModulon->ReadSensorDatasheet(1, &sensor));
    EXPECT_EQ(sensor.attribute(QStringLiteral("ID")), QStringLiteral("4321"));

    // A header out of range: no image is read, and the conversion of nothing fails.
    QByteArray bad = image;
    // Changing the copy detaches it from the shared data, so the good image stays intact. Zeroing
    // the first two bytes spoils the header while the sensor itself still answers.
    bad[0] = bad[1] = 0;
    mDevice->PlugSensor(1, 4321, bad);
    QDomElement other = document.createElement(QStringLiteral("Sensor"));
    LogCapture log;
    EXPECT_FALSE(mModulon->ReadSensorDatasheet(1, &other));
    // A failed conversion must leave the element without an id, or a caller could take it for a
    // sensor that was read.
    EXPECT_FALSE(other.hasAttribute(QStringLiteral("ID")));
    EXPECT_FALSE(mModulon->ReadSensorDatasheet(1, nullptr));
}

// Four channels at different periods, whatever the sizes of the device's reads.
TEST_F(ModulonDriverTest, RecordsReachTheirChannelsAtAnyReadBoundary)
{
    // Sizes of the pieces in which the stream is handed over. With {1} every header and payload is
    // split at each byte, {2, 3} cuts inside the four-byte header, and {4096} delivers many
    // records at once. The parser has to keep its place in a record from one read to the next.
    const QVector<int> pieceSets[] = {{4096}, {1}, {2, 3}, {5, 1, 4, 7, 300}, {4095, 1, 17}};
    for (const QVector<int>& pieces : pieceSets) {
        SCOPED_TRACE(pieces.size());
        Connect(2, 4);
        // Each period divides the 40 units of one step, so no sample is left half way between two
        // steps.
        const uint16_t periods[] = {1, 2, 5, 10};
        for (int port = 0; port < 4; ++port) {
            mDevice->PlugSensor(port, uint16_t(100 + port));
            // The sample size is the port number plus one, so the channels also differ in bytes
            // per sample and a payload put into the wrong FIFO cannot match.
            ASSERT_TRUE(
                mModulon->ConfigureChannel(port, periods[port], uint16_t(port + 1), false, false, true));
        }
        mDevice->SetReadPieces(pieces);
        ASSERT_TRUE(mModulon->StartStreaming({0, 0, 0, 0}));
        QByteArray got[4];
        for (int step = 0; step < 6; ++step) {
            mDevice->Advance(40);
            // A zero-length record between the others changes nothing.
            mDevice->InjectStream(QByteArray("\xC3\x01\x00\x00", 4));
            Pump();
            for (int port = 0; port < 4; ++port) {
                got[port] += Drain(port, port + 1);
            }
        }
        for (int port = 0; port < 4; ++port) {
            // Six steps of 40 make 240 units. Port 3 has period 10 and 4-byte samples, so it
            // expects 24 samples or 96 bytes; port 1 has period 2 and 2-byte samples, so it
            // expects 120 samples or 240 bytes.
            const qint64 expected = qint64(240 / periods[port]) * (port + 1);
            EXPECT_EQ(got[port], Expected(port, 0, expected)) << "port " << port;
        }
        EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::None);
        EXPECT_TRUE(mModulon->IsStreaming());
    }
}

TEST_F(ModulonDriverTest, OneChannelKeepsTheBytesAsTheyCame)
{
    Connect(2, 1);
    mDevice->PlugSensor(0, 1);
    ASSERT_TRUE(mModulon->ConfigureChannel(0, 1, 2, false, false, true));
    ASSERT_TRUE(mModulon->StartStreaming({0x0123}));
    EXPECT_EQ(mDevice->PortState(0).startEntry, 0x0123);
    // With a single channel the stream has no record headers. These bytes would be an overflow
    // record if two channels were connected, yet here they are plain sample data and must not be
    // parsed.
    mDevice->InjectStream(QByteArray("\xC3\xF0\x00\x00\xC3", 5));
    Pump();
    EXPECT_EQ(Drain(0), QByteArray("\xC3\xF0\x00\x00\xC3", 5));
    EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::None);
}

// Each fault ends the stream with its reason; what came before stays readable, and only an empty FIFO
// of an ended stream reads as the end.
TEST_F(ModulonDriverTest, StreamFaultsEndTheStreamWithTheirReason)
{
    // The third case is a well-formed record of one byte for channel 4, though just two channels
    // are connected. The last two cases share the same read failure: the driver reports 2 instead
    // of 1 when a channel's state is 2, because the overflow is then the real cause. The log text
    // stays that of the read error in both.
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool failRead;
        int8_t channelState;
        int error;
        const char* log;
    } cases[] = {
        {"device overflow record", QByteArray("\xC3\xF0", 2), false, 0, 2, "Modulon Hardware FIFO overflow"},
        {"bad signature", QByteArray("\x55", 1), false, 0, 4, "Bad Modulon stream channel signature"},
        {"channel past the FIFOs", QByteArray("\xC3\x04\x01\x00\x09", 5), false, 0, 4,
         "Bad Modulon stream channel number"},
        {"read failure", QByteArray(), true, 0, 1, "Modulon stream read error"},
        {"read failure in overflow", QByteArray(), true, 2, 2, "Modulon stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(2, 2);
        mDevice->PlugSensor(0, 1);
        mDevice->PlugSensor(1, 2);
        mDevice->SetChannelState(1, c.channelState);
        ASSERT_TRUE(mModulon->ConfigureChannel(0, 1, 1, false, false, true));
        ASSERT_TRUE(mModulon->ConfigureChannel(1, 1, 1, false, false, true));
        ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
        // Ten good samples per channel go ahead of the fault, to show that they survive it.
        mDevice->Advance(10);
        mDevice->InjectStream(c.bytes);
        LogCapture log;
        Pump();
        // The failure is armed after Pump has taken the good samples. Armed earlier, it would hit
        // the read that carries them.
        if (c.failRead) {
            mDevice->FailNextStreamRead();
        }
        // A valid record for channel 0 behind the fault. Its two bytes must not reach the FIFO,
        // which is why the drain below expects exactly the ten earlier samples.
        mDevice->InjectStream(QByteArray("\xC3\x00\x02\x00zz", 6));
        mModulon->RunStreamRound();
        EXPECT_EQ(mModulon->GetStreamError(), c.error);
        EXPECT_FALSE(mModulon->IsStreaming());
        // The count is exactly one, so a further round on an ended stream must not report the
        // fault again.
        EXPECT_EQ(log.Count(QString::fromLatin1(c.log)), 1);
        EXPECT_EQ(Drain(0), Expected(0, 0, 10));
        uint8_t byte = 0;
        int count = -1;
        // False together with a count of 0 tells a reader that the stream is over and nothing is
        // left to fetch.
        EXPECT_FALSE(mModulon->ReadChannelData(0, &byte, 1, 1, &count));
        EXPECT_EQ(count, 0);
        // A new start clears the error and the FIFOs.
        ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
        EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::None);
        // Channel 1 was not drained after the fault, so its ten samples were still waiting. An
        // empty result shows that the start dropped them.
        EXPECT_EQ(Drain(1), QByteArray());
    }
}

TEST_F(ModulonDriverTest, AFullChannelFifoEndsTheStreamKeepingWhatFitted)
{
    Connect(2, 2);
    mDevice->PlugSensor(0, 1);
    // The entry 0xFFFF leaves a channel out of the sampling. Two channels still have to be
    // connected, as the records below need the framed form of the stream.
    ASSERT_TRUE(mModulon->StartStreaming({0, 0xFFFF}));
    const int payload = 60000;
    QByteArray record("\xC3\x00", 2);
    // The length goes in low byte first: 60000 is 0xEA60, so the header carries 60 EA.
    record.append(char(payload & 0xFF));
    record.append(char(payload >> 8));
    record.append(QByteArray(payload, 'a'));
    // Five records bring 300000 payload bytes without a drain in between, which is more than the
    // FIFO takes.
    for (int i = 0; i < 5; ++i) {
        mDevice->InjectStream(record);
    }
    LogCapture log;
    Pump();
    EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::HostOverflow);
    EXPECT_TRUE(log.Contains(QStringLiteral("Modulon stream fifo overflow")));
    // The FIFO is filled to its last byte before the stream ends, so the reader gets all that had
    // room.
    EXPECT_EQ(Drain(0).size(), ModulonDriver::kFifoCapacity);
}

TEST_F(ModulonDriverTest, ChannelDataComesInWholeSamples)
{
    Connect(2, 2);
    ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
    // The literal is split because a hex escape takes in every hex digit that follows it; joined,
    // the digits of the payload would become part of the last escape. The length 14 is four header
    // bytes and ten of payload.
    mDevice->InjectStream(QByteArray("\xC3\x01\x0A\x00"
                                     "0123456789",
                                     14));
    Pump();
    uint8_t buffer[16] = {};
    int count = 0;
    // Ten bytes are waiting and the sample size is 3, so three whole samples or 9 bytes are handed
    // out. The odd byte stays in the FIFO, and the next call with size 1 gets it.
    ASSERT_TRUE(mModulon->ReadChannelData(1, buffer, 16, 3, &count));
    EXPECT_EQ(count, 9);
    ASSERT_TRUE(mModulon->ReadChannelData(1, buffer, 16, 1, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[0], '9');
    EXPECT_FALSE(mModulon->ReadChannelData(2, buffer, 16, 1, &count)) << "no such channel";
    EXPECT_FALSE(mModulon->ReadChannelData(-1, buffer, 16, 1, &count));
}

TEST_F(ModulonDriverTest, StartSendsOneEntryPerChannelAndNothingWhenNoneIsSampled)
{
    Connect(2, 3);
    mDevice->ClearRequests();
    // Having nothing to sample counts as success, so callers cannot conclude from true that a
    // stream is running; IsStreaming tells them.
    EXPECT_TRUE(mModulon->StartStreaming({0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_TRUE(mDevice->Requests().isEmpty());
    EXPECT_FALSE(mModulon->IsStreaming());

    mDevice->PlugSensor(1, 9);
    EXPECT_TRUE(mModulon->StartStreaming({0xFFFF, 0x0005}));
    const QVector<Request> seen = mDevice->Requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].request, 0x82);
    // The request has one 16-bit entry for each of the three channels, low byte first. The caller
    // gave just two entries, and the missing third is filled with 0xFFFF, so that channel is not
    // sampled.
    EXPECT_EQ(seen[0].data, QByteArray("\xFF\xFF\x05\x00\xFF\xFF", 6));
    EXPECT_TRUE(mDevice->Streaming());

    mModulon->SetChannelCount(5);
    mModulon->SetChannelCount(2);
    EXPECT_EQ(mModulon->GetChannelCount(), 2);
}

TEST_F(ModulonDriverTest, StopModeFollowsTheTabletsVersion)
{
    // For product 8 the stop request carries one byte, and versions after 0.1 also need a drain:
    // 0.1 does not, 0.2 and 1.0 do. Major and minor must be compared together, since 1.0 has a
    // smaller minor number than 0.1. Product 9 needs neither.
    const struct
    {
        uint16_t product;
        int8_t major;
        int8_t minor;
        bool sendsByte;
        bool drains;
    } cases[] = {
        {8, 0, 1, true, false}, {8, 1, 0, true, true},   {8, 0, 2, true, true},
        {8, 2, 0, true, true},  {9, 3, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product * 100 + c.major * 10 + c.minor);
        Connect(c.product, 2);
        // The version has to be set before ConfigureStopMode, which picks the mode from it.
        mDevice->SetDeviceInfo(c.major, c.minor);
        EXPECT_TRUE(mModulon->ConfigureStopMode());
        EXPECT_EQ(mModulon->GetStopSendsByte(), c.sendsByte);
        EXPECT_EQ(mModulon->GetDrainAfterStop(), c.drains);
        mDevice->PlugSensor(0, 1);
        ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
        mDevice->ClearRequests();
        EXPECT_TRUE(mModulon->StopChannel(0, 0x0FFF));
        const QVector<Request> seen = mDevice->Requests();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].request, 0x83);
        // The value goes out in at most eleven bits, so 0x0FFF arrives as 0x7FF.
        EXPECT_EQ(seen[0].value, 0x7FF);
        EXPECT_EQ(seen[0].data, c.sendsByte ? QByteArray(1, '\0') : QByteArray());
        // The tablet's flushed tail is drained, not left for the next start.
        EXPECT_EQ(mDevice->QueuedIn(SimulatedModulonDevice::kStreamPipe), 0);
        // No thread is running here, so the test steps the receive loop once before it asks
        // whether the stream is over.
        mModulon->RunStreamRound();
        EXPECT_FALSE(mModulon->IsStreaming());
    }
}

TEST_F(ModulonDriverTest, StatusPresenceInfoAndBatteryReadTheirRecords)
{
    Connect(2, 3);
    mDevice->PlugSensor(0, 10);
    mDevice->PlugSensor(2, 12);
    mDevice->SetChannelState(2, 2);
    uint32_t mask = 0xFFFFFFFF;
    ASSERT_TRUE(mModulon->ReadSensorPresence(&mask));
    // Bit n stands for port n: sensors in ports 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(mask, 0x5u);
    // The flag starts as true, so finding it false proves that the call wrote it.
    bool flag = true;
    EXPECT_TRUE(mModulon->IsSensorPresent(2, &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(mModulon->IsSensorPresent(1));
    ModulonChannelStatus status;
    ASSERT_TRUE(mModulon->ReadChannelStatus(2, &status));
    EXPECT_EQ(status.state, 2);
    EXPECT_TRUE(status.sensorPresent);
    EXPECT_FALSE(mModulon->IsSensorPresent(7, &flag)) << "no such port";
    EXPECT_FALSE(flag);

    // The major number is signed and must come back as -1, not 255. The reply has six bytes of
    // data for a buffer of four, and the copy stops at the buffer's size.
    mDevice->SetDeviceInfo(-1, 7, QByteArray("ABCDEF"));
    int major = 0;
    int minor = 0;
    uint8_t data[4] = {};
    ASSERT_TRUE(mModulon->GetDeviceInfo(&major, &minor, data, 4));
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(data), 4), QByteArray("ABCD"));
    mDevice->SetDeviceInfo(3, 4);
    // The marker bytes make an untouched buffer visible. The versions are still delivered when the
    // reply has no data.
    std::memset(data, 'z', 4);
    ASSERT_TRUE(mModulon->GetDeviceInfo(&major, &minor, data, 4));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(data), 4), QByteArray("zzzz"))
        << "a short reply copies nothing";

    // The battery record needs ten bytes, and one byte less is refused as a whole.
    const struct
    {
        int length;
        bool ok;
    } battery[] = {{10, true}, {9, false}};
    for (const auto& b : battery) {
        // The level 0x0164 needs both of its bytes, so losing the high one would show as 0x64. The
        // value 0x03 sets the charging and the full flag together.
        mDevice->SetBattery(0x0164, 0x03, b.length);
        uint32_t level = 0;
        bool charging = false;
        bool full = false;
        EXPECT_EQ(mModulon->ReadBatteryStatus(&level, &charging, &full), b.ok);
        if (b.ok) {
            EXPECT_EQ(level, 0x164u);
            EXPECT_TRUE(charging);
            EXPECT_TRUE(full);
        }
    }
}

TEST_F(ModulonDriverTest, SensorMemoryAndBlocksAddressChannelAndBank)
{
    Connect(2, 4);
    mDevice->PlugSensor(3, 77);
    mDevice->ClearRequests();
    uint8_t buffer[4] = {};
    // How an address is packed: two bytes join with the first one high, so 0x12 and 0x34 give
    // 0x1234. A bank goes into the high byte of the index above the port, so bank 9 on port 3
    // gives 0x0903.
    const struct
    {
        ModulonAddress address;
        uint16_t value;
        uint16_t index;
    } forms[] = {
        {ModulonAddress::None(), 0, 3},
        {ModulonAddress::Byte(64), 64, 3},
        {ModulonAddress::Word(0x12, 0x34), 0x1234, 3},
        {ModulonAddress::Banked(9, 0x05, 0x06), 0x0506, 0x0903},
    };
    for (const auto& f : forms) {
        mDevice->SetMemory(3, f.value, QByteArray("mem", 3));
        int actual = 0;
        EXPECT_TRUE(mModulon->ReadMemory(3, f.address, buffer, 4, &actual));
        // Four bytes are asked for and three exist. A short answer is a success, and the count
        // tells how much of the buffer is valid.
        EXPECT_EQ(actual, 3);
        // A write without data is allowed and sends the bare command, so a null pointer is fine
        // when the size is 0.
        EXPECT_TRUE(mModulon->WriteMemory(3, f.address, nullptr, 0));
        const Request last = mDevice->Requests().last();
        EXPECT_EQ(last.request, 0xC6);
        EXPECT_EQ(last.value, f.value);
        EXPECT_EQ(last.index, f.index);
    }
    EXPECT_EQ(mDevice->PortState(3).commands, (QVector<uint16_t>{0, 64, 0x1234, 0x0506}));

    ASSERT_TRUE(mModulon->WriteSensorBlock(3, 197, reinterpret_cast<const uint8_t*>("cal!"), 4));
    int actual = 0;
    ASSERT_TRUE(mModulon->ReadSensorBlock(3, 197, buffer, 4, &actual));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), actual), QByteArray("cal!"));
    // A null destination with a size above 0 is refused, unlike the empty write above.
    EXPECT_FALSE(mModulon->ReadSensorBlock(3, 197, nullptr, 4, &actual));
}

TEST_F(ModulonDriverTest, EveryRequestFailsWithoutADevice)
{
    ModulonDriver modulon(false);
    uint8_t buffer[16] = {};
    int actual = 0;
    EXPECT_FALSE(modulon.RequestIn(0xF2, 0, 0, buffer, 16, &actual));
    EXPECT_FALSE(modulon.RequestOut(0x81, 0, 0, buffer, 8));
    EXPECT_FALSE(modulon.QueryTunnelEndpoints());
    EXPECT_EQ(modulon.ReadStableSensorId(0), 0u);
    EXPECT_FALSE(modulon.StartStreaming({0}));
    EXPECT_FALSE(modulon.WritePipeBlock(buffer, 4, 1));
    // A round without a device must simply return and must not start a stream.
    modulon.RunStreamRound();
    EXPECT_FALSE(modulon.IsStreaming());
}

// The real receive thread: samples arrive while it runs, a stop ends its reading, a read that never
// returns does not keep the driver from going, and a read failure ends the stream once.
TEST_F(ModulonDriverTest, ReceiveThreadStreamsStopsAndNeverOutlivesTheDriver)
{
    Connect(2, 2, true);
    mDevice->PlugSensor(0, 1);
    mDevice->PlugSensor(1, 2);
    ASSERT_TRUE(mModulon->ConfigureChannel(0, 1, 2, false, false, true));
    ASSERT_TRUE(mModulon->ConfigureChannel(1, 4, 1, false, false, true));
    mDevice->SetReadPieces({7, 1, 100});
    ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
    QByteArray got[2];
    for (int step = 0; step < 10; ++step) {
        mDevice->Advance(20);
        // The condition collects whatever has arrived at each try, so partial deliveries add up. A
        // step of 20 units brings 20 samples of 2 bytes on channel 0 and 5 samples of 1 byte on
        // channel 1, hence 40 and 5. The sizes must match exactly, so a surplus byte fails the
        // wait too.
        ASSERT_TRUE(WaitFor([&] {
            got[0] += Drain(0, 2);
            got[1] += Drain(1);
            return got[0].size() == (step + 1) * 40 && got[1].size() == (step + 1) * 5;
        }));
    }
    EXPECT_EQ(got[0], Expected(0, 0, 400));
    EXPECT_EQ(got[1], Expected(1, 0, 50));

    // The thread is blocked in a read with nothing coming: the stop frees it.
    EXPECT_TRUE(mModulon->StopChannel(0, 0));
    EXPECT_TRUE(mModulon->StopChannel(1, 0));
    // The stream ends with the last running channel, and a stop on request leaves no error behind.
    EXPECT_FALSE(mModulon->IsStreaming());
    EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::None);

    LogCapture log;
    ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
    mDevice->Advance(10);
    mDevice->FailNextStreamRead();
    mDevice->Advance(10);
    ASSERT_TRUE(WaitFor([&] { return !mModulon->IsStreaming(); }));
    EXPECT_EQ(mModulon->GetStreamError(), ModulonStreamError::ReadFailed);
    EXPECT_EQ(log.Count(QStringLiteral("Modulon stream read error")), 1);

    // Streaming again, then destroyed while its read waits for bytes that never come.
    ASSERT_TRUE(mModulon->StartStreaming({0, 0}));
    // Waiting until the read is really blocked matters: without it the driver could be destroyed
    // before its thread got that far, and the hard case would go untested.
    ASSERT_TRUE(WaitFor([&] { return mDevice->BlockedReads() == 1; }));
    mModulon.reset();
    // The device outlives the driver here, so it can confirm that no read is left hanging in it.
    EXPECT_EQ(mDevice->BlockedReads(), 0);
}

} // namespace modulon_driver_test
