#include "handlers/outputs/RovanAccessoryHandler.h"

#include "core/strings/ZLocalizedStrings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

namespace {

// The cart's motion sensor: more than one of them means more than one cart.
constexpr int32_t kCartMotionSensorId = 2027;
constexpr int kFanNameString = 33017;
constexpr int kMotorNameString = 42102;

Halyx::IOutput* OutputById(const QUuid& id)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && !id.isNull() ? root->FindOutputByUuid(id) : nullptr;
}

Halyx::IInterface* InterfaceById(const QUuid& id)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr && !id.isNull() ? root->FindInterfaceByUuid(id) : nullptr;
}

Halyx::IHardwareAccessory* FirstAccessory(const Halyx::IInterface* interface, int32_t kind)
{
    if (interface == nullptr) {
        return nullptr;
    }
    const QVector<Halyx::IHardwareAccessory*> accessories = interface->GetAccessories(kind);
    return accessories.isEmpty() ? nullptr : accessories.first();
}

// Attached, or held by the experiment.
bool IsInPlay(bool present, const Halyx::IHardwareAsset* asset)
{
    return present || (asset != nullptr && asset->GetUsageCount() > 0);
}

bool IsAccessoryInPlay(Halyx::IHardwareAccessory* accessory)
{
    return accessory != nullptr && IsInPlay(accessory->IsPresent(), accessory->GetHardwareAsset());
}

bool AnyInUse(const QMap<QUuid, OutputState>& states)
{
    for (const OutputState& state : states) {
        if (state.inUse) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t AccessoryKind::OfOutputType(uint32_t outputType)
{
    switch (outputType) {
    case kFanOutput:
        return kFan;
    case kMotorOutput:
        return kMotor;
    default:
        return 0;
    }
}

RovanAccessoryHandler& RovanAccessoryHandler::Instance()
{
    static RovanAccessoryHandler registry;
    return registry;
}

// ---- Hardware lookups ----

QVector<Halyx::IInterface*> RovanAccessoryHandler::Interfaces()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetInterfaces() : QVector<Halyx::IInterface*>();
}

Halyx::IInterface* RovanAccessoryHandler::FindAccessoryInterface(int32_t kind)
{
    const QVector<Halyx::IInterface*> interfaces = Interfaces();
    for (Halyx::IInterface* interface : interfaces) {
        if (interface != nullptr && interface->GetAccessoryType() == kind) {
            return interface;
        }
    }
    for (Halyx::IInterface* interface : interfaces) {
        if (interface != nullptr && !interface->GetAccessories(kind).isEmpty()) {
            return interface;
        }
    }
    return nullptr;
}

Halyx::IOutput* RovanAccessoryHandler::FindOutputOfInterface(Halyx::IInterface* interface,
                                                             uint32_t outputType)
{
    if (interface == nullptr) {
        return nullptr;
    }
    const int32_t kind = AccessoryKind::OfOutputType(outputType);
    if (interface->GetAccessoryType() == kind) {
        const QVector<Halyx::IOutput*> outputs = interface->GetOutputs();
        return outputs.size() == 1 ? outputs.first() : nullptr;
    }
    for (const Halyx::IHardwareAccessory* accessory : interface->GetAccessories(kind)) {
        if (accessory != nullptr && accessory->GetOutput() != nullptr) {
            return accessory->GetOutput();
        }
    }
    return nullptr;
}

Halyx::IOutput* RovanAccessoryHandler::FindOutput(const QUuid& id, uint32_t outputType)
{
    if (Halyx::IOutput* output = OutputById(id)) {
        return output;
    }
    if (Halyx::IOutput* output = FindOutputOfInterface(
            FindAccessoryInterface(AccessoryKind::OfOutputType(outputType)), outputType)) {
        return output;
    }
    for (Halyx::IInterface* interface : Interfaces()) {
        if (Halyx::IOutput* output = FindOutputOfInterface(interface, outputType)) {
            return output;
        }
    }
    return nullptr;
}

// ---- Fan and motor outputs ----

QMap<QUuid, OutputState>* RovanAccessoryHandler::Outputs(uint32_t outputType)
{
    switch (outputType) {
    case AccessoryKind::kFanOutput:
        return &mFanStates;
    case AccessoryKind::kMotorOutput:
        return &mMotorStates;
    default:
        return nullptr;
    }
}

bool RovanAccessoryHandler::RecordOutputState(const QUuid& id, uint32_t outputType, double amplitude,
                                              int32_t mode)
{
    if (id.isNull()) {
        return false;
    }
    bool claim = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        QMap<QUuid, OutputState>* states = Outputs(outputType);
        if (states == nullptr) {
            return false;
        }
        OutputState& state = (*states)[id];
        state.mode = mode;
        state.thrust = amplitude;
        claim = !state.inUse;
        state.inUse = true;
    }
    if (claim) {
        ClaimOutput(id);
    }
    return true;
}

