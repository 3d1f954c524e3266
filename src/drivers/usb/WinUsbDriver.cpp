/*
 * Gives each open device a token by which it can be found again, keeps a wait limit for each pipe,
 * and brings up devices that arrive without firmware. For those, LeavesAlone reads the loader
 * image into mLoaderImage and FinishesAtOpen sends it, so LeavesAlone must have accepted the
 * device before FinishesAtOpen runs. The token travels as text: GetDeviceId writes it in
 * hexadecimal and OpenDevice parses it back and searches the slots.
 */
#include "drivers/usb/WinUsbDriver.h"

#include "drivers/api/UsbDriverEventHandler.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/usb/DirectUsbDevices.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <limits>

namespace {

const QString kDeviceIdPrefix = QStringLiteral("USB:");

} // namespace

WinUsbDriver::WinUsbDriver(std::shared_ptr<IUsbDeviceHandle> handle, const UsbDeviceInfo& device,
                           int32_t token)
    : DirectUsbDriver(std::move(handle), device), mToken(token)
{
    // Every pipe starts at 0, which waits without limit; only control endpoint 0 gets a finite
    // limit below.
    for (auto& timeout : mTimeouts) {
        timeout.store(0);
    }
    mTimeouts[0].store(kControlTimeoutMs);
}

QString WinUsbDriver::GetDeviceId() const
{
    // Token 26 gives "USB:1a"; OpenDevice must read the same prefix and number base.
    return kDeviceIdPrefix + QString::number(mToken, 16);
}

bool WinUsbDriver::SetPipeTimeout(uint8_t endpoint, int milliseconds)
{
    if (milliseconds >= 0) {
        // The direction bit selects the upper half of the table: endpoint 0x01 uses entry 1, and
        // endpoint 0x81 uses 1 + 16 = 17. A negative time keeps the former limit.
        mTimeouts[PipeIndex(endpoint)].store(milliseconds);
    }
    return true;
}

int WinUsbDriver::PipeTimeout(uint8_t endpoint) const
{
    return mTimeouts[PipeIndex(endpoint)].load();
}

WinUsbDriverMgr::WinUsbDriverMgr(std::shared_ptr<DirectUsbDevices> devices)
    : DirectUsbDriverMgr(std::move(devices))
{
}

bool WinUsbDriverMgr::Scan(UsbDriverEventHandler* handler)
{
    return Devices().HasHost() && DirectUsbDriverMgr::Scan(handler);
}

int32_t WinUsbDriverMgr::NextToken()
{
    // Non-zero and unique among the open drivers.
    for (;;) {
        // Restarts at 1 after the largest int32, which avoids signed overflow and keeps tokens
        // positive, so 0 stays free to mean no token.
        mLastToken = mLastToken == std::numeric_limits<int32_t>::max() ? 1 : mLastToken + 1;
        bool used = false;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            // The cast relies on NewDriver of this manager building nothing but WinUsbDriver
            // objects.
            const auto* driver = static_cast<const WinUsbDriver*>(DriverInSlot(slot));
            used = used || (driver != nullptr && driver->GetToken() == mLastToken);
        }
        if (!used) {
            return mLastToken;
        }
    }
}

std::unique_ptr<DirectUsbDriver> WinUsbDriverMgr::NewDriver(std::shared_ptr<IUsbDeviceHandle> handle,
                                                            const UsbDeviceInfo& device)
{
    return std::make_unique<WinUsbDriver>(std::move(handle), device, NextToken());
}

bool WinUsbDriverMgr::LeavesAlone(const UsbDeviceInfo& device)
{
    if (device.vendorId != kMakerUsbVendorId || device.productId != kLoaderProductId) {
        return false;
    }
    const QString path =
        ZHWResourceInfo::GetInstance()->GetFirmwareFolder() + QLatin1String(kUsbLoaderImageName);
    QFile file(path);
    mLoaderImage.clear();
    if (file.open(QIODevice::ReadOnly)) {
        // Asks for one byte more than the expected size, so that a longer file shows up as 5169
        // bytes and is refused instead of passing as a cut-off image.
        mLoaderImage = file.read(kUsbLoaderImageBytes + 1);
    }
    // The image stays in mLoaderImage for FinishesAtOpen.
    if (mLoaderImage.size() == kUsbLoaderImageBytes) {
        return false;
    }
    mLoaderImage.clear();
    Devices().LeaveAlone(device, QStringLiteral("has no firmware and needs the loader image %1 of %2 bytes, "
                                                "which is not there")
                                     .arg(QDir::toNativeSeparators(path))
                                     .arg(kUsbLoaderImageBytes));
    return true;
}

bool WinUsbDriverMgr::FinishesAtOpen(DirectUsbDriver& driver)
{
    if (driver.GetVendorId() != kMakerUsbVendorId || driver.GetProductId() != kLoaderProductId) {
        return false;
    }
    // The device leaves the bus and comes back under its loaded firmware's ids.
    const bool loaded = driver.DownloadFirmware(mLoaderImage);
    qInfo().noquote() << "USB device at" << driver.Device().portPath
                      << (loaded ? "took the loader image"
                                 : "refused the loader image; trying again at the next scan");
    // True after a refusal too: the device is finished with for now either way, and a later scan
    // can try it again.
    return true;
}

UsbDriver* WinUsbDriverMgr::OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId)
{
    // Requires at least one character after the prefix.
    if (deviceId.size() < kDeviceIdPrefix.size() + 1 || !deviceId.startsWith(kDeviceIdPrefix)) {
        return nullptr;
    }
    bool ok = false;
    const int32_t token = deviceId.mid(kDeviceIdPrefix.size()).toInt(&ok, 16);
    // Zero is refused because NextToken does not hand it out.
    if (!ok || token == 0) {
        return nullptr;
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        auto* driver = static_cast<WinUsbDriver*>(DriverInSlot(slot));
        if (driver != nullptr && driver->GetToken() == token) {
            if (handler != nullptr) {
                handler->OnUsbDriverArrived(driver);
            }
            return driver;
        }
    }
    return nullptr;
}
