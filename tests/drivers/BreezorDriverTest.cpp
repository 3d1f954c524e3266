/*
 * Tests the driver for an interface reached over classic Bluetooth, from the bytes of its packets
 * up to the manager list. Two tests check packet building and parsing alone; the others open a
 * simulated interface by name and talk to it through the driver. Requests go out as checksummed
 * packets, and the incoming bytes are assembled into replies for VendorRequestIn or stream data
 * for BulkRead. The scanner, its radio and the managers are static, so the fixture sets them up
 * and clears them for every test. A driver whose link has failed stays listed until the next scan
 * removes it.
 */
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/bluetooth/WinBTScanner.h"
#include "drivers/breezor/BreezorPackets.h"
#include "drivers/breezor/BreezorUsbDriverMgr.h"
#include "support/devices/SimulatedBreezor.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray BreezorHex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

class BreezorReports : public UsbDriverEventHandler
{
public:
    bool OnUsbDriverArrived(UsbDriver* driver) override
    {
        mLog.append(QStringLiteral("arrived %1").arg(driver->GetDeviceId()));
        return true;
    }
    bool OnUsbDriverRemoved(UsbDriver*) override
    {
        mLog.append(QStringLiteral("removed"));
        return true;
    }
    QStringList mLog;
};

// A paired wireless interface found by the classic scanner, opened through the manager list.
class BreezorDriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A scanner left from earlier use is dropped before the new radio is set, and the managers
        // are made last, when both are ready.
        WinBTScanner::DestroyInstance();
        mRadio = std::make_shared<SimulatedClassicRadio>();
        WinBTScanner::SetRadio(mRadio);
        mPeer = std::make_shared<SimulatedBreezor>(17, 1);
        SimulatedClassicRadio::Device device;
        device.info.name = kName;
        device.info.address = 0x0012345678;
        device.info.authenticated = true;
        device.peer = mPeer;
        mRadio->SetDevices({device});
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::CreateManagers();
    }
    void TearDown() override
    {
        // Taken down in the opposite order: the managers with their drivers first, then the
        // scanner, then the radio below it.
        UsbDriverMgrList::DeleteManagers();
        WinBTScanner::DestroyInstance();
        WinBTScanner::SetRadio(nullptr);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result can
    // be null, so callers assert on it before use.
    BreezorUsbDriver* Open()
    {
        auto* driver = dynamic_cast<BreezorUsbDriver*>(UsbDriverMgrList::OpenDevice(&mReports, kName));
        EXPECT_NE(driver, nullptr);
        return driver;
    }

    // Drains BulkRead until that many bytes came or the deadline passed.
    static QByteArray ReadStream(UsbDriver& driver, int wanted)
    {
        QByteArray got;
        QDeadlineTimer deadline(10000);
        while (got.size() < wanted && !deadline.hasExpired()) {
            uint8_t buffer[64];
            int actual = 0;
            // A read that finds nothing still succeeds, with a count of 0, so the loop yields and
            // tries again. The result can be longer than wanted, since a read takes up to 64
            // bytes.
            EXPECT_TRUE(driver.BulkRead(0x82, buffer, sizeof buffer, &actual));
            got.append(reinterpret_cast<const char*>(buffer), actual);
            if (actual == 0) {
                QThread::yieldCurrentThread();
            }
        }
        return got;
    }

    // The condition is tested before the deadline, so one that is already true succeeds at once.
    // Ten seconds without success give false.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(10000);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::yieldCurrentThread();
        }
        return true;
    }

    const QString kName = QStringLiteral("Breezor-00042");
    std::shared_ptr<SimulatedClassicRadio> mRadio;
    std::shared_ptr<SimulatedBreezor> mPeer;
    BreezorReports mReports;
};

