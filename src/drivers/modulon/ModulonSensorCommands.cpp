/*
 * Turns periods, trigger times and levels given as doubles into the integers the channel's
 * commands carry, and sends or reads those commands through ModulonDriver. The conversions only
 * calculate; the functions that take a driver address a command by number and pack or unpack its
 * bytes in little-endian order. No state is kept between calls, so a caller has to carry the
 * counts from ToTriggerCounts to WriteTriggerBlock and on to CaptureTrigger.
 */
#include "drivers/modulon/ModulonSensorCommands.h"

#include "drivers/modulon/ModulonDriver.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ModulonSensorCommands {

namespace {

constexpr double kLongPeriodSeconds = 60.0;
constexpr uint16_t kLongPeriodMs = 10000;

// The integer part of a finite value, held inside [low, high].
int64_t ClampedInteger(double value, int64_t low, int64_t high)
{
    const double truncated = std::trunc(value);
    // The bounds are tested before the cast because converting a double outside the range of
    // int64_t is undefined. NaN would pass both tests, so callers rule it out first.
    if (truncated <= double(low)) {
        return low;
    }
    if (truncated >= double(high)) {
        return high;
    }
    return int64_t(truncated);
}

} // namespace

bool ToChannelPeriod(double seconds, ChannelPeriod* period)
{
    if (!std::isfinite(seconds) || seconds <= 0 || period == nullptr) {
        return false;
    }
    ChannelPeriod result;
    // A 16-bit count ends at 65535 ms, so long periods run at 10 s and are thinned to the nearest
    // multiple: 65 s gives int(6.5 + 0.5) = 7.
    if (seconds >= kLongPeriodSeconds) {
        result.count = kLongPeriodMs;
        result.decimation = int(ClampedInteger(seconds / 10 + 0.5, 0, std::numeric_limits<int>::max()));
    } else if (seconds >= 0.001) {
        result.count = uint16_t(ClampedInteger(seconds * 1000, 0, 0xFFFF));
    } else {
        // Below a millisecond the count is in microseconds, so 0.0005 s gives 500; a period under
        // one microsecond truncates to 0.
        result.count = uint16_t(ClampedInteger(seconds * 1000000, 0, 0xFFFF));
        result.milliseconds = false;
    }
    *period = result;
    return true;
}

bool WriteSampleRate(ModulonDriver& driver, int channel, double seconds)
{
    const double rate = 1.0 / seconds;
    if (!std::isfinite(rate) || rate < 0) {
        return true;
    }
    const auto value = uint32_t(ClampedInteger(rate, 0, std::numeric_limits<uint32_t>::max()));
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return driver.WriteMemory(channel, ModulonAddress::Byte(kSampleRateCommand), bytes, 4);
}

// The read takes the whole size the datasheet names; the status word is only its first four bytes.
int64_t ReadStatusWord(ModulonDriver& driver, int channel, int size)
{
    if (size <= 0 || size > 0xFFFF) {
        return -1;
    }
    // At least four bytes are allocated, so the word below can be put together even when size is
    // smaller.
    std::vector<uint8_t> reply(size_t(std::max(size, 4)), 0);
    if (!driver.ReadMemory(channel, ModulonAddress::Byte(kStatusCommand), reply.data(), size)) {
        return -1;
    }
    // Built unsigned and then widened, so a status of 0xFFFFFFFF comes back as 4294967295 and
    // stays distinct from the -1 of a failure.
    return int64_t(uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                   uint32_t(reply[3]) << 24);
}

TriggerCounts ToTriggerCounts(double preSeconds, double postSeconds, double periodSeconds)
{
    const auto samples = [&](double seconds) -> int64_t {
        const double count = seconds / periodSeconds;
        // A zero period gives infinity or NaN, which counts as no samples, not as the maximum;
        // negative times clamp to 0.
        return std::isfinite(count) ? ClampedInteger(count, 0, kMaxTriggerSamples) : 0;
    };
    int64_t pre = samples(preSeconds);
    int64_t post = samples(postSeconds);
    if (pre >= kMaxTriggerSamples) {
        pre = kMaxTriggerSamples;
        post = 0;
    } else if (pre + post > kMaxTriggerSamples) {
        // Samples before the trigger have priority: 400 before and 200 after become 400 and 112.
        post = kMaxTriggerSamples - pre;
    }
    return {uint16_t(pre), uint16_t(post)};
}

bool ToRawTriggerLevel(double slope, double intercept, double level, int16_t* raw)
{
    const double value = slope * level + intercept;
    if (!std::isfinite(value) || raw == nullptr) {
        return false;
    }
    // The fraction is dropped toward zero before the low 16 bits are taken: 40000 becomes 0x9C40,
    // which is -25536 as int16_t.
    const int64_t whole =
        ClampedInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    *raw = int16_t(uint16_t(uint64_t(whole) & 0xFFFF));
    return true;
}

bool WriteTriggerBlock(ModulonDriver& driver, int channel, int16_t level, TriggerCounts counts,
                       uint16_t flags)
{
    uint8_t block[10];
    qToLittleEndian<quint16>(uint16_t(level), block);
    qToLittleEndian<quint16>(counts.pre, block + 2);
    qToLittleEndian<quint16>(counts.post, block + 4);
    qToLittleEndian<quint16>(0xFFFF, block + 6);
    qToLittleEndian<quint16>(flags, block + 8);
    return driver.WriteMemory(channel, ModulonAddress::Byte(kTriggerBlockCommand), block, sizeof block);
}

bool CaptureTrigger(ModulonDriver& driver, int channel, int sampleSize, TriggerCounts counts, uint8_t* buffer,
                    int capacity, TriggerCapture* capture)
{
    if (sampleSize <= 0 || buffer == nullptr || capacity < 0 || capture == nullptr) {
        return false;
    }
    uint8_t position[12] = {};
    int actual = 0;
    if (!driver.ReadMemory(channel, ModulonAddress::Byte(kTriggerPositionCommand), position, 12, &actual)) {
        return false;
    }
    // Stored before the rewind, so it is set even when a later step fails.
    capture->lastSample = uint32_t(position[6]) | uint32_t(position[7]) << 8 | uint32_t(position[8]) << 16 |
                          uint32_t(position[9]) << 24;
    const int samples = std::min(counts.pre + counts.post, kMaxTriggerSamples);
    const int limit = std::min(capacity, 0xFFFF);
    // Both sides are whole samples: 512 samples of 6 bytes need 3072, but a capacity of 1000
    // leaves 166 samples, 996 bytes.
    const int bytes = std::min(samples * sampleSize, limit / sampleSize * sampleSize);
    uint8_t rewind[4];
    // The first word is minus the byte count modulo 65536, so 996 bytes go out as 64540; the
    // second is the count itself.
    qToLittleEndian<quint16>(uint16_t(-bytes), rewind);
    qToLittleEndian<quint16>(uint16_t(bytes), rewind + 2);
    if (!driver.WriteMemory(channel, ModulonAddress::Byte(kRewindCommand), rewind, 4)) {
        return false;
    }
    capture->samples = bytes / sampleSize;
    capture->bytes = 0;
    if (!driver.ReadMemory(channel, ModulonAddress::Byte(kDataCommand), buffer, bytes, &actual)) {
        return false;
    }
    // A short read is cut back to whole samples: 100 bytes received at 6 bytes a sample count as
    // 96.
    capture->bytes = std::clamp(actual, 0, bytes) / sampleSize * sampleSize;
    return true;
}

} // namespace ModulonSensorCommands
