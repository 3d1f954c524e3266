#pragma once

#include <QString>

// Path and file-name helpers on plain path texts; "native" means QDir::toNativeSeparators.

QString EnsureTrailingSeparator(const QString& path);
QString StripTrailingSeparators(const QString& path);
// From the last "." of the native path to its end (the dot may lie in a folder name); empty without a dot.
QString GetFileExtension(const QString& path);
// The text after the last native separator (empty without one); without keepExtension the name's
// extension is removed wherever it occurs in the name.
QString ExtractFileName(const QString& path, bool keepExtension);
// The path up to its last "."; empty without a dot.
QString RemoveFileExtension(const QString& path);

// True for a name that stays inside the folder it is joined to, whoever supplied it (a page, a file,
// a server): not empty, not "." or "..", no separator of either kind, no control character, at most
// 255 bytes in UTF-8.
bool IsPlainFileName(const QString& name);
