/*
 * Prepares the firmware image held in mImage and sends it to the device through mKX900Driver, by
 * one of two routes. The second generation route stamps a header into the image, then erases,
 * writes and reads back flash in that order. The other route stages the image in a device buffer,
 * requests the copy and polls until the device answers again. Both change mImage itself by padding
 * it, and both call FinishUpdate only after success.
 */
#include "drivers/firmware/FirmwareImage.h"
#include "drivers/kx900/KX900Driver.h"
#include "firmware/programmer/ModulonProgrammer.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>

// The universal interfaces' main firmware: the second generation programs its flash from here, the first
// takes the image into RAM and copies it into its configuration store itself.

namespace {

constexpr uint32_t kGen2FlashBase = 0x9D000000;
// Unit of padding, writing and verifying; the erase block below spans eight of these pages.
constexpr int kGen2PageBytes = 2048;
constexpr int kGen2EraseBlockBytes = 16384;
constexpr int kGen2VerifyReads = 3;
constexpr uint32_t kGen2HeaderMagic = 0xBAADF00D;
constexpr uint16_t kGen2Unlock = 2;

// Extra bytes requested with the staging buffer; the upload itself stops at the image's end.
constexpr uint32_t kStagingSlack = 100;
constexpr int kStagingPieceBytes = 4096;
constexpr int kStagingTries = 5;
constexpr int kStoreWaitMs = 1000;
// With kStoreWaitMs this bounds the sleeping at about 20 seconds, plus the time the polls
// themselves take.
constexpr int kStorePolls = 20;

// Leaves an exact multiple alone. For example, 5000 bytes with a multiple of 2048 leave a rest of
// 904, so 1144 fill bytes bring the image to 6144.
void PadToMultiple(QByteArray& image, int multiple, char fill)
{
    const int rest = image.size() % multiple;
    if (rest != 0) {
        image.append(QByteArray(multiple - rest, fill));
    }
}

// The caller must ensure that four bytes exist at offset. The non-const data() detaches a shared
// array, so pointers taken earlier may no longer refer to this image.
void PutLe32At(QByteArray& image, uint32_t offset, uint32_t value)
{
    qToLittleEndian<quint32>(value, image.data() + offset);
}

// The product is computed in 64 bits and the division rounds down: 2048 of 8192 with span 50 gives
// 12. whole must not be zero, which the callers' empty-image checks ensure.
int32_t Percent(int64_t part, int64_t whole, int32_t span)
{
    return int32_t(span * part / whole);
}

} // namespace

bool ModulonProgrammer::WriteFirmwareToKXx00Gen2()
{
    qDebug("Start KXx00 Gen2 upgrade");
    if (mKX900Driver == nullptr) {
        return SetError(NoDriver);
    }
    if (mImage.isEmpty()) {
        return SetError(BadImageSize);
    }
    PadToMultiple(mImage, kGen2PageBytes, char(0xFF));
    // A one-page image ends before the header: it gets a second page of 0xFF to hold it.
    FirmwareImage extended;
    extended.mData = mImage;
    extended.ExtendForHeader(FirmwareImage::kGeneration2HeaderOffset,
                             FirmwareImage::kGeneration2HeaderLength);
    mImage = extended.mData;
    // Pads again because the page loops below read full pages, whatever length the extension left.
    PadToMultiple(mImage, kGen2PageBytes, char(0xFF));
    if (uint32_t(mImage.size()) <
        FirmwareImage::kGeneration2HeaderOffset + FirmwareImage::kGeneration2HeaderLength) {
        return SetError(BadImageSize);
    }

    const uint32_t size = uint32_t(mImage.size());
    const uint32_t header = FirmwareImage::kGeneration2HeaderOffset;
    PutLe32At(mImage, header, kGen2HeaderMagic);
    PutLe32At(mImage, header + 4, size);
    // The checksum covers its own field, so that field must be zero before the complement is
    // computed and stored there.
    PutLe32At(mImage, header + 8, 0);
    const auto* image = reinterpret_cast<const uint8_t*>(mImage.constData());
    PutLe32At(mImage, header + 8, KX900Driver::ImageChecksumComplement(image, size));
    image = reinterpret_cast<const uint8_t*>(mImage.constData());

    RaiseProgress(0);
    mKX900Driver->SetFlashUnlock(kGen2Unlock);

    // All erasing comes before any writing, since erasing a block later would wipe pages already
    // written. Whole blocks are erased: a 20480-byte image takes two, 32768 bytes in total.
    for (uint32_t offset = 0; offset < size; offset += kGen2EraseBlockBytes) {
        if (!mKX900Driver->EraseDeviceRange(kGen2FlashBase + offset, kGen2EraseBlockBytes)) {
            qDebug("Failed to erase firmware at addr 0x%08x", kGen2FlashBase + offset);
            return SetError(EraseFailed);
        }
    }

    for (uint32_t offset = 0; offset < size; offset += kGen2PageBytes) {
        if (!mKX900Driver->WriteDeviceMemory(kGen2FlashBase + offset, image + offset, kGen2PageBytes)) {
            qDebug("Failed to write firmware at addr 0x%08x", kGen2FlashBase + offset);
            return SetError(WriteFailed);
        }
        // Reports the page's start offset, so this loop stays below 50 and verification continues
        // from there.
        RaiseProgress(Percent(offset, size, 50));
    }

    QByteArray page(kGen2PageBytes, '\0');
    auto* pageBytes = reinterpret_cast<uint8_t*>(page.data());
    for (uint32_t offset = 0; offset < size; offset += kGen2PageBytes) {
        const QByteArray expected = mImage.mid(int(offset), kGen2PageBytes);
        bool same = false;
        // Only differing or short data is read again, up to three times; a read call that fails
        // ends the update at once.
        for (int read = 0; read < kGen2VerifyReads && !same; ++read) {
            int count = 0;
            if (!mKX900Driver->ReadDeviceMemory(kGen2FlashBase + offset, pageBytes, kGen2PageBytes, &count)) {
                qDebug("Failed to read firmware at addr 0x%08x", kGen2FlashBase + offset);
                return SetError(ReadFailed);
            }
            // A short answer counts as a differing read.
            same = count == kGen2PageBytes && page == expected;
        }
        if (!same) {
            qDebug("Failed to verify firmware at addr 0x%08x", kGen2FlashBase + offset);
            return SetError(VerifyFailed);
        }
        RaiseProgress(50 + Percent(offset, size, 50));
    }

    qDebug("Finish KXx00 Gen2 upgrade");
    mKX900Driver->FinishUpdate(0);
    return SetError(NoError);
}

