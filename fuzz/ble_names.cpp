// Advertised names and characteristic UUIDs come from any device in radio range. Whatever the bytes,
// classifying a name reads only inside it and yields a name that starts the advertised one, and a
// sub-type only for the cart type; identifiers never read past the UUID.
#include "drivers/ble/common/BLENames.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

void Classify(const QString& advertised)
{
    AdvertisedName parsed;
    if (!ParseAdvertisedName(advertised, parsed)) {
        return;
    }
    Check(advertised.startsWith(parsed.name));
    Check(parsed.interfaceSubType >= 0 && parsed.interfaceSubType <= 2);
    Check(parsed.interfaceSubType == 0 || parsed.interfaceType == 1029);
    for (QChar c : advertised) {
        const int code = DecodeNameCode(c);
        Check(code >= -1 && code <= 63);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so reading one byte past the UUID is caught.
    std::vector<uint8_t> uuid(data, data + size);
    (void)CharacteristicIdFromUuid(uuid.data(), int(uuid.size()));

    Classify(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    Classify(QString(reinterpret_cast<const QChar*>(uuid.data()), int(size / 2)));
    return 0;
}
