#pragma once

#include <QString>

#include <cstdint>

// A program version of four signed parts; its text form is "major.minor.build.revision".
struct VersionNumber
{
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t revision = 0;

    bool operator==(const VersionNumber& other) const
    {
        return major == other.major && minor == other.minor && build == other.build &&
               revision == other.revision;
    }
};

// Splits at "."; parts 1 to 4 are read as decimal integers, a missing or unreadable part is 0.
VersionNumber ParseVersionNumber(const QString& text);
QString FormatVersionNumber(const VersionNumber& version);

// The four parts packed into one number for ordering: each part shifted in by 16 bits, so a part
// above 65535 runs into the one before it.
uint64_t PackVersionNumber(const VersionNumber& version);
