/*
 * Runs the driver for the BLED dongle against a simulated one behind a simulated serial port, from
 * the bytes of single packets up to connecting, notifying and losing the link. The usual path is
 * to register a peripheral, start the scan, let it advertise, wait until the scanner lists it, and
 * then connect through the device the scanner hands out. Messages from the dongle are handled on
 * the scanner's own thread, so their effects are waited for and not checked at once. Where a test
 * must show that a message had no effect, it sends a good one behind it and waits for that.
 */
#include "drivers/ble/common/IBLEDevice.h"
#include "drivers/bled/BGAPICodec.h"
#include "drivers/bled/BLEDDevice.h"
#include "drivers/bled/BLEDScanner.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"
#include "support/devices/BLEDeviceEventLog.h"
#include "support/devices/ManualBLETickSource.h"
#include "support/devices/SimulatedDongle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QByteArray kDongleAddressA = QByteArray::fromHex("0102030405a0");
const QByteArray kDongleAddressB = QByteArray::fromHex("0102030405b0");
// UUIDs least significant byte first, as the dongle reports them.
const QByteArray kDongleGenericAccess = QByteArray::fromHex("0018");
// Read least significant byte first this is 0x180D, but the driver's IDs keep the bytes the other
// way round: the service appears below as 0x0D18 and the measurement as 0x372A.
const QByteArray kDongleHeartRateService = QByteArray::fromHex("0d18");
const QByteArray kDongleHeartRateMeasurement = QByteArray::fromHex("372a");
const QByteArray kDongleDeviceNameChar = QByteArray::fromHex("002a");

BLEDTimings DongleTestTimings()
{
    // Short waits, so that tests that run into a timeout finish quickly. Values not set here stay
    // as BLEDTimings has them.
    BLEDTimings t;
    t.connectMs = 400;
    t.serviceEventMs = 400;
    t.discoveryMs = 400;
    t.disconnectPollMs = 10;
    t.advertiseStepMs = 1;
    t.activeScanTickMs = 10;
    return t;
}

QByteArray DongleScanResponse(const QByteArray& address, const QByteArray& data, int8_t rssi = -50)
{
    // Builds the payload field by field in the order in which the scanner reads it. The signal
    // strength is signed but travels as one byte, so -50 is sent as 0xCE. PutArray puts the length
    // in front of the advertising data.
    QByteArray p;
    BGAPI::PutU8(p, uint8_t(rssi));
    BGAPI::PutU8(p, 0);
    p.append(address);
    BGAPI::PutU8(p, 0);
    BGAPI::PutU8(p, 0xFF);
    BGAPI::PutArray(p, data);
    return BGAPI::Event(6, 0, p);
}

// The class and ID are those in bytes 2 and 3 of a packet; the codec test below shows which
// command has which pair, such as 6 and 3 for ConnectDirect.
int DongleCommandCount(const QVector<SimulatedDongle::Command>& commands, uint8_t cls, uint8_t id)
{
    int count = 0;
    for (const SimulatedDongle::Command& command : commands) {
        count += (command.cls == cls && command.id == id) ? 1 : 0;
    }
    return count;
}

class BLEDongle : public ::testing::Test
{
protected:
    // Done here and not in a constructor because ASSERT_TRUE returns from the function and needs
    // one that returns void. The port name has to be the one mDongle was built with, and the
    // hardware ID is what the scanner picks the port by.
    void SetUp() override
    {
        ASSERT_TRUE(mDongle.IsValid());
        mPorts.Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
        mScanner = std::make_unique<BLEDScanner>(mPorts, &mTicks, DongleTestTimings());
    }

    int AddStrap(const QByteArray& address = kDongleAddressA, bool answers = true)
    {
        SimulatedPeripheral strap;
        // Returns the index by which the simulated dongle knows the peripheral; Advertise, Notify
        // and DropLink take it. The part of the name after the > is a type code, so the scanner
        // lists the strap as "Cart 123-456".
        strap.address = address;
        strap.advertisement = SimulatedPeripheral::NameAd("Cart 123-456>A");
        // With false the peripheral advertises as usual but never answers a connect, which drives
        // the driver into its timeout.
        strap.answersConnect = answers;
        strap.services = {
            {kDongleGenericAccess, {{kDongleDeviceNameChar, "cart"}}},
            {kDongleHeartRateService, {{kDongleHeartRateMeasurement, QByteArray::fromHex("0648")}}}};
        return mDongle.AddPeripheral(strap);
    }

