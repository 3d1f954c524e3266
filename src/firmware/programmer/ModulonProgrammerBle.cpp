// Writers of the Bluetooth LE module: over the wireless command link, and through the module's ROM boot
// loader when the device is on its USB cable.
#include "firmware/programmer/ModulonProgrammer.h"

#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/CC26xxBootloader.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kFirstGenerationKind = 0xA965E24D;
constexpr uint32_t kSecondGenerationKind = 0x79A32F68;
constexpr int kStreamHeaderBytes = 16;
constexpr int kSectorBytes = 4096;
// Where the module's own flash is erased, and where the burst RAM is copied to.
constexpr uint8_t kEraseTarget = 0;
constexpr uint8_t kModuleFlash = 1;

// Boot modes of the module: a blank chip is reset into its ROM, a programmed one is forced there.
constexpr uint16_t kBlankBootMode = 1;
constexpr uint16_t kForcedBootMode = 2;
constexpr int kRomSendPiece = 128;
constexpr int kLongImage = 0x21000;
constexpr uint32_t kConfigPage = 0xAF000;
constexpr int kConfigPageBytes = 4096;

struct Region
{
    uint32_t address;
    int length;
};

// Header words in front of the image: kind, 0, length, and the complement of the image's word sum.
QByteArray BleModuleStream(QByteArray image, bool secondGeneration)
{
    // The module takes whole words; erased flash reads 0xFF, so that is what the tail holds.
    image.append(QByteArray((4 - image.size() % 4) % 4, char(0xFF)));
    uint32_t sum = 0;
    for (int at = 0; at < image.size(); at += 4) {
        sum += qFromLittleEndian<quint32>(image.constData() + at);
    }
    const uint32_t words[4] = {secondGeneration ? kSecondGenerationKind : kFirstGenerationKind, 0,
                               static_cast<uint32_t>(image.size()), ~sum};
    QByteArray stream(kStreamHeaderBytes, '\0');
    for (int i = 0; i < 4; ++i) {
        qToLittleEndian<quint32>(words[i], stream.data() + 4 * i);
    }
    return stream + image;
}

int UsedLength(const QByteArray& image)
{
    for (int at = std::min<int>(image.size(), kConfigPage) - 1; at >= 0; --at) {
        if (static_cast<uint8_t>(image.at(at)) != 0xFF) {
            return (at / kSectorBytes + 1) * kSectorBytes;
        }
    }
    return 0;
}

// A long image is its used part below the configuration page, then that page; the used part ends at the
// sector after its last programmed byte.
std::vector<Region> RomRegions(const QByteArray& image)
{
    if (image.size() <= kLongImage) {
        return {{0, image.size()}};
    }
    return {{0, UsedLength(image)}, {kConfigPage, kConfigPageBytes}};
}

// Brings the module's ROM loader up: boot mode, then its baud-rate sync, once more after a plain reset.
bool EnterRom(ModulonDriver& driver, CC26xxBootloader& loader, uint16_t bootMode,
              const std::function<void(int)>& sleep)
{
    if (!driver.SetRadioBootMode(bootMode)) {
        qWarning("Failed to reset BLE module");
        return false;
    }
    sleep(500);
    if (!loader.Sync()) {
        qWarning("Warning: could not auto-set baud rate after blank device reset");
        if (!driver.ResetRadioModule()) {
            qWarning("Failed to reset BLE module");
            return false;
        }
        sleep(500);
        if (!loader.Sync()) {
            qWarning("Failed to auto-set baud rate");
            return false;
        }
    }
    if (!loader.Ping()) {
        qWarning("Warning: Failed to ping device after force boot mode");
        return false;
    }
    return true;
}

bool WriteRomRegion(CC26xxBootloader& loader, const QByteArray& bytes, const Region& region,
                    const std::function<void(int)>& progress)
{
    qInfo("Writing 0x%x bytes of firmware to addr 0x%05x", unsigned(region.length), unsigned(region.address));
    if (!loader.Download(region.address, static_cast<uint32_t>(region.length))) {
        qWarning("Failed to prep for download");
        return false;
    }
    const uint32_t status = loader.GetStatus();
    if (status != CC26xxBootloader::kStatusSuccess) {
        qWarning("Status 0x%02x from prep for download", unsigned(status));
        return false;
    }
    for (int offset = 0; offset < region.length; offset += kRomSendPiece) {
        const int count = std::min(kRomSendPiece, region.length - offset);
        const uint32_t address = region.address + static_cast<uint32_t>(offset);
        if (!loader.SendData(reinterpret_cast<const uint8_t*>(bytes.constData()) + offset, count)) {
            qWarning("Failed to send %d bytes of data to addr 0x%08x", count, unsigned(address));
            return false;
        }
        if (progress) {
            progress(static_cast<int>(int64_t(100) * offset / region.length));
        }
    }
    return true;
}

} // namespace

