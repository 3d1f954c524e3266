/*
 * Answers the page's requests about a cart's fan and motor. A request method reads its parameters,
 * turns the device id and type into a target, and reads that output directly or passes the change
 * to the accessory registry. The amplitude and settings setters first claim their message index,
 * so a late message changes nothing. A fan state from an experiment file waits in the shared state
 * until OpenPendingState, or a later settings request, finds a fan that takes it. One mutex guards
 * both the last index and that waiting state.
 */
#include "handlers/outputs/VentiqHandler.h"

#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/xml/XmlAttributes.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"

#include <cmath>
#include <mutex>

namespace {

using RequestParams::Optional;

// Last indexes from here to 4294967295, 51 values in all, count as close enough to the top for a
// small index to be a wrapped one.
constexpr uint32_t kWrapFloor = 4294967245u; // 2^32 - 51
constexpr uint32_t kWrapWindow = 50;
constexpr int32_t kOff = 0;
constexpr int32_t kOn = 1;
// The output's own mode numbers: GetSettings compares this one with what the output reports.
constexpr int32_t kOnWhileRecording = 2;

// The message counter and the pending fan state; requests run on several workers at once.
struct VentiqState
{
    // Held while a pending state goes through the registry. It is not recursive, so nothing called
    // from there may come back to a function here that takes it, such as HasPendingState.
    std::mutex lock;
    // Starting at 0 makes 1 the lowest index accepted at first, since an index must exceed the
    // last one.
    uint32_t lastMessageIndex = 0;
    // True from OpenPendingState until a fan takes the state or ClearPendingState drops it; the
    // two values below count only while it is set.
    bool pending = false;
    bool pendingEnableOnRecord = false;
    double pendingThrust = 0.0;
};

VentiqState& State()
{
    static VentiqState state;
    return state;
}

RovanAccessoryHandler& Registry()
{
    return RovanAccessoryHandler::Instance();
}

struct Target
{
    // Stays null when the request has no deviceID or one that is no valid UUID; the lookup then
    // goes by type alone.
    QUuid id;
    uint32_t outputType = AccessoryKind::kFanOutput;
};

Target ReadTarget(const JsonValue& params)
{
    Target target;
    if (const JsonValue* device = Optional(params, "deviceID", &JsonValue::is_string)) {
        target.id = QUuid(QString::fromStdString(device->get<std::string>()));
    }
    if (const JsonValue* type = Optional(params, "deviceType", &JsonValue::is_number)) {
        target.outputType = static_cast<uint32_t>(RequestParams::TruncateToInt(type->get<double>()));
    }
    return target;
}

Halyx::IOutput* FindTarget(const Target& target)
{
    return RovanAccessoryHandler::FindOutput(target.id, target.outputType);
}

// Automatic wins over the plain switch: with both true the mode is 2, with only fanEnabled 1, with
// neither 0. Callers pass fanEnabled on separately, so the registry still learns it in automatic
// mode.
int32_t ModeOf(bool fanEnabled, bool autoEnabled)
{
    return autoEnabled ? kOnWhileRecording : fanEnabled ? kOn : kOff;
}

// The request's index as an unsigned 32-bit number (it wraps like the page's counter).
uint32_t MessageIndexOf(double value)
{
    // Not-a-number and infinity become 0, an index that is accepted only just before a wrap.
    if (!std::isfinite(value)) {
        return 0;
    }
    const double whole = std::trunc(value);
    constexpr double kLimit = 9.2e18;
    // Converting a double beyond the 64-bit range is undefined, so the value is first held within
    // 9.2e18, a little under 2^63.
    const int64_t clamped = static_cast<int64_t>(whole > kLimit ? kLimit : whole < -kLimit ? -kLimit : whole);
    // Keeps the low 32 bits: 4294967297 becomes 1, and -1 becomes 4294967295.
    return static_cast<uint32_t>(static_cast<uint64_t>(clamped));
}

// An index-less request goes ahead; an indexed one only when newer, and it then becomes the last.
bool TakeMessageIndex(const JsonValue& params)
{
    const JsonValue* index = Optional(params, "messageIndex", &JsonValue::is_number);
    if (index == nullptr) {
        return true;
    }
    const uint32_t i = MessageIndexOf(index->get<double>());
    VentiqState& state = State();
    // The comparison and the store share one lock; otherwise two workers could both pass against
    // the same last index and leave the older one stored.
    std::lock_guard<std::mutex> lock(state.lock);
    if (!VentiqHandler::AcceptsMessageIndex(state.lastMessageIndex, i)) {
        return false;
    }
    state.lastMessageIndex = i;
    return true;
}

// Gives the pending fan state to the fan with that id; spent once the fan took it. Called with the
// state's lock held.
void ApplyPendingLocked(VentiqState& state, const QUuid& fan)
{
    // The enabled argument is false, so loading a file asks for a fan that is off or waits for
    // recording, never for one switched on. If the registry refuses, the state stays pending for
    // the next try.
    if (Registry().ApplyOutputSettings(fan, AccessoryKind::kFanOutput, state.pendingThrust,
                                       state.pendingEnableOnRecord ? kOnWhileRecording : kOff, false)) {
        state.pending = false;
    }
}

void GetSupported(RequestContext& c)
{
    const Halyx::IOutput* output = FindTarget(ReadTarget(c.params));
    c.response.result = output != nullptr && output->IsEnabled();
}

void GetSettings(RequestContext& c)
{
    const Target target = ReadTarget(c.params);
    Halyx::IOutput* output = FindTarget(target);
    if (output == nullptr) {
        c.response.result = {{"result", false}};
        return;
    }
    // A fan request delivers the waiting state before the settings are read, so the answer can
    // already reflect it. It goes to the fan this request found; a motor request leaves it
    // waiting.
    if (target.outputType == AccessoryKind::kFanOutput) {
        VentiqState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.pending) {
            ApplyPendingLocked(state, output->GetEUID());
        }
    }
    const JsonValue settings = {{"amplitude", output->GetAmplitude()},
                                {"autoState", output->GetOutputMode() == kOnWhileRecording},
                                {"active", output->IsEnabled()}};
    c.response.result = {
        {"VNSettings", settings},
        {"deviceID", output->GetEUID().toString().toStdString()},
        {"deviceName", RovanAccessoryHandler::GetOutputDisplayName(output).toUtf8().toStdString()},
        {"isAvailable", RovanAccessoryHandler::IsOutputAvailable(output)},
        {"result", true},
    };
}