    BLEDDevice* Found(const QString& name = QStringLiteral("Cart 123-456"))
    {
        // Null when nothing of that name is listed or when it is not a BLEDDevice. The scanner
        // keeps the device, so the pointer is of no use once the scanner has dropped it or is
        // gone.
        return dynamic_cast<BLEDDevice*>(mScanner->FindDevice(name));
    }

    bool Listed(const QString& name)
    {
        // Takes a fresh list on each call, so it can be polled from WaitFor while the scanner's
        // thread adds devices.
        QVector<BLEScanRecord> records;
        mScanner->GetDevices(records);
        for (const BLEScanRecord& record : records) {
            if (record.name == name) {
                return true;
            }
        }
        return false;
    }

    // Scans, lets the strap advertise and connects to it.
    BLEDDevice* ConnectedStrap(int& index, IBLEDeviceEvents* sink = nullptr)
    {
        // ASSERT_TRUE cannot be used in a function that returns a value, so failures here do not
        // stop the test; callers have to check the result for null.
        index = AddStrap();
        EXPECT_TRUE(mScanner->StartScan());
        EXPECT_TRUE(mDongle.Advertise(index));
        EXPECT_TRUE(WaitFor([&] { return Listed(QStringLiteral("Cart 123-456")); }));
        BLEDDevice* device = Found();
        if (device != nullptr) {
            // The sink is set before connecting so that no event of the new link is missed. It has
            // to outlive the device or be detached first.
            device->SetEventSink(sink != nullptr ? sink : &mEvents);
            EXPECT_TRUE(device->Connect(0));
        }
        return device;
    }

    // The order of the members matters: the ports and the dongle need the folder's path, and
    // mScanner comes last so that it is destroyed first, while the ports, ticks and event log it
    // uses still exist.
    QTemporaryDir mFolder;
    SimulatedSerialPorts mPorts{mFolder.path()};
    SimulatedDongle mDongle{mFolder.path(), QStringLiteral("ttyACM0")};
    ManualBLETickSource mTicks;
    BLEDeviceEventLog mEvents;
    std::unique_ptr<BLEDScanner> mScanner;
};

TEST(BLEDongleCodec, PacketsSurviveAnySplitAndTakeTheirLengthFromByteOne)
{
    // Byte 0's length bits are set on purpose: only byte 1 counts.
    const QByteArray stream = QByteArray::fromHex("870203040102") +
                              BGAPI::Response(6, 7, QByteArray(2, '\0')) + BGAPI::Event(0, 0, QByteArray());
    // The stream is 16 bytes long, so the chunks run from single bytes, where most calls complete
    // nothing, to all three packets at once. If the low bits of 0x87 counted, the first length
    // would be 7 * 256 + 2 = 1794 and the reader would wait for bytes that never come.
    for (int chunk = 1; chunk <= stream.size(); ++chunk) {
        BGAPI::PacketReader reader;
        QVector<BGAPI::Packet> packets;
        for (int at = 0; at < stream.size(); at += chunk) {
            reader.Feed(stream.constData() + at, std::min(chunk, stream.size() - at));
            BGAPI::Packet packet;
            // One chunk can complete more than one packet, so the reader is emptied before the
            // next chunk is fed.
            while (reader.Next(packet)) {
                packets.append(packet);
            }
        }
        ASSERT_EQ(packets.size(), 3) << "chunk " << chunk;
        EXPECT_TRUE(packets[0].event);
        EXPECT_EQ(packets[0].cls, 3);
        EXPECT_EQ(packets[0].payload, QByteArray::fromHex("0102")) << "chunk " << chunk;
        EXPECT_FALSE(packets[1].event);
        EXPECT_EQ(packets[1].payload.size(), 2);
        EXPECT_TRUE(packets[2].event);
        EXPECT_TRUE(packets[2].payload.isEmpty());
    }
}