bool RovanAccessoryHandler::ClaimOutput(const QUuid& id)
{
    Halyx::IOutput* output = OutputById(id);
    Halyx::IHardwareAsset* asset = output != nullptr ? output->GetHardwareAsset() : nullptr;
    if (asset == nullptr) {
        return false;
    }
    asset->IncrementUsageCount();
    return true;
}

bool RovanAccessoryHandler::ApplyOutputSettings(const QUuid& id, uint32_t outputType, double amplitude,
                                                int32_t mode, bool enabled)
{
    Halyx::IOutput* output = FindOutput(id, outputType);
    if (output == nullptr) {
        return false;
    }
    const bool recorded = RecordOutputState(output->GetEUID(), outputType, amplitude, mode);
    output->SetAmplitude(amplitude);
    output->SetOutputMode(mode);
    if (enabled != output->IsEnabled()) {
        output->SetEnabled(enabled);
    }
    return recorded;
}

bool RovanAccessoryHandler::ApplyOutputMode(const QUuid& id, uint32_t outputType, int32_t mode, bool enabled)
{
    Halyx::IOutput* output = FindOutput(id, outputType);
    if (output == nullptr) {
        return false;
    }
    RecordOutputState(output->GetEUID(), outputType, output->GetAmplitude(), mode);
    const bool set = output->SetOutputMode(mode);
    return enabled == output->IsEnabled() ? set : output->SetEnabled(enabled);
}

bool RovanAccessoryHandler::ApplyOutputAmplitude(const QUuid& id, uint32_t outputType, double amplitude)
{
    Halyx::IOutput* output = FindOutput(id, outputType);
    if (output == nullptr) {
        return false;
    }
    RecordOutputState(output->GetEUID(), outputType, amplitude, output->GetOutputMode());
    return output->SetAmplitude(amplitude);
}

bool RovanAccessoryHandler::IsOutputAvailable(Halyx::IOutput* output)
{
    return output != nullptr && IsInPlay(output->IsPresent(), output->GetHardwareAsset());
}

QString RovanAccessoryHandler::GetOutputDisplayName(Halyx::IOutput* output)
{
    if (output == nullptr) {
        return QString();
    }
    const QString name = ZLocalizedStrings::GetInstance()->GetQString(
        output->GetOutputType() == AccessoryKind::kMotorOutput ? kMotorNameString : kFanNameString);
    const Halyx::IInterface* interface = output->GetInterface();
    return interface != nullptr ? QualifyDeviceName(name, interface) : name;
}

QString RovanAccessoryHandler::QualifyDeviceName(const QString& baseName, const Halyx::IInterface* interface)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (interface == nullptr || root == nullptr || !root->HasTwoPairedSensors(kCartMotionSensorId)) {
        return baseName;
    }
    const QString name = interface->GetName();
    return name.isEmpty() ? baseName : QStringLiteral("%1, %2").arg(baseName, name);
}

bool RovanAccessoryHandler::SetOutputPresent(const QUuid& id, int32_t outputType, bool present)
{
    if (outputType < 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        QMap<QUuid, OutputState>* states = Outputs(static_cast<uint32_t>(outputType));
        if (states == nullptr) {
            return false;
        }
        if (states->contains(id) || !present) {
            return true;
        }
        states->insert(id, OutputState());
    }
    if (Halyx::IOutput* output = OutputById(id)) {
        const OutputState fresh;
        output->SetAmplitude(fresh.thrust);
        output->SetOutputMode(fresh.mode);
    }
    return true;
}

