/*
 * Answers the page's requests about devices: wireless discovery, listing, connecting, remote
 * logging, the sensors of an interface and the displays the hardware allows. A request enters
 * through the method table at the end, reads its parameters with the RequestParams helpers, acts
 * on the KorvoHardware root or on an interface found by its EUID, and leaves its answer in the
 * response. Listed devices are named by a number computed from their name, so connecting lists the
 * devices again and compares numbers; later requests name the interface by EUID. The only state
 * kept here is the flag for a started discovery.
 */
#include "handlers/sensors/SensorHandlerDevices.h"
#include "handlers/outputs/RovanAccessoryHandler.h"

#include "bridge/KLSSigGenOutput.h"
#include "bridge/KorvoLibShim.h"
#include "core/ids/SharedEnums.h"
#include "core/requests/RequestParams.h"
#include "core/xml/OutsideXml.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "handlers/sensors/QuickStartLabs.h"
#include "handlers/sensors/SensorHandlerMethods.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/AvailableDevice.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QByteArray>
#include <QDebug>
#include <QDomDocument>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <cmath>
#include <iterator>

// For example "AB-1234567" becomes "AB1234567", whose last six characters give 234567 and whose
// character codes add up to 495, so the number is 234567 + 495 * 65536 = 32674887. Listing,
// connecting and the device information must all use this one function, or the page's number would
// no longer find its device.
uint32_t DeviceIdFromName(const QString& name)
{
    // The length is taken before the dashes go, so fewer than six characters may remain below;
    // right(6) then returns what there is, and an empty rest counts as no number.
    if (name.size() < 7) {
        return 0;
    }
    QString plain = name;
    plain.remove(QLatin1Char('-'));
    const QString digits = plain.right(6);
    bool allDigits = !digits.isEmpty();
    for (const QChar c : digits) {
        allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    // Six decimal digits at most fit 32 bits, so the conversion cannot overflow; leading zeros are
    // dropped, "000123" gives 123.
    uint32_t id = allDigits ? digits.toUInt() : 0;
    for (const QChar c : plain) {
        id += static_cast<uint32_t>(c.unicode()) * 65536u;
    }
    return id;
}

namespace {

using namespace RequestParams;

// Set once the page started wireless discovery; only the two discovery requests change it.
std::atomic<bool> gDiscoveryStarted{false};

KorvoHardware* Root()
{
    return KorvoHardware::GetInstance();
}

// Both bounds are exclusive: 1025 to 1278 pass, 1024 and 1279 do not.
bool IsWirelessSensorType(int32_t type)
{
    return type > 1024 && type < 1279;
}

// QUuid::fromString reads the form with braces too, so the page can send a text from a reply back
// as "interfaceEUID".
QString EuidText(const QUuid& euid)
{
    return euid.toString(QUuid::WithBraces);
}

// A text that is no UUID names nothing, and neither does the null UUID.
Halyx::IInterface* FindInterfaceByText(const std::string& text)
{
    const QUuid euid = QUuid::fromString(QString::fromStdString(text));
    KorvoHardware* root = Root();
    return euid.isNull() || root == nullptr ? nullptr : root->FindInterfaceByUuid(euid);
}

// The interface named by the guarded key; null when the key is absent, not a string or names nothing.
Halyx::IInterface* GuardedInterface(const JsonValue& params, const char* key)
{
    const JsonValue* text = Optional(params, key, &JsonValue::is_string);
    return text != nullptr ? FindInterfaceByText(text->get<std::string>()) : nullptr;
}

// Logged data are present and their count is not zero; false when the status cannot be read.
bool ReadLoggedData(const Halyx::IInterface& interface, bool& hasData)
{
    KorvoBLEDriver* driver = interface.GetBLEDriver();
    bool logging = false;
    bool stored = false;
    int32_t points = 0;
    if (driver == nullptr || !driver->GetLogStatus(logging, stored, points)) {
        hasData = false;
        return false;
    }
    // The stored flag alone is not enough: stored with 0 points still reports no data.
    hasData = stored && points != 0;
    return true;
}

// Drops the difference between no data and an unreadable status, since ReadLoggedData sets false
// in both cases. DeviceInformation calls ReadLoggedData itself because it needs that difference.
bool HasLoggedData(const Halyx::IInterface& interface)
{
    bool hasData = false;
    ReadLoggedData(interface, hasData);
    return hasData;
}

// A type without a datasheet element, and an element whose attribute is absent or not an integer,
// count as not supporting logging, because toInt then gives 0.
bool DatasheetSupportsLogging(int32_t type)
{
    QDomElement element;
    const ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    return datasheets != nullptr && datasheets->GetInterfaceElement(type, element) &&
           element.attribute(QStringLiteral("SupportsLogging")).toInt() != 0;
}

// The key is left out rather than sent empty when the type has no icon.
void AddIconName(JsonValue& object, int32_t type, int32_t subtype)
{
    const QString icon = KorvoLibShim::GetInterfaceIconName(type, subtype);
    if (!icon.isEmpty()) {
        object["IconName"] = icon.toStdString();
    }
}

// The page's sample rates (per second) as periods in the unit the interface asks for; a rate that is
// not a positive number gives period 0, which the interface refuses. An element that is no number
// refuses the request.
QVector<double> PeriodsOf(const JsonValue& rates, const char* key, double unitsPerSecond)
{
    QVector<double> periods;
    for (const JsonValue& rate : rates) {
        if (!rate.is_number()) {
            throw RequestParamError(key, std::string(key) + " holds an element that is not a number");
        }
        const double value = rate.get<double>();
        // With 1e6 units a rate of 20 per second gives 50000, with 1.0 it gives 0.05. A refused
        // rate still takes its place as 0, so the periods stay in step with the page's rates. The
        // test for a positive value also keeps the division away from zero.
        periods.append(std::isfinite(value) && value > 0.0 ? unitsPerSecond / value : 0.0);
    }
    return periods;
}

// ---- Discovery and adapters ----

void ResetAdapters(RequestContext& c)
{
    c.response.result = true;
}

void HasWirelessDongle(RequestContext& c)
{
    c.response.result = Root() != nullptr && Root()->IsBLEDongleOpen();
}

// No interface family here keeps discovery running for its automatic reconnection.
bool IsDiscoveryRequiredForAutoConnect()
{
    return false;
}

void StartWirelessDiscovery(RequestContext& c)
{
    // A repeated start does not scan again. The flag is set only after a scan was really started,
    // so a request that came before the root existed can be followed by one that works.
    if (!gDiscoveryStarted.load() && Root() != nullptr) {
        Root()->StartWirelessScan();
        gDiscoveryStarted.store(true);
    }
    c.response.result = true;
}

void StopWirelessDiscovery(RequestContext& c)
{
    // The check answers false at present, so the scan is stopped and the flag cleared; clearing it
    // is what lets the next start request scan again.
    if (IsDiscoveryRequiredForAutoConnect()) {
        qInfo() << "SensorHandler:: Dont stop discovery because it is required for autoconnect";
    } else {
        if (Root() != nullptr) {
            Root()->StopWirelessScan();
        }
        gDiscoveryStarted.store(false);
        qInfo() << "SensorHandler:: Wireless discovery stopped";
    }
    c.response.result = true;
}

void IsBLEOnAndAuthorized(RequestContext& c)
{
    c.response.result = Root() != nullptr && Root()->IsBLERelayAvailable();
}

// ---- Devices ----

QVector<Halyx::AvailableDevice> DeviceEntries(int& firstOwnEntry)
{
    // Builds one list from two sources: first what the root enumerates, then the connected
    // interfaces of a wireless sensor type that have a BLE driver. With three enumerated devices
    // and one such interface, firstOwnEntry is 3 and the entry at index 3 is the interface's own.
    QVector<Halyx::AvailableDevice> devices;
    KorvoHardware* root = Root();
    if (root == nullptr) {
        firstOwnEntry = 0;
        return devices;
    }
    root->EnumerateAvailableDevices(nullptr, devices);
    // Has to be taken after the enumeration and before the loop appends, because GetDeviceList
    // tells the two sources apart by this index alone.
    firstOwnEntry = devices.size();
    for (Halyx::IInterface* interface : root->GetInterfaces()) {
        const int32_t type = interface->GetType();
        if (!IsWirelessSensorType(type) || !interface->IsConnected() ||
            interface->GetBLEDriver() == nullptr) {
            continue;
        }
        Halyx::AvailableDevice device;
        device.name = interface->GetConnectionName();
        device.interface = interface;
        device.interfaceType = type;
        device.interfaceSubType = interface->GetSubType();
        device.isLinked = true;
        device.isConnected = true;
        // Reads the log status through the interface's driver, which the test above has shown to
        // be there.
        device.hasLoggedData = HasLoggedData(*interface);
        devices.append(device);
    }
    return devices;
}

// Walks the entries by index, since the position relative to firstOwnEntry decides
// "IsConnectedViaUSB". The keys of an entry depend on its type, so a reader of the reply must
// expect some to be absent.
void GetDeviceList(RequestContext& c)
{
    int firstOwnEntry = 0;
    const QVector<Halyx::AvailableDevice> devices = DeviceEntries(firstOwnEntry);
    JsonValue list = JsonValue::array();
    for (int i = 0; i < devices.size(); ++i) {
        const Halyx::AvailableDevice& device = devices.at(i);
        const uint32_t deviceId = DeviceIdFromName(device.name);
        const int32_t type = device.interfaceType;
        // The number 0 comes from names shorter than seven characters, among others, and such
        // entries are not offered; type 20 is held back whatever its name.
        if (type == 20 || deviceId == 0) {
            continue;
        }
        JsonValue entry = JsonValue::object();
        entry["DisplayName"] = device.name.toStdString();
        entry["IsConnected"] = device.isConnected;
        entry["IsConnectedViaUSB"] = i >= firstOwnEntry;
        entry["DeviceId"] = deviceId;
        entry["RSSI"] = device.rssi;
        entry["distance"] = device.distance;
        entry["InterfaceType"] = type;
        entry["InterfaceSubType"] = device.interfaceSubType;
        entry["SupportsLogging"] = DatasheetSupportsLogging(type);
        AddIconName(entry, type, device.interfaceSubType);
        // Below 1024 only types 18 and 29 count as BLE devices outright, and type 22 only with a
        // signal strength other than 0. From 1024 on all do, and type 1024 itself still gets no
        // "HasLoggedData", as that test is strict.
        if (type < 1024) {
            entry["IsBLEDevice"] = type == 18 || type == 29 || (type == 22 && device.rssi != 0);
        } else {
            entry["originalName"] = device.name.toStdString();
            entry["updateAvailable"] = true;
            entry["IsBLEDevice"] = true;
            if (type > 1024) {
                entry["HasLoggedData"] = device.hasLoggedData;
            }
        }
        list.push_back(std::move(entry));
    }
    c.response.result = std::move(list);
}

void GetDeviceQuickStartList(RequestContext& c)
{
    c.response.result = GetQuickStartLabList();
}

// Shared by Connect and GetConnectedDeviceInfo, so both replies describe a device with the same
// keys. The caller passes the number: Connect the one the page asked for, the other the one
// computed from the connection name.
JsonValue DeviceInformation(const Halyx::IInterface& interface, uint32_t deviceId)
{
    const int32_t type = interface.GetType();
    const bool wireless = interface.IsWireless();
    const bool connected = interface.IsConnected();
    const UsbDriver* usb = interface.GetUsbDriver();
    // A USB driver that tunnels to the device over Bluetooth LE.
    const bool bleUsbDriver = usb != nullptr && usb->GetConnectionType() == 2;

    JsonValue info = JsonValue::object();
    info["InterfaceEUID"] = EuidText(interface.GetEUID()).toStdString();
    info["InterfaceType"] = type;
    info["InterfaceSubType"] = interface.GetSubType();
    info["DeviceId"] = deviceId;
    const bool supportsLogging = DatasheetSupportsLogging(type);
    info["SupportsLogging"] = supportsLogging;
    info["IsConnected"] = connected;
    // The first half is the same test by which DeviceEntries picks its own entries, so list and
    // information agree for those; keep the two in step. Type 29 has a rule of its own and counts
    // whenever it is not wireless.
    info["IsConnectedViaUSB"] =
        (IsWirelessSensorType(type) && connected && interface.GetBLEDriver() != nullptr) ||
        (type == 29 && !wireless);
    const QString firmware = interface.GetFirmwareVersion();
    info["FirmwareVersion"] = firmware.toStdString();
    info["ShowBattery"] = type >= 1024 && type != 1065;
    info["ConnectionDebugInfo"] = interface.GetStatistics().toStdString();
    const int32_t battery = interface.GetBatteryPercent();
    info["BatteryLevelPercent"] = battery;
    const bool batteryLow = interface.IsBatteryLow();
    info["IsBatteryLow"] = batteryLow;
    info["DisplayName"] = interface.GetConnectionName().toStdString();
    // Type 22 is judged here by the connection type of its USB driver, where the device list goes
    // by the signal strength, which an interface does not supply in this code.
    info["IsBLEDevice"] =
        type >= 1024 || type == 18 || (type == 29 && wireless) || (type == 22 && bleUsbDriver);
    AddIconName(info, type, interface.GetSubType());
    bool hasData = false;
    // An unreadable status leaves the key out, so the page can tell unknown from no data; the
    // device list gives false for both.
    if (ReadLoggedData(interface, hasData)) {
        info["HasLoggedData"] = hasData;
    }
    qDebug().noquote() << QStringLiteral("SupportsLogging: %1, firmware: %2, battery: %3, IsBatteryLow: %4")
                              .arg(supportsLogging ? QStringLiteral("true") : QStringLiteral("false"),
                                   firmware)
                              .arg(battery)
                              .arg(batteryLow ? QStringLiteral("true") : QStringLiteral("false"));
    return info;
}

// The page's number for a device: truncated to 64 bits, of which the low 32 are compared. A number
// beyond 64 bits names no device.
bool DeviceIdOfNumber(double number, uint32_t& id)
{
    // The bounds lie just inside the signed 64-bit range of about 9.22e18, because converting a
    // double outside that range is undefined in C++. Within it the fraction is cut and the low 32
    // bits stay: 4294967301.7 gives 5 and -1 gives 4294967295.
    if (!std::isfinite(number) || number <= -9.2e18 || number >= 9.2e18) {
        return false;
    }
    id = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number)));
    return true;
}

