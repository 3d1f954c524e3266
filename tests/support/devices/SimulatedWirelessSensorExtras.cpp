/*
 * Plays the device side of a packet protocol in which the first byte is the command code.
 * HandleWrite records a known packet and passes it to the tunnel, serial or general handler, which
 * changes in-memory state. Ordinary commands finish in Answer, which picks the error code, and
 * Respond, which frames and cuts the reply; burst, tunnel and battery packets go straight to
 * mNotify. Setters prepare results and faults beforehand, and getters return copies of the state.
 * One recursive mutex guards it all and stays held while mNotify runs.
 */
#include "SimulatedWirelessSensorExtras.h"

#include <algorithm>

namespace {
using Bytes = SimulatedWirelessSensorExtras::Bytes;

// HandleWrite refuses codes outside this set. A listed code without its own case is still
// acknowledged, with its preset result or none.
const std::set<uint8_t> kKnownCommands = {0,  3,  4,  9,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24,
                                          25, 32, 33, 34, 36, 37, 38, 40, 42, 43, 44, 45, 53, 54, 55, 56, 57,
                                          59, 60, 61, 62, 63, 64, 65, 66, 81, 82, 85, 86, 87, 88, 89};

// Reads low byte first: 34 12 gives 0x1234. The caller must have checked that at + 1 is inside b.
uint16_t Le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// The upper half is widened to unsigned before the shift, so a set top bit does not land in the
// sign of an int.
uint32_t Le32(const Bytes& b, size_t at)
{
    return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// Writes the low 16 bits only, low byte first; higher bits of v are dropped.
void Append16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Complement of the 16-bit byte sum: 1, 2, 3 add up to 6 and give 0xFFF9. The count must not
// exceed the size of bytes.
uint16_t SumChecksum(const Bytes& bytes, int count)
{
    uint16_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<uint16_t>(sum + bytes[static_cast<size_t>(i)]);
    return static_cast<uint16_t>(~sum);
}
} // namespace

bool SimulatedWirelessSensorExtras::HandleWrite(uint8_t service, const Bytes& packet)
{
    // The empty test must come first because packet[0] is read next. It also guarantees that each
    // recorded write has a command byte, which WritesOf relies on.
    if (packet.empty() || !kKnownCommands.count(packet[0]))
        return false;
    // Recursive, so a notify callback may call back into this object on the same thread.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Recorded before handling, so packets that are too short or get no answer show up in Writes
    // too.
    mWrites.push_back({service, packet});
    const uint8_t command = packet[0];
    // Only 81, 82 and 85 get this far, since 83 and 84 are not known commands.
    if (command >= 81 && command <= 85)
        HandleTunnel(packet);
    else if (command == 53)
        HandleSerial(service, packet);
    else
        HandleCommand(service, packet);
    return true;
}

void SimulatedWirelessSensorExtras::Respond(uint8_t service, uint8_t command, uint8_t error,
                                            const Bytes& result)
{
    if (mSilenced.count(command))
        return;
    // At packet size 20 the three header bytes leave room for 17 result bytes; the rest is cut
    // off. The lower limit of 3 keeps the header whole.
    Bytes packet{0xC0, error, command};
    packet.insert(packet.end(), result.begin(), result.end());
    // A response never exceeds the link's packet size.
    packet.resize(std::min(packet.size(), static_cast<size_t>(std::max(mPacketSize, 3))));
    mNotify(service, packet);
}

// A fixed error from SetError wins over a counted one. With SetErrorAfter(c, 2, 3) three answers
// carry code 0 and the fourth and later ones carry 2. The result bytes are sent along with an
// error as well.
void SimulatedWirelessSensorExtras::Answer(uint8_t service, uint8_t command, const Bytes& result)
{
    const auto error = mErrors.find(command);
    uint8_t code = error == mErrors.end() ? 0 : error->second;
    const auto later = mErrorsAfter.find(command);
    if (code == 0 && later != mErrorsAfter.end()) {
        if (later->second.first > 0) {
            --later->second.first;
        } else {
            code = later->second.second;
        }
    }
    Respond(service, command, code, result);
}

// Sends the burst as numbered data packets followed by a closing checksum packet. A resend repeats
// every packet, not just the lost ones.
void SimulatedWirelessSensorExtras::SendBurstToHost(bool resend)
{
    // Rounds up: 40 bytes in packets of 16 give (40 + 15) / 16 = 3, the last one carrying 8 bytes.
    const int packets = (mBurstSize + mBurstPacketSize - 1) / mBurstPacketSize;
    for (int i = 0; i < packets; ++i) {
        if (!resend && mDropBurst.count(i))
            continue;
        const int from = i * mBurstPacketSize;
        const int length = std::min(mBurstPacketSize, mBurstSize - from);
        Bytes packet{0x0A, static_cast<uint8_t>(i)};
        packet.insert(packet.end(), mBurstRam.begin() + from, mBurstRam.begin() + from + length);
        mNotify(0, packet);
    }
    // Forgetting the drops after the first pass is what makes the loss happen once.
    if (!resend)
        mDropBurst.clear();
    // The four zero bytes fill the place of the missing-packet mask in the write report. The
    // checksum covers dropped packets too, so the host can notice a loss.
    Bytes done{0x0B, 0, 0, 0, 0};
    Append16(done, SumChecksum(mBurstRam, mBurstSize));
    mNotify(0, done);
}

// Looks up a preset result first, then lets the command's case act. Cases with a default result
// fill it in only when the preset is empty. A break leads to the common Answer, while a return
// means the case has replied itself or stays silent.
void SimulatedWirelessSensorExtras::HandleCommand(uint8_t service, const Bytes& packet)
{
    // These handlers come first, so a command they take never reaches the cases below.
    if (HandleLogCommand(service, packet) || HandleFirmwareCommand(service, packet))
        return;
    const uint8_t command = packet[0];
    const Bytes p(packet.begin() + 1, packet.end());
    Bytes result;
    // Only command 55 is looked up by its first parameter; the others use -1, the default sub-code
    // of SetResult.
    const int sub = command == 55 && !p.empty() ? p[0] : -1;
    const auto preset = mResults.find({command, sub});
    if (preset != mResults.end())
        result = preset->second;
    switch (command) {
    case 24: // the battery request is answered by a battery report
        // The report bypasses Answer, so errors or silence set for 24 do not affect it. Without a
        // report the request gets an ordinary answer.
        if (mBatteryReport) {
            mNotify(0, *mBatteryReport);
            return;
        }
        break;
    case 9: // start of a burst
        // The parameters are direction, 16-bit size and packet size. A shorter request is ignored
        // without a reply.
        if (p.size() < 4)
            return;
        mBurstToHost = p[0] == 1;
        // Limited to burst RAM, so later copies and checksums stay inside the buffer.
        mBurstSize = std::min<int>(Le16(p, 1), static_cast<int>(mBurstRam.size()));
        // At least 1, because the packet count is found by dividing by it.
        mBurstPacketSize = std::max<int>(p[3], 1);
        mBurstReceived.clear();
        if (mBurstToHost)
            SendBurstToHost(false);
        return;
    case 10: { // burst data from the host
        if (p.empty() || mBurstToHost)
            return;
        // Five bits give indexes 0 to 31, which match the 32 bits of the missing mask.
        const int index = p[0] & 0x1F;
        // Erasing the index loses this packet once; the same index is accepted when the host sends
        // it again.
        if (mDropBurst.erase(index))
            return;
        // The index alone decides the position, so packets may arrive in any order: index 2 at
        // size 16 starts at byte 32.
        const size_t from = static_cast<size_t>(index * mBurstPacketSize);
        // The index byte is not data, hence the minus one. A packet reaching past burst RAM is not
        // stored and stays marked as missing.
        if (from + p.size() - 1 <= mBurstRam.size()) {
            std::copy(p.begin() + 1, p.end(), mBurstRam.begin() + static_cast<long>(from));
            mBurstReceived.insert(index);
        }
        return;
    }
    case 11: { // done: for a read, a resend request; for a write, the device reports what it lacks
        if (mBurstToHost) {
            SendBurstToHost(true);
            return;
        }
        const int packets = (mBurstSize + mBurstPacketSize - 1) / mBurstPacketSize;
        // Bit i stands for packet i: of three packets with 0 and 2 received, the mask is 2.
        uint32_t missing = 0;
        for (int i = 0; i < packets; ++i)
            if (!mBurstReceived.count(i))
                missing |= 1u << i;
        // Taken over burst RAM as it is now, so a missing packet leaves older bytes in the sum.
        uint16_t checksum = SumChecksum(mBurstRam, mBurstSize);
        if (mCorruptChecksum)
            checksum = static_cast<uint16_t>(checksum ^ 0x5A5A);
        Bytes done{0x0B};
        // Low half first, which together gives a 32-bit little-endian mask.
        Append16(done, missing & 0xFFFF);
        Append16(done, missing >> 16);
        Append16(done, checksum);
        mNotify(0, done);
        return;
    }
    case 14: { // burst RAM and flash
        // The parameters are a location and direction byte, a 32-bit address and a 16-bit count. A
        // shorter request copies nothing but is still answered.
        if (p.size() < 7)
            break;
        const uint8_t location = p[0] & 0x0F;
        const uint32_t address = Le32(p, 1);
        const int count = std::min<int>(Le16(p, 5), static_cast<int>(mBurstRam.size()));
        auto& flash = mFlash[location];
        // The top bit set copies flash into burst RAM; clear copies burst RAM into flash. Both
        // start at the beginning of burst RAM.
        if (p[0] & 0x80) {
            for (int i = 0; i < count; ++i) {
                const auto at = flash.find(address + static_cast<uint32_t>(i));
                // Flash holds only bytes that were written; an absent one reads as erased, 0xFF.
                mBurstRam[static_cast<size_t>(i)] = at == flash.end() ? 0xFF : at->second;
            }
        } else {
            for (int i = 0; i < count; ++i)
                flash[address + static_cast<uint32_t>(i)] = mBurstRam[static_cast<size_t>(i)];
        }
        // Reports the count after limiting: a request for 2000 bytes answers 1024.
        if (result.empty())
            Append16(result, static_cast<uint32_t>(count));
        break;
    }
    case 13: // erase flash
        // The address is followed by a 16-bit byte count. The range is removed from every
        // location, as the request is not read for one, and then reads as 0xFF.
        if (p.size() >= 6)
            for (uint32_t i = 0; i < Le16(p, 4); ++i)
                for (auto& location : mFlash)
                    location.second.erase(Le32(p, 0) + i);
        break;
    case 3:
        // The written name goes under selector 0, where command 4 with selector 0 finds it.
        mNames[0] = p;
        break;
    case 4:
        if (result.empty() && !p.empty())
            result = mNames[p[0]];
        break;
    case 21:
        if (result.empty())
            result = mFirmwareVersion;
        break;
    // The first parameter is the tag and the rest the contents, replacing an earlier record with
    // that tag.
    case 36:
        if (!p.empty())
            mRecords[p[0]] = Bytes(p.begin() + 1, p.end());
        break;
    case 37:
        // The second parameter is the most bytes the host wants; a shorter record is returned
        // whole.
        if (p.size() >= 2 && result.empty()) {
            const auto record = mRecords.find(p[0]);
            if (record == mRecords.end()) {
                // A missing record gives error 2 directly, whatever error the test has set for
                // this command.
                Respond(service, command, 2, {});
                return;
            }
            result = Bytes(record->second.begin(),
                           record->second.begin() +
                               std::min<long>(p[1], static_cast<long>(record->second.size())));
        }
        break;
    case 38:
        if (!p.empty())
            mRecords.erase(p[0]);
        break;
    case 25:
        mLogging = true;
        // Bit 0 of the first status byte follows mLogging. SetLogStatus keeps at least one byte,
        // so the index is valid.
        mLogStatus[0] |= 1;
        break;
    case 32:
        mLogging = false;
        mLogStatus[0] &= static_cast<uint8_t>(~1);
        break;
    case 34:
        if (result.empty())
            result = mLogStatus;
        break;
    case 19: // a wired sensor answers behind SPI when present
    case 43:
        if (result.empty())
            result = {1};
        break;
    case 15: // SPI: the wired sensor answers with as many bytes as asked, counting up
    case 42: // accessory: its answer is the read count, counting up
        if (result.empty() && !p.empty()) {
            // Command 15 has the count in its first parameter, 42 in its second. A count of 3
            // gives A0 A1 A2, and Respond cuts long results to the packet size.
            const int count = command == 15 ? p[0] : (p.size() > 1 ? p[1] : 0);
            for (int i = 0; i < count; ++i)
                result.push_back(static_cast<uint8_t>(0xA0 + i));
        }
        break;
    case 87: // JTAG: the chain is a wire, TDO follows TDI
        // Bit 1 of the parameter comes back as bit 0: 0x02 gives 1 and 0x01 gives 0.
        if (result.empty() && !p.empty())
            result = {static_cast<uint8_t>((p[0] >> 1) & 1)};
        break;
    case 88:
        // The first parameter counts bits, rounded up to bytes: 10 bits give 17 / 8 = 2 bytes,
        // copied from offset 9.
        if (result.empty() && p.size() >= 17)
            result = Bytes(p.begin() + 9, p.begin() + 9 + (p[0] + 7) / 8);
        break;
    default:
        break;
    }
    Answer(service, command, result);
}

// An empty set sends the whole transfer and applies the drops; otherwise only the listed sequence
// numbers go out, with drops ignored. Both end with the status packet.
void SimulatedWirelessSensorExtras::SendTunnelIn(const std::set<int>& only)
{
    // Two bytes go to the packet code and sequence number, so size 20 carries 18 data bytes. The
    // packet size must therefore be above 2.
    const int p = mPacketSize - 2;
    // Rounds up: 40 bytes give 57 / 18 = 3 packets. An empty transfer gives none and sends only
    // its status.
    const int packets = (static_cast<int>(mTunnelIn.size()) + p - 1) / p;
    for (int s = 0; s < packets; ++s) {
        if (!only.empty() && !only.count(s))
            continue;
        if (only.empty() && mDropTunnel.count(s))
            continue;
        const int from = s * p;
        const int length = std::min(p, static_cast<int>(mTunnelIn.size()) - from);
        Bytes packet{0x53, static_cast<uint8_t>(s)};
        packet.insert(packet.end(), mTunnelIn.begin() + from, mTunnelIn.begin() + from + length);
        mNotify(0, packet);
    }
    if (only.empty())
        mDropTunnel.clear();
    Bytes status{0x54, mTransferStatus};
    // The full length of the transfer, even when packets were dropped or only some were resent.
    Append16(status, static_cast<uint32_t>(mTunnelIn.size()));
    mNotify(0, status);
}

// A setup packet (81) starts a transfer. IN data is sent at once, while OUT data is gathered from
// 82 packets until the announced length is reached. 85 asks for IN packets again.
void SimulatedWirelessSensorExtras::HandleTunnel(const Bytes& packet)
{
    switch (packet[0]) {
    case 81: {
        // The command byte plus the eight bytes of a USB setup packet.
        if (packet.size() < 9)
            return;
        // Kept because the data packets that follow do not repeat the request or its length.
        mTunnelSetup = packet;
        mTunnelOut.clear();
        const uint16_t length = Le16(packet, 7);
        // The top bit of the request type marks an IN transfer.
        if (packet[1] & 0x80) {
            if (mTunnelDevice) {
                // One transfer carries at most 256 numbered packets.
                Bytes reply(std::min<size_t>(length, 256u * static_cast<size_t>(mPacketSize - 2)));
                const std::optional<uint8_t> status =
                    mTunnelDevice(true, packet[2], Le16(packet, 3), Le16(packet, 5), reply);
                // Nothing is sent, and the data and status of the previous IN transfer stay in
                // place.
                if (!status)
                    return;
                mTunnelIn = std::move(reply);
                mTransferStatus = *status;
            } else {
                // A request with no stored bytes yields an empty transfer.
                mTunnelIn = mVendor[packet[2]];
                mTransferStatus = mTunnelStatus;
            }
            // The device may return less than the host asked for, but not more.
            mTunnelIn.resize(std::min<size_t>(mTunnelIn.size(), length));
            SendTunnelIn({});
        } else if (mTunnelDevice && length == 0) {
            // An OUT request without data is complete with its setup packet.
            FinishTunnelOut();
        } else if (length == 0) {
            mVendor[packet[2]].clear();
            mNotify(0, Bytes{0x54, 0, 0, 0});
        }
        return;
    }
    case 82: {
        if (mTunnelSetup.size() < 9)
            return;
        // Skips the command and sequence bytes. Data is joined in order of arrival; the sequence
        // number is not used.
        mTunnelOut.insert(mTunnelOut.end(), packet.begin() + 2, packet.end());
        const uint16_t length = Le16(mTunnelSetup, 7);
        // With length 40 and 18 data bytes per packet, the third packet completes the transfer.
        if (mTunnelDevice && mTunnelOut.size() >= length) {
            FinishTunnelOut();
        } else if (mTunnelOut.size() >= length) {
            mVendor[mTunnelSetup[2]] = mTunnelOut;
            Bytes status{0x54, 0};
            Append16(status, length);
            mNotify(0, status);
        }
        return;
    }
    case 85:
        // The bytes after the command are the sequence numbers wanted. With none listed the set is
        // empty and the whole transfer is sent again.
        SendTunnelIn(std::set<int>(packet.begin() + 1, packet.end()));
        return;
    default:
        return;
    }
}

// Hands a complete OUT transfer to the tunnel device and reports its status. Callers must have
// checked that mTunnelDevice is set and that a setup packet is stored.
void SimulatedWirelessSensorExtras::FinishTunnelOut()
{
    const uint16_t length = Le16(mTunnelSetup, 7);
    // Bytes beyond the announced length are cut off before the device sees them.
    Bytes data(mTunnelOut.begin(), mTunnelOut.begin() + std::min<size_t>(mTunnelOut.size(), length));
    const std::optional<uint8_t> status =
        mTunnelDevice(false, mTunnelSetup[2], Le16(mTunnelSetup, 3), Le16(mTunnelSetup, 5), data);
    if (!status)
        return;
    Bytes reply{0x54, *status};
    Append16(reply, length);
    mNotify(0, reply);
}

// The second byte selects the operation: 10 holds bytes back, 0 transmits, 1 reads and 2 clears.
// All of them are acknowledged through Answer.
void SimulatedWirelessSensorExtras::HandleSerial(uint8_t service, const Bytes& packet)
{
    if (packet.size() < 2) {
        Answer(service, 53, {});
        return;
    }
    const uint8_t operation = packet[1];
    const Bytes data(packet.begin() + 2, packet.end());
    Bytes result;
    const auto preset = mResults.find({53, operation});
    if (preset != mResults.end())
        result = preset->second;
    switch (operation) {
    case 10:
        mSerialDeferred.insert(mSerialDeferred.end(), data.begin(), data.end());
        break;
    case 0: {
        // Bytes held back earlier go in front of the new ones, so a long frame can be built from
        // several packets.
        mSerialPending = mSerialDeferred;
        mSerialDeferred.clear();
        mSerialPending.insert(mSerialPending.end(), data.begin(), data.end());
        // A frame may come in pieces: answer once the pieces so far make a known frame.
        for (const Bytes& candidate :
             {mSerialPending,
              Bytes(mSerialPending.begin(), mSerialPending.end() - (mSerialPending.empty() ? 0 : 1))}) {
            // The whole frame is tried first, then the frame without its last byte. With an answer
            // set for 1 2, the bytes 1 2 0 match on the second try.
            const auto answer = mSerialAnswers.find(candidate);
            if (answer != mSerialAnswers.end()) {
                // Added behind answers not read yet, so they are read in order.
                mSerialReceive.insert(mSerialReceive.end(), answer->second.begin(), answer->second.end());
                // The loop runs over copies, so clearing here does not touch the candidate. An
                // empty mSerialPending also tells the code below that the frame was answered.
                mSerialPending.clear();
                break;
            }
        }
        // An unmatched frame is held back again so that the next transmission can extend it.
        if (!mSerialPending.empty())
            mSerialDeferred = mSerialPending;
        break;
    }
    case 1: {
        // The bridge hands out at most 16 received bytes per read.
        const size_t count =
            std::min<size_t>({data.empty() ? size_t(0) : size_t(data[0]), mSerialReceive.size(), 16});
        // Read bytes leave the buffer: with 20 waiting and 32 asked for, this read gives 16 and
        // the next one 4. Any preset result is replaced.
        result.assign(mSerialReceive.begin(), mSerialReceive.begin() + static_cast<long>(count));
        mSerialReceive.erase(mSerialReceive.begin(), mSerialReceive.begin() + static_cast<long>(count));
        break;
    }
    case 2:
        mSerialReceive.clear();
        mSerialDeferred.clear();
        break;
    default:
        break;
    }
    Answer(service, 53, result);
}

std::vector<SimulatedWirelessSensorExtras::Write> SimulatedWirelessSensorExtras::Writes() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mWrites;
}

