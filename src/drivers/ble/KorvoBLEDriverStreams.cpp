/*
 * Builds commands for a BLE sensor device and turns its notifications into sample bytes, burst
 * events and a clock offset. A channel's packets enter OnSampleData, which restores their order;
 * DecodeInto and EmitDelta then expand them into the channel's output buffer, and ReadSamples
 * empties it. The channel mutex guards this window, decoder and buffer state, while mCommandMutex
 * keeps most commands from overlapping. StartSampling resets the channels before it sends, so a
 * new stream starts from fresh decoder state. For clock matching, SendSyncEvents clears the offset
 * range and OnSyncStamp narrows it until a stamp with sequence 0 arrives.
 */
#include "drivers/ble/KorvoBLEDriver.h"

#include "core/ids/ZStopwatch.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"

#include <QLoggingCategory>
#include <QtEndian>
#include <QMutexLocker>
#include <QtDebug>

#include <cmath>
#include <cstring>

// The per-byte decoder trace is off unless this category is enabled: at full sampling rate it would
// flood the log.
Q_LOGGING_CATEGORY(lcWirelessStream, "lumora.wireless.stream", QtWarningMsg)

namespace {
// Indexed by the top three bits of a header byte. The last two entries are equal because the
// lowest of those bits already belongs to the first 3-bit delta.
const char* const kCompressedKindNames[8] = {"RLEZ",    "Delta32", "Delta29", "Delta21",
                                             "Delta13", "Delta5",  "Delta3",  "Delta3"};

struct ClockStatics
{
    QMutex mutex;
    KorvoBLEDriver::HostClock clock;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// clock can be set or read before other globals exist.
ClockStatics& Clock()
{
    static ClockStatics statics;
    return statics;
}

double HostNowMs()
{
    // The clock is copied under the lock but called after its release, so a slow clock, or one
    // that calls SetHostClock, can't block on this mutex.
    KorvoBLEDriver::HostClock clock;
    {
        QMutexLocker lock(&Clock().mutex);
        clock = Clock().clock;
    }
    if (clock) {
        return clock();
    }
    // Used when no clock is set, or when an empty one was passed to SetHostClock. It starts on the
    // first such call.
    static const ZStopwatch stopwatch;
    return stopwatch.GetTimestampMs();
}

void PutU16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void PutU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

const uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const uint8_t*>(a.constData());
}
} // namespace

void KorvoBLEDriver::SetHostClock(HostClock clock)
{
    QMutexLocker lock(&Clock().mutex);
    Clock().clock = std::move(clock);
}

// ---- commands ----------------------------------------------------------------------------------

bool KorvoBLEDriver::SetSamplePeriod(int c, uint32_t period, uint8_t size, bool resetOnStart)
{
    QByteArray p;
    PutU32(p, period);
    p.append(static_cast<char>(size));
    p.append(static_cast<char>(resetOnStart ? 1 : 0));
    QMutexLocker lock(&mCommandMutex);
    // Channel commands are addressed as c + 1, since 0 is used for commands that concern no single
    // channel, such as StartSampling. The payload is six bytes: a period of 1000 gives E8 03 00
    // 00, then the size and the flag.
    return SendFormN(static_cast<uint8_t>(c + 1), SET_SAMPLE_PERIOD, Bytes(p), p.size(), false);
}

bool KorvoBLEDriver::SetSampleSize(int c, uint16_t size)
{
    QByteArray p;
    PutU16(p, size);
    QMutexLocker lock(&mCommandMutex);
    return SendFormN(static_cast<uint8_t>(c + 1), SET_SAMPLE_SIZE, Bytes(p), p.size(), false);
}

