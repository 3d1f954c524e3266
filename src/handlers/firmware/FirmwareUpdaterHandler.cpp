#include "handlers/firmware/FirmwareUpdaterHandler.h"

#include "core/requests/RequestParams.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int VersionCode(const FirmwareVersion& v)
{
    return v.major * 65536 + v.minor;
}

std::string VersionText(const FirmwareVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor);
}

// Datalogger firmware, whose version reads as 0.0 while the device is in boot mode.
bool IsDataloggerFirmware(int typeCode)
{
    return typeCode == 32 || typeCode == 35 || typeCode == 41;
}

bool IsDataloggerInterface(int typeCode)
{
    return typeCode == 15 || typeCode == 16 || typeCode == 17;
}

FirmwareVersion CurrentVersion(const FirmwareComponentInfo& component)
{
    return component.bootMode && IsDataloggerFirmware(component.typeCode) ? FirmwareVersion{}
                                                                          : component.current;
}

bool IsOptionalUpdate(int current, const FirmwareComponentInfo& component)
{
    const int from = VersionCode(component.optionalFrom);
    const int until = VersionCode(component.optionalUntil);
    return from != 0 && current >= from && (until == 0 || current <= until);
}

// A whole number within 32 bits, truncated; anything else (absent, another kind, not finite, out of
// range) takes the fallback.
int32_t IntParam(const JsonValue& params, const char* key, int32_t fallback)
{
    const JsonValue* value = RequestParams::Optional(params, key, &JsonValue::is_number);
    if (value == nullptr) {
        return fallback;
    }
    const double number = std::trunc(value->get<double>());
    if (!std::isfinite(number) || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return fallback;
    }
    return static_cast<int32_t>(number);
}

bool BoolParam(const JsonValue& params, const char* key, bool fallback)
{
    const JsonValue* value = RequestParams::Optional(params, key, &JsonValue::is_boolean);
    return value != nullptr ? value->get<bool>() : fallback;
}

bool IsListed(const FirmwareDeviceList& devices, const std::shared_ptr<KorvoFirmwareDevice>& device)
{
    return device && std::find(devices.begin(), devices.end(), device) != devices.end();
}

FirmwareUpdaterHandler* Handler()
{
    return FirmwareUpdaterHandler::GetInstance();
}

// An unknown method answers an error object; the frame prints the unsupported trace.
bool AnswerUnknownMethods(RequestContext& c)
{
    const RequestMethodTable& table = FirmwareUpdaterHandler::Methods();
    const bool known = std::any_of(table.methods, table.methods + table.count,
                                   [&](const RequestMethodEntry& e) { return c.request.method == e.name; });
    if (!known) {
        c.response.result = {{"error", {{"code", -1}, {"message", "Unrecognized Command"}}}};
    }
    return true;
}

const RequestMethodEntry kMethods[] = {
    {"getInterfaces",
     [](RequestContext& c) {
         c.response.result = Handler()->getInterfaces(IntParam(c.params, "interfaceId", -1));
     }},
    {"getYvqInterface", [](RequestContext& c) { c.response.result = Handler()->getYvqInterface(); }},
    {"updateFirmware",
     [](RequestContext& c) {
         c.response.result = Handler()->updateFirmware(BoolParam(c.params, "updateRequestedByUser", false));
     }},
    {"getUpdateFirmwareProgress",
     [](RequestContext& c) { c.response.result = Handler()->getUpdateFirmwareProgress(); }},
    {"ignoreUpdates",
     [](RequestContext& c) {
         Handler()->ignoreUpdates();
         c.response.result = true;
     }},
    {"updateCurrentStateForDevice",
     [](RequestContext& c) {
         Handler()->updateCurrentStateForDevice(IntParam(c.params, "interfaceId", 0));
         c.response.result = true;
     }},
};

} // namespace

FirmwareUpdaterHandler* FirmwareUpdaterHandler::GetInstance()
{
    static FirmwareUpdaterHandler instance;
    return &instance;
}

const RequestMethodTable& FirmwareUpdaterHandler::Methods()
{
    static const RequestMethodTable table{"FirmwareUpdaterHandler", kMethods, std::size(kMethods),
                                          &AnswerUnknownMethods,    false,    true};
    return table;
}

void FirmwareUpdaterHandler::HandleRequest(const JSONRPCRequest& request,
                                           ZCallbackOut1<HandlerArgs> completion)
{
    GetInstance();
    RunRequestFrame(Methods(), request, std::move(completion));
}

FirmwareUpdaterHandler::FirmwareUpdaterHandler()
{
    ZFirmwareUpgradeManager::GetInstance()->AddStatusHandler(
        MakeDelegate(this, &FirmwareUpdaterHandler::OnUpgradeStatus));
}

FirmwareUpdaterHandler::~FirmwareUpdaterHandler()
{
    ZFirmwareUpgradeManager::GetInstance()->RemoveStatusHandler(
        MakeDelegate(this, &FirmwareUpdaterHandler::OnUpgradeStatus));
}

void FirmwareUpdaterHandler::OnUpgradeStatus(const KorvoFirmwareUpgradeStatusEventArgs& args)
{
    std::lock_guard<std::mutex> lock(mLock);
    mStatusMessage = args.message;
    mMaxProgress = std::max(mMaxProgress, args.progress);
}

