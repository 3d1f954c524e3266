/*
 * Turns the device's byte stream into calls on a sink. Poll takes a four-byte header and then its
 * padded payload from the source and hands both to DecodeBlock, which picks a decoder by block
 * type. Analog, timed and difference data pass through ScaleChannel, while digital words are split
 * into edges, counts and echo times. Prepare has to run before analog blocks can yield values,
 * because their layout comes from the scan list. The pending header, the previous analog values,
 * the digital epochs and the pending rotary count carry over between blocks, so blocks must be
 * decoded in stream order.
 */
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"

#include "hardware/interfaces/kx900/KX900ScanList.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Little-endian whatever the host's byte order. Each byte is widened before its shift, since a top
// byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
uint32_t KX900Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t KX900Half(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// The timer is started by the first call and shared by all callers, so only differences between
// two readings mean anything. Being monotonic, it is not disturbed when the wall clock is set.
int64_t KX900MonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

constexpr double kKX900CodeScale = 1.0 / 16384.0;

} // namespace

// Until Prepare supplies a scan list, analog blocks deliver nothing. The payload buffer holds the
// largest block: a 16-bit length of at most 65535 pads to 65536 bytes.
KX900BlockDecoder::KX900BlockDecoder(bool largeModel)
    : mLargeModel(largeModel), mMap(KX900ChannelMap::For(largeModel)), mPayload(new uint8_t[kPayloadBytes]),
      mTicks(KX900MonotonicMs)
{
    mScanList.reserve(16);
    mPreviousValue.reserve(16);
}

// Drops all state carried between blocks, including a half-read header, so the FIFO must stand at
// a block boundary when polling resumes.
void KX900BlockDecoder::Prepare(const std::vector<uint8_t>& scanList, const KX900AnalogSettings& settings)
{
    mScanList = scanList;
    mSettings = settings;
    // One slot for each scan position, because DecodeAnalog indexes this vector by position and
    // not by channel.
    mPreviousValue.assign(scanList.size(), 0.0);
    mFirstBlock = true;
    mDigitalEpochs = 0;
    mPendingRotaryCount = 0;
    mHeader = 0;
}

// The ADC scale runs downwards: with a divisor of 1, code 0 gives +10 V, 8192 gives 0 V and 16384
// gives -10 V. A summed code is averaged first, so 16384 over 2 conversions also gives 0 V. The
// divisor must not be 0.
double KX900BlockDecoder::CodeToVolts(double code, double divisor) const
{
    if (mLargeModel && mSettings.testGain) {
        return 10.417 - (code / divisor) * kKX900CodeScale * 20.833;
    }
    return 10 - (code / divisor) * kKX900CodeScale * 20;
}

// Expects volts with the ADC offset already removed. Channels outside the special cases pass
// through unchanged.
double KX900BlockDecoder::ScaleChannel(int32_t channel, double volts) const
{
    if (mLargeModel) {
        // The modulo folds a mirror channel onto the gain of its original, 37 ordinals lower:
        // channels 5 and 42 both use gain[1].
        if (KX900ChannelMap::In(channel, 4, 7) || KX900ChannelMap::In(channel, 41, 44)) {
            return 2 * volts / mSettings.gain[(channel - 4) % 37];
        }
        if (channel == 11 || channel == 48) {
            return 1.5 * volts;
        }
        if (channel == 14 || channel == 51) {
            return volts / 3.413;
        }
        return volts;
    }
    if (KX900ChannelMap::In(channel, 2, 3) || KX900ChannelMap::In(channel, 10, 11)) {
        // The small model's mirrors lie 8 ordinals higher, so channels 3 and 11 both use gain[1].
        return volts / mSettings.gain[(channel - 2) % 8];
    }
    if (channel == 5 || channel == 13) {
        return volts / 25;
    }
    return volts;
}

