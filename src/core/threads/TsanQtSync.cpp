// Under ThreadSanitizer the linker sends our calls to Qt's locks, wait conditions, semaphores and thread
// joins here (--wrap, see src/core/CMakeLists.txt), and each tells TSan the order it guarantees: Qt
// does it in uninstrumented code. Empty in every other build.
#include "core/threads/TsanAnnotations.h"

#ifdef LUMORA_TSAN

#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

using ZTsan::AcquireFrom;
using ZTsan::ReleaseTo;

namespace {

// A lock, semaphore or thread that was taken or seen finished passes on what was released to it.
bool AcquiredIf(bool taken, const void* object)
{
    if (taken) {
        AcquireFrom(object);
    }
    return taken;
}

// A waiter back from a wait condition holds its lock again and has seen the wake-up.
bool Rewoken(bool woken, const QWaitCondition* condition, const void* lock)
{
    AcquireFrom(condition);
    AcquireFrom(lock);
    return woken;
}

} // namespace

extern "C" {

// Qt's own functions, as the linker names them under --wrap.
void __real__ZN6QMutex4lockEv(QMutex* m);
bool __real__ZN6QMutex7tryLockEi(QMutex* m, int timeout);
void __real__ZN6QMutex6unlockEv(QMutex* m);
void __real__ZN11QBasicMutex12lockInternalEv(QBasicMutex* m);
bool __real__ZN11QBasicMutex12lockInternalEi(QBasicMutex* m, int timeout);
void __real__ZN11QBasicMutex14unlockInternalEv(QBasicMutex* m);
void __real__ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* l);
void __real__ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* l);
bool __real__ZN14QReadWriteLock14tryLockForReadEv(QReadWriteLock* l);
bool __real__ZN14QReadWriteLock14tryLockForReadEi(QReadWriteLock* l, int timeout);
bool __real__ZN14QReadWriteLock15tryLockForWriteEv(QReadWriteLock* l);
bool __real__ZN14QReadWriteLock15tryLockForWriteEi(QReadWriteLock* l, int timeout);
void __real__ZN14QReadWriteLock6unlockEv(QReadWriteLock* l);
bool __real__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* c, QMutex* m, QDeadlineTimer d);
bool __real__ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* c, QMutex* m, unsigned long ms);
bool __real__ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer(QWaitCondition* c, QReadWriteLock* l,
                                                                       QDeadlineTimer d);
bool __real__ZN14QWaitCondition4waitEP14QReadWriteLockm(QWaitCondition* c, QReadWriteLock* l,
                                                        unsigned long ms);
void __real__ZN14QWaitCondition7wakeOneEv(QWaitCondition* c);
void __real__ZN14QWaitCondition7wakeAllEv(QWaitCondition* c);
void __real__ZN10QSemaphore7acquireEi(QSemaphore* s, int n);
bool __real__ZN10QSemaphore10tryAcquireEi(QSemaphore* s, int n);
bool __real__ZN10QSemaphore10tryAcquireEii(QSemaphore* s, int n, int timeout);
void __real__ZN10QSemaphore7releaseEi(QSemaphore* s, int n);
void __real__ZN7QThread5startENS_8PriorityE(QThread* t, QThread::Priority priority);
bool __real__ZN7QThread4waitE14QDeadlineTimer(QThread* t, QDeadlineTimer d);
bool __real__ZN7QThread4waitEm(QThread* t, unsigned long ms);
bool __real__ZNK7QThread9isRunningEv(const QThread* t);
bool __real__ZNK7QThread10isFinishedEv(const QThread* t);

// A lock is a release when it is let go and an acquire when it is taken; readers are treated as
// writers, which can hide a race between two readers but never reports a false one.
void __wrap__ZN6QMutex4lockEv(QMutex* m)
{
    __real__ZN6QMutex4lockEv(m);
    AcquireFrom(m);
}
bool __wrap__ZN6QMutex7tryLockEi(QMutex* m, int timeout)
{
    return AcquiredIf(__real__ZN6QMutex7tryLockEi(m, timeout), m);
}
void __wrap__ZN6QMutex6unlockEv(QMutex* m)
{
    ReleaseTo(m);
    __real__ZN6QMutex6unlockEv(m);
}

// A QBasicMutex takes and gives back its lock inline with atomics that TSan sees on the mutex's own
// address; only the contended paths run in Qt.
void __wrap__ZN11QBasicMutex12lockInternalEv(QBasicMutex* m)
{
    __real__ZN11QBasicMutex12lockInternalEv(m);
    AcquireFrom(m);
}
bool __wrap__ZN11QBasicMutex12lockInternalEi(QBasicMutex* m, int timeout)
{
    return AcquiredIf(__real__ZN11QBasicMutex12lockInternalEi(m, timeout), m);
}
void __wrap__ZN11QBasicMutex14unlockInternalEv(QBasicMutex* m)
{
    ReleaseTo(m);
    __real__ZN11QBasicMutex14unlockInternalEv(m);
}