TEST(BLEDongleCodec, CommandsCarryTheirFixedParameters)
{
    const struct
    {
        QByteArray built;
        // Four header bytes come first: 00, the payload length, the class and the ID. Numbers of
        // two bytes follow low byte first and arrays carry their length. For WriteCommand, 00 06
        // 04 06 announces 6 bytes: connection 01, handle 23 00, array length 02 and the data 01
        // 00. The literals are split where fields meet. The digits must be lower case, as toHex
        // writes them.
        const char* hex;
    } cases[] = {
        {BGAPI::SetScanParameters(false), "000506074b003200"
                                          "00"},
        {BGAPI::SetScanParameters(true), "000506074b003200"
                                         "01"},
        {BGAPI::Discover(), "0001060201"},
        {BGAPI::EndProcedure(), "00000604"},
        {BGAPI::SetAdvParameters(), "0005060832003200"
                                    "07"},
        {BGAPI::SetMode(4, 0), "000206010400"},
        {BGAPI::ConnectDirect(kDongleAddressA, false), "000f06030102030405a0"
                                                       "01"
                                                       "0a00"
                                                       "3200"
                                                       "f401"
                                                       "0000"},
        {BGAPI::Disconnect(2), "0001030002"},
        {BGAPI::ReadByGroupType(1), "0008040101"
                                    "0100"
                                    "ffff"
                                    "02"
                                    "0028"},
        {BGAPI::FindInformation(1, 0x10, 0x1f), "0005040301"
                                                "1000"
                                                "1f00"},
        {BGAPI::ReadByHandle(1, 0x22), "0003040401"
                                       "2200"},
        {BGAPI::WriteCommand(1, 0x23, QByteArray::fromHex("0100")), "0006040601"
                                                                    "2300"
                                                                    "02"
                                                                    "0100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built.toHex(), QByteArray(c.hex));
    }
}

TEST(BLEDongleCodec, CursorNeverReadsPastThePayload)
{
    const QByteArray payload = QByteArray::fromHex("0105aabb");
    BGAPI::PayloadCursor in(payload);
    uint8_t first = 0;
    QByteArray array;
    uint16_t after = 0;
    EXPECT_TRUE(in.U8(first));
    EXPECT_FALSE(in.Array(array)); // declares 5 bytes, 2 present
    // The two bytes aa bb would be enough for this read, so the false shows that one failure ends
    // the reading. A decoder can therefore read its fields in a row without taking later ones from
    // the wrong place.
    EXPECT_FALSE(in.U16(after));   // stays failed
}

TEST_F(BLEDongle, ScanFindsTheDongleAndListsAnAdvertisingPeripheral)
{
    const int index = AddStrap();
    // The port is looked for when a scan starts, not when the scanner is built.
    EXPECT_FALSE(mScanner->HasPort());
    ASSERT_TRUE(mScanner->StartScan());
    EXPECT_TRUE(mScanner->HasPort());
    EXPECT_TRUE(mScanner->IsScanning());
    ASSERT_TRUE(WaitFor([&] { return mDongle.Discovering(); }));
    // An ordinary scan is passive; the last test shows what makes it active for a while.
    EXPECT_FALSE(mDongle.ActiveScanning());

    ASSERT_TRUE(mDongle.Advertise(index));
    ASSERT_TRUE(WaitFor([&] { return Listed(QStringLiteral("Cart 123-456")); }));
    QVector<BLEScanRecord> records;
    mScanner->GetDevices(records);
    ASSERT_EQ(records.size(), 1);
    // The code A after the > counts as 26, as DecodeNameCode has it, and is added to the first
    // wireless type.
    EXPECT_EQ(records[0].interfaceType, BLEInterfaceTypes::kWirelessFirst + DecodeNameCode(QLatin1Char('A')));
    EXPECT_FALSE(records[0].connected);
    BLEDDevice* device = Found();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Address(), kDongleAddressA);

    // Heard again, it stays one device.
    ASSERT_TRUE(mDongle.Advertise(index));
    EXPECT_TRUE(mScanner->StopScan());
    EXPECT_TRUE(WaitFor([&] { return !mDongle.Discovering(); }));
    // Stopping the scan keeps the devices already found, and the address heard twice still makes
    // one entry.
    EXPECT_EQ(mScanner->DeviceCount(), 1);
}