TEST(BreezorPackets, RequestsAreFramedByteForByte)
{
    // The fields mix byte orders. The transaction stands high byte first in bytes 6 and 7, while
    // length, value and index go low byte first from byte 15, so the value 0x0A0B appears as 0B
    // 0A. The toggle sets bit 0x10 of byte 13. The packet length, 0x13 or 19 in the first case,
    // counts from byte 4 up to the last byte but one, making 24 bytes in all.
    const struct
    {
        bool in;
        uint8_t request;
        uint16_t value, index;
        QByteArray data;
        int length;
        uint16_t transaction;
        bool toggle;
        const char* bytes;
    } cases[] = {
        {true,
         0x21,
         0,
         2,
         {},
         6,
         1,
         false,
         "55 00 00 13 00 43 00 01 00 01 AF 78 E6 C2 21 06 00 00 00 02 00 EB 00 C5"},
        {false, 0x81, 0x0A0B, 1, BreezorHex("010203"), 3, 2, true,
         "55 00 00 16 00 43 00 02 00 01 AF 78 E6 52 81 03 00 0B 0A 01 00 EC 01 02 03 06 B3"},
    };
    for (const auto& c : cases) {
        uint8_t out[64] = {};
        const int size = BreezorPackets::BuildRequest(out, c.in, c.request, c.value, c.index,
                                                      reinterpret_cast<const uint8_t*>(c.data.constData()),
                                                      c.length, c.transaction, c.toggle);
        // Three checksums are covered. Byte 21 is the sum of bytes 13 to 20: C2 + 21 + 06 + 02
        // gives EB. The byte after the data is the sum of the data: 01 + 02 + 03 gives 06. The
        // last byte brings the sum of everything after the leading 55 to zero in its low eight
        // bits.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), size), BreezorHex(c.bytes)) << c.bytes;
    }
}

TEST(BreezorPackets, TheAssemblerSkipsNoiseAndReadsBothFormsWithinTheirBytes)
{
    QByteArray reply = SimulatedBreezor::Frame(false, 0x21, "abc", true);
    // An inner length that claims more than the packet holds.
    QByteArray lying = SimulatedBreezor::Frame(false, 0x22, "xy");
    lying[10 + 5] = char(0xFF);
    // Raising the inner length from 2 to 255 adds 253 to the packet's sum, so the last byte is
    // lowered by 253. The packet still passes the outer checksum and reaches Parse, where the
    // false length has to be caught.
    lying[lying.size() - 1] = char(uint8_t(lying[lying.size() - 1]) - (0xFF - 2));
    const QByteArray stream =
        QByteArray("\x01\x02", 2) + reply + SimulatedBreezor::Frame(true, 8, "stream") + lying;

    BreezorPackets::Assembler assembler;
    QVector<BreezorPackets::Parsed> parsed;
    QVector<QByteArray> data;
    for (const char byte : stream) {
        if (assembler.Feed(uint8_t(byte)) == BreezorPackets::Assembler::Result::Complete) {
            EXPECT_EQ(assembler.Sum(), 0);
            parsed.append(BreezorPackets::Parse(assembler.Packet(), assembler.Size()));
            // The parsed result merely points at its bytes, and feeding goes on before they are
            // checked, so they are copied right away.
            data.append(QByteArray(reinterpret_cast<const char*>(parsed.last().data), parsed.last().length));
        }
    }
    // The two noise bytes in front yield no packet, since neither is the 55 that starts one.
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0].kind, BreezorPackets::Parsed::Inner);
    EXPECT_FALSE(parsed[0].isRequest);
    EXPECT_EQ(parsed[0].code, 0x21);
    EXPECT_EQ(data[0], "abc");
    EXPECT_TRUE(parsed[1].isRequest);
    EXPECT_EQ(data[1], "stream");
    // Cut at the packet's end: the two bytes and the data checksum, never past the packet.
    EXPECT_EQ(parsed[2].length, 3);

    // A declared length past the limit starts over.
    BreezorPackets::Assembler big;
    // A 19-byte length is sent as 00 00 13 after the 55. A 30 in the middle place therefore means
    // at least 0x3000, or 12288 bytes, and is refused before the lowest byte has come.
    big.Feed(0x55);
    big.Feed(0x00);
    EXPECT_EQ(big.Feed(0x30), BreezorPackets::Assembler::Result::TooLarge);
}

