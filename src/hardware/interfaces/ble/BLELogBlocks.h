#pragma once

#include <cstdint>
#include <vector>

// The log a wireless sensor keeps in its flash: tagged blocks of run settings and channel samples.
// Parsing needs no device, so that a damaged or hostile image can be checked on its own.
namespace BLELog {

enum Tag : uint8_t
{
    kTagVersion = 1,
    kTagStartTime = 2,
    kTagStop = 3,
    kTagPeriod = 4,
    kTagStartOffset = 5,
    kTagTrigger = 6,
    kTagFirstChannel = 64,
};
constexpr int kChannelTags = 5;

struct Block
{
    uint8_t tag = 0;
    int offset = 0; // of the two header bytes in the image
    const uint8_t* payload = nullptr;
    int length = 0; // payload bytes; a length byte of 0 stands for 256
    int Next() const { return offset + 2 + length; }
};

struct Trigger
{
    uint8_t mode = 0;
    uint8_t index = 0; // into the periods read so far
    uint8_t source = 0;
    uint16_t level = 0;
    uint16_t pre = 0;
    uint16_t post = 0;
};

// The block at offset, when its header and payload lie inside the first valid bytes.
bool ReadBlock(const uint8_t* image, int valid, int offset, Block& block);
// Field readers: false when the payload is too short for the fields.
bool ReadStartTime(const Block& block, int64_t& milliseconds);
bool ReadPeriod(const Block& block, uint8_t& channel, uint32_t& microseconds);
bool ReadStartOffset(const Block& block, uint32_t& milliseconds);
bool ReadTrigger(const Block& block, Trigger& trigger);
// The channel of a sample block, else -1.
int ChannelOf(const Block& block);

// A channel's bytes that do not yet make a whole sample.
class SampleAccumulator
{
public:
    explicit SampleAccumulator(int sampleSize) : mSampleSize(sampleSize) {}
    // Appends the bytes and answers how many leading bytes make whole samples. Without a sample
    // size the bytes cannot be split and are dropped.
    int Append(const uint8_t* bytes, int count);
    const uint8_t* Data() const { return mBytes.data(); }
    void Consume(int count);
    int Pending() const { return static_cast<int>(mBytes.size()); }
    int SampleSize() const { return mSampleSize; }

private:
    int mSampleSize;
    std::vector<uint8_t> mBytes;
};

// What the walk over an image hands out; the wireless interface applies it to its sensors.
class ISink
{
public:
    virtual ~ISink() = default;
    // Checked before every block; true ends the walk.
    virtual bool Aborted() const = 0;
    virtual void OnVersion(int /*version*/) {}
    virtual void OnStartTime(int64_t /*milliseconds*/) {}
    virtual void OnStop() {}
    virtual void OnPeriod(uint8_t /*channel*/, uint32_t /*microseconds*/) {}
    virtual void OnStartOffset(uint32_t /*milliseconds*/) {}
    // The periods read so far, in block order, for the trigger's index.
    virtual void OnTrigger(const Trigger& /*trigger*/, const std::vector<uint32_t>& /*periods*/) {}
    // The channel's sensor size in bytes, or -1 when the channel has no sensor (its blocks are skipped).
    virtual int ChannelSampleSize(int channel) const = 0;
    // A sample block arrived (before its bytes are split).
    virtual void OnChannelBlock(int /*channel*/, const Block& /*block*/) {}
    // Whole samples of the channel, in order.
    virtual void OnSamples(int channel, const uint8_t* bytes, int count) = 0;
    // The periods read since the last apply, in block order (the first goes to channel 0).
    virtual void ApplyPeriods(const std::vector<uint32_t>& periods) = 0;
    virtual void OnUnknown(const Block& /*block*/) {}
    // A known block whose payload is too short for its fields; it is skipped.
    virtual void OnMalformed(const Block& /*block*/) {}
};

// Whether the download logs its status, every block and every block's bytes (off by default).
void SetVerboseExport(bool on);
bool IsVerboseExport();

// Walks the blocks in the first valid bytes of the image. With metadataOnly the walk ends after the
// first sample block of a channel that has a sensor (and samples are not handed out). Bytes of a
// partial sample left at the end are dropped.
void ParseImage(const uint8_t* image, int valid, bool metadataOnly, int channelCount, ISink& sink);

} // namespace BLELog
