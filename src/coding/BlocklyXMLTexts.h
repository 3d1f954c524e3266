#pragma once

#include "core/strings/Latin1Literal.h"

#include <QLatin1String>

// The element, attribute and value texts of a block program file, shared by its writer and its reader
// so that the two cannot drift apart.
namespace BlocklyXMLTexts {

// The format version this program writes; a file with a greater one is newer.
constexpr QLatin1String kFormatVersion = Latin1Literal("1.1");
constexpr QLatin1String kDocument = Latin1Literal("korvo-exported-code");
constexpr QLatin1String kVersion = Latin1Literal("version");
constexpr QLatin1String kProgram = Latin1Literal("xml");
constexpr QLatin1String kHardwareDescriptor = Latin1Literal("hardware-descriptor");
constexpr QLatin1String kTextCodeOutputs = Latin1Literal("text-code-outputs");
constexpr QLatin1String kNumericCodeOutputs = Latin1Literal("numeric-code-outputs");
constexpr QLatin1String kCodeOutput = Latin1Literal("CodeOutput");
constexpr QLatin1String kDataSource = Latin1Literal("DataSource");
constexpr QLatin1String kDataMeasSourceType = Latin1Literal("DataMeasSourceType");
constexpr QLatin1String kMeasurementIsVirtual = Latin1Literal("MeasurementIsVirtual");
constexpr QLatin1String kLongName = Latin1Literal("LongName");
constexpr QLatin1String kInvalidMeasurement = Latin1Literal("InvalidMeas");
constexpr QLatin1String kEuid = Latin1Literal("EUID");
constexpr QLatin1String kInterfaceEuid = Latin1Literal("IEUID");
constexpr QLatin1String kSensorEuid = Latin1Literal("SEUID");
constexpr QLatin1String kChannel = Latin1Literal("Channel");
constexpr QLatin1String kTrue = Latin1Literal("TRUE");
constexpr QLatin1String kFalse = Latin1Literal("FALSE");
// The attribute of a block field that names it.
constexpr QLatin1String kName = Latin1Literal("name");

// The descriptions of hardware objects, which the hardware matcher reads back.
constexpr QLatin1String kInterface = Latin1Literal("Interface");
constexpr QLatin1String kAccessory = Latin1Literal("HWAccessory");
constexpr QLatin1String kSensor = Latin1Literal("Sensor");
constexpr QLatin1String kMeasurement = Latin1Literal("Measurement");
constexpr QLatin1String kOutput = Latin1Literal("Output");
constexpr QLatin1String kType = Latin1Literal("Type");
constexpr QLatin1String kSubType = Latin1Literal("SubType");
constexpr QLatin1String kAccessoryDeviceType = Latin1Literal("AccessoryDeviceType");
constexpr QLatin1String kId = Latin1Literal("ID");

} // namespace BlocklyXMLTexts
