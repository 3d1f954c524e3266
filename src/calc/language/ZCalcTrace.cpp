#include "calc/language/ZCalcTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> gTraceEnabled{true};
} // namespace

void CalcTrace(const char* format, ...)
{
    if (!gTraceEnabled.load())
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void SetCalcTraceEnabled(bool on)
{
    gTraceEnabled.store(on);
}
