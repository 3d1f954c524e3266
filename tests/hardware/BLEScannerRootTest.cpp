/*
 * Drives a Bluetooth scanner through the hardware root, from an advertised name to the list the
 * root hands out. Hear parses a name and stores the device in the scanner, and Listed asks the
 * root what it can offer, so one test covers parsing, averaging, sorting and expiry together. Time
 * comes from a manual tick source, so the test decides how old each device is.
 */
#include "drivers/ble/common/BLENames.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/KorvoHardware.h"
#include "support/devices/ManualBLETickSource.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <cmath>

namespace {

// A scanner on a radio that the test makes devices advertise on: it keeps real devices the way a
// transport does, one per classified name, refreshed each time it is heard.
class BleHearingScanner : public BLEDScanner
{
public:
    using BLEDScanner::BLEDScanner;
    bool Hear(const QString& advertised, int32_t rssi, int32_t txPower)
    {
        AdvertisedName parsed;
        if (!ParseAdvertisedName(advertised, parsed)) {
            return false;
        }
        QMutexLocker lock(&mMutex);
        IBLEDevice* device = FindDeviceLocked(parsed.name);
        if (device == nullptr) {
            device = new IBLEDevice(mTicks);
            // The parsed name is applied only on creation. Later hearings refresh just the time
            // and the signal, so the second temperature call below adds a sample, not a second
            // device.
            device->ApplyAdvertisedName(parsed);
            mDevices.append(device);
        }
        device->mLastSeenMs = mTicks->NowMs();
        device->AddRssiSample(rssi, txPower);
        return true;
    }
};

class BLEScannerRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoHardwareServices services;
        auto scanner = std::make_unique<BleHearingScanner>(&mTicks);
        // The raw pointer is taken before the move empties the unique_ptr, and the services are
        // set before CreateInstance so that the root finds this scanner.
        mScanner = scanner.get();
        services.dongleScanner = std::move(scanner);
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
    }
    void TearDown() override
    {
        // The root goes first, while mTicks, which its scanner points to, is still alive as a
        // fixture member.
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }
    QVector<Halyx::AvailableDevice> Listed()
    {
        QVector<Halyx::AvailableDevice> devices;
        mRoot->EnumerateAvailableDevices(nullptr, devices);
        return devices;
    }

    ManualBLETickSource mTicks;
    BleHearingScanner* mScanner = nullptr; // owned by the root
    KorvoHardware* mRoot = nullptr;
};

TEST_F(BLEScannerRoot, HeardDevicesReachTheRootsListSortedAndGoWhenStaleUnlessClaimed)
{
    ASSERT_TRUE(mScanner->Hear(QStringLiteral("Temperature 480-271>6"), -60, -4));
    ASSERT_TRUE(mScanner->Hear(QStringLiteral("Temperature 480-271>6"), -70, -4));
    ASSERT_TRUE(mScanner->Hear(QStringLiteral("Polar H10 1"), -50, -10));
    ASSERT_TRUE(mScanner->Hear(QStringLiteral("Cart 123-456>51"), -40, -10));
    EXPECT_FALSE(mScanner->Hear(QStringLiteral("Polar power meter"), -40, -10));

    QVector<Halyx::AvailableDevice> devices = Listed();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].name, QStringLiteral("Cart 123-456"));
    EXPECT_EQ(devices[0].interfaceType, 1029);
    EXPECT_EQ(devices[0].interfaceSubType, 1);
    EXPECT_TRUE(devices[0].hasLoggedData);
    EXPECT_EQ(devices[1].name, QStringLiteral("Polar H10 1"));
    EXPECT_EQ(devices[1].interfaceType, 24);
    EXPECT_EQ(devices[2].name, QStringLiteral("Temperature 480-271"));
    EXPECT_EQ(devices[2].interfaceType, 1030);
    // The samples -60 and -70 average to -65. With a transmit power of -4 the distance exponent is
    // (-4 + 65) / 20 = 61 / 20.
    EXPECT_EQ(devices[2].rssi, -65);
    EXPECT_DOUBLE_EQ(devices[2].distance, std::pow(10.0, 61 / 20.0));
    EXPECT_FALSE(devices[2].isConnected);

    // Asking the cart for its accessory looks it up by name, which keeps it through the sweep.
    mRoot->ConnectWirelessDevice(1029, 1, QStringLiteral("Cart 123-456"), false, 0);
    mTicks.Advance(1500);
    mScanner->Hear(QStringLiteral("Polar H10 1"), -50, -10);
    mTicks.Advance(1000);
    // The temperature sensor was last heard 2500 ms ago and drops out, while the device heard
    // again at 1500 ms is only 1000 ms old and stays.
    devices = Listed();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].name, QStringLiteral("Cart 123-456"));
    EXPECT_EQ(devices[1].name, QStringLiteral("Polar H10 1"));
    EXPECT_EQ(mScanner->DeviceCount(), 2);
}

} // namespace
