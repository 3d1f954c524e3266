#pragma once

#include <cstddef>

// Writes the bytes to the debug log, 16 per line: "oooo: " + hex column + printable column.
void LogHexDump(const void* buffer, std::size_t length);
