#pragma once

#include "support/WaitFor.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A program the test starts and talks to through its output lines.
class ChildProcess
{
public:
    explicit ChildProcess(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        mProcess.setProgram(program);
        mProcess.setArguments(arguments);
        mProcess.setProcessEnvironment(environment);
        QObject::connect(&mProcess, &QProcess::readyReadStandardOutput,
                         [this] { mOutput += QString::fromUtf8(mProcess.readAllStandardOutput()); });
        QObject::connect(&mProcess, &QProcess::readyReadStandardError,
                         [this] { mErrors += QString::fromUtf8(mProcess.readAllStandardError()); });
        mProcess.start();
    }
    ~ChildProcess()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }

    bool WaitForOutput(const QString& text, int timeoutMs = 10000)
    {
        return WaitFor([&] { return mOutput.contains(text); }, timeoutMs);
    }
    bool WaitForError(const QString& text, int timeoutMs = 10000)
    {
        return WaitFor([&] { return mErrors.contains(text); }, timeoutMs);
    }
    bool WaitForExit(int timeoutMs = 10000)
    {
        return WaitFor([&] { return mProcess.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int ExitCode() const { return mProcess.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return mProcess.exitStatus(); }
    const QString& Output() const { return mOutput; }
    const QString& Errors() const { return mErrors; }
    qint64 Pid() const { return mProcess.processId(); }
    void Kill() { mProcess.kill(); }
    void Terminate() { mProcess.terminate(); }

private:
    QProcess mProcess;
    QString mOutput;
    QString mErrors;
};

// The bytes of a file a child process wrote; empty when it is missing.
inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