void __wrap__ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* l)
{
    __real__ZN14QReadWriteLock11lockForReadEv(l);
    AcquireFrom(l);
}
void __wrap__ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* l)
{
    __real__ZN14QReadWriteLock12lockForWriteEv(l);
    AcquireFrom(l);
}
bool __wrap__ZN14QReadWriteLock14tryLockForReadEv(QReadWriteLock* l)
{
    return AcquiredIf(__real__ZN14QReadWriteLock14tryLockForReadEv(l), l);
}
bool __wrap__ZN14QReadWriteLock14tryLockForReadEi(QReadWriteLock* l, int timeout)
{
    return AcquiredIf(__real__ZN14QReadWriteLock14tryLockForReadEi(l, timeout), l);
}
bool __wrap__ZN14QReadWriteLock15tryLockForWriteEv(QReadWriteLock* l)
{
    return AcquiredIf(__real__ZN14QReadWriteLock15tryLockForWriteEv(l), l);
}
bool __wrap__ZN14QReadWriteLock15tryLockForWriteEi(QReadWriteLock* l, int timeout)
{
    return AcquiredIf(__real__ZN14QReadWriteLock15tryLockForWriteEi(l, timeout), l);
}
void __wrap__ZN14QReadWriteLock6unlockEv(QReadWriteLock* l)
{
    ReleaseTo(l);
    __real__ZN14QReadWriteLock6unlockEv(l);
}

// Waiting lets the lock go and takes it again; a wake-up also orders the waker before the woken, also
// Qt's own use of the wait condition inside the wake-up.
bool __wrap__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* c, QMutex* m, QDeadlineTimer d)
{
    ReleaseTo(m);
    return Rewoken(__real__ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(c, m, d), c, m);
}
bool __wrap__ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* c, QMutex* m, unsigned long ms)
{
    ReleaseTo(m);
    return Rewoken(__real__ZN14QWaitCondition4waitEP6QMutexm(c, m, ms), c, m);
}
bool __wrap__ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer(QWaitCondition* c, QReadWriteLock* l,
                                                                       QDeadlineTimer d)
{
    ReleaseTo(l);
    return Rewoken(__real__ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer(c, l, d), c, l);
}
bool __wrap__ZN14QWaitCondition4waitEP14QReadWriteLockm(QWaitCondition* c, QReadWriteLock* l,
                                                        unsigned long ms)
{
    ReleaseTo(l);
    return Rewoken(__real__ZN14QWaitCondition4waitEP14QReadWriteLockm(c, l, ms), c, l);
}
void __wrap__ZN14QWaitCondition7wakeOneEv(QWaitCondition* c)
{
    ReleaseTo(c);
    __real__ZN14QWaitCondition7wakeOneEv(c);
    ReleaseTo(c);
}
void __wrap__ZN14QWaitCondition7wakeAllEv(QWaitCondition* c)
{
    ReleaseTo(c);
    __real__ZN14QWaitCondition7wakeAllEv(c);
    ReleaseTo(c);
}

void __wrap__ZN10QSemaphore7acquireEi(QSemaphore* s, int n)
{
    __real__ZN10QSemaphore7acquireEi(s, n);
    AcquireFrom(s);
}
bool __wrap__ZN10QSemaphore10tryAcquireEi(QSemaphore* s, int n)
{
    return AcquiredIf(__real__ZN10QSemaphore10tryAcquireEi(s, n), s);
}
bool __wrap__ZN10QSemaphore10tryAcquireEii(QSemaphore* s, int n, int timeout)
{
    return AcquiredIf(__real__ZN10QSemaphore10tryAcquireEii(s, n, timeout), s);
}
void __wrap__ZN10QSemaphore7releaseEi(QSemaphore* s, int n)
{
    ReleaseTo(s);
    __real__ZN10QSemaphore7releaseEi(s, n);
}

// Qt's threads are detached and joined through Qt's own lock: the thread releases when it finishes,
// and whoever waited for it or saw it stopped acquires.
void __wrap__ZN7QThread5startENS_8PriorityE(QThread* t, QThread::Priority priority)
{
    QObject::connect(t, &QThread::finished, [t] { ReleaseTo(t); });
    __real__ZN7QThread5startENS_8PriorityE(t, priority);
}
bool __wrap__ZNK7QThread9isRunningEv(const QThread* t)
{
    const bool running = __real__ZNK7QThread9isRunningEv(t);
    if (!running) {
        AcquireFrom(t);
    }
    return running;
}
bool __wrap__ZNK7QThread10isFinishedEv(const QThread* t)
{
    return AcquiredIf(__real__ZNK7QThread10isFinishedEv(t), t);
}
bool __wrap__ZN7QThread4waitE14QDeadlineTimer(QThread* t, QDeadlineTimer d)
{
    return AcquiredIf(__real__ZN7QThread4waitE14QDeadlineTimer(t, d), t);
}
bool __wrap__ZN7QThread4waitEm(QThread* t, unsigned long ms)
{
    return AcquiredIf(__real__ZN7QThread4waitEm(t, ms), t);
}

} // extern "C"

#endif