bool ModulonProgrammer::WriteFirmwareToBleModule(bool secondGeneration)
{
    RaiseProgress(0);
    if (mBLEDriver == nullptr) {
        qWarning("WriteFirmwareToBleModule: No driver specified");
        return SetError(NoDriver);
    }
    if (mImage.isEmpty()) {
        qWarning("WriteFirmwareToBleModule: No firmware specified");
        return SetError(BadImageSize);
    }
    // A failed step leaves the driver's event receiver as it is: the wireless interface must still hear
    // its driver's disconnects and data afterwards.
    const QByteArray stream = BleModuleStream(mImage, secondGeneration);
    const int64_t length = stream.size();
    const int sectors = static_cast<int>((length + kSectorBytes - 1) / kSectorBytes);
    for (int i = 0; i < sectors; ++i) {
        const uint32_t address = static_cast<uint32_t>(i) * kSectorBytes;
        if (!mBLEDriver->EraseFlash(address, kSectorBytes, kEraseTarget)) {
            qWarning("WriteFirmwareToBleModule: Erase failed at addr 0x%08x", unsigned(address));
            return SetError(EraseFailed);
        }
        RaiseProgress(10 * i / sectors);
    }
    const int burst = mBLEDriver->GetBurstBlockSize(false);
    if (burst <= 0 || burst > 0xFFFF) {
        qWarning("WriteFirmwareToBleModule: Burst block size %d is unusable", burst);
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.constData());
    for (int64_t offset = 0; offset < length; offset += burst) {
        const int count = static_cast<int>(std::min<int64_t>(burst, length - offset));
        if (!mBLEDriver->BurstWrite(bytes + offset, count)) {
            qWarning("Failed to send burst of %d bytes of data to RAM", count);
            return false;
        }
        if (!mBLEDriver->TransferBurstRam(false, kModuleFlash, static_cast<uint32_t>(offset),
                                          static_cast<uint16_t>(count), nullptr)) {
            // The address is written in decimal behind its 0x.
            qWarning("Failed to copy burst of %d bytes of data to flash addr 0x%06d", count, int(offset));
            return false;
        }
        RaiseProgress(static_cast<int32_t>(10 + 80 * (offset + count) / length));
    }
    // The module restarts into its loader, which takes the new image: it may never answer.
    mBLEDriver->DoFirmwareUpgrade(0);
    for (int percent = 91; percent <= 100; ++percent) {
        Sleep(1000);
        RaiseProgress(percent);
    }
    return true;
}

bool ModulonProgrammer::WriteFirmwareToCC26xx(bool blankDevice)
{
    RaiseProgress(0);
    if (mModulonDriver == nullptr) {
        return false;
    }
    if (mImage.isEmpty()) {
        qWarning("WriteFirmwareToCC26xx: No firmware specified");
        return false;
    }
    const std::vector<Region> regions = RomRegions(mImage);
    // The configuration page of an image that stops short of it is erased flash.
    QByteArray image = mImage;
    const Region last = regions.back();
    const int end = static_cast<int>(last.address) + last.length;
    if (image.size() < end) {
        image.append(QByteArray(end - image.size(), char(0xFF)));
    }

    CC26xxBootloader loader;
    loader.SetDriver(mModulonDriver->GetUsbDriver());
    const auto sleep = [this](int milliseconds) { Sleep(milliseconds); };
    if (!EnterRom(*mModulonDriver, loader, blankDevice ? kBlankBootMode : kForcedBootMode, sleep)) {
        return false;
    }
    if (!loader.BankErase()) {
        qWarning("Failed to erase device flash");
        return false;
    }
    for (size_t i = 0; i < regions.size(); ++i) {
        // Nothing to program below the configuration page: an empty download is not sent.
        if (regions[i].length == 0) {
            continue;
        }
        std::function<void(int)> progress;
        if (i == 0) {
            progress = [this](int percent) { RaiseProgress(percent); };
        }
        if (!WriteRomRegion(loader, image.mid(static_cast<int>(regions[i].address), regions[i].length),
                            regions[i], progress)) {
            return false;
        }
    }
    if (!mModulonDriver->ResetRadioModule()) {
        qWarning("Failed to reset the BLE module");
        return false;
    }
    Sleep(200);
    RaiseProgress(100);
    return true;
}

uint32_t ModulonProgrammer::GetCC26xxChipId()
{
    if (mModulonDriver == nullptr) {
        return 0;
    }
    CC26xxBootloader loader;
    loader.SetDriver(mModulonDriver->GetUsbDriver());
    if (!mModulonDriver->SetRadioBootMode(kForcedBootMode)) {
        qWarning("Failed to reset BLE module");
        return 0;
    }
    if (!loader.Sync()) {
        qWarning("Failed to auto-set baud rate");
        return 0;
    }
    if (!loader.Ping()) {
        qWarning("Warning: Failed to ping device after force boot mode");
        return 0;
    }
    const uint32_t chipId = loader.GetChipId();
    qInfo("CC26XX Chip ID: 0x%08x", unsigned(chipId));
    // The module goes back to its own firmware whatever the id was.
    if (!mModulonDriver->ResetRadioModule()) {
        qWarning("Failed to reset the BLE module");
        return 0;
    }
    return chipId;
}
