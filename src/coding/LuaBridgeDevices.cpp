#include "coding/LuaBridgeDevices.h"

#include "coding/LuaBridge.h"

#include "coding/SenseAndControlViewModel.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"

#include <QDebug>

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace LuaBridge {

namespace {

constexpr int32_t kPortCount = 4;
// The 16-bit value that goes with the motor and grow-light port data; plain signals send 0.
constexpr int32_t kTimedPortValue = 2000;
constexpr uint32_t kColorFlag = 0x80000000u;
constexpr uint32_t kKeepLitFlags = 0xC0000000u;

constexpr int32_t kStepperWait = 1 << 0;
constexpr int32_t kStepperDistance1 = 1 << 1;
constexpr int32_t kStepperDistance2 = 1 << 2;
constexpr int32_t kStepperBrake1 = 1 << 3;
constexpr int32_t kStepperBrake2 = 1 << 4;

// A grow light's colour level 0 to 10 as the share of 255 that the port is switched off.
int32_t GrowLightLevel(int32_t value)
{
    if (value == 0) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{value} * 255 / 10, 0, 255));
}

} // namespace

uint32_t BrixelPatternWord(const QString& pattern, bool clear)
{
    const uint32_t mask = SenseAndControlViewModel::ParseLedCoordinates(pattern);
    return clear ? mask : mask | kKeepLitFlags;
}

QString BrixelPatternFromFlags(const std::array<bool, 25>& flags)
{
    QString pattern;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            if (!flags[static_cast<size_t>(5 * row + column)]) {
                continue;
            }
            if (!pattern.isEmpty()) {
                pattern += QLatin1Char(' ');
            }
            pattern += QLatin1Char(static_cast<char>('0' + column));
            pattern += QLatin1Char(static_cast<char>('0' + row));
        }
    }
    return pattern;
}

uint32_t BrixelColorWord(double red, double green, double blue)
{
    return kColorFlag + (uint32_t{SenseAndControlViewModel::LedIntensityToByte(blue)} << 16) +
           (uint32_t{SenseAndControlViewModel::LedIntensityToByte(green)} << 8) +
           SenseAndControlViewModel::LedIntensityToByte(red);
}

PortBlock DcMotorBlock(int64_t motor, double speedPercent)
{
    const int port = static_cast<int>(std::clamp<int64_t>(motor, 0, kPortCount - 1));
    // NaN drives nothing.
    const double share = std::isnan(speedPercent) ? 0.0 : speedPercent / 100.0;
    const double scaled = std::fabs(share) * 255.0;
    const int level = share == 0.0 ? 0 : scaled < 255.0 ? static_cast<int>(scaled) : 255;
    PortBlock block;
    block.mask = 3 << (2 * port);
    block.value = kTimedPortValue;
    block.bytes[2 * port + (share < 0.0 ? 1 : 0)] = static_cast<char>(level);
    return block;
}

PortBlock GrowLightBlock(int64_t side, int32_t red, int32_t blue)
{
    const int first = side > 0 ? 4 : 0;
    PortBlock block;
    block.mask = side > 0 ? 0xF0 : 0x0F;
    block.value = kTimedPortValue;
    block.bytes[first] = static_cast<char>(255 - GrowLightLevel(red));
    block.bytes[first + 2] = static_cast<char>(255 - GrowLightLevel(blue));
    return block;
}

std::optional<PortBlock> SignalBlock(int32_t channel, bool on)
{
    // Only channels 0 to 3 have data bytes.
    if (channel < 0 || channel >= kPortCount) {
        return std::nullopt;
    }
    PortBlock block;
    block.mask = 1 << (2 * channel);
    block.bytes[2 * channel] = static_cast<char>(on ? 255 : 0);
    return block;
}

std::pair<int32_t, int32_t> AccessoryLedBits(int32_t index, bool on)
{
    const uint32_t shift = static_cast<uint32_t>(index) & 31u;
    return {static_cast<int32_t>(1u << shift), static_cast<int32_t>((on ? 1u : 0u) << shift)};
}

bool PrepareStepperCommand(StepperCommand& c)
{
    const bool distance1 = (c.flags & kStepperDistance1) != 0;
    const bool distance2 = (c.flags & kStepperDistance2) != 0;
    const bool brake1 = (c.flags & kStepperBrake1) != 0;
    const bool brake2 = (c.flags & kStepperBrake2) != 0;
    if (c.acceleration1 <= 0 || (distance1 && c.distance1 <= 0)) {
        c.speed1 = 0;
        c.acceleration1 = 0;
    }
    if (c.acceleration2 <= 0 || (distance2 && c.distance2 <= 0)) {
        c.speed2 = 0;
        c.acceleration2 = 0;
    }
    if (brake1) {
        c.speed1 = 0;
    }
    if (brake2) {
        c.speed2 = 0;
    }
    if (!distance1) {
        c.distance1 = 0;
    }
    if (!distance2) {
        c.distance2 = 0;
    }
    const bool moves1 = c.run1 && c.acceleration1 > 0 && ((distance1 && c.distance1 > 0) || brake1);
    const bool moves2 = c.run2 && c.acceleration2 > 0 && ((distance2 && c.distance2 > 0) || brake2);
    return (c.flags & kStepperWait) != 0 && (moves1 || moves2);
}

bool SteppersBusy(const StepperCommand& c, int32_t stepsToGo1, int32_t stepsToGo2, int32_t speed1,
                  int32_t speed2)
{
    const bool busy1 = c.run1 && ((c.distance1 > 0 && (stepsToGo1 != 0 || speed1 != 0)) ||
                                  ((c.flags & kStepperBrake1) != 0 && speed1 != 0));
    const bool busy2 = c.run2 && ((c.distance2 > 0 && (stepsToGo2 != 0 || speed2 != 0)) ||
                                  ((c.flags & kStepperBrake2) != 0 && speed2 != 0));
    return busy1 || busy2;
}

bool ServoBusy(int32_t flags, bool busy1, bool busy2)
{
    return (flags & 1) != 0 ? busy2 : busy1;
}

} // namespace LuaBridge

namespace LuaBridge {

void RegisterDeviceFunctions(lua_State* /*state*/) {}

void ResetWirelessUnits(Halyx::IHalyx& /*root*/) {}

void StopStartedPrograms(Halyx::IHalyx& /*root*/, const QVector<QUuid>& /*ids*/) {}

} // namespace LuaBridge