int32_t FirmwareUpdaterHandler::InterfaceId(const std::string& identifier)
{
    QString text = QString::fromStdString(identifier);
    if (text.size() < 7) {
        return 0;
    }
    text.remove(QChar('-'));
    // Unsigned, so the sum wraps instead of overflowing.
    uint32_t id = 0;
    const QString last = text.right(6);
    if (last.size() == 6 &&
        std::all_of(last.begin(), last.end(), [](QChar ch) { return ch >= '0' && ch <= '9'; })) {
        id = last.toUInt();
    }
    for (const QChar ch : text) {
        id += static_cast<uint32_t>(ch.unicode()) << 16;
    }
    return static_cast<int32_t>(id);
}

std::shared_ptr<KorvoFirmwareDevice> FirmwareUpdaterHandler::CurrentDeviceLocked()
{
    std::shared_ptr<KorvoFirmwareDevice> device = mCurrentDevice.lock();
    if (!IsListed(ZFirmwareUpgradeManager::GetInstance()->GetDevices(), device)) {
        mCurrentDevice.reset();
        return nullptr;
    }
    return device;
}

JsonValue FirmwareUpdaterHandler::getInterfaces(int32_t interfaceId)
{
    const FirmwareDeviceList devices = ZFirmwareUpgradeManager::GetInstance()->GetDevices();
    JsonValue reply = JsonValue::array();
    std::shared_ptr<KorvoFirmwareDevice> listedLast;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const KorvoFirmwareDevice& device = *devices[i];
        const int state = device.State();
        if (state == KorvoFirmwareDevice::Finished || state == KorvoFirmwareDevice::Ignored) {
            continue;
        }
        if (interfaceId != -1 && interfaceId != InterfaceId(device.Identifier())) {
            continue;
        }
        JsonValue components = JsonValue::array();
        const auto& list = device.Components();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const FirmwareVersion current = CurrentVersion(*it);
            const int currentCode = VersionCode(current);
            if (!device.Forced() && currentCode >= VersionCode(it->latest)) {
                continue;
            }
            components.push_back({{"name", it->name},
                                  {"currentVersion", VersionText(current)},
                                  {"latestVersion", VersionText(it->latest)},
                                  {"wirelessConnection", it->wireless ? 1 : 0},
                                  {"isOptionalUpdate", IsOptionalUpdate(currentCode, *it)}});
        }
        if (components.empty()) {
            continue;
        }
        reply.push_back({{"id", i},
                         {"connectionType", device.Connected() ? 1 : 2},
                         {"firmwareInfoList", std::move(components)}});
        listedLast = devices[i];
    }
    if (listedLast) {
        std::lock_guard<std::mutex> lock(mLock);
        mCurrentDevice = listedLast;
    }
    return reply;
}

JsonValue FirmwareUpdaterHandler::getYvqInterface()
{
    const FirmwareDeviceList devices = ZFirmwareUpgradeManager::GetInstance()->GetDevices();
    JsonValue reply = JsonValue::array();
    for (const auto& device : devices) {
        if (!IsDataloggerInterface(device->InterfaceType())) {
            continue;
        }
        if (!device->Components().empty()) {
            const FirmwareComponentInfo& first = device->Components().front();
            reply.push_back({{"name", first.name}, {"currentVersion", VersionText(CurrentVersion(first))}});
        }
        break;
    }
    return reply;
}

JsonValue FirmwareUpdaterHandler::updateFirmware(bool requestedByUser)
{
    std::shared_ptr<KorvoFirmwareDevice> device;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mMaxProgress = 0;
        device = CurrentDeviceLocked();
    }
    // Outside the lock: the manager reports its progress to this handler while it works.
    if (device) {
        ZFirmwareUpgradeManager::GetInstance()->RequestUpdate(device, requestedByUser);
    }
    return getUpdateFirmwareProgress();
}

JsonValue FirmwareUpdaterHandler::getUpdateFirmwareProgress()
{
    std::lock_guard<std::mutex> lock(mLock);
    JsonValue entry = {{"method", "FirmwareUpdaterManager::updateFirmware"},
                       {"id", 1},
                       {"maxProgress", 100},
                       {"message", ""}};
    const std::shared_ptr<KorvoFirmwareDevice> device = CurrentDeviceLocked();
    if (!device) {
        entry["status"] = "FINISHED";
        entry["currentProgress"] = 100;
    } else {
        const int state = device->State();
        const bool ended = state == KorvoFirmwareDevice::Finished || state == KorvoFirmwareDevice::Failed;
        entry["status"] = ended ? "FINISHED" : "RUNNING";
        entry["currentProgress"] = mMaxProgress;
        if (state == KorvoFirmwareDevice::Failed) {
            entry["error"] = 1;
        }
        if (ended) {
            mCurrentDevice.reset();
        }
    }
    return {{"firmwareInfo", mStatusMessage}, {"result", JsonValue::array({std::move(entry)})}};
}

void FirmwareUpdaterHandler::ignoreUpdates()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (const auto device = CurrentDeviceLocked()) {
        device->SetState(KorvoFirmwareDevice::Ignored);
    }
    mCurrentDevice.reset();
}

void FirmwareUpdaterHandler::updateCurrentStateForDevice(int32_t interfaceId)
{
    for (const auto& device : ZFirmwareUpgradeManager::GetInstance()->GetDevices()) {
        if (InterfaceId(device->Identifier()) == interfaceId &&
            device->State() == KorvoFirmwareDevice::Ignored) {
            device->SetState(KorvoFirmwareDevice::UpdateOffered);
            std::lock_guard<std::mutex> lock(mLock);
            mCurrentDevice.reset();
        }
    }
}
