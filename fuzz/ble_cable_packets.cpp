// What a wireless sensor sends on its USB cable: bulk reads of any length the input chooses, through the
// cabled device's reader to its sink, until the pipe fails. Whatever the bytes, the sink hears only the
// maker's characteristics with the bytes that came after the two identifier bytes, never more than a
// packet holds, and the one link error that ends the reader.
// Input: a sequence of {length byte, that many bytes} reads.
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/USBBLEDevice.h"
#include "drivers/ble/common/IBLEDeviceEvents.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

// Serves the input's reads on the IN pipe, then fails as a pulled cable does.
class CableFuzzDriver : public UsbDriver
{
public:
    CableFuzzDriver(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint16_t GetProductId() const override { return 1029; }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override { return true; }
    bool ResetPipe(uint8_t) override { return true; }
    bool AbortPipe(uint8_t) override { return true; }
    bool SetPipeTimeout(uint8_t, int) override { return true; }
    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override
    {
        Check(endpoint == USBBLEDevice::kInEndpoint);
        if (mAt >= mSize) {
            return false;
        }
        const size_t declared = mData[mAt++];
        const size_t count = std::min({declared, mSize - mAt, size_t(length)});
        std::memcpy(buffer, mData + mAt, count);
        mAt += count;
        *actual = int(count);
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

class CableFuzzSink : public IBLEDeviceEvents
{
public:
    void OnData(uint32_t charId, const uint8_t* bytes, int size) override
    {
        Check((charId & 0xFFFF0000u) == 0x4A000000u);
        Check(size >= 0 && size <= USBBLEDevice::kPacketSize - 2);
        Check(size == 0 || bytes != nullptr);
        ++data;
    }
    void OnLinkError(int code) override
    {
        Check(code == -1);
        ++linkErrors;
    }
    void OnError(uint32_t, int) override { Check(false); }
    void OnConnected() override {}
    void OnDisconnected(int) override {}
    std::atomic<int> data{0};
    std::atomic<int> linkErrors{0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CableFuzzDriver driver(data, size);
    CableFuzzSink sink;
    {
        USBBLEDevice device;
        device.SetEventSink(&sink);
        device.SetUsbDriver(&driver);
        device.wait();
        Check(sink.linkErrors == 1);
    }
    return 0;
}