// Each pass of the loop handles either a header or a payload. A header whose payload has not fully
// arrived stays in mHeader, and a later poll carries on from there. True means the stream may go
// on, even if nothing was decoded.
bool KX900BlockDecoder::Poll(IKX900ByteSource& source, IKX900BlockSink& sink)
{
    const int64_t start = mTicks();
    for (;;) {
        const int available = source.BytesAvailable();
        bool ready = false;
        if (mHeader == 0) {
            if (available > 3) {
                uint8_t bytes[4];
                if (source.Take(bytes, 4) != 4) {
                    break;
                }
                const uint32_t header = KX900Word(bytes);
                // The marker is the only check that the stream is still in step. It is also
                // nonzero, which lets mHeader == 0 stand for "no header pending" even for a block
                // of type 0 and length 0.
                if ((header & 0xFF) != kMarker) {
                    qDebug("Invalid KX900 block header %08x", header);
                    mHeader = 0;
                    sink.OnStreamError(KX900StreamError::InvalidHeader);
                    return false;
                }
                mHeader = header;
                ready = true;
            }
        } else {
            const int length = int(mHeader >> 16);
            // Payloads fill whole words in the FIFO: a length of 5 occupies 8 bytes. All 8 must be
            // taken to reach the next header, though only 5 are decoded.
            const int padded = (length + 3) & ~3;
            if (available >= padded) {
                const uint32_t header = mHeader;
                // Cleared before the payload is taken, so that the next pass looks for a header
                // and does not reuse this one.
                mHeader = 0;
                if (source.Take(mPayload.get(), padded) != padded) {
                    // The FIFO gave less than it counted: the stream is no longer in step.
                    sink.OnStreamError(KX900StreamError::ReadError);
                    return false;
                }
                if (!DecodeBlock(header, mPayload.get(), length, sink)) {
                    return false;
                }
                ready = true;
            }
        }
        if (!ready) {
            // Source errors are looked at only when no further header or payload can be taken, so
            // blocks that arrived complete before the fault are still delivered.
            if (source.Overflowed()) {
                sink.OnStreamError(KX900StreamError::FifoOverflow);
                return false;
            }
            if (source.ReadFailed()) {
                qDebug("KX900 driver read error");
                sink.OnStreamError(KX900StreamError::ReadError);
                return false;
            }
            break;
        }
        // Checked after a step and not before it, so a poll makes progress even when a single
        // block uses up the budget.
        if (mTicks() - start > kPollBudgetMs) {
            break;
        }
    }
    return true;
}

// The type is the header's second byte. False is returned only for device overflow (8) and sensor
// disconnect (12). Malformed or unknown blocks are dropped with true, as their payload has been
// consumed and the stream is still in step.
bool KX900BlockDecoder::DecodeBlock(uint32_t header, const uint8_t* payload, int length,
                                    IKX900BlockSink& sink)
{
    const int type = int((header >> 8) & 0xFF);
    // Callers other than Poll may pass any length, so it is bounded here before a decoder derives
    // counts from it.
    length = std::clamp(length, 0, kPayloadBytes);
    // Types whose payload starts with a count, divisor or index word.
    const bool needsWord = type == 6 || type == 9 || type == 11 || type == 12;
    if (needsWord && length < 4) {
        qDebug("KX900 block of type %d without its first word dropped: %08x", type, header);
        return true;
    }
    switch (type) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // Types 0 to 3 name the port directly. The small model has only ports 0 and 1, so types 2
        // and 3 are dropped there.
        const int32_t port = mMap.sensorBusFirst + type;
        if (port <= mMap.sensorBusLast && sink.HasSensor(port)) {
            sink.DeliverSensorBusData(port, payload, length);
        }
        return true;
    }
    case 4:
        DecodeAnalog(payload, length, false, sink);
        return true;
    case 5:
        DecodeDigital(payload, length, sink);
        return true;
    case 6:
        sink.OnTriggerPosition(KX900Word(payload));
        return true;
    case 7:
        sink.OnTriggerOccurred();
        return true;
    case 8:
        sink.OnStreamError(KX900StreamError::DeviceOverflow);
        return false;
    case 9:
        // The sum count becomes the divisor in CodeToVolts, so zero must be stopped here.
        if (KX900Word(payload) == 0) {
            qDebug("KX900 summed samples with a sum count of 0 dropped");
            return true;
        }
        DecodeAnalog(payload, length, true, sink);
        return true;
    case 10:
        DecodeTimed(payload, length, sink);
        return true;
    case 11:
        if (KX900Word(payload) == 0) {
            qDebug("KX900 difference values with a divisor of 0 dropped");
            return true;
        }
        DecodeDifferences(payload, length, sink);
        return true;
    case 12:
        qDebug("KX900 sensor disconnect error: src=%d", int32_t(KX900Word(payload)));
        sink.OnStreamError(KX900StreamError::SensorDisconnected);
        return false;
    default:
        qDebug("Unsupported data request: %08x", header);
        return true;
    }
}