// Succeeds once the device answers a version request, provided the copy request was answered or
// the device was seen busy.
bool ModulonProgrammer::WriteFirmwareToKXx00()
{
    if (mKX900Driver == nullptr) {
        return SetError(NoDriver);
    }
    if (mImage.isEmpty()) {
        return SetError(BadImageSize);
    }
    PadToMultiple(mImage, 4, '\0');
    const uint32_t size = uint32_t(mImage.size());
    const auto* image = reinterpret_cast<const uint8_t*>(mImage.constData());

    // Zero means no buffer. The end is checked in 64 bits because a 32-bit sum could wrap:
    // 0xFFFFF000 plus 4096 is still accepted, as the last byte lands on 0xFFFFFFFF.
    const uint32_t staging = mKX900Driver->AllocateDeviceBuffer(size + kStagingSlack);
    // The device's answer must leave room for the whole image below the top of its address space.
    if (staging == 0 || uint64_t(staging) + size > uint64_t(UINT32_MAX) + 1) {
        return SetError(NoStagingAddress);
    }

    qDebug("Copying new firmware to the KX900/KX700");
    for (uint32_t offset = 0; offset < size; offset += kStagingPieceBytes) {
        // The last piece may be shorter: 10000 bytes go out as 4096, 4096 and 1808.
        const int count = int(std::min<uint32_t>(kStagingPieceBytes, size - offset));
        bool written = false;
        // Repeats the same piece at the same address, so a partly written attempt is overwritten;
        // five failures end the upload.
        for (int attempt = 0; attempt < kStagingTries && !written; ++attempt) {
            written = mKX900Driver->WriteDeviceMemory(staging + offset, image + offset, count);
        }
        if (!written) {
            return SetError(ControlFailed);
        }
        RaiseProgress(Percent(offset, size, 80));
    }

    Sleep(kStoreWaitMs);
    // The device may go busy writing its store before it answers, so a failed copy request is not the end.
    const bool copyAnswered = mKX900Driver->CopyImageToStore(staging, image, size);
    if (!copyAnswered) {
        qDebug("Failed to copy KX700/KX900 firmware data to EEPROM");
    }

    // Counts unanswered polls, which also serve as evidence that the device went busy after an
    // unanswered copy request.
    int failedPolls = 0;
    // The version itself is not wanted, hence the null arguments; the call only tests whether the
    // device answers.
    while (!mKX900Driver->GetFirmwareVersion(nullptr, nullptr, nullptr)) {
        qDebug("Waiting for KX700/KX900 to finish writing main firmware to config EEPROM");
        Sleep(kStoreWaitMs);
        if (++failedPolls == kStorePolls) {
            qDebug("KX700/KX900 timed out while waiting for main firmware to finish writing");
            return false;
        }
    }
    // Unanswered and never busy: the copy did not start, and the store still holds the old firmware.
    if (!copyAnswered && failedPolls == 0) {
        qDebug("KX700/KX900 did not start writing main firmware to config EEPROM");
        return SetError(WriteFailed);
    }

    // The wait for the store ends without an error number either way.
    RaiseProgress(100);
    mKX900Driver->FinishUpdate(0);
    return true;
}