// Lists the devices afresh, so it does not depend on an earlier "getDeviceList". The reply has
// three forms: the full information when connected, name and state when the attempt failed, and
// the state alone when no device has the number.
void Connect(RequestContext& c)
{
    uint32_t wanted = 0;
    const bool valid = DeviceIdOfNumber(NumberOr(c.params, "deviceId", 0.0), wanted);
    int firstOwnEntry = 0;
    const QVector<Halyx::AvailableDevice> devices =
        valid ? DeviceEntries(firstOwnEntry) : QVector<Halyx::AvailableDevice>();
    JsonValue result = JsonValue::object();
    bool connected = false;
    for (const Halyx::AvailableDevice& device : devices) {
        if (DeviceIdFromName(device.name) != wanted) {
            continue;
        }
        // The root needs no test here: without one DeviceEntries returns an empty list and the
        // loop body is not reached. The interface is obtained first and then told to connect by
        // the same name; both steps must succeed.
        Halyx::IInterface* interface = Root()->ConnectWirelessDevice(
            device.interfaceType, device.interfaceSubType, device.name, false, 0);
        connected = interface != nullptr && interface->ConnectTo(device.name);
        if (connected) {
            result = DeviceInformation(*interface, wanted);
        } else {
            result["DisplayName"] = device.name.toStdString();
        }
        // Only the first entry with the wanted number is tried, even when its connection fails.
        break;
    }
    // Written last, so the outcome of ConnectTo replaces the "IsConnected" that DeviceInformation
    // read from the interface.
    result["IsConnected"] = connected;
    c.response.result = std::move(result);
}