bool KorvoBLEDriver::ReadOneSample(int c, uint8_t* destination, int size)
{
    // The result holds at most 16 bytes; a larger count would copy beyond what the device can send.
    const int count = std::max(0, std::min(size, 16));
    const uint8_t p = static_cast<uint8_t>(count);
    QMutexLocker lock(&mCommandMutex);
    if (!SendFormA(static_cast<uint8_t>(c + 1), READ_ONE_SAMPLE, &p, 1, 1000)) {
        qWarning("Error %d while reading a sample", GetResponseError());
        return false;
    }
    // mCommandMutex is still held here, so another command that takes it can't replace the
    // response before it is copied. Code that needs both locks must keep this order.
    QMutexLocker response(&mResponseMutex);
    // A short answer would hand on bytes left from an earlier response.
    if (mResponseLength < count) {
        qWarning("A sample read brought %d of %d bytes", int(mResponseLength), count);
        return false;
    }
    // With a null destination the read still counts as a success and the bytes are dropped.
    if (destination != nullptr) {
        std::memcpy(destination, mResponseData, static_cast<size_t>(count));
    }
    return true;
}

bool KorvoBLEDriver::StartSampling(const uint16_t* values, int count)
{
    QByteArray p;
    // At most eight values are sent, two bytes each. A null pointer or a count of zero or less
    // gives an empty payload, and the command still goes out.
    for (int i = 0; i < std::min(count, 8) && values != nullptr; ++i) {
        PutU16(p, values[i]);
    }
    QMutexLocker lock(&mCommandMutex);
    // The reset comes before the command: done afterwards, it could wipe the first packets of the
    // new stream.
    for (auto& channel : mChannels) {
        channel->Reset();
    }
    return SendFormN(0, START_SAMPLING, Bytes(p), p.size(), true);
}

bool KorvoBLEDriver::StopSampling()
{
    QMutexLocker lock(&mCommandMutex);
    return SendFormN(0, STOP_SAMPLING, nullptr, 0, false);
}

bool KorvoBLEDriver::RequestSensorIds(int c)
{
    QMutexLocker lock(&mCommandMutex);
    return SendFormT(static_cast<uint8_t>(c + 1), REQUEST_SENSOR_ID, nullptr, 0, 5000);
}

// Same request as RequestSensorIds but with the caller's timeout in place of 5000 ms; zero or a
// negative value becomes 50 ms.
bool KorvoBLEDriver::RequestSensorIdsQuick(int c, int timeoutMs)
{
    QMutexLocker lock(&mCommandMutex);
    return SendFormT(static_cast<uint8_t>(c + 1), REQUEST_SENSOR_ID, nullptr, 0,
                     timeoutMs <= 0 ? 50 : timeoutMs);
}

bool KorvoBLEDriver::SetTriggerMode(int c, uint16_t mode, uint16_t level, uint16_t pre, uint16_t post,
                                    uint8_t option)
{
    QByteArray p;
    PutU16(p, mode);
    PutU16(p, level);
    PutU16(p, pre);
    PutU16(p, post);
    p.append(static_cast<char>(option));
    QMutexLocker lock(&mCommandMutex);
    if (ChannelState* channel = Channel(c)) {
        // Any non-zero mode makes ReadSamples hold back this channel's data until burstEnded is
        // set.
        channel->triggered = mode != 0;
    }
    return SendFormN(static_cast<uint8_t>(c + 1), SET_TRIGGER_MODE, Bytes(p), p.size(), false);
}

bool KorvoBLEDriver::SetCompression(int c, bool enable, uint8_t shift)
{
    const uint8_t p[2] = {static_cast<uint8_t>(enable ? 1 : 0), shift};
    QMutexLocker lock(&mCommandMutex);
    if (!SendFormT(static_cast<uint8_t>(c + 1), SET_COMPRESSION, p, 2, 2000)) {
        return false;
    }
    // The decoder follows only once the device has accepted the setting; after a failed command it
    // keeps decoding the old format. The channel lock keeps the switch from landing in the middle
    // of a packet.
    if (ChannelState* channel = Channel(c)) {
        QMutexLocker channelLock(&channel->mutex);
        channel->compressed = enable;
        channel->shift = shift;
    }
    return true;
}

bool KorvoBLEDriver::StartSyncScan(const QString& name)
{
    const QByteArray p = name.toUtf8();
    QMutexLocker lock(&mCommandMutex);
    return SendFormT(0, START_SYNC_SCAN, Bytes(p), p.size(), 1000);
}

bool KorvoBLEDriver::StopSyncScan()
{
    QMutexLocker lock(&mCommandMutex);
    return SendFormT(0, STOP_SYNC_SCAN, nullptr, 0, 1000);
}

