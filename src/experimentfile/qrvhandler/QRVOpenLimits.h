#pragma once

#include <QtGlobal>

#include <cstddef>

// The largest first-generation experiment file "open" and "getFirstPageImage" take; a larger one is
// refused before anything is read (a real one with many runs holds a few tens of MB).
namespace QRVOpenLimits {

constexpr qint64 kMaxFileBytes = qint64{256} << 20;

// The items all pages of a file may hold together (a real workbook holds a few dozen): each becomes
// objects of many times its own bytes in both page arrays. A file that holds more is refused.
constexpr quint32 kMaxWorkbookItems = 2048;

// The pages a workbook may count (a real one holds a few dozen): a page whose record is absent still
// becomes a page entry and a page document. A workbook that counts more is refused.
constexpr quint32 kMaxWorkbookPages = 1024;

// A graph gives each y axis it shows a copy of its text annotations: the copies one page may take in all
// (a real page holds a few graphs of a few axes and annotations each). A page that asks for more is
// refused.
constexpr std::size_t kMaxPageAnnotationCopies = 4096;

} // namespace QRVOpenLimits
