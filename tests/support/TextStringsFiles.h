#pragma once

#include "core/strings/ZLocalizedStrings.h"

#include <string>

// A language file given as text, whatever file the dictionary asks for.
class TextStringsFiles : public ILocalizedStringsFiles
{
public:
    std::string GetLocaleFilePath() override { return std::string(); }
    std::string GetBundleResourcesPath() override { return "/strings"; }
    bool Exists(const std::string&) override { return true; }
    std::string ReadTextFile(const std::string&) override { return text; }

    std::string text;
};
