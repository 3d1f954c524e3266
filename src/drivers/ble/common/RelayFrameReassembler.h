#pragma once

#include <QByteArray>

// Collects bytes that arrive split anywhere and hands out whole relay frames in order.
class RelayFrameReassembler
{
public:
    enum class Result
    {
        Frame,
        // Not a whole frame yet.
        NeedMore,
        // The length field is 0, negative or over the largest payload: the stream cannot be trusted;
        // the caller closes the link. The buffer is left as it was.
        BadLength,
    };

    RelayFrameReassembler();
    void Append(const QByteArray& bytes);
    void Append(const char* bytes, int size);
    // The next whole frame (length field included) into frame, removed from the buffer.
    Result TakeFrame(QByteArray& frame);
    int Buffered() const { return mBuffer.size() - mStart; }
    void Clear();

private:
    QByteArray mBuffer;
    int mStart = 0; // bytes of mBuffer already handed out
};
