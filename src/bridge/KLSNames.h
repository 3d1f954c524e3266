#pragma once

#include <QString>

#include <string>

class DatasheetLocalizer;

namespace Halyx {
class ISensor;
}

// How the bridge names sensors, measurements, units and interface icons for the page. The built-in
// sensor ids take their names from the language string dictionary, everything else from the datasheet
// string localizer and the hardware resource strings. Texts are UTF-8; an empty text means no name and
// the caller picks its own fallback. Keeps no state: callable from the data-engine worker and from
// request workers.
class KLSNames
{
public:
    // Names through the process-wide localizer, or through the given one (not owned).
    KLSNames();
    explicit KLSNames(DatasheetLocalizer& localizer);

    std::string GetSensorName(int sensorId) const;
    // The name of a measurement (its id within the sensor) of a sensor id.
    std::string GetBuiltInMeasurementName(int sensorId, int measurementId) const;
    // The name of a hardware unit code; translationKey gets the string id the page can look up itself
    // (0 when there is none).
    std::string GetUnitName(int unitCode, int& translationKey) const;

    // The sensor's name with the place it sits: its channel label, or its device's label.
    std::string GetQualifiedSensorName(const Halyx::ISensor* sensor) const;
    // The place part of the qualified name alone (", Ch 2", ", Kitchen"); empty when there is none.
    static QString GetSensorLocationLabel(const Halyx::ISensor* sensor);

    // The page-relative picture of an interface type ("./images/…"); empty when it has none.
    static QString GetInterfaceIconName(int interfaceType, int interfaceSubType);

private:
    DatasheetLocalizer& mLocalizer;
};
