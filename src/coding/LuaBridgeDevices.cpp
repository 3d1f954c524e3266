/*
 * Turns calls from Lua scripts into commands for carts, LED-matrix units and motor units. The
 * functions in the first LuaBridge block only compute words, port blocks and settled stepper
 * values, so they can run without a device. The script functions read their arguments, compute the
 * data with those helpers and hand a closure to the engine's thread, where the unit is looked up
 * and commanded. Servo and stepper calls can then poll the unit until its move ends.
 * RegisterDeviceFunctions makes the script functions global, while the last two functions act
 * directly on the root they are given, to reset units and to stop programs.
 */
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

// Each port owns two neighbouring data bytes and two mask bits, so four ports fill the 8 bytes of
// a PortBlock. Port n uses bytes 2n and 2n + 1.
constexpr int32_t kPortCount = 4;
// The 16-bit value that goes with the motor and grow-light port data; plain signals send 0.
constexpr int32_t kTimedPortValue = 2000;
// Bit 31 alone goes with a colour word, bits 31 and 30 together with a pattern that keeps lit
// LEDs. The two kinds of word differ in bit 30, so a colour word must leave that bit clear.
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
    // The product is taken in 64 bits because a large script value times 255 would overflow 32
    // bits. The division truncates: level 3 gives 765 / 10 = 76. Negative levels end at 0 and
    // levels above 10 at 255.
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
            // The flag index is 5 * row + column, but the text puts the column digit first: index
            // 7 is row 1, column 2 and becomes "21". Pairs are separated by one space, with none
            // before the first.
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
    // Red sits in bits 0 to 7, green in 8 to 15 and blue in 16 to 23. As each level is one byte
    // the parts don't overlap, so adding them gives the same word as or-ing them.
    return kColorFlag + (uint32_t{SenseAndControlViewModel::LedIntensityToByte(blue)} << 16) +
           (uint32_t{SenseAndControlViewModel::LedIntensityToByte(green)} << 8) +
           SenseAndControlViewModel::LedIntensityToByte(red);
}

PortBlock DcMotorBlock(int64_t motor, double speedPercent)
{
    const int port = static_cast<int>(std::clamp<int64_t>(motor, 0, kPortCount - 1));
    // NaN drives nothing.
    const double share = std::isnan(speedPercent) ? 0.0 : speedPercent / 100.0;
    // The sign is dropped here and comes back below as the choice of byte. For motor 1 at -50
    // percent, scaled is 127.5, level 127, mask 0x0C, and byte 3 gets 127 while byte 2 stays 0.
    const double scaled = std::fabs(share) * 255.0;
    // The limit is tested before the cast, since converting a double that doesn't fit into an int
    // is undefined. Speeds beyond 100 percent, infinity included, thus become 255.
    const int level = share == 0.0 ? 0 : scaled < 255.0 ? static_cast<int>(scaled) : 255;
    PortBlock block;
    // Both bits of the port are set, so the byte of the opposite direction is written as 0 along
    // with the driven one. With only one bit, a change of direction would not cover the byte set
    // before.
    block.mask = 3 << (2 * port);
    block.value = kTimedPortValue;
    block.bytes[2 * port + (share < 0.0 ? 1 : 0)] = static_cast<char>(level);
    return block;
}

PortBlock GrowLightBlock(int64_t side, int32_t red, int32_t blue)
{
    const int first = side > 0 ? 4 : 0;
    PortBlock block;
    // The mask covers all four bytes of the side, though only the first and third carry a colour;
    // the other two go out as 0.
    block.mask = side > 0 ? 0xF0 : 0x0F;
    block.value = kTimedPortValue;
    // The byte is inverted: level 0 gives 255, level 3 gives 255 - 76 = 179 and level 10 gives 0.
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
    // Only the first of the channel's two bytes is in the mask, unlike a motor's. Channel 2 gives
    // mask 0x10 and byte 4. Switching off still yields a block, with the same mask and a 0 byte.
    block.mask = 1 << (2 * channel);
    block.bytes[2 * channel] = static_cast<char>(on ? 255 : 0);
    return block;
}

