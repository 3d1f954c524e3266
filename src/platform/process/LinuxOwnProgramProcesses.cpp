/*
 * Starts programs detached and later recognises and ends them by process id together with program
 * path. An id alone is not enough, because the system reuses ids, so IsRunning also compares the
 * owner and the executable found under /proc. End builds on that check: it asks with SIGTERM,
 * polls until the process is gone, then forces it with SIGKILL.
 */
#include "platform/process/LinuxOwnProgramProcesses.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kTermWaitMs = 3000;
constexpr int kKillWaitMs = 3000;
constexpr const char kDeletedSuffix[] = " (deleted)";

// The file a live process runs; empty for a zombie, a vanished id or one we may not inspect.
QString ExecutableOf(qint64 pid)
{
    const QByteArray link = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
    // readlink cuts a long path without an error, so a completely filled buffer counts as unknown.
    if (length <= 0 || length >= target.size()) {
        return QString();
    }
    target.truncate(static_cast<int>(length));
    QString path = QString::fromLocal8Bit(target);
    // A copy started before its file was rebuilt still counts as that program.
    if (path.endsWith(QLatin1String(kDeletedSuffix))) {
        // The array size includes the terminating zero, hence minus one: 10 characters go.
        path.chop(static_cast<int>(sizeof(kDeletedSuffix) - 1));
    }
    return path;
}

bool OwnedByCurrentUser(qint64 pid)
{
    struct stat info = {};
    const QByteArray entry = QByteArray("/proc/") + QByteArray::number(pid);
    return ::stat(entry.constData(), &info) == 0 && info.st_uid == ::getuid();
}

bool WaitUntilGone(IOwnProgramProcesses& processes, qint64 pid, const QString& program, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Checked before the deadline, so even a zero timeout looks once. An id taken over by another
    // program also counts as gone.
    while (processes.IsRunning(pid, program)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

} // namespace

qint64 LinuxOwnProgramProcesses::Start(const QString& program, const QStringList& arguments, QString& error)
{
    const QFileInfo file(program);
    if (!file.exists()) {
        error = QStringLiteral("no such file");
        return -1;
    }
    if (!file.isFile() || !file.isExecutable()) {
        error = QStringLiteral("not an executable file");
        return -1;
    }
    qint64 pid = -1;
    // The absolute path keeps a bare file name from being searched for in PATH.
    if (!QProcess::startDetached(file.absoluteFilePath(), arguments, QString(), &pid) || pid <= 0) {
        error = QStringLiteral("the program could not be started");
        return -1;
    }
    return pid;
}

bool LinuxOwnProgramProcesses::IsRunning(qint64 pid, const QString& program) const
{
    // Ids of zero or below are refused because kill would take them as process groups.
    if (pid <= 0 || !OwnedByCurrentUser(pid)) {
        return false;
    }
    const QString expected = QFileInfo(program).canonicalFilePath();
    const QString running = ExecutableOf(pid);
    // The canonical path is empty once the file is deleted; the absolute path can then still
    // match.
    return !running.isEmpty() && (running == expected || running == QFileInfo(program).absoluteFilePath());
}

bool LinuxOwnProgramProcesses::End(qint64 pid, const QString& program)
{
    // Whatever IsRunning does not recognise counts as ended and gets no signal.
    if (!IsRunning(pid, program)) {
        return true;
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Each of the two waits can take 3000 ms, so a stubborn process blocks the caller for about
    // six seconds.
    if (WaitUntilGone(*this, pid, program, kTermWaitMs)) {
        return true;
    }
    qWarning() << "Process" << pid << "did not end when asked; forcing it";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (WaitUntilGone(*this, pid, program, kKillWaitMs)) {
        return true;
    }
    qWarning() << "Process" << pid << "still runs" << program;
    return false;
}

IOwnProgramProcesses& GetSystemOwnProgramProcesses()
{
    static LinuxOwnProgramProcesses processes;
    return processes;
}
