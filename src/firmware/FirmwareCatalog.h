#pragma once

#include "drivers/api/FirmwareComponent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// One row of the firmware catalogue: a component id, its image file, its display name, and the shipped
// version with the optional range, each packed as major << 16 | minor.
struct FirmwareCatalogEntry
{
    int32_t id = 0;
    const char* file = "";
    const char* displayName = "";
    uint32_t available = 0;
    uint32_t optionalFrom = 0;
    uint32_t optionalTo = 0;
};

// The process's one firmware catalogue, with the shipped versions read from the firmware folder's
// "versions.txt". Rows are looked up by copy under a lock, so a reader never sees a row half written.
class FirmwareCatalog
{
public:
    static constexpr int kRowCount = 142;
    // versions.txt is read whole; a larger file is refused and the catalogue keeps its versions.
    static constexpr qint64 kMaxVersionListBytes = 1 << 20;

    // Fills the shipped versions from ZHWResourceInfo's firmware folder; does nothing once they are read.
    static void ReadVersionList();
    // The same from a folder path (ending in "/") or from the text of a version list.
    static void ReadVersionListFromFolder(const QString& folder);
    static void ReadVersionListFromText(const QByteArray& text);
    // Back to the versions of the start (all 0, the datasheets 1.0); for tests and tools.
    static void Reset();

    // The first row with this id.
    static std::optional<FirmwareCatalogEntry> FindCatalogEntry(int32_t id);
    // Row n in table order (0 to kRowCount - 1).
    static FirmwareCatalogEntry RowAt(int index);

    // The token rule of the version list: "x:4.2" gives 4 << 16 | 2; text that is no number counts 0.
    static uint32_t PackVersionToken(const QString& token);
    static FirmwareVersion Unpack(uint32_t packed);
};

bool IsVersionEqual(const FirmwareVersion& a, const FirmwareVersion& b);
bool IsVersionOlder(const FirmwareVersion& a, const FirmwareVersion& b);
bool IsVersionNewer(const FirmwareVersion& a, const FirmwareVersion& b);
bool IsVersionNotOlder(const FirmwareVersion& a, const FirmwareVersion& b);
bool IsVersionNotNewer(const FirmwareVersion& a, const FirmwareVersion& b);
// +1 when the version is newer than the dotted text, -1 when older, 0 when equal.
int CompareWithText(const FirmwareVersion& version, const QString& text);

// The device's version lies in the component's optional range.
bool IsOptional(const FirmwareComponent& component);
// Older than shipped and not optional.
bool IsUpdateDue(const FirmwareComponent& component);

// A device's build-date text from its month on, with the spaces and colons of a packed form put in:
// "Jan52015103015" gives "Jan 5 2015 10:30:15". Empty when the text names no month.
QString NormaliseFirmwareDate(const QString& text);
