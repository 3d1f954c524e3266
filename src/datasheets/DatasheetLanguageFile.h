#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// The names of one language taken from the records of a datasheet language file ("datasheet.lang"):
// sensor, measurement and unit names in UTF-8, and each English unit name paired with its translation.
struct DatasheetLanguageNames
{
    std::map<std::string, std::string> localizedUnitTexts;
    std::map<std::pair<int, int>, std::string> measurementNames;
    std::map<std::pair<int, int>, std::string> unitNames;
    std::map<int, std::string> sensorNames;
};

// Parses size bytes (only read, never written) and keeps the names of (language, subLanguage). Damaged
// data ends the parse, keeping the records before it. False, with names left empty and a printed line,
// when there are no bytes to parse.
bool ReadDatasheetLanguage(unsigned char* bytes, std::uint64_t size, int language, int subLanguage,
                           DatasheetLanguageNames& names);
