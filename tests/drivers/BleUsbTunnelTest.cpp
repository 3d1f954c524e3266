/*
 * Tests drivers that present a wireless device as a USB one, carrying vendor requests over its
 * link. The manager finds a device by name on the registered dongle scanner, decides from the name
 * whether it is a kind it can tunnel, and reports arrivals and removals to the handler passed in.
 * Simulated sensors stand at the far end and record what reaches them. A driver moves between
 * open, stashed after a release, and gone once its link has dropped.
 */
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/ble/BleUsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/bled/BLEDScanner.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

class TunnelEventLog : public UsbDriverEventHandler
{
public:
    bool OnUsbDriverArrived(UsbDriver* driver) override
    {
        events << QStringLiteral("arrived %1").arg(driver->GetDeviceId());
        return true;
    }
    bool OnUsbDriverRemoved(UsbDriver* driver) override
    {
        events << QStringLiteral("removed %1").arg(driver->GetDeviceId());
        return true;
    }
    QStringList events;
};

// Wireless devices found by name on the dongle's scanner, as the tunnel's Connect looks them up.
class BleUsbTunnelTest : public ::testing::Test
{
protected:
    // The scanner takes over the sensor, and the tests keep a plain pointer to drive it.
    SimulatedWirelessSensor* Add(const QString& name)
    {
        auto* sensor = new SimulatedWirelessSensor(name, 1070);
        sensor->SetConnectionInfo(QByteArray());
        dongle.AddDevice(sensor);
        return sensor;
    }
    void SetUp() override { KorvoBLEDriver::SetScanners(&relay, &dongle); }
    void TearDown() override
    {
        // The manager goes while the scanners are still registered, since its drivers use devices
        // found there. The registration is then cleared because both scanners die with the
        // fixture.
        manager.reset();
        KorvoBLEDriver::SetScanners(nullptr, nullptr);
    }
    BLEDScanner relay;
    BLEDScanner dongle;
    TunnelEventLog log;
    std::unique_ptr<BleUsbDriverMgr> manager = std::make_unique<BleUsbDriverMgr>();
};

TEST_F(BleUsbTunnelTest, OpensTunnelledKindsByName)
{
    struct Case
    {
        const char* name;
        // A product of -1 marks a name that must not open.
        int product;
    } cases[] = {{"Mini SPECTROMETER 7", 32}, {"KX700 interface 3", 14}, {"Temp 111-222", -1}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        Add(name);
        // The kind is recognised by a word inside the name whatever its case: "Mini SPECTROMETER
        // 7" opens just as "Spectrometer 1" does in the other tests.
        UsbDriver* driver = manager->OpenDevice(&log, name);
        if (c.product < 0) {
            EXPECT_EQ(driver, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(driver, nullptr) << c.name;
        EXPECT_EQ(driver->GetProductId(), c.product);
        EXPECT_EQ(driver->GetVendorId(), 0x0945);
        EXPECT_EQ(driver->GetConnectionType(), 2);
        // Asking again for an open name gives the same driver and no second arrival, as the event
        // list below confirms.
        EXPECT_EQ(manager->OpenDevice(&log, name), driver);
    }
    EXPECT_EQ(log.events, (QStringList{"arrived Mini SPECTROMETER 7", "arrived KX700 interface 3"}));
    // The product id asked for is not examined.
    QVector<UsbDriver*> drivers;
    manager->GetDrivers(drivers, 14);
    EXPECT_EQ(drivers.size(), 2);
}

TEST_F(BleUsbTunnelTest, VendorRequestsTravelThroughTheTunnel)
{
    SimulatedWirelessSensor* sensor = Add(QStringLiteral("Spectrometer 1"));
    UsbDriver* driver = manager->OpenDevice(&log, QStringLiteral("Spectrometer 1"));
    ASSERT_NE(driver, nullptr);
    const std::vector<uint8_t> reply{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    sensor->Extras().SetVendorBytes(0xB0, reply);
    uint8_t in[64] = {};
    int actual = -1;
    ASSERT_TRUE(driver->VendorRequestIn(0xB0, 0, 0, in, 64, &actual));
    // The reply's own length is reported, 22, not the 64 bytes of room offered.
    EXPECT_EQ(actual, 22);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 22), reply);
    const uint8_t out[3] = {7, 8, 9};
    ASSERT_TRUE(driver->VendorRequestOut(0xB1, 1, 2, out, 3));
    EXPECT_EQ(sensor->Extras().VendorBytes(0xB1), (std::vector<uint8_t>{7, 8, 9}));
    // A device status other than 0 fails at once, without retries.
    sensor->Extras().SetTunnelStatus(4);
    // Clearing the record makes the count below cover the failing request alone; a retry would
    // raise it above one.
    sensor->Extras().ClearWrites();
    EXPECT_FALSE(driver->VendorRequestIn(0xB0, 0, 0, in, 64, &actual));
    EXPECT_EQ(sensor->Extras().WritesOf(81).size(), 1u);
}

TEST_F(BleUsbTunnelTest, StashedDriversComeBackAndDeadOnesGo)
{
    Add(QStringLiteral("Spectrometer 1"));
    SimulatedWirelessSensor* second = Add(QStringLiteral("Spectrometer 2"));
    SimulatedWirelessSensor* third = Add(QStringLiteral("Spectrometer 3"));
    UsbDriver* first = manager->OpenDevice(&log, QStringLiteral("Spectrometer 1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(manager->OpenDevice(&log, QStringLiteral("Spectrometer 2")), nullptr);
    ASSERT_NE(manager->OpenDevice(&log, QStringLiteral("Spectrometer 3")), nullptr);
    log.events.clear();

    // A released driver is reported as removed but kept, so opening its name again returns the
    // same object with a new arrival.
    manager->ReleaseDriver(&log, first);
    EXPECT_EQ(manager->OpenDevice(&log, QStringLiteral("Spectrometer 1")), first);
    EXPECT_EQ(log.events, (QStringList{"removed Spectrometer 1", "arrived Spectrometer 1"}));

    // Two adjacent drivers whose links dropped both go in one scan.
    log.events.clear();
    second->DropLink(0);
    third->DropLink(0);
    // The drops must have been worked off before the scan, which might otherwise still find the
    // links up.
    ASSERT_TRUE(second->WaitIdle());
    ASSERT_TRUE(third->WaitIdle());
    manager->Scan(&log);
    // Both must go in one pass: a loop that stepped past the next entry after a removal would
    // leave the third driver behind.
    EXPECT_EQ(log.events, (QStringList{"removed Spectrometer 2", "removed Spectrometer 3"}));
    QVector<UsbDriver*> drivers;
    manager->GetDrivers(drivers, -1);
    EXPECT_EQ(drivers, QVector<UsbDriver*>{first});
}

} // namespace
