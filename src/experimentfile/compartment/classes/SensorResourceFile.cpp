#include "experimentfile/compartment/classes/SensorResourceFile.h"

#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZString.h"

#include <memory>

namespace {

constexpr quint16 kSensorTag = 1;
constexpr quint16 kNameTag = 2;
constexpr quint16 kResourcePathTag = 8;

} // namespace

int ReadSensorResourceFile(const QString& path, std::vector<SensorResourceEntry>& sensors)
{
    Compartment root;
    if (root.OpenFile(path, false) != 0) {
        return root.GetStatus() != 0 ? root.GetStatus() : Compartment::StatusStream;
    }
    // The records present bound the loop, whatever the file claims elsewhere.
    const quint32 present = root.CountRecords(kSensorTag);
    for (quint32 occurrence = 1; occurrence <= present; ++occurrence) {
        std::unique_ptr<Compartment> entry(root.ReadCompartment(kSensorTag, static_cast<int>(occurrence)));
        if (!entry) {
            return root.GetStatus();
        }
        ZString name;
        ZString resourcePath;
        entry->ReadString(kNameTag, name);
        entry->ClearStatus();
        entry->ReadString(kResourcePathTag, resourcePath);
        sensors.push_back({name.Text(), resourcePath.Text()});
    }
    return 0;
}
