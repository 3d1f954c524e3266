#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

// While it lives, no file of this process grows past the given size: a write beyond it fails with
// EFBIG, as on a full disk, also for root (a read-only folder does not stop root). SIGXFSZ is ignored
// meanwhile so the write fails instead of ending the process; both are restored on destruction.
// The limit holds for every thread of the process: keep the guard's life short.
class FullDiskGuard
{
public:
    explicit FullDiskGuard(std::uint64_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        mSignalSaved = sigaction(SIGXFSZ, &ignore, &mOldSignal) == 0;
        mLimitSaved = getrlimit(RLIMIT_FSIZE, &mOldLimit) == 0;
        EXPECT_TRUE(mSignalSaved && mLimitSaved);
        if (mLimitSaved) {
            rlimit limited = mOldLimit;
            limited.rlim_cur = bytes < mOldLimit.rlim_max ? static_cast<rlim_t>(bytes) : mOldLimit.rlim_max;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
    }
    ~FullDiskGuard()
    {
        if (mLimitSaved) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &mOldLimit), 0);
        }
        if (mSignalSaved) {
            sigaction(SIGXFSZ, &mOldSignal, nullptr);
        }
    }
    FullDiskGuard(const FullDiskGuard&) = delete;
    FullDiskGuard& operator=(const FullDiskGuard&) = delete;

private:
    struct sigaction mOldSignal = {};
    rlimit mOldLimit = {};
    bool mSignalSaved = false;
    bool mLimitSaved = false;
};
