#pragma once

#include <QString>

#include <cstdint>

// The hardware resource information, as far as the engine start and the datasheet database need it:
// where the datasheet database lies and the missing forms of its names. String files, pictures and
// name indexes come with the resource strings themselves.
class ZHWResourceInfo
{
public:
    static ZHWResourceInfo* GetInstance();

    // The common resource folder, "/", the datasheet folder name and "/".
    QString GetDatasheetFolder() const;

    // Rebuilds the string maps after the datasheet document is loaded.
    void ReloadStrings();
    // Stands around a tag that has no string; "?" until the bridge empties it.
    void SetMissingMarker(const QString& marker);

    // The marker, the tag, "%1" and the marker.
    QString GetSensorString(const QString& tag) const;
    // Empty for an empty tag, else the tag between two markers.
    QString GetMeasurementString(const QString& tag) const;
    // Empty for 0, -1 and the special codes; the unit's tag between markers, or for a code without a
    // unit the marker, "unit", the group, ":", the index and the marker.
    QString GetUnitName(int32_t code) const;

private:
    friend struct DatasheetSingletons;
    ZHWResourceInfo() = default;

    QString Marked(const QString& tag) const;

    QString mDatasheetFolderName = QStringLiteral("Sensors");
    QString mMissingMarker = QStringLiteral("?");
};
