#pragma once

#include "core/json/Json.h"

#include <string>

// Small file helpers the workbook's parts share.
// A JSON object read whole from a file; false, out untouched, when missing, unparsable or no object.
bool ReadJsonObjectFile(const std::string& path, JsonValue& out);
// Compact JSON through the file services' atomic write; false when it could not be written.
bool WriteJsonFile(const std::string& path, const JsonValue& value);
// Page and image names from files and the page: only plain names inside their folder.
bool IsPlainPageName(const std::string& name);
