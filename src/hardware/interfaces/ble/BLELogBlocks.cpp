/*
 * Walks a byte image as a chain of tagged, length-prefixed blocks and turns each into calls on a
 * sink. ParseImage drives it: ReadBlock checks the bounds of a block, a field reader decodes its
 * little-endian payload, and the sink gets the values. Channel payloads pass through one
 * SampleAccumulator per channel, as a sample may be split across blocks. Blocks point into the
 * image without copying, so the image must outlive them. The verbose flag is separate state that
 * the parser never reads.
 */
#include "hardware/interfaces/ble/BLELogBlocks.h"

#include <algorithm>
#include <atomic>

namespace BLELog {

namespace {

// Atomic, so one thread may switch it while another reads it.
std::atomic<bool> gVerboseExport{false};

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

void SetVerboseExport(bool on)
{
    gVerboseExport = on;
}

bool IsVerboseExport()
{
    return gVerboseExport;
}

bool ReadBlock(const uint8_t* image, int valid, int offset, Block& block)
{
    // Subtracting from valid avoids the overflow that offset + 2 could hit near the int limit.
    if (!image || offset < 0 || valid - offset < 2)
        return false;
    // A length is thus 1 to 256, so Next() moves at least 3 bytes on and a walk cannot stall.
    const int length = image[offset + 1] == 0 ? 256 : image[offset + 1];
    // With 10 valid bytes and offset 4, a payload of 4 fits and one of 5 is refused; block is then
    // left unchanged.
    if (length > valid - offset - 2)
        return false;
    block.tag = image[offset];
    block.offset = offset;
    block.payload = image + offset + 2;
    block.length = length;
    return true;
}

bool ReadStartTime(const Block& block, int64_t& milliseconds)
{
    if (block.length < 8)
        return false;
    uint64_t value = 0;
    // Starts at the highest byte, which is stored last: E8 03 followed by six zeros gives 1000.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | block.payload[i];
    milliseconds = static_cast<int64_t>(value);
    return true;
}

bool ReadPeriod(const Block& block, uint8_t& channel, uint32_t& microseconds)
{
    if (block.length < 5)
        return false;
    channel = block.payload[0];
    microseconds = Le32(block.payload + 1);
    return true;
}

bool ReadStartOffset(const Block& block, uint32_t& milliseconds)
{
    if (block.length < 4)
        return false;
    milliseconds = Le32(block.payload);
    return true;
}

bool ReadTrigger(const Block& block, Trigger& trigger)
{
    // Three single bytes and three 16-bit fields make 9.
    if (block.length < 9)
        return false;
    const uint8_t* p = block.payload;
    trigger.mode = p[0];
    trigger.index = p[1];
    trigger.source = p[2];
    trigger.level = Le16(p + 3);
    trigger.pre = Le16(p + 5);
    trigger.post = Le16(p + 7);
    return true;
}

int ChannelOf(const Block& block)
{
    // With five channel tags from 64, tag 66 gives channel 2 and tag 69 gives -1.
    return block.tag >= kTagFirstChannel && block.tag < kTagFirstChannel + kChannelTags
               ? block.tag - kTagFirstChannel
               : -1;
}

int SampleAccumulator::Append(const uint8_t* bytes, int count)
{
    if (mSampleSize <= 0 || !bytes || count <= 0)
        return 0;
    mBytes.insert(mBytes.end(), bytes, bytes + count);
    const int held = static_cast<int>(mBytes.size());
    // With 4-byte samples, 3 bytes held and 6 added make 9, so 8 are ready and 1 waits for the
    // next block.
    return held - held % mSampleSize;
}

void SampleAccumulator::Consume(int count)
{
    count = std::clamp(count, 0, static_cast<int>(mBytes.size()));
    // Moves the remainder to the front, so pointers from an earlier Data() must not be used
    // afterwards.
    mBytes.erase(mBytes.begin(), mBytes.begin() + count);
}

void ParseImage(const uint8_t* image, int valid, bool metadataOnly, int channelCount, ISink& sink)
{
    std::vector<SampleAccumulator> channels;
    // Sample sizes are fixed here for the whole walk.
    for (int c = 0; c < std::clamp(channelCount, 0, kChannelTags); ++c)
        channels.emplace_back(sink.ChannelSampleSize(c));
    std::vector<uint32_t> periods;
    Block block;
    for (int offset = 0; !sink.Aborted() && ReadBlock(image, valid, offset, block); offset = block.Next()) {
        bool end = false;
        switch (block.tag) {
        case kTagVersion:
            if (block.length < 1)
                sink.OnMalformed(block);
            else
                sink.OnVersion(block.payload[0]);
            break;
        case kTagStartTime: {
            int64_t time = 0;
            if (ReadStartTime(block, time))
                sink.OnStartTime(time);
            else
                sink.OnMalformed(block);
            break;
        }
        case kTagStop:
            sink.OnStop();
            break;
        case kTagPeriod: {
            uint8_t channel = 0;
            uint32_t period = 0;
            if (ReadPeriod(block, channel, period)) {
                periods.push_back(period);
                sink.OnPeriod(channel, period);
            } else {
                sink.OnMalformed(block);
            }
            break;
        }
        case kTagStartOffset: {
            uint32_t startOffset = 0;
            if (ReadStartOffset(block, startOffset))
                sink.OnStartOffset(startOffset);
            else
                sink.OnMalformed(block);
            break;
        }
        case kTagTrigger: {
            Trigger trigger;
            // Runs before the periods are cleared below, so the trigger's index can still refer to
            // them.
            if (ReadTrigger(block, trigger))
                sink.OnTrigger(trigger, periods);
            else
                sink.OnMalformed(block);
            break;
        }
        default: {
            const int c = ChannelOf(block);
            if (c < 0) {
                sink.OnUnknown(block);
                break;
            }
            if (c >= static_cast<int>(channels.size()) || sink.ChannelSampleSize(c) < 0)
                break;
            if (metadataOnly) {
                // A flag instead of a return, so periods still pending are applied before the walk
                // ends.
                end = true;
                break;
            }
            sink.OnChannelBlock(c, block);
            SampleAccumulator& accumulator = channels[static_cast<size_t>(c)];
            const int whole = accumulator.Append(block.payload, block.length);
            if (whole > 0) {
                // The bytes belong to the accumulator and last only until Consume, so a sink must
                // copy what it keeps.
                sink.OnSamples(c, accumulator.Data(), whole);
                accumulator.Consume(whole);
            }
            break;
        }
        }
        // Periods wait until a block other than a period closes their list.
        if (block.tag != kTagPeriod && !periods.empty()) {
            sink.ApplyPeriods(periods);
            periods.clear();
        }
        if (end)
            break;
    }
}

} // namespace BLELog