TEST_F(BLEDongle, NoDonglePortMeansNoScan)
{
    mPorts.Unplug(QStringLiteral("ttyACM0"));
    // A serial port is present but its hardware ID is not the dongle's, so the scanner must not
    // take just any port.
    mPorts.Plug(QStringLiteral("ttyUSB0"), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001"));
    EXPECT_FALSE(mScanner->StartScan());
    EXPECT_FALSE(mScanner->HasPort());
    // A scanner built without a port source can still be asked to scan and answers false.
    BLEDScanner portless;
    EXPECT_FALSE(portless.StartScan());
}

// Each bad scan response is followed by a good one from another address; once that is listed the bad
// one has been handled (the event thread keeps the order).
TEST_F(BLEDongle, ScanResponsesThatMakeNoDevice)
{
    // This name is acceptable on its own, so in the cases that use it only the maker data can be
    // the reason for the refusal.
    const QByteArray name = SimulatedPeripheral::NameAd("Cart 111-222>A");
    const struct
    {
        const char* what;
        // Each structure is a length, a type and the data, where the length counts the type but
        // not itself. 05 ff 34 12 01 02 is maker data with the maker's number 0x1234, low byte
        // first; 01 ff has no room for that number; 02 0a 04 is a structure that holds no name.
        QByteArray data;
    } cases[] = {
        {"unknown maker", name + QByteArray::fromHex("05ff34120102")},
        {"rejected name", SimulatedPeripheral::NameAd("Someone's phone")},
        {"maker data too short", name + QByteArray::fromHex("01ff")},
        {"no name at all", QByteArray::fromHex("020a04")},
    };
    ASSERT_TRUE(mScanner->StartScan());
    // Counts the good devices sent so far. It also makes their names and the last byte of their
    // addresses differ, so that none is taken for one heard before.
    int sentinel = 0;
    for (const auto& c : cases) {
        const QString good = QStringLiteral("Probe %1-000").arg(100 + sentinel);
        ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(kDongleAddressA, c.data)));
        ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(QByteArray::fromHex("0000000000") + char(sentinel),
                                                       SimulatedPeripheral::NameAd(good.toUtf8() + ">A"))));
        ++sentinel;
        ASSERT_TRUE(WaitFor([&] { return Listed(good); })) << c.what;
        EXPECT_FALSE(Listed(QStringLiteral("Cart 111-222"))) << c.what;
        // The good devices pile up from case to case while the refused address adds nothing, so
        // the count has to equal the number of good ones.
        EXPECT_EQ(mScanner->DeviceCount(), sentinel) << c.what;
    }
}

TEST_F(BLEDongle, AdvertisingDataIsWalkedOnlyWithinItsBytes)
{
    ASSERT_TRUE(mScanner->StartScan());
    // A name, then a structure that claims more bytes than follow; and a short scan response.
    const QByteArray overrun =
        SimulatedPeripheral::NameAd("Cart 333-444>A") + QByteArray::fromHex("2009414243");
    ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(kDongleAddressB, overrun)));
    // Four bytes end in the middle of the address, so this response makes no device.
    ASSERT_TRUE(mDongle.SendRaw(BGAPI::Event(6, 0, QByteArray::fromHex("c4000102"))));
    ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(
        kDongleAddressA, SimulatedPeripheral::NameAd("Cart 555-666>A") + QByteArray::fromHex("020af8"))));
    // The last response sent is the one to wait for: once it is listed, the two before it have
    // been handled.
    ASSERT_TRUE(WaitFor([&] { return Listed(QStringLiteral("Cart 555-666")); }));
    EXPECT_TRUE(Listed(QStringLiteral("Cart 333-444")));
    EXPECT_EQ(mScanner->DeviceCount(), 2);
}