std::pair<int32_t, int32_t> AccessoryLedBits(int32_t index, bool on)
{
    // Masking keeps the shift within 0 to 31, where it is defined: index 33 selects bit 1 and
    // index -1 bit 31. The shifts are done unsigned so that bit 31 is reached without signed
    // overflow.
    const uint32_t shift = static_cast<uint32_t>(index) & 31u;
    // The mask names the LED even when it is switched off; the value then holds 0 for that bit.
    return {static_cast<int32_t>(1u << shift), static_cast<int32_t>((on ? 1u : 0u) << shift)};
}

bool PrepareStepperCommand(StepperCommand& c)
{
    const bool distance1 = (c.flags & kStepperDistance1) != 0;
    const bool distance2 = (c.flags & kStepperDistance2) != 0;
    const bool brake1 = (c.flags & kStepperBrake1) != 0;
    const bool brake2 = (c.flags & kStepperBrake2) != 0;
    // This check must come before the distances are cleared below, as it needs the distance the
    // script gave. A motor without positive acceleration, or asked to move a distance that isn't
    // positive, is settled to speed and acceleration 0.
    if (c.acceleration1 <= 0 || (distance1 && c.distance1 <= 0)) {
        c.speed1 = 0;
        c.acceleration1 = 0;
    }
    if (c.acceleration2 <= 0 || (distance2 && c.distance2 <= 0)) {
        c.speed2 = 0;
        c.acceleration2 = 0;
    }
    // Braking clears the speed but keeps the acceleration, which is what the wait test below
    // relies on to recognise a braking motor.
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
    // Only a move with an end counts: a distance to cover or a brake to standstill. With flags 3,
    // run1 set, acceleration 100 and distance 360, the script waits. With flags 1 the distance is
    // cleared, the motor turns without a goal and waiting for it would have no end.
    const bool moves1 = c.run1 && c.acceleration1 > 0 && ((distance1 && c.distance1 > 0) || brake1);
    const bool moves2 = c.run2 && c.acceleration2 > 0 && ((distance2 && c.distance2 > 0) || brake2);
    return (c.flags & kStepperWait) != 0 && (moves1 || moves2);
}

bool SteppersBusy(const StepperCommand& c, int32_t stepsToGo1, int32_t stepsToGo2, int32_t speed1,
                  int32_t speed2)
{
    // Needs a command settled by PrepareStepperCommand, where a distance above 0 implies the
    // distance flag. A distance move is over only when no steps are left and the speed is 0, so 0
    // steps at speed 40 is still busy. A motor turning without a goal is not counted and can't
    // hold up the wait for the other one.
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

namespace {

using namespace LuaBridge;

// A unit's status is read again after this pause while it still moves; a wait gives up after more
// failed reads in a row than this.
constexpr double kStatusPollMs = 50.0;
// Four failed reads in a row are tolerated and the fifth ends the wait; a good read in between
// starts the count again.
constexpr int kMaxFailedStatusReads = 4;
// Servo flags are laid out differently from stepper flags: here bit 3 asks for the wait and bit 0
// selects the servo, while for steppers bit 0 is the wait and bit 3 a brake. The constants must
// not be mixed.
constexpr int32_t kServoWaitFlag = 1 << 3;
// The LED-matrix unit's words that switch its matrix and its colour LED off.
constexpr uint32_t kMatrixOff = 0;
// The same bit as kColorFlag, with all three colour bytes 0.
constexpr uint32_t kColorOff = 0x80000000u;

// The first interface of the root, in its order, whose id text is exactly the text and whose type is one
// of the two.
Halyx::IInterface* FindByIdText(const QString& text, int32_t type, int32_t otherType = -1)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return nullptr;
    }
    for (Halyx::IInterface* interface : root->GetInterfaces()) {
        if (interface != nullptr && (interface->GetType() == type || interface->GetType() == otherType) &&
            interface->GetEUID().toString() == text) {
            return interface;
        }
    }
    return nullptr;
}

