#include "shell/ProgramVersion.h"

#include "platform/program/ProgramFileVersion.h"

const VersionNumber& ProgramVersion()
{
    static const VersionNumber version = ParseVersionNumber(GetProgramFileVersion());
    return version;
}
