#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// One open USB device as every device protocol sees it, whatever the transport behind it. A plain
// UsbDriver is the null driver: every operation fails, and GetStreamDriver answers itself.
// Drivers belong to their manager; others hold pointers that go stale once the removal is reported.
class UsbDriver
{
public:
    UsbDriver() = default;
    UsbDriver(const UsbDriver&) = delete;
    UsbDriver& operator=(const UsbDriver&) = delete;
    virtual ~UsbDriver() = default;

    virtual uint16_t GetVendorId() const { return 0; }
    virtual uint16_t GetProductId() const { return 0; }
    virtual bool IsHighSpeed() const { return false; }
    // The text that finds this open device again through UsbDriverMgrList::OpenDevice; empty when
    // the transport cannot reopen by id.
    virtual QString GetDeviceId() const { return QString(); }
    // 0 no device, 1 attached directly, 2 tunnelled over a wireless link.
    virtual int GetConnectionType() const { return 0; }
    // The requests travel over a Bluetooth LE link (not the wireless dongle's own radio).
    virtual bool IsBluetoothConnection() const { return false; }
    // The bus's current frame number; -1 when the transport gives none.
    virtual int GetCurrentFrameNumber() const { return -1; }

    // Vendor control transfers. length is at most 65535; actual (may be null) receives the bytes
    // moved. A request without data passes a null buffer and length 0.
    virtual bool VendorRequestIn(uint8_t /*request*/, uint16_t /*value*/, uint16_t /*index*/,
                                 uint8_t* /*buffer*/, int /*length*/, int* /*actual*/)
    {
        return false;
    }
    virtual bool VendorRequestOut(uint8_t /*request*/, uint16_t /*value*/, uint16_t /*index*/,
                                  const uint8_t* /*buffer*/, int /*length*/)
    {
        return false;
    }
    // Bulk or interrupt transfers on an endpoint address (bit 7 set for IN). A read blocks until
    // data comes, the pipe's timeout passes or AbortPipe is called from another thread.
    virtual bool BulkRead(uint8_t /*endpoint*/, uint8_t* /*buffer*/, int /*length*/, int* /*actual*/)
    {
        return false;
    }
    virtual bool BulkWrite(uint8_t /*endpoint*/, const uint8_t* /*buffer*/, int /*length*/, int* /*actual*/)
    {
        return false;
    }
    virtual bool ResetPipe(uint8_t /*endpoint*/) { return false; }
    // Ends the endpoint's pending transfers: the way to free a reader blocked in BulkRead.
    virtual bool AbortPipe(uint8_t /*endpoint*/) { return false; }
    // 0 waits without limit.
    virtual bool SetPipeTimeout(uint8_t /*endpoint*/, int /*milliseconds*/) { return false; }
    // The driver a second thread streams from while others send requests on this one; null when
    // the transport has no second handle.
    virtual UsbDriver* GetStreamDriver() { return this; }

    // The real product id of a device that enumerates under a shared one; -1 when it does not say.
    int QueryProductId();
    // Loads a loader image into a device without firmware (the maker's product id 1) through the
    // chip's memory-write request; false when the device refuses the reset or a chunk, or there is
    // no image.
    bool DownloadFirmware(const QByteArray& image);

    // The shared null driver, for holders that must always point at some driver.
    static UsbDriver& GetNullDriver();
};
