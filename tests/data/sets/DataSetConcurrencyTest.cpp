#include "data/api/VisitChecks.h"
#include "data/sets/DataSetFixture.h"
#include "hardware/api/IDataStreamProvider.h"
#include "platform/process/ProcessBarrier.h"
#include "support/WaitFor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class PairProvider : public Halyx::IDataStreamProvider
{
public:
    void Deliver(const std::vector<double>& pairs)
    {
        Halyx::ZNewDataEventArgs args(pairs.data(), static_cast<int32_t>(pairs.size() / 2), nullptr);
        NewDataEvent.Raise(*this, args);
    }
};

// Every value is twice its index, so a reader can check any value it sees.
std::vector<double> PairsFrom(uint32_t first, uint32_t count)
{
    std::vector<double> pairs;
    for (uint32_t i = first; i < first + count; ++i) {
        pairs.push_back(i);
        pairs.push_back(2.0 * i);
    }
    return pairs;
}

} // namespace

// Readers on four threads check every value they see while one writer appends through the live
// path and through edits; each read and visit is whole, and counts only grow.
TEST_F(DataSetTest, ConcurrentReadersSeeWholeBlocksWhileOneWriterAppends)
{
    auto set = MakeSet({0.0, 1.0}, {0.0, 2.0});
    PairProvider provider;
    set->AttachDataStreamProvider(&provider);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};

    auto reader = [&](unsigned seed) {
        uint32_t lastCount = 0;
        std::vector<ZStoredValue> block;
        unsigned state = seed;
        while (!done.load()) {
            const uint32_t count = set->GetCount();
            if (count < lastCount) {
                ++faults;
            }
            lastCount = count;
            state = state * 1103515245u + 12345u;
            const uint32_t index = count == 0 ? 0 : state % count;
            ZStoredValue value;
            if (set->GetValue(index, value) != 0 || value.GetValue() != 2.0 * index) {
                ++faults;
            }
            uint32_t n = 64;
            const uint32_t first = index > 64 ? index - 64 : 0;
            if (set->GetValues(first, n, block) != 0 || n == 0) {
                ++faults;
            }
            for (uint32_t i = 0; i < n && i < block.size(); ++i) {
                if (block[i].GetValue() != 2.0 * (first + i)) {
                    ++faults;
                }
            }
            // A visit holds the read lock while it hands the records out in place.
            n = 64;
            uint32_t visited = 0;
            const auto check = [&](const ZStoredValue* records, uint32_t count) {
                for (uint32_t i = 0; i < count; ++i, ++visited) {
                    faults += records[i].GetValue() != 2.0 * (first + visited) ? 1 : 0;
                }
            };
            if (set->VisitValues(first, n, check) != 0 || visited != n) {
                ++faults;
            }
            ZStoredValue last;
            if (set->GetLastValue(last) != 0) {
                ++faults;
            }
        }
    };

    std::vector<std::thread> readers;
    for (unsigned i = 0; i < 4; ++i) {
        readers.emplace_back(reader, i + 1);
    }
    uint32_t next = 2;
    for (int round = 0; round < 300; ++round) {
        if (round % 2 == 0) {
            provider.Deliver(PairsFrom(next, 40));
            next += 40;
        } else {
            std::vector<ZStoredValue> times;
            std::vector<ZStoredValue> values;
            for (uint32_t i = next; i < next + 40; ++i) {
                times.emplace_back(static_cast<double>(i));
                values.emplace_back(2.0 * i);
            }
            ASSERT_EQ(set->AppendData(times, values), 0u);
            next += 40;
        }
        // Rewrites a value in place with the same number: readers must never see it torn.
        ASSERT_EQ(set->ModifyDataAtIndex(next / 2, ZStoredValue(static_cast<double>(next / 2)),
                                         ZStoredValue(2.0 * (next / 2))),
                  0u);
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    set->DetachDataStreamProvider();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(set->GetCount(), next);
}

namespace {

// How many reader threads run at once, and how often a fresh group of them replaces the last.
struct ReaderWaves
{
    const char* name;
    int readers;
    int waves;
};

} // namespace

