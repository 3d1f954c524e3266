#include "datasheets/DatasheetLanguageFile.h"

#include "datasheets/BinaryFileStream.h"

#include <cstdio>
#include <vector>

namespace {
// Texts are held up to 64 bytes (language names) or 64 UTF-16 units (all other names).
constexpr int kLanguageNameBytes = 64;
constexpr int kNameBytes = 128;

constexpr int kEnglishPrimary = 9;
constexpr int kEnglishSub = 1;

enum RecordKind : std::uint16_t
{
    kLanguageHeader = 0,
    kSensorName = 1,
    kMeasurementName = 2,
    kUnitName = 3,
    kUnusedText = 4,
    kUnusedPair = 5,
};

struct Parser
{
    Parser(BinaryFileStream& stream, int language, int subLanguage, DatasheetLanguageNames& names)
        : stream(stream), language(language), subLanguage(subLanguage), names(names)
    {
    }

    BinaryFileStream& stream;
    int language;
    int subLanguage;
    DatasheetLanguageNames& names;

    int sensor = 0;
    int primary = 0;
    int sub = 0;
    std::vector<std::string> englishUnits;
    std::vector<std::string> chosenUnits;
    char languageName[kLanguageNameBytes + 1] = {};
    char name[3 * kNameBytes / 2 + 1] = {};

    // The UTF-16 name that follows a record's number, as far as the data holds it.
    std::string ReadName()
    {
        name[0] = '\0';
        int count = 0;
        stream.ReadText16(name, kNameBytes, &count);
        return std::string(name);
    }

    void KeepName(std::uint16_t kind, int value, const std::string& text)
    {
        if (primary == 0) {
            return;
        }
        if (primary == kEnglishPrimary && sub == kEnglishSub && kind == kUnitName) {
            englishUnits.push_back(text);
        }
        if (primary != language || sub != subLanguage) {
            return;
        }
        if (kind == kSensorName) {
            names.sensorNames.emplace(value, text);
        } else if (kind == kMeasurementName) {
            names.measurementNames.emplace(std::make_pair(sensor, value), text);
        } else {
            chosenUnits.push_back(text);
            names.unitNames.emplace(std::make_pair(sensor, value), text);
        }
    }

    // False when the record's numbers are cut off by the end of the data: the rest cannot be trusted.
    bool ReadRecordBody(std::uint16_t kind, std::uint32_t length)
    {
        std::uint16_t value = 0;
        switch (kind) {
        case kLanguageHeader: {
            if (stream.GetPosition() >= length || !stream.ReadUInt16(value)) {
                return false;
            }
            primary = value & 0x3FF;
            sub = value >> 10;
            int count = 0;
            stream.ReadText8(languageName, kLanguageNameBytes, &count);
            return true;
        }
        case kSensorName:
        case kMeasurementName:
        case kUnitName: {
            if (!stream.ReadUInt16(value)) {
                return false;
            }
            const std::string text = ReadName();
            if (kind == kSensorName) {
                sensor = value;
            }
            KeepName(kind, value, text);
            return true;
        }
        case kUnusedText:
            if (!stream.ReadUInt16(value)) {
                return false;
            }
            ReadName();
            return true;
        case kUnusedPair:
            return stream.ReadUInt16(value) && stream.ReadUInt16(value);
        default:
            return true;
        }
    }
};
} // namespace

bool ReadDatasheetLanguage(unsigned char* bytes, std::uint64_t size, int language, int subLanguage,
                           DatasheetLanguageNames& names)
{
    names = DatasheetLanguageNames();
    BinaryFileStream stream;
    // Offsets in the stream are 32-bit: a larger block is no language file.
    if (size > UINT32_MAX || !stream.OpenMemory(bytes, size)) {
        // Printed without a line end, as the stream prints its own warnings.
        std::printf("Localization Failed. Could not read file.");
        std::fflush(stdout);
        stream.Close();
        return false;
    }
    const std::uint32_t length = stream.GetLength();
    Parser parser(stream, language, subLanguage, names);
    while (stream.GetPosition() < length) {
        unsigned char kindBytes[2];
        if (!stream.ReadBytes(kindBytes, 2)) {
            std::printf("READ ERROR 1\n");
            break;
        }
        const auto kind = static_cast<std::uint16_t>(kindBytes[0] | (kindBytes[1] << 8));
        // A record cut off inside its numbers is dropped without a word, and so is all after it.
        if (!parser.ReadRecordBody(kind, length)) {
            break;
        }
    }
    for (std::size_t i = 0; i < parser.englishUnits.size(); ++i) {
        const std::string& english = parser.englishUnits[i];
        names.localizedUnitTexts.emplace(english,
                                         i < parser.chosenUnits.size() ? parser.chosenUnits[i] : english);
    }
    stream.Close();
    return true;
}
