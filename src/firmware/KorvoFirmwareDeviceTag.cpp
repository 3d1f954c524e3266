#include "firmware/KorvoFirmwareDevice.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"

#include <QtEndian>

#include <atomic>
#include <chrono>

// The unique id is written into a device before it restarts, so that the device is recognised when it
// comes back as a new arrival. Where it is kept depends on the family (and its hardware variant).

namespace {

enum class Place
{
    None,          // the family keeps no id: writing fails, reading gives 0
    Skip,          // writing succeeds without storing anything, reading gives 0
    Memory,        // 4 bytes of device memory
    Flash,         // a flash word; an id already stored stays
    Store,         // a configuration EEPROM word
    IdentityBlock, // written as a 16-byte identity block, read from device memory
};

struct Location
{
    Place place = Place::None;
    uint32_t address = 0;
};

constexpr uint32_t kIdentityReadAddress = 0x40008010;

// The first character of the device-information text and its major version; false when the device
// does not answer.
bool ReadDeviceMark(ModulonDriver& driver, char& mark, int& major)
{
    uint8_t text[64] = {};
    int minor = 0;
    if (!driver.GetDeviceInfo(&major, &minor, text, sizeof(text), 0)) {
        return false;
    }
    mark = char(text[0]);
    return true;
}

// Where the id of a device is kept; variant is the first component's when writing, the device's
// hardware variant when reading.
Location LocateId(ModulonDriver& driver, int32_t productId, int32_t variant, bool writing)
{
    switch (productId) {
    case 2:
    case 256: {
        char mark = 0;
        int major = 0;
        if (ReadDeviceMark(driver, mark, major) && (mark == 'B' || mark == 'F')) {
            return {Place::Memory, 0x40001F00};
        }
        return {};
    }
    case 3:
        return {Place::Flash, 0xFFFC};
    case 5:
        return {Place::Store, 0x3FFF0};
    case 6:
        return {Place::Memory, 0x20FF8000};
    case 9: {
        char mark = 0;
        int major = 0;
        if (!ReadDeviceMark(driver, mark, major)) {
            return {};
        }
        if (major == 1) {
            return {Place::Memory, 0x7FD00000};
        }
        if (major == 2) {
            return writing ? Location{Place::IdentityBlock, 0}
                           : Location{Place::Memory, kIdentityReadAddress};
        }
        return {};
    }
    case 10:
    case 11:
        return {Place::Memory, 0x7FD00000};
    case 13:
    case 16:
    case 33:
        return writing ? Location{Place::IdentityBlock, 0} : Location{Place::Memory, kIdentityReadAddress};
    case 15:
        if (!writing) {
            return {Place::Memory, kIdentityReadAddress};
        }
        if (variant == 1) {
            return {Place::IdentityBlock, 0};
        }
        return variant == 3 ? Location{Place::Memory, 0x20005FF0} : Location{};
    case 17:
        return {Place::Memory, 0x20005FF0};
    case 32:
        if (!writing) {
            return {Place::Memory, variant == 2 ? 0x20005FF0u : kIdentityReadAddress};
        }
        if (variant == 1) {
            return {Place::IdentityBlock, 0};
        }
        return variant == 2 ? Location{Place::Memory, 0x20005FF0} : Location{};
    case 12:
    case 14:
        return variant == 2 ? Location{Place::Memory, 0xA003FFF0} : Location{Place::Skip, 0};
    default:
        if ((productId >= 1024 && productId <= 1279) || productId == 0xFFFF) {
            return {Place::Memory, variant == 1 ? 0x100001FCu : 0x23F8u};
        }
        return {};
    }
}

// 0 when the read fails or comes back short.
uint32_t ReadWord(ModulonDriver& driver, const Location& where)
{
    uint8_t bytes[4] = {};
    int actual = 0;
    bool ok = false;
    switch (where.place) {
    case Place::Memory:
        ok = driver.ReadDeviceMemory(where.address, bytes, 4, &actual);
        break;
    case Place::Flash:
        ok = driver.ReadFlash(where.address, bytes, 4, &actual);
        break;
    case Place::Store:
        ok = driver.ReadStore(where.address, bytes, 4, &actual);
        break;
    default:
        break;
    }
    return ok && actual == 4 ? qFromLittleEndian<quint32>(bytes) : 0;
}

bool WriteWord(ModulonDriver& driver, const Location& where, uint32_t id)
{
    uint8_t bytes[16] = {};
    qToLittleEndian<quint32>(id, bytes);
    switch (where.place) {
    case Place::Memory:
        return driver.WriteDeviceMemory(where.address, bytes, 4);
    case Place::Flash:
        return driver.ProgramFlash(where.address, bytes, 4);
    case Place::Store:
        return driver.WriteStore(where.address, bytes, 4);
    case Place::IdentityBlock:
        return driver.WriteParameterBlock(1, 0x41, bytes, sizeof(bytes));
    case Place::Skip:
        return true;
    case Place::None:
        break;
    }
    return false;
}

uint32_t NewUniqueId()
{
    static std::atomic<uint32_t> counter{0};
    // The monotonic clock counts from the system start.
    const auto sinceStart = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    return (sinceStart << 8) | ((counter.fetch_add(1) + 1) % 256);
}

} // namespace

bool KorvoFirmwareDevice::WriteUniqueId()
{
    if (mUsbDriver == nullptr) {
        return false;
    }
    mUniqueId = NewUniqueId();
    const FirmwareComponentList list = GetComponents();
    const int32_t variant = list.components.isEmpty() ? 1 : list.components.first().variant;
    ModulonDriver driver(false);
    driver.SetUsbDriver(mUsbDriver);
    const Location where = LocateId(driver, mUsbDriver->GetProductId(), variant, true);
    bool written = false;
    if (where.place == Place::Flash) {
        // An id the device already keeps stays; erased flash takes the new one; 0 cannot be changed.
        uint8_t bytes[4] = {};
        int actual = 0;
        if (driver.ReadFlash(where.address, bytes, 4, &actual) && actual == 4) {
            const uint32_t stored = qFromLittleEndian<quint32>(bytes);
            if (stored == 0xFFFFFFFFu) {
                written = WriteWord(driver, where, mUniqueId);
            } else if (stored != 0) {
                mUniqueId = stored;
                written = true;
            }
        }
    } else {
        written = WriteWord(driver, where, mUniqueId);
    }
    driver.SetUsbDriver(nullptr);
    return written;
}

uint32_t KorvoFirmwareDevice::ReadUniqueId(UsbDriver* usbDriver)
{
    if (usbDriver == nullptr) {
        return 0;
    }
    ModulonDriver driver(false);
    driver.SetUsbDriver(usbDriver);
    const int32_t productId = usbDriver->GetProductId();
    // Only the families whose place depends on it ask for the hardware variant.
    const bool needsVariant = productId == 12 || productId == 14 || productId == 32 ||
                              (productId >= 1024 && productId <= 1279) || productId == 0xFFFF;
    const int32_t variant = needsVariant ? driver.ReadHardwareGeneration() : 1;
    const uint32_t id = ReadWord(driver, LocateId(driver, productId, variant, false));
    driver.SetUsbDriver(nullptr);
    return id;
}
