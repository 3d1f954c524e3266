/*
 * Lists, fetches and replaces files on the handheld by stringing together the driver's open, info,
 * read, write, delete and close commands. Each function takes the driver by reference and keeps no
 * state between calls. Handles other than 0 are closed on failure paths too. Names are checked
 * before they become part of a path or a listing, and data moves in small pieces, with the first
 * failed piece ending the transfer.
 */
#include "drivers/modulon/ModulonRemoteFiles.h"

#include "core/util/SaveFileCommit.h"
#include "drivers/modulon/ModulonDriver.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace ModulonRemoteFiles {

namespace {

// The file size sits here in the information record as four little-endian bytes.
constexpr int kSizeOffset = 12;
constexpr int kNameOffset = 28;

QString RemotePath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('\\') + name;
}

} // namespace

// Bytes 28 to 539 have room for 256 units, so a name that fills the record ends without a NUL. A
// shorter reply ends properly only if the caller zeroed the record first.
QString InfoName(const uint8_t* info)
{
    QString name;
    for (int i = kNameOffset; i + 1 < kInfoBytes; i += 2) {
        const ushort c = ushort(info[i] | info[i + 1] << 8);
        if (c == 0) {
            break;
        }
        name.append(QChar(c));
    }
    return name;
}

bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool ListFolder(ModulonDriver& driver, const QString& folder, QStringList* names)
{
    if (names == nullptr) {
        return false;
    }
    names->clear();
    const uint16_t directory = driver.OpenRemoteFile(folder, 0, 0, 0);
    if (directory == 0) {
        return false;
    }
    // The limit ends the loop even if the device keeps returning entries. Refused names count
    // towards it as well.
    for (int i = 0; i < kMaxListed; ++i) {
        const uint16_t entry = driver.FindNextRemoteEntry(directory);
        if (entry == 0) {
            break;
        }
        uint8_t info[kInfoBytes] = {};
        const bool described = driver.GetRemoteFileInfo(entry, info);
        // Closed before the result is looked at, so a failed description does not leave the entry
        // open.
        driver.CloseRemoteFile(entry);
        if (!described) {
            break;
        }
        const QString name = InfoName(info);
        if (IsPlainName(name)) {
            names->append(name);
        } else {
            qDebug().noquote() << "Handheld file name refused:" << name;
        }
    }
    driver.CloseRemoteFile(directory);
    return true;
}

bool Download(ModulonDriver& driver, const QString& folder, const QString& name, const QString& localPath)
{
    if (!IsPlainName(name)) {
        qDebug().noquote() << "Handheld file name refused:" << name;
        return false;
    }
    const uint16_t handle = driver.OpenRemoteFile(RemotePath(folder, name), 0, 0, 0);
    if (handle == 0) {
        return false;
    }
    uint8_t info[kInfoBytes] = {};
    qint64 size = 0;
    if (driver.GetRemoteFileInfo(handle, info)) {
        size = qint64(uint32_t(info[kSizeOffset]) | uint32_t(info[kSizeOffset + 1]) << 8 |
                      uint32_t(info[kSizeOffset + 2]) << 16 | uint32_t(info[kSizeOffset + 3]) << 24);
    }
    // An info request that failed leaves size at 0, so it is refused here like an empty file,
    // before the local file is opened.
    bool ok = size >= 1 && size <= kMaxDownloadBytes;
    QSaveFile file(localPath);
    ok = ok && file.open(QIODevice::WriteOnly);
    uint8_t piece[kPieceBytes];
    for (qint64 done = 0; ok && done < size; done += kPieceBytes) {
        // The last piece is shorter: 2500 bytes are read as 1024, 1024 and 452. A short read fails
        // the whole download.
        const int wanted = int(std::min<qint64>(kPieceBytes, size - done));
        int actual = 0;
        ok = driver.ReadRemoteFile(handle, piece, wanted, &actual) && actual == wanted &&
             file.write(reinterpret_cast<const char*>(piece), wanted) == wanted;
    }
    driver.CloseRemoteFile(handle);
    if (!ok) {
        // Drops the temporary file, so an existing file at localPath stays as it was.
        file.cancelWriting();
        return false;
    }
    return CommitSaveFile(file);
}

bool Upload(ModulonDriver& driver, const QString& localPath, const QString& folder, const QString& name)
{
    if (!IsPlainName(name)) {
        qDebug().noquote() << "Handheld file name refused:" << name;
        return false;
    }
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = local.readAll();
    // A partial read must stop here, because the remote copy is deleted further down.
    if (local.error() != QFileDevice::NoError || bytes.size() != local.size()) {
        return false;
    }
    const QString remote = RemotePath(folder, name);
    // An old copy that will not go is written over by the create.
    if (const uint16_t old = driver.OpenRemoteFile(remote, 0, 0, 0); old != 0) {
        driver.CloseRemoteFile(old);
        driver.DeleteRemoteFile(remote);
    }
    const uint16_t handle = driver.OpenRemoteFile(remote, 0, 0, 1);
    if (handle == 0) {
        return false;
    }
    // The handheld takes an experiment a line at a time: each write is one line with its end, a longer
    // line in pieces of kLineBytes.
    bool ok = true;
    for (int done = 0; ok && done < bytes.size();) {
        const int end = bytes.indexOf('\n', done);
        const int lineEnd = end < 0 ? int(bytes.size()) : end + 1;
        // The line feed counts as part of its line: a line of 2000 bytes goes out as 1023 and 977.
        // An empty local file skips the loop and leaves an empty remote one.
        const int length = std::min(kLineBytes, lineEnd - done);
        ok = driver.WriteRemoteFile(handle, reinterpret_cast<const uint8_t*>(bytes.constData()) + done,
                                    length);
        done += length;
    }
    // The close stands first so that it also runs after a failed write. Its own failure makes the
    // upload fail.
    return driver.CloseRemoteFile(handle) && ok;
}

} // namespace ModulonRemoteFiles
