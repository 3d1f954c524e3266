#pragma once

// The one place that names the JSON library: every other file uses these names.
#include <nlohmann/json.hpp>

using JsonValue = nlohmann::json;
