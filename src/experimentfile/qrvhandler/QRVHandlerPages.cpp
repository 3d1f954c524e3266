#include "experimentfile/QRVHandler.h"

int QRVHandler::resolveMeasurementIndex(qint32 measurementId, const std::string& name, int notFound) const
{
    int index = notFound;
    const auto range = mMeasurementIndexMap.equal_range(measurementId);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second.first == name) {
            index = entry->second.second;
            break;
        }
    }
    // The built-in "Time" and "Index" entries are always published first, whatever the map says.
    if (measurementId == 7) {
        return 0;
    }
    if (measurementId == 8) {
        return 1;
    }
    return index;
}
