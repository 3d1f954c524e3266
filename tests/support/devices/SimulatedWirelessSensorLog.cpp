/*
 * Keeps the logged run and the small tagged records of a simulated wireless sensor. SetLoggedRun
 * fills the log flash and writes the length into the status bytes, LoggedLength reads it from
 * there, and a delete or erase command clears both. Records pass through mBurstRam in either
 * direction. HandleLogCommand returns false for a packet that is neither.
 */
#include "SimulatedWirelessSensorExtras.h"

#include <algorithm>

namespace {
using Bytes = SimulatedWirelessSensorExtras::Bytes;

constexpr uint8_t kXferBurstRam = 14;
constexpr uint8_t kLogDelete = 33;
constexpr uint8_t kLogEraseMemory = 60;
constexpr uint8_t kLogFlash = 4;
constexpr uint8_t kRecordStorage = 3;
constexpr uint8_t kNoSuchRecord = 2;
} // namespace

void SimulatedWirelessSensorExtras::SetLoggedRun(const Bytes& image, int capacityKb)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFlash[kLogFlash].clear();
    for (size_t i = 0; i < image.size(); ++i)
        mFlash[kLogFlash][static_cast<uint32_t>(i)] = image[i];
    // Byte 0 is left as it was. The length takes bytes 1 to 3, low byte first: 70000 is stored as
    // 0x70, 0x11, 0x01.
    mLogStatus.resize(6);
    const auto length = static_cast<uint32_t>(image.size());
    mLogStatus[1] = static_cast<uint8_t>(length);
    mLogStatus[2] = static_cast<uint8_t>(length >> 8);
    mLogStatus[3] = static_cast<uint8_t>(length >> 16);
    mLogStatus[4] = static_cast<uint8_t>(capacityKb);
    mLogStatus[5] = static_cast<uint8_t>(capacityKb >> 8);
}

int SimulatedWirelessSensorExtras::LoggedLength() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Fewer than four status bytes hold no full length, which counts as nothing logged.
    return mLogStatus.size() < 4 ? 0 : mLogStatus[1] | mLogStatus[2] << 8 | mLogStatus[3] << 16;
}

bool SimulatedWirelessSensorExtras::HandleLogCommand(uint8_t service, const Bytes& packet)
{
    const uint8_t command = packet[0];
    if (command == kLogDelete || command == kLogEraseMemory) {
        mFlash[kLogFlash].clear();
        // Just the length is zeroed; the capacity in bytes 4 and 5 survives. An empty status is
        // left empty.
        for (size_t i = 1; i < std::min<size_t>(mLogStatus.size(), 4); ++i)
            mLogStatus[i] = 0;
        Answer(service, command, {});
        return true;
    }
    // Records move whole: into burst RAM with their length as the answer, or from its first bytes.
    if (command != kXferBurstRam || packet.size() < 8 || (packet[1] & 0x0F) != kRecordStorage)
        return false;
    const uint8_t tag = packet[2];
    const int count = std::min<int>(packet[6] | packet[7] << 8, static_cast<int>(mBurstRam.size()));
    // The high bit gives the direction: 0x83 loads a record into burst RAM, 0x03 stores one.
    if (packet[1] & 0x80) {
        const auto record = mRecords.find(tag);
        if (record == mRecords.end()) {
            Respond(service, command, kNoSuchRecord, {});
            return true;
        }
        // Asking for 20 bytes of a 12-byte record copies and reports 12; the rest of burst RAM
        // keeps its old content.
        const int length = std::min(count, static_cast<int>(record->second.size()));
        std::copy(record->second.begin(), record->second.begin() + length, mBurstRam.begin());
        Answer(service, command, {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
        return true;
    }
    // Replaces any record under this tag. A count of 0 stores an empty record, which a later read
    // finds, unlike a tag never stored.
    mRecords[tag] = Bytes(mBurstRam.begin(), mBurstRam.begin() + count);
    Answer(service, command, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
    return true;
}