std::vector<SimulatedWirelessSensorExtras::Write>
SimulatedWirelessSensorExtras::WritesOf(uint8_t command) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<Write> found;
    for (const Write& write : mWrites)
        if (write.bytes[0] == command)
            found.push_back(write);
    return found;
}

void SimulatedWirelessSensorExtras::ClearWrites()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mWrites.clear();
}

// Writes that come through the sensor set this again first, so a value set by hand lasts only
// until the next one.
void SimulatedWirelessSensorExtras::SetPacketSize(int bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mPacketSize = bytes;
}

// Stores the bytes as they are, replacing whatever was at those addresses.
void SimulatedWirelessSensorExtras::SetFlash(uint8_t location, uint32_t address, const Bytes& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (size_t i = 0; i < bytes.size(); ++i)
        mFlash[location][address + static_cast<uint32_t>(i)] = bytes[i];
}

// Returns exactly count bytes, with 0xFF for addresses or locations never written, as the flash
// read command does.
Bytes SimulatedWirelessSensorExtras::Flash(uint8_t location, uint32_t address, int count) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    Bytes out;
    const auto found = mFlash.find(location);
    for (int i = 0; i < count; ++i) {
        uint8_t value = 0xFF;
        if (found != mFlash.end()) {
            const auto at = found->second.find(address + static_cast<uint32_t>(i));
            if (at != found->second.end())
                value = at->second;
        }
        out.push_back(value);
    }
    return out;
}

