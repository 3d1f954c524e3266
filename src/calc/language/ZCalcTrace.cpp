#include "ZCalcTrace.h"

#include <cstdio>

void WriteCalcTrace(const std::string& line)
{
    // One write per line, so traces of a parse never interleave with another writer's half line.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
