// Starts the crash-report client as the program does, then crashes the way the first argument says:
// crash_child <support folder> <attachment> <segv|abort|overflow>
#include "shell/crash/CrashReportClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Being volatile, the limit is read anew at each level, so the compiler cannot assume the
// recursion's depth; 2^30 levels of at least 1024 bytes need 1 TiB, far beyond a usual stack.
volatile int gDeepEnough = 1 << 30;

// The volatile target keeps the compiler from dropping the store, even though nothing reads it
// back.
__attribute__((noinline)) void CrashChildFaultHere(volatile int* target)
{
    *target = 42;
}

__attribute__((noinline)) int CrashChildRecurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > gDeepEnough) {
        return 0;
    }
    // Adding frame[0] after the inner call returns keeps this from being a tail call that could
    // reuse one frame.
    return CrashChildRecurse(depth + 1) + frame[0];
}
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: crash_child <support folder> <attachment> <segv|abort|overflow>\n", stderr);
        return 2;
    }
    CrashReportClientPlaces places;
    places.supportFolder = QString::fromLocal8Bit(argv[1]);
    if (!StartCrashReportClient("Lumora", QStringLiteral("/crashpad_handler.exe"), "http://127.0.0.1:9/crash",
                                QString::fromLocal8Bit(argv[2]), 0, QByteArray(), places)) {
        std::fputs("crash client did not start\n", stderr);
        return 3;
    }
    if (std::strcmp(argv[3], "segv") == 0) {
        volatile int* nowhere = nullptr;
        CrashChildFaultHere(nowhere);
    } else if (std::strcmp(argv[3], "abort") == 0) {
        std::abort();
    } else if (std::strcmp(argv[3], "overflow") == 0) {
        return CrashChildRecurse(0);
    }
    // Reached when the third argument matches none of the three modes, so 4 is distinct from bad
    // usage (2) and a failed start (3).
    return 4;
}
