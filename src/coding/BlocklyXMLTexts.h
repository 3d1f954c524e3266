#pragma once

#include <QLatin1String>

// The element, attribute and value texts of a block program file, shared by its writer and its reader
// so that the two cannot drift apart.
namespace BlocklyXMLTexts {

// The format version this program writes; a file with a greater one is newer.
constexpr QLatin1String kFormatVersion("1.1");
constexpr QLatin1String kDocument("korvo-exported-code");
constexpr QLatin1String kVersion("version");
constexpr QLatin1String kProgram("xml");
constexpr QLatin1String kHardwareDescriptor("hardware-descriptor");
constexpr QLatin1String kTextCodeOutputs("text-code-outputs");
constexpr QLatin1String kNumericCodeOutputs("numeric-code-outputs");
constexpr QLatin1String kCodeOutput("CodeOutput");
constexpr QLatin1String kDataSource("DataSource");
constexpr QLatin1String kDataMeasSourceType("DataMeasSourceType");
constexpr QLatin1String kMeasurementIsVirtual("MeasurementIsVirtual");
constexpr QLatin1String kLongName("LongName");
constexpr QLatin1String kInvalidMeasurement("InvalidMeas");
constexpr QLatin1String kEuid("EUID");
constexpr QLatin1String kInterfaceEuid("IEUID");
constexpr QLatin1String kSensorEuid("SEUID");
constexpr QLatin1String kChannel("Channel");
constexpr QLatin1String kTrue("TRUE");
constexpr QLatin1String kFalse("FALSE");
// The attribute of a block field that names it.
constexpr QLatin1String kName("name");

// The descriptions of hardware objects, which the hardware matcher reads back.
constexpr QLatin1String kInterface("Interface");
constexpr QLatin1String kAccessory("HWAccessory");
constexpr QLatin1String kSensor("Sensor");
constexpr QLatin1String kMeasurement("Measurement");
constexpr QLatin1String kOutput("Output");
constexpr QLatin1String kType("Type");
constexpr QLatin1String kSubType("SubType");
constexpr QLatin1String kAccessoryDeviceType("AccessoryDeviceType");
constexpr QLatin1String kId("ID");

} // namespace BlocklyXMLTexts