void GetConnectedDeviceInfo(RequestContext& c)
{
    JsonValue list = JsonValue::array();
    for (Halyx::IInterface* interface : Root()->GetInterfaces()) {
        if (interface->IsConnected()) {
            // The number comes from the connection name, as for the interface entries of the
            // device list, so the page can match the two replies.
            list.push_back(DeviceInformation(*interface, DeviceIdFromName(interface->GetConnectionName())));
        }
    }
    c.response.result = std::move(list);
}

void Disconnect(RequestContext& c)
{
    Halyx::IInterface* interface = GuardedInterface(c.params, "interfaceEUID");
    if (interface != nullptr) {
        interface->ConnectTo(QString());
    }
    // Tells whether the interface was found, not how ConnectTo ended.
    c.response.result = interface != nullptr;
}

// ---- Remote logging ----

// Arms the root's trigger state for a start condition on a hardware measurement with a level
// trigger; any other start condition leaves it alone.
void ArmStartCondition(const JsonValue& start, double postTrigger)
{
    const bool enabled = Bool(start, "Enabled");
    const int32_t type = Int(start, "Type");
    if (!enabled || type != 1) {
        return;
    }
    // The page's EUID leads to a measurement of the data repository and from there to the hardware
    // measurement that the trigger needs. If a step finds nothing, the function returns with the
    // trigger state untouched.
    const QUuid sourceId = QUuid::fromString(QString::fromStdString(Text(start, "MeasurementEUID")));
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::ISensorMeasurement* source =
        sourceId.isNull() || repository == nullptr ? nullptr : repository->GetSensorMeasurement(sourceId);
    Halyx::IMeasurement* measurement = source != nullptr ? source->GetHardwareMeasurement() : nullptr;
    if (measurement == nullptr) {
        return;
    }
    const int32_t mode = Int(start, "TriggerMode");
    const double preRecordTime = Number(start, "PreRecordTime");
    // Only modes 2 to 5 are level triggers here, and the number is handed on to SetTriggerMode
    // unchanged.
    if (mode < 2 || mode > 5) {
        return;
    }
    Halyx::IFrameMode* trigger = Root()->GetTriggerState();
    const double threshold = Number(Object(start, "Threshold"), "Value");
    if (trigger == nullptr) {
        return;
    }
    // All the tests that can end the function stand before this first setter, so an unsuitable
    // condition does not leave the trigger half set up. A new test belongs above this line.
    trigger->SetHardwareTriggerEnabled(true);
    trigger->SetSingleShot(true);
    trigger->SetTriggerMeasurement(measurement);
    trigger->SetTriggerLevel(threshold);
    trigger->SetTriggerMode(mode);
    // With 0 or a negative time the setter is not called, and the trigger keeps the pre-trigger
    // time it had. The post-trigger time below is set in either case.
    if (preRecordTime > 0.0) {
        trigger->SetPreTriggerTime(preRecordTime);
    }
    trigger->SetPostTriggerTime(postTrigger);
}

