/*
 * Keeps one process id as a line of decimal text, with -1 returned for content that gives no
 * usable id. QSaveFile writes to a temporary file, so the previous id stays in place until the
 * commit.
 */
#include "platform/process/ProgramPidFile.h"

#include "core/util/SaveFileCommit.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// A process id is at most a few digits; anything longer is not ours.
constexpr qint64 kMaxPidFileBytes = 32;

} // namespace

QString ProgramPidFile::DefaultPath(const QString& programName)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(programName + QStringLiteral(".pid"));
}

qint64 ProgramPidFile::Read() const
{
    QFile file(mPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPidFileBytes) {
        return -1;
    }
    // toLongLong clears ok for text such as "12a"; zero and negative numbers are refused as well.
    bool ok = false;
    const qint64 pid = file.read(kMaxPidFileBytes).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : -1;
}

bool ProgramPidFile::Write(qint64 pid) const
{
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    QSaveFile file(mPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Narrowed before the id is written, so only the owner can read or change it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = QByteArray::number(pid) + '\n';
    return file.write(text) == text.size() && CommitSaveFile(file);
}

void ProgramPidFile::Remove() const
{
    QFile::remove(mPath);
}
