#pragma once

#include "shell/update/VersionNumber.h"

// The process-wide program version, read once from the program file's version text.
const VersionNumber& ProgramVersion();