void StartRemoteDataLogging(RequestContext& c)
{
    const JsonValue* euid = Optional(c.params, "interfaceEUID", &JsonValue::is_string);
    const JsonValue* defer = Optional(c.params, "deferLogging", &JsonValue::is_boolean);
    const JsonValue* rates = Optional(c.params, "sampleRates", &JsonValue::is_array);
    // All three keys must be present and of the right kind before the interface is looked up;
    // otherwise the answer is false and nothing is started.
    Halyx::IInterface* interface = euid != nullptr && defer != nullptr && rates != nullptr
                                       ? FindInterfaceByText(euid->get<std::string>())
                                       : nullptr;
    if (interface == nullptr) {
        c.response.result = false;
        return;
    }
    // Converted before the trigger is touched, because a rate that is no number throws here; at
    // this point the request has changed nothing yet.
    const QVector<double> periods = PeriodsOf(*rates, "sampleRates", 1e6);

    // Stays at 10000 unless an enabled stop condition of type 0 brings its own threshold value.
    // The figure is used only by ArmStartCondition, so without a suitable start condition it has
    // no effect.
    double postTrigger = 10000.0;
    const JsonValue* stop = Optional(c.params, "stopCondition", &JsonValue::is_object);
    if (stop != nullptr && Bool(*stop, "Enabled") && Int(*stop, "Type") == 0) {
        postTrigger = Number(Object(*stop, "Threshold"), "Value");
        Number(*stop, "UnitType");
    }
    if (const JsonValue* start = Optional(c.params, "startCondition", &JsonValue::is_object)) {
        ArmStartCondition(*start, postTrigger);
    }
    // Comes after the trigger is armed, so that logging starts with the start condition in place.
    // The answer true means the interface was found and told to start.
    interface->StartDataLogging(periods, defer->get<bool>());
    c.response.result = true;
}

