// Feeds arbitrary bytes to the datasheet language file reader, for English, German and the language
// the first two bytes name. Whatever it keeps must be whole names of at most 64 UTF-16 units.
#include "datasheets/DatasheetLanguageFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// 64 UTF-16 units give at most 3 bytes each in UTF-8.
constexpr std::size_t kLongestName = 64 * 3;

void CheckName(const std::string& name)
{
    if (name.size() > kLongestName) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader reports damage on standard output; libFuzzer reports on standard error.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader takes a writable block; an exact-size copy lets the sanitizer see any overread.
    std::vector<unsigned char> bytes(data, data + size);
    const int fromData = size >= 2 ? data[0] | (data[1] << 8) : 0;
    const int languages[][2] = {{9, 1}, {7, 1}, {fromData & 0x3FF, fromData >> 10}};
    for (const auto& language : languages) {
        DatasheetLanguageNames names;
        ReadDatasheetLanguage(bytes.empty() ? nullptr : bytes.data(), bytes.size(), language[0], language[1],
                              names);
        for (const auto& entry : names.sensorNames) {
            CheckName(entry.second);
        }
        for (const auto& entry : names.measurementNames) {
            CheckName(entry.second);
        }
        for (const auto& entry : names.unitNames) {
            CheckName(entry.second);
        }
        for (const auto& entry : names.localizedUnitTexts) {
            CheckName(entry.first);
            CheckName(entry.second);
        }
    }
    return 0;
}
