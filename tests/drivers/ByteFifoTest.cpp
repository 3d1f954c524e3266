/*
 * Checks ByteFifo, a byte queue of fixed capacity, first on small cases with known answers and
 * then against a std::deque that plays the same operations. The small cases settle what full,
 * empty, null and partly fitting requests do to both the return value and the count written
 * through the pointer. The random run relies on those answers to predict each result from the
 * deque. The test data come from FifoPattern, whose neighbouring bytes differ, so a shifted or
 * swapped block fails the comparison.
 */
#include "BytePattern.h"
#include "drivers/serial/ByteFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

// The copy turns the QByteArray's char values into uint8_t, so the tests compare the same unsigned
// bytes that the fifo hands back.
std::vector<uint8_t> FifoPattern(int length, int seed = 0)
{
    const QByteArray bytes = BytePattern(length, seed);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(ByteFifo, HoldsExactlyItsCapacityAndRefusesTheRest)
{
    ByteFifo fifo(8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(fifo.Put(uint8_t(i)));
    }
    EXPECT_TRUE(fifo.IsFull());
    EXPECT_FALSE(fifo.Put(99));
    EXPECT_EQ(fifo.Count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fifo.Get(), i);
    }
    EXPECT_EQ(fifo.Get(), -1);
    uint8_t out = 0;
    EXPECT_FALSE(fifo.Get(&out));
    // Get() returns an int so that -1 can mean empty. A stored 0xFF must therefore come out as 255
    // and not be sign-extended to -1. The null call in between returns false and leaves the byte
    // in place.
    EXPECT_TRUE(fifo.Put(0xFF));
    EXPECT_FALSE(fifo.Get(nullptr));
    EXPECT_EQ(fifo.Get(), 255);
}

TEST(ByteFifo, WriteStoresWhatFitsAndSaysHowMuch)
{
    ByteFifo fifo(10);
    const std::vector<uint8_t> first = FifoPattern(6);
    int written = -1;
    EXPECT_TRUE(fifo.Write(first.data(), 6, &written));
    EXPECT_EQ(written, 6);

    const std::vector<uint8_t> second = FifoPattern(10, 100);
    // Six of ten places are taken, so four of these ten bytes go in. The call returns false
    // because not all of them fitted, yet the four stay stored.
    EXPECT_FALSE(fifo.Write(second.data(), 10, &written));
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(fifo.IsFull());
    EXPECT_FALSE(fifo.Write(second.data(), 1, &written));
    EXPECT_EQ(written, 0);

    std::vector<uint8_t> out(10);
    int read = 0;
    ASSERT_TRUE(fifo.Read(out.data(), 10, &read));
    ASSERT_EQ(read, 10);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 4, out.begin() + 6));

    EXPECT_FALSE(fifo.Write(nullptr, 3, &written));
    EXPECT_EQ(fifo.Count(), 0);
}

TEST(ByteFifo, ReadTakesWholeGranulesOfWhatIsThere)
{
    // The amount taken is the smaller of held and length, rounded down to a multiple of the
    // granule. With 10 held, length 7 and granule 3, that is 7 - 7 % 3 = 6. A granule of 0 acts
    // like 1.
    const struct
    {
        int held;
        int length;
        int granule;
        int taken;
    } cases[] = {
        {10, 64, 4, 8}, {3, 64, 4, 0}, {10, 64, 1, 10}, {0, 16, 1, 0},
        {10, 5, 1, 5},  {10, 7, 3, 6}, {10, 64, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "held " << c.held << " length " << c.length << " granule " << c.granule);
        ByteFifo fifo(32);
        const std::vector<uint8_t> in = FifoPattern(c.held);
        fifo.Write(in.data(), c.held);
        // The filler shows where Read stopped: the byte just after the last one taken must still
        // be 0xEE.
        std::vector<uint8_t> out(64, 0xEE);
        int read = -1;
        // Read succeeds even when it takes nothing, so a caller has to look at the count to learn
        // whether bytes came.
        EXPECT_TRUE(fifo.Read(out.data(), c.length, &read, c.granule));
        EXPECT_EQ(read, c.taken);
        EXPECT_EQ(fifo.Count(), c.held - c.taken);
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + c.taken, out.begin()));
        EXPECT_EQ(out[size_t(c.taken)], 0xEE);
    }

    ByteFifo fifo(4);
    fifo.Put(1);
    int read = -1;
    EXPECT_FALSE(fifo.Read(nullptr, 4, &read));
    EXPECT_EQ(read, 0);
    EXPECT_EQ(fifo.Count(), 1);
}

