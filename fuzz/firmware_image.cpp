// Firmware record files of any content: the first byte picks cyacd or hex/S-record rows and the
// window; whatever the rest, the reader answers without a crash, never reports an error together
// with success, and leaves no more than the window in the buffer.
#include "drivers/firmware/FirmwareImage.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t pick = data[0];
    const QByteArray text(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QString name = (pick & 1) != 0 ? QStringLiteral("fuzz.cyacd") : QStringLiteral("fuzz.hex");
    // A small window that clips most records, the loader's own, and one that reaches past 4 GiB.
    const uint32_t windows[][2] = {{0x200, 0x40}, {0x200, 0x4000}, {0xFFFFF000u, 0x2000}, {0x100, 0x10000}};
    const auto& window = windows[(pick >> 1) & 3];
    FirmwareImage image;
    QByteArray buffer;
    const bool ok = image.ReadRecordText(text, name, buffer, window[0], window[1]);
    if (ok != (image.mError == FirmwareImageError::NoError) ||
        static_cast<uint32_t>(buffer.size()) > window[1]) {
        std::abort();
    }
    return 0;
}
