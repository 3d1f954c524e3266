#include "platform/process/ProcessBarrier.h"

#include <QtGlobal>

#include <thread>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
long Membarrier(int command)
{
    return syscall(__NR_membarrier, command, 0, 0);
}
#endif

// The expedited command interrupts only the cores that run this process's threads; it must be
// registered once before use.
bool Register()
{
#ifdef Q_OS_LINUX
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    return commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#else
    return false;
#endif
}

} // namespace

bool ProcessBarrierAvailable()
{
    static const bool available = Register();
    return available;
}

bool ProcessBarrierHeavy()
{
    if (!ProcessBarrierAvailable()) {
        return false;
    }
#ifdef Q_OS_LINUX
    // Once registered, the call fails only when the kernel is short of memory for a moment.
    for (;;) {
        if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
            return true;
        }
        if (errno != ENOMEM && errno != EINTR) {
            return false;
        }
        std::this_thread::yield();
    }
#else
    return false;
#endif
}
