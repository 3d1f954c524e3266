// A wireless sensor's log image from arbitrary bytes, walked as the logged-data download walks it.
// Whatever the bytes, every block handed out lies inside the valid bytes, every sample run is made of
// whole samples of its channel, no channel gets more bytes than its blocks carried, and periods are
// applied only in lists that a later block closed.
// Input: byte 0 the channel count (low 3 bits) and the metadata flag (bit 3); bytes 1-5 the channels'
// sample sizes (0x80 and up: no sensor); the rest is the image.
#include "hardware/interfaces/ble/BLELogBlocks.h"

#include "FuzzBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class CheckingSink : public BLELog::ISink
{
public:
    CheckingSink(const uint8_t* image, int valid, const std::array<int, 5>& sizes)
        : mImage(image), mValid(valid), mSizes(sizes)
    {
    }
    bool Aborted() const override { return false; }
    int ChannelSampleSize(int channel) const override
    {
        Check(channel >= 0 && channel < 5);
        return mSizes[static_cast<size_t>(channel)];
    }
    void OnPeriod(uint8_t, uint32_t) override { ++mPending; }
    void OnChannelBlock(int channel, const BLELog::Block& block) override
    {
        CheckBlock(block);
        Check(ChannelSampleSize(channel) >= 0);
        mCarried[static_cast<size_t>(channel)] += block.length;
    }
    void OnSamples(int channel, const uint8_t* bytes, int count) override
    {
        const int size = ChannelSampleSize(channel);
        Check(bytes != nullptr && size > 0 && count > 0 && count % size == 0);
        mHanded[static_cast<size_t>(channel)] += count;
        Check(mHanded[static_cast<size_t>(channel)] <= mCarried[static_cast<size_t>(channel)]);
        // Touch every byte so that the sanitizers see a read outside the accumulator.
        volatile uint8_t sum = 0;
        for (int i = 0; i < count; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
    }
    void OnTrigger(const BLELog::Trigger&, const std::vector<uint32_t>& periods) override
    {
        Check(static_cast<int>(periods.size()) == mPending);
    }
    void ApplyPeriods(const std::vector<uint32_t>& periods) override
    {
        Check(!periods.empty() && static_cast<int>(periods.size()) == mPending);
        mPending = 0;
    }
    void OnUnknown(const BLELog::Block& block) override { CheckBlock(block); }
    void OnMalformed(const BLELog::Block& block) override { CheckBlock(block); }

private:
    void CheckBlock(const BLELog::Block& block) const
    {
        Check(block.offset >= 0 && block.length >= 1 && block.length <= 256);
        Check(block.payload == mImage + block.offset + 2 && block.Next() <= mValid);
    }

    const uint8_t* mImage;
    int mValid;
    std::array<int, 5> mSizes;
    std::array<int, 5> mCarried{};
    std::array<int, 5> mHanded{};
    int mPending = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) {
        return 0;
    }
    const int channels = data[0] & 7;
    const bool metadataOnly = (data[0] & 8) != 0;
    std::array<int, 5> sizes{};
    for (size_t i = 0; i < sizes.size(); ++i) {
        sizes[i] = data[1 + i] >= 0x80 ? -1 : data[1 + i] % 9;
    }
    // The image in a buffer of its own, so that a read past its end is seen.
    const std::vector<uint8_t> image(data + 6, data + size);
    const int valid = static_cast<int>(image.size());
    CheckingSink sink(image.data(), valid, sizes);
    BLELog::ParseImage(image.data(), valid, metadataOnly, channels, sink);
    return 0;
}