TEST_F(BreezorDriverTest, OpensByNameAndAnswersRequestsThroughTheLink)
{
    // Replies arrive in pieces of 1, 5 and 2 bytes, so the driver has to join packets across
    // reads.
    mPeer->SetReadPieces({1, 5, 2});
    mPeer->PlugSensor(0, 1234);
    mPeer->SetSample(0, BreezorHex("0102030405060708"));
    BreezorUsbDriver* driver = Open();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(mReports.mLog, QStringList{QStringLiteral("arrived ") + kName});
    EXPECT_EQ(driver->GetProductId(), 17);
    EXPECT_EQ(driver->GetVendorId(), 0x0945);
    EXPECT_EQ(driver->GetConnectionType(), 2);
    EXPECT_EQ(driver->GetDeviceId(), kName);
    EXPECT_TRUE(BreezorUsbDriverMgr::GetInstance()->IsDriverOpen(kName));

    // A reply longer than the buffer is cut to it.
    uint8_t sample[4] = {};
    int actual = -1;
    ASSERT_TRUE(driver->VendorRequestIn(0x21, 0, 0, sample, sizeof sample, &actual));
    EXPECT_EQ(actual, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sample), 4), BreezorHex("01020304"));

    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(driver->VendorRequestOut(0x81, 0, 0, block, sizeof block));
    EXPECT_EQ(mPeer->PortState(0).configuration, QByteArray(reinterpret_cast<const char*>(block), 8));

    // Consecutive packets count up and alternate their toggle bit.
    const QVector<QByteArray> packets = mPeer->Packets();
    // Guards the indexing below, which needs two packets.
    ASSERT_GE(packets.size(), 2);
    const QByteArray& a = packets[packets.size() - 2];
    const QByteArray& b = packets.last();
    // The cast keeps the difference at 1 even when the 16-bit counter wraps from 65535 to 0.
    EXPECT_EQ(uint16_t((uint8_t(b[6]) << 8 | uint8_t(b[7])) - (uint8_t(a[6]) << 8 | uint8_t(a[7]))), 1);
    EXPECT_EQ((uint8_t(a[13]) ^ uint8_t(b[13])) & 0x10, 0x10);
}

TEST_F(BreezorDriverTest, RefusedRequestsAreNeverSent)
{
    BreezorUsbDriver* driver = Open();
    ASSERT_NE(driver, nullptr);
    // Opening has already sent packets of its own, so the count is compared with this one and not
    // with zero.
    const int before = mPeer->Packets().size();
    // One byte more than 8192, which is too long for a request.
    std::vector<uint8_t> big(8193);
    EXPECT_FALSE(driver->VendorRequestOut(0xF0, 0, 0, nullptr, 0));
    EXPECT_FALSE(driver->VendorRequestOut(0x81, 0, 0, big.data(), int(big.size())));
    int actual = -1;
    EXPECT_FALSE(driver->VendorRequestIn(0xF0, 0, 0, big.data(), 4, &actual));
    // A refused read also sets the count to 0, so a caller does not go on with an old value.
    EXPECT_EQ(actual, 0);
    EXPECT_EQ(mPeer->Packets().size(), before);
    // A refusal is an error of the call, not of the link, which stays open.
    EXPECT_TRUE(driver->IsPortOpen());
}

TEST_F(BreezorDriverTest, StreamedDataIsReadInOrderAndAStreamStartDiscardsTheRest)
{
    BreezorUsbDriver* driver = Open();
    ASSERT_NE(driver, nullptr);
    mPeer->SetReadPieces({7});
    mPeer->SendStream("stale");
    EXPECT_EQ(ReadStream(*driver, 5), "stale");
    // This text is never read; it is there for the stream start below to throw away.
    mPeer->SendStream("old");
    // Packets are handled in order: once this reply is in, so is the stream packet before it.
    uint8_t probe[8];
    int actual = 0;
    ASSERT_TRUE(driver->VendorRequestIn(0x21, 0, 0, probe, sizeof probe, &actual));
    const uint8_t start[1] = {0};
    // Request 0x82 empties the stream buffer. Without that, the final read would begin with "old".
    ASSERT_TRUE(driver->VendorRequestOut(0x82, 0, 0, start, sizeof start));
    mPeer->SendStream("first");
    mPeer->SendStream("second");
    // Two packets are read as one run of bytes, 5 + 6 = 11, with no boundary between them.
    EXPECT_EQ(ReadStream(*driver, 11), "firstsecond");
}

