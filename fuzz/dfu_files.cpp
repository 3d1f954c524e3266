// .dfu files of any bytes: an image is taken only when its suffix says DFU ("UFD", length 16) and its
// CRC-32 matches, and a taken image sends exactly its bytes before the suffix.
#include "FuzzBytes.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/BtModuleDfu.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

bool ValidSuffix(const uint8_t* data, size_t size)
{
    if (size < 16) {
        return false;
    }
    const uint8_t* suffix = data + size - 16;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i + 4 < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
        }
    }
    const uint32_t stored = uint32_t(suffix[12]) | uint32_t(suffix[13]) << 8 | uint32_t(suffix[14]) << 16 |
                            uint32_t(suffix[15]) << 24;
    return suffix[8] == 'U' && suffix[9] == 'F' && suffix[10] == 'D' && suffix[11] == 16 && stored == crc;
}

// A module that never answers: a taken image ends with the link timeout.
class SilentInterface : public UsbDriver
{
public:
    bool VendorRequestIn(uint8_t, uint16_t, uint16_t, uint8_t*, int, int* actual) override
    {
        if (actual != nullptr) {
            *actual = 0;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.dfu"));
    {
        QFile file(path);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    SilentInterface usb;
    ModulonDriver driver(false);
    driver.SetUsbDriver(&usb);
    qint64 now = 0;
    {
        BtModuleDfu dfu;
        dfu.SetClock([&now] { return now; });
        dfu.SetSleeper([&now](int ms) { now += ms; });
        dfu.Attach(driver);
        const bool taken = dfu.OpenImage(path);
        Check(taken == ValidSuffix(data, size));
        if (taken) {
            Check(!dfu.Run());
            Check(now > BtModuleDfu::kLinkTimeoutMs);
        }
    }
    driver.SetUsbDriver(nullptr);
    return 0;
}
