#pragma once

#include <QString>

#include <utility>
#include <QtGlobal>

// The process id of the companion copy that this user's program started, kept in the user's runtime
// folder, so a copy that outlived a crashed program can be ended at the next start.
class ProgramPidFile
{
public:
    explicit ProgramPidFile(QString path) : mPath(std::move(path)) {}
    // "<program name>.pid" in the user's runtime folder.
    static QString DefaultPath(const QString& programName);

    const QString& Path() const { return mPath; }
    // The recorded id; -1 when there is no file or it holds no plain positive number.
    qint64 Read() const;
    bool Write(qint64 pid) const;
    void Remove() const;

private:
    QString mPath;
};