// Samples arrive interleaved: one code for each scan position, then the next frame. They are
// regrouped into one run of values per channel. Plain blocks hold 16-bit codes; summed blocks hold
// a 32-bit sum count followed by signed 32-bit sums.
void KX900BlockDecoder::DecodeAnalog(const uint8_t* payload, int length, bool summed, IKX900BlockSink& sink)
{
    const int n = int(mScanList.size());
    if (n == 0) {
        mFirstBlock = false;
        return;
    }
    const int step = summed ? 4 : 2;
    const uint8_t* codes = summed ? payload + 4 : payload;
    // Counts whole frames only, leaving out a trailing partial one. With 4 scan positions, 70
    // plain bytes give 70 / 4 / 2 = 8 frames.
    const int k = summed ? (length - 4) / n / 4 : length / n / 2;
    const double divisor = summed ? double(KX900Word(payload)) : 1.0;
    // Room for two values per frame, as the voltage and current pair below writes both into one
    // run. The buffer only grows, so later blocks of the same size or smaller reuse it.
    if (mSampleValues.size() < size_t(2 * k)) {
        mSampleValues.resize(size_t(2 * k));
    }
    const auto code = [&](int index) {
        const uint8_t* p = codes + size_t(index) * size_t(step);
        return summed ? double(int32_t(KX900Word(p))) : double(KX900Half(p));
    };
    // Without an analog period (nothing prepared) the pairs cannot be placed in time.
    const double spacing = mSettings.analogPeriod > 0 ? mSettings.pairSpacing / mSettings.analogPeriod : 0.0;
    // Fetched after the resize, which may move the storage.
    double* values = mSampleValues.data();

    for (int j = 0; j < n; ++j) {
        const int32_t channel = mScanList[size_t(j)];
        // The large model's empty positions carry no channel, whatever sits on ordinal 22.
        if (mLargeModel && channel == KX900ScanList::kEmpty) {
            continue;
        }
        const bool hasSensor = sink.HasSensor(channel);
        // The large model's output voltage (11) and its current (14, position 1) travel as one pair.
        if (mLargeModel && channel == 11 && j == 0 && n > 1) {
            if (hasSensor) {
                for (int i = 0; i < k; ++i) {
                    const double volts = CodeToVolts(code(i * n), divisor) - mSettings.adcOffset[0];
                    const double amps = CodeToVolts(code(i * n + 1), divisor) - mSettings.adcOffset[0];
                    values[2 * i] = ScaleChannel(11, volts);
                    values[2 * i + 1] = amps / 3.413;
                }
                sink.DeliverValues(channel, values, 2 * k);
            }
            // Steps over position 1, which belongs to the pair, whether or not a sensor took the
            // values.
            ++j;
            continue;
        }
        if (!hasSensor) {
            continue;
        }
        // Even scan positions use the first ADC offset and odd ones the second.
        const double offset = mSettings.adcOffset[j & 1];
        // Positions are converted in pairs, each pair later than the one before by the pair
        // spacing. The weight moves a value back to the time of the first pair: with a spacing of
        // 0.01 of the period, position 4 lies in pair 2 and gets 1 - 2 * 0.01 = 0.98.
        const double weight = 1 - double(j / 2) * spacing;
        for (int i = 0; i < k; ++i) {
            double v = CodeToVolts(code(i * n + j), divisor) - offset;
            if (!mLargeModel && channel == 5) {
                v += mSettings.ioutOffset;
            }
            // Interpolates linearly between the previous frame and this one. With p = 1 V, v = 2 V
            // and a weight of 0.98 the result is 1.98 V. The unshifted v is what is stored, or the
            // correction would build up from frame to frame.
            if (j >= 2) {
                double& previous = mPreviousValue[size_t(j)];
                // The very first frame has no predecessor. Seeding it with its own value makes the
                // interpolation return v unchanged instead of pulling it towards 0.
                if (mFirstBlock && i == 0) {
                    previous = v;
                }
                const double p = previous;
                previous = v;
                v = (v - p) * weight + p;
            }
            values[i] = ScaleChannel(channel, v);
        }
        sink.DeliverValues(channel, values, k);
    }
    mFirstBlock = false;
}