void GetLoggedDataTimeStamp(RequestContext& c)
{
    Halyx::IInterface* interface = GuardedInterface(c.params, "interfaceEUID");
    JsonValue result = {{"result", interface != nullptr}};
    if (interface != nullptr) {
        // The logged data are read out of the device first.
        interface->ExportLogData(true);
        result["timeStamp"] = interface->GetLogStartTime();
    }
    c.response.result = std::move(result);
}

void GetLoggingDuration(RequestContext& c)
{
    Halyx::IInterface* interface = GuardedInterface(c.params, "interfaceEUID");
    const JsonValue* rates = Optional(c.params, "sampleRateArray", &JsonValue::is_array);
    // Both the interface and the rates are needed; when one is missing the reply is just a false
    // "result", without the other two keys.
    JsonValue result = {{"result", interface != nullptr && rates != nullptr}};
    if (result["result"] == true) {
        // The value under "timeStamp" is an estimated duration here, not a point in time. The
        // periods are in seconds: rates of 2 and 4 are passed as 0.5 and 0.25.
        result["timeStamp"] = interface->EstimateLoggingTime(PeriodsOf(*rates, "sampleRateArray", 1.0));
        result["lowBattery"] = interface->IsBatteryLow();
    }
    c.response.result = std::move(result);
}

