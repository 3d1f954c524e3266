#pragma once

#include "core/json/Json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the quick-start list asks about the hardware connected now.
class IQuickStartHardware
{
public:
    virtual ~IQuickStartHardware() = default;
    // A live sensor sits on an interface of the type.
    virtual bool IsInterfaceTypeInUse(int32_t interfaceType) const = 0;
    // The hardware root lists an interface of the type.
    virtual bool IsInterfaceTypeConnected(int32_t interfaceType) const = 0;
    // A live, active sensor of the id on an interface of the type (-1701: any interface).
    virtual bool HasSensorOnInterfaceType(int32_t sensorId, int32_t interfaceType) const = 0;
    // A live sensor on an interface of the type has a measurement of that number.
    virtual bool HasMeasurementOnInterfaceType(int32_t interfaceType, int32_t measurementId) const = 0;
    // A connected accessory of the type.
    virtual bool HasAccessoryOfType(int32_t accessoryType) const = 0;
};

// The labs of the index text ("quickStart.json") that fit the hardware and whose files exist in the
// labs folder, as the page lists them: {"fileName", "fullFilePath", "title", "tooltip" (when not
// empty), "deviceID"}. An index that does not parse, holds no "QuickStart" array or has an entry or
// item that is not an object gives the empty array (the last two logged); a file name that leads out
// of the labs folder is left out and logged.
JsonValue SelectQuickStartLabs(std::string_view indexText, const std::string& labsFolder,
                               const IQuickStartHardware& hardware,
                               const std::function<std::string(int32_t)>& localizedString);

// The list for the page: the bundle's index, the labs in the user's experiments folder, the bridge's
// view of the hardware and the localized strings.
JsonValue GetQuickStartLabList();
