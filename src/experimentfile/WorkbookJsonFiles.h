#pragma once

#include "core/json/Json.h"

#include <string>

// Small file helpers the workbook's parts share.
// The text of a JSON file of a workbook's config folder, read whole up to its cap; false when it is
// missing, unreadable or larger.
bool ReadConfigJsonText(const std::string& path, std::string& text);
// A JSON object read whole from a file; false, out untouched, when missing, too large, unparsable or
// no object.
bool ReadJsonObjectFile(const std::string& path, JsonValue& out);
// Compact JSON through the file services' atomic write; false when it could not be written.
bool WriteJsonFile(const std::string& path, const JsonValue& value);
// Page and image names from files and the page: only plain names inside their folder.
bool IsPlainPageName(const std::string& name);
// Puts the folder incoming in target's place. What target held is set aside at aside meanwhile, put
// back when the move fails, and removed once incoming is in place; false, both as they were, on failure.
bool ReplaceFolder(const std::string& incoming, const std::string& target, const std::string& aside);