void EraseLoggedData(RequestContext& c)
{
    Halyx::IInterface* interface = GuardedInterface(c.params, "interfaceEUID");
    // Nothing is erased when the interface reports no logged data, yet the answer is still true,
    // as it only says that the interface was found.
    if (interface != nullptr && interface->HasLogData()) {
        interface->EraseLoggedData(true);
    }
    c.response.result = interface != nullptr;
}

// ---- Sensors of an interface ----

bool AnyMeasurement(const Halyx::ISensor& sensor, bool (*test)(const Halyx::IMeasurement&))
{
    // Stops at the first measurement that passes and skips null entries. The test is a plain
    // function pointer, so a lambda handed in must not capture anything.
    for (const Halyx::IMeasurement* measurement : sensor.GetMeasurements()) {
        if (measurement != nullptr && test(*measurement)) {
            return true;
        }
    }
    return false;
}

void GetSensorEUIDs(RequestContext& c)
{
    const JsonValue* euid = Optional(c.params, "interfaceEUID", &JsonValue::is_string);
    const bool forRemoteLogging = BoolOr(c.params, "forRemoteLogging", false);
    // A missing key gives an empty object. A text that names no interface goes on instead and
    // gives the full reply with empty lists.
    if (euid == nullptr) {
        c.response.result = JsonValue::object();
        return;
    }
    // Parsed apart from the lookup so that the reply can repeat the EUID even when no interface
    // has it.
    const QUuid interfaceId = QUuid::fromString(QString::fromStdString(euid->get<std::string>()));
    Halyx::IInterface* interface = FindInterfaceByText(euid->get<std::string>());
    JsonValue sensors = JsonValue::array();
    JsonValue onOff = JsonValue::array();
    JsonValue prefersNoLogging = JsonValue::array();
    JsonValue triggerSensors = JsonValue::array();
    bool supportsTrigger = false;
    const QVector<Halyx::ISensor*> list =
        interface != nullptr ? interface->GetSensors() : QVector<Halyx::ISensor*>();
    for (const Halyx::ISensor* sensor : list) {
        if (sensor == nullptr) {
            continue;
        }
        // The three lists run in parallel: index i means the same sensor in each. Null sensors are
        // therefore skipped before the first push, and a further list of this kind must be filled
        // without a condition too.
        onOff.push_back(sensor->IsTurnedOn());
        prefersNoLogging.push_back(forRemoteLogging && sensor->GetSensorID() == 2086);
        sensors.push_back(EuidText(sensor->GetEUID()).toStdString());
        // For remote logging every sensor is asked, because the page also gets the list of those
        // that can trigger. Otherwise only the yes or no matters, by a different test, and the
        // asking ends with the first hit.
        if (forRemoteLogging) {
            if (AnyMeasurement(*sensor, [](const Halyx::IMeasurement& m) { return m.SupportsTrigger(); })) {
                triggerSensors.push_back(EuidText(sensor->GetEUID()).toStdString());
                supportsTrigger = true;
            }
        } else if (!supportsTrigger) {
            supportsTrigger = AnyMeasurement(*sensor, [](const Halyx::IMeasurement& m) {
                bool fast = false;
                return m.CanUseHardwareTrigger(fast);
            });
        }
    }
    JsonValue result = JsonValue::object();
    result["InterfaceEUID"] = EuidText(interfaceId).toStdString();
    result["sensorList"] = std::move(sensors);
    result["sensorOnOffList"] = std::move(onOff);
    result["prefersNoLoggingList"] = std::move(prefersNoLogging);
    result["supportsTrigger"] = supportsTrigger;
    // These three keys exist only in a reply for remote logging. The associated list is sent as an
    // empty array when the interface or the bridge is absent.
    if (forRemoteLogging) {
        result["triggerSensorList"] = std::move(triggerSensors);
        JsonValue associated = JsonValue::array();
        KorvoLibShim* bridge = KorvoLibShim::GetInstance();
        if (interface != nullptr && bridge != nullptr) {
            bridge->GetAssociatedSensorList(associated);
        }
        result["AssociatedSensorList"] = std::move(associated);
        result["DisdainsCommonSamplingRate"] =
            interface != nullptr && IsGMCounterInterfaceType(interface->GetType());
    }
    c.response.result = std::move(result);
}

