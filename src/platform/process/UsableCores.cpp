/*
 * Counts the cores in the calling thread's affinity mask, falling back to Qt's count when that
 * cannot be read.
 */
#include "platform/process/UsableCores.h"

#include <QThread>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

int UsableCores()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    return std::max(1, QThread::idealThreadCount());
}
