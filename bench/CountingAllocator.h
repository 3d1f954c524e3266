#pragma once

// Replaces the global operator new and delete of one benchmark program so that its timed loops can show
// how many allocations they make. Include it in exactly one source file of the program.
#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long>& BenchAllocations()
{
    static std::atomic<long> count{0};
    return count;
}

void* operator new(std::size_t size)
{
    ++BenchAllocations();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