// ---- Displays the hardware allows ----

bool SignalGeneratorPresent()
{
    // Follows bridge, model and attached output, each of which may be null; a gap anywhere means
    // no generator. The output must be both present and enabled.
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    const KLSSigGenOutput* model = bridge != nullptr ? bridge->GetSignalGeneratorOutput() : nullptr;
    const Halyx::IOutput* output = model != nullptr ? model->GetAttachedOutput() : nullptr;
    return output != nullptr && output->IsPresent() && output->IsEnabled();
}

void QuerySensorDisplayAllowed(RequestContext& c)
{
    bool scope = false;
    bool compass = false;
    bool meltTemp = false;
    bool gmCounter = false;
    for (const Halyx::IInterface* interface : Root()->GetInterfaces()) {
        if (!interface->IsConnected()) {
            continue;
        }
        const int32_t type = interface->GetType();
        // The flags gather over all connected interfaces, so one fitting device is enough: with a
        // 1031 and a 1036 connected, scope, FFT and compass are all allowed.
        scope = scope || type == 1031 || type == 1032 || type == 1035 || type == 1052 || type == 1077;
        // Type 23 does not allow the scope by itself; it takes a sensor with ID 2014 on it that is
        // turned on.
        if (type == 23) {
            for (const Halyx::ISensor* sensor : interface->GetSensors()) {
                scope = scope || (sensor != nullptr && sensor->GetSensorID() == 2014 && sensor->IsTurnedOn());
            }
        }
        compass = compass || type == 1036;
        meltTemp = meltTemp || type == 1065;
        gmCounter = gmCounter || type == 1064;
    }
    const bool sigGen = SignalGeneratorPresent();
    JsonValue result = JsonValue::object();
    result["sigGenAllowed"] = sigGen;
    // The signal generator alone opens scope and FFT, even when no interface in the loop
    // qualified.
    result["scopeAllowed"] = sigGen || scope;
    result["fftAllowed"] = sigGen || scope;
    result["compassAllowed"] = compass;
    result["meltTempAllowed"] = meltTemp;
    result["gmCounterAllowed"] = gmCounter;
    result["ventiqAllowed"] = RovanAccessoryHandler::IsAccessoryAvailable(1);
    result["roteloAllowed"] = RovanAccessoryHandler::IsAccessoryAvailable(4);
    result["vectorDisplayAllowed"] = RovanAccessoryHandler::IsAccessoryAvailable(3);
    result["ballisticCartAllowed"] = RovanAccessoryHandler::IsAccessoryAvailable(2);
    result["rovanDropperAllowed"] = RovanAccessoryHandler::IsAccessoryAvailable(5);
    c.response.result = std::move(result);
}

