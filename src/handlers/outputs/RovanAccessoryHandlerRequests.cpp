// The request object "RovanAccessoryHandler": the vector display, the launcher cart and the dropper cart.
#include "handlers/outputs/RovanAccessoryHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IRepository.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <cmath>

namespace {

using RequestParams::Optional;

constexpr int kVectorDisplayNameString = 113511;
constexpr int32_t kDistanceUnit = 1281;
constexpr int32_t kTimeUnit = 256;

RovanAccessoryHandler& Registry()
{
    return RovanAccessoryHandler::Instance();
}

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Without the bridge the name is empty, so a reply keeps its key and carries an empty text.
QString UnitName(int32_t unit)
{
    const KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    return bridge != nullptr ? bridge->GetUnitName(unit) : QString();
}

// The quantities a vector display can show: the cart sensor's measurement behind each, and its mode.
struct VectorMode
{
    int32_t sensorId;
    int32_t measurementNumber;
    int32_t modeValue;
};
// The row order is V, A, F, Ax, the same as "rangeValues" in VectorDisplayInfo. A mode value is
// also the index into the settings' ranges: mode 4 reads ranges[4], which is V. Keep the two
// orders and the indexes in step.
constexpr VectorMode kVectorModes[] = {{2027, 2, 4}, {2027, 3, 3}, {2025, 4, 1}, {2026, 3, 2}};

// One row for the mode when the vector display's cart has the measurement behind it.
void AddVectorModeRow(const VectorMode& mode, JsonValue& rows)
{
    const Halyx::IInterface* cart =
        RovanAccessoryHandler::FindAccessoryInterface(AccessoryKind::kVectorDisplay);
    // With no vector display connected the reply has no rows, and the request still succeeds.
    if (cart == nullptr) {
        return;
    }
    for (const Halyx::ISensor* sensor : cart->GetSensors()) {
        if (sensor == nullptr || sensor->GetSensorID() != mode.sensorId) {
            continue;
        }
        // A sensor that matches but lacks the measurement does not end the search; the outer loop
        // goes on to the next sensor.
        for (const Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
            if (measurement == nullptr || measurement->GetID() != mode.measurementNumber) {
                continue;
            }
            const ZData::IRepository* repository = ZData::GetRepository();
            const ZData::IDataSource* source =
                repository != nullptr ? repository->GetDataSource(measurement->GetEUID()) : nullptr;
            // The data source's base unit is preferred; the measurement's own unit type steps in
            // when there is no repository or no source for it.
            const int32_t unit = source != nullptr ? source->GetBaseUnit() : measurement->GetUnitType();
            const KorvoLibShim* bridge = KorvoLibShim::GetInstance();
            const QString name =
                bridge != nullptr ? bridge->GetBuiltInMeasurementName(mode.sensorId, mode.measurementNumber)
                                  : QString();
            rows.push_back({{"measName", Utf8(name)},
                            {"unitName", Utf8(UnitName(unit))},
                            {"modeValue", mode.modeValue}});
            // Ends at the first match, so a mode contributes at most one row even if several
            // sensors share the identifier.
            return;
        }
    }
}

// The connected carts carrying the accessory kind, by name and id (a fan's or motor's id is its
// output's); a newly seen vector display gets the default settings on the cart.
void ListAccessoryDevices(int32_t kind, const QString& baseName, JsonValue& result)
{
    // Two parallel arrays: the name and the identifier at one index belong to the same cart, so
    // both must be pushed in the same pass.
    JsonValue names = JsonValue::array();
    JsonValue ids = JsonValue::array();
    for (const Halyx::IInterface* interface : RovanAccessoryHandler::Interfaces()) {
        if (interface == nullptr || interface->GetAccessoryType() != kind) {
            continue;
        }
        QUuid id = interface->GetEUID();
        if (kind == AccessoryKind::kFan || kind == AccessoryKind::kMotor) {
            const QVector<Halyx::IOutput*> outputs = interface->GetOutputs();
            if (!outputs.isEmpty() && outputs.first() != nullptr) {
                id = outputs.first()->GetEUID();
            }
        }
        names.push_back(Utf8(RovanAccessoryHandler::QualifyDeviceName(baseName, interface)));
        ids.push_back(Utf8(id.toString()));
        // The kind is tested first because AddListedVectorDisplay changes the registry; the short
        // circuit keeps other accessories out of it. The settings are applied just when it reports
        // an addition, so listing again does not reapply them.
        if (kind == AccessoryKind::kVectorDisplay && Registry().AddListedVectorDisplay(id)) {
            Registry().ApplyVectorDisplayById(id, false);
        }
    }
    result["DeviceNames"] = names;
    result["DeviceIDs"] = ids;
}

// Answers with a bare "result" of false when the registry has no settings for the current display.
// Otherwise the settings are returned even if the cart is disconnected, and "isAvailable" tells
// the two cases apart.
JsonValue VectorDisplayInfo()
{
    const QUuid current = Registry().CurrentVectorDisplay();
    VectorDisplaySettings settings;
    if (!Registry().VectorDisplay(current, settings)) {
        return {{"result", false}};
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Stays null when there is no hardware root, no current display or no such interface;
    // IsAccessoryPresent receives it as it is.
    Halyx::IInterface* cart =
        root != nullptr && !current.isNull() ? root->FindInterfaceByUuid(current) : nullptr;
    const auto& r = settings.ranges;
    // Picks the range of the measurement type in use: type 3 reads r[3], the A range. An index
    // past the end falls back to slot 0, and so does a negative type, because the cast turns -1
    // into a huge number.
    const size_t shown =
        static_cast<size_t>(settings.measType) < r.size() ? static_cast<size_t>(settings.measType) : 0;
    const JsonValue info = {
        {"deviceID", Utf8(current.toString())},
        {"visualVectorMode", settings.measType},
        {"rangeValue", r[shown]},
        {"changeSign", settings.changeSign},
        {"isAvailable", RovanAccessoryHandler::IsAccessoryPresent(cart, AccessoryKind::kVectorDisplay)},
        // V, A, F, Ax.
        {"rangeValues", {r[4], r[3], r[1], r[2]}},
    };
    return {{"VectorDisplayInfo", info}, {"result", true}};
}

void GetVectorDisplayInfo(RequestContext& c)
{
    c.response.result = VectorDisplayInfo();
}

void GetVectorDisplayStrings(RequestContext& c)
{
    // Starts as an object because ListAccessoryDevices adds its two keys to it. That call may also
    // register newly seen displays, so this request, though it reads like a query, can change the
    // registry.
    JsonValue result = JsonValue::object();
    JsonValue rows = JsonValue::array();
    for (const VectorMode& mode : kVectorModes) {
        AddVectorModeRow(mode, rows);
    }
    result["VectorDisplayStrings"] = rows;
    ListAccessoryDevices(AccessoryKind::kVectorDisplay,
                         ZLocalizedStrings::GetInstance()->GetQString(kVectorDisplayNameString), result);
    result["result"] = true;
    c.response.result = result;
}

void SetCurrentVectorDisplay(RequestContext& c)
{
    // On success the reply is the full info of the display just selected, which saves the page a
    // second request. A missing identifier or a refused selection gives a plain false instead of
    // an object.
    const JsonValue* device = Optional(c.params, "deviceID", &JsonValue::is_string);
    if (device != nullptr &&
        Registry().SelectVectorDisplay(QUuid(QString::fromStdString(device->get<std::string>())))) {
        c.response.result = VectorDisplayInfo();
    } else {
        c.response.result = false;
    }
}

void SetVectorDisplayInfo(RequestContext& c)
{
    // The settings go to the current display whatever "deviceID" names.
    const JsonValue* device = Optional(c.params, "deviceID", &JsonValue::is_string);
    // All four keys must be present with the right kind, "deviceID" included, although its value
    // is not used.
    const JsonValue* mode = Optional(c.params, "visualVectorMode", &JsonValue::is_number);
    const JsonValue* range = Optional(c.params, "rangeValue", &JsonValue::is_number);
    const JsonValue* changeSign = Optional(c.params, "changeSign", &JsonValue::is_boolean);
    // Set before the checks, so a request with missing keys or a mode out of range also answers
    // true while changing nothing.
    c.response.result = true;
    if (device == nullptr || mode == nullptr || range == nullptr || changeSign == nullptr) {
        return;
    }
    const int32_t measType = RequestParams::TruncateToInt(mode->get<double>());
    // The limits apply to the converted integer. Here 0 is accepted as well, while a type read
    // from the experiment file must be 1 to 4.
    if (measType < 0 || measType > 4) {
        return;
    }
    // Whole units only: the display shows no fractions of its full scale.
    Registry().ChangeCurrentVectorDisplay(measType, std::trunc(range->get<double>()),
                                          changeSign->get<bool>());
}

// One body serves both carts: the kind is a template argument, so each instance has the plain
// signature that the method table needs. The settings come from the registry and are returned
// whether or not the cart is connected.
template <int32_t Kind> void GetCartInfo(RequestContext& c)
{
    const CartTriggerSettings cart = Registry().CartTrigger(Kind);
    const bool available =
        RovanAccessoryHandler::IsAccessoryPresent(RovanAccessoryHandler::FindAccessoryInterface(Kind), Kind);
    // The dropper answers under the launcher's key as well.
    c.response.result = {{"BallisticCartInfo",
                          {{"triggerType", cart.triggerType},
                           {"triggerDistanceValue", cart.triggerDistance},
                           {"triggerTimeValue", cart.triggerTime},
                           {"isAvailable", available}}},
                         {"result", true}};
}

// Both carts use the same units, so the table lists this function under two names. It depends on
// no cart, just on the bridge for the unit names.
void GetCartStrings(RequestContext& c)
{
    c.response.result = {{"DistanceUnit", Utf8(UnitName(kDistanceUnit))},
                         {"TimeUnit", Utf8(UnitName(kTimeUnit))},
                         {"result", true}};
}

// All three values are needed: with one absent or not a number, the trigger is left untouched. The
// reply is true either way, so it does not confirm that anything was changed.
template <int32_t Kind> void SetCartInfo(RequestContext& c)
{
    const JsonValue* type = Optional(c.params, "triggerType", &JsonValue::is_number);
    const JsonValue* distance = Optional(c.params, "triggerDistanceValue", &JsonValue::is_number);
    const JsonValue* time = Optional(c.params, "triggerTimeValue", &JsonValue::is_number);
    c.response.result = true;
    if (type == nullptr || distance == nullptr || time == nullptr) {
        return;
    }
    Registry().ConfigureCartTrigger(Kind, RequestParams::TruncateToInt(type->get<double>()),
                                    distance->get<double>(), time->get<double>());
}

// Sends the accessory reset command to the connected cart of this kind; with none connected
// nothing is sent. The reply is false in both cases, so it says nothing about the outcome.
template <int32_t Kind> void FireCart(RequestContext& c)
{
    if (Halyx::IInterface* cart = RovanAccessoryHandler::FindAccessoryInterface(Kind)) {
        cart->SendAccessoryResetCommand();
    }
    c.response.result = false;
}

// The strings on the left are what a request names, so renaming one breaks its callers. The
// launcher and the dropper differ just in the template argument.
const RequestMethodEntry kMethods[] = {
    {"getVectorDisplayInfo", &GetVectorDisplayInfo},
    {"getVectorDisplayStrings", &GetVectorDisplayStrings},
    {"setCurrentVectorDisplay", &SetCurrentVectorDisplay},
    {"setVectorDisplayInfo", &SetVectorDisplayInfo},
    {"getBallisticCartInfo", &GetCartInfo<AccessoryKind::kLauncher>},
    {"getBallisticCartStrings", &GetCartStrings},
    {"setBallisticCartInfo", &SetCartInfo<AccessoryKind::kLauncher>},
    {"fireBallisticCart", &FireCart<AccessoryKind::kLauncher>},
    {"getTriggerDropCartInfo", &GetCartInfo<AccessoryKind::kDropper>},
    {"getTriggerDropCartStrings", &GetCartStrings},
    {"setTriggerDropCartInfo", &SetCartInfo<AccessoryKind::kDropper>},
    {"fireTriggerDropCart", &FireCart<AccessoryKind::kDropper>},
};

} // namespace

// The table is built on the first call, which C++ makes thread-safe for a local static, and is
// then shared. It refers to kMethods and takes its length from the array, so a new entry needs no
// count to be updated.
const RequestMethodTable& RovanAccessoryHandler::Methods()
{
    // An unknown method's trace names this object in place of the usual word.
    static const RequestMethodTable table{
        "RovanAccessoryHandler", kMethods, std::size(kMethods), nullptr, true, true, "RovanAccessoryHandler"};
    return table;
}

// The completion is moved into the frame, so it must not be used here after this call. The methods
// above do no more than fill in the response.
void RovanAccessoryHandler::HandleRequest(const JSONRPCRequest& request,
                                          ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
