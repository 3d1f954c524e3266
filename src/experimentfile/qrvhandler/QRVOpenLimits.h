#pragma once

#include <QtGlobal>

// "open" reads a first-generation experiment file whole before its compartments are indexed; a file
// above this size is refused before anything is read (a real one with many runs holds a few tens of MB).
namespace QRVOpenLimits {

constexpr qint64 kMaxFileBytes = qint64{256} << 20;

} // namespace QRVOpenLimits
