#pragma once

#include <cstdint>
#include <functional>

// One tagged packet of the KX100's sample stream (multi-byte fields big-endian).
struct KX100Packet
{
    enum class Kind
    {
        Sample,   // 0x10-0x1F: one signed 16-bit value per entry
        Edges,    // 0x20-0x2F: new digital states in bits 0-1, 32-bit time in 100 µs
        Count,    // 0x50-0x5F: 16-bit count at bytes 1-2
        Overflow, // 0x62: the device's buffer overflowed, or a hardware trigger was reached
        Other,    // anything else: skipped
    };
    Kind kind;
    const uint8_t* bytes; // the whole packet, tag first
    int length;
};

// Decodes whole packets from the front of data; a sample packet holds entryCount values. The sink may
// stop the decoding by returning false. Returns the bytes consumed: what is left is the start of a
// packet that has not fully arrived yet (or, after a stop, whatever followed).
int DecodeKX100Packets(const uint8_t* data, int length, int entryCount,
                       const std::function<bool(const KX100Packet&)>& sink);

int16_t KX100Int16(const uint8_t* bytes);
uint32_t KX100UInt32(const uint8_t* bytes);
