/*
 * Keeps one process-wide set of names, folders and a cache flag behind a single read-write lock.
 * The public getters and setters go through Read and Write, which hold the lock for one field at a
 * time and pass values by copy. Two getters called in a row can therefore see values from before
 * and after a change. The path setters log after the lock has been released.
 */
#include "core/settings/ApplicationPaths.h"

#include <QDebug>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace {

// The lock guards the other fields; reach them through Read and Write, not directly.
struct PathValues
{
    QReadWriteLock lock;
    QString applicationName;
    QDir stagingFolder;
    QString commonResourcePath;
    QDir resourcePath;
    QDir commonAppPath;
    bool removeCacheFilesOnDestroy = true;
};

PathValues& Values()
{
    // Built on first call, which C++ makes thread-safe, so static initialisers in other files can
    // use these functions too.
    static PathValues values;
    return values;
}

// Returns by value on purpose: the copy is made before the locker is destroyed, whereas a
// reference would be used after the lock is gone.
template <typename T> T Read(T PathValues::*member)
{
    PathValues& v = Values();
    QReadLocker locker(&v.lock);
    return v.*member;
}

template <typename T> void Write(T PathValues::*member, const T& value)
{
    PathValues& v = Values();
    QWriteLocker locker(&v.lock);
    v.*member = value;
}

} // namespace

QString GetApplicationName()
{
    return Read(&PathValues::applicationName);
}

void SetApplicationName(const QString& name)
{
    Write(&PathValues::applicationName, name);
}

void SetExperimentStagingPath(const QDir& folder)
{
    Write(&PathValues::stagingFolder, folder);
    qDebug() << "Experiment Staging Path" << folder.absolutePath();
}

QDir GetExperimentStagingPath()
{
    return Read(&PathValues::stagingFolder);
}

void CreateStagingSubfolders()
{
    // The staging folder itself may not exist yet (a session's workbook before its first save):
    // without it the run caches cannot open their files.
    const QDir staging = GetExperimentStagingPath();
    for (int kind : {kStagingData, kStagingImages, kStagingVideos, kStagingSprites}) {
        // mkpath also creates missing parents and succeeds on an existing folder, so repeated
        // calls do no harm.
        staging.mkpath(GetStagingSubfolderName(kind));
    }
}

QString GetStagingSubfolderName(int kind)
{
    switch (kind) {
    case kStagingImages:
        return QStringLiteral("images");
    case kStagingData:
        return QStringLiteral("data");
    case kStagingVideos:
        return QStringLiteral("videos");
    case kStagingSprites:
        return QStringLiteral("sprites");
    default:
        return QString();
    }
}

// An unknown kind has an empty name, so the result is then the staging folder itself.
QDir GetExperimentStagingSubfolder(int kind)
{
    return QDir(GetExperimentStagingPath().absolutePath() + QDir::separator() +
                GetStagingSubfolderName(kind));
}

QString GetStagingRelativePath(int kind, const QString& fileName)
{
    // The separator is the platform's own: kind 2 with "run.dat" gives "data\run.dat" on Windows
    // and "data/run.dat" elsewhere.
    return GetStagingSubfolderName(kind) + QDir::separator() + fileName;
}

QString GetCommonResourcePath()
{
    return Read(&PathValues::commonResourcePath);
}

void SetCommonResourcePath(const QString& path)
{
    Write(&PathValues::commonResourcePath, path);
    qDebug() << "Common Resource Path" << path;
}

QDir GetResourcePath()
{
    return Read(&PathValues::resourcePath);
}

void SetResourcePath(const QDir& folder)
{
    Write(&PathValues::resourcePath, folder);
    qDebug() << "Resource Path" << folder.absolutePath();
}

void SetCommonAppPath(const QDir& folder)
{
    Write(&PathValues::commonAppPath, folder);
    qDebug() << "Common App Path" << folder.absolutePath();
}

bool GetRemoveCacheFilesOnDestroy()
{
    return Read(&PathValues::removeCacheFilesOnDestroy);
}

void SetRemoveCacheFilesOnDestroy(bool remove)
{
    Write(&PathValues::removeCacheFilesOnDestroy, remove);
}

bool IsRelayStartedExternally()
{
    return false;
}