// A count above the size of burst RAM returns all of it.
Bytes SimulatedWirelessSensorExtras::BurstRam(int count) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return Bytes(mBurstRam.begin(),
                 mBurstRam.begin() + std::min<long>(count, static_cast<long>(mBurstRam.size())));
}

void SimulatedWirelessSensorExtras::SetRecord(uint8_t tag, const Bytes& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mRecords[tag] = bytes;
}

bool SimulatedWirelessSensorExtras::HasRecord(uint8_t tag) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mRecords.count(tag) != 0;
}

// An absent record and an empty one both return no bytes; HasRecord tells them apart.
Bytes SimulatedWirelessSensorExtras::Record(uint8_t tag) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto found = mRecords.find(tag);
    return found == mRecords.end() ? Bytes() : found->second;
}

void SimulatedWirelessSensorExtras::SetLogStatus(const Bytes& statusResult)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mLogStatus = statusResult;
    // The start and stop commands change the first byte, so one must exist. Logging() itself is
    // not affected by the status set here.
    mLogStatus.resize(std::max<size_t>(mLogStatus.size(), 1));
}

bool SimulatedWirelessSensorExtras::Logging() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLogging;
}

void SimulatedWirelessSensorExtras::SetName(int selector, const Bytes& name)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mNames[selector] = name;
}

