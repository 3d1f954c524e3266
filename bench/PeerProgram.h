#pragma once

// A peer program (zip, unzip) run beside our side: it never waits for an answer, and a run that does not
// end within its bound is killed and counts as failed.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>

// Runs `name` in `folder` with no input and its standard output dropped (its errors go to ours). An
// empty answer means it ran to its end within `boundMs` with an exit code of at most `allowedExitCode`.
inline std::string RunPeerProgram(const QString& name, const QStringList& arguments, const QString& folder,
                                  int boundMs, int allowedExitCode = 0)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        return name.toStdString() + " is not installed (Debian package " + name.toStdString() + ")";
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(boundMs)) {
        return name.toStdString() + " did not start";
    }
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished(-1);
        return name.toStdString() + " did not end within " + std::to_string(boundMs / 1000) + " s";
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        return name.toStdString() + " did not run to its end";
    }
    if (process.exitCode() > allowedExitCode) {
        return name.toStdString() + " failed with exit code " + std::to_string(process.exitCode());
    }
    return {};
}
