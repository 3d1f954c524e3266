#pragma once

// Hand-offs that ThreadSanitizer cannot see for itself: Qt is not instrumented, so work passed through
// Qt's event queue or guarded by a Qt lock looks unsynchronised to it. Without TSan these do nothing.
#if defined(__SANITIZE_THREAD__)
#define LUMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_TSAN 1
#endif
#endif

#ifdef LUMORA_TSAN
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
#endif

namespace ZTsan {

// What this thread has done so far happens before whatever a thread does after AcquireFrom(address);
// AcquireFrom sees everything done before any ReleaseTo of the same address.
#ifdef LUMORA_TSAN
inline void ReleaseTo(const void* address)
{
    __tsan_release(const_cast<void*>(address));
}
inline void AcquireFrom(const void* address)
{
    __tsan_acquire(const_cast<void*>(address));
}
#else
inline void ReleaseTo(const void*) {}
inline void AcquireFrom(const void*) {}
#endif

} // namespace ZTsan
