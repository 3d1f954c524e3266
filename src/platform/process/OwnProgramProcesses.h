#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Starts a companion program of ours detached and ends it again by process id. A process is only
// ever ended while that id still runs that program file for the current user, so a recycled id or
// another user's process is never touched.
class IOwnProgramProcesses
{
public:
    virtual ~IOwnProgramProcesses() = default;
    // Starts the program with the arguments, in the current folder and environment; its process id,
    // or -1 with the reason in error.
    virtual qint64 Start(const QString& program, const QStringList& arguments, QString& error) = 0;
    // Whether pid is a live process of the current user that runs the given program file.
    virtual bool IsRunning(qint64 pid, const QString& program) const = 0;
    // Ends pid if IsRunning (asks first, then forces); true once it no longer runs that program.
    virtual bool End(qint64 pid, const QString& program) = 0;
};

// This system's implementation; process-wide, never null.
IOwnProgramProcesses& GetSystemOwnProgramProcesses();