void SetAmplitude(RequestContext& c)
{
    const JsonValue* amplitude = Optional(c.params, "amplitude", &JsonValue::is_number);
    // The amplitude is checked first, so a request without one does not use up its index.
    if (amplitude == nullptr || !TakeMessageIndex(c.params)) {
        c.response.result = false;
        return;
    }
    const Target target = ReadTarget(c.params);
    c.response.result =
        Registry().ApplyOutputAmplitude(target.id, target.outputType, amplitude->get<double>());
}

// Takes no message index, so these requests apply in the order they run. Both flags must be
// present, because the mode is derived from the pair.
void SetState(RequestContext& c)
{
    const JsonValue* fanEnabled = Optional(c.params, "fanEnabled", &JsonValue::is_boolean);
    const JsonValue* autoEnabled = Optional(c.params, "autoEnabled", &JsonValue::is_boolean);
    if (fanEnabled == nullptr || autoEnabled == nullptr) {
        c.response.result = false;
        return;
    }
    const Target target = ReadTarget(c.params);
    c.response.result = Registry().ApplyOutputMode(target.id, target.outputType,
                                                   ModeOf(fanEnabled->get<bool>(), autoEnabled->get<bool>()),
                                                   fanEnabled->get<bool>());
}

void SetSettings(RequestContext& c)
{
    // Here the index is claimed before the fields are checked, so a message lacking a field still
    // counts as the last one, though it changes no output.
    if (!TakeMessageIndex(c.params)) {
        c.response.result = false;
        return;
    }
    const JsonValue* amplitude = Optional(c.params, "amplitude", &JsonValue::is_number);
    const JsonValue* fanEnabled = Optional(c.params, "fanEnabled", &JsonValue::is_boolean);
    const JsonValue* autoEnabled = Optional(c.params, "autoEnabled", &JsonValue::is_boolean);
    if (amplitude == nullptr || fanEnabled == nullptr || autoEnabled == nullptr) {
        c.response.result = false;
        return;
    }
    const Target target = ReadTarget(c.params);
    c.response.result = Registry().ApplyOutputSettings(
        target.id, target.outputType, amplitude->get<double>(),
        ModeOf(fanEnabled->get<bool>(), autoEnabled->get<bool>()), fanEnabled->get<bool>());
}

