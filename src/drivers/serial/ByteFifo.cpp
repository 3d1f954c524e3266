/*
 * Keeps the queued bytes in one block with a write offset, a read offset and a count. Storing
 * moves the write offset and taking moves the read offset, both wrapping to 0 at the capacity. The
 * offsets are equal when the buffer is empty and also when it is full, so the count tells the two
 * apart and has to change together with them.
 */
#include "drivers/serial/ByteFifo.h"

#include <algorithm>
#include <cstring>

ByteFifo::ByteFifo(int capacity)
    : mStorage(new uint8_t[std::max(capacity, 0)]), mCapacity(std::max(capacity, 0))
{
}

bool ByteFifo::Put(uint8_t byte)
{
    if (mCount >= mCapacity) {
        return false;
    }
    mStorage[mWrite] = byte;
    mWrite = mWrite + 1 == mCapacity ? 0 : mWrite + 1;
    ++mCount;
    return true;
}

// At most two block copies: up to the end of the storage, then from its start.
bool ByteFifo::Write(const void* data, int length, int* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (length <= 0) {
        return true;
    }
    if (data == nullptr) {
        return false;
    }
    // With capacity 8, mCount 2 and mWrite 6, five bytes fit: two go to offsets 6 and 7, three to
    // offsets 0 to 2, and mWrite becomes 11 % 8 = 3.
    const int n = std::min(length, mCapacity - mCount);
    const auto* source = static_cast<const uint8_t*>(data);
    const int first = std::min(n, mCapacity - mWrite);
    std::memcpy(mStorage.get() + mWrite, source, first);
    std::memcpy(mStorage.get(), source + first, n - first);
    // A capacity of 0 gets this far with n = 0; max keeps the modulo defined.
    mWrite = (mWrite + n) % std::max(mCapacity, 1);
    mCount += n;
    if (written != nullptr) {
        *written = n;
    }
    return n == length;
}

bool ByteFifo::Read(void* buffer, int length, int* read, int granule)
{
    if (read != nullptr) {
        *read = 0;
    }
    granule = std::max(granule, 1);
    int n = std::min(std::max(length, 0), mCount);
    // With 7 bytes queued and a granule of 2, six are taken and the seventh waits for its partner.
    n -= n % granule;
    if (n == 0) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    auto* target = static_cast<uint8_t*>(buffer);
    const int first = std::min(n, mCapacity - mRead);
    std::memcpy(target, mStorage.get() + mRead, first);
    std::memcpy(target + first, mStorage.get(), n - first);
    mRead = (mRead + n) % mCapacity;
    mCount -= n;
    if (read != nullptr) {
        *read = n;
    }
    return true;
}

int ByteFifo::Get()
{
    uint8_t byte = 0;
    return Get(&byte) ? byte : -1;
}

bool ByteFifo::Get(uint8_t* out)
{
    if (out == nullptr || mCount == 0) {
        return false;
    }
    *out = mStorage[mRead];
    mRead = mRead + 1 == mCapacity ? 0 : mRead + 1;
    --mCount;
    return true;
}

void ByteFifo::Clear()
{
    mWrite = 0;
    mRead = 0;
    mCount = 0;
}