void SimulatedWirelessSensorExtras::SetFirmwareVersion(const Bytes& result)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mFirmwareVersion = result;
}

// An empty result counts as no preset for commands that have a default of their own.
void SimulatedWirelessSensorExtras::SetResult(uint8_t command, const Bytes& result, int subCode)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mResults[{command, subCode}] = result;
}

// Stays in force for later answers; error 0 restores normal ones.
void SimulatedWirelessSensorExtras::SetError(uint8_t command, uint8_t error)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mErrors[command] = error;
}

void SimulatedWirelessSensorExtras::SetErrorAfter(uint8_t command, uint8_t error, int answered)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mErrorsAfter[command] = {answered, error};
}

// Holds back only replies sent through Respond. The command still takes effect, and burst, tunnel
// and battery packets still go out.
void SimulatedWirelessSensorExtras::Silence(uint8_t command)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mSilenced.insert(command);
}

void SimulatedWirelessSensorExtras::SetBattery(uint16_t millivolts, uint16_t percent, uint8_t flags)
{
    // Values go low byte first: 3700 mV, 50 percent and flags 1 give 85 74 0E 32 00 01.
    Bytes report{0x85};
    Append16(report, millivolts);
    Append16(report, percent);
    report.push_back(flags);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mBatteryReport = report;
}

