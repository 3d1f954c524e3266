#include "coding/LuaBridge.h"
#include "coding/LuaBridgeFunctions.h"

#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"

#include <lua.hpp>

#include <memory>

namespace {

constexpr int32_t kOutputChannelType = 4;
constexpr int32_t kWaveformParameter = 0;
// Output types driven by a Rovan accessory, and the accessory each needs.
constexpr uint32_t kFanOutputType = 7;
constexpr uint32_t kMotorOutputType = 12;
constexpr int32_t kFanAccessory = 1;
constexpr int32_t kMotorAccessory = 4;

// Every output channel's output of every interface.
template <typename Visit> void ForEachOutputChannel(Halyx::IHalyx& root, Visit visit)
{
    for (Halyx::IInterface* interface : root.GetInterfaces()) {
        if (interface == nullptr) {
            continue;
        }
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            Halyx::IOutput* output = channel != nullptr && channel->GetChannelType() == kOutputChannelType
                                         ? channel->GetOutput()
                                         : nullptr;
            if (output != nullptr) {
                visit(*channel, *output);
            }
        }
    }
}

using OutputAction = void (*)(Halyx::IOutput& output, double value, bool flag);

// The output check, then the action on the engine's thread; the run ends with the check's code.
int RunOutputFunction(lua_State* state, OutputAction action, double value, bool flag)
{
    const QString id = LuaBridge::TextArg(state, 2);
    const bool ignoreErrors = LuaBridge::IgnoresHardwareErrors(state);
    LuaBridge::CheckOnEngine(state, [id, ignoreErrors, action, value, flag] {
        Halyx::IOutput* output = nullptr;
        const int32_t code = LuaBridge::CheckOutput(id, output);
        if (ignoreErrors) {
            Halyx::IHalyx* root = Halyx::GetHalyx();
            output = root != nullptr ? root->FindOutputByUuid(QUuid::fromString(id)) : nullptr;
        } else if (code != LuaBridge::kReasonBreak) {
            return code;
        }
        if (output != nullptr) {
            action(*output, value, flag);
        }
        return LuaBridge::kReasonBreak;
    });
    return 0;
}

} // namespace

namespace LuaBridge {

int32_t CheckOutput(const QString& outputId, Halyx::IOutput*& output)
{
    output = nullptr;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IOutput* found = root != nullptr ? root->FindOutputByUuid(QUuid::fromString(outputId)) : nullptr;
    if (found == nullptr) {
        return kReasonOutputRefused;
    }
    Halyx::IInterface* interface = found->GetInterface();
    if (interface == nullptr || !interface->IsConnected()) {
        return kReasonNotConnected;
    }
    if (interface->GetType() == kRovanType) {
        const int32_t needed = found->GetOutputType() == kFanOutputType ? kFanAccessory : kMotorAccessory;
        if (interface->GetAccessoryType() != needed || !interface->IsAccessoryConnected()) {
            return kReasonOutputRefused;
        }
    }
    output = found;
    return kReasonBreak;
}

void ResetOutputs(Halyx::IHalyx& root)
{
    ResetWirelessUnits(root);
    ForEachOutputChannel(root, [](Halyx::IInterfaceChannel&, Halyx::IOutput& output) {
        output.SetAmplitude(0.0);
        output.SetEnabled(false);
    });
}

void PrepareOutputs(Halyx::IHalyx& root)
{
    ForEachOutputChannel(root, [&root](Halyx::IInterfaceChannel& channel, Halyx::IOutput& output) {
        output.SetAmplitude(0.0);
        const uint32_t type = output.GetOutputType();
        if (type == kFanOutputType || type == kMotorOutputType) {
            Halyx::AccessoryChangedEventArgs args(channel.GetInterface(),
                                                  type == kFanOutputType ? kFanAccessory : kMotorAccessory);
            root.AccessoryConnected.Raise(root, args);
        }
    });
}

int LuaBridgeSetOutputVoltage(lua_State* state)
{
    return RunOutputFunction(
        state,
        [](Halyx::IOutput& output, double voltage, bool) {
            if (!output.IsEnabled()) {
                output.SetEnabled(true);
            }
            if (output.GetAmplitude() != voltage) {
                output.SetAmplitude(voltage);
            }
        },
        NumberArg(state, 3), false);
}

int LuaBridgeSetOutputFrequency(lua_State* state)
{
    return RunOutputFunction(
        state,
        [](Halyx::IOutput& output, double frequency, bool) {
            if (output.GetFrequency() != frequency) {
                output.SetFrequency(frequency);
            }
            if (!output.IsEnabled() && output.GetFrequency() != 0.0) {
                output.SetEnabled(true);
            }
        },
        NumberArg(state, 3), false);
}

int LuaBridgeSetOutputWaveform(lua_State* state)
{
    return RunOutputFunction(
        state,
        [](Halyx::IOutput& output, double waveform, bool) {
            double current = 0.0;
            if (!output.GetParameterValue(kWaveformParameter, current) || current != waveform) {
                output.SetWaveType(static_cast<int32_t>(waveform));
            }
        },
        TruncatedArg(state, 3), false);
}

int LuaBridgeEnableOutput(lua_State* state)
{
    // Only a real boolean switches on.
    const bool enable = lua_type(state, 3) == LUA_TBOOLEAN && FlagArg(state, 3);
    return RunOutputFunction(
        state,
        [](Halyx::IOutput& output, double, bool on) {
            if (on != output.IsEnabled()) {
                output.SetEnabled(on);
            }
        },
        0.0, enable);
}

} // namespace LuaBridge
