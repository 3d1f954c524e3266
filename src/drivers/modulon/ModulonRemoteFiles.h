#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class ModulonDriver;

// The handheld datalogger's file sequences over its driver's file commands: a folder listing, a download
// into a local file and an upload that replaces a remote file. Names that reach a path (from the device
// or from the caller) are plain names: no separator of either kind, not empty, not "." or "..".
namespace ModulonRemoteFiles {

constexpr int kMaxListed = 200;
constexpr int kPieceBytes = 1024;
constexpr int kLineBytes = 1023;
constexpr qint64 kMaxDownloadBytes = 0x4000000;
// An entry's information record (GetRemoteFileInfo).
constexpr int kInfoBytes = 540;

bool IsPlainName(const QString& name);
// The UTF-16 name of an information record of kInfoBytes bytes: from byte 28 up to a NUL or the
// record's end.
QString InfoName(const uint8_t* info);
// The plain names of the folder's entries, in the device's order; others are logged and left out.
bool ListFolder(ModulonDriver& driver, const QString& folder, QStringList* names);
// The remote file folder\name into the local file, which is replaced only once every byte is written.
bool Download(ModulonDriver& driver, const QString& folder, const QString& name, const QString& localPath);
// The local file to folder\name. The local file is read whole before an old remote one is deleted.
bool Upload(ModulonDriver& driver, const QString& localPath, const QString& folder, const QString& name);

} // namespace ModulonRemoteFiles
