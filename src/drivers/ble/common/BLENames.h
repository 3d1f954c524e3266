#pragma once

#include <QString>

#include <cstdint>

// Interface type codes that an advertised name selects.
namespace BLEInterfaceTypes {
constexpr int32_t kBalance = 18;
constexpr int32_t kSpectrometer = 20;
constexpr int32_t kKX700 = 22;
constexpr int32_t kStandard = 24;
constexpr int32_t kWirelessFirst = 1024;
constexpr int32_t kWirelessLast = 1279;
} // namespace BLEInterfaceTypes

// What an advertised name tells about a device.
struct AdvertisedName
{
    // The name the system uses: a coded name loses its code suffix.
    QString name;
    int32_t interfaceType = 0;
    int32_t interfaceSubType = 0;
    bool nameFlagA = false;
    bool nameFlagB = false;
};

// The 32-bit identifier of a characteristic from its UUID bytes, most significant byte first (a
// 16-bit UUID as its two bytes). Never reads past size; 0 for a null or empty UUID.
uint32_t CharacteristicIdFromUuid(const uint8_t* bytes, int size);

// The 6-bit value of one code character of a coded name, or -1.
int DecodeNameCode(QChar c);

// Classifies a device by its advertised name. False when the name is neither a known kind nor a
// valid coded name: no device is made for it. The flags of out keep their values when the name
// carries no second code character.
bool ParseAdvertisedName(const QString& advertised, AdvertisedName& out);
