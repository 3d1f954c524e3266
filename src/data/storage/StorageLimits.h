#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>

// The most values one storage (one cache file or computed series) holds: one value-cache view of records.
constexpr uint32_t kMaxStorageValues = UINT32_MAX / ZStoredValue::kPackedSize;