// Readers, fewer or more at once than the lock has slots and replaced by new threads between
// rounds, read one value at a time (the independent side inside a held read) while one writer
// appends and edits: every value is right, and the writer is never shut out or let in early.
TEST_F(DataSetTest, ReadersOfEveryKindOfSlotStayInStepWithOneWriter)
{
    const ReaderWaves cases[] = {
        {"one reader", 1, 2},
        {"every owned slot", ZDataSetLock::kSlots - 1, 2},
        {"more readers than slots", ZDataSetLock::kSlots + 8, 3},
    };
    for (const ReaderWaves& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = MakeSet({0.0, 1.0}, {0.0, 2.0});
        uint32_t next = 2;
        for (int wave = 0; wave < c.waves; ++wave) {
            std::atomic<int> faults{0};
            std::atomic<int> started{0};
            // Each reader reads once per round of the writer, so that many readers meet every write
            // without crowding it out.
            std::mutex roundMutex;
            std::condition_variable roundChanged;
            int round = 0;
            bool done = false;
            // The index the writer puts wrong and right again in this round.
            uint32_t edited = 0;
            auto reader = [&](uint32_t seed) {
                int seen = -1;
                uint32_t hot = 0;
                for (;;) {
                    {
                        std::unique_lock<std::mutex> lock(roundMutex);
                        roundChanged.wait(lock, [&] { return done || round != seen; });
                        if (done) {
                            return;
                        }
                        seen = round;
                        hot = edited;
                    }
                    // The guard holds the read across the reads, as edits that read their inputs do.
                    ZDataSetReadGuard held(set->GetLock());
                    const uint32_t count = set->GetCount();
                    const uint32_t index = (seed = seed * 1103515245u + 12345u) % count;
                    ZStoredValue value;
                    ZStoredValue time;
                    if (set->GetValue(index, value) != 0 || value.GetValue() != 2.0 * index ||
                        set->GetIndependentValue(index, time) != 0 || time.GetValue() != index ||
                        set->GetValue(count, value) == 0 || set->GetValue(hot, value) != 0 ||
                        value.GetValue() != 2.0 * hot) {
                        ++faults;
                    }
                    held.Unlock();
                    if (seen == 0) {
                        ++started;
                    }
                }
            };
            std::vector<std::thread> readers;
            for (int i = 0; i < c.readers; ++i) {
                readers.emplace_back(reader, static_cast<uint32_t>(i + 1));
            }
            // Every reader holds its slot before the writer starts.
            EXPECT_TRUE(WaitFor([&] { return started.load() == c.readers; }));
            for (int step = 0; step < 50; ++step) {
                std::vector<ZStoredValue> times;
                std::vector<ZStoredValue> values;
                for (uint32_t i = next; i < next + 20; ++i) {
                    times.emplace_back(static_cast<double>(i));
                    values.emplace_back(2.0 * i);
                }
                {
                    std::lock_guard<std::mutex> lock(roundMutex);
                    ++round;
                    edited = next / 2;
                }
                roundChanged.notify_all();
                // Written wrong first and then put right under one write lock: a reader let in beside
                // the writer would see the wrong value.
                ZDataSetWriteGuard write(set->GetLock());
                EXPECT_EQ(set->AppendData(times, values), 0u);
                EXPECT_EQ(set->ModifyDataAtIndex(next / 2, ZStoredValue(static_cast<double>(next / 2)),
                                                 ZStoredValue(-1.0)),
                          0u);
                EXPECT_EQ(set->ModifyDataAtIndex(next / 2, ZStoredValue(static_cast<double>(next / 2)),
                                                 ZStoredValue(2.0 * (next / 2))),
                          0u);
                write.Unlock();
                next += 20;
            }
            {
                std::lock_guard<std::mutex> lock(roundMutex);
                done = true;
            }
            roundChanged.notify_all();
            for (std::thread& t : readers) {
                t.join();
            }
            EXPECT_EQ(faults.load(), 0);
            EXPECT_EQ(set->GetCount(), next);
        }
    }
}

// Readers that hold no lock read one value at a time, so that the lock turns to them and their marks
// go without a fence, while one writer puts a value wrong and right again under one write lock, each
// round after the bias has come back, so that each write must take it away: no reader ever sees the
// wrong value.
TEST_F(DataSetTest, UnheldSingleReadsNeverSeeAWriteHalfDone)
{
    auto set = MakeSet({0.0, 1.0}, {0.0, 2.0});
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    // The index the writer puts wrong and right again next.
    std::atomic<uint32_t> hot{1};
    auto reader = [&](uint32_t seed) {
        while (!done.load()) {
            const uint32_t edited = hot.load();
            ZStoredValue value;
            if (set->GetValue(edited, value) != 0 || value.GetValue() != 2.0 * edited) {
                ++faults;
            }
            const uint32_t index = (seed = seed * 1103515245u + 12345u) % set->GetCount();
            if (set->GetValue(index, value) != 0 || value.GetValue() != 2.0 * index ||
                set->GetIndependentValue(index, value) != 0 || value.GetValue() != index) {
                ++faults;
            }
        }
    };
    std::vector<std::thread> readers;
    for (uint32_t i = 0; i < 3; ++i) {
        readers.emplace_back(reader, i + 1);
    }
    const bool biasable = ProcessBarrierAvailable();
    int biasedWrites = 0;
    uint32_t next = 2;
    for (int round = 0; round < 100; ++round) {
        if (biasable) {
            EXPECT_TRUE(WaitFor([&] { return set->GetLock().IsBiasedToReaders(); }));
        }
        biasedWrites += set->GetLock().IsBiasedToReaders() ? 1 : 0;
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        for (uint32_t i = next; i < next + 20; ++i) {
            times.emplace_back(static_cast<double>(i));
            values.emplace_back(2.0 * i);
        }
        const uint32_t edited = next / 2;
        hot = edited;
        ZDataSetWriteGuard write(set->GetLock());
        EXPECT_EQ(set->AppendData(times, values), 0u);
        EXPECT_EQ(
            set->ModifyDataAtIndex(edited, ZStoredValue(static_cast<double>(edited)), ZStoredValue(-1.0)),
            0u);
        EXPECT_EQ(set->ModifyDataAtIndex(edited, ZStoredValue(static_cast<double>(edited)),
                                         ZStoredValue(2.0 * edited)),
                  0u);
        write.Unlock();
        next += 20;
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(biasedWrites, biasable ? 100 : 0);
    EXPECT_EQ(set->GetCount(), next);
}
