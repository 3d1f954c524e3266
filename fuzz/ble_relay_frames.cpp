// What arrives on a relay link: arbitrary bytes, cut into reads at points the input chooses, through the
// frame reassembler, and every frame through the decoder. Whatever the bytes, nothing reads past what
// came, the cut points never change which frames come out, and a decoded message encodes to a frame
// that decodes to the same encoding again.
// Input: one byte seeding the cut points, then the stream.
#include "drivers/ble/common/RelayCodec.h"
#include "drivers/ble/common/RelayFrameReassembler.h"

#include <QByteArray>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

// Frames until the stream ends or its length field is refused; whether it was refused.
QVector<QByteArray> Frames(const QByteArray& stream, uint32_t seed, bool& refused)
{
    RelayFrameReassembler reassembler;
    QVector<QByteArray> frames;
    refused = false;
    uint32_t state = seed * 2654435761u + 1;
    for (int at = 0; at < stream.size() && !refused;) {
        state = state * 1103515245u + 12345u;
        const int piece = seed == 0 ? stream.size() : int((state >> 16) % 97) + 1;
        const int n = std::min(piece, stream.size() - at);
        reassembler.Append(stream.constData() + at, n);
        at += n;
        QByteArray frame;
        for (;;) {
            const RelayFrameReassembler::Result result = reassembler.TakeFrame(frame);
            if (result == RelayFrameReassembler::Result::Frame) {
                Check(frame.size() >= 5);
                frames.append(frame);
                continue;
            }
            refused = result == RelayFrameReassembler::Result::BadLength;
            break;
        }
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));
    bool refusedWhole = false;
    bool refusedCut = false;
    const QVector<QByteArray> whole = Frames(stream, 0, refusedWhole);
    const QVector<QByteArray> cut = Frames(stream, data[0] + 1u, refusedCut);
    Check(whole == cut);
    Check(refusedWhole == refusedCut);

    for (const QByteArray& frame : whole) {
        RelayMessage message;
        if (RelayCodec::Decode(frame, message) != RelayCodec::DecodeStatus::Ok) {
            continue;
        }
        const QByteArray again = RelayCodec::Frame(message);
        Check(!again.isEmpty());
        Check(again.size() <= frame.size());
        RelayMessage second;
        Check(RelayCodec::Decode(again, second) == RelayCodec::DecodeStatus::Ok);
        Check(second.index() == message.index());
        Check(RelayCodec::Frame(second) == again);
    }
    return 0;
}