bool KorvoBLEDriver::SendSyncEvents(uint8_t count, uint32_t word1, uint32_t word2)
{
    // The range is cleared before sending, so that stamps triggered by this command count towards
    // it. Offsets lie in 0 to 2047, so the first stamp always lowers the minimum from 1000000, and
    // -1 marks a result that isn't ready.
    mSyncOffset = -1;
    mSyncMax = 0;
    mSyncMin = 1000000;
    QByteArray p;
    p.append(static_cast<char>(count));
    PutU32(p, word1);
    PutU32(p, word2);
    return SendFormT(0, SEND_SYNC_EVTS, Bytes(p), p.size(), 1000);
}

bool KorvoBLEDriver::ReadSysTimestamp(uint32_t& out1, uint32_t& out2)
{
    QMutexLocker lock(&mCommandMutex);
    if (!SendFormT(0, READ_SYS_TSTAMP, nullptr, 0, 1000)) {
        return false;
    }
    QMutexLocker response(&mResponseMutex);
    // Exactly two 32-bit words are expected; with any other length both outputs keep their old
    // values.
    if (mResponseLength != 8) {
        return false;
    }
    std::memcpy(&out1, mResponseData, 4);
    std::memcpy(&out2, mResponseData + 4, 4);
    out1 = qFromLittleEndian(out1);
    out2 = qFromLittleEndian(out2);
    return true;
}

bool KorvoBLEDriver::ReadSyncTimestamps(bool second, QVector<int32_t>& values)
{
    QMutexLocker lock(&mCommandMutex);
    if (!SendFormT(0, second ? READ_SYNC_TSTAMPS1 : READ_SYNC_TSTAMPS0, nullptr, 0, 1000)) {
        return false;
    }
    QMutexLocker response(&mResponseMutex);
    if (mResponseLength != 16) {
        return false;
    }
    // The four stamps are appended, so entries already in the caller's vector stay. The length
    // check above means a failed read adds nothing.
    for (int i = 0; i < 4; ++i) {
        values.append(qFromLittleEndian<int32_t>(mResponseData + 4 * i));
    }
    return true;
}

// ---- taking samples out ------------------------------------------------------------------------

void KorvoBLEDriver::ReadSamples(int c, uint8_t* destination, int maxBytes, int sampleSize, int& length)
{
    length = 0;
    ChannelState* channel = Channel(c);
    if (channel == nullptr || (channel->triggered && !channel->burstEnded) || sampleSize <= 0) {
        return;
    }
    QMutexLocker lock(&channel->mutex);
    int n = std::min(channel->output.size(), maxBytes);
    if (n < sampleSize) {
        return;
    }
    // Only whole samples leave the buffer: with 7 bytes available and a sampleSize of 2, 6 are
    // taken and 1 waits for the next call.
    n -= n % sampleSize;
    length = n;
    if (destination != nullptr) {
        std::memcpy(destination, channel->output.constData(), static_cast<size_t>(n));
    }
    // The bytes are consumed even when destination is null, which lets a caller discard samples.
    channel->output.remove(0, n);
}

// Counts raw buffered bytes, including a partial sample and data of an unfinished burst, so a
// positive result doesn't promise that ReadSamples will return anything.
int32_t KorvoBLEDriver::GetAvailableBytes(int c)
{
    ChannelState* channel = Channel(c);
    if (channel == nullptr) {
        return 0;
    }
    QMutexLocker lock(&channel->mutex);
    return channel->output.size();
}

bool KorvoBLEDriver::SendSampleAck(int c, uint8_t lastPkt, uint32_t missing)
{
    // Four little-endian bytes with one bit per missing sequence number, then the newest number
    // received. If 4 was decoded last and 7 has just arrived, 5 and 6 are missing and the ack is
    // 60 00 00 00 07.
    uint8_t ack[5];
    qToLittleEndian(missing, ack);
    ack[4] = lastPkt;
    return WriteCharacteristic(static_cast<uint8_t>(c + 1), kRoleSampleAck, ack, 5, false);
}

// ---- receiving a channel's stream --------------------------------------------------------------

