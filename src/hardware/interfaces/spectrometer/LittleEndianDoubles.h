#pragma once

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <vector>

// count little-endian doubles from bytes into values; false as soon as one is not finite (values then
// holds garbage). The caller has checked that 8 x count bytes are present.
inline bool ReadFiniteDoubles(const uchar* bytes, int count, std::vector<double>& values)
{
    values.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const quint64 bits = qFromLittleEndian<quint64>(bytes + 8 * i);
        double& value = values[static_cast<std::size_t>(i)];
        std::memcpy(&value, &bits, sizeof(double));
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}
