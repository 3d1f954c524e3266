// Carts: their fan and motor outputs and their accessories reach the cart-accessory handler, which keeps
// the settings the page chose for them.
#include "bridge/KorvoLibShim.h"
#include "bridge/UpperAreaServices.h"

#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"

namespace {

constexpr int32_t kCartType = 1029;

// The output kind a cart's accessory type carries: 7 the fan, 12 the motor; 0 for none.
uint32_t CartOutputKind(int32_t accessoryType)
{
    switch (accessoryType) {
    case 1:
        return 7;
    case 4:
        return 12;
    default:
        return 0;
    }
}

} // namespace

void KorvoLibShim::ReportCartOutputs(const Halyx::IInterface& cart, bool present, bool anyKind)
{
    IAccessorySettings* settings = AccessorySettings();
    const QVector<Halyx::IOutput*> outputs = cart.GetOutputs();
    if (settings == nullptr || outputs.isEmpty() || outputs.first() == nullptr) {
        return;
    }
    const Halyx::IOutput& first = *outputs.first();
    const uint32_t kind = first.GetOutputType();
    if (anyKind || (kind != 0 && kind == CartOutputKind(cart.GetAccessoryType()))) {
        settings->SetOutputPresent(first.GetEUID(), static_cast<int32_t>(kind), present);
    }
}

void KorvoLibShim::OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
{
    IAccessorySettings* settings = AccessorySettings();
    if (settings != nullptr && args.mInterface != nullptr && args.mInterface->GetType() == kCartType) {
        settings->SetOutputPresent(output.GetEUID(), static_cast<int32_t>(output.GetOutputType()), true);
    }
}

void KorvoLibShim::OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
{
    IAccessorySettings* settings = AccessorySettings();
    if (settings != nullptr && args.mInterface != nullptr && args.mInterface->GetType() == kCartType) {
        settings->SetOutputPresent(output.GetEUID(), static_cast<int32_t>(output.GetOutputType()), false);
    }
}

void KorvoLibShim::OnAccessoryConnected(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
{
    IAccessorySettings* settings = AccessorySettings();
    if (settings == nullptr || args.mInterface == nullptr) {
        return;
    }
    // A returning accessory gets the settings the page chose before, without asking it again.
    switch (args.mAccessoryType) {
    case 2:
        if (settings->HasLauncherSettings()) {
            settings->ApplyLauncherTrigger(args.mInterface, false);
        }
        break;
    case 5:
        if (settings->HasDropperSettings()) {
            settings->ApplyDropperTrigger(args.mInterface, false);
        }
        break;
    case 3:
        if (settings->IsVectorDisplayInUse()) {
            settings->ApplyVectorDisplay(args.mInterface, false);
        }
        break;
    default:
        break;
    }
}