void KorvoBLEDriver::OnSampleData(int c, const uint8_t* bytes, int size)
{
    ChannelState* channel = Channel(c);
    if (channel == nullptr) {
        return;
    }
    bool ack = false;
    uint32_t missing = 0;
    int32_t lastRecvd = 0;
    {
        // One hold per packet: the window, the cache, the decoder and the output change together.
        QMutexLocker lock(&channel->mutex);
        ChannelState& ch = *channel;
        const uint32_t mask = ch.sequenceMask;
        // A packet with a header byte but no payload only asks for an ack; it doesn't move the
        // window.
        if (size == 1) {
            ack = true;
        } else {
            const bool retry = (bytes[0] & 0x80) != 0;
            const int32_t seq = bytes[0] & static_cast<int32_t>(mask);
            // lastProcessed is the last packet decoded in order, lastRecvd the newest one seen;
            // when they are equal there is no gap and this is false. The second form handles
            // wrap-around: with lastProcessed 30 and lastRecvd 2, the numbers 31, 0 and 1 fill the
            // gap.
            const bool fillsGap = ch.lastRecvd >= ch.lastProcessed
                                      ? (seq > ch.lastProcessed && seq < ch.lastRecvd)
                                      : (seq > ch.lastProcessed || seq < ch.lastRecvd);
            if (fillsGap) {
                ch.cache[static_cast<size_t>(seq)] = QByteArray(reinterpret_cast<const char*>(bytes), size);
                ack = true;
                // Decodes the run that is now contiguous and stops at the first hole. With 4
                // decoded and 6 and 7 cached, the arrival of 5 releases 5, 6 and 7 and closes the
                // gap; the arrival of 6 with 5 still missing releases nothing.
                for (int32_t s = (ch.lastProcessed + 1) & static_cast<int32_t>(mask);;
                     s = (s + 1) & static_cast<int32_t>(mask)) {
                    QByteArray& entry = ch.cache[static_cast<size_t>(s)];
                    if (entry.isEmpty()) {
                        break;
                    }
                    DecodeInto(ch, reinterpret_cast<const uint8_t*>(entry.constData()) + 1, entry.size() - 1);
                    ch.lastProcessed = static_cast<uint8_t>(entry.at(0)) & static_cast<int32_t>(mask);
                    // An empty entry is what marks a packet as missing, so a decoded one must be
                    // cleared before its number comes round again.
                    entry.clear();
                    if (s == ch.lastRecvd) {
                        break;
                    }
                }
            } else if (retry) {
                qDebug("Ignoring unexpected retry packet %02x", seq);
            } else {
                // Forward distance on the 32-number circle: from 30 to 1 is -29, which becomes 3.
                int32_t d = seq - ch.lastRecvd;
                if (d < 0) {
                    d += 32;
                }
                // While a gap is open, a newer packet must wait in the cache even if it directly
                // follows lastRecvd, because decoding it now would apply its deltas to the wrong
                // previous value.
                if (ch.lastRecvd != ch.lastProcessed) {
                    ch.cache[static_cast<size_t>(seq)] =
                        QByteArray(reinterpret_cast<const char*>(bytes), size);
                    ack = true;
                    ch.lastRecvd = seq;
                } else if (d == 1) {
                    // The normal path decodes straight from the packet without caching, and acks
                    // only every eighth packet to save traffic.
                    ch.sinceAck += 1;
                    ack = ch.sinceAck == 8;
                    DecodeInto(ch, bytes + 1, size - 1);
                    ch.lastProcessed = ch.lastRecvd = seq;
                } else if (d > 1 && d < ch.cacheSize - 3) {
                    // Packets were skipped, so this one is cached and the immediate ack reports
                    // the hole. Larger distances are taken as old packets, since a number slightly
                    // behind looks far ahead on the circle: from 5 to 4 is 31.
                    ch.cache[static_cast<size_t>(seq)] =
                        QByteArray(reinterpret_cast<const char*>(bytes), size);
                    ack = true;
                    ch.lastRecvd = seq;
                } else {
                    // A packet already seen: the window stays as it is.
                    qDebug("Ignoring duplicate packet %02x", seq);
                }
            }
        }
        if (ack) {
            if (ch.lastRecvd != ch.lastProcessed) {
                for (int32_t s = (ch.lastProcessed + 1) & static_cast<int32_t>(mask); s != ch.lastRecvd;
                     s = (s + 1) & static_cast<int32_t>(mask)) {
                    if (ch.cache[static_cast<size_t>(s)].isEmpty()) {
                        missing |= 1u << s;
                    }
                }
            }
            lastRecvd = ch.lastRecvd;
            ch.sinceAck = 0;
        }
    }
    // The ack is written after the channel lock is released, from values copied under it, so the
    // write doesn't hold up readers of this channel.
    if (ack) {
        SendSampleAck(c, static_cast<uint8_t>(lastRecvd), missing);
    }
}

