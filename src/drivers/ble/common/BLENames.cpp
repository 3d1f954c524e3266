/*
 * Turns what a device advertises into the numbers the rest of the driver works with: UUID bytes
 * become a 32-bit characteristic identifier, and a name becomes interface types and flags. Names
 * are tried against fixed markers first, and only an unmatched one is read as a coded name, whose
 * characters after '>' carry six bits each. The functions keep no state, so they need no locking.
 */
#include "drivers/ble/common/BLENames.h"

namespace {

// The tail of the Bluetooth base UUID: a 128-bit UUID ending in it is a 16-bit one written long.
constexpr uint8_t kBaseUuidTail[4] = {0x5F, 0x9B, 0x34, 0xFB};

uint32_t LittleEndianWord(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

// The first byte is tested before the length, so a UUID starting with 0x4A takes the short form:
// bytes 3 and 5 become the low half, and 0x12 and 0x34 there give 0x4A001234.
uint32_t CharacteristicIdFromUuid(const uint8_t* bytes, int size)
{
    if (bytes == nullptr || size <= 0) {
        return 0;
    }
    if (bytes[0] == 0x4A) {
        return size < 6 ? 0 : (0x4A000000u | (uint32_t(bytes[3]) << 8) | bytes[5]);
    }
    if (size < 16) {
        // A single byte has no second half to read.
        return size < 2 ? bytes[0] : (uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8));
    }
    // Bytes 2 and 3 hold the 16-bit UUID and are joined low byte first, as in the two-byte case
    // above, so both spellings give one identifier: 2A 37 becomes 0x372A either way.
    if (bytes[12] == kBaseUuidTail[0] && bytes[13] == kBaseUuidTail[1] && bytes[14] == kBaseUuidTail[2] &&
        bytes[15] == kBaseUuidTail[3]) {
        return uint32_t(bytes[2]) | (uint32_t(bytes[3]) << 8);
    }
    // Other long UUIDs are folded into 32 bits: the sum of four words, wrapping on overflow, then
    // inverted.
    const uint32_t sum = LittleEndianWord(bytes) + LittleEndianWord(bytes + 4) + LittleEndianWord(bytes + 8) +
                         LittleEndianWord(bytes + 12);
    return ~sum;
}

// The values run 0-9, then K-Z as 10-25, A-J as 26-35, a-z as 36-61, and the two signs last; the
// letters are deliberately tested as separate ranges, since K comes before A.
int DecodeNameCode(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'K' && u <= 'Z') {
        return u - 'K' + 10;
    }
    if (u >= 'A' && u <= 'J') {
        return u - 'A' + 26;
    }
    if (u >= 'a' && u <= 'z') {
        return u - 'a' + 36;
    }
    if (u == '*') {
        return 62;
    }
    if (u == '#') {
        return 63;
    }
    return -1;
}

bool ParseAdvertisedName(const QString& advertised, AdvertisedName& out)
{
    struct Kind
    {
        const char* marker;
        int32_t type;
    };
    static const Kind kinds[] = {{"Spectrometer", BLEInterfaceTypes::kSpectrometer},
                                 {"KX700 Interface", BLEInterfaceTypes::kKX700},
                                 {"OHBT_", BLEInterfaceTypes::kBalance}};
    // Sets every field, so flags left in out by an earlier parse are cleared here, unlike on the
    // coded path.
    auto plain = [&](int32_t type) {
        out.name = advertised;
        out.interfaceType = type;
        out.interfaceSubType = 0;
        out.nameFlagA = false;
        out.nameFlagB = false;
        return true;
    };
    // A name that also contains "meter" goes on to the marker table instead of ending here.
    if (advertised.contains(QLatin1String("Polar")) && !advertised.contains(QLatin1String("meter"))) {
        return plain(BLEInterfaceTypes::kStandard);
    }
    for (const Kind& kind : kinds) {
        if (advertised.contains(QLatin1String(kind.marker))) {
            return plain(kind.type);
        }
    }

    // A coded name: text, three digits, '-', three digits, '>', one or more code characters. A '>' in
    // front would leave the device without a name.
    const int dash = advertised.indexOf(QLatin1Char('-'));
    const int gt = advertised.indexOf(QLatin1Char('>'));
    const int length = advertised.size();
    // The position and length tests must stay ahead of the digit tests, which index three places
    // either side of the dash. A missing '-' or '>' gives -1 and fails here too, before out has
    // been touched.
    if (dash < 3 || gt < 1 || length < dash + 4 || length < gt + 2 || !IsDigit(advertised[dash - 3]) ||
        !IsDigit(advertised[dash + 3])) {
        return false;
    }
    int32_t type = BLEInterfaceTypes::kWirelessFirst + DecodeNameCode(advertised[gt + 1]);
    const bool hasSecond = length > gt + 2;
    int second = 0;
    if (hasSecond) {
        second = DecodeNameCode(advertised[gt + 2]);
        out.nameFlagA = (second & 9) == 1;
        out.nameFlagB = (second & 2) != 0;
        // Bits 4 and 5 of the second code become bits 6 and 7 of the type offset. For ">5A" the
        // codes are 5 and 26, so the type is 1024 + 5 + 64 = 1093, with flag A false and flag B
        // true.
        type += (second & 0x30) * 4;
    }
    out.name = advertised.left(gt);
    out.interfaceType = type;
    out.interfaceSubType = 0;
    // Without a second character the subtype is 2: ">5" gives 2, ">50" gives 1 and ">54" gives 2
    // again.
    if (type == 1029) {
        out.interfaceSubType = (hasSecond && (second & 4) == 0) ? 1 : 2;
    }
    return true;
}
