/*
 * Runs a BLE device object whose link is really a USB cable, against a simulated sensor on a fake
 * bus. The scan hands the found driver to the recorder, and binding that driver to the device
 * connects it and starts its reader thread. Packets from the sensor then reach the event sink
 * through that thread, so the tests wait for events, while writes can be checked as soon as the
 * call returns.
 */
#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/USBBLEDevice.h"
#include "support/WaitFor.h"
#include "support/devices/BLEDeviceEventLog.h"
#include "support/devices/SimulatedCabledSensor.h"
#include "support/devices/UsbArrivalRecorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A cabled sensor plugged into a fake bus and found by the real USB scan.
class USBBLEDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(mBus);
        UsbDriverMgrList::CreateManagers();
        mBus->Plug(QStringLiteral("1-5"), mSensor);
        UsbDriverMgrList::Scan(&mRecorder);
        ASSERT_EQ(mRecorder.arrived.size(), 1u);
        mUsb = mRecorder.arrived.front();
        mDevice = std::make_unique<USBBLEDevice>();
        // The sink is set before the driver is bound, so it is in place when the reader starts.
        mDevice->SetEventSink(&mEvents);
        mDevice->SetUsbDriver(mUsb);
    }
    void TearDown() override
    {
        // The device goes first, while the driver it is bound to and the managers that found it
        // still exist.
        mDevice.reset();
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
    }

    std::shared_ptr<FakeUsbBus> mBus = std::make_shared<FakeUsbBus>();
    std::shared_ptr<SimulatedCabledSensor> mSensor = std::make_shared<SimulatedCabledSensor>();
    UsbArrivalRecorder mRecorder;
    BLEDeviceEventLog mEvents;
    UsbDriver* mUsb = nullptr;
    std::unique_ptr<USBBLEDevice> mDevice;
};

} // namespace

TEST_F(USBBLEDeviceTest, PacketsFromTheSensorReachTheSinkAndShortOnesAreDropped)
{
    EXPECT_TRUE(mDevice->IsConnected());
    EXPECT_EQ(mDevice->mInterfaceType, SimulatedCabledSensor::kProductId);
    mSensor->Send(QByteArray::fromHex("02"));
    mSensor->Send(QByteArray::fromHex("0204112233"));
    mSensor->Send(QByteArray::fromHex("0105"));
    ASSERT_TRUE(WaitFor([&] { return mEvents.Events().size() >= 2; }));
    // The first two bytes of a packet become the low half of the characteristic's number, so 0204
    // arrives as 4a000204, and the rest is data. Two bytes alone are a valid empty value; the
    // single byte 02 leaves no event.
    EXPECT_EQ(mEvents.Events(),
              (QStringList{QStringLiteral("data 4a000204 112233"), QStringLiteral("data 4a000105 ")}));
}

TEST_F(USBBLEDeviceTest, WritesAndReadRequestsTravelTheOutPipe)
{
    QByteArray hundred(100, '\0');
    for (int i = 0; i < hundred.size(); ++i) {
        hundred[i] = char(i);
    }
    ASSERT_TRUE(mDevice->SendData(0x4A000102, reinterpret_cast<const uint8_t*>(hundred.constData()), 100));
    ASSERT_TRUE(mDevice->RecvDataReq(0x4A000103, 20));
    const QVector<QByteArray> packets = mSensor->Packets();
    ASSERT_EQ(packets.size(), 2);
    // Two address bytes leave room for 62 data bytes in a 64-byte packet, so the hundred are cut
    // there. A read request sets the top bit of the first address byte, 01 to 81, and ends with
    // the wanted size, 14 for 20.
    EXPECT_EQ(packets[0], QByteArray::fromHex("0102") + hundred.left(62));
    EXPECT_EQ(packets[1], QByteArray::fromHex("810314"));
    // The sensor answers the read with 20 bytes of the characteristic.
    ASSERT_TRUE(WaitFor([&] { return !mEvents.Events().isEmpty(); }));
    EXPECT_TRUE(mEvents.Events().first().startsWith(QStringLiteral("data 4a000103 0102")));
}

TEST_F(USBBLEDeviceTest, UnbindingStopsTheSensorAndEndsTheReaderQuietly)
{
    mDevice->SetUsbDriver(nullptr);
    EXPECT_EQ(mSensor->StopRequests(), 1);
    EXPECT_FALSE(mDevice->IsConnected());
    // Checked without waiting: the reader must have ended before SetUsbDriver returned, and
    // without reporting a link error.
    EXPECT_FALSE(mDevice->isRunning());
    EXPECT_TRUE(mEvents.Events().isEmpty());
    const uint8_t byte = 1;
    EXPECT_FALSE(mDevice->SendData(0x4A000102, &byte, 1));
    EXPECT_FALSE(mDevice->RecvDataReq(0x4A000102, 1));
}

TEST_F(USBBLEDeviceTest, PullingTheCableIsALinkErrorAndWritesThenFail)
{
    mBus->Unplug(QStringLiteral("1-5"));
    // The reader notices the loss on its own thread. The failed write afterwards is reported
    // separately, under its characteristic.
    ASSERT_TRUE(WaitFor([&] { return mEvents.Events().contains(QStringLiteral("link error -1")); }));
    const uint8_t byte = 1;
    EXPECT_FALSE(mDevice->SendData(0x4A000102, &byte, 1));
    EXPECT_TRUE(mEvents.Events().contains(QStringLiteral("error 4a000102 -1")));
}

// The wireless driver bound to a cable speaks through the cable's packets without further set-up.
TEST_F(USBBLEDeviceTest, TheWirelessDriverCarriesItsTrafficOverTheCable)
{
    mDevice.reset();
    // Counted after the fixture's device is gone, so that a stop sent by its release is not
    // credited to the driver.
    const int stopsBefore = mSensor->StopRequests();
    KorvoBLEDriver driver;
    driver.SetUsbDriver(mUsb, false);
    ASSERT_NE(driver.GetDevice(), nullptr);
    EXPECT_TRUE(driver.GetDevice()->IsConnected());
    // Counted after binding, so packets sent while binding do not disturb the check for exactly
    // one more.
    const int packetsBefore = mSensor->Packets().size();
    const uint8_t probe = 0;
    EXPECT_TRUE(driver.GetDevice()->SendData(KorvoBLEDriver::CharacteristicId(0, 2), &probe, 1));
    EXPECT_EQ(mSensor->Packets().size(), packetsBefore + 1);
    driver.SetUsbDriver(nullptr, false);
    EXPECT_EQ(driver.GetDevice(), nullptr);
    EXPECT_GT(mSensor->StopRequests(), stopsBefore);
}
