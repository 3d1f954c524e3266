// Version lists of any content: the catalogue reads them without a crash, a second list never changes
// a catalogue that already has the first row's version, and every row stays comparable.
#include "firmware/FirmwareCatalog.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    FirmwareCatalog::Reset();
    FirmwareCatalog::ReadVersionListFromText(text);
    const bool firstRead = FirmwareCatalog::RowAt(0).available != 0;
    FirmwareCatalogEntry before[FirmwareCatalog::kRowCount];
    for (int i = 0; i < FirmwareCatalog::kRowCount; ++i) {
        before[i] = FirmwareCatalog::RowAt(i);
    }
    FirmwareCatalog::ReadVersionListFromText("Cordix.hex 1.1 -opt-all:1.0\nRoamex.hex 9.9\n");
    for (int i = 0; i < FirmwareCatalog::kRowCount; ++i) {
        const FirmwareCatalogEntry row = FirmwareCatalog::RowAt(i);
        if (firstRead &&
            (row.available != before[i].available || row.optionalFrom != before[i].optionalFrom ||
             row.optionalTo != before[i].optionalTo)) {
            std::abort();
        }
        FirmwareComponent component;
        component.current = FirmwareCatalog::Unpack(row.optionalFrom);
        component.available = FirmwareCatalog::Unpack(row.available);
        component.optionalFrom = component.current;
        component.optionalTo = FirmwareCatalog::Unpack(row.optionalTo);
        // A device at the start of a non-empty range is inside it.
        const bool emptyRange = component.optionalFrom.major == 0 && component.optionalFrom.minor == 0;
        const bool openOrAbove = (component.optionalTo.major == 0 && component.optionalTo.minor == 0) ||
                                 IsVersionNotNewer(component.current, component.optionalTo);
        if (IsOptional(component) != (!emptyRange && openOrAbove)) {
            std::abort();
        }
        if (IsUpdateDue(component) && IsOptional(component)) {
            std::abort();
        }
    }
    NormaliseFirmwareDate(QString::fromLatin1(text.left(64)));
    CompareWithText(FirmwareVersion{}, QString::fromLatin1(text.left(64)));
    FirmwareCatalog::Reset();
    return 0;
}