TEST_F(BreezorDriverTest, AnInterfaceWithoutAProductIdIsPolledWithACountingValue)
{
    mPeer->SetAnswersProductId(false);
    BreezorUsbDriver* driver = Open();
    ASSERT_NE(driver, nullptr);
    // The peer was made with 17 but does not answer for it, so the driver falls back to 11.
    EXPECT_EQ(driver->GetProductId(), 11);
    uint8_t buffer[16];
    int actual = -1;
    // In this mode a read sends a request of its own, which is why two reads leave two new packets
    // to compare.
    EXPECT_TRUE(driver->BulkRead(0x82, buffer, sizeof buffer, &actual));
    EXPECT_TRUE(driver->BulkRead(0x82, buffer, sizeof buffer, &actual));
    const QVector<QByteArray> packets = mPeer->Packets();
    ASSERT_GE(packets.size(), 2);
    const QByteArray& a = packets[packets.size() - 2];
    const QByteArray& b = packets.last();
    EXPECT_EQ(uint8_t(a[14]), 8);
    EXPECT_EQ(uint8_t(b[14]), 8);
    // The value stands low byte first in bytes 17 and 18. Both sides are cast to 16 bits so that
    // the comparison holds when the counter wraps.
    EXPECT_EQ(uint16_t(uint8_t(b[17]) | uint8_t(b[18]) << 8),
              uint16_t((uint8_t(a[17]) | uint8_t(a[18]) << 8) + 1));
}

TEST_F(BreezorDriverTest, TransportFaultsCloseTheLinkAndTheNextScanRemovesTheDriver)
{
    const struct
    {
        const char* what;
        std::function<void(SimulatedBreezor&)> fault;
    } cases[] = {
        {"bad checksum",
         [](SimulatedBreezor& peer) {
             QByteArray bad = QByteArray("\x00\x00", 2) + SimulatedBreezor::Frame(true, 8, "x");
             // Adding 1 to the last byte makes the packet's sum 1 instead of 0, while its framing
             // stays intact.
             bad[bad.size() - 1] = char(bad[bad.size() - 1] + 1);
             peer.SendRaw(bad);
         }},
        {"peer gone", [](SimulatedBreezor& peer) { peer.DropLink(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mReports.mLog.clear();
        // The second round opens the same name again, so it relies on the first round's driver
        // having been removed.
        BreezorUsbDriver* driver = Open();
        ASSERT_NE(driver, nullptr);
        // Unexpected packets are dropped without closing.
        mPeer->SendRaw(SimulatedBreezor::Frame(true, 0x33, "?") + SimulatedBreezor::Frame(false, 0x44, "?"));
        c.fault(*mPeer);
        // The fault is noticed while the incoming data is being handled, not by a call made here,
        // so the closing is awaited.
        EXPECT_TRUE(WaitUntil([driver] { return !driver->IsPortOpen(); }));
        // The scan removes the closed driver, so the pointer must not be used after this line.
        UsbDriverMgrList::Scan(&mReports);
        EXPECT_EQ(mReports.mLog.last(), QStringLiteral("removed"));
        QVector<UsbDriver*> drivers;
        UsbDriverMgrList::GetDrivers(drivers, -1);
        EXPECT_TRUE(drivers.isEmpty());
    }
}

TEST_F(BreezorDriverTest, AReleasedDriverKeepsItsLinkUntilItIsAskedForAgain)
{
    BreezorUsbDriver* driver = Open();
    ASSERT_NE(driver, nullptr);
    UsbDriverMgrList::ReleaseDriver(&mReports, driver);
    // Releasing keeps the link up but no longer counts the driver as open.
    EXPECT_TRUE(mPeer->Linked());
    EXPECT_FALSE(BreezorUsbDriverMgr::GetInstance()->IsDriverOpen(kName));
    EXPECT_EQ(UsbDriverMgrList::OpenDevice(&mReports, kName), driver);
    // The driver is open again by now, so this call adds no second arrival to the log.
    EXPECT_EQ(UsbDriverMgrList::OpenDevice(&mReports, kName), driver);
    EXPECT_EQ(mReports.mLog, (QStringList{QStringLiteral("arrived ") + kName, QStringLiteral("removed"),
                                          QStringLiteral("arrived ") + kName}));
    // Unlike ReleaseDriver, this gives up the link as well, and the pointer is finished with.
    UsbDriverMgrList::DestroyDriver(&mReports, driver);
    EXPECT_FALSE(mPeer->Linked());
    // An unknown name opens nothing and keeps nothing.
    EXPECT_EQ(UsbDriverMgrList::OpenDevice(&mReports, QStringLiteral("Breezor-99999")), nullptr);
}

} // namespace
