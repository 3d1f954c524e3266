/*
 * Writes diagnostic text to the standard streams behind one process-wide switch, which starts on
 * and is read at each call; output is flushed at once.
 */
#include "ZCalcTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> gTraceEnabled{true};
} // namespace

void WriteCalcTrace(const std::string& line)
{
    if (!gTraceEnabled.load())
        return;
    // One write per line, so traces of a parse never interleave with another writer's half line.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void CalcTrace(const char* format, ...)
{
    // Tested here too, to save the formatting when traces are off.
    if (!gTraceEnabled.load())
        return;
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 511 characters; vsnprintf still ends it with a zero.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    WriteCalcTrace(buffer);
}

void WriteCalcPrompt()
{
    if (!gTraceEnabled.load())
        return;
    std::fputs("> ", stdout);
    std::fflush(stdout);
}

void WriteCalcOutput(const char* text)
{
    if (!gTraceEnabled.load())
        return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void SetCalcTraceEnabled(bool on)
{
    gTraceEnabled.store(on);
}
