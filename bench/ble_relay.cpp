// The relay link's hot path: 20-byte DataReceived frames (one notification each) encoded, cut into
// 1460-byte reads, reassembled and decoded, in frames and link bytes per second. The peer is the same
// frames written and read with QDataStream. A Bluetooth LE link carries about 100 KB/s.
#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/common/RelayFrameReassembler.h"

#include <benchmark/benchmark.h>

#include <QDataStream>
#include <QIODevice>

namespace {

constexpr int kFrames = 1000;
constexpr int kRead = 1460;

// The data bytes count up from i and wrap at 256, so the frames of a stream differ:
// Notification(1) carries 1 to 20, Notification(999) 231 to 250.
RelayDataReceived Notification(int i)
{
    QByteArray data(20, '\0');
    for (int b = 0; b < data.size(); ++b) {
        data[b] = char(i + b);
    }
    return RelayDataReceived{QStringLiteral("Temperature 480-271"), 0x4A010203, data, data.size()};
}

QByteArray Stream()
{
    QByteArray stream;
    for (int i = 0; i < kFrames; ++i) {
        RelayCodec::Encode(Notification(i), stream);
    }
    return stream;
}

void BM_RelayEncode(benchmark::State& state)
{
    const RelayDataReceived message = Notification(1);
    QByteArray stream;
    for (auto _ : state) {
        // Encode appends, so the stream is emptied for each pass. That also leaves exactly one
        // pass of 1000 frames in it after the loop, which the byte count below multiplies by the
        // iterations.
        stream.truncate(0);
        for (int i = 0; i < kFrames; ++i) {
            RelayCodec::Encode(message, stream);
        }
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_RelayEncode);

void BM_RelayReassembleAndDecode(benchmark::State& state)
{
    const QByteArray stream = Stream();
    // Lives across the passes: bytes left over from one pass would run into the first frame of the
    // next.
    RelayFrameReassembler reassembler;
    QByteArray frame;
    RelayDataReceived message;
    for (auto _ : state) {
        int frames = 0;
        // The last read takes what remains: a stream of 5000 bytes would be cut into 1460, 1460,
        // 1460 and 620.
        for (int at = 0; at < stream.size(); at += kRead) {
            reassembler.Append(stream.constData() + at, std::min(kRead, stream.size() - at));
            // A loop, not a single test, since one read can complete several frames, or none when
            // a frame continues in the next read.
            while (reassembler.TakeFrame(frame) == RelayFrameReassembler::Result::Frame) {
                // Adds one only for a frame that decodes, so the check below catches damaged
                // frames as well as missing ones.
                frames += RelayCodec::Decode(frame, message) == RelayCodec::DecodeStatus::Ok;
            }
        }
        if (frames != kFrames) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_RelayReassembleAndDecode);

// The peer: the same fields through QDataStream, each frame written as one byte array.
void BM_QDataStreamFrames(benchmark::State& state)
{
    const RelayDataReceived message = Notification(1);
    // Kept outside the loop because each pass has its own stream; the size is needed after the
    // last one.
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray stream;
        {
            // The inner scope ends the writer before the same array is read.
            QDataStream out(&stream, QIODevice::WriteOnly);
            for (int i = 0; i < kFrames; ++i) {
                QByteArray payload;
                QDataStream fields(&payload, QIODevice::WriteOnly);
                // QDataStream stores no field types, so the reads below must repeat these widths
                // and this order. The name alone takes 42 bytes: a 32-bit length and 19 UTF-16
                // characters.
                fields << qint16(10) << message.name << qint32(message.charId) << message.data
                       << message.size;
                // Writing the payload as a byte array puts its length in front, which is how the
                // reader finds the end of each frame.
                out << payload;
            }
        }
        QDataStream in(stream);
        int frames = 0;
        while (!in.atEnd()) {
            QByteArray payload;
            in >> payload;
            QDataStream fields(payload);
            qint16 type = 0;
            QString name;
            qint32 charId = 0;
            QByteArray data;
            qint32 size = 0;
            fields >> type >> name >> charId >> data >> size;
            // The status stays Ok only if the payload held every field in full.
            frames += fields.status() == QDataStream::Ok;
        }
        benchmark::DoNotOptimize(frames);
        bytes = stream.size();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_QDataStreamFrames);

} // namespace

BENCHMARK_MAIN();
