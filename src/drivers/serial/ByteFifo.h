#pragma once

#include <cstdint>
#include <memory>

// Fixed-capacity circular byte buffer between a driver's receive thread and its consumer.
// It has no lock: every user pairs it with a mutex of its own.
class ByteFifo
{
public:
    explicit ByteFifo(int capacity);
    ByteFifo(const ByteFifo&) = delete;
    ByteFifo& operator=(const ByteFifo&) = delete;

    // False when full; the byte is then not stored.
    bool Put(uint8_t byte);
    // Stores as many bytes as fit; false when not all did (written tells how many).
    bool Write(const void* data, int length, int* written = nullptr);
    // Takes min(length, Count()) bytes, rounded down to a multiple of granule; false only for a null
    // buffer that would have received bytes.
    bool Read(void* buffer, int length, int* read = nullptr, int granule = 1);
    // The next byte (0-255), or -1 when empty.
    int Get();
    bool Get(uint8_t* out);
    void Clear();

    int Count() const { return mCount; }
    int Capacity() const { return mCapacity; }
    bool IsEmpty() const { return mCount == 0; }
    bool IsFull() const { return mCount == mCapacity; }

private:
    std::unique_ptr<uint8_t[]> mStorage;
    int mCapacity = 0;
    int mWrite = 0; // offset of the next byte stored
    int mRead = 0;  // offset of the next byte taken
    int mCount = 0;
};
