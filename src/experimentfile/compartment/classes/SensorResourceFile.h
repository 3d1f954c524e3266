#pragma once

#include <QString>

#include <vector>

// The sensor resource file of the datasheet folder: one nested compartment per sensor under tag 1 with
// its name (tag 2) and resource path (tag 8).
struct SensorResourceEntry
{
    QString name;
    QString resourcePath;
};

// Reads every sensor entry in file order until one is missing; an entry without a name or path keeps it
// empty. 0, or the root's status when the file cannot be opened or a nested entry cannot be read (the
// entries read before it are kept).
int ReadSensorResourceFile(const QString& path, std::vector<SensorResourceEntry>& sensors);
