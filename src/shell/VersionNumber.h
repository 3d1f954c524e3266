#pragma once

#include <QString>

// A four-part program version "major.minor.build.revision".
struct VersionNumber
{
    int major = 0;
    int minor = 0;
    int build = 0;
    int revision = 0;
};

// The program file's version text; here the version the build stamped into the program.
QString GetProgramFileVersion();
// Splits at "."; parts 1 to 4 become the numbers, an unconvertible or missing part gives 0.
VersionNumber ParseVersionNumber(const QString& text);
QString FormatVersionNumber(const VersionNumber& version);
// The process-wide program version, read once.
const VersionNumber& ProgramVersion();
