#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// What became of reading a resource text file.
enum class ResourceTextStatus
{
    Read,
    NotOpened,
    Refused,
};

// Bounds on a resource text file from outside: its size in bytes and the length of one line.
struct ResourceTextLimits
{
    qint64 mMaxFileBytes = 16 * 1024 * 1024;
    int mMaxLineChars = 16 * 1024;
};

// Reads a text file in UTF-8, or in the UTF-16 or UTF-32 form its byte-order mark names, and hands
// each whole line to onLine without its LF or CR LF. A line that is too long or not well-formed in
// the file's encoding is skipped with a log line; a file beyond the size bound is refused whole.
ResourceTextStatus ForEachResourceTextLine(const QString& path, const ResourceTextLimits& limits,
                                           const std::function<void(const QString& line)>& onLine);
