// Device-information answers of any content: an interface of a product the catalogue knows answers each
// request from the input (refused, or any number of bytes up to what was asked), and identification and
// boot-mode detection read it without a crash, list at most a few components, and never keep components
// from a read that failed.
#include "drivers/api/UsbDriver.h"
#include "firmware/FirmwareCatalog.h"
#include "firmware/KorvoFirmwareDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const uint16_t kProducts[] = {2,  3,  5,  6,  9,  10,  11,    12,   13,     14,
                              15, 16, 17, 32, 33, 256, 0x101, 1040, 0xFFFF, 7};

class FuzzedInterface : public UsbDriver
{
public:
    FuzzedInterface(const uint8_t* data, size_t size) : mData(data), mLeft(size)
    {
        const uint8_t pick = Take();
        mVendor = (pick & 0x80) != 0 ? 0x547 : 0x945;
        mProduct = kProducts[(pick & 0x7F) % (sizeof(kProducts) / sizeof(kProducts[0]))];
    }

    uint8_t Take()
    {
        if (mLeft == 0) {
            return 0;
        }
        --mLeft;
        return *mData++;
    }
    bool Empty() const { return mLeft == 0; }

    uint16_t GetVendorId() const override { return mVendor; }
    uint16_t GetProductId() const override { return mProduct; }
    int GetConnectionType() const override { return 1; }

    bool VendorRequestIn(uint8_t, uint16_t, uint16_t, uint8_t* buffer, int length, int* actual) override
    {
        const uint8_t mode = Take();
        if ((mode & 0x07) == 0) {
            return false;
        }
        // Like every transport: never more than was asked.
        const int count = std::min<int>(Take(), buffer != nullptr ? length : 0);
        for (int i = 0; i < count; ++i) {
            buffer[i] = Take();
        }
        if (actual != nullptr) {
            *actual = count;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override
    {
        return (Take() & 0x07) != 0;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
    uint16_t mVendor = 0x945;
    uint16_t mProduct = 2;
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
    FuzzedInterface usb(data, size);
    KorvoFirmwareDevice entry(nullptr, &usb, nullptr);
    entry.mSleeper = [](int) {};
    while (!usb.Empty()) {
        if (usb.Take() % 3 == 0) {
            entry.DetectBootMode();
            continue;
        }
        const bool identified = entry.Identify();
        const FirmwareComponentList list = entry.GetComponents();
        Check(list.components.size() <= 4);
        Check(identified || list.components.isEmpty());
        Check(!list.tunnelled);
        for (const FirmwareComponent& component : list.components) {
            // Named exactly when the catalogue has the id.
            Check(component.name.isEmpty() != FirmwareCatalog::FindCatalogEntry(component.id).has_value());
            Check(!component.wirelessOnly);
        }
    }
    return 0;
}
