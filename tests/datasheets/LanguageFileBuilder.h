#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes language files in the datasheet.lang record layout, record by record.
class LanguageFileBuilder
{
public:
    LanguageFileBuilder& Kind(std::uint16_t kind) { return U16(kind); }

    LanguageFileBuilder& U16(std::uint16_t value)
    {
        mBytes.push_back(static_cast<unsigned char>(value & 0xFF));
        mBytes.push_back(static_cast<unsigned char>(value >> 8));
        return *this;
    }

    LanguageFileBuilder& Text16(const std::u16string& text)
    {
        for (char16_t unit : text) {
            U16(unit);
        }
        return U16(0);
    }

    LanguageFileBuilder& Language(std::uint16_t languageId, const std::string& name = "Language")
    {
        Kind(0).U16(languageId);
        mBytes.insert(mBytes.end(), name.begin(), name.end());
        mBytes.push_back(0);
        return *this;
    }

    LanguageFileBuilder& Sensor(std::uint16_t id, const std::u16string& name)
    {
        return Kind(1).U16(id).Text16(name);
    }

    LanguageFileBuilder& Measurement(std::uint16_t index, const std::u16string& name)
    {
        return Kind(2).U16(index).Text16(name);
    }

    LanguageFileBuilder& Unit(std::uint16_t index, const std::u16string& name)
    {
        return Kind(3).U16(index).Text16(name);
    }

    LanguageFileBuilder& Byte(unsigned char byte)
    {
        mBytes.push_back(byte);
        return *this;
    }

    std::vector<unsigned char>& Bytes() { return mBytes; }

private:
    std::vector<unsigned char> mBytes;
};