// Each word holds a kind in bits 30-31, a channel offset in bits 26-29 and a value in the low 26
// bits. Kinds 0 and 1 are edges, 3 is an echo time and 2 is a count.
void KX900BlockDecoder::DecodeDigital(const uint8_t* payload, int length, IKX900BlockSink& sink)
{
    const int words = length / 4;
    for (int w = 0; w < words; ++w) {
        const uint32_t word = KX900Word(payload + 4 * w);
        const uint32_t offset = (word >> 26) & 0xF;
        const uint32_t kind = word >> 30;
        const uint32_t value = word & 0x3FFFFFF;
        // Offset 15 is no channel but marks the passing of 60 seconds. It must be counted in
        // stream order, since the edges after it are timed from the new epoch.
        if (offset == 15) {
            ++mDigitalEpochs;
            continue;
        }
        const int32_t channel = mMap.digitalFirst + int32_t(offset);
        if (channel > mMap.digitalLast) {
            continue;
        }
        if (kind <= 1) {
            // The value is in microseconds within the epoch: 2 epochs and a value of 1500000 give
            // 121.5 s. Edges are reported without asking whether the channel has a sensor.
            sink.OnDigitalEdge(double(mDigitalEpochs) * 60 + double(value) / 1e6, channel, kind == 0 ? 2 : 1);
            continue;
        }
        if (!sink.HasSensor(channel)) {
            continue;
        }
        uint8_t bytes[4];
        if (kind == 3) {
            // Rounds the sensor's first sample time plus 329 to whole microseconds. A first sample
            // at 0.001 s gives 1329, so a value of 5000 is delivered as 3671. Values at or below
            // the offset become 0, as the unsigned result cannot go negative.
            const double echoOffset = std::trunc(sink.FirstSampleTime(channel) * 1e6 + 329 + 0.5);
            const uint32_t t = double(value) > echoOffset ? uint32_t(double(value) - echoOffset) : 0;
            for (int i = 0; i < 4; ++i) {
                bytes[i] = uint8_t(t >> (8 * i));
            }
            sink.DeliverBytes(channel, bytes, 4);
            continue;
        }
        if (sink.IsRotarySensor(channel)) {
            // The first of the rotary's two channels holds the count until its partner's word arrives.
            if (!sink.IsSameSensor(channel - 1, channel)) {
                mPendingRotaryCount = value;
                continue;
            }
            // Unsigned subtraction wraps, so a pending count of 5 and a value of 7 give
            // 0xFFFFFFFE, which reads as -2 in a signed 32-bit integer.
            const uint32_t difference = mPendingRotaryCount - value;
            for (int i = 0; i < 4; ++i) {
                bytes[i] = uint8_t(difference >> (8 * i));
            }
            sink.DeliverBytes(channel, bytes, 4);
            continue;
        }
        // Other counts are delivered as their low 16 bits, low byte first.
        bytes[0] = uint8_t(value);
        bytes[1] = uint8_t(value >> 8);
        sink.DeliverBytes(channel, bytes, 2);
    }
}

// The bytes are in the host's own order, so the receiver must copy them back into a double on the
// same machine.
void KX900BlockDecoder::DeliverDouble(int32_t channel, double value, IKX900BlockSink& sink)
{
    uint8_t bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof value);
    sink.DeliverBytes(channel, bytes, int32_t(sizeof bytes));
}

// Records are eight bytes: a channel word and a signed value in thousandths, so 2500 is delivered
// as 2.5. A trailing partial record is ignored.
void KX900BlockDecoder::DecodeTimed(const uint8_t* payload, int length, IKX900BlockSink& sink)
{
    for (int i = 0; i + 8 <= length; i += 8) {
        const int32_t channel = int32_t(KX900Word(payload + i));
        // The channel comes from the stream, and a word of 0x80000000 or more turns negative as
        // int32_t, so both ends of the range are checked before the sink is asked.
        if (channel < 0 || channel >= mMap.channelCount || !sink.HasSensor(channel)) {
            continue;
        }
        DeliverDouble(channel, double(int32_t(KX900Word(payload + i + 4))) / 1000, sink);
    }
}

// After the divisor word come twelve-byte records of channel, start sum and end sum. No ADC offset
// is subtracted, since a constant offset cancels out in a difference. DecodeBlock has already
// ruled out a divisor of 0.
void KX900BlockDecoder::DecodeDifferences(const uint8_t* payload, int length, IKX900BlockSink& sink)
{
    const int64_t divisor = int32_t(KX900Word(payload));
    const double fullScale = mLargeModel && mSettings.testGain ? 10.417 : 10;
    for (int i = 4; i + 12 <= length; i += 12) {
        const int32_t channel = int32_t(KX900Word(payload + i));
        if (channel < 0 || channel >= mMap.channelCount || !sink.HasSensor(channel)) {
            continue;
        }
        // Held in 64 bits because the difference of two 32-bit values can exceed 32 bits.
        const int64_t start = int32_t(KX900Word(payload + i + 4));
        const int64_t end = int32_t(KX900Word(payload + i + 8));
        // The division is done in integers and drops the remainder. A start of 1000, an end of
        // 17384 and a divisor of 2 give 8192, which is 5 V at a full scale of 10.
        const double volts = double((end - start) / divisor) * kKX900CodeScale * fullScale;
        DeliverDouble(channel, ScaleChannel(channel, volts), sink);
    }
}
