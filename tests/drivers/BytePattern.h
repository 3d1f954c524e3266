#pragma once

#include <QByteArray>

// Bytes that differ from their neighbours and repeat only after a long stretch, so a lost, doubled or
// swapped piece shows.
inline QByteArray BytePattern(int length, int seed = 0)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i + seed) * 131 + (i >> 8));
    }
    return bytes;
}