// The interface the id text names as a parsed id, when it has the type.
Halyx::IInterface* FindById(const QString& text, int32_t type)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Parsing accepts other spellings of the same id, such as upper-case hex digits. Malformed
    // text gives a null id, which is not looked up.
    const QUuid id = QUuid::fromString(text);
    Halyx::IInterface* interface = root != nullptr && !id.isNull() ? root->FindInterfaceByUuid(id) : nullptr;
    return interface != nullptr && interface->GetType() == type ? interface : nullptr;
}

using Finder = Halyx::IInterface* (*)(const QString& text);

Halyx::IInterface* FindBrixel(const QString& text)
{
    return FindByIdText(text, kBrixelType);
}

// Colour commands also reach wireless lights, whereas pixel and pattern commands go through
// FindBrixel and reach only LED-matrix units.
Halyx::IInterface* FindColorLight(const QString& text)
{
    return FindByIdText(text, kBrixelType, kWirelessLightType);
}

Halyx::IInterface* FindActuon(const QString& text)
{
    return FindById(text, kActuonType);
}

// On the engine's thread: finds the unit and, unless errors are ignored, checks it is connected before the
// command goes to it. A unit not found is left alone; the run ends with 5 for one not connected. True when
// the command was given.
template <typename Command>
bool CommandUnit(lua_State* state, Finder find, const QString& id, Command command)
{
    // Read before the closure is built, so the closure doesn't touch the Lua state on the engine's
    // thread.
    const bool ignoreErrors = IgnoresHardwareErrors(state);
    // Shared ownership keeps the result alive as long as either this function or the closure holds
    // it; a reference to a local would depend on when the closure runs.
    auto given = std::make_shared<bool>(false);
    CheckOnEngine(state, [find, id, ignoreErrors, command, given] {
        Halyx::IInterface* unit = find(id);
        if (unit == nullptr) {
            // The same reason is returned after a command was given, so only the shared flag tells
            // the caller the two cases apart.
            return kReasonBreak;
        }
        if (!ignoreErrors && !unit->IsConnected()) {
            return kReasonNotConnected;
        }
        command(*unit);
        *given = true;
        return kReasonBreak;
    });
    return *given;
}

// Reads the unit's status until it reports the move done, more reads than allowed failed in a row or
// the run is broken off (the count hook then ends it).
template <typename Read> void WaitWhileMoving(lua_State* state, const QString& id, Read read)
{
    int failures = 0;
    for (;;) {
        // 1 moving, 0 done, -1 no answer.
        auto motion = std::make_shared<int>(-1);
        if (!CallOnEngine(state, [id, read, motion] {
                // The unit is looked up anew for each read, so no pointer is kept across the
                // pauses. If it has disappeared, motion stays -1 and counts as a failed read.
                Halyx::IInterface* unit = FindActuon(id);
                if (unit != nullptr) {
                    *motion = read(*unit);
                }
            })) {
            return;
        }
        if (*motion == 0) {
            return;
        }
        failures = *motion < 0 ? failures + 1 : 0;
        // The pause follows failed reads as well as reads that report movement. Wait returning
        // false ends the loop too.
        if (failures > kMaxFailedStatusReads || !Wait(state, kStatusPollMs)) {
            return;
        }
    }
}

