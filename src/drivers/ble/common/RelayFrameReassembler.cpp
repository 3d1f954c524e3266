#include "drivers/ble/common/RelayFrameReassembler.h"

#include "drivers/ble/common/RelayCodec.h"

namespace {

constexpr int kInitialCapacity = 2048;

} // namespace

RelayFrameReassembler::RelayFrameReassembler()
{
    mBuffer.reserve(kInitialCapacity);
}

void RelayFrameReassembler::Append(const QByteArray& bytes)
{
    Append(bytes.constData(), bytes.size());
}

void RelayFrameReassembler::Append(const char* bytes, int size)
{
    if (bytes == nullptr || size <= 0) {
        return;
    }
    // Drop what was handed out before growing, so the buffer holds at most one partial frame and the new
    // bytes.
    if (mStart > 0) {
        mBuffer.remove(0, mStart);
        mStart = 0;
    }
    mBuffer.append(bytes, size);
}

RelayFrameReassembler::Result RelayFrameReassembler::TakeFrame(QByteArray& frame)
{
    const int available = mBuffer.size() - mStart;
    if (available < 4) {
        return Result::NeedMore;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(mBuffer.constData() + mStart);
    const int32_t length =
        static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    if (length <= 0 || length > RelayCodec::kMaxPayload) {
        return Result::BadLength;
    }
    if (available - 4 < length) {
        return Result::NeedMore;
    }
    frame = mBuffer.mid(mStart, length + 4);
    mStart += length + 4;
    if (mStart == mBuffer.size()) {
        // truncate keeps the reserved capacity for the next arrival.
        mBuffer.truncate(0);
        mStart = 0;
    }
    return Result::Frame;
}

void RelayFrameReassembler::Clear()
{
    mBuffer.clear();
    mStart = 0;
}
