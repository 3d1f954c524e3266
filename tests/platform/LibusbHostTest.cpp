#include "platform/usb/IUsbHost.h"

#include <gtest/gtest.h>

// Whatever this computer has plugged in (or when USB cannot start at all), a vendor no device
// carries lists nothing and a port with nothing in it does not open.
TEST(LibusbHost, AbsentDevicesAreNeitherListedNorOpened)
{
    std::shared_ptr<IUsbHost> host = CreateSystemUsbHost();
    EXPECT_TRUE(host->ListDevices({0x0000}).empty());

    UsbDeviceInfo absent;
    absent.portPath = QStringLiteral("250-9.9.9");
    absent.address = 200;
    UsbOpenError error = UsbOpenError::None;
    QString detail;
    EXPECT_EQ(host->Open(absent, error, detail), nullptr);
    EXPECT_EQ(error, UsbOpenError::NoDevice);
    EXPECT_FALSE(detail.isEmpty());
}
