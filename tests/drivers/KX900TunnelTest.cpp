/*
 * Tells apart the two ways in which a KX900Driver can fetch its samples: bulk reads on the pipe,
 * or vendor request 8. For each pairing of product and connection kind in a table, a scanned
 * simulated device is wrapped in a link that reports the kind and counts bulk reads, and a driver
 * streams 5000 bytes through it. The bytes must arrive unchanged whichever way is used, and two
 * counters show which one it was. The driver has to be gone before the managers are deleted.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/kx900/KX900Driver.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedKX900.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// A scanned device seen through a connection of the given kind: kind 2 is the wireless tunnel, which
// reaches the same device requests. Counts the stream's bulk reads.
class KX900LinkDriver : public UsbDriver
{
public:
    KX900LinkDriver(UsbDriver& device, int kind) : mDevice(device), mKind(kind) {}

    uint16_t GetVendorId() const override { return mDevice.GetVendorId(); }
    uint16_t GetProductId() const override { return mDevice.GetProductId(); }
    // The kind comes from the test's table and not from the device, so the same simulated device
    // can be seen through different connections.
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
    // The link names itself as the stream driver; if it passed on the device's own, bulk reads
    // would go round the counter.
    UsbDriver* GetStreamDriver() override { return this; }

    int BulkReads() const { return mBulkReads.load(); }

private:
    // Pipe calls go to the device's separate stream driver if it has one, and to the device itself
    // if that is null.
    UsbDriver& Stream()
    {
        UsbDriver* stream = mDevice.GetStreamDriver();
        return stream != nullptr ? *stream : mDevice;
    }

    UsbDriver& mDevice;
    const int mKind;
    std::atomic<int> mBulkReads{0};
};

class KX900TunnelArrivals : public UsbDriverEventHandler
{
public:
    bool OnUsbDriverArrived(UsbDriver* driver) override
    {
        arrived.push_back(driver);
        return true;
    }
    bool OnUsbDriverRemoved(UsbDriver*) override { return true; }

    std::vector<UsbDriver*> arrived;
};

TEST(KX900Tunnel, OnlyTheSmallModelOverTheTunnelReadsItsStreamByRequest)
{
    const struct
    {
        uint16_t product;
        int kind;
        bool tunnelled;
    } cases[] = {
        {SimulatedKX900::kKX700ProductId, 2, true},
        {SimulatedKX900::kKX700ProductId, 1, false},
        {SimulatedKX900::kKX900ProductId, 2, false},
    };
    QByteArray stream(5000, '\0');
    // Thirteen is odd, so the low byte runs through all 256 values before it repeats: 1, 14, 27,
    // and at i = 20 the 261 becomes 5.
    for (int i = 0; i < stream.size(); ++i) {
        stream[i] = char(i * 13 + 1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "product " << c.product << " kind " << c.kind);
        // Each case gets its own bus, device and managers, so that the request count belongs to
        // this case alone and the scan reports a single device.
        auto bus = std::make_shared<FakeUsbBus>();
        auto device = std::make_shared<SimulatedKX900>(c.product);
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(bus);
        UsbDriverMgrList::CreateManagers();
        bus->Plug(QStringLiteral("3-1"), device);
        KX900TunnelArrivals arrivals;
        UsbDriverMgrList::Scan(&arrivals);
        ASSERT_EQ(arrivals.arrived.size(), 1u);
        KX900LinkDriver link(*arrivals.arrived.front(), c.kind);
        {
            // The driver lives in an inner block because it must let go of the link before the
            // managers behind the link's device are deleted.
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
            // A tunnelled case needs request 8 at least once and no bulk read at all; any other
            // case needs exactly the reverse.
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
