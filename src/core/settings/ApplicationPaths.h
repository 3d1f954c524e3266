#pragma once

#include <QDir>
#include <QString>

// The process-wide names and folders that the rest of the system asks for: the application name used
// in file names, the experiment staging folder and its subfolders, the resource paths, two flags.
// Set during start-up, the engine start and when a workbook's working folder changes; read from any
// thread (a lock keeps each read whole).

QString GetApplicationName();
void SetApplicationName(const QString& name);

// Staging subfolder kinds.
enum StagingSubfolder
{
    kStagingImages = 1,
    kStagingData = 2,
    kStagingVideos = 3,
    kStagingSprites = 4,
};

// Stores the folder and logs "Experiment Staging Path" with its absolute path.
void SetExperimentStagingPath(const QDir& folder);
QDir GetExperimentStagingPath();
// Creates "data", "images", "videos" and "sprites" in the staging folder; failures pass silently.
void CreateStagingSubfolders();
// "images", "data", "videos", "sprites" for kinds 1-4; empty for any other kind.
QString GetStagingSubfolderName(int kind);
QDir GetExperimentStagingSubfolder(int kind);
// Subfolder name, separator, file name: the reference stored inside the experiment.
QString GetStagingRelativePath(int kind, const QString& fileName);

QString GetCommonResourcePath();
void SetCommonResourcePath(const QString& path);
QDir GetResourcePath();
void SetResourcePath(const QDir& folder);
// Stores the common application folder and logs "Common App Path" with its absolute path.
void SetCommonAppPath(const QDir& folder);

// When true (the default), a data cache deletes its backing file when it is destroyed.
bool GetRemoveCacheFilesOnDestroy();
void SetRemoveCacheFilesOnDestroy(bool remove);
// Always false: the Bluetooth LE relay program is started by this program.
bool IsRelayStartedExternally();