TEST_F(BLEDongle, ConnectDiscoversOnlyKnownServicesAndDeliversNotifications)
{
    int index = 0;
    BLEDDevice* device = ConnectedStrap(index);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsConnected());
    // The strap offers two services, but only the heart rate service is kept.
    EXPECT_EQ(device->ServiceIds(), QVector<uint32_t>{0x0D18});
    EXPECT_EQ(device->CharacteristicIds(), QVector<uint32_t>{0x372A});
    const uint16_t valueHandle = mDongle.ValueHandle(index, kDongleHeartRateMeasurement);
    EXPECT_EQ(device->FindHandle(0x372A), valueHandle);
    // Generic access is found but not explored.
    EXPECT_EQ(DongleCommandCount(mDongle.Commands(), 4, 3), 1);

    ASSERT_TRUE(device->EnableNotifications(0x372A, 1));
    ASSERT_FALSE(mDongle.Writes().isEmpty());
    // Notifications are switched on by writing 1, low byte first, to the descriptor that stands
    // one handle after the value.
    EXPECT_EQ(mDongle.Writes().last().handle, valueHandle + 1);
    EXPECT_EQ(mDongle.Writes().last().data, QByteArray::fromHex("0100"));
    ASSERT_TRUE(mDongle.Notify(index, kDongleHeartRateMeasurement, QByteArray::fromHex("0650")));
    ASSERT_TRUE(WaitFor([&] { return mEvents.Events().contains(QStringLiteral("data 372a 0650")); }));

    const uint8_t command[] = {0x01, 0x02};
    EXPECT_TRUE(device->SendData(0x372A, command, 2));
    EXPECT_EQ(mDongle.Writes().last().handle, valueHandle);
    // An ID that was not found while connecting has no handle, so the call is refused.
    EXPECT_FALSE(device->SendData(0x1234, command, 2));
    EXPECT_FALSE(device->EnableNotifications(0x1234, 1));

    // True only means that the request was sent. The value comes later as a data event, here the
    // 0648 stored in AddStrap.
    EXPECT_TRUE(device->RecvDataReq(0x372A, 0));
    ASSERT_TRUE(WaitFor([&] { return mEvents.Events().contains(QStringLiteral("data 372a 0648")); }));
    // An error from the dongle does not change the answer of the request itself; it reaches the
    // sink as a link error, with 0x0401 = 4 * 256 + 1 = 1025.
    mDongle.SetReadResult(0x0401);
    EXPECT_TRUE(device->RecvDataReq(0x372A, 0));
    ASSERT_TRUE(WaitFor([&] { return mEvents.Events().contains(QStringLiteral("link error 1025")); }));

    QVector<BLEScanRecord> records;
    mScanner->GetDevices(records);
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].connected);
    EXPECT_TRUE(records[0].inUse);
    EXPECT_EQ(records[0].characteristicIds, QVector<uint32_t>{0x372A});

    // Connected already: nothing more is sent.
    const int sent = mDongle.Commands().size();
    EXPECT_TRUE(device->Connect(0));
    // The count is compared right after the call, so Connect on an open link must return without
    // asking the dongle for anything.
    EXPECT_EQ(mDongle.Commands().size(), sent);
}

TEST_F(BLEDongle, SendBeforeConnectAndFailedConnectLeaveTheDeviceUnconnected)
{
    const int index = AddStrap(kDongleAddressA, false);
    ASSERT_TRUE(mScanner->StartScan());
    ASSERT_TRUE(mDongle.Advertise(index));
    ASSERT_TRUE(WaitFor([&] { return Listed(QStringLiteral("Cart 123-456")); }));
    BLEDDevice* device = Found();
    ASSERT_NE(device, nullptr);
    const uint8_t byte = 1;
    // Without a link there are no handles yet, so sending fails at once.
    EXPECT_FALSE(device->SendData(0x372A, &byte, 1));

    EXPECT_FALSE(device->Connect(0));
    EXPECT_FALSE(device->IsConnected());
    EXPECT_FALSE(device->mConnected);
    // One copy of the command list serves both counts, so they describe the same moment.
    const QVector<SimulatedDongle::Command> commands = mDongle.Commands();
    // Class 6, ID 3 is ConnectDirect: a peripheral that does not answer is tried four times before
    // Connect gives up.
    EXPECT_EQ(DongleCommandCount(commands, 6, 3), 4);
    // Discovery restarted after each pass, and resumed at the end.
    EXPECT_EQ(DongleCommandCount(commands, 6, 4), 4);
    EXPECT_TRUE(WaitFor([&] { return mDongle.Discovering(); }));
}

