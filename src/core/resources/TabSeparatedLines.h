#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Reads a resource text file in the given codec, or the locale's when none is given (a byte-order mark
// is honoured either way), and hands every line that carries data to onLine, split at tabs with empty
// parts kept; empty lines and lines beginning with "/" are skipped. onLine returns false to stop. False
// when the file cannot be opened.
bool ForEachTabSeparatedLine(const QString& path, const std::function<bool(const QStringList&)>& onLine,
                             const char* codec = "UTF-8");
