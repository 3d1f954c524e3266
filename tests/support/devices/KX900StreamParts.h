/*
 * Feeds hand-made device bytes to a block decoder and records what comes out. The KX900Stream
 * helpers pack numbers low byte first and Block wraps them, Append puts the result into the FIFO,
 * and a decoder pulls it through the byte source interface and reports to the recording sink. The
 * sink answers the decoder's questions about sensors from its public containers, so a test fills
 * those before decoding and reads the others afterwards. The containers have no lock of their own,
 * so they must not be read while another thread is still decoding.
 */
#pragma once

// Pieces of a universal interface's sample stream for the block decoder: the driver's FIFO with its
// error flags, a sink that keeps everything it is handed, and a block builder.
#include "drivers/serial/ByteFifo.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

class KX900FifoSource : public IKX900ByteSource
{
public:
    explicit KX900FifoSource(int capacity = 262144) : mFifo(capacity) {}

    // Leaves the overflow flag alone: a test that wants an overflow reported sets it by hand.
    void Append(const std::vector<uint8_t>& bytes) { mFifo.Write(bytes.data(), int(bytes.size())); }
    ByteFifo& Fifo() { return mFifo; }

    int BytesAvailable() override { return mFifo.Count(); }
    int Take(uint8_t* buffer, int length) override
    {
        int read = 0;
        mFifo.Read(buffer, length, &read);
        return read;
    }
    bool Overflowed() override { return overflow; }
    bool ReadFailed() override { return readError; }

    // Both flags stay as the test sets them; asking for them does not reset them.
    bool overflow = false;
    bool readError = false;

private:
    ByteFifo mFifo;
};

struct KX900Edge
{
    double time;
    int32_t channel;
    int32_t state;
};

class KX900RecordingSink : public IKX900BlockSink
{
public:
    // Channels that hold a sensor; sensorOf groups channels of one two-channel sensor.
    std::set<int32_t> sensors;
    // A channel without an entry is its own group. With {1, 0} as the only entry, channels 0 and 1
    // both get key 0 and count as one sensor, provided both are in sensors.
    std::map<int32_t, int32_t> sensorOf;
    std::set<int32_t> rotary;
    // A channel without an entry starts at time 0.
    std::map<int32_t, double> firstSampleTime;

    // Successive deliveries are joined into one run per channel, so the borders between them are
    // lost.
    std::map<int32_t, std::vector<double>> values;
    // Unlike values, this keeps each delivery as its own entry, so its size and borders can be
    // checked.
    std::map<int32_t, std::vector<std::vector<uint8_t>>> bytes;
    std::map<int32_t, std::vector<uint8_t>> sensorBus;
    std::vector<KX900Edge> edges;
    std::vector<uint32_t> triggerPositions;
    int triggers = 0;
    std::vector<KX900StreamError::Enum> errors;

    bool HasSensor(int32_t channel) override { return sensors.count(channel) != 0; }
    bool IsSameSensor(int32_t a, int32_t b) override
    {
        return HasSensor(a) && HasSensor(b) && SensorKey(a) == SensorKey(b);
    }
    bool IsRotarySensor(int32_t channel) override { return rotary.count(channel) != 0; }
    double FirstSampleTime(int32_t channel) override
    {
        const auto it = firstSampleTime.find(channel);
        return it == firstSampleTime.end() ? 0 : it->second;
    }
    void DeliverValues(int32_t channel, const double* v, int32_t count) override
    {
        values[channel].insert(values[channel].end(), v, v + count);
    }
    void DeliverBytes(int32_t channel, const uint8_t* b, int32_t length) override
    {
        bytes[channel].emplace_back(b, b + length);
    }
    void DeliverSensorBusData(int32_t port, const uint8_t* b, int32_t length) override
    {
        sensorBus[port].insert(sensorBus[port].end(), b, b + length);
    }
    void OnDigitalEdge(double time, int32_t channel, int32_t state) override
    {
        edges.push_back({time, channel, state});
    }
    void OnTriggerPosition(uint32_t index) override { triggerPositions.push_back(index); }
    void OnTriggerOccurred() override { ++triggers; }
    void OnStreamError(KX900StreamError::Enum error) override { errors.push_back(error); }

    // A delivered 8-byte double or 2/4-byte little-endian number.
    static double AsDouble(const std::vector<uint8_t>& b)
    {
        double v = 0;
        // Any other size gives 0, which cannot be told from a delivered zero; check the size first
        // where that matters.
        if (b.size() == sizeof v) {
            std::memcpy(&v, b.data(), sizeof v);
        }
        return v;
    }
    static uint32_t AsWord(const std::vector<uint8_t>& b)
    {
        uint32_t v = 0;
        // Bytes after the fourth are ignored and absent ones count as zero: {0x34, 0x12} gives
        // 0x1234.
        for (size_t i = 0; i < b.size() && i < 4; ++i) {
            v |= uint32_t(b[i]) << (8 * i);
        }
        return v;
    }

private:
    int32_t SensorKey(int32_t channel) const
    {
        const auto it = sensorOf.find(channel);
        return it == sensorOf.end() ? channel : it->second;
    }
};

namespace KX900Stream {

inline void PutWord(std::vector<uint8_t>& out, uint32_t word)
{
    // 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(word >> (8 * i)));
    }
}

inline void PutHalf(std::vector<uint8_t>& out, uint16_t half)
{
    out.push_back(uint8_t(half));
    out.push_back(uint8_t(half >> 8));
}

// Stream bytes as the simulated device queues them.
inline QByteArray AsBytes(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// A block as the device sends it: marker, type, payload length, payload padded to a multiple of 4.
inline std::vector<uint8_t> Block(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out = {0xC3, type, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    // The length field holds the unpadded size while the block grows to the next multiple of 4: a
    // payload of 5 bytes is announced as 5 but takes 8, which makes 12 bytes with the header. The
    // field has 16 bits, so a payload must stay below 65536 bytes.
    out.resize(4 + ((payload.size() + 3) & ~size_t(3)), 0);
    return out;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        PutWord(out, w);
    }
    return out;
}

inline std::vector<uint8_t> Halves(std::initializer_list<uint16_t> halves)
{
    std::vector<uint8_t> out;
    for (uint16_t h : halves) {
        PutHalf(out, h);
    }
    return out;
}

// A digital word: time or count, channel offset, kind.
inline uint32_t Digital(uint32_t value, uint32_t offset, uint32_t kind)
{
    // The value takes bits 0 to 25, the offset bits 26 to 29 and the kind bits 30 and 31; higher
    // bits of each argument are cut off. Digital(5, 2, 1) gives 0x48000005.
    return (value & 0x3FFFFFF) | (offset & 0xF) << 26 | (kind & 3) << 30;
}

} // namespace KX900Stream