// Decoder state lives in the channel, not in this call, so a delta may start in one packet and end
// in the next. Payloads must therefore arrive complete and in order.
void KorvoBLEDriver::DecodeInto(ChannelState& ch, const uint8_t* bytes, int size)
{
    if (size <= 0) {
        return;
    }
    if (!ch.compressed) {
        ch.output.append(reinterpret_cast<const char*>(bytes), size);
        return;
    }
    // Samples gather here and join the output in a few appends, not one per sample.
    DeltaSink sink{ch, {}, 0, lcWirelessStream().isDebugEnabled()};
    for (int i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (ch.extensionReceived < ch.extensionBytes) {
            if (sink.trace) {
                qCDebug(lcWirelessStream, "Additional delta bits: 0x%02x", b);
            }
            // The header supplies the low 5 bits, and each further byte goes above them at bit 5,
            // 13, 21 or 29. In the four-byte form, bits past 31 fall off.
            const int bit = 8 * ch.extensionReceived + 5;
            ch.delta |= bit < 32 ? uint32_t(b) << bit : 0u;
            ch.extensionReceived += 1;
            if (ch.extensionReceived == ch.extensionBytes) {
                EmitDelta(sink);
            }
            continue;
        }
        const int kind = b >> 5;
        if (sink.trace) {
            qCDebug(lcWirelessStream, "Comp Hdr %d (%s): data=0x%02x", kind, kCompressedKindNames[kind],
                    b & 0x1F);
        }
        switch (kind) {
        case 0:
            ch.delta = 0;
            ch.extensionBytes = 0;
            ch.signMask = 0;
            // A run of zero deltas repeats the previous sample: 0x03 emits it three times, and
            // 0x00 emits nothing.
            for (int n = b & 0x0F; n > 0; --n) {
                EmitDelta(sink);
            }
            break;
        case 1:
        case 2:
        case 3:
        case 4: {
            // Kinds 1 to 4 take 4 to 1 further bytes, and nothing is emitted until the last one
            // arrives. Each mask starts at the sign bit of its width, bit 12 for the 13-bit form;
            // kind 1 fills all 32 bits and needs none. For example, 84 03 gives 4 + (3 << 5) =
            // 100.
            static const uint32_t kSignMasks[5] = {0, 0, 0xF0000000u, 0xFFF00000u, 0xFFFFF000u};
            ch.delta = b & 0x1F;
            ch.extensionReceived = 0;
            ch.extensionBytes = 5 - kind;
            ch.signMask = kSignMasks[kind];
            break;
        }
        case 5:
            ch.extensionBytes = 0;
            // Bit 4 is the sign: 0xBF carries 0x1F, which is extended to -1.
            ch.signMask = 0xFFFFFFF0u;
            ch.delta = b & 0x1F;
            EmitDelta(sink);
            break;
        default:
            ch.extensionBytes = 0;
            ch.signMask = 0xFFFFFFFCu;
            // Two 3-bit deltas share the byte, the upper one first. 0xF1 holds 6 and 1, which are
            // read as -2 and then +1.
            ch.delta = (b >> 3) & 7;
            EmitDelta(sink);
            ch.delta = b & 7;
            EmitDelta(sink);
            break;
        }
    }
    // Flushes what EmitDelta left in the sink; without this the last samples of the packet would
    // be lost.
    ch.output.append(sink.buffer.data(), sink.used);
}

