// The CC26xx boot loader's device side, any bytes: each exchange takes its outcome from the input, so the
// client meets refused requests, answers of any length and checksum, even byte counts outside its buffer.
// It never sends a packet longer than its buffer, and gives a status or chip id only from an answer long
// enough to hold it.
#include "drivers/api/UsbDriver.h"
#include "firmware/CC26xxBootloader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class FuzzedDevice : public UsbDriver
{
public:
    FuzzedDevice(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}

    bool Empty() const { return mLeft == 0; }
    int Sends() const { return mSends; }
    uint8_t Take()
    {
        if (mLeft == 0) {
            return 0;
        }
        --mLeft;
        return *mData++;
    }

    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                          int length) override
    {
        if (request != 0xFB || index != 0x3200 || value > 1 || buffer == nullptr || length < 2 ||
            length > CC26xxBootloader::kPacketSize) {
            std::abort();
        }
        ++mSends;
        return (Take() & 0x07) != 0;
    }
    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override
    {
        if (request != 0xFB || value != 0 || index != 0x3200 || buffer == nullptr ||
            length != CC26xxBootloader::kPacketSize) {
            std::abort();
        }
        const uint8_t mode = Take();
        if ((mode & 0x07) == 0) {
            return false;
        }
        int count = Take();
        for (int i = 0; i < count; ++i) {
            buffer[i] = Take();
        }
        // A driver that reports more, or less, than the buffer holds.
        if ((mode & 0x80) != 0) {
            count = (mode & 0x40) != 0 ? -count - 1 : length + count + 1;
        }
        if (actual != nullptr) {
            *actual = count;
        }
        return true;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
    int mSends = 0;
};

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint8_t sPayload[CC26xxBootloader::kPacketSize];
    FuzzedDevice device(data, size);
    CC26xxBootloader loader;
    loader.SetDriver(&device);
    while (!device.Empty()) {
        switch (device.Take() % 7) {
        case 0:
            loader.Sync();
            break;
        case 1:
            loader.Ping();
            break;
        case 2: {
            const uint32_t address = 0x1000u * device.Take();
            loader.Download(address, device.Take());
            break;
        }
        case 3: {
            const uint32_t status = loader.GetStatus();
            Check(status == CC26xxBootloader::kNoStatus || (status <= 0xFF && loader.AnswerLength() >= 3));
            break;
        }
        case 4: {
            const int count = device.Take();
            std::memset(sPayload, count, sizeof(sPayload));
            const int sends = device.Sends();
            const bool sent = loader.SendData(sPayload, count);
            Check(count <= CC26xxBootloader::kMaxSendData || (!sent && device.Sends() == sends));
            break;
        }
        case 5:
            Check(loader.GetChipId() == 0 || loader.AnswerLength() >= 6);
            break;
        default:
            loader.BankErase();
            break;
        }
        Check(loader.AnswerLength() >= 0 && loader.AnswerLength() <= CC26xxBootloader::kPacketSize);
    }
    return 0;
}
