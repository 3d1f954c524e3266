/*
 * Builds the drivers of the second direct manager and gives each one a companion on the same
 * device handle for stream reading.
 */
#include "drivers/usb/KorvoUsbDriver.h"

#include <QMutexLocker>

KorvoUsbDriver::~KorvoUsbDriver()
{
    // Closing the shared device first frees a reader blocked on the stream driver.
    Handle()->Close();
}

UsbDriver* KorvoUsbDriver::GetStreamDriver()
{
    QMutexLocker lock(&mStreamLock);
    if (!mStreamDriver) {
        mStreamDriver = std::make_unique<KorvoUsbDriver>(Handle(), Device());
        // Copies the id as it stands at the first request, since the companion starts from the
        // device info.
        mStreamDriver->SetProductId(GetProductId());
    }
    return mStreamDriver.get();
}

std::unique_ptr<DirectUsbDriver> KorvoUsbDriverMgr::NewDriver(std::shared_ptr<IUsbDeviceHandle> handle,
                                                              const UsbDeviceInfo& device)
{
    return std::make_unique<KorvoUsbDriver>(std::move(handle), device);
}