int32_t RowFromBottom(int32_t y)
{
    // Flips the script's y: 0 becomes 4 and 4 becomes 0. Values outside 0 to 4 are passed on
    // flipped, so 5 becomes -1. The 64-bit step is needed because 4 minus the smallest 32-bit
    // value would overflow.
    const int64_t row = 4 - int64_t{y};
    return static_cast<int32_t>(
        std::clamp<int64_t>(row, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void SendPortBlock(lua_State* state, const QString& id, const PortBlock& block)
{
    CommandUnit(state, &FindActuon, id, [block](Halyx::IInterface& unit) {
        unit.SendDeviceData(block.mask, block.value, block.bytes);
    });
}

int FireCart(lua_State* state)
{
    const QString id = TextArg(state, 1);
    // With errors ignored a cart is never fired.
    if (IgnoresHardwareErrors(state)) {
        return 0;
    }
    CheckOnEngine(state, [id] {
        Halyx::IInterface* cart = FindByIdText(id, kRovanType);
        if (cart == nullptr) {
            return kReasonBreak;
        }
        if (!cart->IsConnected()) {
            return kReasonNotConnected;
        }
        // The result of the command decides the reason, which is why the cart doesn't go through
        // CommandUnit: that helper takes no result from its command.
        return cart->SendAccessoryResetCommand() ? kReasonBreak : kReasonNotFired;
    });
    return 0;
}

void SetBrixelPattern(lua_State* state, const QString& id, const QString& pattern, double brightness,
                      bool clear)
{
    const uint32_t word = BrixelPatternWord(pattern, clear);
    const uint8_t drive = SenseAndControlViewModel::LedIntensityToByte(brightness);
    CommandUnit(state, &FindBrixel, id,
                [word, drive](Halyx::IInterface& unit) { unit.SetLedColor(word, drive); });
}

int LuaBridgeFireBallisticCart(lua_State* state)
{
    return FireCart(state);
}

int LuaBridgeFireTriggerDropper(lua_State* state)
{
    return FireCart(state);
}

int LuaBridgeSetBrixelLED(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const int32_t x = TruncatedArg(state, 2);
    const int32_t row = RowFromBottom(TruncatedArg(state, 3));
    const uint8_t drive = SenseAndControlViewModel::LedIntensityToByte(NumberArg(state, 4));
    CommandUnit(state, &FindBrixel, id,
                [x, row, drive](Halyx::IInterface& unit) { unit.SetLedPixel(x, row, drive); });
    return 0;
}

int LuaBridgeSetBrixelLEDs(lua_State* state)
{
    SetBrixelPattern(state, TextArg(state, 1), TextArg(state, 2), NumberArg(state, 3), FlagArg(state, 4));
    return 0;
}

int LuaBridgeSetBrixel5x5LEDs(lua_State* state)
{
    std::array<bool, 25> flags{};
    for (int i = 0; i < 25; ++i) {
        // The 25 flags are arguments 3 to 27, after the id and the brightness. The pattern is then
        // sent with clear set, so LEDs lit before are not kept.
        flags[static_cast<size_t>(i)] = FlagArg(state, 3 + i);
    }
    SetBrixelPattern(state, TextArg(state, 1), BrixelPatternFromFlags(flags), NumberArg(state, 2), true);
    return 0;
}

int LuaBridgeSetBrixelRGBLEDs(lua_State* state)
{
    const uint32_t word = BrixelColorWord(NumberArg(state, 2), NumberArg(state, 3), NumberArg(state, 4));
    CommandUnit(state, &FindColorLight, TextArg(state, 1),
                [word](Halyx::IInterface& unit) { unit.SetLedColor(word, 0); });
    return 0;
}

int LuaBridgeSetActuonAccessoryLED(lua_State* state)
{
    const std::pair<int32_t, int32_t> bits = AccessoryLedBits(TruncatedArg(state, 1), FlagArg(state, 2));
    CommandUnit(state, &FindActuon, TextArg(state, 3),
                [bits](Halyx::IInterface& unit) { unit.SendAccessoryCommand(bits.first, bits.second); });
    return 0;
}

int LuaBridgeSetActuonExecution(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const int32_t mode = TruncatedArg(state, 2);
    const bool run = mode > 0;
    // Leaving early keeps the list of started programs unchanged when no command was given.
    if (!CommandUnit(state, &FindActuon, id,
                     [run](Halyx::IInterface& unit) { unit.ExecuteKorvocode(run, 1); })) {
        return 0;
    }
    // The programs the script started are switched off when its run ends.
    LuaRunState& runState = RunStateOf(state);
    if (mode != 0) {
        runState.AddStartedProgram(QUuid::fromString(id));
    } else {
        runState.RemoveStartedProgram(QUuid::fromString(id));
    }
    return 0;
}

int LuaBridgeSetActuonServo(lua_State* state)
{
    const int32_t flags = TruncatedArg(state, 1);
    const double value = NumberArg(state, 2);
    const double seconds = NumberArg(state, 3);
    const QString id = TextArg(state, 4);
    // The command goes out first and the wait follows only if it was given and bit 3 is set. The
    // flags reach SetServo whole, wait bit included.
    if (!CommandUnit(
            state, &FindActuon, id,
            [flags, value, seconds](Halyx::IInterface& unit) { unit.SetServo(flags, value, seconds); }) ||
        (flags & kServoWaitFlag) == 0) {
        return 0;
    }
    WaitWhileMoving(state, id, [flags](Halyx::IInterface& unit) {
        bool busy1 = false;
        bool busy2 = false;
        if (!unit.ReadServoInfo(busy1, busy2)) {
            return -1;
        }
        return ServoBusy(flags, busy1, busy2) ? 1 : 0;
    });
    return 0;
}

int LuaBridgeSetActuonDualStepper(lua_State* state)
{
    StepperCommand command;
    command.run1 = FlagArg(state, 1);
    command.speed1 = NumberArg(state, 2);
    command.acceleration1 = NumberArg(state, 3);
    command.distance1 = NumberArg(state, 4);
    command.run2 = FlagArg(state, 5);
    command.speed2 = NumberArg(state, 6);
    command.acceleration2 = NumberArg(state, 7);
    command.distance2 = NumberArg(state, 8);
    command.flags = TruncatedArg(state, 9);
    command.unitIndex = TruncatedArg(state, 10);
    const QString id = TextArg(state, 11);
    // Must come before the closures below copy the command, since both the unit and the busy test
    // need the settled values.
    const bool wait = PrepareStepperCommand(command);
    if (!CommandUnit(state, &FindActuon, id,
                     [command](Halyx::IInterface& unit) {
                         // The flags themselves are not sent. Their effect is already in the
                         // numbers: a braking motor arrives with speed 0 and its acceleration
                         // intact.
                         unit.SetStepper(command.run1, command.speed1, command.acceleration1,
                                         command.distance1, command.run2, command.speed2,
                                         command.acceleration2, command.distance2, command.unitIndex);
                     }) ||
        !wait) {
        return 0;
    }
    WaitWhileMoving(state, id, [command](Halyx::IInterface& unit) {
        int32_t stepsToGo1 = 0;
        int32_t stepsToGo2 = 0;
        int32_t speed1 = 0;
        int32_t speed2 = 0;
        if (!unit.ReadStepperInfo(stepsToGo1, stepsToGo2, speed1, speed2)) {
            return -1;
        }
        return SteppersBusy(command, stepsToGo1, stepsToGo2, speed1, speed2) ? 1 : 0;
    });
    return 0;
}

int LuaBridgeSetActuonDCMotor(lua_State* state)
{
    SendPortBlock(state, TextArg(state, 3), DcMotorBlock(WholeArg(state, 1), NumberArg(state, 2)));
    return 0;
}

int LuaBridgeSetActuonSignal(lua_State* state)
{
    const std::optional<PortBlock> block = SignalBlock(TruncatedArg(state, 1), FlagArg(state, 2));
    // A channel outside 0 to 3 sends nothing and raises no error here.
    if (block) {
        SendPortBlock(state, TextArg(state, 3), *block);
    }
    return 0;
}

int LuaBridgeSetActuonGrowLight(lua_State* state)
{
    const int32_t red = TruncatedArg(state, 2);
    const int32_t blue = TruncatedArg(state, 3);
    const PortBlock block = GrowLightBlock(WholeArg(state, 1), red, blue);
    // Recovers from the mask which half of the block GrowLightBlock filled, so the log shows the
    // bytes really chosen for sending. The casts to uint8_t keep values above 127 from printing as
    // negative.
    const int first = block.mask == 0x0F ? 0 : 4;
    qDebug("Inside LuaBridgeSetActuonGrowLight(), rVal = %dand bVal = %d which gives us rDutyCycle = %d and "
           "bDutyCycle %d",
           red, blue, static_cast<uint8_t>(block.bytes.at(first)),
           static_cast<uint8_t>(block.bytes.at(first + 2)));
    SendPortBlock(state, TextArg(state, 4), block);
    return 0;
}

} // namespace

namespace LuaBridge {

void RegisterDeviceFunctions(lua_State* state)
{
    // The names are what scripts call, so renaming one breaks existing scripts. The array has no
    // null entry at its end, which suits the loop below but not luaL_setfuncs.
    const luaL_Reg functions[] = {
        {"LuaBridgeFireBallisticCart", &LuaBridgeFireBallisticCart},
        {"LuaBridgeFireTriggerDropper", &LuaBridgeFireTriggerDropper},
        {"LuaBridgeSetBrixelLED", &LuaBridgeSetBrixelLED},
        {"LuaBridgeSetBrixelLEDs", &LuaBridgeSetBrixelLEDs},
        {"LuaBridgeSetBrixel5x5LEDs", &LuaBridgeSetBrixel5x5LEDs},
        {"LuaBridgeSetBrixelRGBLEDs", &LuaBridgeSetBrixelRGBLEDs},
        {"LuaBridgeSetActuonAccessoryLED", &LuaBridgeSetActuonAccessoryLED},
        {"LuaBridgeSetActuonExecution", &LuaBridgeSetActuonExecution},
        {"LuaBridgeSetActuonServo", &LuaBridgeSetActuonServo},
        {"LuaBridgeSetActuonDualStepper", &LuaBridgeSetActuonDualStepper},
        {"LuaBridgeSetActuonDCMotor", &LuaBridgeSetActuonDCMotor},
        {"LuaBridgeSetActuonSignal", &LuaBridgeSetActuonSignal},
        {"LuaBridgeSetActuonGrowLight", &LuaBridgeSetActuonGrowLight},
    };
    for (const luaL_Reg& function : functions) {
        lua_pushcclosure(state, function.func, 0);
        lua_setglobal(state, function.name);
    }
}

void ResetWirelessUnits(Halyx::IHalyx& root)
{
    for (Halyx::IInterface* interface : root.GetInterfaces()) {
        // A command to a unit without its link could only wait for its timeout.
        if (interface == nullptr || !interface->IsConnected()) {
            continue;
        }
        if (interface->GetType() == kBrixelType) {
            // Matrix and colour LED are addressed by separate words, so switching the unit off
            // takes two commands.
            interface->SetLedColor(kMatrixOff, 0);
            interface->SetLedColor(kColorOff, 0);
        } else if (interface->GetType() == kActuonType) {
            interface->SendDeviceCommand3();
        }
    }
}

void StopStartedPrograms(Halyx::IHalyx& root, const QVector<QUuid>& ids)
{
    for (const QUuid& id : ids) {
        Halyx::IInterface* unit = root.FindInterfaceByUuid(id);
        // Units that have gone or lost their link since the program was started are skipped, and
        // the remaining ids are still handled.
        if (unit != nullptr && unit->IsConnected()) {
            unit->ExecuteKorvocode(false, 0);
        }
    }
}

} // namespace LuaBridge
