#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// What the script functions of the LED-matrix unit (Brixel) and the motor unit (Actuon) send, computed
// from their arguments without touching a device; LuaBridgeDevices.cpp drives the units with them.
namespace LuaBridge {

// A write to the motor unit's power ports: the ports' byte mask, the 16-bit value and the 8 data bytes.
struct PortBlock
{
    int32_t mask = 0;
    int32_t value = 0;
    QByteArray bytes = QByteArray(8, '\0');
};

// The matrix word of a pattern of digit pairs; unless clear, the LEDs already lit stay lit (bits 30, 31).
uint32_t BrixelPatternWord(const QString& pattern, bool clear);
// The pattern of the 25 flags, row by row from the bottom: "ji" for each set flag of row i, column j.
QString BrixelPatternFromFlags(const std::array<bool, 25>& flags);
// The colour word of the RGB LED for three levels 0 to 10.
uint32_t BrixelColorWord(double red, double green, double blue);
// Motor 0 to 3 (others are held at the ends) at a speed in percent; the sign is the direction.
PortBlock DcMotorBlock(int64_t motor, double speedPercent);
// A grow light's red and blue levels 0 to 10: side > 0 is the second light.
PortBlock GrowLightBlock(int64_t side, int32_t red, int32_t blue);
// A plain signal on channel 0 to 3; none for any other channel.
std::optional<PortBlock> SignalBlock(int32_t channel, bool on);
// The accessory LED's mask and value for an LED index (taken modulo 32).
std::pair<int32_t, int32_t> AccessoryLedBits(int32_t index, bool on);

// The two steppers' command as a script gives it. Flags: bit 0 wait, bit 1 and 2 motor 1 and 2 move a
// distance, bit 3 and 4 motor 1 and 2 brake.
struct StepperCommand
{
    bool run1 = false;
    double speed1 = 0;
    double acceleration1 = 0;
    double distance1 = 0;
    bool run2 = false;
    double speed2 = 0;
    double acceleration2 = 0;
    double distance2 = 0;
    int32_t flags = 0;
    int32_t unitIndex = 0;
};
// Settles speeds and distances by the flags; true when the script is to wait for the move's end.
bool PrepareStepperCommand(StepperCommand& command);
// Whether a prepared command still moves, by the status read back.
bool SteppersBusy(const StepperCommand& command, int32_t stepsToGo1, int32_t stepsToGo2, int32_t speed1,
                  int32_t speed2);
// Whether the servo that the flags select (bit 0) is still busy.
bool ServoBusy(int32_t flags, bool busy1, bool busy2);

} // namespace LuaBridge
