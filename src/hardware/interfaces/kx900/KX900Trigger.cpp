/*
 * Encodes the trigger block for a sensor-bus sensor and plans the read-back of its samples after
 * it fires. Both block writers use one layout of five 16-bit words, low byte first: level, samples
 * before, samples after, 0xFFFF and flags. PlanCapture turns the sensor's position answer into a
 * trigger time, a first sample index and the read command.
 */
#include "hardware/interfaces/kx900/KX900Trigger.h"

#include <algorithm>
#include <cmath>

namespace {

void KX900PutHalf(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

// trunc(value) held inside [low, high]; NaN gives low.
int64_t KX900TruncIn(double value, int64_t low, int64_t high)
{
    if (!(value >= double(low))) {
        return low;
    }
    return value >= double(high) ? high : int64_t(std::trunc(value));
}

} // namespace

void KX900SensorBusTrigger::SwitchedOff(uint8_t out[kBlockBytes])
{
    std::fill(out, out + kBlockBytes, uint8_t(0));
    KX900PutHalf(out + 6, 0xFFFF);
}

void KX900SensorBusTrigger::Armed(double level, double slope, double intercept, double preTrigger,
                                  double postTrigger, double period, int32_t rawIndex, int32_t mode,
                                  uint8_t out[kBlockBytes])
{
    // The range spans signed and unsigned 16-bit values; only the low 16 bits are sent, so -1 goes
    // out as FF FF.
    const int64_t raw = KX900TruncIn(slope * level + intercept, -32768, 65535);
    int64_t c1 = period > 0 ? KX900TruncIn(preTrigger / period, 0, 1 << 20) : 0;
    int64_t c2 = period > 0 ? KX900TruncIn(postTrigger / period, 0, 1 << 20) : 0;
    // Samples before the trigger have priority in the 512: 400 before and 200 after become 400 and
    // 112.
    if (c1 > kMaxSamples) {
        c1 = kMaxSamples;
        c2 = 0;
    } else if (c1 + c2 > kMaxSamples) {
        c2 = kMaxSamples - c1;
    }
    // A negative slope reverses the order of raw values, so modes 2 and 3 change places.
    if (slope < 0 && (mode == 2 || mode == 3)) {
        mode = 5 - mode;
    }
    uint32_t flags = (uint32_t(rawIndex) & 0xF) | 0x10;
    if (mode == 1) {
        flags |= 0x80;
    } else if (mode == 2) {
        flags |= 0x20;
    }
    KX900PutHalf(out, uint32_t(raw));
    KX900PutHalf(out + 2, uint32_t(c1));
    KX900PutHalf(out + 4, uint32_t(c2));
    KX900PutHalf(out + 6, 0xFFFF);
    KX900PutHalf(out + 8, flags);
}

bool KX900SensorBusTrigger::PlanCapture(const uint8_t* answer, int answerLength, double period,
                                        double preTrigger, double postTrigger, int32_t sampleSize,
                                        Capture& out)
{
    // The position occupies bytes 6 to 9, hence at least 10 bytes.
    if (answer == nullptr || answerLength < 10 || !(period > 0) || sampleSize <= 0) {
        return false;
    }
    const uint8_t* p = answer + 6;
    const int32_t h =
        int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const int64_t post = KX900TruncIn(postTrigger / period, 0, int64_t(1) << 40);
    const int64_t pre = KX900TruncIn(preTrigger / period, 0, int64_t(1) << 40);
    const int64_t whole = KX900TruncIn((preTrigger + postTrigger) / period, 0, int64_t(1) << 40);
    out.triggerIndex = h;
    // With a period of 0.5 s, 1 s before, 2 s after and h of 100, the time is 0.5 * (100 - 4) = 48
    // s and the first sample is 100 - 6 = 94. Six samples of 4 bytes make a count of 24, sent as
    // E8 FF (-24) and 18 00.
    out.triggerTime = period * double(int64_t(h) - post);
    out.sampleIndex = int64_t(h) - whole;
    const int64_t samples = std::min<int64_t>(kMaxSamples, post + pre);
    // Large samples would run past the read buffer: read back only the whole samples that fit.
    const int64_t fit = kCaptureBufferBytes / sampleSize;
    out.count = int32_t(std::min(samples, fit) * sampleSize);
    out.command[0] = kCaptureCommand;
    KX900PutHalf(out.command + 1, uint32_t(-out.count));
    KX900PutHalf(out.command + 3, uint32_t(out.count));
    return true;
}
