/*
 * Builds the page's list of quick-start labs from a JSON index. SelectQuickStartLabs walks the
 * device entries and their lab items, asks the hardware interface which of them fit, checks each
 * remaining name against the labs folder, and collects those whose file exists. It reaches
 * hardware and localized strings only through its arguments, so it can run without a bridge.
 * GetQuickStartLabList supplies the real ones: the bundle's index, the experiments folder and an
 * adapter over the bridge.
 */
#include "handlers/sensors/QuickStartLabs.h"

#include "bridge/KorvoLibShim.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "files/FileManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <set>

namespace {

// Device ids every connection accepts; -1138 marks the accessory labs.
constexpr int32_t kAnyDevice = 0;
// Also the value by which the hardware queries mean any interface, so it can be passed on to them
// as it is.
constexpr int32_t kAnyInterface = -1701;
constexpr int32_t kAccessoryLabs = -1138;

int32_t IntOf(const JsonValue& number)
{
    return RequestParams::TruncateToInt(number.get<double>());
}

const JsonValue* NumberMember(const JsonValue& object, const char* key)
{
    return RequestParams::Optional(object, key, &JsonValue::is_number);
}

// Beyond the three special ids, a device counts when a live sensor uses its interface type or when
// such an interface is merely connected.
bool AcceptsDevice(int32_t deviceId, const IQuickStartHardware& hardware)
{
    return deviceId == kAnyDevice || deviceId == kAnyInterface || deviceId == kAccessoryLabs ||
           hardware.IsInterfaceTypeInUse(deviceId) || hardware.IsInterfaceTypeConnected(deviceId);
}

// Each constraint counts only when the item has it as a number; an item without constraints fits.
// The accessory type is looked at only under the accessory entry, -1138. Mind the argument order:
// the sensor query takes the sensor first, the measurement query the interface type first.
bool ConstraintsHold(const JsonValue& item, int32_t deviceId, const IQuickStartHardware& hardware)
{
    if (const JsonValue* sensor = NumberMember(item, "SensorConstraint")) {
        if (!hardware.HasSensorOnInterfaceType(IntOf(*sensor), deviceId)) {
            return false;
        }
    }
    if (const JsonValue* measurement = NumberMember(item, "MeasurementConstraint")) {
        if (!hardware.HasMeasurementOnInterfaceType(deviceId, IntOf(*measurement))) {
            return false;
        }
    }
    if (deviceId == kAccessoryLabs) {
        if (const JsonValue* accessory = NumberMember(item, "AccessoryType")) {
            return hardware.HasAccessoryOfType(IntOf(*accessory));
        }
    }
    return true;
}

// The lab's path, or empty when the name is empty or leads out of the labs folder.
QString LabPath(const QString& labsFolder, const std::string& fileName)
{
    // An embedded NUL could end the path early in a system call, so the path checked here would
    // differ from the one opened.
    if (fileName.empty() || fileName.find('\0') != std::string::npos) {
        return QString();
    }
    const QString path = labsFolder + QString::fromStdString(fileName);
    // The slash keeps a sibling such as "Quick Start Labs 2" from passing as the folder itself.
    // With the folder "/x/Quick Start Labs/", the name "../a" cleans to "/x/a" and is refused,
    // while "sub/../a" stays inside and passes.
    const QString inside = QDir::cleanPath(labsFolder) + QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(inside) ? path : QString();
}

// Answers the hardware questions from the bridge. With no bridge every answer is false, which
// leaves only the entries with special ids, and of those the items without a constraint that
// applies.
class BridgeHardware : public IQuickStartHardware
{
public:
    explicit BridgeHardware(const KorvoLibShim* bridge) : mBridge(bridge) {}
    bool IsInterfaceTypeInUse(int32_t type) const override
    {
        return mBridge != nullptr && mBridge->HasSensorOnInterfaceType(type);
    }
    bool IsInterfaceTypeConnected(int32_t type) const override
    {
        return mBridge != nullptr && mBridge->HasInterfaceOfType(type);
    }
    bool HasSensorOnInterfaceType(int32_t sensorId, int32_t type) const override
    {
        return mBridge != nullptr && mBridge->HasSensorWithId(sensorId, type);
    }
    bool HasMeasurementOnInterfaceType(int32_t type, int32_t measurementId) const override
    {
        return mBridge != nullptr && mBridge->HasMeasurementOnInterfaceType(type, measurementId);
    }
    bool HasAccessoryOfType(int32_t accessoryType) const override
    {
        return mBridge != nullptr && mBridge->FindInterfaceByAccessoryType(accessoryType) != nullptr;
    }

private:
    // Not owned; the adapter must not outlive the bridge.
    const KorvoLibShim* mBridge;
};

} // namespace