// ---- Carts ----

CartTriggerSettings& RovanAccessoryHandler::Cart(int32_t kind)
{
    return kind == AccessoryKind::kDropper ? mDropper : mLauncher;
}

void RovanAccessoryHandler::ApplyCartTrigger(Halyx::IInterface* cart, int32_t kind, bool claim, bool* result)
{
    if (cart == nullptr) {
        return;
    }
    CartTriggerSettings trigger;
    {
        std::lock_guard<std::mutex> lock(mLock);
        trigger = Cart(kind);
    }
    const bool byDistance = trigger.triggerType == 1;
    const bool sent = cart->SetAccessoryTrigger(byDistance ? 1 : 2,
                                                byDistance ? trigger.triggerDistance : trigger.triggerTime);
    const bool claimed = claim && ClaimAccessory(cart, kind);
    if (result != nullptr) {
        *result = claim ? claimed : sent;
    }
}

bool RovanAccessoryHandler::ApplyCartTriggerById(const QUuid& id, int32_t kind, bool claim)
{
    Halyx::IInterface* cart = InterfaceById(id);
    if (cart == nullptr) {
        cart = FindAccessoryInterface(kind);
    }
    bool result = false;
    ApplyCartTrigger(cart, kind, claim, &result);
    return result;
}

void RovanAccessoryHandler::ApplyLauncherTrigger(Halyx::IInterface* cart, bool claim)
{
    ApplyCartTrigger(cart, AccessoryKind::kLauncher, claim, nullptr);
}

void RovanAccessoryHandler::ApplyDropperTrigger(Halyx::IInterface* cart, bool claim)
{
    ApplyCartTrigger(cart, AccessoryKind::kDropper, claim, nullptr);
}

bool RovanAccessoryHandler::ApplyLauncherTriggerById(const QUuid& id, bool claim)
{
    return ApplyCartTriggerById(id, AccessoryKind::kLauncher, claim);
}

bool RovanAccessoryHandler::ApplyDropperTriggerById(const QUuid& id, bool claim)
{
    return ApplyCartTriggerById(id, AccessoryKind::kDropper, claim);
}

void RovanAccessoryHandler::ApplyVectorDisplay(Halyx::IInterface* cart, bool claim)
{
    if (cart == nullptr) {
        return;
    }
    VectorDisplaySettings settings;
    {
        std::lock_guard<std::mutex> lock(mLock);
        settings = mVectorDisplays[cart->GetEUID()];
    }
    const int32_t quantity = settings.measType;
    const double range = quantity >= 0 && quantity < static_cast<int32_t>(settings.ranges.size())
                             ? settings.ranges[quantity]
                             : 0.0;
    // The display takes the voltage's full scale in tenths.
    double factor = quantity == 4 ? 0.1 : 1.0;
    if (settings.changeSign) {
        factor = -factor;
    }
    cart->SetAccessoryCalibration(quantity, range * factor);
    if (claim) {
        ClaimAccessory(cart, AccessoryKind::kVectorDisplay);
    }
}

void RovanAccessoryHandler::ApplyVectorDisplayById(const QUuid& id, bool claim)
{
    Halyx::IInterface* cart = InterfaceById(id);
    ApplyVectorDisplay(cart != nullptr ? cart : FindAccessoryInterface(AccessoryKind::kVectorDisplay), claim);
}

bool RovanAccessoryHandler::ClaimAccessory(Halyx::IInterface* interface, int32_t kind)
{
    Halyx::IHardwareAccessory* accessory = FirstAccessory(interface, kind);
    Halyx::IHardwareAsset* asset = accessory != nullptr ? accessory->GetHardwareAsset() : nullptr;
    if (asset == nullptr) {
        return false;
    }
    asset->IncrementUsageCount();
    return true;
}

bool RovanAccessoryHandler::IsAccessoryPresent(Halyx::IInterface* interface, int32_t kind)
{
    return IsAccessoryInPlay(FirstAccessory(interface, kind));
}