TEST_F(BLEDongle, LinkDownReasonsDecideWhetherTheDeviceStays)
{
    const struct
    {
        uint16_t reason;
        // The event carries the dongle's reason as a decimal number, 0x0208 = 520 and 0x0213 =
        // 531, except for 0x0216, which is reported as 0. Of the three, only 0x0208 also removes
        // the device from the scanner's list.
        const char* heard;
        bool stays;
    } cases[] = {
        {0x0208, "disconnected 520", false},
        {0x0213, "disconnected 531", true},
        {0x0216, "disconnected 0", true},
    };
    for (const auto& c : cases) {
        // A fresh scanner and strap per case; the dongle stays plugged in.
        mScanner = std::make_unique<BLEDScanner>(mPorts, &mTicks, DongleTestTimings());
        // A log of its own for each case, so that an event from an earlier case cannot satisfy the
        // wait below.
        BLEDeviceEventLog events;
        int index = 0;
        BLEDDevice* device = ConnectedStrap(index, &events);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(mDongle.DropLink(index, c.reason));
        ASSERT_TRUE(WaitFor([&] { return events.Events().contains(QLatin1String(c.heard)); })) << c.reason;
        EXPECT_EQ(mScanner->DeviceCount(), c.stays ? 1 : 0) << c.reason;
        // The pointer is used only when the device is still listed.
        if (c.stays) {
            EXPECT_FALSE(device->IsConnected());
        }
        // The device still points to this round's event log, which goes away at the end of the
        // loop body, so the scanner and its devices have to go first.
        mScanner.reset();
    }
}

// Every scan start names the port it found, also when there is none or it cannot be opened.
TEST_F(BLEDongle, EveryScanStartLogsThePortItFound)
{
    const struct Case
    {
        const char* plugged;
        bool started;
        // Each line is expected once per scan start. ttyACM7 is listed as a dongle's port but no
        // simulated dongle stands behind it, so it is found and named and then fails to open.
        // Without a port the name in the line is simply empty.
        QStringList lines;
    } cases[] = {
        {"ttyACM0", true, {QStringLiteral("Dongle serial port name: ttyACM0")}},
        {nullptr, false, {QStringLiteral("Dongle serial port name: ")}},
        {"ttyACM7",
         false,
         {QStringLiteral("Dongle serial port name: ttyACM7"),
          QStringLiteral("BLEDScanner::run: Could not open serial port ttyACM7"),
          QStringLiteral("BLEDScanner::StartScan: Failed to open BLED device")}},
    };
    for (const Case& c : cases) {
        // The port plugged in by SetUp is removed first, so that each case sees only its own port
        // or none.
        mPorts.Unplug(QStringLiteral("ttyACM0"));
        if (c.plugged != nullptr) {
            mPorts.Plug(QString::fromLatin1(c.plugged), QStringLiteral("USB\\VID_2458&PID_0001"));
        }
        BLEDScanner scanner(mPorts, &mTicks, DongleTestTimings());
        LogCapture log;
        // Two starts on one scanner show that the line belongs to each start and is not written
        // just once. StopScan answers true even after a start that failed.
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(scanner.StartScan(), c.started) << (c.plugged != nullptr ? c.plugged : "none");
            EXPECT_TRUE(scanner.StopScan());
        }
        for (const QString& line : c.lines) {
            EXPECT_EQ(log.Lines().count(line), 2) << line.toStdString();
        }
        if (c.plugged != nullptr) {
            mPorts.Unplug(QString::fromLatin1(c.plugged));
        }
    }
}

TEST_F(BLEDongle, UnpluggedDongleTakesItsDevicesWithIt)
{
    int index = 0;
    BLEDDevice* device = ConnectedStrap(index);
    ASSERT_NE(device, nullptr);
    mDongle.Unplug();
    ASSERT_TRUE(WaitFor([&] { return mScanner->DeviceCount() == 0; }));
    // No reason comes from a dongle that is gone, so the driver reports -1 to the sink of each
    // device it drops.
    EXPECT_TRUE(mEvents.Events().contains(QStringLiteral("disconnected -1")));
    EXPECT_FALSE(mScanner->HasPort());
    // Losing the port also ends the scan and forgets the port, so another StartScan has to look
    // for one afresh.
    EXPECT_FALSE(mScanner->IsScanning());
}

