#pragma once

#include "hardware/interfaces/modulon/ModulonInterface.h"

// The handheld datalogger: a sensor-bus interface that also keeps experiment files in the experiments
// folder of each of its two volumes ("__ram" and "__flash"). Device paths use backslashes and begin with
// two of them; an experiment has no extension on the device and ".drx" on the computer. Every file
// operation fails, or lists nothing, without a device.
class DRXInterface : public ModulonInterface
{
public:
    DRXInterface();
    ~DRXInterface() override;

    // Reads the listings of the root and of both experiments folders; the device expects it before a
    // transfer.
    void ScanRemoteFolders() override;
    // Appends the names in the volume's experiments folder (at most 200).
    void ListRemoteExperiments(const QString& volume, QStringList& names) override;
    // Copies the experiment into localFolder\name.drx, or into localFolder itself when appendName is
    // false; an existing local file is replaced only by a complete copy.
    bool DownloadRemoteExperiment(const QString& volume, const QString& name, const QString& localFolder,
                                  bool appendName) override;
    // Copies localFolder\fileName (a ".drx" file) to the volume, replacing the experiment of that name.
    // An empty local file leaves an empty experiment and gives false.
    bool UploadRemoteExperiment(const QString& volume, const QString& fileName,
                                const QString& localFolder) override;
    bool DeleteRemoteExperiment(const QString& volume, const QString& name) override;
    QString MakeLocalExperimentPath(const QString& localFolder, const QString& name) const override;
    // The device path for a ".drx" file name; empty for any other name.
    QString MakeRemoteExperimentPath(const QString& volume, const QString& fileName) const override;
    bool RemoteFileExists(const QString& path) override;

    // The volume's experiments folder; empty for a volume that is not a plain name (or empty, the
    // root's own folder).
    static QString RemoteFolder(const QString& volume);
};