void KorvoBLEDriver::EmitDelta(DeltaSink& sink)
{
    ChannelState& ch = sink.channel;
    const uint32_t raw = ch.delta;
    // Sign extension: any bit set within the mask means the value is negative, so all the higher
    // bits are filled with ones.
    if ((ch.delta & ch.signMask) != 0) {
        ch.delta |= ch.signMask;
    }
    // The shift scales the delta back up: with a shift of 2, -1 becomes -4, and a previous value
    // of 100 gives 96. Unsigned arithmetic keeps overflow defined, and the guard avoids an
    // undefined shift by 32 or more.
    const uint32_t shifted = ch.shift < 32 ? ch.delta << ch.shift : 0u;
    const int32_t value = static_cast<int32_t>(shifted + static_cast<uint32_t>(ch.previous));
    if (sink.trace) {
        qCDebug(lcWirelessStream, "Delta: noext=%d, ext=%d, data: prev=%d, new=%d", static_cast<int32_t>(raw),
                static_cast<int32_t>(ch.delta), ch.previous, value);
    }
    if (sink.used + 2 > static_cast<int>(sink.buffer.size())) {
        ch.output.append(sink.buffer.data(), sink.used);
        sink.used = 0;
    }
    // Only the low 16 bits are output, low byte first, while previous keeps the full 32-bit sum
    // for the next delta.
    sink.buffer[static_cast<size_t>(sink.used++)] = static_cast<char>(value & 0xFF);
    sink.buffer[static_cast<size_t>(sink.used++)] = static_cast<char>((value >> 8) & 0xFF);
    ch.previous = value;
}

void KorvoBLEDriver::OnBurstBeginPacket(int c, const uint8_t* bytes, int /*size*/)
{
    ChannelState* channel = Channel(c);
    if (channel == nullptr) {
        return;
    }
    QMutexLocker lock(&channel->mutex);
    channel->burstTimestamp = qFromLittleEndian<uint32_t>(bytes + 1);
    // The handler runs with the channel lock held, so it must not wait for another thread that
    // needs this channel.
    if (IKorvoBLEDriverEvents* handler = mEventHandler.load()) {
        handler->OnBurstBegin(c, channel->burstTimestamp);
    }
}

void KorvoBLEDriver::OnBurstEndPacket(int c)
{
    ChannelState* channel = Channel(c);
    if (channel == nullptr) {
        return;
    }
    // Set before the callback, so that a handler can already fetch the burst through ReadSamples.
    channel->burstEnded = true;
    if (IKorvoBLEDriverEvents* handler = mEventHandler.load()) {
        handler->OnBurstEnd(c);
    }
}

// ---- time synchronisation ----------------------------------------------------------------------

void KorvoBLEDriver::OnSyncStamp(const uint8_t* bytes, int size)
{
    // The stamp's timestamp needs all six bytes; shorter stamps carry no usable time.
    if (size < 6) {
        return;
    }
    const uint8_t sequence = bytes[1];
    const uint32_t timestamp = qFromLittleEndian<uint32_t>(bytes + 2);
    // Dividing by 100 brings the device time to the host's milliseconds, and both sides are then
    // compared modulo 2048. A timestamp of 250000 gives 2500, or 452; against a host time of 5000
    // the offset is 1596.
    const uint32_t deviceMs = (timestamp / 100u) & 0x7FFu;
    const double host = std::floor(HostNowMs() + 0.5);
    // Going through a 64-bit integer makes a large host time wrap; converting a double directly to
    // a 32-bit type it doesn't fit is undefined.
    const uint32_t hostMs = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(host)));
    const int32_t offset = static_cast<int32_t>((deviceMs - hostMs) & 0x7FFu);
    int32_t seen = mSyncMax.load();
    // A failed exchange reloads seen, so the loop ends once the offset is stored or a larger one
    // is already there.
    while (offset > seen && !mSyncMax.compare_exchange_weak(seen, offset)) {
    }
    seen = mSyncMin.load();
    while (offset < seen && !mSyncMin.compare_exchange_weak(seen, offset)) {
    }
    if (sequence == 0) {
        // Wrap-around aside, a delayed stamp meets a later host time and gives a smaller offset,
        // so the maximum comes from the least delayed one. It is stored before the callback so the
        // handler can read it.
        mSyncOffset = mSyncMax.load();
        if (IKorvoBLEDriverEvents* handler = mEventHandler.load()) {
            handler->OnSyncComplete();
        }
    }
}
