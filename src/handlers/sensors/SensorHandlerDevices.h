#pragma once

#include <QString>

#include <cstdint>

// The number the page names a listed device by in "connect": 0 for a name shorter than 7 characters;
// otherwise, with every "-" removed, the decimal number of the last six characters (0 when they are not
// one) plus 65536 times the UTF-16 code of every character, wrapping at 32 bits.
uint32_t DeviceIdFromName(const QString& name);
