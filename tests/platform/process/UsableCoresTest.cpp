#include "platform/process/UsableCores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <vector>

namespace {

// Narrows this thread's affinity to the first `count` cores it may use, and puts it back on leaving.
class NarrowedAffinity
{
public:
    explicit NarrowedAffinity(int count)
    {
        CPU_ZERO(&mSaved);
        mOk = sched_getaffinity(0, sizeof(mSaved), &mSaved) == 0;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int taken = 0;
        for (int cpu = 0; mOk && cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &mSaved)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        mOk = mOk && taken == count && sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
    }
    ~NarrowedAffinity() { sched_setaffinity(0, sizeof(mSaved), &mSaved); }
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

    bool Ok() const { return mOk; }

private:
    cpu_set_t mSaved;
    bool mOk = false;
};

TEST(UsableCoresTest, CountFollowsANarrowedAffinity)
{
    const int before = UsableCores();
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        NarrowedAffinity narrowed(count);
        if (!narrowed.Ok()) {
            continue; // fewer cores than asked for
        }
        EXPECT_EQ(UsableCores(), count);
    }
    EXPECT_EQ(UsableCores(), before);
}

} // namespace