JsonValue SelectQuickStartLabs(std::string_view indexText, const std::string& labsFolder,
                               const IQuickStartHardware& hardware,
                               const std::function<std::string(int32_t)>& localizedString)
{
    JsonValue labs = JsonValue::array();
    JsonValue index;
    if (ReadJson(indexText, index).Failed() || !index.is_object()) {
        return labs;
    }
    const JsonValue* entries = RequestParams::Optional(index, "QuickStart", &JsonValue::is_array);
    if (entries == nullptr) {
        return labs;
    }
    const QString folder = QString::fromStdString(labsFolder);
    // Names already offered, across all entries. A name goes in only once its constraints hold, so
    // a lab refused under one device can still come in under a later one; the first fitting entry
    // decides its device id and title.
    std::set<std::string> offered;
    for (const JsonValue& entry : *entries) {
        if (!entry.is_object()) {
            qWarning() << "Quick-start index refused: a device entry is not an object";
            // One malformed entry voids the whole list, including labs already gathered.
            return JsonValue::array();
        }
        const JsonValue* deviceNumber = NumberMember(entry, "DeviceID");
        if (deviceNumber == nullptr) {
            continue;
        }
        const int32_t deviceId = IntOf(*deviceNumber);
        const JsonValue* items = RequestParams::Optional(entry, "Items", &JsonValue::is_array);
        // Items of a device that is not accepted are not looked at, so a malformed one among them
        // does not void the list.
        if (items == nullptr || !AcceptsDevice(deviceId, hardware)) {
            continue;
        }
        for (const JsonValue& item : *items) {
            if (!item.is_object()) {
                qWarning() << "Quick-start index refused: a lab item is not an object";
                return JsonValue::array();
            }
            const JsonValue* name =
                RequestParams::Optional(item, "ExperimentsFileName", &JsonValue::is_string);
            if (name == nullptr || offered.count(name->get<std::string>()) != 0 ||
                !ConstraintsHold(item, deviceId, hardware)) {
                continue;
            }
            const std::string& fileName = name->get_ref<const std::string&>();
            // Recorded before the path and file checks, so a name that fails them is not tried, or
            // logged, again.
            offered.insert(fileName);
            const QString path = LabPath(folder, fileName);
            if (path.isEmpty()) {
                qWarning().noquote() << "Quick-start lab left out: its name leads out of the labs folder:"
                                     << QString::fromStdString(fileName);
                continue;
            }
            std::string title;
            // The localized title comes first; the index's own "Title" steps in when there is no
            // string id or its string is empty. With neither, the lab is listed with an empty
            // title.
            if (const JsonValue* titleId = NumberMember(item, "TitleStringID")) {
                title = localizedString(IntOf(*titleId));
            }
            const JsonValue* titleText = RequestParams::Optional(item, "Title", &JsonValue::is_string);
            if (title.empty() && titleText != nullptr) {
                title = titleText->get<std::string>();
            }
            const JsonValue* tooltipId = NumberMember(item, "DescStringID");
            const std::string tooltip =
                tooltipId != nullptr ? localizedString(IntOf(*tooltipId)) : std::string();
            // A lab whose file is absent, or whose name leads to a folder, is dropped without a
            // log line.
            if (!QFileInfo(path).isFile()) {
                continue;
            }
            JsonValue lab = JsonValue::object();
            lab["fileName"] = fileName;
            lab["fullFilePath"] = path.toStdString();
            lab["title"] = title;
            if (!tooltip.empty()) {
                lab["tooltip"] = tooltip;
            }
            // The id of the index entry, which may be one of the special ids rather than a
            // connected interface's type.
            lab["deviceID"] = deviceId;
            labs.push_back(std::move(lab));
        }
    }
    return labs;
}

JsonValue GetQuickStartLabList()
{
    const std::string experiments = FileManager::getExperimentsPath();
    const std::string resources = FileManager::getBundleResourcesPath();
    // With an empty base, the paths built below would start at the file system's root.
    if (experiments.empty() || resources.empty()) {
        return JsonValue::array();
    }
    const std::string index = FileManager::readTextFile(resources + "/quickStart.json");
    const BridgeHardware hardware(KorvoLibShim::GetInstance());
    // The folder's closing slash is needed, because LabPath joins the file name directly to it.
    return SelectQuickStartLabs(index, experiments + "/Quick Start Labs/", hardware,
                                [](int32_t id) { return ZLocalizedStrings::GetInstance()->GetString(id); });
}
