// Firmware image files of any content: whatever the text, the reader answers without a crash, never
// reports an error together with success, and the image it leaves fits the window it was given.
#include "drivers/firmware/FirmwareImageReader.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // Two windows: a small one that clips most records and the loader's own.
    const uint32_t windows[][2] = {{0x200, 0x40}, {0x200, 0x4000}};
    for (const auto& window : windows) {
        FirmwareImageReader reader;
        QByteArray image;
        const bool ok = reader.ReadText(text, image, window[0], window[1]);
        if (ok != (reader.GetError() == FirmwareImageReader::NoError) ||
            static_cast<uint32_t>(image.size()) > window[1]) {
            std::abort();
        }
    }
    return 0;
}
