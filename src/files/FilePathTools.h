#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Conversions and checks shared by the file operations.
namespace FilePathTools {

// A UTF-8 path as Qt text, every backslash taken as a separator.
QString ToQtPath(const std::string& path);
std::string ToUtf8(const QString& text);

// The absolute path with links resolved as far as the path exists; the rest appended as written.
QString ResolvedPath(const QString& path);

// True when inner is outer itself or lies inside it, after resolving both.
bool IsSameOrInside(const QString& inner, const QString& outer);

// True for a path that names its place on its own: not blank, not relative (a relative path would
// land wherever the process happens to run).
bool IsAbsolute(const QString& path);

// Files are written only at absolute paths: a relative one would land wherever the process runs.
// Logs the refusal.
bool IsWritablePath(const std::string& path);

// The longest path, in UTF-8 bytes, that a file named from outside (the page, a server) may have.
constexpr std::size_t kMaxTargetPathBytes = 2047;

// Why no file may be made or replaced at a path named from outside; empty when one may: the path is
// absolute, at most kMaxTargetPathBytes long, and names no folder.
QString WriteTargetRefusal(const std::string& path);

// The path without separators at its end; the root stays "/".
QString WithoutTrailingSeparators(const QString& path);

} // namespace FilePathTools

// The file services' diagnostic lines go to the standard output, not to the application log.
void FilePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
