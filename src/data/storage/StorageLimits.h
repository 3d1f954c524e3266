#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>

// The most values one storage holds: as many 12-byte records as one view of a value cache maps.
// Opening refuses counts past it, computed series never grow past it (so each can still become a
// value cache), and data sets keep their edits within it so that what they save opens again.
constexpr uint32_t kMaxStorageValues = UINT32_MAX / ZStoredValue::kPackedSize;
