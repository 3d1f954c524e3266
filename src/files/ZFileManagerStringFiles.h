#pragma once

#include "core/strings/ZLocalizedStrings.h"

// The localized string dictionary's file services, provided by the file manager: the stored
// locale choice in the support folder, the bundle resources folder, and reads under the file lock.
class ZFileManagerStringFiles : public ILocalizedStringsFiles
{
public:
    std::string GetLocaleFilePath() override;
    std::string GetBundleResourcesPath() override;
    bool Exists(const std::string& path) override;
    std::string ReadTextFile(const std::string& path) override;

    // Installs the one process-wide instance into the dictionary; called once at start-up.
    static void Install();
};
