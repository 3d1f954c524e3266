#pragma once

#include <string>

// Entry names of archives from outside are extracted only when they stay inside the
// destination: well-formed UTF-8, relative, "/" between parts, no ".." part, no backslash, no drive
// letter.
namespace ZEntryName {
bool IsSafe(const std::string& name);
}