TEST(ByteFifo, ClearDiscardsAndLaterBytesComeOutInOrder)
{
    ByteFifo fifo(8);
    const std::vector<uint8_t> in = FifoPattern(6);
    fifo.Write(in.data(), 6);
    fifo.Clear();
    EXPECT_EQ(fifo.Count(), 0);
    uint8_t out[8] = {};
    int read = -1;
    EXPECT_TRUE(fifo.Read(out, 8, &read));
    EXPECT_EQ(read, 0);
    // Eight bytes fill the whole capacity, so this write succeeds only if Clear gave back the six
    // places used before.
    const std::vector<uint8_t> later = FifoPattern(8, 50);
    EXPECT_TRUE(fifo.Write(later.data(), 8));
    EXPECT_TRUE(fifo.Read(out, 8, &read));
    EXPECT_TRUE(std::equal(later.begin(), later.end(), out));
}

// Block copies split at the end of the storage: random writes, reads, granules and single bytes
// against a plain queue, across many wrap-arounds of a small and an odd capacity.
TEST(ByteFifo, AgreesWithAQueueAcrossWrapArounds)
{
    for (const int capacity : {1, 13, 64}) {
        SCOPED_TRACE(capacity);
        ByteFifo fifo(capacity);
        std::deque<uint8_t> model;
        // Seeding with the capacity gives the same sequence on each run, so a failing step can be
        // reproduced.
        std::mt19937 random(capacity);
        uint8_t next = 0;
        for (int step = 0; step < 20000; ++step) {
            const int action = int(random() % 4);
            // Lengths run from 0 to twice the capacity plus 1, so empty requests and ones larger
            // than the whole fifo both occur.
            const int length = int(random() % (capacity * 2 + 2));
            if (action == 0) {
                std::vector<uint8_t> in(static_cast<size_t>(length));
                for (auto& byte : in) {
                    byte = next++;
                }
                int written = -1;
                const bool all = fifo.Write(in.data(), length, &written);
                const int fits = std::min(length, capacity - int(model.size()));
                ASSERT_EQ(written, fits);
                ASSERT_EQ(all, fits == length);
                model.insert(model.end(), in.begin(), in.begin() + fits);
                // Takes back the values of refused bytes, so the stored stream keeps counting
                // without gaps. With capacity 13, 10 held and length 5, three fit and next steps
                // back by 2.
                next = uint8_t(next - (length - fits));
            } else if (action == 1) {
                const int granule = 1 + int(random() % 5);
                // One spare byte keeps data() from being null at length 0, since Read refuses a
                // null destination.
                std::vector<uint8_t> out(size_t(length) + 1);
                int read = -1;
                ASSERT_TRUE(fifo.Read(out.data(), length, &read, granule));
                int expected = std::min(length, int(model.size()));
                expected -= expected % granule;
                ASSERT_EQ(read, expected);
                for (int i = 0; i < read; ++i) {
                    ASSERT_EQ(out[size_t(i)], model.front());
                    model.pop_front();
                }
            } else if (action == 2) {
                ASSERT_EQ(fifo.Put(next), int(model.size()) < capacity);
                // The value is used up only if Put stored it; on a full fifo the same byte is
                // offered again later.
                if (int(model.size()) < capacity) {
                    model.push_back(next++);
                }
            } else {
                ASSERT_EQ(fifo.Get(), model.empty() ? -1 : int(model.front()));
                if (!model.empty()) {
                    model.pop_front();
                }
            }
            ASSERT_EQ(fifo.Count(), int(model.size()));
        }
    }
}

} // namespace
