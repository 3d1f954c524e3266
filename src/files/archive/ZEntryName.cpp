#include "files/archive/ZEntryName.h"

#include "core/strings/Utf8Text.h"

#include <cctype>

namespace ZEntryName {

bool IsSafe(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    // Names are taken as UTF-8 whether or not the entry's UTF-8 flag is set (Linux zip tools write
    // UTF-8 without it). Bytes that are not UTF-8 (an old code-page name) are refused, not guessed at:
    // decoded with replacement characters, two such names would name one file.
    if (!IsWellFormedUtf8(name)) {
        return false;
    }
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])) != 0) {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace ZEntryName