// Nothing in this engine writes the data to a file while it records.
void IsWritingDataToFile(RequestContext& c)
{
    c.response.result = false;
}

// ---- Hardware sync ----

void SyncHWSensorAdded(RequestContext& c)
{
    // Set first, so the early returns below answer true as well: the page is not told when the XML
    // was absent or refused, only the log is.
    c.response.result = true;
    const JsonValue* encoded = Optional(c.params, "sensorXml64", &JsonValue::is_string);
    if (encoded == nullptr) {
        return;
    }
    const std::string& text = encoded->get_ref<const std::string&>();
    // By default fromBase64 skips characters outside the alphabet instead of failing, so damaged
    // text shows up only when the XML is read.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(text.data(), static_cast<int>(text.size())));
    QDomDocument document;
    QString error;
    if (!ReadOutsideXml(bytes, document, &error)) {
        qWarning().noquote() << "SensorHandler: synced sensor XML refused:" << error;
        return;
    }
    const QDomElement element = document.documentElement();
    const QUuid euid = QUuid::fromString(element.attribute(QStringLiteral("EUID")));
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    // The EUID is made known to the bridge before the root creates the sensor, so it is already
    // there during the creation. An element without a usable EUID skips this step and is still
    // passed to the root.
    if (!euid.isNull() && bridge != nullptr) {
        bridge->AddSyncedSensor(euid);
    }
    Root()->CreateSensorFromElement(element);
}

void IsYvqInterfaceConnected(RequestContext& c)
{
    bool connected = false;
    for (const Halyx::IInterface* interface : Root()->GetInterfaces()) {
        if (interface->GetType() == 25 || interface->GetType() == 26) {
            // The first interface of type 25 or 26 decides, connected or not; the search ends
            // there.
            connected = interface->IsConnected();
            break;
        }
    }
    c.response.result = connected;
}

// Binds the method names the page sends to the functions above. A new handler is reachable only
// once it has a line here, and a changed name changes what the page must send.
const RequestMethodEntry kDeviceMethods[] = {
    {"resetAdapters", &ResetAdapters},
    {"hasWirelessDongle", &HasWirelessDongle},
    {"startWirelessDiscovery", &StartWirelessDiscovery},
    {"stopWirelessDiscovery", &StopWirelessDiscovery},
    {"isBLEOnAndAuthorized", &IsBLEOnAndAuthorized},
    {"getDeviceList", &GetDeviceList},
    {"getDeviceQuickStartList", &GetDeviceQuickStartList},
    {"connect", &Connect},
    {"getConnectedDeviceInfo", &GetConnectedDeviceInfo},
    {"disconnect", &Disconnect},
    {"startRemoteDataLogging", &StartRemoteDataLogging},
    {"getLoggedDataTimeStamp", &GetLoggedDataTimeStamp},
    {"getLoggingDuration", &GetLoggingDuration},
    {"eraseLoggedData", &EraseLoggedData},
    {"getSensorEUIDs", &GetSensorEUIDs},
    {"querySensorDisplayAllowed", &QuerySensorDisplayAllowed},
    {"isWritingDataToFile", &IsWritingDataToFile},
    {"syncHWSensorAdded", &SyncHWSensorAdded},
    {"isYvqInterfaceConnected", &IsYvqInterfaceConnected},
};

} // namespace

// Hands out a pointer to the table and its length, not a copy; the table has static storage, so
// the pointer stays valid for the whole run.
RequestMethodList SensorDeviceMethods()
{
    return {kDeviceMethods, std::size(kDeviceMethods)};
}
