#pragma once

#include "platform/process/OwnProgramProcesses.h"

// Starts with QProcess::startDetached; recognises a process by the owner and the executable link
// of its /proc entry; ends it with SIGTERM, then SIGKILL, each followed by a bounded wait.
class LinuxOwnProgramProcesses : public IOwnProgramProcesses
{
public:
    qint64 Start(const QString& program, const QStringList& arguments, QString& error) override;
    bool IsRunning(qint64 pid, const QString& program) const override;
    bool End(qint64 pid, const QString& program) override;
};
