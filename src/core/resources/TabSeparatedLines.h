#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Reads a UTF-8 resource text file (a UTF-16 byte-order mark is honoured) and hands every line that
// carries data to onLine, split at tabs with empty parts kept; empty lines and lines beginning with
// "/" are skipped. onLine returns false to stop. False when the file cannot be opened.
bool ForEachTabSeparatedLine(const QString& path, const std::function<bool(const QStringList&)>& onLine);
