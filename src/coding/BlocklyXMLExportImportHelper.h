#pragma once

#include "hardware/matching/ZHardwareMatcher.h"

// Checks and writes block program files and imports them into a workspace, matching the hardware they
// use to the connected hardware. So far only the matcher it is built on: the file work comes with the
// program export and import.
class BlocklyXMLExportImportHelper : public ZHardwareMatcher
{
public:
    BlocklyXMLExportImportHelper() = default;
};