bool RovanAccessoryHandler::IsAccessoryAvailable(int32_t kind)
{
    for (const Halyx::IInterface* interface : Interfaces()) {
        if (interface == nullptr) {
            continue;
        }
        for (Halyx::IHardwareAccessory* accessory : interface->GetAccessories(kind)) {
            if (IsAccessoryInPlay(accessory)) {
                return true;
            }
        }
    }
    return false;
}

// ---- Queries and state ----

bool RovanAccessoryHandler::IsVectorDisplayInUse() const
{
    std::lock_guard<std::mutex> lock(mLock);
    for (const VectorDisplaySettings& settings : mVectorDisplays) {
        if (settings.inUse) {
            return true;
        }
    }
    return false;
}

bool RovanAccessoryHandler::IsFanInUse() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return AnyInUse(mFanStates);
}

bool RovanAccessoryHandler::IsMotorInUse() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return AnyInUse(mMotorStates);
}

bool RovanAccessoryHandler::HasLauncherSettings() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mLauncher.configured;
}

bool RovanAccessoryHandler::HasDropperSettings() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mDropper.configured;
}

void RovanAccessoryHandler::ResetStates()
{
    std::lock_guard<std::mutex> lock(mLock);
    mVectorDisplays.clear();
    mFanStates.clear();
    mMotorStates.clear();
    // Both carts: a dropper trigger of the previous experiment must not be saved with the next one.
    mLauncher.configured = false;
    mDropper.configured = false;
}

QUuid RovanAccessoryHandler::CurrentVectorDisplay() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mCurrentVectorDisplay;
}

bool RovanAccessoryHandler::VectorDisplay(const QUuid& id, VectorDisplaySettings& settings) const
{
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mVectorDisplays.constFind(id);
    if (found == mVectorDisplays.constEnd()) {
        return false;
    }
    settings = *found;
    return true;
}

bool RovanAccessoryHandler::SelectVectorDisplay(const QUuid& id)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mVectorDisplays.contains(id)) {
        return false;
    }
    mCurrentVectorDisplay = id;
    return true;
}

bool RovanAccessoryHandler::AddListedVectorDisplay(const QUuid& id)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mVectorDisplays.contains(id)) {
        return false;
    }
    if (mVectorDisplays.isEmpty()) {
        mCurrentVectorDisplay = id;
    }
    mVectorDisplays.insert(id, VectorDisplaySettings());
    return true;
}

void RovanAccessoryHandler::ChangeCurrentVectorDisplay(int32_t measType, double range, bool changeSign)
{
    QUuid current;
    bool claim = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        current = mCurrentVectorDisplay;
        const auto found = mVectorDisplays.find(current);
        if (found == mVectorDisplays.end() || measType < 0 ||
            measType >= static_cast<int32_t>(found->ranges.size())) {
            return;
        }
        found->measType = measType;
        found->ranges[measType] = range;
        found->changeSign = changeSign;
        claim = !found->inUse;
        found->inUse = true;
    }
    ApplyVectorDisplayById(current, claim);
}

CartTriggerSettings RovanAccessoryHandler::CartTrigger(int32_t kind) const
{
    std::lock_guard<std::mutex> lock(mLock);
    return kind == AccessoryKind::kDropper ? mDropper : mLauncher;
}

void RovanAccessoryHandler::ConfigureCartTrigger(int32_t kind, int32_t triggerType, double distance,
                                                 double time)
{
    bool claim = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        CartTriggerSettings& cart = Cart(kind);
        cart.triggerDistance = distance;
        cart.triggerTime = time;
        claim = !cart.configured;
        cart.configured = true;
        if (triggerType != 1 && triggerType != 2) {
            return;
        }
        cart.triggerType = static_cast<uint32_t>(triggerType);
    }
    ApplyCartTriggerById(QUuid(), kind, claim);
}

bool RovanAccessoryHandler::GetOutputState(uint32_t outputType, const QUuid& id, OutputState& state) const
{
    std::lock_guard<std::mutex> lock(mLock);
    const QMap<QUuid, OutputState>* states = const_cast<RovanAccessoryHandler*>(this)->Outputs(outputType);
    if (states == nullptr || !states->contains(id)) {
        return false;
    }
    state = states->value(id);
    return true;
}