// Lists the outputs of one type on the connected carts. Without a deviceType the result is left
// untouched.
void EnumOutputDevices(RequestContext& c)
{
    const JsonValue* type = Optional(c.params, "deviceType", &JsonValue::is_number);
    if (type == nullptr) {
        return;
    }
    const int32_t t = RequestParams::TruncateToInt(type->get<double>());
    // Only types 7 and 12 have a localized base name; another type starts from an empty one.
    const int nameString = t == 7 ? 33017 : t == 12 ? 42102 : 0;
    const QString baseName =
        nameString != 0 ? ZLocalizedStrings::GetInstance()->GetQString(nameString) : QString();
    JsonValue names = JsonValue::array();
    JsonValue ids = JsonValue::array();
    for (const Halyx::IInterface* interface : RovanAccessoryHandler::Interfaces()) {
        if (interface == nullptr || interface->GetType() != AccessoryKind::kCartDeviceId) {
            continue;
        }
        for (const Halyx::IOutput* output : interface->GetOutputs()) {
            // Both sides are compared as 64-bit numbers, so a negative type from the page cannot
            // match a large unsigned one by wrapping.
            if (output == nullptr || static_cast<int64_t>(output->GetOutputType()) != t) {
                continue;
            }
            // Names and ids are added in pairs and the page matches them by position. The name
            // depends only on type and interface, so the id is what tells two outputs of one cart
            // apart.
            names.push_back(
                RovanAccessoryHandler::QualifyDeviceName(baseName, interface).toUtf8().toStdString());
            ids.push_back(output->GetEUID().toString().toStdString());
        }
    }
    c.response.result = {{"result", !ids.empty()}, {"DeviceNames", names}, {"DeviceIDs", ids}};
}

const RequestMethodEntry kMethods[] = {
    {"getVNSupported", &GetSupported},
    {"getVNActive", &GetSupported},
    {"getVNSettings", &GetSettings},
    {"setVNAmplitude", &SetAmplitude},
    {"setVNState", &SetState},
    {"setVNSettings", &SetSettings},
    {"enumOutputDevices", &EnumOutputDevices},
};

} // namespace

bool VentiqHandler::AcceptsMessageIndex(uint32_t last, uint32_t index)
{
    // After 10, index 11 passes while 10 and 9 do not. After 4294967290, index 3 passes as wrapped
    // but 50 does not; after 4294967244, index 3 is still refused.
    return index > last || (index < kWrapWindow && last >= kWrapFloor);
}

uint32_t VentiqHandler::LastMessageIndex()
{
    VentiqState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.lastMessageIndex;
}

void VentiqHandler::OpenPendingState(const QDomElement& element)
{
    VentiqState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    // Set before the fan is looked for, so that the state waits when there is none; a successful
    // hand-over below clears it again.
    state.pending = true;
    ReadDoubleAttribute(element, QStringLiteral("Thrust"), state.pendingThrust);
    ReadBoolAttribute(element, QStringLiteral("EnableOnRecord"), state.pendingEnableOnRecord);
    if (Halyx::IOutput* fan = RovanAccessoryHandler::FindOutput(QUuid(), AccessoryKind::kFanOutput)) {
        ApplyPendingLocked(state, fan->GetEUID());
    }
}

void VentiqHandler::ClearPendingState()
{
    VentiqState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.pending = false;
}

bool VentiqHandler::HasPendingState()
{
    VentiqState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return state.pending;
}

const RequestMethodTable& VentiqHandler::Methods()
{
    static const RequestMethodTable table{"VentiqHandler", kMethods, std::size(kMethods)};
    return table;
}

void VentiqHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