TEST_F(BLEDongle, AdvertisedNameFitsOnePacketAndItsLastDigitCycles)
{
    ASSERT_TRUE(mScanner->StartScan());
    // The name is too long for one packet and has to be cut, and its last two letters take two
    // bytes each in UTF-8, so the limit is one of bytes and not of characters.
    ASSERT_TRUE(mScanner->Advertise(QStringLiteral("A very long laboratory computer name \u00e9\u00e9")));
    QVector<QByteArray> data;
    for (const SimulatedDongle::Command& command : mDongle.Commands()) {
        if (command.cls == 6 && command.id == 9) {
            // Class 6, ID 9 carries the advertising data behind two bytes of its own; without them
            // data[0] is the length byte of the name structure.
            data.append(command.payload.mid(2));
        }
    }
    ASSERT_EQ(data.size(), 11);
    // The structure is a length, which does not count itself, the type 09 for a complete name, and
    // the text; 31 bytes are the most that one advertising packet holds. The first packet ends in
    // 0, and the ten after it run from 0 to 9, so the eleven last digits are 0, 0, 1, 2 and so on
    // up to 9.
    for (int i = 0; i < data.size(); ++i) {
        EXPECT_LE(data[i].size(), 31);
        EXPECT_EQ(uint8_t(data[i][0]), data[i].size() - 1);
        EXPECT_EQ(data[i][1], char(0x09));
        EXPECT_EQ(data[i].back(), i == 0 ? '0' : char('0' + i - 1));
    }
    const SimulatedDongle::Command last = mDongle.Commands().last();
    // The call ends by switching the advertising mode off again. The command is put together from
    // its parts so that it can be compared with a built one as a whole.
    EXPECT_EQ(BGAPI::Command(last.cls, last.id, last.payload), BGAPI::SetMode(0, 0));
}

TEST_F(BLEDongle, StrayAndMalformedMessagesLeaveTheLinkWorking)
{
    ASSERT_TRUE(mScanner->StartScan());
    // Unknown classes, a truncated connection status, a short read result and a boot event.
    ASSERT_TRUE(mDongle.SendRaw(BGAPI::Event(0x7F, 1, "x") + BGAPI::Response(0x7F, 2, QByteArray()) +
                                BGAPI::Event(3, 0, QByteArray::fromHex("00")) +
                                BGAPI::Response(4, 4, QByteArray::fromHex("00")) +
                                BGAPI::Event(0, 0, QByteArray())));
    // The bad messages are sent before the strap advertises. They arrive in order, so by the time
    // the strap is listed the reader has got past them and is still in step with the stream.
    int index = 0;
    BLEDDevice* device = ConnectedStrap(index);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsConnected());
}

TEST_F(BLEDongle, MakerDataOfAStrapStartsAShortActiveScan)
{
    ASSERT_TRUE(mScanner->StartScan());
    // Manufacturer data of the strap maker only: the name comes from the maker, not the air.
    const QByteArray strap = QByteArray::fromHex("020106") + QByteArray::fromHex("05ff6b000102");
    auto scanParameters = [&] {
        QVector<uint8_t> active;
        for (const SimulatedDongle::Command& command : mDongle.Commands()) {
            // Picks out the SetScanParameters commands, whose fifth and last byte is 0 for a
            // passive and 1 for an active scan, as the codec test shows.
            if (command.cls == 6 && command.id == 7 && command.payload.size() == 5) {
                active.append(uint8_t(command.payload[4]));
            }
        }
        return active;
    };
    ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(kDongleAddressB, strap)));
    // The first time the strap is heard it is only listed; the scan stays as it was started.
    ASSERT_TRUE(WaitFor([&] { return Listed(QStringLiteral("Polar")); }));
    // Heard again while listed: active for a few ticks, then passive and discovering again.
    ASSERT_TRUE(mDongle.SendRaw(DongleScanResponse(kDongleAddressB, strap)));
    // Compares the whole history and not just the last value: 0 from the start of the scan, 1
    // after the second response and 0 when the short active phase is over. Waiting for a 1 alone
    // could miss it, as the phase lasts only a few ticks of 10 ms.
    ASSERT_TRUE(WaitFor([&] { return scanParameters() == QVector<uint8_t>{0, 1, 0}; }));
    EXPECT_TRUE(WaitFor([&] { return mDongle.Discovering(); }));
    EXPECT_EQ(mScanner->DeviceCount(), 1);
}

} // namespace
