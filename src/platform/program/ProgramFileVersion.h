#pragma once

#include <QString>

// The program's own version text, "major.minor.build.revision". On Linux the program file carries
// no version resource: the build stamps the project's version instead.
QString GetProgramFileVersion();