void SimulatedWirelessSensorExtras::ReportBattery()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mBatteryReport) {
        mNotify(0, *mBatteryReport);
    }
}

void SimulatedWirelessSensorExtras::SetVendorBytes(uint8_t bRequest, const Bytes& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mVendor[bRequest] = bytes;
}

Bytes SimulatedWirelessSensorExtras::VendorBytes(uint8_t bRequest) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const auto found = mVendor.find(bRequest);
    return found == mVendor.end() ? Bytes() : found->second;
}

// Used for IN transfers answered from stored vendor bytes; a tunnel device supplies its own
// status.
void SimulatedWirelessSensorExtras::SetTunnelStatus(uint8_t status)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mTunnelStatus = status;
}

void SimulatedWirelessSensorExtras::SetSerialAnswer(const Bytes& frame, const Bytes& answer)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mSerialAnswers[frame] = answer;
}

// Replaces any earlier set. Drops not used up stay for a later burst.
void SimulatedWirelessSensorExtras::DropBurstPacketsOnce(const std::set<int>& indexes)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mDropBurst = indexes;
}

// Stays on until switched off, unlike the packet drops.
void SimulatedWirelessSensorExtras::CorruptWriteChecksum(bool corrupt)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mCorruptChecksum = corrupt;
}

// An empty function returns the tunnel to the stored vendor bytes.
void SimulatedWirelessSensorExtras::SetTunnelDevice(TunnelDevice device)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mTunnelDevice = std::move(device);
}

// Applies to the next full IN transfer, which then clears the set, even for numbers it did not
// reach.
void SimulatedWirelessSensorExtras::DropTunnelPacketsOnce(const std::set<int>& sequences)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mDropTunnel = sequences;
}
